// cpp::text::UTF8Conversion: UTF-16 code units to standard UTF-8.
#include <cpp/text/UTF8Conversion.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cpp {
namespace text {

Conversion::~Conversion() = default;

namespace {

inline bool isHighSurrogate(unsigned u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLowSurrogate(unsigned u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

#if defined(__SSE2__)
// Whether the 8 units at `units` are all below 0x80; their bytes then go to `out`.
inline bool copy8(const unsigned short* units, unsigned char* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
  return true;
}
#endif

// Whether the 4 units at `units` are all below 0x80; their bytes then go to `out`.
inline bool copy4(const unsigned short* units, unsigned char* out) {
  std::uint64_t four;
  std::memcpy(&four, units, sizeof four);
  if ((four & 0xFF80FF80FF80FF80ull) != 0) return false;
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(units[k]);
  return true;
}

// The number of leading units of [units, units + n) below 0x80, each written
// to `out` as one byte. Most item values are ASCII throughout, and short: a
// value of 4 to 16 units takes two blocks that may overlap.
unsigned copyAscii(const unsigned short* units, unsigned n, unsigned char* out) {
  unsigned i = 0;
#if defined(__SSE2__)
  if (n >= 8 && n <= 16 && copy8(units, out) && copy8(units + n - 8, out + n - 8)) return n;
  for (; i + 8 <= n && copy8(units + i, out + i); i += 8) {
  }
#endif
  if (i == 0 && n >= 4 && n <= 8 && copy4(units, out) && copy4(units + n - 4, out + n - 4)) {
    return n;
  }
  for (; i + 4 <= n && copy4(units + i, out + i); i += 4) {
  }
  for (; i < n && units[i] < 0x80; ++i) out[i] = static_cast<unsigned char>(units[i]);
  return i;
}

// As copyAscii, without writing.
unsigned countAscii(const unsigned short* units, unsigned n) {
  unsigned i = 0;
  while (i < n && units[i] < 0x80) ++i;
  return i;
}

}  // namespace

UTF8Conversion::UTF8Conversion() noexcept = default;
UTF8Conversion::~UTF8Conversion() = default;

unsigned UTF8Conversion::getCharCount(const cpp::lang::String& text) const {
  const unsigned short* units = text.data();
  const unsigned n = text.length();
  unsigned i = countAscii(units, n);
  std::uint64_t bytes = i;
  for (; i < n; ++i) {
    const unsigned u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(units[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;  // including U+FFFD for an unpaired surrogate
    }
  }
  if (bytes > 0xFFFFFFFFu) throw std::length_error("UTF-8 form longer than 4 GiB");
  return static_cast<unsigned>(bytes);
}

unsigned UTF8Conversion::toChar(const cpp::lang::String& text, char* out, unsigned limit) const {
  const unsigned short* units = text.data();
  const unsigned n = text.length();
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  unsigned i = copyAscii(units, n < limit ? n : limit, o);
  if (i == n) return n;  // all ASCII
  o += i;
  unsigned room = limit - i;
  while (i < n && room != 0) {
    unsigned u = units[i];
    if (u < 0x80) {
      // ASCII runs are the common case: one byte per unit.
      const unsigned run = copyAscii(units + i, n - i < room ? n - i : room, o);
      o += run;
      room -= run;
      i += run;
      continue;
    }
    if (u < 0x800) {
      if (room < 2) break;
      o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
      o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      o += 2;
      room -= 2;
      ++i;
      continue;
    }
    if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(units[i + 1])) {
      if (room < 4) break;
      const unsigned cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      o += 4;
      room -= 4;
      i += 2;
      continue;
    }
    if (room < 3) break;
    if (isHighSurrogate(u) || isLowSurrogate(u)) u = 0xFFFD;
    o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    o += 3;
    room -= 3;
    ++i;
  }
  return limit - room;
}

}  // namespace text
}  // namespace cpp
