// The name the operating system is given for a path String: UTF-16 code
// units for the wide-character Windows API, bytes on POSIX. Every opening
// or status call of the platform layer goes through here.
#pragma once

#include <cpp/lang/String.h>

#include <string>

namespace cpp {
namespace io {
namespace detail {

// Path::fromNative keeps a byte outside UTF-8 as the unit kKeptByteBase
// plus the byte: U+DC80..U+DCFF, as only bytes from 0x80 on can be outside.
constexpr unsigned short kKeptByteBase = 0xDC00;

// Whether units[i] stands for a byte that Path::fromNative kept: a unit
// U+DC80..U+DCFF that is not the second half of a surrogate pair.
inline bool isKeptByte(const unsigned short* units, unsigned i) noexcept {
  const unsigned u = units[i];
  if (u < kKeptByteBase + 0x80u || u > kKeptByteBase + 0xFFu) return false;
  return i == 0 || units[i - 1] < 0xD800 || units[i - 1] > 0xDBFF;
}

// Walks `path` in order: run(start, count) for each stretch of other units
// (empty ones too), keptByte(byte) for each kept byte between them. Example:
// for 'a' 0xDCE9 'b' it calls run(0, 1), keptByte(0xE9), run(2, 1).
template <typename Run, typename KeptByte>
void splitAtKeptBytes(const cpp::lang::String& path, Run run, KeptByte keptByte) {
  unsigned start = 0;
  for (unsigned i = 0; i < path.length(); ++i) {
    if (!isKeptByte(path.data(), i)) continue;
    run(start, i - start);
    keptByte(static_cast<unsigned char>(path.at(i) - kKeptByteBase));
    start = i + 1;
  }
  run(start, path.length() - start);
}

#if defined(_WIN32)
// The code units, unchanged; the result is NUL-terminated by std::wstring.
std::wstring toNativePath(const cpp::lang::String& path);
#else
// The bytes of the name: UTF-8, with each kept byte (isKeptByte) as itself.
std::string toNativePath(const cpp::lang::String& path);
#endif

}  // namespace detail
}  // namespace io
}  // namespace cpp
