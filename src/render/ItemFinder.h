// Looking placeholder keys up in the items of one build.
#pragma once

#include <htmlbuilder/HtmlBlock.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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
  // A key's tag says which slot it goes to. A key of at most seven ASCII
  // units is its own tag (the units as bytes, and the length in the top
  // byte), so equal tags are equal keys; a longer key's tag is a hash with
  // the top bit set, and equal tags still need the keys compared.
  struct Slot {
    std::uint64_t tag;
    const KeyMap::value_type* entry;  // null: empty slot
  };

  // Counts a lookup; builds the table when it is due.
  void count() noexcept {
    if (!tableTried_ && ++lookups_ > kTableAfter && lookups_ > items_.size() / 8) buildTable();
  }
  // Builds the table; leaves it empty (and the map in use) when memory fails.
  void buildTable() noexcept;
  // The slot of the entry whose key has `tag` and, for a long key, whose
  // units `same` accepts; null when there is none.
  template <typename Same>
  const Slot* findSlot(std::uint64_t tag, Same same) const noexcept;

  const KeyMap& items_;
  std::size_t lookups_ = 0;
  bool tableTried_ = false;
  unsigned shift_ = 64;      // 64 minus the log2 of the slot count
  std::vector<Slot> table_;  // a power of two of slots, at most two thirds full
  cpp::lang::String key_;    // the key being looked up, when one is made
};

}  // namespace htmlbuilder_detail
