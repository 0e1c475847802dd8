// ItemFinder: an open-addressing table over whole-key hashes, made for one
// build when a page looks up many keys.
#include "render/ItemFinder.h"

#include <new>

namespace htmlbuilder_detail {

namespace {

// FNV-1a over the code units; every unit counts.
std::uint64_t wholeKeyHash(const cpp::lang::String& key) noexcept {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  const unsigned short* units = key.data();
  for (unsigned i = 0, n = key.length(); i < n; ++i) {
    hash = (hash ^ units[i]) * 0x100000001B3ull;
  }
  return hash;
}

}  // namespace

void ItemFinder::buildTable() noexcept {
  tableTried_ = true;
  std::size_t slots = 16;
  while (slots < items_.size() + items_.size() / 2) slots *= 2;
  try {
    table_.assign(slots, Slot{0, nullptr});
  } catch (const std::bad_alloc&) {
    return;  // an aid to speed only: the map still answers
  }
  const std::size_t mask = slots - 1;
  for (const KeyMap::value_type& entry : items_) {
    const std::uint64_t hash = wholeKeyHash(entry.first);
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (table_[at].entry != nullptr) at = (at + 1) & mask;
    table_[at] = Slot{hash, &entry};
  }
}

const cpp::lang::String* ItemFinder::findInTable(const cpp::lang::String& key) const noexcept {
  const std::uint64_t hash = wholeKeyHash(key);
  const std::size_t mask = table_.size() - 1;
  const KeyMapEqual equal;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = table_[at];
    if (slot.entry == nullptr) return nullptr;
    if (slot.hash == hash && equal(slot.entry->first, key)) return &slot.entry->second;
  }
}

const cpp::lang::String* ItemFinder::lookup(const cpp::lang::String& key) const {
  if (!table_.empty()) return findInTable(key);
  const KeyMap::const_iterator found = items_.find(key);
  return found == items_.end() ? nullptr : &found->second;
}

const cpp::lang::String* ItemFinder::find(const cpp::lang::String& key) {
  count();
  return lookup(key);
}

const cpp::lang::String* ItemFinder::find(const char* first, const char* last) {
  count();
  if (!table_.empty()) {
    // An ASCII byte is the code unit it stands for, so such a key is hashed
    // and compared from its bytes.
    const auto length = static_cast<unsigned>(last - first);
    const auto* bytes = reinterpret_cast<const unsigned char*>(first);
    std::uint64_t hash = 0xCBF29CE484222325ull;
    unsigned seen = 0;
    for (unsigned i = 0; i < length; ++i) {
      seen |= bytes[i];
      hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    }
    if (seen < 0x80) {
      const std::size_t mask = table_.size() - 1;
      for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
        const Slot& slot = table_[at];
        if (slot.entry == nullptr) return nullptr;
        if (slot.hash != hash) continue;
        const cpp::lang::String& candidate = slot.entry->first;
        if (candidate.length() != length) continue;
        const unsigned short* units = candidate.data();
        unsigned i = 0;
        while (i < length && units[i] == bytes[i]) ++i;
        if (i == length) return &slot.entry->second;
      }
    }
  }
  key_.assign(first, static_cast<unsigned>(last - first));
  return lookup(key_);
}

}  // namespace htmlbuilder_detail
