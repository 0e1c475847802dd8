// The tracker's HTML states against html5lib-tests' tokenizer cases: the
// tags each input holds (start or end, name, attribute names) and the
// comments and doctypes, as the standard's tokenizer reports them, must be
// the tags and comments the tracker reads; and the character references
// in text and attribute values must decode as the standard's do.
#include "escape/CharRefs.h"
#include "escape/ContextStates.h"
#include "escape/HtmlContext.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace htmlbuilder_detail;
using namespace htmlbuilder_detail::tracker;

namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A name as the tracker keeps it: its first 16 bytes, and whether it is
// one the comparison can judge (ASCII without NUL, as the tracker keeps
// bytes where the tokenizer writes U+FFFD).
struct Name {
  std::string text;
  bool judged = true;
};

Name nameOf(const std::string& name) {
  Name n;
  n.text = name;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == 0) n.judged = false;
  }
  if (name.size() > 16) n.judged = false;
  return n;
}

bool isTagState(std::uint8_t state) {
  return state >= kTagName && state <= kSelfClosing;
}

// The tokens the tracker reads in `input`, in the fixture's form (names
// as the tracker keeps them, lowercased), and with them the values of the
// start tags' attributes, decoded by decodeCharRefs.
struct Read {
  std::vector<std::string> tokens;
  std::vector<std::vector<std::string>> values;  // per start tag
};

Read trackerTokens(const std::string& input) {
  Read read;
  std::vector<std::string>& tokens = read.tokens;
  ContextTracker tracker;
  std::string tag;
  std::vector<std::string> attributes;
  std::vector<std::string> rawValues;  // of `attributes`
  std::string value;
  bool valueKept = false;  // the value being read is of a first occurrence
  for (char c : input) {
    const HtmlContext before = tracker.context();
    tracker.text(&c, 1);
    const HtmlContext& after = tracker.context();
    if ((before.state == kTagOpen || before.state == kEndTagOpen) && after.state == kTagName) {
      attributes.clear();
      rawValues.clear();
    }
    const bool inValue =
        after.state == kAttrValue && (before.state == kAttrValue ? true : after.quote == 0);
    if (before.state != kAttrValue && after.state == kAttrValue) value.clear();
    if (inValue) value += c;
    if (before.state == kAttrValue && after.state != kAttrValue && valueKept) {
      rawValues.back() = value;
    }
    if (before.state == kTagOpen && after.state == kBogusComment) tokens.push_back("C");
    if (before.state == kEndTagOpen && after.state == kBogusComment) tokens.push_back("C");
    if (before.state == kTagOpen && after.state == kMarkupDecl) tokens.push_back("C");
    if (before.state == kAttrName && after.state != kAttrName) {
      const std::string name(before.attrName, before.attrLength < sizeof before.attrName
                                                  ? before.attrLength
                                                  : sizeof before.attrName);
      bool seen = false;
      for (const std::string& a : attributes) seen = seen || a == name;
      if (!seen) {
        attributes.push_back(name);
        rawValues.emplace_back();
      }
      valueKept = !seen;
    }
    if (before.state == kAttrValue && after.state != kAttrValue) valueKept = false;
    // An end tag that ends RCDATA, raw text or a script may end at once.
    const bool content =
        before.state == kRcdata || before.state == kRawtext || before.state == kScript;
    if (content && after.state != before.state && !isTagState(after.state)) {
      tokens.push_back("E:" + std::string(before.tagName, before.tagLength < sizeof before.tagName
                                                              ? before.tagLength
                                                              : sizeof before.tagName));
    }
    const bool inTag = isTagState(before.state) || before.state == kAttrValue;
    if (inTag && !isTagState(after.state) && after.state != kAttrValue) {
      const std::string name(before.tagName, before.tagLength < sizeof before.tagName
                                                 ? before.tagLength
                                                 : sizeof before.tagName);
      if (before.endTag) {
        tokens.push_back("E:" + name);
      } else {
        std::string token = "S:" + name + ":";
        for (std::size_t i = 0; i < attributes.size(); ++i) {
          token += (i == 0 ? "" : ",") + attributes[i];
        }
        tokens.push_back(token);
        std::vector<std::string> decoded;
        for (const std::string& raw : rawValues) {
          decoded.push_back(decodeCharRefs(raw.data(), raw.size(), true));
        }
        read.values.push_back(decoded);
      }
    }
  }
  return read;
}

