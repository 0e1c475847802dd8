// HTML escaping of Strings and of UTF-8 bytes.
//
// Both forms look for the next of the five characters a block at a time
// (64 bytes with AVX2, 16 with SSE2, one unit otherwise) and copy the runs
// between them whole, so text without any costs about a copy.
#include <htmlbuilder/Escape.h>

#include "text/AsciiRuns.h"
#include "text/CpuFeatures.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace htmlbuilder {

namespace {

constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

// A char or code unit as the number it stands for (a char from 0 to 255).
template <typename Unit>
inline unsigned unitValue(Unit u) noexcept {
  return static_cast<std::make_unsigned_t<Unit>>(u);
}

// The entity that replaces unit `c`, or null when `c` stays as it is.
struct Entity {
  const char* text;
  unsigned size;
};

inline Entity entityOf(unsigned c) noexcept {
  switch (c) {
    case '&':
      return {"&amp;", 5};
    case '<':
      return {"&lt;", 4};
    case '>':
      return {"&gt;", 4};
    case '"':
      return {"&quot;", 6};
    case '\'':
      return {"&#39;", 5};
    default:
      return {nullptr, 0};
  }
}

inline bool isSpecial(unsigned c) noexcept {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// How many units the escaped form adds for unit `c`.
inline unsigned extraFor(unsigned c) noexcept {
  const Entity entity = entityOf(c);
  return entity.text == nullptr ? 0 : entity.size - 1;
}

// Blocks of units scanned at once: kSize units, and specials() gives a mask
// with bit i set when unit i of the block is one of the five.
template <typename Unit>
struct Block;

#if defined(__SSE2__)

// & (0x26) and ' (0x27) are the values whose "| 1" is 0x27; < (0x3C) and
// > (0x3E) those whose "| 2" is 0x3E; " (0x22) stands alone.
template <>
struct Block<char> {
  static constexpr unsigned kSize = 16;
  static unsigned specials(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ampOrQuote =
        _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8('\''));
    const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>'));
    const __m128i doubleQuote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(ampOrQuote, angle), doubleQuote)));
  }
  // Copies a block known to hold no special.
  static void copy(const char* from, char* to) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
};

template <>
struct Block<unsigned short> {
  static constexpr unsigned kSize = 8;
  static unsigned specials(const unsigned short* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ampOrQuote =
        _mm_cmpeq_epi16(_mm_or_si128(v, _mm_set1_epi16(1)), _mm_set1_epi16('\''));
    const __m128i angle = _mm_cmpeq_epi16(_mm_or_si128(v, _mm_set1_epi16(2)), _mm_set1_epi16('>'));
    const __m128i doubleQuote = _mm_cmpeq_epi16(v, _mm_set1_epi16('"'));
    const __m128i any = _mm_or_si128(_mm_or_si128(ampOrQuote, angle), doubleQuote);
    // One bit per unit: the saturating pack keeps 0 and -1 as they are.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(any, any))) & 0xFFu;
  }
  static void copy(const unsigned short* from, unsigned short* to) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
};

inline unsigned lowestBit(unsigned mask) noexcept {
  return static_cast<unsigned>(__builtin_ctz(mask));
}

#else

// Without SSE2, one unit at a time.
template <typename Unit>
struct Block {
  static constexpr unsigned kSize = 1;
  static unsigned specials(const Unit* p) noexcept { return isSpecial(unitValue(*p)) ? 1u : 0u; }
  static void copy(const Unit* from, Unit* to) noexcept { *to = *from; }
};

inline unsigned lowestBit(unsigned) noexcept {
  return 0;
}

#endif

// The index of the first special in [p, end), or end - p when there is none.
template <typename Unit>
std::size_t findSpecialPortable(const Unit* p, const Unit* end) noexcept {
  const Unit* q = p;
  for (; static_cast<std::size_t>(end - q) >= Block<Unit>::kSize; q += Block<Unit>::kSize) {
    const unsigned mask = Block<Unit>::specials(q);
    if (mask != 0) return static_cast<std::size_t>(q - p) + lowestBit(mask);
  }
  for (; q != end && !isSpecial(unitValue(*q)); ++q) {
  }
  return static_cast<std::size_t>(q - p);
}

#if defined(HTMLBUILDER_AVX2_PATHS)
// Where the processor has AVX2, the scans take 64 bytes a step.
using htmlbuilder_detail::hasAvx2;
using htmlbuilder_detail::walkUnitsAvx2;

