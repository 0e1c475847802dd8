// The escapers of each context. Each works on code points (UTF-16 pairs
// joined) and writes UTF-8; what a context cannot carry is escaped in the
// context's own syntax (entities, \uXXXX, \XXXXXX, %XX) or filtered out.
#include "escape/ContextEscape.h"

#include "text/AsciiRuns.h"
#include "text/CpuFeatures.h"

#include <htmlbuilder/Escape.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace htmlbuilder_detail {

namespace {

const char kHex[] = "0123456789ABCDEF";

bool isAsciiAlnum(unsigned c) noexcept {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

bool isSurrogate(unsigned c) noexcept {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Walks the code points of UTF-16 units: pairs joined, an unpaired
// surrogate given as itself.
template <typename Visit>
void forEachCodePoint(const unsigned short* units, unsigned length, Visit visit) {
  for (unsigned i = 0; i < length; ++i) {
    unsigned c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    visit(c);
  }
}

void appendNumericReference(unsigned c, std::string& out) {
  out += "&#";
  out += std::to_string(c);
  out += ';';
}

// Whether HTML text, or an attribute value in `layer`, keeps the ASCII unit
// `c` as it is: all but the characters that end or start markup.
bool textKeepsAscii(unsigned c, EscapeLayer layer) noexcept {
  switch (c) {
    case '&':
    case '<':
    case '>':
    case '"':
    case '\'':
    case '\r':  // the parser would make CR LF one LF
    case 0:
      return false;
    default:
      break;
  }
  return layer != EscapeLayer::kUnquoted ||
         !(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '=' || c == '`');
}

// Whether the HTML layer `layer` over another escaper's text keeps `c`.
bool layerKeepsAscii(unsigned c, EscapeLayer layer) noexcept {
  return layer == EscapeLayer::kNone || textKeepsAscii(c, layer);
}

// HTML text and attribute values.
void appendText(unsigned c, EscapeLayer layer, std::string& out) {
  if (c < 0x80 && textKeepsAscii(c, layer)) {
    out += static_cast<char>(c);
    return;
  }
  switch (c) {
    case '&':
      out += "&amp;";
      return;
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    case '"':
      out += "&quot;";
      return;
    case '\'':
      out += "&#39;";
      return;
    case 0:
      appendNumericReference(0xFFFD, out);
      return;
    default:
      break;
  }
  if (c < 0x80) {
    appendNumericReference(c, out);  // CR, and the blanks of an unquoted value
    return;
  }
  appendCodePoint(isSurrogate(c) ? 0xFFFD : c, out);
}

// Whether escapeHtml rewrites the unit `c`: one of its five.
bool isHtmlSpecial(unsigned c) noexcept {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// The HTML layer over text another escaper wrote (ASCII signs only).
void appendLayer(const std::string& inner, EscapeLayer layer, std::string& out) {
  if (layer == EscapeLayer::kNone) {
    out += inner;
    return;
  }
  for (char c : inner) {
    const unsigned byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      appendText(byte, layer, out);
    } else {
      out += c;  // UTF-8 the inner escaper wrote
    }
  }
}

void appendJsUnit(unsigned unit, std::string& out) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[unit >> shift & 0xF];
}

// Signs that mean nothing inside a JavaScript string and nothing to HTML.
bool isJsStringSafe(unsigned c) noexcept {
  if (isAsciiAlnum(c)) return true;
  switch (c) {
    case ' ':
    case '_':
    case ',':
    case '.':
    case ':':
    case ';':
    case '!':
    case '?':
    case '@':
    case '#':
    case '%':
    case '*':
    case '+':
    case '-':
    case '~':
    case '^':
    case '|':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return c >= 0xA0 && c != 0x2028 && c != 0x2029 && !isSurrogate(c);
  }
}

// Whether a JavaScript string written as `escape` says keeps `c`: after
// "<" in a script "!" is escaped (no "<!--"), and past "<!--" "-" (no "-->");
// a template literal escapes "{", which would make "${" with a "$" before
// the value.
bool jsStringKeeps(const Escape& escape, unsigned c) noexcept {
  if (c == '{' && escape.kind == EscapeKind::kJsTemplate) return false;
  if (c == '!' && escape.slashFirst) return false;
  if (c == '-' && escape.dashEscaped) return false;
  return isJsStringSafe(c);
}

// A JavaScript string's content, escapes valid in JSON as well.
void appendJsString(const Escape& escape, const unsigned short* units, unsigned length,
                    std::string& out) {
  const bool regex = escape.kind == EscapeKind::kJsRegex;
  forEachCodePoint(units, length, [&](unsigned c) {
    const bool safe =
        regex ? isAsciiAlnum(c) || (c >= 0xA0 && c != 0x2028 && c != 0x2029 && !isSurrogate(c))
              : jsStringKeeps(escape, c);
    if (safe) {
      appendCodePoint(c, out);
    } else if (c >= 0x10000) {
      appendJsUnit(0xD800 + ((c - 0x10000) >> 10), out);
      appendJsUnit(0xDC00 + ((c - 0x10000) & 0x3FF), out);
    } else {
      appendJsUnit(c, out);
    }
  });
}

void appendCssString(const unsigned short* units, unsigned length, std::string& out) {
  forEachCodePoint(units, length, [&](unsigned c) {
    if (isSurrogate(c)) c = 0xFFFD;
    if (isAsciiAlnum(c) || c >= 0xA0) {
      appendCodePoint(c, out);
      return;
    }
    if (c == 0) c = 0xFFFD;
    // Six hex digits: no blank is needed to end the escape.
    out += '\\';
    for (int shift = 20; shift >= 0; shift -= 4) out += kHex[c >> shift & 0xF];
  });
}

// The bytes a URL component keeps as they are.
bool isUrlUnreserved(unsigned c) noexcept {
  return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void appendPercentEncoded(const unsigned short* units, unsigned length, std::string& out) {
  std::string bytes;
  forEachCodePoint(units, length, [&](unsigned c) {
    bytes.clear();
    appendCodePoint(isSurrogate(c) ? 0xFFFD : c, bytes);
    for (char b : bytes) {
      const unsigned u = static_cast<unsigned char>(b);
      if (isUrlUnreserved(u)) {
        out += b;
      } else {
        out += '%';
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
      }
    }
  });
}

// Whether a URL's scheme, if it has one, is one a link may take: the
// browser drops leading and trailing blanks and controls and every tab and
// newline before it reads the scheme, case-blind.
bool hasAllowedScheme(const unsigned short* units, unsigned length) {
  unsigned first = 0;
  while (first < length && units[first] <= 0x20) ++first;
  std::string scheme;
  for (unsigned i = first; i < length; ++i) {
    const unsigned c = units[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    if (c == '/' || c == '?' || c == '#' || c == '\\') return true;  // no scheme: relative
    const bool schemeByte = isAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
    if (!schemeByte || (scheme.empty() && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))) {
      return true;  // not a scheme: a relative path
    }
    scheme += static_cast<char>(c | 0x20);
    if (i + 1 == length) return true;  // no ":" at all
  }
  if (scheme.empty()) {
    // Nothing before the ":", or no ":": relative, unless it was the ":".
    return true;
  }
  for (const char* allowed : {"http", "https", "mailto", "tel"}) {
    if (scheme == allowed) return true;
  }
  return false;
}

// Whether a value that starts a resource URL keeps it on the page's origin
// as the URL parser reads it: no scheme, no "//" (nor "\\"), and not only
// slashes, which template text after it could make "//". Example:
// "../static" and "?v=2" are; "//cdn.evil", "/\tx/y" and "data:x" are not.
bool isPageRelative(const unsigned short* units, unsigned length) {
  std::u16string url;
  unsigned first = 0;
  while (first < length && units[first] <= 0x20) ++first;
  for (unsigned i = first; i < length; ++i) {
    if (units[i] != '\t' && units[i] != '\n' && units[i] != '\r') url += units[i];
  }
  const auto slash = [](char16_t c) { return c == '/' || c == '\\'; };
  if (url.size() >= 2 && slash(url[0]) && slash(url[1])) return false;
  if (!url.empty() && std::all_of(url.begin(), url.end(), slash)) return false;
  if (url.empty() || !isAsciiAlnum(url[0]) || (url[0] >= '0' && url[0] <= '9')) return true;
  for (char16_t c : url) {
    if (c == ':') return false;  // a scheme
    if (!isAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return true;
  }
  return true;
}

// A blank or a "," inside one URL of a list would start the next URL.
bool splitsUrlList(unsigned c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ',';
}

// Whether a byte right after a pending "&" would go on with its reference.
bool continuesReference(unsigned char c) noexcept {
  return isAsciiAlnum(c) || c == '#' || c == ';' || c == '=';
}

bool isFilterKept(unsigned c, const Escape& escape) noexcept {
  if (isAsciiAlnum(c)) return true;
  switch (escape.kind) {
    case EscapeKind::kFilterTagName:
      return false;
    case EscapeKind::kFilterAttrName:
      return c == '-' || c == '_';
    default:
      break;
  }
  if (c >= 0xA0) return !isSurrogate(c) && c != 0x2028 && c != 0x2029;
  switch (c) {
    case ' ':
      return escape.layer != EscapeLayer::kUnquoted;
    case '-':
      return escape.kind != EscapeKind::kFilterComment && !escape.dashEscaped;
    case '#':
    case '%':
    case '.':
    case ',':
    case '_':
      return true;
    default:
      return false;
  }
}

void appendName(const Escape& escape, const unsigned short* units, unsigned length,
                std::string& out) {
  std::string name;
  for (unsigned i = 0; i < length; ++i) {
    if (isFilterKept(units[i], escape)) name += static_cast<char>(units[i] | 0x20);
  }
  if (name.empty()) {
    // A value that filters to nothing still stands for a name, as one
    // that keeps letters does: the markup after it reads alike.
    if (length != 0) out += "zz";
    return;
  }
  if (completesGuardedName(escape, name.data(), name.size())) {
    out += "zz";
    return;
  }
  // A tag name starts with a letter.
  if (escape.kind == EscapeKind::kFilterTagName && escape.prefix == 0 && name[0] >= '0' &&
      name[0] <= '9') {
    out += "zz";
  }
  out += name;
}

}  // namespace

namespace {

// After a pending "&": the byte at out[at], when it would go on with the
// reference, as a numeric reference of its own.
void endReferenceAt(std::string& out, std::size_t at) {
  if (at >= out.size() || !continuesReference(static_cast<unsigned char>(out[at]))) return;
  const std::string reference = "&#" + std::to_string(static_cast<unsigned char>(out[at])) + ";";
  out.replace(at, 1, reference);
}

void appendEscapedValue(const Escape& escape, const unsigned short* units, unsigned length,
                        std::string& out);

}  // namespace

void appendEscaped(const Escape& escape, const unsigned short* units, unsigned length,
                   std::string& out) {
  if (escape.srcdocLayer != EscapeLayer::kNone) {
    // For the document inside the srcdoc (its pending "&" included), then
    // for the attribute.
    Escape inner = escape;
    inner.srcdocLayer = EscapeLayer::kNone;
    std::string innerOut;
    appendEscaped(inner, units, length, innerOut);
    appendLayer(innerOut, escape.srcdocLayer, out);
    return;
  }
  const std::size_t before = out.size();
  appendEscapedValue(escape, units, length, out);
  if (escape.ampFirst) endReferenceAt(out, before);
}

namespace {

void appendEscapedValue(const Escape& escape, const unsigned short* units, unsigned length,
                        std::string& out) {
  if (length == 0 && escape.quoteEmpty) {
    out += "\"\"";
    return;
  }
  std::string inner;
  switch (escape.kind) {
    case EscapeKind::kRaw:
      forEachCodePoint(units, length,
                       [&](unsigned c) { appendCodePoint(isSurrogate(c) ? 0xFFFD : c, out); });
      return;
    case EscapeKind::kResourceUrl:
    case EscapeKind::kUrl:
      if (escape.kind == EscapeKind::kResourceUrl ? !isPageRelative(units, length)
                                                  : !hasAllowedScheme(units, length)) {
        appendLayer(kHarmlessUrl, escape.layer, out);
        return;
      }
      [[fallthrough]];
    case EscapeKind::kText: {
      bool first = true;
      forEachCodePoint(units, length, [&](unsigned c) {
        if (first && escape.slashFirst && c == '/') {
          out += "&#47;";
        } else if (escape.listItem && splitsUrlList(c)) {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else if (first && escape.lfFirst && c == '\n') {
          out += "\n\n";
        } else {
          appendText(c, escape.layer, out);
        }
        first = false;
      });
      return;
    }
    case EscapeKind::kHtmlText:
      // As escapeHtml makes it: the five as entities, all else as it is.
      forEachCodePoint(units, length, [&](unsigned c) {
        if (isHtmlSpecial(c)) {
          appendText(c, EscapeLayer::kNone, out);
        } else {
          appendCodePoint(isSurrogate(c) ? 0xFFFD : c, out);
        }
      });
      return;
    case EscapeKind::kSrcdoc:
      forEachCodePoint(units, length,
                       [&](unsigned c) { appendText(c, EscapeLayer::kQuoted, inner); });
      // The inner document decodes once more: its own pending "&" too.
      if (escape.ampFirst) endReferenceAt(inner, 0);
      appendLayer(inner, escape.layer == EscapeLayer::kNone ? EscapeLayer::kQuoted : escape.layer,
                  out);
      return;
    case EscapeKind::kUrlPart:
      appendPercentEncoded(units, length, out);
      return;
    case EscapeKind::kJsString:
    case EscapeKind::kJsTemplate:
    case EscapeKind::kJsRegex:
      appendJsString(escape, units, length, inner);
      appendLayer(inner, escape.layer, out);
      return;
    case EscapeKind::kJsValue:
      inner += '"';
      appendJsString(escape, units, length, inner);
      inner += '"';
      appendLayer(inner, escape.layer, out);
      return;
    case EscapeKind::kCssString:
      appendCssString(units, length, inner);
      appendLayer(inner, escape.layer, out);
      return;
    case EscapeKind::kFilterTagName:
    case EscapeKind::kFilterAttrName:
      appendName(escape, units, length, out);
      return;
    case EscapeKind::kFilterNameBreak:
      out += '.';
      [[fallthrough]];
    case EscapeKind::kFilterText:
    case EscapeKind::kFilterComment: {
      const std::size_t before = out.size();
      forEachCodePoint(units, length, [&](unsigned c) {
        if (isFilterKept(c, escape)) appendCodePoint(c, out);
      });
      // Nothing kept: an "x" stands in, so that the text around it reads
      // as with any other value ("-" + "" + "->" would end a comment).
      if (out.size() == before && length != 0) out += 'x';
      return;
    }
  }
}

}  // namespace

namespace {

// Whether `escape` writes the unit `c` (no surrogate) as it is: what its
// escaper keeps, and then the HTML layer over it, which rewrites ASCII only.
bool keepsUnit(const Escape& escape, unsigned c) noexcept {
  switch (escape.kind) {
    case EscapeKind::kRaw:
      return true;
    case EscapeKind::kText:
      if (c >= 0x80) return true;
      if (escape.listItem && splitsUrlList(c)) return false;
      return !(c == '/' && escape.slashFirst) && !(c == '\n' && escape.lfFirst) &&
             textKeepsAscii(c, escape.layer);
    case EscapeKind::kHtmlText:
      return !isHtmlSpecial(c);
    case EscapeKind::kUrlPart:
      return isUrlUnreserved(c);
    case EscapeKind::kJsString:
    case EscapeKind::kJsTemplate:
      return jsStringKeeps(escape, c) && (c >= 0x80 || layerKeepsAscii(c, escape.layer));
    case EscapeKind::kJsRegex:
    case EscapeKind::kCssString:
      return isAsciiAlnum(c);
    default:
      return false;
  }
}

bool isKept(const KeptUnits& kept, unsigned c) noexcept {
  if (c < 128) return (kept.mask[c >> 6] >> (c & 63) & 1) != 0;
  if (c < 0xA0) return kept.c1Controls;
  return kept.nonAscii && !isSurrogate(c) && c != 0x2028 && c != 0x2029;
}

// The units of the mask's complement, for the vector test, when few enough.
void findSpecials(KeptUnits& kept) noexcept {
  AsciiSpecials& specials = kept.specials;
  unsigned c = 0;
  while (c < 128 && !isKept(kept, c)) ++c;
  if (c == 128) return;  // nothing kept
  kept.lowestKept = static_cast<unsigned char>(c);
#if defined(__SSE2__)
  specials.below = _mm_set1_epi8(static_cast<char>(c));
#endif
  for (; c < 128; ++c) {
    if (isKept(kept, c)) continue;
    if (specials.count == AsciiSpecials::kMax) return;  // too many: no vector test
    std::memset(specials.units[specials.count++], static_cast<int>(c), 16);
  }
  if (specials.count % 2 != 0) {
    std::memcpy(specials.units[specials.count], specials.units[specials.count - 1], 16);
    ++specials.count;
  }
  kept.vectorTest = true;
}

#if defined(HTMLBUILDER_AVX2_PATHS)
// Where the processor has AVX2, long runs are checked and narrowed 64 units
// a step (walkUnitsAvx2).

// The tests of a step: no byte is one `kept` rewrites. Bytes are ASCII, so
// that a byte used as a shuffle's index picks the entry of its low half.

// By two lookups: each byte's low half picks a row of bits, its high half the bit.
struct NoRewrittenBytes {
  static constexpr bool kAsciiOnly = true;
  __m256i byLow;
  __m256i bitOfHigh;

  HTMLBUILDER_AVX2 explicit NoRewrittenBytes(const KeptUnits& kept) noexcept
      : byLow(_mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kept.rewrittenByLow)))),
        bitOfHigh(_mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4,
                                   8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0)) {}
  // Nonzero in the bytes of `bytes` that byLow marks.
  HTMLBUILDER_AVX2 __m256i rewritten(__m256i bytes) const noexcept {
    const __m256i high4 = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
    return _mm256_and_si256(_mm256_shuffle_epi8(byLow, bytes),
                            _mm256_shuffle_epi8(bitOfHigh, high4));
  }
  HTMLBUILDER_AVX2 bool passes(__m256i low, __m256i high) const noexcept {
    const __m256i hits = _mm256_or_si256(rewritten(low), rewritten(high));
    return _mm256_testz_si256(hits, hits) != 0;
  }
  // Bit i set when byte i of `bytes` is rewritten.
  HTMLBUILDER_AVX2 unsigned rewrittenMask(__m256i bytes) const noexcept {
    const __m256i kept = _mm256_cmpeq_epi8(rewritten(bytes), _mm256_setzero_si256());
    return ~static_cast<unsigned>(_mm256_movemask_epi8(kept));
  }
};

// By one lookup, where kept.oneRewrittenPerLow: a byte equal to its entry.
struct NoRewrittenOfLow {
  static constexpr bool kAsciiOnly = true;
  __m256i ofLow;

