// OutputBuffer: the growable byte buffer that collects a page and hands it
// over, NUL-terminated, as storage from malloc.
//
// Counts are unsigned 32-bit. A capacity is always the requested count
// rounded up to a multiple of 8; an append that does not fit asks for the
// current capacity plus twice the bytes to add. That rule alone would copy
// the page on nearly every append once it outgrows its first block, so the
// malloc block behind the capacity grows by at least half each time it has
// to move, and a larger capacity that still fits the block costs no copy.
// A page is at most INT_MAX bytes long, since its length is handed over as
// an int: the append that would pass kMaxStorage, or the detach of a longer
// page, throws PageTooLongError. A reserve that does not fit 32 bits throws
// std::length_error; a failed malloc throws std::bad_alloc.
//
// A buffer made on a std::string writes into that string instead: it takes
// the string's capacity as its block, grows it as the string grows, and
// finish() cuts the string to the page, so a page rendered again into the
// same string allocates nothing once the string is large enough.
#pragma once

#include "text/InlineUnits.h"

#include <cpp/lang/Exception.h>
#include <cpp/lang/String.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace htmlbuilder_detail {

// A page longer than an int can count. A cpp::lang::Exception, so that
// buildHtml puts its message on the error page, and a std::length_error like
// the containers' own size limits.
class PageTooLongError : public cpp::lang::Exception, public std::length_error {
 public:
  PageTooLongError();
};