// Bytes of `v` that are one of the five.
__attribute__((target("avx2"))) inline __m256i specialBytes(__m256i v) noexcept {
  const __m256i ampOrQuote =
      _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(1)), _mm256_set1_epi8('\''));
  const __m256i angle =
      _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(2)), _mm256_set1_epi8('>'));
  const __m256i doubleQuote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
  return _mm256_or_si256(_mm256_or_si256(ampOrQuote, angle), doubleQuote);
}

inline const __m256i* vectors(const void* p) noexcept {
  return static_cast<const __m256i*>(p);
}

// findSpecialPortable for bytes, 64 a step; with `out`, the bytes before the
// special are copied there as they are passed, so that clean text takes one
// pass.
__attribute__((target("avx2"))) std::size_t scanBytesAvx2(const char* p, const char* end,
                                                          char* out) noexcept {
  const char* q = p;
  for (; end - q >= 64; q += 64) {
    const __m256i a = _mm256_loadu_si256(vectors(q));
    const __m256i b = _mm256_loadu_si256(vectors(q) + 1);
    const __m256i hitsA = specialBytes(a);
    const __m256i hitsB = specialBytes(b);
    const __m256i hits = _mm256_or_si256(hitsA, hitsB);
    if (!_mm256_testz_si256(hits, hits)) {
      const unsigned maskA = static_cast<unsigned>(_mm256_movemask_epi8(hitsA));
      const unsigned maskB = static_cast<unsigned>(_mm256_movemask_epi8(hitsB));
      const std::size_t at = maskA != 0 ? lowestBit(maskA) : 32 + lowestBit(maskB);
      if (out != nullptr) std::memcpy(out + (q - p), q, at);
      return static_cast<std::size_t>(q - p) + at;
    }
    if (out != nullptr) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (q - p)), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (q - p)) + 1, b);
    }
  }
  // The rest is scanned by code without AVX: clearing the upper halves of
  // the vector registers first spares the switch its cost.
  _mm256_zeroupper();
  const std::size_t at = findSpecialPortable(q, end);
  if (out != nullptr) std::memcpy(out + (q - p), q, at);
  return static_cast<std::size_t>(q - p) + at;
}

// The test of a step of units (walkUnitsAvx2): none is one of the five.
// Packing units to bytes (saturated: 0 below 0, 255 above 255, neither one
// of the five) leaves each of the five as it is.
struct NoSpecialUnits {
  static constexpr bool kAsciiOnly = false;
  HTMLBUILDER_AVX2 bool passes(__m256i low, __m256i high) const noexcept {
    const __m256i hits = _mm256_or_si256(specialBytes(low), specialBytes(high));
    return _mm256_testz_si256(hits, hits) != 0;
  }
};

// findSpecialPortable for code units, 64 a step; the step with a special is
// then searched unit by unit.
HTMLBUILDER_AVX2 std::size_t scanUnitsAvx2(const unsigned short* p,
                                           const unsigned short* end) noexcept {
  const unsigned short* q =
      p + walkUnitsAvx2(p, static_cast<std::uint32_t>(end - p), nullptr, NoSpecialUnits());
  _mm256_zeroupper();
  return static_cast<std::size_t>(q - p) + findSpecialPortable(q, end);
}
#endif

// The index of the first special in [p, end), or end - p when there is none.
std::size_t findSpecial(const char* p, const char* end) noexcept {
#if defined(HTMLBUILDER_AVX2_PATHS)
  if (hasAvx2()) return scanBytesAvx2(p, end, nullptr);
#endif
  return findSpecialPortable(p, end);
}

std::size_t findSpecial(const unsigned short* p, const unsigned short* end) noexcept {
#if defined(HTMLBUILDER_AVX2_PATHS)
  if (hasAvx2()) return scanUnitsAvx2(p, end);
#endif
  return findSpecialPortable(p, end);
}

// As findSpecial, and copies the bytes before that special to `out`.
std::size_t copyUntilSpecial(const char* p, const char* end, char* out) noexcept {
#if defined(HTMLBUILDER_AVX2_PATHS)
  if (hasAvx2()) return scanBytesAvx2(p, end, out);
#endif
  const std::size_t at = findSpecialPortable(p, end);
  std::memcpy(out, p, at);
  return at;
}

