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
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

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
  // Counts `count` bytes already written at end(), in the block past the
  // capacity perhaps, as appended: the capacity grows as if they had been
  // counted first, and should the block move, write() writes them again at
  // the new end().
  template <typename Write>
  void commitWritten(std::uint32_t count, Write write);
  void allocate(std::uint32_t n);
  // allocate() for a buffer made on a string: the string grows instead.
  void allocateInTarget(std::uint32_t bytes);
  // Takes the string's whole capacity as the block, keeping `used` bytes.
  void adoptTarget(std::uint32_t used);
  // appendUtf8 for the values its inline test does not take.
  void appendUtf8Converted(const cpp::lang::String& s);

  char* storageBegin = nullptr;
  char* contentEnd = nullptr;
  char* storageEnd = nullptr;  // storageBegin + capacity
  char* blockEnd = nullptr;    // end of the malloc block, never before storageEnd
  std::string* target = nullptr;  // the string written into, if any
};

}  // namespace htmlbuilder_detail
