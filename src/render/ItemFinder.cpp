// ItemFinder: a TagTable over the map's ASCII keys, made for one build
// when a page looks up many keys.
#include "render/ItemFinder.h"

#include "model/ItemLookup.h"
#include "text/KeyTag.h"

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
  try {
    table_.reserve(items_.size());
  } catch (const std::bad_alloc&) {
    return;  // an aid to speed only: the map still answers
  }
  for (const KeyMap::value_type& entry : items_) {
    std::uint64_t tag;
    // A key with other units can only be asked for as a String (or as
    // bytes that are not ASCII), which the map answers.
    if (!makeTag(entry.first, tag)) continue;
    table_.insert(tag, &entry);  // reserved: allocates nothing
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
      const KeyMap::value_type* entry = table_.find(tag, [&](const KeyMap::value_type* found) {
        const cpp::lang::String& candidate = found->first;
        if (candidate.length() != length) return false;
        const unsigned short* units = candidate.data();
        for (unsigned i = 0; i < length; ++i) {
          if (units[i] != bytes[i]) return false;
        }
        return true;
      });
      return entry != nullptr ? &entry->second : nullptr;
    }
  }
  key_.assign(first, length);
  return findItem(items_, key_);
}

}  // namespace htmlbuilder_detail
