// Key tags: a 64-bit stand-in for a placeholder key, the same for its bytes
// and for its 16-bit code units, so that tables of keys can be probed with
// either without making a String.
#pragma once

#include "text/InlineUnits.h"

#include <cpp/lang/String.h>

#include <cstddef>
#include <cstdint>

namespace htmlbuilder_detail {

// The top bit of the tag of a key longer than kShortKey units.
constexpr std::uint64_t kLongKey = std::uint64_t{1} << 63;
// The longest key that is its own tag.
constexpr unsigned kShortKey = 7;

// The tag of the key whose units are units[0, n), which are bytes or 16-bit
// code units; false when a unit is not ASCII. A key of at most kShortKey
// ASCII units is its own tag (the units as bytes, the length in the top
// byte), so equal tags are equal keys; a longer key's tag is a hash with
// kLongKey set, and equal tags still need the keys compared. A byte and the
// code unit of the same ASCII value give the same tag.
// Example: makeTag("id", 2, tag) is true, and tag == 0x0200000000006469.
template <typename Unit>
inline bool makeTag(const Unit* units, unsigned n, std::uint64_t& tag) noexcept {
  unsigned seen = 0;
  if (n <= kShortKey) {
    std::uint64_t word = std::uint64_t{n} << 56;
    for (unsigned i = 0; i < n; ++i) {
      seen |= units[i];
      word |= std::uint64_t{units[i]} << (8 * i);
    }
    tag = word;
    return seen < 0x80;
  }
  std::uint64_t hash = n * 0x9E3779B97F4A7C15ull;
  for (unsigned i = 0; i < n; i += 8) {
    std::uint64_t word = 0;
    const unsigned stop = n - i < 8 ? n - i : 8;
    for (unsigned j = 0; j < stop; ++j) {
      seen |= units[i + j];
      word |= std::uint64_t{units[i + j]} << (8 * j);
    }
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  tag = hash | kLongKey;
  return seen < 0x80;
}

// makeTag of the units of `key`. A short key held inline (nearly every key)
// is read with one load of 8 units instead of a loop over them.
inline bool makeTag(const cpp::lang::String& key, std::uint64_t& tag) noexcept {
  const unsigned n = key.length();
#if defined(__SSE2__)
  if (n <= kShortKey && unitsAreInline(key)) {
    const __m128i units = firstInlineUnits(key.data(), n);
    std::uint64_t bytes;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&bytes), _mm_packus_epi16(units, units));
    tag = bytes | std::uint64_t{n} << 56;
    return allAscii(units);
  }
#endif
  return makeTag(key.data(), n, tag);
}

// The slot a tag goes to first in a table of 2^(64 - shift) slots.
inline std::size_t firstSlot(std::uint64_t tag, unsigned shift) noexcept {
  return static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15ull) >> shift);
}

}  // namespace htmlbuilder_detail
