// Writing a value for the context it lands in: the escapers of each
// EscapeKind (HtmlContext.h), and the HTML layer of attribute values.
//
//   std::string out;
//   appendEscaped(Escape{EscapeKind::kJsString}, value.data(), value.length(), out);
//   // "it's </script>" gives "it\u0027s \u003C\u002Fscript\u003E"
#pragma once

#include "render/HtmlContext.h"
#include "render/OutputBuffer.h"

#include <cpp/lang/String.h>

#include <cstdint>
#include <string>

namespace htmlbuilder_detail {

// The URL a URL attribute gets in place of one whose scheme is not allowed.
constexpr const char kHarmlessUrl[] = "about:invalid#htmlbuilder";

// Appends to `out` the UTF-8 form of the `length` UTF-16 units at `units`,
// escaped as `escape` says. Unpaired surrogates become U+FFFD, except in
// JavaScript, where a \uXXXX escape keeps them.
void appendEscaped(const Escape& escape, const unsigned short* units, unsigned length,
                   std::string& out);

// The ASCII units `escape` writes as they are: bit c of the mask (c < 128).
// Units past ASCII other than surrogates, U+2028 and U+2029 are kept too
// when keepsNonAscii(escape). A value of kept units only is written by
// appendUtf8 as it stands.
struct KeptUnits {
  std::uint64_t mask[2] = {0, 0};
  bool nonAscii = false;
  bool none = true;       // the escape always rewrites (a quoted literal, a URL, a filter)
  bool htmlText = false;  // exactly & < > " ' CR NUL and surrogates rewritten: a vector scan
};

// Whether `units` hold none of & < > " ' CR NUL and no surrogate.
bool isPlainHtmlText(const unsigned short* units, unsigned length) noexcept;
KeptUnits keptUnits(const Escape& escape) noexcept;

// Whether every unit of `value` is one `kept` keeps.
inline bool keepsAll(const KeptUnits& kept, const cpp::lang::String& value) noexcept {
  if (kept.none) return false;
  if (kept.htmlText) return isPlainHtmlText(value.data(), value.length());
  const unsigned short* units = value.data();
  const unsigned length = value.length();
  for (unsigned i = 0; i < length; ++i) {
    const unsigned c = units[i];
    if (c < 128) {
      if ((kept.mask[c >> 6] >> (c & 63) & 1) == 0) return false;
    } else if (!kept.nonAscii || (c >= 0xD800 && c <= 0xDFFF) || c == 0x2028 || c == 0x2029) {
      return false;
    }
  }
  return true;
}

// Writes `value` escaped as `escape` says to `page`; `scratch` is room the
// caller lends for values that need escaping. A value that needs none is
// written as appendUtf8 writes it.
void writeEscaped(const Escape& escape, const cpp::lang::String& value, OutputBuffer& page,
                  std::string& scratch);
// writeEscaped with keptUnits(escape) found already.
void writeEscaped(const Escape& escape, const KeptUnits& kept, const cpp::lang::String& value,
                  OutputBuffer& page, std::string& scratch);

}  // namespace htmlbuilder_detail
