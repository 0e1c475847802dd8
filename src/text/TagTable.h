// TagTable: the one open-addressing table of the renderer, from key tags
// (KeyTag.h) to values. ItemFinder keeps a builder's items in one, probed
// with a tag's bytes; KeyTable keeps a template's keys in one, probed with
// the items' keys.
#pragma once

#include "text/KeyTag.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace htmlbuilder_detail {

// `kNone` is the value of an empty slot, never stored. The table is a
// power of two of slots (at least 16), at most half full, probed linearly.
// Example:
//   TagTable<std::uint32_t, 0xFFFFFFFFu> table;
//   table.insert(tag, 7);
//   table.find(tag, [](std::uint32_t) { return true; }) == 7
template <typename Value, Value kNone>
class TagTable {
 public:
  // Makes room for `count` entries in all, so that inserting them does not
  // grow the table. Throws std::bad_alloc.
  void reserve(std::size_t count) {
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
  }

  // Adds `value` under `tag`; doubles the slots first when they would be
  // more than half full. Throws std::bad_alloc.
  void insert(std::uint64_t tag, Value value) {
    if (2 * (count_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    place(tag, value);
  }

  // The value under `tag`, or kNone. Values under a long key's tag (equal
  // tags, perhaps different keys) are offered to `same(value)` until it
  // accepts one; a short key's tag is its key, so `same` is not asked.
  template <typename Same>
  Value find(std::uint64_t tag, Same same) const noexcept {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = firstSlot(tag, shift_);; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.value == kNone) return kNone;
      if (slot.tag == tag && ((tag & kLongKey) == 0 || same(slot.value))) return slot.value;
    }
  }

  bool empty() const noexcept { return slots_.empty(); }

 private:
  struct Slot {
    std::uint64_t tag;
    Value value;
  };

  void rehash(std::size_t slots) {
    std::vector<Slot> old(slots, Slot{0, kNone});
    old.swap(slots_);
    shift_ = 64;
    for (std::size_t n = slots; n > 1; n /= 2) --shift_;
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.value != kNone) place(slot.tag, slot.value);
    }
  }

  void place(std::uint64_t tag, Value value) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = firstSlot(tag, shift_);
    while (slots_[at].value != kNone) at = (at + 1) & mask;
    slots_[at] = Slot{tag, value};
    ++count_;
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 64;  // 64 minus the log2 of the slot count
  std::size_t count_ = 0;
};

}  // namespace htmlbuilder_detail