  HTMLBUILDER_AVX2 explicit NoRewrittenOfLow(const KeptUnits& kept) noexcept
      : ofLow(_mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kept.rewrittenOfLow)))) {}
  HTMLBUILDER_AVX2 bool passes(__m256i low, __m256i high) const noexcept {
    const __m256i hits = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(ofLow, low), low),
                                         _mm256_cmpeq_epi8(_mm256_shuffle_epi8(ofLow, high), high));
    return _mm256_testz_si256(hits, hits) != 0;
  }
  HTMLBUILDER_AVX2 unsigned rewrittenMask(__m256i bytes) const noexcept {
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(ofLow, bytes), bytes)));
  }
};

// Writes the bytes of the units from `units` on, 64 a step, while each 64
// are ASCII units `kept` keeps, to `out` (room for `n` bytes), and then the
// last 1 to 63 of them in one step when they are (fewer than 16 with some
// before them again, where there are 16 in all); returns how many it wrote.
template <typename Test>
HTMLBUILDER_AVX2 std::uint32_t narrowKept(const unsigned short* units, std::uint32_t n, char* out,
                                          const Test& test) noexcept {
  const std::uint32_t done = walkUnitsAvx2(units, n, out, test);
  const std::uint32_t rest = n - done;
  if (rest == 0) return n;
  if (n >= 16 && rest < 64) {
    const std::uint32_t from = rest >= 16 ? done : n - 16;
    if (narrowShortAvx2(units + from, n - from, out + from, test)) return n;
  }
  return done;
}

