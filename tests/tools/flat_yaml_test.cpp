// The flat front matter reader against yaml-cpp: what it reads, yaml-cpp
// reads alike (a table, then generated texts of the bytes front matter is
// made of); what it declines goes to yaml-cpp whole.
#include "htmlbuild/page/FlatYaml.h"
#include "htmlbuild/page/FrontMatter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// yaml-cpp's reading of `yaml`, as the tool takes it, or the error's text.
std::string byYamlCpp(const std::string& yaml) {
  try {
    return htmlbuild::readYamlFrontMatter(yaml, "t.md", false).dump();
  } catch (const htmlbuild::ContentError& failure) {
    return std::string("error: ") + failure.what();
  }
}

// Each member of `data` as "name=value" or "name[]=v1,v2,...", for the
// names of `members`.
std::string dataSummary(const htmlbuild::PageData& data, const Json& members) {
  std::string out;
  for (const auto& member : members.items()) {
    out += member.key() + (data.hasBlocks(member.key()) ? "[]=" : "=");
    for (const std::string& value : data.values(member.key())) out += value + ",";
    out += "\n";
  }
  return out;
}

TEST(FlatYaml, ReadsTheCommonFormAsYamlCppDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"title: Hello\n", R"({"title":"Hello"})"},
      {"title: \"Post 1\"\ndate: \"2026-01-01\"\ntags: [\"tag0\", \"tag1\"]\n",
       R"({"date":"2026-01-01","tags":["tag0","tag1"],"title":"Post 1"})"},
      {"date: 2024-05-01\nn: 1.50\nok: true\n", R"({"date":"2024-05-01","n":"1.50","ok":"true"})"},
      {"t: Hello, world [draft] {x}\n", R"({"t":"Hello, world [draft] {x}"})"},
      {"t: it's 10:30 # a comment\n", R"({"t":"it's 10:30"})"},
      {"t: 'a \\ b # c'\nu: \"x: y\"  # note\n", R"({"t":"a \\ b # c","u":"x: y"})"},
      {"t: \"\"\n", R"({"t":""})"},
      {"tags: []\nmore: [ a b , 'c' ,\"d\" ]\n", R"({"more":["a b","c","d"],"tags":[]})"},
      {"tags:\n- a\n- 'b c'\nnext: x\n", R"({"next":"x","tags":["a","b c"]})"},
      {"# about\n\ntags:\n  - a\n\n  - b  # last\n", R"({"tags":["a","b"]})"},
      {"t: caf\xC3\xA9 \xE2\x82\xAC\n", "{\"t\":\"caf\xC3\xA9 \xE2\x82\xAC\"}"},
      {"a-b.c_d: 1\n", R"({"a-b.c_d":"1"})"},
  };
  for (const auto& [yaml, expected] : cases) {
    Json members;
    ASSERT_TRUE(htmlbuild::readFlatYaml(yaml, members)) << yaml;
    EXPECT_EQ(members.dump(), expected) << yaml;
    EXPECT_EQ(byYamlCpp(yaml), expected) << yaml;
  }
}

TEST(FlatYaml, DeclinesWhatItIsNotSureOf) {
  const std::vector<std::string> cases = {
      "t: *ref\n",           "t: &a x\n",          "t: !tag x\n",       "t: |\n  x\n",
      "t: >\n  x\n",         "t: \"a\\nb\"\n",     "t: 'it''s'\n",      "t: \"open\n",
      "t: a\n  continued\n", "t: {a: b}\n",        "t: [a, [b]]\n",     "t: [a,]\n",
      "t: [a\n",             "t: null\n",          "t: ~\n",            "t:\n",
      "t:\nu: x\n",          "t: x\nt: y\n",       "t: a: b\n",         "t: a#b\n",
      "t: x\r\n",            "t:\tx\n",            "  t: x\n",           "\"t\": x\n",
      "t: -1\n",             "- a\n",              "t:\n- a\n  - b\n",  "t:\n- a: b\n",
      "t:\n-\n",             "t: x\n  # note\n",   "t: \xC2\x85\n",     "t: \xE2\x80\xA8\n",
      "t: \xEF\xBB\xBFx\n",  "t: \xFF\n",          "",                  "# only\n",
      "htmlbuild-end-of-front-matter: 0\n",        "t: [a: b]\n",       "t: x\n- y\n",
  };
  for (const std::string& yaml : cases) {
    Json members;
    EXPECT_FALSE(htmlbuild::readFlatYaml(yaml, members)) << yaml;
  }
}

