// OutputBuffer: the growable byte buffer that collects a page and hands it
// over, NUL-terminated, as storage from malloc.
//
// Counts are unsigned 32-bit. Every block is allocated with the requested
// count rounded up to a multiple of 8; an append that does not fit asks for
// the current capacity plus twice the bytes to add. An amount that does not
// fit 32 bits throws std::length_error; a failed malloc throws std::bad_alloc.
#pragma once

#include <cpp/lang/String.h>

#include <cstdint>
#include <cstring>

namespace htmlbuilder_detail {

class OutputBuffer {
 public:
  OutputBuffer() noexcept = default;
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
  // Appends the UTF-8 form of s.
  void appendUtf8(const cpp::lang::String& s);

  // Hands the content over as a NUL-terminated block from malloc, which the
  // caller frees; stores the length (without the NUL) in *outLength when
  // given. The buffer is left without storage. Throws std::length_error,
  // before anything changes, when the length does not fit an int.
  char* detach(int* outLength);

  std::uint32_t size() const noexcept {
    return static_cast<std::uint32_t>(contentEnd - storageBegin);
  }
  std::uint32_t capacity() const noexcept {
    return static_cast<std::uint32_t>(storageEnd - storageBegin);
  }
  const char* data() const noexcept { return storageBegin; }

 private:
  std::uint32_t room() const noexcept {
    return static_cast<std::uint32_t>(storageEnd - contentEnd);
  }
  // Grows by the capacity plus twice `needed`.
  void growFor(std::uint32_t needed);
  void allocate(std::uint32_t n);

  char* storageBegin = nullptr;
  char* contentEnd = nullptr;
  char* storageEnd = nullptr;
};

}  // namespace htmlbuilder_detail
