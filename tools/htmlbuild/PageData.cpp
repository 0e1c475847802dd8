// Reads page data from JSON with nlohmann-json's event (SAX) parser, which
// hands over a float's own text, so 1.50 stays "1.50" and is not rewritten.
#include "htmlbuild/PageData.h"

#include "htmlbuild/Output.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>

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

// A member name as a JSON path step: .name when it is a plain identifier,
// otherwise ["as a JSON string"].
std::string pathStep(const std::string& key) {
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) plain = false;
  }
  if (plain) return "." + key;
  return "[" + Json(key).dump() + "]";
}

// Line and column (both from 1) of byte `offset` of `text`. The column
// counts characters, not bytes, and a leading byte-order mark is not one.
void locate(const std::string& text, std::size_t offset, unsigned& line, unsigned& column) {
  if (offset > text.size()) offset = text.size();
  line = 1;
  column = 1;
  std::size_t index = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0 && offset >= 3) index = 3;
  for (; index < offset; ++index) {
    const unsigned char byte = static_cast<unsigned char>(text[index]);
    if (byte == '\n') {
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
  const std::size_t tag = detail.find("] ");
  if (detail.compare(0, 1, "[") == 0 && tag != std::string::npos) detail.erase(0, tag + 2);
  if (detail.compare(0, 11, "parse error") == 0) {
    const std::size_t colon = detail.find(": ");
    if (colon != std::string::npos) detail.erase(0, colon + 2);
  }
  return detail;
}

}  // namespace

// Follows the parser's events through the three levels that the data rules
// allow: the top object, a block array, and a block object.
class PageReader final : public nlohmann::json_sax<Json> {
 public:
  PageReader(const std::string& text, PageData& data) : text_(text), data_(data) {}

  bool null() override { return scalarOrFail("null", nullptr); }
  bool boolean(bool value) override {
    const std::string text = value ? "true" : "false";
    return scalarOrFail("a boolean", &text);
  }
  bool number_integer(number_integer_t value) override {
    const std::string text = std::to_string(value);
    return scalarOrFail("a number", &text);
  }
  bool number_unsigned(number_unsigned_t value) override {
    const std::string text = std::to_string(value);
    return scalarOrFail("a number", &text);
  }
  bool number_float(number_float_t, const string_t& text) override {
    return scalarOrFail("a number", &text);
  }
  bool string(string_t& value) override { return scalarOrFail("a string", &value); }
  bool binary(binary_t&) override { return scalarOrFail("binary data", nullptr); }

  bool start_object(std::size_t) override {
    switch (level_) {
      case Level::Document:
        level_ = Level::Top;
        return true;
      case Level::BlockList:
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
        blockIndex_ = 0;
        return true;
      }
      case Level::BlockList:
        return fail(blockPath(), "a block must be an object, not an array");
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
    checkLength(name, level_ == Level::Top ? topPathOf(name) : blockPath() + pathStep(name));
    (level_ == Level::Top ? topKey_ : itemKey_) = name;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& failure) override {
    // `position` counts the bytes read, the offending one included.
    unsigned line = 0;
    unsigned column = 0;
    locate(text_, position > 0 ? position - 1 : 0, line, column);
    throw DataError(line, column, parseDetail(failure.what()));
  }

 private:
  enum class Level { Document, Top, BlockList, Block };

  PageData::Member& member() { return data_.members_[topKey_]; }

  std::string topPathOf(const std::string& name) const { return "$" + pathStep(name); }
  std::string topPath() const { return topPathOf(topKey_); }
  std::string blockPath() const { return topPath() + "[" + std::to_string(blockIndex_) + "]"; }
  std::string itemPath() const { return blockPath() + pathStep(itemKey_); }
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
        return fail(blockPath(), "a block must be an object, not " + what);
      case Level::Block:
        if (text == nullptr) return fail(itemPath(), itemRule(what));
        checkLength(*text, itemPath());
        member().blocks.back().emplace_back(itemKey_, *text);
        return true;
    }
    return false;
  }

  // Stops the parse: the first broken rule is the one reported.
  bool fail(const std::string& path, const std::string& detail) { throw DataError(path, detail); }

  const std::string& text_;
  PageData& data_;
  Level level_ = Level::Document;
  std::string topKey_;
  std::string itemKey_;
  std::size_t blockIndex_ = 0;
};

PageData PageData::parse(const std::string& text) {
  PageData data;
  PageReader reader(text, data);
  Json::sax_parse(text, &reader);
  return data;
}

cpp::lang::String utf8String(const std::string& text) {
  return cpp::lang::String(text.data(), static_cast<unsigned>(text.size()));
}

void PageData::applyTo(HtmlBuilder& builder) const {
  for (const auto& [name, member] : members_) {
    if (member.isItem) {
      builder.addItem(utf8String(name), utf8String(member.value));
      continue;
    }
    const cpp::lang::String blockName = utf8String(name);
    for (const Items& items : member.blocks) {
      HtmlBlock* block = builder.createHtmlBlock(blockName);
      for (const auto& [key, value] : items) block->addItem(utf8String(key), utf8String(value));
    }
  }
}

bool loadPageData(const std::string& path, PageData& data, std::string& error) {
  const std::string source = path == "-" ? "<stdin>" : path;
  std::string text;
  if (!readAll(path, text, error)) {
    error = "cannot read " + source + ": " + error;
    return false;
  }
  try {
    data = PageData::parse(text);
  } catch (const DataError& failure) {
    error = failure.describe(source);
    return false;
  }
  return true;
}

}  // namespace htmlbuild
