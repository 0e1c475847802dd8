// cpp::text::Conversion: turning Strings into bytes of some encoding.
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>

namespace cpp {
namespace text {

class CPP_API Conversion {
 public:
  virtual ~Conversion();
  // The number of bytes of the encoded form of `text`.
  virtual unsigned getCharCount(const cpp::lang::String& text) const = 0;
  // Writes the encoded form of `text` to `out`, at most `limit` bytes and
  // never a partial character; no terminator. Returns the count written.
  virtual unsigned toChar(const cpp::lang::String& text, char* out, unsigned limit) const = 0;
};

}  // namespace text
}  // namespace cpp
