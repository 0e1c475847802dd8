// Looking placeholder keys up in the items of one build.
#pragma once

#include "text/TagTable.h"

#include <htmlbuilder/HtmlBlock.h>

#include <cstddef>
#include <cstdint>

namespace htmlbuilder_detail {

// Finds keys in a KeyMap as KeyMap::find does. A find needs the key as a
// String, made from the tag's bytes each time. Once a page has asked for
// more keys than an eighth of the map holds (and at least kTableAfter), the
// finder builds a table of its own over the map's ASCII keys, probed with
// the bytes themselves, and answers from it.
// Holds a reference to `items`, which must not change while it is used.
class ItemFinder {
 public:
  explicit ItemFinder(const KeyMap& items) noexcept : items_(items) {}
  ItemFinder(const ItemFinder&) = delete;
  ItemFinder& operator=(const ItemFinder&) = delete;

  // The value of the key that String::assign(first, last - first) makes of
  // the bytes [first, last), or null; the bytes up to `readable` (at least
  // `last`) may be read. Keys of ASCII bytes are looked up without being
  // made into a String once the table is built.
  const cpp::lang::String* find(const char* first, const char* last, const char* readable);

  static constexpr std::size_t kTableAfter = 16;

 private:
  // Counts a lookup; builds the table when it is due.
  void count() noexcept {
    if (!tableTried_ && ++lookups_ > kTableAfter && lookups_ > items_.size() / 8) buildTable();
  }
  // Builds the table; leaves it empty (and the map in use) when memory fails.
  void buildTable() noexcept;
  const KeyMap& items_;
  std::size_t lookups_ = 0;
  bool tableTried_ = false;
  // The map's ASCII keys by tag (KeyTag.h): a key of at most seven units is
  // its own tag; a longer key's tag is a hash, and equal tags still need the
  // keys compared.
  TagTable<const KeyMap::value_type*, nullptr> table_;
  cpp::lang::String key_;  // the key being looked up, when one is made
};

}  // namespace htmlbuilder_detail
