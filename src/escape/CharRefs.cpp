// Character references: the named table and numbers, decoded as a browser
// decodes them; in attribute values they are decoded before the JavaScript
// and CSS lexers read the value.
#include "escape/CharRefs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "escape/ContextStates.h"
#include "escape/HtmlContext.h"
#include "text/OutputBuffer.h"

namespace htmlbuilder_detail {

using namespace tracker;

namespace {

// Decodes character references in two ways that share one table of names and one rule for numbers.
// matchCharRef() and decodeCharRefs() work on text held whole, while the ContextTracker methods
// take an attribute value byte by byte and keep an unfinished reference in the context between
// calls. There valueByte() collects the reference, resolveEntity() or flushEntity() ends it, and
// decodedByte() hands the resulting bytes to the lexer of the attribute's kind. A named reference
// collected this way is finally resolved by matchCharRef() too, so both ways agree on names.
struct NamedRef {
  const char* name;
  const char* value;
};
// The entries must be sorted by name in byte order, as lowerBound() does a binary search. A name
// that ends in ";" carries it in the table, because the lookups compare that byte too.
constexpr NamedRef kNamedRefs[] = {
#include "escape/CharRefTable.inc"
};
// Limits the scan in matchCharRef() to 32 letters and digits after the "&", plus a ";"; a longer
// table name would not be found.
constexpr std::size_t kLongestName = 32;

bool isAlnum(unsigned c) noexcept {
  return isAlpha(c) || isDigit(c);
}

// The table's entries from the first whose name is not below name[0, length).
const NamedRef* lowerBound(const char* name, std::size_t length) noexcept {
  return std::lower_bound(
      std::begin(kNamedRefs), std::end(kNamedRefs), length,
      [name](const NamedRef& ref, std::size_t n) {
        // Only the first n bytes count, so a longer name that starts with the searched bytes is
        // not below them. The search therefore lands on the first name with that prefix, which is
        // the exact name if there is one, since it sorts before its extensions.
        return std::strncmp(ref.name, name, n) < 0 ||
               (std::strncmp(ref.name, name, n) == 0 && std::strlen(ref.name) < n);
      });
}

const NamedRef* findName(const char* name, std::size_t length) noexcept {
  const NamedRef* ref = lowerBound(name, length);
  if (ref == std::end(kNamedRefs)) return nullptr;
  // The length is compared first, so that memcmp does not read past the end of a shorter table
  // name.
  return std::strlen(ref->name) == length && std::memcmp(ref->name, name, length) == 0 ? ref
                                                                                       : nullptr;
}

// Whether some name in the table starts with name[0, length).
bool beginsAName(const char* name, std::size_t length) noexcept {
  const NamedRef* ref = lowerBound(name, length);
  return ref != std::end(kNamedRefs) && std::strncmp(ref->name, name, length) == 0;
}

// Gives 16 for a byte that is no hex digit, so one comparison with the base rejects it: 'a' is 10,
// which passes below 16 but not below 10.
unsigned hexDigit(unsigned c) noexcept {
  if (isDigit(c)) return c - '0';
  const unsigned l = c | 0x20;
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : 16;
}

}  // namespace

void appendNumericCharRef(unsigned long number, std::string& out) {
  static constexpr unsigned short kWindows1252[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  unsigned c = static_cast<unsigned>(number);
  // The range test uses `number`, as the cast to unsigned may have dropped high bits. Zero,
  // surrogates and numbers past the last code point become U+FFFD.
  if (number == 0 || number > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = 0xFFFD;
  } else if (c >= 0x80 && c <= 0x9F) {
    // Numbers 0x80 to 0x9F are read as Windows-1252 bytes, as browsers do: 128 takes entry 0 and
    // gives U+20AC, the euro sign.
    c = kWindows1252[c - 0x80];
  }
  appendCodePoint(c, out);
}

// Expects `ref` to point at the "&", which it does not check. Returns the bytes taken, with "&"
// and any ";" counted, or 0 with `decoded` empty when there is no reference.
std::size_t matchCharRef(const char* ref, std::size_t available, bool inAttribute,
                         std::string& decoded) {
  decoded.clear();
  if (available < 2) return 0;
  const auto at = [ref](std::size_t i) { return static_cast<unsigned char>(ref[i]); };
  if (ref[1] == '#') {
    std::size_t i = 2;
    const bool hex = i < available && (at(i) | 0x20) == 'x';
    if (hex) ++i;
    const std::size_t digits = i;
    unsigned long number = 0;
    for (; i < available && hexDigit(at(i)) < (hex ? 16u : 10u); ++i) {
      // The cap sits one past the last code point, so a long run of digits cannot overflow and
      // still ends as U+FFFD.
      number = std::min(number * (hex ? 16 : 10) + hexDigit(at(i)), 0x110000ul);
    }
    if (i == digits) return 0;
    if (i < available && ref[i] == ';') ++i;
    appendNumericCharRef(number, decoded);
    return i;
  }
  std::size_t end = 1;
  while (end < available && end <= kLongestName && isAlnum(at(end))) ++end;
  if (end < available && ref[end] == ';') ++end;
  // Tries the longest name first and drops a byte each time. If the table has "not" but nothing
  // longer that fits, "&notit;" in text gives up "notit;", "notit" and "noti", then takes 4 bytes
  // and leaves "it;".
  for (std::size_t k = end; k > 1; --k) {
    const NamedRef* named = findName(ref + 1, k - 1);
    if (named == nullptr) continue;
    // In an attribute, a name without ";" before "=" or a letter or digit stays text, so that a
    // query such as "?a=1&copy=2" keeps its parameter.
    if (ref[k - 1] != ';' && inAttribute && k < available && (ref[k] == '=' || isAlnum(at(k)))) {
      return 0;
    }
    decoded = named->value;
    return k;
  }
  return 0;
}

std::string decodeCharRefs(const char* text, std::size_t length, bool inAttribute) {
  std::string out;
  std::string decoded;
  for (std::size_t i = 0; i < length;) {
    const std::size_t taken =
        text[i] == '&' ? matchCharRef(text + i, length - i, inAttribute, decoded) : 0;
    if (taken == 0) {
      out += text[i++];
    } else {
      // Decoded text is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
      out += decoded;
      i += taken;
    }
  }
  return out;
}

// The tracker reads a reference a byte at a time: `entity` holds "&" and
// the name so far, or "&#" / "&#x" with the number in entityNumber.
void ContextTracker::valueByte(unsigned char c) noexcept {
  HtmlContext& x = context_;
  // Judged on the raw byte, so the "&" that opens a reference already counts as the start of the
  // URL.
  if (x.attr == kUrlAttr && !isBlank(c)) x.urlStarted = 1;
  if (x.entityLength == 0) {
    if (c == '&') {
      x.entity[0] = '&';
      x.entityLength = 1;
      return;
    }
    decodedByte(c);
    return;
  }
  if (x.entityLength >= 2 && x.entity[1] == '#') {
    // The length alone tells the base: 3 means "&#x" is held, as digits go to entityNumber and not
    // into the buffer.
    const bool hex = x.entityLength == 3;
    if (x.entityLength == 2 && !x.entityDigits && (c | 0x20) == 'x') {
      x.entity[x.entityLength++] = static_cast<char>(c);
      return;
    }
    if (hexDigit(c) < (hex ? 16u : 10u)) {
      x.entityNumber = std::min(x.entityNumber * (hex ? 16 : 10) + hexDigit(c), 0x110000u);
      x.entityDigits = 1;
      return;
    }
    // Read before flushEntity() clears it. A ";" is swallowed only after digits; another byte is
    // handled afresh and may open a new reference.
    const bool digits = x.entityDigits != 0;
    flushEntity();
    if (!digits || c != ';') valueByte(c);
    return;
  }
  if (x.entityLength == 1 && c == '#') {
    x.entity[x.entityLength++] = '#';
    x.entityNumber = 0;
    x.entityDigits = 0;
    return;
  }
  if ((isAlnum(c) || c == ';') && x.entityLength < sizeof x.entity) {
    // The byte is stored on trial and kept only while some table name still starts with what is
    // held; otherwise it is taken back to zero below.
    x.entity[x.entityLength] = static_cast<char>(c);
    if (beginsAName(x.entity + 1, x.entityLength)) {
      ++x.entityLength;
      if (c == ';') resolveEntity(0);
      return;
    }
    x.entity[x.entityLength] = 0;
  }
  resolveEntity(c);
  valueByte(c);
}

// Ends the named reference in `entity` before `next` (0 when unknown, or
// when the reference has its ";"), decoded as the browser decodes it.
void ContextTracker::resolveEntity(unsigned char next) noexcept {
  HtmlContext& x = context_;
  char ref[sizeof x.entity + 1];
  std::size_t length = x.entityLength;
  std::memcpy(ref, x.entity, length);
  // A next byte that could not end the reference stands for any such byte.
  ref[length] = next == 0 ? ' ' : static_cast<char>(next);
  std::string decoded;
  const std::size_t taken = matchCharRef(ref, length + 1, true, decoded);
  clearEntity();
  // Sent to decodedByte() and not valueByte(), so that a decoded "&" does not open another
  // reference. When nothing matched, `taken` is 0 and the held bytes follow as plain text; `next`
  // is left to the caller.
  for (char b : decoded) decodedByte(static_cast<unsigned char>(b));
  for (std::size_t i = taken; i < length; ++i) decodedByte(static_cast<unsigned char>(ref[i]));
}

void ContextTracker::clearEntity() noexcept {
  HtmlContext& x = context_;
  x.entityLength = 0;
  x.entityNumber = 0;
  x.entityDigits = 0;
  // flushEntity() looks at entity[1] even when only "&" is held, so a leftover "#" would make it
  // take a bare "&" for a number.
  std::memset(x.entity, 0, sizeof x.entity);
}

// A reference left open where its attribute value ends or a value lands.
void ContextTracker::flushEntity() noexcept {
  HtmlContext& x = context_;
  if (x.entityLength == 0) return;
  if (x.entity[1] == '#') {
    if (x.entityDigits) {
      std::string decoded;
      appendNumericCharRef(x.entityNumber, decoded);
      clearEntity();
      for (char b : decoded) decodedByte(static_cast<unsigned char>(b));
      return;
    }
    // Without digits at most "&#x" is held, so 4 bytes are enough. The copy is needed because
    // clearEntity() wipes the buffer before the bytes are passed on.
    char ref[4];
    const std::uint8_t length = x.entityLength;
    std::memcpy(ref, x.entity, length);
    clearEntity();
    for (std::uint8_t i = 0; i < length; ++i) decodedByte(static_cast<unsigned char>(ref[i]));
    return;
  }
  resolveEntity(0);
}

void ContextTracker::decodedByte(unsigned char c) noexcept {
  switch (context_.attr) {
    case kJsAttr:
      jsStep(c);
      return;
    case kCssAttr:
      cssStep(c);
      return;
    case kSrcdocAttr:
      srcdocByte(c);
      return;
    case kUrlAttr:
      urlStep(c);
      return;
    default:
      return;
  }
}

}  // namespace htmlbuilder_detail