HTMLBUILDER_AVX2 std::uint32_t narrowKeptAvx2(const unsigned short* units, std::uint32_t n,
                                              char* out, const KeptUnits& kept) noexcept {
  if (kept.oneRewrittenPerLow) return narrowKept(units, n, out, NoRewrittenOfLow(kept));
  return narrowKept(units, n, out, NoRewrittenBytes(kept));
}

#endif

// The test of OutputBuffer::appendUnits for a value an escape writes as it
// is only when it keeps every unit.
struct KeepsEscaped {
  const KeptUnits& kept;
  std::uint32_t narrowWide(const unsigned short* units, std::uint32_t n, char* out) const noexcept {
#if defined(HTMLBUILDER_AVX2_PATHS)
    return hasAvx2() ? narrowKeptAvx2(units, n, out, kept) : 0;
#else
    (void)units;
    (void)n;
    (void)out;
    return 0;
#endif
  }
#if defined(__SSE2__)
  bool keepsBytes(__m128i first, __m128i second) const noexcept {
    if (kept.vectorTest) return !hasSpecialBytes(kept.specials, first, second);
    return keepsBytes(first) && keepsBytes(second);
  }
  bool keepsBytes(__m128i bytes) const noexcept {
    if (kept.vectorTest) return !hasSpecialBytes(kept.specials, bytes, bytes);
    alignas(16) unsigned char each[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(each), bytes);
    for (const unsigned char c : each) {
      if (!isKept(kept, c)) return false;
    }
    return true;
  }
#endif
  bool keepsUnit(unsigned u) const noexcept { return isKept(kept, u); }
};

}  // namespace

