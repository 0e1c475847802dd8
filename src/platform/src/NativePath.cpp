// Path Strings as the names the operating system takes.
#include "NativePath.h"

namespace cpp {
namespace io {
namespace detail {

#if defined(_WIN32)

std::wstring toNativePath(const cpp::lang::String& path) {
  static_assert(sizeof(wchar_t) == sizeof(unsigned short), "UTF-16 wchar_t");
  return std::wstring(reinterpret_cast<const wchar_t*>(path.data()), path.length());
}

#else

std::string toNativePath(const cpp::lang::String& path) {
  // Runs of ordinary units go through UTF-8; a kept byte goes as itself.
  std::string bytes;
  splitAtKeptBytes(
      path,
      [&](unsigned start, unsigned count) {
        cpp::lang::String part;
        part.assign(path, start, count);
        bytes += part.toUtf8();
      },
      [&](unsigned char byte) { bytes += static_cast<char>(byte); });
  return bytes;
}

#endif

}  // namespace detail
}  // namespace io
}  // namespace cpp
