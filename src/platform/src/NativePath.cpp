// Path Strings as the names the operating system takes.
#include "NativePath.h"

#include <cpp/text/UTF8Conversion.h>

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
  cpp::text::UTF8Conversion conversion;
  std::string bytes(conversion.getCharCount(path), '\0');
  bytes.resize(conversion.toChar(path, &bytes[0], static_cast<unsigned>(bytes.size())));
  return bytes;
}

#endif

}  // namespace detail
}  // namespace io
}  // namespace cpp
