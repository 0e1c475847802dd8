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

namespace {

void appendUtf8(const cpp::lang::String& path, unsigned start, unsigned count, std::string& bytes) {
  if (count == 0) return;
  cpp::lang::String part;
  part.assign(path, start, count);
  bytes += part.toUtf8();
}

}  // namespace

std::string toNativePath(const cpp::lang::String& path) {
  // Runs of ordinary units go through UTF-8; a kept byte goes as itself.
  std::string bytes;
  unsigned start = 0;
  for (unsigned i = 0; i < path.length(); ++i) {
    if (!isKeptByte(path.data(), i)) continue;
    appendUtf8(path, start, i - start, bytes);
    bytes += static_cast<char>(path.at(i) - 0xDC00);
    start = i + 1;
  }
  appendUtf8(path, start, path.length() - start, bytes);
  return bytes;
}

#endif

}  // namespace detail
}  // namespace io
}  // namespace cpp
