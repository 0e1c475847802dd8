// KeyTable: an open-addressing table of a template's keys by tag, probed
// with the keys of the map being rendered.
#include "render/KeyTable.h"

#include "model/ItemLookup.h"
#include "render/KeyTag.h"

#include <algorithm>

namespace htmlbuilder_detail {

namespace {

// A map of at most this many entries per key of the table is walked rather
// than asked for each key: visiting an entry costs a fraction of a find.
constexpr std::size_t kWalkPerKey = 4;

}  // namespace

std::uint32_t KeyTable::add(const char* first, const char* last) {
  const std::string bytes(first, last);
  const auto found = adding_.find(bytes);
  if (found != adding_.end()) return found->second;
  const auto index = static_cast<std::uint32_t>(keys_.size());
  keys_.emplace_back(first, static_cast<unsigned>(last - first));
  adding_.emplace(bytes, index);
  return index;
}

void KeyTable::finish() {
  std::unordered_map<std::string, std::uint32_t>().swap(adding_);
  keys_.shrink_to_fit();
  std::size_t count = 16;
  unsigned bits = 4;
  while (count < 2 * keys_.size()) {
    count *= 2;
    ++bits;
  }
  slots_.assign(count, Slot{0, kEmpty});
  shift_ = 64 - bits;
  for (std::uint32_t i = 0; i < keys_.size(); ++i) {
    std::uint64_t tag;
    if (!makeTag(keys_[i].data(), keys_[i].length(), tag)) {
      others_.push_back(i);
      continue;
    }
    std::size_t at = firstSlot(tag, shift_);
    while (slots_[at].index != kEmpty) at = (at + 1) & (count - 1);
    slots_[at] = Slot{tag, i};
  }
  others_.shrink_to_fit();
}

inline std::uint32_t KeyTable::indexOf(const cpp::lang::String& key) const noexcept {
  std::uint64_t tag;
  // A key with a unit past ASCII is none of the table's (those are in others_).
  if (!makeTag(key.data(), key.length(), tag)) return kEmpty;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = firstSlot(tag, shift_);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.index == kEmpty) return kEmpty;
    if (slot.tag == tag && ((tag & kLongKey) == 0 || KeyMapEqual()(key, keys_[slot.index]))) {
      return slot.index;
    }
  }
}

void KeyTable::resolve(const KeyMap& items, const cpp::lang::String** values) const {
  std::fill(values, values + keys_.size(), nullptr);
  if (keys_.empty() || items.empty()) return;
  if (items.size() > kWalkPerKey * keys_.size()) {
    for (std::size_t i = 0; i < keys_.size(); ++i) values[i] = findItem(items, keys_[i]);
    return;
  }
  // The map's keys are distinct, so each key of the table meets one entry at most.
  for (const KeyMap::value_type& entry : items) {
    const std::uint32_t index = indexOf(entry.first);
    if (index != kEmpty) values[index] = &entry.second;
  }
  for (const std::uint32_t i : others_) values[i] = findItem(items, keys_[i]);
}

}  // namespace htmlbuilder_detail