// Writes the UTF-8 form of `u`, a UTF-16 unit that is no surrogate, at
// `out` (room for 3 bytes); returns the end of what it wrote.
inline char* putUtf8Unit(unsigned u, char* out) noexcept {
  if (u < 0x80) {
    *out++ = static_cast<char>(u);
  } else if (u < 0x800) {
    *out++ = static_cast<char>(0xC0 | u >> 6);
    *out++ = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    *out++ = static_cast<char>(0xE0 | u >> 12);
    *out++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

// Appends the UTF-8 form of the code point `c` (no surrogate, at most
// U+10FFFF) to `out`.
inline void appendCodePoint(unsigned c, std::string& out) {
  char bytes[4];
  char* end = bytes;
  if (c < 0x10000) {
    end = putUtf8Unit(c, bytes);
  } else {
    *end++ = static_cast<char>(0xF0 | c >> 18);
    *end++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *end++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *end++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.append(bytes, end);
}

// The test of appendUnits that keeps every unit: the plain writer's.
struct KeepAllUnits {
  std::uint32_t narrowWide(const unsigned short* units, std::uint32_t n, char* out) const noexcept;
#if defined(__SSE2__)
  bool keepsBytes(__m128i) const noexcept { return true; }
  bool keepsBytes(__m128i, __m128i) const noexcept { return true; }
#endif
  bool keepsUnit(unsigned) const noexcept { return true; }
};

class OutputBuffer {
 public:
  OutputBuffer() noexcept = default;
  // Writes into `page`, whose contents it replaces and whose capacity it
  // reuses; call finish() once the page is written. Until then `page`
  // holds bytes of no use. Example:
  //   OutputBuffer out(page);  out.append("<p>", 3);  out.finish();  // page == "<p>"
  explicit OutputBuffer(std::string& page);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Without storage: allocates n rounded up to a multiple of 8 (also for
  // n = 0). With storage: grow(n).
  void reserve(std::uint32_t n);
  // Makes the capacity at least n, keeping the content.
  void grow(std::uint32_t n);

  // Appends len bytes from src; a null src appends nothing.
  void append(const char* src, std::uint32_t len) {
    if (src == nullptr || len == 0) return;
    if (len > room()) growFor(len);
    std::memcpy(contentEnd, src, len);
    contentEnd += len;
  }
  // The free room: room() bytes from end() that the caller may fill, then
  // count as appended with commit(). Filling it changes no capacity.
  char* end() noexcept { return contentEnd; }
  std::uint32_t room() const noexcept {
    return static_cast<std::uint32_t>(storageEnd - contentEnd);
  }
  // Counts `n` bytes written at end() as appended; `n` must not pass room().
  void commit(std::uint32_t n) noexcept { contentEnd += n; }

  // The one writer of a value's units: appends the UTF-8 form of the `n`
  // UTF-16 units at `units` (a surrogate pair as 4 bytes, an unpaired
  // surrogate as U+FFFD) when `keep` keeps each of them, and returns true;
  // else returns false with the content as it was (the capacity may have
  // grown). Runs of ASCII units are checked and narrowed 32 or 8 at a time
  // in one pass: keep.keepsBytes(v, w) or keep.keepsBytes(v) is asked of them
  // narrowed to the bytes of v and w (SSE2), keep.keepsUnit(u) of every
  // other unit; keep.narrowWide(units, n, out) may first take a long run
  // whole (AVX2) and say how many units it wrote as bytes.
  // Example: appendUnits(s.data(), s.length(), KeepAllUnits()) is appendUtf8(s).
  template <typename Keep>
  bool appendUnits(const unsigned short* units, std::uint32_t n, const Keep& keep);

  // Appends the UTF-8 form of s.
  void appendUtf8(const cpp::lang::String& s) {
#if defined(__SSE2__)
    // Most values are short enough to live inside the String, and ASCII.
    if (room() >= kInlineUnits && unitsAreInline(s) &&
        narrowInlineAscii(s, s.length(), contentEnd)) {
      contentEnd += s.length();
      return;
    }
#endif
    appendUtf8Converted(s);
  }

  // Hands the content over as a NUL-terminated block from malloc, which the
  // caller frees; stores the length (without the NUL) in *outLength when
  // given. The buffer is left without storage. Throws PageTooLongError,
  // before anything changes, when the length does not fit an int.
  char* detach(int* outLength);
  // For a buffer made on a string: cuts the string to the content (no
  // allocation). Throws PageTooLongError when the length does not fit an int.
  void finish();

  // The most bytes that growth makes room for: the longest page and its NUL.
  static constexpr std::uint32_t kMaxStorage = std::uint32_t{INT_MAX} + 1;

  std::uint32_t size() const noexcept {
    return static_cast<std::uint32_t>(contentEnd - storageBegin);
  }
  std::uint32_t capacity() const noexcept {
    return static_cast<std::uint32_t>(storageEnd - storageBegin);
  }
  const char* data() const noexcept {
    return storageBegin;
  }

 private:
  // Grows by the capacity plus twice `needed`, to at most kMaxStorage.
  // Throws PageTooLongError when `needed` more bytes would pass it.
  void growFor(std::uint32_t needed);
  // For the bytes written at end() up to `written` (inside the block, not
  // yet counted), and `more` to come: grows the capacity as the rule says
  // for all of them when they do not fit, keeping the bytes written, and
  // returns their end (moved with the block). Counts nothing.
  char* countPast(char* written, std::uint64_t more);
  void allocate(std::uint32_t n);
  // allocate() for a buffer made on a string: the string grows instead.
  void allocateInTarget(std::uint32_t bytes);
  // appendUtf8 for the values its inline test does not take.
  void appendUtf8Converted(const cpp::lang::String& s);
  // appendUtf8Converted for `n` units (at least 64) where room() holds 3n bytes.
  void appendLongUtf8(const unsigned short* units, std::uint32_t n);

  char* storageBegin = nullptr;
  char* contentEnd = nullptr;
  char* storageEnd = nullptr;  // storageBegin + capacity
  char* blockEnd = nullptr;    // end of the malloc block, never before storageEnd
  std::string* target = nullptr;  // the string written into, if any
};

// The bytes of the UTF-8 form of `n` units, as appendUnits writes them.
std::uint64_t utf8Count(const unsigned short* units, std::uint32_t n) noexcept;

// Where the processor has AVX2: writes the bytes of the units from `units`
// on, 64 a step, while each 64 are ASCII, to `out` (room for `n` bytes), and
// returns how many it wrote; else returns 0.
std::uint32_t narrowAsciiWide(const unsigned short* units, std::uint32_t n, char* out) noexcept;

inline std::uint32_t KeepAllUnits::narrowWide(const unsigned short* units, std::uint32_t n,
                                              char* out) const noexcept {
  return narrowAsciiWide(units, n, out);
}

template <typename Keep>
bool OutputBuffer::appendUnits(const unsigned short* units, std::uint32_t n, const Keep& keep) {
  // Written into the block, past the capacity perhaps, and counted at the
  // end, so that the capacity grows by the bytes as the rule says.
  // A short value (one the inline test did not take: most often one with a
  // letter past ASCII) in one tight loop, when the block has room for it.
  if (n < 32 && static_cast<std::uint32_t>(blockEnd - contentEnd) >= 3 * n) {
    char* o = contentEnd;
    std::uint32_t i = 0;
    for (; i < n; ++i) {
      const unsigned u = units[i];
      if (!keep.keepsUnit(u)) return false;
      if (u < 0x80) {
        *o++ = static_cast<char>(u);
      } else if (u < 0xD800 || u > 0xDFFF) {
        o = putUtf8Unit(u, o);
      } else {
        break;  // a surrogate: the loop below pairs it
      }
    }
    if (i == n) {
      if (o - contentEnd > storageEnd - contentEnd) o = countPast(o, 0);
      contentEnd = o;
      return true;
    }
  }
  if (n == 0) return true;
  if (storageBegin == nullptr) reserve(0);
  char* o = contentEnd;
  std::uint32_t i = 0;
  // Whether the block has room for the rest whatever it holds: once true,
  // it stays true (no unit takes more than 3 bytes, a pair 4).
  bool roomForAll = static_cast<std::uint64_t>(blockEnd - o) >= 3 * std::uint64_t{n};
  while (i < n) {
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    if (n - i >= 64 && blockEnd - o >= static_cast<std::ptrdiff_t>(n - i)) {
      const std::uint32_t narrowed = keep.narrowWide(units + i, n - i, o);
      o += narrowed;
      i += narrowed;
    }
    // 32 units a turn while they are ASCII, then 8.
    while (n - i >= 32 && blockEnd - o >= 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 16));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 24));
      const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, high), zero)) != 0xFFFF) break;
      const __m128i first = _mm_packus_epi16(a, b);
      const __m128i second = _mm_packus_epi16(c, d);
      if (!keep.keepsBytes(first, second)) return false;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), second);
      o += 32;
      i += 32;
    }
    while (n - i >= 8 && blockEnd - o >= 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, high), zero)) != 0xFFFF) break;
      const __m128i bytes = _mm_packus_epi16(a, a);
      if (!keep.keepsBytes(bytes)) return false;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
      o += 8;
      i += 8;
    }
    // The last few of a value all ASCII so far: the 8 units that end it,
    // some of them again.
    if (i < n && n >= 8 && n - i < 8 && static_cast<std::uint32_t>(o - contentEnd) == i &&
        blockEnd - contentEnd >= static_cast<std::ptrdiff_t>(n)) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + n - 8));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, high), zero)) == 0xFFFF) {
        const __m128i bytes = _mm_packus_epi16(a, a);
        if (!keep.keepsBytes(bytes)) return false;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(contentEnd + n - 8), bytes);
        o = contentEnd + n;
        i = n;
        break;
      }
    }
    if (i == n) break;
