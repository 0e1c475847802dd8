// Content files: the front matter split off the body, YAML read with
// yaml-cpp and held to the rules of JSON data, the body rendered by md4c.
#include "htmlbuild/page/FrontMatter.h"

#include "htmlbuild/files/Paths.h"
#include "htmlbuild/files/StandardStreams.h"
#include "htmlbuild/page/FlatYaml.h"
#include "htmlbuild/page/Markdown.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

namespace htmlbuild {

namespace {

using Json = nlohmann::json;

bool endsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Where the line that starts at `at` ends (its '\n' or the end), and where
// the next one starts.
std::pair<std::size_t, std::size_t> lineAt(const std::string& text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string::npos) return {text.size(), text.size()};
  return {end, end + 1};
}

// Whether [from, to) of `text` is `fence`, trailing blanks and a carriage
// return aside.
bool isFence(const std::string& text, std::size_t from, std::size_t to, std::string_view fence) {
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r')) --to;
  return std::string_view(text).substr(from, to - from) == fence;
}

// The end of the JSON object that starts at `from` (just past its "}"),
// or npos when it is not closed.
std::size_t jsonObjectEnd(const std::string& text, std::size_t from) {
  int depth = 0;
  for (std::size_t at = from; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at + 1;
    }
  }
  return std::string::npos;
}

// Whether `text` is well-formed UTF-8.
bool isUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8LengthAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// What to do about a fault yaml-cpp names by `message`, for the faults
// authors make most; empty for the others.
std::string yamlHint(const std::string& message) {
  static const std::pair<const char*, const char*> kHints[] = {
      {"illegal map value",
       "a value that holds \": \" is quoted (title: \"Notes: one\"), and a member is not indented"},
      {"unknown token", "a value that starts with @ or ` is quoted (handle: \"@me\")"},
      {"illegal tab when looking for indentation", "indent with spaces, not tabs"},
      {"end of sequence flow not found", "a list opened by [ is closed by ] on its line"},
      {"end of map not found",
       "nothing but the line's end follows a closing quote; a ' inside '...' is written ''"},
  };
  for (const auto& [fault, hint] : kHints) {
    if (message == fault) return std::string("; ") + hint;
  }
  return std::string();
}

// YAML front matter held to the data rules of JSON (PageData::parse), each
// fault named with its line and column in the content file.
class YamlReader {
 public:
  YamlReader(std::string source, unsigned firstLine)
      : source_(std::move(source)), firstLine_(firstLine) {}

  Json read(const std::string& yaml) {
    refuseControls(yaml);
    // Aliases let a short text stand for many values ("*list" under every
    // name), or a long value many times: the values taken, and their bytes,
    // are held to a few per byte of the text.
    budget_ = 4 * yaml.size() + 1024;
    YAML::Node top = withEndMark(yaml);
    try {
      if (!top) top = YAML::Load(yaml);
    } catch (const YAML::DeepRecursion& failure) {
      throw ContentError(where(failure.mark) + "malformed YAML front matter: nested " +
                         std::to_string(failure.depth()) + " levels deep, too deep to read");
    } catch (const YAML::Exception& failure) {
      throw ContentError(where(failure.mark) + "malformed YAML front matter: " + failure.msg +
                         yamlHint(failure.msg));
    }
    Json object = Json::object();
    if (top.IsNull()) return object;  // "---" then "---"
    if (!top.IsMap()) fail(top, "$", "the front matter must be a mapping of names to values");
    for (const auto& member : top) {
      const std::string name = keyOf(member.first, "$");
      const std::string path = "$" + jsonPathStep(name);
      const YAML::Node& value = member.second;
      if (value.IsScalar()) {
        object[name] = take(value);
      } else if (value.IsSequence()) {
        object[name] = list(value, path);
      } else if (value.IsMap()) {
        fail(value, path,
             "a mapping is not allowed here; write its members at the top level, or as a list "
             "of mappings (lines \"- name: value\") for blocks");
      } else {
        fail(member.first, path, "an empty value is not allowed; leave the item out");
      }
    }
    return object;
  }

