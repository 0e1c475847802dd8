// InlineUnits: reading a short String's units with fixed loads. A String of
// up to kInlineCapacity units keeps them inside itself, so all of that
// buffer can be loaded whatever the length: a fixed load and a mask instead
// of a loop that depends on the length. Units past the length, which the
// String may never have set, are masked off before anything looks at them.
#pragma once

#include <cpp/lang/String.h>

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace htmlbuilder_detail {

constexpr unsigned kInlineUnits = cpp::lang::String::kInlineCapacity;
static_assert(kInlineUnits >= 8, "the inline buffer is read 8 units at a time");

// Whether the units of `s` lie in its own inline buffer.
inline bool unitsAreInline(const cpp::lang::String& s) noexcept {
  const auto units = reinterpret_cast<std::uintptr_t>(s.data());
  const auto object = reinterpret_cast<std::uintptr_t>(&s);
  return units >= object && units + 2 * kInlineUnits <= object + sizeof s;
}

#if defined(__SSE2__)
// 0xFFFF for the first kInlineUnits entries, 0 after: read from
// kInlineUnits - n on, it keeps the first n units.
alignas(16) inline constexpr unsigned short kKeepUnits[2 * kInlineUnits] = {
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// The first 8 inline `units` of a String of length `n` (at most 8), those
// at n and after as 0.
inline __m128i firstInlineUnits(const unsigned short* units, unsigned n) noexcept {
  const unsigned short* keep = kKeepUnits + (kInlineUnits - n);
  return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep)));
}

// Whether every unit of `v` is below 0x80.
inline bool allAscii(__m128i v) noexcept {
  const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

// The inline buffer of a String of length `n`, loaded as 3 x 8 units with
// the units from n on masked off to 0, so the cost does not depend on the
// length.
struct InlineVectors {
  __m128i first, second, third;
};
inline InlineVectors loadInlineUnits(const cpp::lang::String& s, unsigned n) noexcept {
  const auto* units = reinterpret_cast<const __m128i*>(s.data());
  const auto* keep = reinterpret_cast<const __m128i*>(kKeepUnits + (kInlineUnits - n));
  return {_mm_and_si128(_mm_loadu_si128(units), _mm_loadu_si128(keep)),
          _mm_and_si128(_mm_loadu_si128(units + 1), _mm_loadu_si128(keep + 1)),
          _mm_and_si128(_mm_loadu_si128(units + 2), _mm_loadu_si128(keep + 2))};
}

// Whether all units of `v` are below 0x80.
inline bool allAscii(const InlineVectors& v) noexcept {
  return allAscii(_mm_or_si128(_mm_or_si128(v.first, v.second), v.third));
}

// Writes the bytes of the `n` units of `s`, which lie in its inline buffer
// and are all below 0x80, as kInlineUnits bytes to `out`, and says whether
// they were.
inline bool narrowInlineAscii(const cpp::lang::String& s, unsigned n, char* out) noexcept {
  const InlineVectors v = loadInlineUnits(s, n);
  if (!allAscii(v)) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v.first, v.second));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_packus_epi16(v.third, v.third));
  return true;
}
static_assert(kInlineUnits == 24, "loadInlineUnits loads the inline buffer as 3 x 8 units");

#endif

}  // namespace htmlbuilder_detail