KeptUnits keptUnits(const Escape& escape) noexcept {
  KeptUnits kept;
  kept.keepsEmpty = !escape.quoteEmpty;
  // Its first byte is looked at, or it is always escaped in full: none kept.
  if (escape.ampFirst || escape.srcdocLayer != EscapeLayer::kNone) return kept;
  Escape text = escape;
  // A URL's scheme is checked first; the text of an allowed one as text.
  if (escape.kind == EscapeKind::kUrl) text.kind = EscapeKind::kText;
  switch (text.kind) {
    case EscapeKind::kRaw:
    case EscapeKind::kText:
    case EscapeKind::kHtmlText:
    case EscapeKind::kJsString:
    case EscapeKind::kJsTemplate:
    case EscapeKind::kUrlPart:
    case EscapeKind::kJsRegex:
    case EscapeKind::kCssString:
      break;
    default:
      return kept;  // none
  }
  kept.none = false;
  for (unsigned c = 0; c < 128; ++c) {
    if (keepsUnit(text, c)) kept.mask[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  kept.c1Controls = keepsUnit(text, 0x80) && keepsUnit(text, 0x9F);
  // Past U+009F, the escapers treat all alike but surrogates and U+2028/9.
  kept.nonAscii = keepsUnit(text, 0xA0) && keepsUnit(text, 0xFFFD);
  findSpecials(kept);
  for (unsigned c = 0; c < 128; ++c) {
    if (!isKept(kept, c)) kept.rewrittenByLow[c & 15] |= static_cast<unsigned char>(1u << (c >> 4));
  }
  kept.oneRewrittenPerLow = true;
  std::memset(kept.rewrittenOfLow, 0xFF, sizeof kept.rewrittenOfLow);
  for (unsigned c = 0; c < 128; ++c) {
    if (isKept(kept, c)) continue;
    if (kept.rewrittenOfLow[c & 15] != 0xFF) kept.oneRewrittenPerLow = false;
    kept.rewrittenOfLow[c & 15] = static_cast<unsigned char>(c);
  }
  kept.inlineWrite = kept.vectorTest && escape.kind != EscapeKind::kUrl;
#if defined(HTMLBUILDER_AVX2_PATHS)
  kept.shortAvx2 = kept.inlineWrite && hasAvx2();
#endif
  return kept;
}

bool writeKeptInlineWide(const KeptUnits& kept, const cpp::lang::String& value,
                         OutputBuffer& page) {
  const unsigned length = value.length();
  if (!kept.nonAscii || page.room() < 3 * length) return false;
  // A unit the escape rewrites leaves the bytes written so far uncounted.
  const unsigned short* units = value.data();
  char* out = page.end();
  for (unsigned i = 0; i < length; ++i) {
    const unsigned c = units[i];
    if (!isKept(kept, c)) return false;  // surrogates among them
    out = putUtf8Unit(c, out);
  }
  page.commit(static_cast<std::uint32_t>(out - page.end()));
  return true;
}

#if defined(HTMLBUILDER_AVX2_PATHS)
// The longest value writeKeptAvx2 takes outside its String.
constexpr unsigned kShortRun = 4096;

// writeKeptAvx2 for a value inline in its String and a page with room for
// kInlineUnits bytes: the inline buffer loaded as 16 + 8 units, masked, and
// checked by one lookup of its 24 bytes.
template <typename Test>
HTMLBUILDER_AVX2 bool writeKeptInlineAvx2(const KeptUnits& kept, const cpp::lang::String& value,
                                          OutputBuffer& page, const Test& test) {
  const unsigned n = value.length();
  const unsigned short* keep = kKeepUnits + (kInlineUnits - n);
  const __m256i first =
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(value.data())),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep)));
  const __m128i last =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data() + 16)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + 16)));
  const __m256i all = _mm256_inserti128_si256(_mm256_setzero_si256(), last, 0);
  const __m256i pastAscii = _mm256_set1_epi16(static_cast<short>(0xFF80));
  if (__builtin_expect(!_mm256_testz_si256(_mm256_or_si256(first, all), pastAscii), 0)) {
    return writeKeptInlineWide(kept, value, page);
  }
  // Bytes 0-7 and 16-23 hold units 0-15, bytes 8-15 units 16-23, the rest 0.
  const __m256i bytes = _mm256_packus_epi16(first, all);
  // The units past n read as NUL: only the first n count.
  const unsigned units = (1u << n) - 1;
  const unsigned counted = (units & 0xFFu) | (units >> 16) << 8 | (units >> 8 & 0xFFu) << 16;
  if (__builtin_expect((test.rewrittenMask(bytes) & counted) != 0 || (n == 0 && !kept.keepsEmpty),
                       0)) {
    return false;
  }
  const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0xD8);
  char* out = page.end();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(ordered, 1));
  page.commit(n);
  return true;
}

