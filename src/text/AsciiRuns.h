// AsciiRuns: the kernels that narrow runs of UTF-16 units to bytes while
// they are ASCII: one vector loop over long runs, 64 units a step (AVX2),
// and one step for 16 to 64 units (AVX2, and SSE2 for the plain writer), for
// the writers that narrow ASCII runs to bytes and for the scans that only
// look. What ends a run in the AVX2 kernels is the caller's test, a template
// parameter, so that each use compiles to a loop of its own:
//
//   struct NoAmpersand {
//     static constexpr bool kAsciiOnly = true;
//     HTMLBUILDER_AVX2 bool passes(__m256i low, __m256i high) const noexcept { ... }
//   };
//   HTMLBUILDER_AVX2 std::uint32_t f(const unsigned short* u, std::uint32_t n, char* out) {
//     return walkUnitsAvx2(u, n, out, NoAmpersand());  // units narrowed to `out`
//   }
//
// Where no AVX2 path is built (HTMLBUILDER_AVX2_PATHS undefined: the i686 and
// Windows builds), callers take their SSE2 or scalar loops alone.
#pragma once

#include "text/CpuFeatures.h"

#include "text/InlineUnits.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace htmlbuilder_detail {

// For 16 <= n <= 64: writes the `n` units at `units` to `out` (room for `n`
// bytes) as bytes, 16 a step and the last 16 ending at n (some written
// again), and says whether they were all ASCII; when they were not, what it
// wrote is of no use. The plain writer's step, on every x86 build.
inline bool narrowShortSse2(const unsigned short* units, std::uint32_t n, char* out) noexcept {
  __m128i any = _mm_setzero_si128();
  for (std::uint32_t at = 0;;) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at + 8));
    any = _mm_or_si128(any, _mm_or_si128(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(a, b));
    if (at == n - 16) break;
    at = at + 32 <= n ? at + 16 : n - 16;
  }
  return allAscii(any);
}

}  // namespace htmlbuilder_detail
#endif

#if defined(HTMLBUILDER_AVX2_PATHS)
#include <immintrin.h>

// Code that uses 256-bit vectors, called only where hasAvx2().
#define HTMLBUILDER_AVX2 __attribute__((target("avx2")))

namespace htmlbuilder_detail {

// The test of a plain narrowing: every ASCII step passes.
struct AnyAsciiBytes {
  static constexpr bool kAsciiOnly = true;
  HTMLBUILDER_AVX2 bool passes(__m256i, __m256i) const noexcept { return true; }
};

// Walks the `n` units at `units` 64 a step, from the first, while each step
// passes: each unit below 0x80 when Test::kAsciiOnly, and
// test.passes(low, high) true of the step's units packed to bytes (a unit
// past 0xFF as 0xFF) in an order of their own (the halves of `low` hold
// units 0-7 and 16-23 then 8-15 and 24-31; `high` the same from 32 on), so
// a test may look at which bytes, not where. A non-null `out` (room for `n`
// bytes) gets each passed step's bytes, in order. Returns how many units
// passed, a multiple of 64.
template <typename Test>
HTMLBUILDER_AVX2 __attribute__((always_inline)) inline std::uint32_t walkUnitsAvx2(
    const unsigned short* units, std::uint32_t n, char* out, const Test& test) noexcept {
  const __m256i pastAscii = _mm256_set1_epi16(static_cast<short>(0xFF80));
  const unsigned short* p = units;
  const unsigned short* const end = units + (n & ~std::uint32_t{63});
  for (; p != end; p += 64) {
    const auto* at = reinterpret_cast<const __m256i*>(p);
    const __m256i a = _mm256_loadu_si256(at);
    const __m256i b = _mm256_loadu_si256(at + 1);
    const __m256i c = _mm256_loadu_si256(at + 2);
    const __m256i d = _mm256_loadu_si256(at + 3);
    if (Test::kAsciiOnly) {
      const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
      if (!_mm256_testz_si256(any, pastAscii)) break;
    }
    const __m256i low = _mm256_packus_epi16(a, b);
    const __m256i high = _mm256_packus_epi16(c, d);
    if (!test.passes(low, high)) break;
    if (out != nullptr) {
      // Packing works within each 128-bit half: put the quarters back in order.
      char* to = out + (p - units);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute4x64_epi64(low, 0xD8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                          _mm256_permute4x64_epi64(high, 0xD8));
    }
  }
  return static_cast<std::uint32_t>(p - units);
}

// For 16 <= n <= 64: the `n` units at `units` as one step, loaded as the
// first and the last 16 or 32 units (overlapping, never past the ends).
// When they pass as walkUnitsAvx2's steps do, writes their `n` bytes to
// `out` (room for `n` bytes) and returns true; else writes nothing.
template <typename Test>
HTMLBUILDER_AVX2 __attribute__((always_inline)) inline bool narrowShortAvx2(
    const unsigned short* units, std::uint32_t n, char* out, const Test& test) noexcept {
  const __m256i pastAscii = _mm256_set1_epi16(static_cast<short>(0xFF80));
  const auto* first = reinterpret_cast<const __m256i*>(units);
  const auto* last = reinterpret_cast<const __m256i*>(units + n - 16);
  if (n < 32) {
    const __m256i a = _mm256_loadu_si256(first);
    const __m256i b = _mm256_loadu_si256(last);
    if (Test::kAsciiOnly && !_mm256_testz_si256(_mm256_or_si256(a, b), pastAscii)) return false;
    const __m256i bytes = _mm256_packus_epi16(a, b);
    if (!test.passes(bytes, bytes)) return false;
    const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16),
                     _mm256_extracti128_si256(ordered, 1));
    return true;
  }
  const __m256i a = _mm256_loadu_si256(first);
  const __m256i b = _mm256_loadu_si256(first + 1);
  const __m256i c = _mm256_loadu_si256(last - 1);
  const __m256i d = _mm256_loadu_si256(last);
  if (Test::kAsciiOnly) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (!_mm256_testz_si256(any, pastAscii)) return false;
  }
  const __m256i low = _mm256_packus_epi16(a, b);
  const __m256i high = _mm256_packus_epi16(c, d);
  if (!test.passes(low, high)) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(low, 0xD8));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n - 32),
                      _mm256_permute4x64_epi64(high, 0xD8));
  return true;
}

}  // namespace htmlbuilder_detail
#endif
