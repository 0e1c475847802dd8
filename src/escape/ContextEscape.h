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
#include <new>
#include <string>
#include <type_traits>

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
  // Where no two rewritten ASCII units share their low half (the text
  // escapes: NUL, CR, the quotes, "&", "<", ">"), entry l is the one
  // rewritten unit whose low half is l, 0xFF where none is: a byte is
  // rewritten when it equals the entry of its low half, one lookup.
  alignas(16) unsigned char rewrittenOfLow[16] = {};
  bool oneRewrittenPerLow = false;
  // inlineWrite, and the processor has AVX2: writeEscaped takes values of
  // up to 4096 units by vector lookup (writeKeptAvx2).
  bool shortAvx2 = false;
};

// What `escape` keeps, asked of the rules its escaper writes by.
KeptUnits keptUnits(const Escape& escape) noexcept;

#if defined(__SSE2__)
// Calls add(unit) for each of the `count` units of `specials` (as a vector of
// 16 copies), unrolled: one call per unit, no loop.
template <typename Add>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void forEachSpecial(const AsciiSpecials& specials, Add add) noexcept {
  const auto* units = reinterpret_cast<const __m128i*>(specials.units);
  auto two = [&](unsigned i) {
    add(_mm_load_si128(units + i + 1));
    add(_mm_load_si128(units + i));
  };
  switch (specials.count) {  // even, at most kMax
    case 16: two(14); [[fallthrough]];
    case 14: two(12); [[fallthrough]];
    case 12: two(10); [[fallthrough]];
    case 10: two(8); [[fallthrough]];
    case 8: two(6); [[fallthrough]];
    case 6: two(4); [[fallthrough]];
    case 4: two(2); [[fallthrough]];
    case 2: two(0); [[fallthrough]];
    default: break;
  }
}

// Whether a byte of `a` or of `b` (ASCII, 32 in all) is one `specials`
// holds: each special loaded once and compared with both.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool hasSpecialBytes(const AsciiSpecials& specials, __m128i a, __m128i b) noexcept {
  __m128i found = _mm_or_si128(_mm_cmplt_epi8(a, _mm_load_si128(&specials.below)),
                               _mm_cmplt_epi8(b, _mm_load_si128(&specials.below)));
  forEachSpecial(specials, [&](__m128i unit) {
    found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(a, unit), _mm_cmpeq_epi8(b, unit)));
  });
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

// writeKeptInline where kept.shortAvx2 (the processor has AVX2), by vector
// lookup, and for values of 16 to 4096 units too, inline or not.
bool writeKeptAvx2(const KeptUnits& kept, const cpp::lang::String& value, OutputBuffer& page);

// Writes `value` to `page` and returns true when it is short, lies in the
// String itself, and `kept` keeps every unit; else writes nothing and
// returns false. An ASCII value is loaded, checked and narrowed in one
// vector pass.
inline bool writeKeptInline(const KeptUnits& kept, const cpp::lang::String& value,
                            OutputBuffer& page) {
#if defined(__SSE2__)
  if (!kept.inlineWrite || page.room() < kInlineUnits || !unitsAreInline(value)) return false;
  const unsigned n = value.length();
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
  // Nothing is set up until the first escape is asked for: a render that
  // tracks no value costs no table.
  KeptUnitsCache() noexcept {}
  const KeptUnits& of(const Escape& escape) noexcept {
    if (!filled_) {
      new (&kept_) KeptUnits(keptUnits(escape));
      escape_ = escape;
      filled_ = true;
    } else if (!(escape == escape_)) {
      escape_ = escape;
      kept_ = keptUnits(escape);
    }
    return kept_;
  }

 private:
  Escape escape_;
  union {
    KeptUnits kept_;  // set once filled_
  };
  bool filled_ = false;
};
static_assert(std::is_trivially_destructible<KeptUnits>::value,
              "KeptUnitsCache never destroys its KeptUnits");

// writeEscaped for the values writeKeptInline (or writeKeptAvx2) does not take.
void writeEscapedInFull(const Escape& escape, const KeptUnits& kept, const cpp::lang::String& value,
                        OutputBuffer& page, std::string& scratch);
// Writes `value` escaped as `escape` says to `page`; `kept` is
// keptUnits(escape), and `scratch` room the caller lends for values that
// need escaping. A value that needs none is written as appendUtf8 writes it.
//
//   writeEscaped(escape, keptUnits(escape), value, page, scratch);
inline void writeEscaped(const Escape& escape, const KeptUnits& kept,
                         const cpp::lang::String& value, OutputBuffer& page, std::string& scratch) {
  if (kept.shortAvx2 ? writeKeptAvx2(kept, value, page) : writeKeptInline(kept, value, page)) return;
  writeEscapedInFull(escape, kept, value, page, scratch);
}

}  // namespace htmlbuilder_detail
