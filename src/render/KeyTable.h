// KeyTable: the distinct placeholder keys of a template or a section body,
// each made into a String once and kept in a TagTable by tag, and resolved against one item map per
// render: each key's value found once, however often the key is written.
#pragma once

#include "text/TagTable.h"

#include <htmlbuilder/HtmlBlock.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace htmlbuilder_detail {

class KeyTable {
 public:
  // The index of the key String(first, last - first), which is added when
  // it is new. Indexes count from 0 in the order keys first appear.
  // Example: add("id"), add("name"), add("id") give 0, 1, 0.
  std::uint32_t add(const char* first, const char* last);

  // Gives back the room that adding left over; call once, after the last add.
  void finish();

  // The count of distinct keys.
  std::size_t size() const noexcept { return keys_.size(); }

  // Sets values[i] to the value that items.find(key i) gives, or to null;
  // `values` holds size() entries. A small map is walked once, each entry
  // probed in this table; a large one is asked for each key.
  void resolve(const KeyMap& items, const cpp::lang::String** values) const;

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  // The index of the key whose units are units[0, n) and whose tag is
  // `tag`, or kEmpty.
  template <typename Unit>
  std::uint32_t indexOf(std::uint64_t tag, const Unit* units, unsigned n) const noexcept;
  // The index of `key`, or kEmpty.
  std::uint32_t indexOf(const cpp::lang::String& key) const noexcept;

  std::vector<cpp::lang::String> keys_;
  TagTable<std::uint32_t, kEmpty> byTag_;  // the ASCII keys' indexes
  std::vector<std::uint32_t> others_;      // keys with a unit past ASCII: asked of the map
};

// The slots that KeyTable::resolve fills for one render: on the stack for up
// to kOnStack keys, so that such a table costs a render no allocation.
// Example: KeyValues values(keys.size());  keys.resolve(items, values.data());
class KeyValues {
 public:
  static constexpr std::size_t kOnStack = 64;
  explicit KeyValues(std::size_t count) : heap_(count > kOnStack ? count : 0) {}
  KeyValues(const KeyValues&) = delete;
  KeyValues& operator=(const KeyValues&) = delete;
  const cpp::lang::String** data() noexcept { return heap_.empty() ? local_ : heap_.data(); }

 private:
  const cpp::lang::String* local_[kOnStack];
  std::vector<const cpp::lang::String*> heap_;
};

}  // namespace htmlbuilder_detail
