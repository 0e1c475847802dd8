// The flat front matter reader: a line at a time, declining at the first
// byte whose reading it is not sure of.
#include "htmlbuild/page/FlatYaml.h"

#include "htmlbuild/page/FrontMatter.h"

#include <set>
#include <string>

namespace htmlbuild {

namespace {

using Json = nlohmann::json;

// The member yaml-cpp's reading of a front matter appends to find an
// unclosed quote (FrontMatter.cpp): a text naming it goes that way too.
constexpr std::string_view kEndMark = "htmlbuild-end-of-front-matter";

// Whether every byte of `yaml` may stand in the flat form: UTF-8, no
// control byte but the line feed, and none of the characters YAML takes
// for line breaks or marks beyond ASCII (NEL, LS, PS, the byte-order mark)
// nor the C1 controls and noncharacters a YAML reader may refuse.
bool plainBytes(std::string_view yaml) {
  for (std::size_t at = 0; at < yaml.size();) {
    const auto byte = static_cast<unsigned char>(yaml[at]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return false;
      ++at;
      continue;
    }
    const std::size_t length = utf8LengthAt(yaml, at);
    if (length == 0) return false;
    const auto second = static_cast<unsigned char>(yaml[at + 1]);
    if (byte == 0xC2 && second < 0xA0) return false;  // C1 controls, NEL among them
    if (byte == 0xE2 && second == 0x80 &&
        (static_cast<unsigned char>(yaml[at + 2]) & 0xFE) == 0xA8) {
      return false;  // LS, PS
    }
    if (byte == 0xEF && (second == 0xBB || second == 0xBF)) return false;  // BOM, U+FFFx
    at += length;
  }
  return true;
}

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '.';
}

// Bytes that give a plain scalar another meaning when they start it.
bool startsSomethingElse(char c) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`~ ";
  return kIndicators.find(c) != std::string_view::npos;
}

bool isNullWord(std::string_view text) {
  return text == "null" || text == "Null" || text == "NULL" || text == "~";
}

std::string_view trimEnd(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// What may follow a value on its line: blanks, then a comment after a
// blank, or nothing.
bool onlyCommentLeft(std::string_view rest) {
  const std::size_t first = rest.find_first_not_of(' ');
  if (first == std::string_view::npos) return true;
  return first > 0 && rest[first] == '#';
}

// A quoted scalar at the start of `text` (no escape, closed on its line):
// its text, and the rest of the line after the closing quote.
bool readQuoted(std::string_view text, std::string& value, std::string_view& rest) {
  const char quote = text[0];
  const std::size_t close = text.find(quote, 1);
  if (close == std::string_view::npos) return false;
  const std::string_view inside = text.substr(1, close - 1);
  if (quote == '"' && inside.find('\\') != std::string_view::npos) return false;
  value.assign(inside);
  rest = text.substr(close + 1);
  return true;
}

// A scalar in block context, the whole rest of its line `text` (after
// "name: " or "- "): quoted, or plain up to a comment.
bool readBlockScalar(std::string_view text, std::string& value) {
  if (text.empty()) return false;
  if (text[0] == '"' || text[0] == '\'') {
    std::string_view rest;
    return readQuoted(text, value, rest) && onlyCommentLeft(rest);
  }
  if (startsSomethingElse(text[0])) return false;
  std::size_t end = text.size();
  for (std::size_t at = 1; at < text.size(); ++at) {
    if (text[at] == '#') {
      if (text[at - 1] != ' ') return false;
      end = at;
      break;
    }
    if (text[at] == ':' && (at + 1 == text.size() || text[at + 1] == ' ')) return false;
  }
  const std::string_view plain = trimEnd(text.substr(0, end));
  if (isNullWord(plain)) return false;
  value.assign(plain);
  return true;
}

// A list in flow form, the whole rest of its line `text` ("[a, 'b']").
bool readFlowList(std::string_view text, Json& list) {
  list = Json::array();
  std::size_t at = 1;  // after "["
  const auto skipBlanks = [&] {
    while (at < text.size() && text[at] == ' ') ++at;
  };
  skipBlanks();
  if (at < text.size() && text[at] == ']') return onlyCommentLeft(text.substr(at + 1));
  for (;;) {
    skipBlanks();
    if (at >= text.size()) return false;
    std::string value;
    if (text[at] == '"' || text[at] == '\'') {
      std::string_view rest;
      if (!readQuoted(text.substr(at), value, rest)) return false;
      at = text.size() - rest.size();
    } else {
      if (startsSomethingElse(text[at])) return false;
      const std::size_t from = at;
      while (at < text.size() && text[at] != ',' && text[at] != ']') {
        static constexpr std::string_view kRefused = "[]{}#:?\"'";
        if (kRefused.find(text[at]) != std::string_view::npos) return false;
        ++at;
      }
      value.assign(trimEnd(text.substr(from, at - from)));
      if (isNullWord(value)) return false;
    }
    list.push_back(std::move(value));
    skipBlanks();
    if (at >= text.size()) return false;
    if (text[at] == ']') return onlyCommentLeft(text.substr(at + 1));
    if (text[at] != ',') return false;
    ++at;
  }
}

bool isBlankOrComment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos || (first == 0 && line[0] == '#');
}

}  // namespace

bool readFlatYaml(std::string_view yaml, Json& members) {
  if (!plainBytes(yaml)) return false;
  members = Json::object();
  std::set<std::string_view> names;
  Json* blockList = nullptr;  // the list whose "- " lines may follow
  std::size_t listIndent = std::string_view::npos;
  bool any = false;
  for (std::size_t at = 0; at < yaml.size();) {
    std::size_t end = yaml.find('\n', at);
    if (end == std::string_view::npos) end = yaml.size();
    const std::string_view line = yaml.substr(at, end - at);
    at = end + 1;
    if (isBlankOrComment(line)) continue;
    const std::size_t indent = line.find_first_not_of(' ');
    if (blockList != nullptr && line[indent] == '-') {
      // "- value" of the list, every line at one indent.
      if (listIndent == std::string_view::npos) listIndent = indent;
      if (indent != listIndent || line.size() < indent + 2 || line[indent + 1] != ' ') return false;
      const std::size_t item = line.find_first_not_of(' ', indent + 2);
      if (item == std::string_view::npos) return false;
      std::string value;
      if (!readBlockScalar(line.substr(item), value)) return false;
      blockList->push_back(std::move(value));
      continue;
    }
    if (blockList != nullptr && blockList->empty()) return false;  // "name:" and no list: null
    blockList = nullptr;
    if (indent != 0) return false;  // a continued scalar, or nesting
    std::size_t colon = 0;
    while (colon < line.size() && isNameByte(line[colon])) ++colon;
    if (colon == 0 || colon == line.size() || line[colon] != ':') return false;
    if (colon + 1 < line.size() && line[colon + 1] != ' ') return false;
    const std::string_view name = line.substr(0, colon);
    if (startsSomethingElse(name[0]) || name == kEndMark || !names.insert(name).second) {
      return false;
    }
    any = true;
    Json& value = members[std::string(name)];
    const std::size_t first = line.find_first_not_of(' ', colon + 1);
    if (first == std::string_view::npos || line[first] == '#') {
      if (first != std::string_view::npos && line[first - 1] != ' ') return false;
      value = Json::array();
      blockList = &value;
      listIndent = std::string_view::npos;
      continue;
    }
    const std::string_view rest = line.substr(first);
    if (rest[0] == '[') {
      if (!readFlowList(rest, value)) return false;
      continue;
    }
    std::string text;
    if (!readBlockScalar(rest, text)) return false;
    value = std::move(text);
  }
  return any && (blockList == nullptr || !blockList->empty());
}

}  // namespace htmlbuild
