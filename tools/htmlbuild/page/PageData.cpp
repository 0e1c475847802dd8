// Reads page data from JSON with nlohmann-json's event (SAX) parser. Every
// number keeps its own text from the document (1.50, -0, 1e400, any number
// of digits): the tool never needs a number's value.
#include "htmlbuild/page/PageData.h"

#include "htmlbuild/files/Paths.h"
#include "htmlbuild/files/StandardStreams.h"

#include <htmlbuilder/Escape.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <type_traits>

namespace htmlbuild {

DataError::DataError(unsigned line, unsigned column, const std::string& detail)
    : std::runtime_error(detail), line_(line), column_(column) {}

DataError::DataError(std::string path, const std::string& detail)
    : std::runtime_error(detail), path_(std::move(path)) {}

std::string DataError::describe(const std::string& source) const {
  if (isMalformed()) {
    return source + ":" + std::to_string(line_) + ":" + std::to_string(column_) +
           ": malformed JSON: " + what();
  }
  return source + ": " + path_ + ": " + what();
}

namespace {

using Json = nlohmann::json;

}  // namespace

std::string cutForMessage(const std::string& text, std::size_t most) {
  if (text.size() <= most) return text;
  std::size_t end = most;
  // Not inside a UTF-8 sequence: back to the start of the character cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

std::string jsonPathStep(const std::string& whole) {
  std::string cut;  // made only for a long name: each member's path is made as it is read
  if (whole.size() > 80) cut = cutForMessage(whole);
  const std::string& key = whole.size() > 80 ? cut : whole;
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) plain = false;
  }
  if (plain) return "." + key;
  return "[" + Json(key).dump() + "]";
}