HTMLBUILDER_AVX2 bool writeKeptAvx2(const KeptUnits& kept, const cpp::lang::String& value,
                                    OutputBuffer& page) {
  if (page.room() >= kInlineUnits && unitsAreInline(value)) {
    return kept.oneRewrittenPerLow
               ? writeKeptInlineAvx2(kept, value, page, NoRewrittenOfLow(kept))
               : writeKeptInlineAvx2(kept, value, page, NoRewrittenBytes(kept));
  }
  // A value of a sentence or a few paragraphs: checked and written here in
  // one pass, or, when one of its units is not ASCII or not kept, left to
  // the full writer, which reads it again (at most kShortRun units).
  const unsigned n = value.length();
  if (n < 16 || n > kShortRun || page.room() < n) return false;
  const std::uint32_t written =
      kept.oneRewrittenPerLow ? narrowKept(value.data(), n, page.end(), NoRewrittenOfLow(kept))
                              : narrowKept(value.data(), n, page.end(), NoRewrittenBytes(kept));
  if (written != n) return false;
  page.commit(n);
  return true;
}
#else
bool writeKeptAvx2(const KeptUnits&, const cpp::lang::String&, OutputBuffer&) {
  return false;
}
#endif

void writeEscapedInFull(const Escape& escape, const KeptUnits& kept, const cpp::lang::String& value,
                        OutputBuffer& page, std::string& scratch) {
  if (escape.kind == EscapeKind::kRaw) {
    page.appendUtf8(value);
    return;
  }
  // Most values need nothing: all units ones the escaper keeps, checked
  // as they are copied.
  const bool empty = value.length() == 0;
  if ((!empty || kept.keepsEmpty) && !kept.none &&
      (escape.kind != EscapeKind::kUrl || hasAllowedScheme(value.data(), value.length())) &&
      page.appendUnits(value.data(), value.length(), KeepsEscaped{kept})) {
    return;
  }
  scratch.clear();
  appendEscaped(escape, value.data(), value.length(), scratch);
  page.append(scratch.data(), static_cast<std::uint32_t>(scratch.size()));
}

}  // namespace htmlbuilder_detail