// The number of units that escaping [p, end) adds, saturated at `limit`.
template <typename Unit>
std::uint64_t extraUnits(const Unit* p, const Unit* end, std::uint64_t limit) noexcept {
  std::uint64_t extra = 0;
  while (p != end && extra < limit) {
    p += findSpecial(p, end);
    if (p == end) break;
    extra += extraFor(unitValue(*p));
    ++p;
  }
  return extra < limit ? extra : limit;
}

// Writes the escaped form of [p, end) to `out`, which has room for it:
// blocks without a special are copied whole.
template <typename Unit>
Unit* writeEscaped(const Unit* p, const Unit* end, Unit* out) noexcept {
  while (static_cast<std::size_t>(end - p) >= Block<Unit>::kSize) {
    const unsigned mask = Block<Unit>::specials(p);
    if (mask == 0) {
      Block<Unit>::copy(p, out);
      p += Block<Unit>::kSize;
      out += Block<Unit>::kSize;
      continue;
    }
    const unsigned run = lowestBit(mask);
    for (unsigned i = 0; i < run; ++i) out[i] = p[i];
    out += run;
    p += run;
    const Entity entity = entityOf(unitValue(*p++));
    for (unsigned i = 0; i < entity.size; ++i) *out++ = static_cast<Unit>(entity.text[i]);
  }
  for (; p != end; ++p) {
    const Entity entity = entityOf(unitValue(*p));
    if (entity.text == nullptr) {
      *out++ = *p;
      continue;
    }
    for (unsigned i = 0; i < entity.size; ++i) *out++ = static_cast<Unit>(entity.text[i]);
  }
  return out;
}

}  // namespace

cpp::lang::String escapeHtml(const cpp::lang::String& text) {
  const unsigned short* units = text.data();
  const unsigned length = text.length();
  const unsigned short* end = units + length;
  const std::size_t first = findSpecial(units, end);
  if (first == length) return text;

  const std::uint64_t maxUnits = 0xFFFFFFFFu;
  const std::uint64_t size = length + extraUnits(units + first, end, maxUnits - length + 1);
  if (size > maxUnits) throw std::length_error("escaped text longer than 4 Gi units");
  const unsigned count = static_cast<unsigned>(size);
  if (count > kSizeMax / sizeof(unsigned short)) {
    throw std::length_error("escaped text too long");
  }

  // Short texts are escaped on the stack, longer ones in one heap block.
  unsigned short local[512];
  std::unique_ptr<unsigned short[]> heap;
  unsigned short* escaped = local;
  if (count > sizeof local / sizeof local[0]) {
    heap.reset(new unsigned short[count]);
    escaped = heap.get();
  }
  std::memcpy(escaped, units, first * sizeof(unsigned short));
  writeEscaped(units + first, end, escaped + first);

  cpp::lang::String result(text.getAllocator());
  result.assign(escaped, count);
  return result;
}

std::size_t escapeHtmlUtf8(const char* text, std::size_t length, char* out,
                           std::size_t capacity) noexcept {
  if (length == 0) return 0;
  const char* const end = text + length;
  const std::uint64_t limit = static_cast<std::uint64_t>(kSizeMax - length) + 1;
  // The result is never shorter than the text: too little room is known now.
  if (capacity < length) {
    const std::uint64_t extra = extraUnits(text, end, limit);
    return extra >= limit ? kSizeMax : length + static_cast<std::size_t>(extra);
  }
  // Text up to the first special is copied while it is searched.
  const std::size_t first = copyUntilSpecial(text, end, out);
  if (first == length) return length;
  const std::uint64_t extra = extraUnits(text + first, end, limit);
  if (extra >= limit) return kSizeMax;
  const std::size_t size = length + static_cast<std::size_t>(extra);
  if (size > capacity) return size;
  writeEscaped(text + first, end, out + first);
  return size;
}

std::string escapeHtmlUtf8(std::string_view text) {
  // Most texts need no entity: room for the text as it is comes first.
  std::string result(text.size(), '\0');
  const std::size_t size = escapeHtmlUtf8(text.data(), text.size(), &result[0], result.size());
  if (size == result.size()) return result;
  if (size > result.max_size()) throw std::length_error("escaped text too long");
  result.resize(size);
  escapeHtmlUtf8(text.data(), text.size(), &result[0], size);
  return result;
}

}  // namespace htmlbuilder
