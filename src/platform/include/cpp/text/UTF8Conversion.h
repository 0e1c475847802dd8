// cpp::text::UTF8Conversion: Strings to standard UTF-8.
#pragma once

#include <cpp/Export.h>
#include <cpp/text/Conversion.h>

namespace cpp {
namespace text {

// A surrogate pair becomes one 4-byte sequence; an unpaired surrogate
// becomes U+FFFD (EF BF BD). Example: the units 0x0061 0x00E9 give
// the bytes 61 C3 A9, so getCharCount is 3.
class CPP_API UTF8Conversion final : public Conversion {
 public:
  UTF8Conversion() noexcept;
  ~UTF8Conversion() override;
  // Throws std::length_error when the count does not fit 32 bits.
  unsigned getCharCount(const cpp::lang::String& text) const override;
  unsigned toChar(const cpp::lang::String& text, char* out, unsigned limit) const override;
};

}  // namespace text
}  // namespace cpp