namespace htmlbuilder {

namespace {

using htmlbuilder_detail::Escape;
using htmlbuilder_detail::EscapeKind;
using htmlbuilder_detail::EscapeLayer;

std::string escapedUtf8(EscapeKind kind, const cpp::lang::String& text) {
  Escape escape;
  escape.kind = kind;
  escape.layer = kind == EscapeKind::kUrl ? EscapeLayer::kQuoted : EscapeLayer::kNone;
  std::string out;
  htmlbuilder_detail::appendEscaped(escape, text.data(), text.length(), out);
  return out;
}

}  // namespace

cpp::lang::String escapeJsString(const cpp::lang::String& text) {
  return cpp::lang::String(escapedUtf8(EscapeKind::kJsString, text));
}

std::string escapeJsStringUtf8(std::string_view text) {
  return escapedUtf8(EscapeKind::kJsString, cpp::lang::String(text));
}

cpp::lang::String escapeUrlComponent(const cpp::lang::String& text) {
  return cpp::lang::String(escapedUtf8(EscapeKind::kUrlPart, text));
}

std::string escapeUrlComponentUtf8(std::string_view text) {
  return escapedUtf8(EscapeKind::kUrlPart, cpp::lang::String(text));
}

cpp::lang::String escapeUrlAttribute(const cpp::lang::String& text) {
  return cpp::lang::String(escapedUtf8(EscapeKind::kUrl, text));
}

std::string escapeUrlAttributeUtf8(std::string_view text) {
  return escapedUtf8(EscapeKind::kUrl, cpp::lang::String(text));
}

}  // namespace htmlbuilder
