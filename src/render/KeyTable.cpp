// KeyTable: a template's keys in a TagTable, probed with the keys of the
// map being rendered.
#include "render/KeyTable.h"

#include "model/ItemLookup.h"
#include "text/KeyTag.h"

#include <algorithm>
#include <utility>

namespace htmlbuilder_detail {

namespace {

// A map of at most this many entries per key of the table is walked rather
// than asked for each key: visiting an entry costs a fraction of a find.
constexpr std::size_t kWalkPerKey = 4;

}  // namespace

std::uint32_t KeyTable::add(const char* first, const char* last) {
  const auto n = static_cast<unsigned>(last - first);
  const auto* bytes = reinterpret_cast<const unsigned char*>(first);
  std::uint64_t tag;
  // An ASCII byte is the code unit it stands for: such a key is found from
  // its bytes, and made into a String only when it is new.
  if (makeTag(bytes, n, tag)) {
    const std::uint32_t known = indexOf(tag, bytes, n);
    if (known != kEmpty) return known;
    const auto index = static_cast<std::uint32_t>(keys_.size());
    keys_.emplace_back(first, n);
    byTag_.insert(tag, index);
    return index;
  }
  cpp::lang::String key(first, n);
  const auto index = static_cast<std::uint32_t>(keys_.size());
  if (makeTag(key, tag)) {
    const std::uint32_t known = indexOf(tag, key.data(), key.length());
    if (known != kEmpty) return known;
    keys_.push_back(std::move(key));
    byTag_.insert(tag, index);
    return index;
  }
  for (const std::uint32_t other : others_) {
    if (KeyMapEqual()(keys_[other], key)) return other;
  }
  keys_.push_back(std::move(key));
  others_.push_back(index);
  return index;
}

void KeyTable::finish() {
  keys_.shrink_to_fit();
  others_.shrink_to_fit();
}

template <typename Unit>
std::uint32_t KeyTable::indexOf(std::uint64_t tag, const Unit* units, unsigned n) const noexcept {
  return byTag_.find(tag, [&](std::uint32_t index) {
    const cpp::lang::String& key = keys_[index];
    return key.length() == n && std::equal(units, units + n, key.data());
  });
}

inline std::uint32_t KeyTable::indexOf(const cpp::lang::String& key) const noexcept {
  std::uint64_t tag;
  // A key with a unit past ASCII is none of the slots' (those are in others_).
  if (!makeTag(key, tag)) return kEmpty;
  return indexOf(tag, key.data(), key.length());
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
