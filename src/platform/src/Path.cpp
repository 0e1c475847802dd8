// cpp::io::Path: file-name and join helpers.
#include <cpp/io/Path.h>

#include "NativePath.h"

#include <cstring>
#include <vector>

namespace cpp {
namespace io {

namespace {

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
  if (driveLetter && name.length() >= 2 && name.at(1) == ':') return true;
#endif
  return false;
}

// The length of the strict UTF-8 sequence at bytes[0, count), or 0 when it
// is none: no overlong forms, no encoded surrogates, nothing past U+10FFFF.
unsigned sequenceLength(const unsigned char* bytes, unsigned count) {
  const unsigned lead = bytes[0];
  unsigned length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0 || length > count) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  for (unsigned k = 2; k < length; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Appends the units of the valid sequence bytes[0, length).
void appendCharacter(const unsigned char* bytes, unsigned length,
                     std::vector<unsigned short>& units) {
  unsigned code = bytes[0] & (0x7F >> length);
  for (unsigned k = 1; k < length; ++k) code = (code << 6) | (bytes[k] & 0x3Fu);
  if (code < 0x10000) {
    units.push_back(static_cast<unsigned short>(code));
    return;
  }
  code -= 0x10000;
  units.push_back(static_cast<unsigned short>(0xD800 + (code >> 10)));
  units.push_back(static_cast<unsigned short>(0xDC00 + (code & 0x3FF)));
}

}  // namespace

cpp::lang::String Path::fromNative(const char* bytes, unsigned count) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  std::vector<unsigned short> units;
  units.reserve(count);
  for (unsigned i = 0; i < count;) {
    if (in[i] < 0x80) {
      units.push_back(in[i++]);
      continue;
    }
    const unsigned length = sequenceLength(in + i, count - i);
    if (length == 0) {
      units.push_back(static_cast<unsigned short>(0xDC00 + in[i++]));  // a kept byte
      continue;
    }
    appendCharacter(in + i, length, units);
    i += length;
  }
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
  unsigned start = 0;
  for (unsigned i = 0; i < path.length(); ++i) {
    if (!detail::isKeptByte(path.data(), i)) continue;
    const unsigned byte = path.at(i) - 0xDC00u;
    const unsigned short escape[] = {'\\', 'x', static_cast<unsigned short>(kHex[byte >> 4]),
                                     static_cast<unsigned short>(kHex[byte & 0xF])};
    shown.append(path.data() + start, i - start);
    shown.append(escape, 4);
    start = i + 1;
  }
  shown.append(path.data() + start, path.length() - start);
  return shown;
}

cpp::lang::String Path::getFileName(const cpp::lang::String& path) {
  unsigned start = path.length();
  while (start > 0 && !isSeparator(path.at(start - 1))) --start;
  cpp::lang::String name;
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
