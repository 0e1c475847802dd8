// cpp::text::UTF8Conversion: UTF-16 code units to standard UTF-8.
#include <cpp/text/UTF8Conversion.h>

#include <cstdint>
#include <stdexcept>

namespace cpp {
namespace text {

Conversion::~Conversion() = default;

namespace {

inline bool isHighSurrogate(unsigned u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLowSurrogate(unsigned u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

UTF8Conversion::UTF8Conversion() noexcept = default;
UTF8Conversion::~UTF8Conversion() = default;

unsigned UTF8Conversion::getCharCount(const cpp::lang::String& text) const {
  const unsigned short* units = text.data();
  const unsigned n = text.length();
  std::uint64_t bytes = 0;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(units[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;  // including U+FFFD for an unpaired surrogate
    }
  }
  if (bytes > 0xFFFFFFFFu) throw std::length_error("UTF-8 form longer than 4 GiB");
  return static_cast<unsigned>(bytes);
}

unsigned UTF8Conversion::toChar(const cpp::lang::String& text, char* out, unsigned limit) const {
  const unsigned short* units = text.data();
  const unsigned n = text.length();
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  unsigned room = limit;
  unsigned i = 0;
  // ASCII runs are the common case: one byte per unit.
  while (i < n && room != 0) {
    unsigned u = units[i];
    if (u < 0x80) {
      *o++ = static_cast<unsigned char>(u);
      --room;
      ++i;
      continue;
    }
    if (u < 0x800) {
      if (room < 2) break;
      o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
      o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      o += 2;
      room -= 2;
      ++i;
      continue;
    }
    if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(units[i + 1])) {
      if (room < 4) break;
      const unsigned cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      o += 4;
      room -= 4;
      i += 2;
      continue;
    }
    if (room < 3) break;
    if (isHighSurrogate(u) || isLowSurrogate(u)) u = 0xFFFD;
    o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    o += 3;
    room -= 3;
    ++i;
  }
  return limit - room;
}

}  // namespace text
}  // namespace cpp
