// cpp::io::Path: file-name and join helpers.
#include <cpp/io/Path.h>

#include "NativePath.h"
#include "Utf8Decoding.h"

#include <cstring>
#include <vector>

namespace cpp {
namespace io {

namespace {

// Turns native path bytes into Strings, makes them readable, and splits and joins them. fromNative
// keeps each byte it cannot decode as a unit from 0xDC80 up, which toDisplay finds again through
// splitAtKeptBytes and writes as an escape. getFileName, combine and isAbsolute share one
// separator test, so a backslash ends a directory only on Windows.
inline bool isSeparator(unsigned short unit) {
#if defined(_WIN32)
  return unit == '/' || unit == '\\';
#else
  return unit == '/';
#endif
}

// Whether `name` stands on its own rather than below a directory.
bool isAbsolute(const cpp::lang::String& name) {
  if (name.isEmpty()) return false;
  if (isSeparator(name.at(0))) return true;
#if defined(_WIN32)
  const unsigned short first = name.at(0);
  const bool driveLetter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  // The colon is enough: "C:name" counts as absolute although no separator follows it.
  if (driveLetter && name.length() >= 2 && name.at(1) == ':') return true;
#endif
  return false;
}

}  // namespace

cpp::lang::String Path::fromNative(const char* bytes, unsigned count) {
  // A byte never decodes to more than one unit, so count units are room enough; resize then drops
  // the unused tail.
  std::vector<unsigned short> units(count);
  units.resize(cpp::lang::detail::decodeUtf8(reinterpret_cast<const unsigned char*>(bytes), count,
                                             units.data(), detail::kKeptByteBase));
  cpp::lang::String path;
  path.assign(units.data(), static_cast<unsigned>(units.size()));
  return path;
}

cpp::lang::String Path::fromNative(const char* bytes) {
  return fromNative(bytes, static_cast<unsigned>(std::strlen(bytes)));
}

cpp::lang::String Path::toDisplay(const cpp::lang::String& path) {
  static const char kHex[] = "0123456789ABCDEF";
  cpp::lang::String shown;
  detail::splitAtKeptBytes(
      path, [&](unsigned start, unsigned count) { shown.append(path.data() + start, count); },
      [&](unsigned char byte) {
        // The byte 0xE9 is shown as \xE9: its high four bits pick 'E', its low four '9'.
        const unsigned short escape[] = {'\\', 'x', static_cast<unsigned short>(kHex[byte >> 4]),
                                         static_cast<unsigned short>(kHex[byte & 0xF])};
        shown.append(escape, 4);
      });
  return shown;
}

cpp::lang::String Path::getFileName(const cpp::lang::String& path) {
  unsigned start = path.length();
  while (start > 0 && !isSeparator(path.at(start - 1))) --start;
  cpp::lang::String name;
  // The oversized count is cut to what remains; a path ending in a separator gives an empty name.
  name.assign(path, start, 0xFFFFFFFFu);
  return name;
}

cpp::lang::String Path::combine(const cpp::lang::String& directory, const cpp::lang::String& name) {
  if (directory.isEmpty() || isAbsolute(name)) return name;
  cpp::lang::String joined(directory);
  if (!isSeparator(directory.at(directory.length() - 1))) {
    const unsigned short separator = '/';
    joined.append(&separator, 1);
  }
  joined.append(name);
  return joined;
}

}  // namespace io
}  // namespace cpp