namespace {

// Line and column (both from 1) of byte `offset` of `text`, as the template
// check counts them: a line ends at LF, at CRLF (one line end) and at a lone
// CR. The column counts characters, not bytes, and a leading byte-order mark
// is not one.
void locate(const std::string& text, std::size_t offset, unsigned& line, unsigned& column) {
  if (offset > text.size()) offset = text.size();
  line = 1;
  column = 1;
  std::size_t index = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0 && offset >= 3) index = 3;
  for (; index < offset; ++index) {
    const unsigned char byte = static_cast<unsigned char>(text[index]);
    const bool loneCarriageReturn =
        byte == '\r' && (index + 1 == text.size() || text[index + 1] != '\n');
    if (byte == '\n' || loneCarriageReturn) {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
}

// nlohmann-json's message without its "[json.exception...] parse error at
// line L, column C: " prefix, which the caller gives in its own form.
std::string parseDetail(const std::string& what) {
  std::string detail = what;
  // The parser quotes what it read of the token, which may be a whole
  // unterminated string: a message line quotes a part of it.
  static const char kLastRead[] = "; last read: '";
  const std::size_t quoted = detail.find(kLastRead);
  if (quoted != std::string::npos && detail.back() == '\'') {
    const std::size_t from = quoted + sizeof kLastRead - 1;
    detail = detail.substr(0, from) +
             cutForMessage(detail.substr(from, detail.size() - 1 - from)) + "'";
  }
  const std::size_t tag = detail.find("] ");
  if (detail.compare(0, 1, "[") == 0 && tag != std::string::npos) detail.erase(0, tag + 2);
  if (detail.compare(0, 11, "parse error") == 0) {
    const std::size_t colon = detail.find(": ");
    if (colon != std::string::npos) detail.erase(0, colon + 2);
  }
  return detail;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether [begin, end) is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(const char* begin, const char* end) {
  const char* at = begin;
  if (at != end && *at == '-') ++at;
  if (at == end || !isDigit(*at)) return false;
  if (*at++ != '0') {
    while (at != end && isDigit(*at)) ++at;
  }
  if (at != end && *at == '.') {
    if (++at == end || !isDigit(*at)) return false;
    while (at != end && isDigit(*at)) ++at;
  }
  if (at != end && (*at == 'e' || *at == 'E')) {
    if (++at != end && (*at == '+' || *at == '-')) ++at;
    if (at == end || !isDigit(*at)) return false;
    while (at != end && isDigit(*at)) ++at;
  }
  return at == end;
}

// The number tokens of a document in order, as the parser meets them: runs
// of number characters outside strings that start after a delimiter.
class NumberTokens {
 public:
  explicit NumberTokens(const std::string& text) : text_(text) {}

  // The next token's start and length; false at the end of the document.
  bool next(std::size_t& start, std::size_t& length) {
    const std::size_t n = text_.size();
    while (at_ < n) {
      const char c = text_[at_];
      if (c == '"') {
        skipString();
      } else if ((c == '-' || isDigit(c)) && followsDelimiter()) {
        start = at_;
        while (at_ < n && isNumberCharacter(text_[at_])) ++at_;
        length = at_ - start;
        return true;
      } else {
        ++at_;
      }
    }
    return false;
  }

 private:
  static bool isDelimiter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '[' ||
           c == ']' || c == '{' || c == '}';
  }
  static bool isNumberCharacter(char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }
  bool followsDelimiter() const { return at_ == 0 || isDelimiter(text_[at_ - 1]); }
  void skipString() {
    for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
      if (text_[at_] == '\\') ++at_;
    }
    ++at_;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

// The document as the parser is given it: a number too large for a double
// (1e400, 400 digits), which the parser would refuse, is blanked to a 0 of
// the same width. Its text is taken from the document itself, and the
// positions of later bytes stay as they are, for error messages.
std::string parserInput(const std::string& text) {
  std::string input;
  NumberTokens tokens(text);
  std::size_t start = 0;
  std::size_t length = 0;
  while (tokens.next(start, length)) {
    const char* token = text.data() + start;
    if (!isJsonNumber(token, token + length)) continue;
    if (std::isfinite(std::strtod(std::string(token, length).c_str(), nullptr))) continue;
    if (input.empty()) input = text;
    input.replace(start, length - 1, length - 1, ' ');
    input[start + length - 1] = '0';
  }
  return input;
}

}  // namespace

DataError DataError::malformed(const std::string& text, std::size_t position,
                               const std::string& what) {
  unsigned line = 0;
  unsigned column = 0;
  locate(text, position > 0 ? position - 1 : 0, line, column);
  DataError error(line, column, parseDetail(what));
  error.endsTooSoon_ = position >= text.size();
  return error;
}

// Follows the parser's events through the three levels that the data rules
// allow: the top object, a block array, and a block object.
class PageReader final : public nlohmann::json_sax<Json> {
 public:
  PageReader(const std::string& text, PageData& data) : text_(text), data_(data), numbers_(text) {}

  bool null() override { return scalarOrFail("null", nullptr); }
  bool boolean(bool value) override {
    const std::string text = value ? "true" : "false";
    return scalarOrFail("a boolean", &text);
  }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& value) override { return scalarOrFail("a string", &value); }
  bool binary(binary_t&) override { return scalarOrFail("binary data", nullptr); }

  bool start_object(std::size_t) override {
    switch (level_) {
      case Level::Document:
        level_ = Level::Top;
        return true;
      case Level::BlockList:
        if (listKind_ == ListKind::Values) return fail(blockPath(), blockRule("an object"));
        listKind_ = ListKind::Objects;
        level_ = Level::Block;
        member().blocks.emplace_back();
        return true;
      case Level::Top:
        return fail(topPath(), "an object is not allowed here; blocks are an array of objects");
      case Level::Block:
        return fail(itemPath(), itemRule("an object"));
    }
    return false;
  }

  bool end_object() override {
    if (level_ == Level::Block) {
      level_ = Level::BlockList;
      ++blockIndex_;
    } else {
      level_ = Level::Document;
    }
    return true;
  }

  bool start_array(std::size_t) override {
    switch (level_) {
      case Level::Document:
        return fail("$", "the top level must be an object, not an array");
      case Level::Top: {
        PageData::Member& list = member();
        list.isItem = false;
        list.value.clear();
        list.blocks.clear();
        level_ = Level::BlockList;
        listKind_ = ListKind::Unknown;
        blockIndex_ = 0;
        return true;
      }
      case Level::BlockList:
        return fail(blockPath(), blockRule("an array"));
      case Level::Block:
        return fail(itemPath(), itemRule("an array"));
    }
    return false;
  }

  bool end_array() override {
    level_ = Level::Top;
    return true;
  }

  bool key(string_t& name) override {
    checkLength(name, level_ == Level::Top ? topPathOf(name) : blockPath() + jsonPathStep(name));
    (level_ == Level::Top ? topKey_ : itemKey_) = name;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& failure) override {
    throw DataError::malformed(text_, position, failure.what());
  }

 private:
  enum class Level { Document, Top, BlockList, Block };
  // A list holds objects (blocks with their items) or plain values (blocks
  // with the item "."), as its first member says.
  enum class ListKind { Unknown, Objects, Values };

  PageData::Member& member() { return data_.members_[topKey_]; }

  std::string topPathOf(const std::string& name) const { return "$" + jsonPathStep(name); }
  std::string topPath() const { return topPathOf(topKey_); }
  std::string blockPath() const { return topPath() + "[" + std::to_string(blockIndex_) + "]"; }
  std::string itemPath() const { return blockPath() + jsonPathStep(itemKey_); }
  // Why the list member of kind `kind` is refused.
  std::string blockRule(const std::string& kind) const {
    switch (listKind_) {
      case ListKind::Objects:
        return "a block must be an object, as the list's first member is, not " + kind;
      case ListKind::Values:
        return "a block must be a string, number or boolean, as the list's first member is, "
               "not " +
               kind;
      case ListKind::Unknown:
        break;
    }
    return "a block must be an object or a string, number or boolean, not " + kind;
  }

  // A plain value in a list: a block whose item "." holds it.
  bool listValue(const std::string& what, const std::string* text) {
    if (text == nullptr || listKind_ == ListKind::Objects) {
      return fail(blockPath(), blockRule(what));
    }
    listKind_ = ListKind::Values;
    checkLength(*text, blockPath());
    member().blocks.push_back(PageData::Items{{".", *text}});
    ++blockIndex_;
    return true;
  }

  static std::string itemRule(const std::string& kind) {
    return "a block item must be a string, number or boolean, not " + kind;
  }

  // Strings longer than the platform String can hold are refused, not cut.
  static void checkLength(const std::string& text, const std::string& path) {
    if (text.size() > UINT_MAX) throw DataError(path, "the text is too long");
  }

  // A scalar event: stored where the rules allow it, otherwise a data
  // error. `text` is null for values that are never allowed.
  bool scalarOrFail(const char* kind, const std::string* text) {
    const std::string what = std::string(kind);
    switch (level_) {
      case Level::Document:
        return fail("$", "the top level must be an object, not " + what);
      case Level::Top: {
        if (text == nullptr) return fail(topPath(), what + " is not allowed; leave the item out");
        checkLength(*text, topPath());
        PageData::Member& item = member();
        item.isItem = true;
        item.value = *text;
        item.blocks.clear();
        return true;
      }
      case Level::BlockList:
        return listValue(what, text);
      case Level::Block:
        if (text == nullptr) return fail(itemPath(), itemRule(what));
        checkLength(*text, itemPath());
        member().blocks.back().emplace_back(itemKey_, *text);
        return true;
    }
    return false;
  }

  // A number event: the number's text as the document has it.
  bool number() {
    std::size_t start = 0;
    std::size_t length = 0;
    if (!numbers_.next(start, length)) throw std::logic_error("a number the scan did not see");
    const std::string text = text_.substr(start, length);
    return scalarOrFail("a number", &text);
  }

  // Stops the parse: the first broken rule is the one reported.
  bool fail(const std::string& path, const std::string& detail) { throw DataError(path, detail); }

  const std::string& text_;
  PageData& data_;
  NumberTokens numbers_;
  Level level_ = Level::Document;
  ListKind listKind_ = ListKind::Unknown;
  std::string topKey_;
  std::string itemKey_;
  std::size_t blockIndex_ = 0;
};

PageData PageData::parse(const std::string& text) {
  PageData data;
  PageReader reader(text, data);
  const std::string blanked = parserInput(text);
  Json::sax_parse(blanked.empty() ? text : blanked, &reader);
  return data;
}

cpp::lang::String utf8String(const std::string& text) {
  return cpp::lang::String(text.data(), static_cast<unsigned>(text.size()));
}

void PageData::mergeOver(const PageData& shared) {
  // insert keeps a member that is there already.
  members_.insert(shared.members_.begin(), shared.members_.end());
}

std::optional<PageData> PageData::ofFlatMembers(const Json& members) {
  if (!members.is_object()) return std::nullopt;
  // Longer texts than the platform String holds are parse's to refuse.
  const auto fits = [](const std::string& text) { return text.size() <= UINT_MAX; };
  PageData data;
  for (const auto& [name, value] : members.items()) {
    if (!fits(name)) return std::nullopt;
    Member& member = data.members_[name];
    if (value.is_string()) {
      member.value = value.get_ref<const std::string&>();
      if (!fits(member.value)) return std::nullopt;
      continue;
    }
    if (!value.is_array()) return std::nullopt;
    member.isItem = false;
    member.blocks.reserve(value.size());
    for (const Json& one : value) {
      if (!one.is_string() || !fits(one.get_ref<const std::string&>())) return std::nullopt;
      member.blocks.push_back(Items{{".", one.get_ref<const std::string&>()}});
    }
  }
  return data;
}

void PageData::setItem(const std::string& name, std::string value, bool raw) {
  Member& member = members_[name];
  member.isItem = true;
  member.raw = raw;
  member.value = std::move(value);
  member.blocks.clear();
}

std::string htmlText(const std::string& text) {
  std::string escaped = htmlbuilder::escapeHtmlUtf8(text);
  for (std::size_t nul = escaped.find('\0'); nul != std::string::npos; nul = escaped.find('\0', nul)) {
    escaped.replace(nul, 1, "&#65533;");
  }
  return escaped;
}

void PageData::escapeNamed(const std::set<std::string>& names) {
  if (names.empty()) return;
  for (auto& [name, member] : members_) {
    if (member.isItem) {
      if (!member.raw && names.count(name) != 0) member.value = htmlText(member.value);
      continue;
    }
    for (Items& items : member.blocks) {
      for (auto& [key, value] : items) {
        if (names.count(key) != 0) value = htmlText(value);
      }
    }
  }
}

void PageData::setBlocks(const std::string& name, std::vector<Items> blocks) {
  Member& member = members_[name];
  member.isItem = false;
  member.raw = false;
  member.value.clear();
  member.blocks = std::move(blocks);
}

PageData::Items PageData::items() const {
  Items items;
  for (const auto& [name, member] : members_) {
    if (member.isItem) items.emplace_back(name, member.value);
  }
  return items;
}

bool PageData::hasBlocks(const std::string& name) const {
  const auto member = members_.find(name);
  return member != members_.end() && !member->second.isItem;
}

std::set<std::string> PageData::names() const {
  std::set<std::string> names;
  for (const auto& member : members_) names.insert(names.end(), member.first);
  return names;
}

std::vector<std::string> PageData::values(const std::string& name) const {
  std::vector<std::string> values;
  const auto member = members_.find(name);
  if (member == members_.end()) return values;
  if (member->second.isItem) {
    values.push_back(member->second.value);
    return values;
  }
  for (const Items& block : member->second.blocks) {
    for (const auto& item : block) {
      if (item.first == ".") values.push_back(item.second);
    }
  }
  return values;
}

void PageData::applyTo(HtmlBuilder& builder, const PageEscaping&) const {
  addMembers(members_, builder, Cut(), nullptr);
}

template <class Members>
void PageData::addMembers(Members& members, HtmlBuilder& builder, const Cut& cut, const std::set<std::string>* take) {
  for (auto& [name, member] : members) {
    const auto cutHere = cut.find(name);
    const std::set<std::string>* kept = nullptr;
    if (cutHere != cut.end()) {
      if (member.isItem || !cutHere->second) continue;  // left out whole
      kept = &*cutHere->second;
    }
    if (member.isItem) {
      builder.addItem(utf8String(name), utf8String(member.value));
      continue;
    }
    const bool taken = take != nullptr && take->count(name) != 0;
    const cpp::lang::String blockName = utf8String(name);
    for (auto& items : member.blocks) {
      HtmlBlock* block = builder.createHtmlBlock(blockName);
      for (const auto& [key, value] : items) {
        if (kept == nullptr || kept->count(key) != 0) {
          block->addItem(utf8String(key), utf8String(value));
        }
      }
      if constexpr (!std::is_const_v<Members>) {
        if (taken) Items().swap(items);
      }
    }
  }
}

void PageData::applyTo(HtmlBuilder& builder, const PageEscaping&, const Cut& cut) const {
  addMembers(members_, builder, cut, nullptr);
}

void PageData::moveTo(HtmlBuilder& builder, const PageEscaping&, const Cut& cut,
                      const std::set<std::string>& take) {
  addMembers(members_, builder, cut, &take);
  for (const std::string& name : take) {
    const auto member = members_.find(name);
    if (member != members_.end() && !member->second.isItem) members_.erase(member);
  }
}

bool loadPageData(const std::string& path, PageData& data, std::string& error) {
  const std::string source = path == "-" ? "<stdin>" : displayPath(path);
  // A file saved in place while it is read may be seen cut short (or empty:
  // not every file system marks the cut with a new time). It is read again
  // when it changed during the read, and when it ends too soon to parse: a
  // little later (once quiet, when its last write is recent), taken as
  // malformed only when it reads the same twice. A few times at most.
  constexpr int kRereads = 3;
  constexpr std::chrono::nanoseconds kQuiet = std::chrono::milliseconds(150);  // as templates
  constexpr std::chrono::nanoseconds kLater = std::chrono::milliseconds(100);
  std::string earlier;  // what the last read that did not parse gave
  for (int attempt = 0;; ++attempt) {
    ReadStatus status;
    std::string text;
    if (!readAll(path, text, error, status)) {
      error = "cannot read " + source + ": " + error;
      return false;
    }
    const bool last = attempt == kRereads || path == "-";
    if (!last && status.changed) continue;
    try {
      data = PageData::parse(text);
      return true;
    } catch (const DataError& failure) {
      if (last || !failure.endsTooSoon() || (attempt > 0 && text == earlier)) {
        error = failure.describe(source);
        return false;
      }
      earlier = std::move(text);
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      const std::chrono::nanoseconds ago = now - std::chrono::nanoseconds(status.modifiedNs);
      std::this_thread::sleep_for(std::max(kQuiet - ago, kLater));
    }
  }
}

}  // namespace htmlbuild