 private:
  // yaml-cpp takes a quoted value that is never closed to the end of the
  // text, the lines after it too. A member written after the last one
  // shows it: it is then part of a value, not a member. Returns the
  // mapping without that member, or a null node when the text with it does
  // not read as one (the text is then read on its own, for its message).
  YAML::Node withEndMark(const std::string& yaml) {
    static const char kEndMark[] = "htmlbuild-end-of-front-matter";
    std::string marked = yaml;
    if (!marked.empty() && marked.back() != '\n') marked += '\n';
    marked += std::string(kEndMark) + ": 0\n";
    YAML::Node top;
    try {
      top = YAML::Load(marked);
    } catch (const YAML::Exception&) {
      return YAML::Node(YAML::NodeType::Undefined);
    }
    if (!top.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    const YAML::Node& members = top;
    if (members[kEndMark]) {
      top.remove(kEndMark);
      if (top.size() == 0) return YAML::Node(YAML::NodeType::Null);
      return top;
    }
    for (const auto& member : members) {
      const auto swallowed = [&](const YAML::Node& node) {
        return node.IsScalar() && node.Scalar().find(kEndMark) != std::string::npos;
      };
      bool found = swallowed(member.first) || swallowed(member.second);
      if (!found && member.second.IsSequence()) {
        for (const auto& item : member.second) found = found || swallowed(item);
      }
      if (found) {
        fail(swallowed(member.first) ? member.first : member.second, "$",
             "a quoted value is not closed: it would take the rest of the front matter");
      }
    }
    return YAML::Node(YAML::NodeType::Undefined);
  }

  // YAML allows no control character but tab, the line ends and NEL;
  // yaml-cpp reads a NUL as other bytes. Refused with its line and column.
  void refuseControls(const std::string& yaml) const {
    unsigned line = 0;
    unsigned column = 1;
    for (std::size_t at = 0; at < yaml.size();) {
      const std::size_t length = std::max<std::size_t>(utf8LengthAt(yaml, at), 1);
      unsigned code = static_cast<unsigned char>(yaml[at]);
      bool control = (code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0x7F;
      if (length == 2 && code == 0xC2) {
        code = static_cast<unsigned char>(yaml[at + 1]);
        control = code < 0xA0 && code != 0x85;
      }
      if (control) {
        char name[8];
        std::snprintf(name, sizeof name, "U+%04X", code);
        throw ContentError(source_ + ":" + std::to_string(firstLine_ + line) + ":" +
                           std::to_string(column) +
                           ": malformed YAML front matter: the control character " + name +
                           ", which YAML does not allow");
      }
      if (code == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
      at += length;
    }
  }

  [[noreturn]] void fail(const YAML::Node& node, const std::string& path,
                         const std::string& detail) const {
    throw ContentError(where(node.Mark()) + path + ": " + detail);
  }

  std::string where(const YAML::Mark& mark) const {
    if (mark.is_null()) return source_ + ": ";
    return source_ + ":" + std::to_string(firstLine_ + static_cast<unsigned>(mark.line)) + ":" +
           std::to_string(mark.column + 1) + ": ";
  }

  // Counts `values` taken at `node` against the budget.
  void spend(const YAML::Node& node, std::size_t values) {
    if (values > budget_) {
      fail(node, "$", "the front matter's aliases stand for too many values");
    }
    budget_ -= values;
  }

  // The text of the scalar `node`, counted against the budget: one value
  // and its bytes.
  const std::string& take(const YAML::Node& node) {
    const std::string& text = node.Scalar();
    spend(node, 1 + text.size());
    if (!isUtf8(text)) fail(node, "$", "a name or value that is not UTF-8 text");
    return text;
  }

  const std::string& keyOf(const YAML::Node& key, const std::string& path) {
    if (!key.IsScalar()) fail(key, path, "a name must be plain text");
    return take(key);
  }

  // A list: one block per mapping (its members the block's items), or one
  // per plain value (its item "."), not both.
  Json list(const YAML::Node& sequence, const std::string& path) {
    Json blocks = Json::array();
    bool ofMappings = false;
    for (std::size_t index = 0; index < sequence.size(); ++index) {
      const YAML::Node& block = sequence[index];
      spend(block, 1);
      const std::string blockPath = path + "[" + std::to_string(index) + "]";
      const bool isMapping = block.IsMap();
      if (!isMapping && !block.IsScalar()) {
        fail(block, blockPath, "a block must be a mapping or a plain value");
      }
      if (index == 0) ofMappings = isMapping;
      if (isMapping != ofMappings) {
        fail(block, blockPath,
             ofMappings ? "a block must be a mapping, as the list's first member is"
                        : "a block must be a plain value, as the list's first member is");
      }
      if (!isMapping) {
        blocks.push_back(take(block));
        continue;
      }
      Json items = Json::object();
      for (const auto& item : block) {
        const std::string name = keyOf(item.first, blockPath);
        if (!item.second.IsScalar()) {
          fail(item.second.IsNull() ? item.first : item.second, blockPath + jsonPathStep(name),
               "a block item must be a plain value");
        }
        items[name] = take(item.second);
      }
      blocks.push_back(std::move(items));
    }
    return blocks;
  }

  std::string source_;
  unsigned firstLine_;      // the file's line of the front matter's first
  std::size_t budget_ = 0;  // values still to be taken
};

}  // namespace

std::size_t utf8LengthAt(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3;
    if (byte == 0xE0) low = 0xA0;
    if (byte == 0xED) high = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    if (byte == 0xF0) low = 0x90;
    if (byte == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool isContentFile(const std::string& path) {
  return endsWith(path, ".md") || endsWith(path, ".html");
}

std::string pageNameOf(const std::string& path) {
  const std::filesystem::path file = std::filesystem::path(path).filename();
  const std::string extension = file.extension().string();
  if (extension == ".json" || extension == ".md" || extension == ".html") {
    return file.stem().string();
  }
  return file.string();
}

nlohmann::json readYamlFrontMatter(const std::string& yaml, const std::string& source,
                                   bool flat) {
  Json members;
  if (flat && readFlatYaml(yaml, members)) return members;
  return YamlReader(source, 2).read(yaml);
}

PageData parseContentFile(const std::string& text, bool markdown, const std::string& source,
                          bool withBody) {
  const std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  PageData data;
  std::size_t body = start;
  const auto [firstEnd, second] = lineAt(text, start);
  if (isFence(text, start, firstEnd, "---")) {
    std::size_t line = second;
    for (;;) {
      if (line >= text.size()) {
        throw ContentError(source +
                           ":1:1: the front matter opened by \"---\" has no closing "
                           "line \"---\"");
      }
      const auto [end, next] = lineAt(text, line);
      if (isFence(text, line, end, "---") || isFence(text, line, end, "...")) {
        const Json members = readYamlFrontMatter(text.substr(second, line - second), source);
        if (auto flat = PageData::ofFlatMembers(members)) {
          data = std::move(*flat);
        } else {
          data = PageData::parse(members.dump());
        }
        body = next;
        break;
      }
      line = next;
    }
  } else if (isFence(text, start, firstEnd, "+++")) {
    throw ContentError(source +
                       ":1:1: TOML front matter (between lines \"+++\") is not read; write it "
                       "as YAML between lines \"---\" (title: Hello) or as a JSON object");
  } else if (start < text.size() && text[start] == '{') {
    const std::size_t end = jsonObjectEnd(text, start);
    try {
      data = PageData::parse(text.substr(0, end));  // an unclosed object is malformed there
    } catch (const DataError& failure) {
      throw ContentError(failure.describe(source));
    }
    body = lineAt(text, end).second;  // the rest of the closing line is not the body
  }
  if (!withBody) return data;
  const std::string_view rest = std::string_view(text).substr(body);
  if (markdown && rest.size() > 0xFFFFFFFFu) {  // md4c takes 32-bit sizes
    throw ContentError(source + ": the Markdown body is larger than 4 GiB");
  }
  data.setItem(kContentItem, markdown ? markdownToHtml(rest) : std::string(rest), true);
  return data;
}

std::optional<htmlbuilder::Finding> draftWarning(const std::string& path, const PageData& data) {
  if (!isContentFile(path)) return std::nullopt;
  const std::vector<std::string> draft = data.values("draft");
  static const std::set<std::string> kTrue = {"true", "True", "TRUE", "yes", "Yes", "YES",
                                              "on",   "On",   "ON"};
  if (draft.size() != 1 || kTrue.count(draft[0]) == 0) return std::nullopt;
  std::string text;
  std::string error;
  if (!readAll(path, text, error)) return std::nullopt;  // the build says why
  // The front matter's lines: between the fences, or the JSON object's.
  const std::size_t first = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const auto [firstEnd, second] = lineAt(text, first);
  std::size_t from = first;
  std::size_t to = first;
  if (isFence(text, first, firstEnd, "---")) {
    from = to = second;
    for (std::size_t end = lineAt(text, to).first;
         to < text.size() && !isFence(text, to, end, "---") && !isFence(text, to, end, "...");
         end = lineAt(text, to).first) {
      to = lineAt(text, to).second;
    }
  } else if (first < text.size() && text[first] == '{') {
    to = std::min(jsonObjectEnd(text, first), text.size());
  }
  // The member's line: "draft:" in YAML, "\"draft\"" in JSON, after blanks.
  std::uint64_t line = from == first ? 1 : 2;
  for (std::size_t at = from; at < to; ++line) {
    const auto [end, next] = lineAt(text, at);
    const std::size_t start = text.find_first_not_of(" \t{", at);
    const bool member = start < end && (text.compare(start, 6, "draft:") == 0 ||
                                        text.compare(start, 7, "\"draft\"") == 0);
    if (member) {
      htmlbuilder::Finding finding;
      finding.line = line;
      finding.column = start - at + 1;
      finding.severity = htmlbuilder::Severity::kWarning;
      finding.code = "draft-built";
      finding.message =
          "a draft, built and listed as any page: htmlbuild reads no member for itself; keep "
          "drafts where no glob looks, such as a hidden folder (posts/.drafts/)";
      return finding;
    }
    at = next;
  }
  return std::nullopt;
}

bool loadSiteData(const std::string& path, PageData& data, std::string& error, bool withBody) {
  if (!isContentFile(path)) return loadPageData(path, data, error);
  const std::string source = displayPath(path);
  std::string text;
  if (!readAll(path, text, error)) {
    error = "cannot read " + source + ": " + error;
    return false;
  }
  try {
    data = parseContentFile(text, endsWith(path, ".md"), source, withBody);
  } catch (const ContentError& failure) {
    error = failure.what();
    return false;
  } catch (const DataError& failure) {
    error = failure.describe(source);
    return false;
  }
  return true;
}

}  // namespace htmlbuild