// Texts made of the pieces front matter is made of: members whose values
// are plain, quoted, flow lists or block lists, of pieces that are mostly
// safe, some not, so that many texts are in the flat form and many just
// outside it.
std::string generate(std::mt19937& random) {
  static const char* const kSafe[] = {"a", "b c", "2024-05-01", "1.50", "x-y", "\xC3\xA9", ".",
                                      "?", "=", "<p>", "10:30", "a,b", "(1)", "true", "  "};
  static const char* const kOdd[] = {
      ": ",  ":",   " ",   "#",   " # ",      "\\",   "\t", "\r",   "%",   "@",    "[", "]",
      "{",   "}",   ",",   "\"",  "'",        "-",    "- ", "*a",   "&a",  "!",    "|", ">",
      "~",   "null", "\n", "\n ", "\n- ",     "\n  - ", "---", "...", "\xC2\x85", "\xFF",
      "x: y", "`"};
  const auto pick = [&](int oddPercent) -> std::string {
    if (static_cast<int>(random() % 100) < oddPercent) return kOdd[random() % std::size(kOdd)];
    return kSafe[random() % std::size(kSafe)];
  };
  const auto scalar = [&](int oddPercent) {
    std::string text;
    const int pieces = 1 + static_cast<int>(random() % 3);
    for (int p = 0; p < pieces; ++p) text += pick(oddPercent);
    switch (random() % 3) {
      case 0:
        return "\"" + text + "\"";
      case 1:
        return "'" + text + "'";
      default:
        return text;
    }
  };
  static const char* const kNames[] = {"title", "tags", "t", "date", "a.b", "x-1", "T"};
  std::string text;
  const int members = 1 + static_cast<int>(random() % 4);
  const int odd = static_cast<int>(random() % 30);
  for (int m = 0; m < members; ++m) {
    text += kNames[random() % std::size(kNames)];
    if (random() % 20 == 0) text += pick(100);
    text += ":";
    switch (random() % 4) {
      case 0:
      case 1:
        text += " " + scalar(odd);
        break;
      case 2: {
        text += " [";
        const int items = static_cast<int>(random() % 4);
        for (int i = 0; i < items; ++i) text += (i > 0 ? ", " : "") + scalar(odd);
        text += "]";
        break;
      }
      default: {
        const std::string indent(random() % 3, ' ');
        const int items = static_cast<int>(random() % 4);
        for (int i = 0; i < items; ++i) text += "\n" + indent + "- " + scalar(odd);
        break;
      }
    }
    if (random() % 10 == 0) text += pick(100);
    text += random() % 10 == 0 ? "\n\n" : "\n";
  }
  return text;
}

TEST(FlatYaml, GeneratedTextsReadAsYamlCppReadsThem) {
  std::mt19937 random(29);
  int read = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string yaml = generate(random);
    Json members;
    if (!htmlbuild::readFlatYaml(yaml, members)) continue;
    ++read;
    ASSERT_EQ(members.dump(), byYamlCpp(yaml)) << "case " << i << ": " << Json(yaml).dump();
    // Its data made at once, as parsing its text makes it.
    const std::optional<htmlbuild::PageData> data = htmlbuild::PageData::ofFlatMembers(members);
    ASSERT_TRUE(data.has_value()) << Json(yaml).dump();
    ASSERT_EQ(dataSummary(*data, members),
              dataSummary(htmlbuild::PageData::parse(members.dump()), members))
        << Json(yaml).dump();
  }
  EXPECT_GT(read, 5000);  // the generator reaches the flat form often
}

}  // namespace
