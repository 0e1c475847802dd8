// PageData: the items and blocks of a page, read from a JSON document.
//
//   {"title": "Files", "count": 2,
//    "rows": [{"name": "a.txt"}, {"name": "b.txt"}]}
//
// gives the top-level items title and count, and two blocks "rows".
#pragma once

#include "htmlbuild/page/PageEscaping.h"

#include <htmlbuilder/HtmlBuilder.h>
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace htmlbuild {

// The raw item that holds HTML the tool made of a page: a content file's
// body, and the page inside its layout ("[%content%]").
inline constexpr char kContentItem[] = "content";

// Why a document cannot be used: it is not JSON (then line and column are
// set), or it is JSON that breaks the data rules (then path is set).
class DataError : public std::runtime_error {
 public:
  DataError(unsigned line, unsigned column, const std::string& detail);
  DataError(std::string path, const std::string& detail);
  // The error for nlohmann-json's parse failure `what` after it read
  // `position` bytes of `text` (the offending byte included).
  static DataError malformed(const std::string& text, std::size_t position,
                             const std::string& what);

  bool isMalformed() const noexcept { return line_ != 0; }
  // Malformed at the very end: the text may be a whole document cut short.
  bool endsTooSoon() const noexcept { return endsTooSoon_; }
  unsigned line() const noexcept { return line_; }
  unsigned column() const noexcept { return column_; }
  // A JSON path such as $.rows[2].name; empty for malformed JSON.
  const std::string& path() const noexcept { return path_; }

  // The message for `source`, the name of the document shown to the user:
  // "data.json:3:7: malformed JSON: ..." or "data.json: $.rows[0].x: ...".
  std::string describe(const std::string& source) const;

 private:
  unsigned line_ = 0;
  unsigned column_ = 0;
  bool endsTooSoon_ = false;
  std::string path_;
};

// `text` for a message line: its first `most` bytes (never part of a UTF-8
// character) and "..." when it is longer, so that a value of a megabyte
// does not make a line of a megabyte. Example: cutForMessage(std::string(
// 1000, 'x')) is 80 x's and "...".
std::string cutForMessage(const std::string& text, std::size_t most = 80);

// A member name as a step of a JSON path (a name longer than 80 bytes cut,
// as cutForMessage cuts it): ".name" for a plain identifier,
// otherwise ["the name as a JSON string"]. Example: jsonPathStep("data-dir")
// is ["data-dir"].
std::string jsonPathStep(const std::string& key);

// The platform string of UTF-8 `text` (NUL bytes included).
cpp::lang::String utf8String(const std::string& text);

class PageData {
 public:
  using Items = std::vector<std::pair<std::string, std::string>>;

  // Reads a JSON document (UTF-8, an optional byte-order mark). The top
  // level must be an object. A string, number or boolean member is a
  // top-level item; numbers keep their JSON text and booleans become "true"
  // or "false". An array of objects is one block per object under the
  // member's name, each object's members being that block's items, which
  // must be strings, numbers or booleans. An array of strings, numbers and
  // booleans is one block per value, its item "." holding the value.
  // Anything else (null, an object member, an array that mixes objects and
  // values or holds arrays, an array or object inside a block) throws
  // DataError naming its path. When a name repeats, the last member
  // of that name wins, as in any JSON object.
  static PageData parse(const std::string& text);

  // The data parse gives for the text of `members` when it is an object of
  // strings and arrays of strings (what flat front matter reads as), made
  // without that text; nothing for any other JSON, whose text the caller
  // parses. Example: {"t": "A", "tags": ["x"]} gives the item t and one
  // block tags whose item "." is "x".
  static std::optional<PageData> ofFlatMembers(const nlohmann::json& members);

  // Adds the items and blocks to `builder`: blocks of one name in array
  // order. Keys and values are taken as UTF-8 and go in as they are: the
  // Template escapes them (PageEscaping::templateOptions). `escaping` is not
  // read; it stays until the callers drop it.
  // Example: {"t": "a<b"} gives the item t = "a<b".
  void applyTo(HtmlBuilder& builder, const PageEscaping& escaping = PageEscaping()) const;

  // What applyTo takes of some members: by name, the block items kept (the
  // others' dropped from each block), or nothing for a member left out
  // whole. A member not named goes in as it is.
  using Cut = std::map<std::string, std::optional<std::set<std::string>>>;

  // applyTo with `cut`, copying nothing: the same builder as applyTo of
  // the data with the members cut. Example: {"rows": [{"a": "1", "b": "2"}]}
  // with the cut {"rows": {"a"}} gives one block rows holding a = "1".
  void applyTo(HtmlBuilder& builder, const PageEscaping& escaping, const Cut& cut) const;

  // applyTo with `cut`, the lists of blocks named in `take` then removed:
  // each block's room goes back as soon as the builder holds it, so a long
  // listing is not held twice. Example: the last template of a page that
  // shows its listing takes it.
  void moveTo(HtmlBuilder& builder, const PageEscaping& escaping, const Cut& cut,
              const std::set<std::string>& take);

  // Adds the members of `shared` that this data does not have: where both
  // have a member of one name, this data's own member stays, an item or a
  // whole list of blocks. Example: {"t": "a"} over {"t": "b", "u": "c"}
  // gives t = "a" and u = "c".
  void mergeOver(const PageData& shared);

  // Sets the top-level item `name` to `value`, over any member of that
  // name. A raw item is written as it is, whatever the escaping: it is HTML
  // already (a rendered partial, the page inside its layout).
  // Example: setItem("content", "<p>x</p>", true).
  void setItem(const std::string& name, std::string value, bool raw);

  // Makes the values of the members named in `names` text: each HTML-escaped
  // (htmlText), but a raw item's (HTML the tool made); the block items of
  // those names too. For data of the names the tool writes raw ("content",
  // the partials'). Example: {"content": "<b>"} gives content = "&lt;b&gt;".
  void escapeNamed(const std::set<std::string>& names);

  // Sets the blocks `name`, over any member of that name.
  void setBlocks(const std::string& name, std::vector<Items> blocks);

  // Whether the member `name` is a list of blocks. Example: {"tags": ["a"]}
  // has the blocks "tags".
  bool hasBlocks(const std::string& name) const;

  // The top-level items, without the blocks, in name order.
  Items items() const;

  // The values of the member `name`: the item "." of each of its blocks
  // (a list of plain values), or the item itself as one value; none when
  // there is no such member. Example: {"tags": ["a", "b"]} gives {"a", "b"}.
  std::vector<std::string> values(const std::string& name) const;

  // The names of the members, items and blocks, in name order.
  std::set<std::string> names() const;

 private:
  // One top-level member: an item when isItem, otherwise a list of blocks.
  struct Member {
    bool isItem = true;
    bool raw = false;  // an item written unescaped, whatever the escaping
    std::string value;
    std::vector<Items> blocks;
  };

  // applyTo and moveTo (with `take`, `members` being this data's own).
  template <class Members>
  static void addMembers(Members& members, HtmlBuilder& builder, const Cut& cut,
                         const std::set<std::string>* take);

  friend class PageReader;
  std::map<std::string, Member> members_;
};

// `text` HTML-escaped, as HTML text that a raw key may write anywhere a
// part may stand: the five of escapeHtml as entities, and a NUL as U+FFFD,
// as contextual escaping writes text. Example: htmlText("a<b") is "a&lt;b".
std::string htmlText(const std::string& text);

// Reads and parses the data at `path` (a file, or "-" for standard input).
// Returns false with `error` set to the message for the user (naming the
// file, and the line and column or the JSON path) when it cannot. A file
// that changes while it is read, or ends before its JSON does, is read
// again (a few times at most; the latter after a wait of 100 ms, or until
// 150 ms after its last write) and is malformed only when it reads the same
// twice: a save in place racing the read is not taken for malformed data.
bool loadPageData(const std::string& path, PageData& data, std::string& error);

}  // namespace htmlbuild
