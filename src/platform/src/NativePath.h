// The name the operating system is given for a path String: UTF-16 code
// units for the wide-character Windows API, bytes on POSIX. Every opening
// or status call of the platform layer goes through here.
#pragma once

#include <cpp/lang/String.h>

#include <string>

namespace cpp {
namespace io {
namespace detail {

// Whether units[i] stands for a byte that Path::fromNative kept: a unit
// U+DC80..U+DCFF that is not the second half of a surrogate pair.
inline bool isKeptByte(const unsigned short* units, unsigned i) noexcept {
  const unsigned u = units[i];
  if (u < 0xDC80 || u > 0xDCFF) return false;
  return i == 0 || units[i - 1] < 0xD800 || units[i - 1] > 0xDBFF;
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