TEST(Html5libTokenizer, TheTrackerReadsTheTagsAndCommentsTheStandardsTokenizerMakes) {
  std::ifstream in(HTMLBUILDER_SOURCE_DIR "/tests/internal/html5lib/tokenizer_tags.txt");
  ASSERT_TRUE(in) << "the html5lib fixture";
  std::string line;
  int cases = 0;
  int compared = 0;
  int decodedTexts = 0;
  int decodedValues = 0;
  int differ = 0;
  while (std::getline(in, line) && cases < 100000) {
    if (line.empty() || line[0] == '#') continue;
    ++cases;
    std::vector<std::string> fields = split(line, '|');
    const std::string input = unhex(fields[0]);
    std::vector<std::string> expected;
    std::vector<std::vector<std::string>> expectedValues;
    std::string text;  // the characters, when they are all the case holds
    bool onlyText = true;
    bool judged = true;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const std::vector<std::string> parts = split(fields[i], ':');
      if (parts[0] == "T") {
        text += unhex(parts[1]);
        continue;
      }
      onlyText = false;
      if (parts[0] == "C") {
        expected.push_back("C");
        continue;
      }
      const Name name = nameOf(unhex(parts[1]));
      judged = judged && name.judged;
      if (parts[0] == "E") {
        expected.push_back("E:" + name.text);
        continue;
      }
      std::string token = "S:" + name.text + ":";
      const std::vector<std::string> attributes =
          parts[2].empty() ? std::vector<std::string>{} : split(parts[2], ',');
      for (std::size_t a = 0; a < attributes.size(); ++a) {
        const Name attribute = nameOf(unhex(attributes[a]));
        judged = judged && attribute.judged;
        token += (a == 0 ? "" : ",") + attribute.text;
      }
      expected.push_back(token);
      std::vector<std::string> values;
      if (parts.size() > 3 && !parts[3].empty()) {
        for (const std::string& v : split(parts[3], ',')) values.push_back(unhex(v));
      }
      expectedValues.push_back(values);
    }
    if (onlyText && input.find('<') == std::string::npos) {
      ++decodedTexts;
      EXPECT_EQ(decodeCharRefs(input.data(), input.size(), false), text) << "text: " << input;
    }
    if (!judged) continue;
    ++compared;
    const Read read = trackerTokens(input);
    const std::vector<std::string>& actual = read.tokens;
    // A NUL in a value is the tokenizer's U+FFFD, not a reference's.
    if (actual == expected && input.find('\0') == std::string::npos) {
      // Values only where the tag has all its values (a generated start tag has none listed).
      std::size_t tag = 0;
      for (std::size_t i = 0; i < expected.size() && tag < read.values.size(); ++i) {
        if (expected[i][0] != 'S') continue;
        const std::vector<std::string>& want = expectedValues[tag];
        if (!want.empty() || read.values[tag].empty()) {
          EXPECT_EQ(read.values[tag], want) << "attribute values: " << input;
          ++decodedValues;
        }
        ++tag;
      }
    }
    if (actual != expected && ++differ <= 20) {
      std::string a, e;
      for (const std::string& t : actual) a += " [" + t + "]";
      for (const std::string& t : expected) e += " [" + t + "]";
      ADD_FAILURE() << "input: " << input << "\n tracker:" << a << "\n standard:" << e;
    }
  }
  EXPECT_GT(compared, 1000) << "of " << cases;
  EXPECT_GT(decodedTexts, 1000);
  EXPECT_GT(decodedValues, 100);
  EXPECT_EQ(differ, 0);
}

}  // namespace
