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
#endif

}  // namespace htmlbuilder_detail
