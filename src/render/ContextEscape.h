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

#include <string>

namespace htmlbuilder_detail {

// The URL a URL attribute gets in place of one whose scheme is not allowed.
constexpr const char kHarmlessUrl[] = "about:invalid#htmlbuilder";

// Appends to `out` the UTF-8 form of the `length` UTF-16 units at `units`,
// escaped as `escape` says. Unpaired surrogates become U+FFFD, except in
// JavaScript, where a \uXXXX escape keeps them.
void appendEscaped(const Escape& escape, const unsigned short* units, unsigned length,
                   std::string& out);

// Writes `value` escaped as `escape` says to `page`; `scratch` is room the
// caller lends for values that need escaping. A value that needs none is
// written as appendUtf8 writes it.
void writeEscaped(const Escape& escape, const cpp::lang::String& value, OutputBuffer& page,
                  std::string& scratch);

}  // namespace htmlbuilder_detail