#endif
    if (!roomForAll) {
      // The block may end before the rest does: room for it, counted, at once.
      if (static_cast<std::uint64_t>(blockEnd - o) < 3 * std::uint64_t{n - i}) {
        o = countPast(o, utf8Count(units + i, n - i));
      }
      roomForAll = true;
    }
    // Unit by unit up to an ASCII unit that may start a run, 32 units before the end.
    do {
      const unsigned u = units[i];
      if (!keep.keepsUnit(u)) return false;
      if (u < 0x80) {
        *o++ = static_cast<char>(u);
        ++i;
        if (n - i >= 32) break;  // perhaps a run
        continue;
      }
      if (u < 0xD800 || u > 0xDFFF) {
        o = putUtf8Unit(u, o);
        ++i;
      } else if (u < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        if (!keep.keepsUnit(units[i + 1])) return false;
        const unsigned c = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
        *o++ = static_cast<char>(0xF0 | c >> 18);
        *o++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
        i += 2;
      } else {
        o = putUtf8Unit(0xFFFD, o);  // unpaired
        ++i;
      }
    } while (i < n);
  }
  if (o - contentEnd > storageEnd - contentEnd) o = countPast(o, 0);
  contentEnd = o;
  return true;
}

}  // namespace htmlbuilder_detail
