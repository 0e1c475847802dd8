// The name the operating system is given for a path String: UTF-16 code
// units for the wide-character Windows API, bytes on POSIX. Every opening
// or status call of the platform layer goes through here.
#pragma once

#include <cpp/lang/String.h>

#include <string>

namespace cpp {
namespace io {
namespace detail {

#if defined(_WIN32)
// The code units, unchanged; the result is NUL-terminated by std::wstring.
std::wstring toNativePath(const cpp::lang::String& path);
#else
// The bytes of the name.
std::string toNativePath(const cpp::lang::String& path);
#endif

}  // namespace detail
}  // namespace io
}  // namespace cpp
