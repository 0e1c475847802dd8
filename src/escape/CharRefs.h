// Character references as a browser decodes them: HTML's whole named table
// (legacy names without ";" too), numbers with or without ";".
//
//   std::string decoded;
//   matchCharRef("&QUOT;x", 7, true, decoded);   // 6; decoded is "\""
//   matchCharRef("&amp=1", 6, true, decoded);    // 0: in an attribute, "&amp=" stays text
//   decodeCharRefs("a&#34b&lt", 9, true);         // "a\"b<"
#pragma once

#include <cstddef>
#include <string>

namespace htmlbuilder_detail {

// The reference that starts at ref[0] == '&' within ref[0, available):
// returns how many bytes it takes and sets `decoded` to its UTF-8 value,
// or returns 0 when the "&" is text. `inAttribute` applies HTML's rule for
// attribute values: a legacy name without ";" followed by "=" or a letter
// or digit is not decoded. The end of `available` is the end of the text.
std::size_t matchCharRef(const char* ref, std::size_t available, bool inAttribute,
                         std::string& decoded);

// `text` with every character reference decoded, as in an attribute value
// (inAttribute) or in text.
std::string decodeCharRefs(const char* text, std::size_t length, bool inAttribute);

// The UTF-8 form of the character a numeric reference to `number` stands
// for: zero, surrogates and numbers past U+10FFFF give U+FFFD; 0x80-0x9F
// are read as windows-1252.
void appendNumericCharRef(unsigned long number, std::string& out);

}  // namespace htmlbuilder_detail
