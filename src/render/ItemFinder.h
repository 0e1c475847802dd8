// Looking placeholder keys up in the items of one build.
#pragma once

#include <htmlbuilder/HtmlBlock.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace htmlbuilder_detail {

// Finds keys in a KeyMap as KeyMap::find does. The item hash, hashString,
// sums a few units, so keys such as "k12" and "k21" share a hash and a
// lookup walks every key of that sum. Once a page has asked for more keys
// than an eighth of the map holds (and at least kTableAfter), the finder
// builds a table of its own over whole-key hashes and answers from it.
// Holds a reference to `items`, which must not change while it is used.
class ItemFinder {
 public:
  explicit ItemFinder(const KeyMap& items) noexcept : items_(items) {}
  ItemFinder(const ItemFinder&) = delete;
  ItemFinder& operator=(const ItemFinder&) = delete;

  // The value of `key`, or null when the map has no such key.
  const cpp::lang::String* find(const cpp::lang::String& key);
  // The value of the key that String::assign(first, last - first) makes of
  // the bytes [first, last), or null. Keys of ASCII bytes are looked up
  // without being made into a String once the table is built.
  const cpp::lang::String* find(const char* first, const char* last);

  static constexpr std::size_t kTableAfter = 16;

 private:
  struct Slot {
    std::uint64_t hash;
    const KeyMap::value_type* entry;  // null: empty slot
  };

  // Counts a lookup; builds the table when it is due.
  void count() noexcept {
    if (!tableTried_ && ++lookups_ > kTableAfter && lookups_ > items_.size() / 8) buildTable();
  }
  // Builds the table; leaves it empty (and the map in use) when memory fails.
  void buildTable() noexcept;
  const cpp::lang::String* findInTable(const cpp::lang::String& key) const noexcept;
  // The table's answer once it is built, the map's before.
  const cpp::lang::String* lookup(const cpp::lang::String& key) const;

  const KeyMap& items_;
  std::size_t lookups_ = 0;
  bool tableTried_ = false;
  std::vector<Slot> table_;  // a power of two of slots, at most two thirds full
  cpp::lang::String key_;    // the key being looked up, when one is made
};

}  // namespace htmlbuilder_detail
