// Writing a value for the context it lands in: the escapers of each
// EscapeKind (HtmlContext.h), and the HTML layer of attribute values.
//
//   std::string out;
//   appendEscaped(Escape{EscapeKind::kJsString}, value.data(), value.length(), out);
//   // "it's </script>" gives "it\u0027s \u003C\u002Fscript\u003E"
#pragma once

#include "escape/HtmlContext.h"
#include "text/OutputBuffer.h"

#include <cpp/lang/String.h>

#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace htmlbuilder_detail {

// The URL a URL attribute gets in place of one whose scheme is not allowed.
constexpr const char kHarmlessUrl[] = "about:invalid#htmlbuilder";

// Appends to `out` the UTF-8 form of the `length` UTF-16 units at `units`,
// escaped as `escape` says. Unpaired surrogates become U+FFFD, except in
// JavaScript, where a \uXXXX escape keeps them.
void appendEscaped(const Escape& escape, const unsigned short* units, unsigned length,
                   std::string& out);

// The ASCII units an escape rewrites, in the form a vector test takes:
// every unit below `below`, and the `count` units of `units`, each
// repeated over 16 bytes; `count` is even, the last unit repeated to fill
// it. Found from KeptUnits::mask, never written by hand.
struct AsciiSpecials {
  static constexpr unsigned kMax = 16;
  alignas(16) unsigned char units[kMax][16] = {};
#if defined(__SSE2__)
  __m128i below = _mm_setzero_si128();  // `below` in each byte: the lowest unit kept
#endif
  unsigned count = 0;
};

// The units `escape` writes as they are: ASCII unit c when bit c of the
// mask is set; U+0080 to U+009F when c1Controls; the units from U+00A0 on
// other than surrogates, U+2028 and U+2029 when nonAscii. A value of kept
// units only is written by appendUtf8 as it stands.
struct KeptUnits {
  std::uint64_t mask[2] = {0, 0};
  bool c1Controls = false;
  bool nonAscii = false;
  bool none = true;          // the escape always rewrites (a quoted literal, srcdoc, a filter)
  bool keepsEmpty = true;    // an empty value is written as nothing
  bool vectorTest = false;   // `specials` holds the units outside the mask
  bool inlineWrite = false;  // vectorTest, and a kept value needs no other check
  unsigned char lowestKept = 0;
  AsciiSpecials specials;
  // Bit h of entry l set when ASCII unit 16 h + l is rewritten: the table of
  // a lookup by each byte's two halves.
  alignas(16) unsigned char rewrittenByLow[16] = {};
};

// What `escape` keeps, asked of the rules its escaper writes by.
KeptUnits keptUnits(const Escape& escape) noexcept;

#if defined(__SSE2__)
// Whether a byte of `a` or of `b` (ASCII, 32 in all) is one `specials`
// holds: each special loaded once and compared with both, unrolled by count.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool hasSpecialBytes(const AsciiSpecials& specials, __m128i a, __m128i b) noexcept {
  const auto* units = reinterpret_cast<const __m128i*>(specials.units);
  __m128i found = _mm_or_si128(_mm_cmplt_epi8(a, _mm_load_si128(&specials.below)),
                               _mm_cmplt_epi8(b, _mm_load_si128(&specials.below)));
  auto add = [&](unsigned i) {
    const __m128i unit = _mm_load_si128(units + i);
    found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(a, unit), _mm_cmpeq_epi8(b, unit)));
  };
  switch (specials.count) {  // even, at most kMax
    case 16: add(15); add(14); [[fallthrough]];
    case 14: add(13); add(12); [[fallthrough]];
    case 12: add(11); add(10); [[fallthrough]];
    case 10: add(9); add(8); [[fallthrough]];
    case 8: add(7); add(6); [[fallthrough]];
    case 6: add(5); add(4); [[fallthrough]];
    case 4: add(3); add(2); [[fallthrough]];
    case 2: add(1); add(0); [[fallthrough]];
    default: break;
  }
  return _mm_movemask_epi8(found) != 0;
}

// Bit i set for each byte i of `bytes` (ASCII) that `specials` holds.
inline unsigned specialBytes(const AsciiSpecials& specials, __m128i bytes) noexcept {
  const auto* units = reinterpret_cast<const __m128i*>(specials.units);
  __m128i found = _mm_cmplt_epi8(bytes, _mm_load_si128(&specials.below));
  for (unsigned i = 0; i < specials.count; i += 2) {
    found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_load_si128(units + i)),
                                             _mm_cmpeq_epi8(bytes, _mm_load_si128(units + i + 1))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#endif

// writeKeptInline for a value with units past ASCII: checked and encoded
// unit by unit.
bool writeKeptInlineWide(const KeptUnits& kept, const cpp::lang::String& value, OutputBuffer& page);

// Writes `value` to `page` and returns true when it is short, lies in the
// String itself, and `kept` keeps every unit; else writes nothing and
// returns false. An ASCII value is loaded, checked and narrowed in one
// vector pass.
inline bool writeKeptInline(const KeptUnits& kept, const cpp::lang::String& value,
                            OutputBuffer& page) {
#if defined(__SSE2__)
  const unsigned n = value.length();
  if (!kept.inlineWrite || page.room() < kInlineUnits || !unitsAreInline(value)) return false;
  const InlineVectors v = loadInlineUnits(value, n);
  if (!allAscii(v)) return writeKeptInlineWide(kept, value, page);
  const __m128i low = _mm_packus_epi16(v.first, v.second);
  const __m128i high = _mm_packus_epi16(v.third, v.third);
  // The units past n read as NUL: only the first n count.
  unsigned found = specialBytes(kept.specials, low);
  if (n > 16) found |= specialBytes(kept.specials, high) << 16;
  if ((found & ((1u << n) - 1)) != 0 || (n == 0 && !kept.keepsEmpty)) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(page.end()), low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(page.end() + 16), high);
  page.commit(n);
  return true;
#else
  (void)kept;
  (void)value;
  (void)page;
  return false;
#endif
}

// keptUnits of the escape asked for last: the values of a page mostly land
// in a few kinds of place, one after another.
class KeptUnitsCache {
 public:
  const KeptUnits& of(const Escape& escape) noexcept {
    if (!filled_ || !(escape == escape_)) {
      escape_ = escape;
      kept_ = keptUnits(escape);
      filled_ = true;
    }
    return kept_;
  }

 private:
  Escape escape_;
  KeptUnits kept_;
  bool filled_ = false;
};

// writeEscaped for the values writeKeptInline does not take.
void writeEscapedInFull(const Escape& escape, const KeptUnits& kept, const cpp::lang::String& value,
                        OutputBuffer& page, std::string& scratch);
// Writes `value` escaped as `escape` says to `page`; `kept` is
// keptUnits(escape), and `scratch` room the caller lends for values that
// need escaping. A value that needs none is written as appendUtf8 writes it.
//
//   writeEscaped(escape, keptUnits(escape), value, page, scratch);
inline void writeEscaped(const Escape& escape, const KeptUnits& kept,
                         const cpp::lang::String& value, OutputBuffer& page, std::string& scratch) {
  if (writeKeptInline(kept, value, page)) return;
  writeEscapedInFull(escape, kept, value, page, scratch);
}

}  // namespace htmlbuilder_detail
