// ItemFinder: an open-addressing table over the map's ASCII keys, made for
// one build when a page looks up many keys.
#include "render/ItemFinder.h"

#include "model/ItemLookup.h"
#include "render/KeyTag.h"

#include <cstring>
#include <new>

namespace htmlbuilder_detail {

namespace {

inline std::uint64_t toLittleEndian(std::uint64_t word) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(word);
#else
  return word;
#endif
}

// makeTag of the bytes [first, first + n), for n <= kShortKey, with eight
// bytes from first known to be readable.
inline bool makeShortTag(const unsigned char* first, unsigned n, std::uint64_t& tag) noexcept {
  std::uint64_t word;
  std::memcpy(&word, first, sizeof word);
  // Little-endian: the first byte is the lowest; the bytes past n go.
  word = n == 0 ? 0 : toLittleEndian(word) & (~std::uint64_t{0} >> (64 - 8 * n));
  tag = word | (std::uint64_t{n} << 56);
  return (word & 0x8080808080808080ull) == 0;
}

}  // namespace

void ItemFinder::buildTable() noexcept {
  tableTried_ = true;
  std::size_t slots = 16;
  unsigned bits = 4;
  while (slots < items_.size() + items_.size() / 2) {
    slots *= 2;
    ++bits;
  }
  try {
    table_.assign(slots, Slot{0, nullptr});
  } catch (const std::bad_alloc&) {
    return;  // an aid to speed only: the map still answers
  }
  shift_ = 64 - bits;
  const std::size_t mask = slots - 1;
  for (const KeyMap::value_type& entry : items_) {
    std::uint64_t tag;
    // A key with other units can only be asked for as a String (or as
    // bytes that are not ASCII), which the map answers.
    if (!makeTag(entry.first.data(), entry.first.length(), tag)) continue;
    std::size_t at = firstSlot(tag, shift_);
    while (table_[at].entry != nullptr) at = (at + 1) & mask;
    table_[at] = Slot{tag, &entry};
  }
}

template <typename Same>
const ItemFinder::Slot* ItemFinder::findSlot(std::uint64_t tag, Same same) const noexcept {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = firstSlot(tag, shift_);; at = (at + 1) & mask) {
    const Slot& slot = table_[at];
    if (slot.entry == nullptr) return nullptr;
    if (slot.tag == tag && ((tag & kLongKey) == 0 || same(slot.entry->first))) return &slot;
  }
}

const cpp::lang::String* ItemFinder::find(const char* first, const char* last,
                                          const char* readable) {
  count();
  const auto length = static_cast<unsigned>(last - first);
  const auto* bytes = reinterpret_cast<const unsigned char*>(first);
  std::uint64_t tag;
  // An ASCII byte is the code unit it stands for, so such a key is looked
  // up from its bytes.
  if (!table_.empty()) {
    const bool ascii = length <= kShortKey && readable - first >= 8
                           ? makeShortTag(bytes, length, tag)
                           : makeTag(bytes, length, tag);
    if (ascii) {
      const Slot* slot = findSlot(tag, [&](const cpp::lang::String& candidate) {
        if (candidate.length() != length) return false;
        const unsigned short* units = candidate.data();
        for (unsigned i = 0; i < length; ++i) {
          if (units[i] != bytes[i]) return false;
        }
        return true;
      });
      return slot != nullptr ? &slot->entry->second : nullptr;
    }
  }
  key_.assign(first, length);
  return findItem(items_, key_);
}

}  // namespace htmlbuilder_detail
