// The context tracker: HTML's tokenization states, with a JavaScript and a
// CSS lexer for the places that hold script and style.
#include "escape/HtmlContext.h"

#include <cstring>
#include <initializer_list>

namespace htmlbuilder_detail {

namespace {

// step() picks a handler by this state, and placeholder() picks the escape by it. A start tag
// leads from kData through kTagOpen and kTagName to the attribute states; its ">" leads back to
// data or, for a name in kSpecialElements, to one of the four content states.
enum HtmlState : std::uint8_t {
  kData,
  kRcdata,      // title, textarea: entities decoded, no tags
  kRawtext,     // style, xmp, iframe, noembed, noframes, noscript: no entities, no tags
  kScript,      // script data
  kPlaintext,   // everything after <plaintext> is text
  kTagOpen,     // after "<"
  kEndTagOpen,  // after "</"
  kTagName,
  kBeforeAttrName,
  kAttrName,
  kAfterAttrName,
  kBeforeAttrValue,
  kAttrValue,  // quote says which
  kAfterAttrValueQuoted,
  kSelfClosing,
  kMarkupDecl,  // after "<!": match counts the dashes of "<!--"
  kComment,     // match: dashes seen at the end; 3 means at the comment's start
  kBogusComment,
};

// What an attribute's value holds, set by startAttributeValue() from the name. Only kJsAttr and
// kCssAttr values are decoded and run through a lexer.
enum AttrKind : std::uint8_t { kPlain, kUrlAttr, kJsAttr, kCssAttr, kSrcdocAttr };

enum JsState : std::uint8_t {
  kJsExpr,
  kJsDq,
  kJsSq,
  kJsTemplate,
  kJsLineComment,
  kJsBlockComment,
  kJsRegex,
  kJsRegexClass,
};
// The bits of jsFlags. kRegexOk holds until a later token changes it and kJsLost until jsFlags is
// set anew for another attribute or tag; the others remember one byte for the next.
enum JsFlag : std::uint8_t {
  kRegexOk = 1,    // a "/" here starts a regular expression, not a division
  kJsEscape = 2,   // after a backslash
  kJsSlash = 4,    // after a "/" in an expression, not yet known what it starts
  kJsStar = 8,     // after a "*" in a block comment
  kJsDollar = 16,  // after a "$" in a template literal
  kJsLost = 32,    // ${...} nested deeper than the tracker follows
};

enum CssState : std::uint8_t { kCssValue, kCssDq, kCssSq, kCssComment };
enum CssFlag : std::uint8_t { kCssEscape = 1, kCssSlash = 2, kCssStar = 4 };

// The elements whose content is not HTML data.
enum Element : std::uint8_t { kNoElement, kScriptElement, kStyleElement, kOtherElement };

struct SpecialElement {
  const char* name;
  HtmlState state;
  Element element;
};
// Each name here is in kGuardedTags too, and a new one must be: after a value has written part of
// a tag name, endTag() finds no entry for it and treats what follows as data.
constexpr SpecialElement kSpecialElements[] = {
    {"script", kScript, kScriptElement},   {"style", kRawtext, kStyleElement},
    {"title", kRcdata, kOtherElement},     {"textarea", kRcdata, kOtherElement},
    {"xmp", kRawtext, kOtherElement},      {"iframe", kRawtext, kOtherElement},
    {"noembed", kRawtext, kOtherElement},  {"noframes", kRawtext, kOtherElement},
    {"noscript", kRawtext, kOtherElement}, {"plaintext", kPlaintext, kOtherElement},
};

// The attributes whose value is a URL.
constexpr const char* kUrlAttributes[] = {
    "href",   "src",         "action",     "formaction", "poster",   "cite",    "data",
    "srcset", "imagesrcset", "background", "codebase",   "manifest", "icon",    "longdesc",
    "usemap", "ping",        "profile",    "lowsrc",     "dynsrc",   "archive", "classid",
};

bool isBlank(unsigned c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// Setting bit 0x20 folds "A" (0x41) onto "a" (0x61), so one range test serves both cases.
bool isAlpha(unsigned c) noexcept {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool isDigit(unsigned c) noexcept {
  return c >= '0' && c <= '9';
}
char lower(unsigned c) noexcept {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
}
// Bytes from 0x80 up are parts of non-ASCII UTF-8 characters and count as letters, so a "/" after
// such a name is read as a division.
bool isIdentifierByte(unsigned c) noexcept {
  return isAlpha(c) || isDigit(c) || c == '_' || c == '$' || c >= 0x80;
}

// Appends `c` to a name buffer that keeps its first `size` bytes; the
// length goes on counting (to 255), so a long name matches no short one.
template <std::size_t kSize>
void appendName(char (&name)[kSize], std::uint8_t& length, unsigned c) noexcept {
  if (length < kSize) name[length] = lower(c);
  if (length < 255) ++length;
}

template <std::size_t kSize>
bool nameIs(const char (&name)[kSize], std::uint8_t length, const char* expected) noexcept {
  // A name longer than the buffer has only its start stored; n <= kSize keeps memcmp inside the
  // buffer.
  const std::size_t n = std::strlen(expected);
  return n == length && n <= kSize && std::memcmp(name, expected, n) == 0;
}

// The character a reference in an attribute value stands for, as far as
// the lexers care, or 0 when it is not one the tracker knows.
unsigned decodeReference(const char* entity, std::size_t length) noexcept {
  struct Named {
    const char* name;
    char c;
  };
  static constexpr Named kNamed[] = {
      {"quot", '"'},   {"apos", '\''},  {"amp", '&'},    {"lt", '<'},   {"gt", '>'},
      {"sol", '/'},    {"bsol", '\\'},  {"grave", '`'},  {"lcub", '{'}, {"rcub", '}'},
      {"lbrace", '{'}, {"rbrace", '}'}, {"dollar", '$'}, {"ast", '*'},  {"NewLine", '\n'},
      {"Tab", '\t'},   {"lpar", '('},   {"rpar", ')'},   {"lsqb", '['}, {"rsqb", ']'},
  };
  // The numeric form, decimal or hexadecimal: "#39" gives 39, and "#x27" gives 2, then 2 * 16 + 7
  // = 39, the single quote in both cases.
  if (length >= 2 && entity[0] == '#') {
    unsigned value = 0;
    const bool hex = (entity[1] | 0x20) == 'x';
    for (std::size_t i = hex ? 2 : 1; i < length; ++i) {
      const unsigned c = static_cast<unsigned char>(entity[i]);
      unsigned digit;
      if (isDigit(c)) {
        digit = c - '0';
      } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = (c | 0x20) - 'a' + 10;
      } else {
        return 0;
      }
      value = value * (hex ? 16 : 10) + digit;
      // Checked after each digit, so the next multiplication cannot overflow.
      if (value > 0x10FFFF) return 'a';
    }
    // Past ASCII, a character the lexers treat as a letter.
    return value == 0 ? 0xFFFD : value < 0x80 ? value : 'a';
  }
  for (const Named& named : kNamed) {
    if (std::strlen(named.name) == length && std::memcmp(named.name, entity, length) == 0) {
      return static_cast<unsigned char>(named.c);
    }
  }
  // 0 tells valueByte() that the name is unknown, and it hands the bytes on as they stand.
  return 0;
}

// The names a name filter guards: each name the name being written must not
// become; a name marked `prefix` guards every name that starts with it.
struct GuardedName {
  const char* name;
  bool prefix;
};
// A name's place in the table is its bit in Escape::names, both where namesStartingWith() sets it
// and where completesGuardedName() tests it.
constexpr GuardedName kGuardedTags[] = {
    {"script", false},   {"style", false},     {"title", false},   {"textarea", false},
    {"xmp", false},      {"iframe", false},    {"noembed", false}, {"noframes", false},
    {"noscript", false}, {"plaintext", false}, {"svg", false},     {"math", false},
};
constexpr GuardedName kGuardedAttributes[] = {
    {"on", true},      {"style", false},  {"href", false},       {"src", false},  {"srcset", false},
    {"srcdoc", false}, {"action", false}, {"formaction", false}, {"data", false}, {"xmlns", false},
    {"is", false},     {"poster", false}, {"background", false}, {"cite", false},
};

// The guarded names that a name starting with name[0, length) could become.
template <std::size_t kCount>
std::uint16_t namesStartingWith(const GuardedName (&guarded)[kCount], const char* name,
                                std::size_t length) noexcept {
  static_assert(kCount <= 16, "the names fit a 16-bit mask");
  // For the tag name "s" the result has bits 0, 1 and 10 (script, style, svg), that is 0x403. An
  // empty name keeps every entry's bit.
  std::uint16_t mask = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::size_t n = std::strlen(guarded[i].name);
    const std::size_t common = length < n ? length : n;
    if (std::memcmp(guarded[i].name, name, common) != 0) continue;
    // A name longer than the guarded one can no longer become it, unless the entry is a prefix:
    // "onc" keeps the bit of "on", while "hrefx" drops that of "href".
    if (length <= n || guarded[i].prefix) mask = static_cast<std::uint16_t>(mask | 1u << i);
  }
  return mask;
}

}  // namespace

// The template's own start of the name, escape.prefix bytes long, is already matched, so only the
// rest is compared. With "s" before the value, prefix is 1 and names holds script, style and svg:
// the value "cript" equals the rest of script and gives true, "pan" fits none and gives false.
bool completesGuardedName(const Escape& escape, const char* value, std::size_t length) noexcept {
  const bool tag = escape.kind == EscapeKind::kFilterTagName;
  const GuardedName* guarded = tag ? kGuardedTags : kGuardedAttributes;
  const std::size_t count = tag ? sizeof kGuardedTags / sizeof kGuardedTags[0]
                                : sizeof kGuardedAttributes / sizeof kGuardedAttributes[0];
  for (std::size_t i = 0; i < count; ++i) {
    if ((escape.names & (1u << i)) == 0) continue;
    const std::size_t n = std::strlen(guarded[i].name);
    if (escape.prefix >= n) {
      if (guarded[i].prefix) return true;  // the name starts with it already
      continue;
    }
    const char* rest = guarded[i].name + escape.prefix;
    const std::size_t restLength = n - escape.prefix;
    // For an empty value this is 0 and the comparison succeeds: the template's next text could
    // still supply the missing letters, so the answer is true.
    const std::size_t common = length < restLength ? length : restLength;
    if (std::memcmp(rest, value, common) != 0) continue;
    // The value could be completed into the name, or it starts with a guarded prefix.
    if (length <= restLength || guarded[i].prefix) return true;
  }
  return false;
}

// The buffers are compared whole, past their lengths too, so left-over bytes make two contexts
// differ. Code that empties a buffer should zero it, as flushEntity() does.
bool HtmlContext::operator==(const HtmlContext& o) const noexcept {
  return state == o.state && element == o.element && quote == o.quote && attr == o.attr &&
         match == o.match && endTag == o.endTag && urlStarted == o.urlStarted && js == o.js &&
         jsFlags == o.jsFlags && jsDepth == o.jsDepth &&
         std::memcmp(jsBraces, o.jsBraces, sizeof jsBraces) == 0 && css == o.css &&
         cssFlags == o.cssFlags && tagLength == o.tagLength &&
         std::memcmp(tagName, o.tagName, sizeof tagName) == 0 && attrLength == o.attrLength &&
         std::memcmp(attrName, o.attrName, sizeof attrName) == 0 &&
         entityLength == o.entityLength && std::memcmp(entity, o.entity, sizeof entity) == 0;
}

bool HtmlContext::atRest() const noexcept {
  return state == kData && match == 0;
}

// Null means that nothing is waiting to be closed. Plaintext counts as such because no end tag
// ends it.
const char* HtmlContext::openConstruct() const noexcept {
  switch (state) {
    case kData:
    case kPlaintext:
      return nullptr;
    case kRcdata:
    case kRawtext:
      return element == kStyleElement ? "a style element" : "an element's raw text";
    case kScript:
      return "a script";
    case kAttrValue:
      return "an attribute value";
    case kMarkupDecl:
    case kComment:
    case kBogusComment:
      return "a comment";
    default:
      return "a tag";
  }
}

// All the state is in context_, so a tag, comment or string may be split anywhere between two
// calls.
void ContextTracker::text(const char* first, std::size_t length) noexcept {
  for (std::size_t i = 0; i < length; ++i) step(static_cast<unsigned char>(first[i]));
}

void ContextTracker::step(unsigned char c) noexcept {
  HtmlContext& x = context_;
  switch (x.state) {
    case kData:
      if (c == '<') x.state = kTagOpen;
      return;
    case kPlaintext:
      return;
    case kRcdata:
    case kRawtext:
    case kScript:
      contentStep(c);
      return;
    case kTagOpen:
    case kEndTagOpen:
    case kMarkupDecl:
      tagOpenStep(c);
      return;
    case kComment:
    case kBogusComment:
      commentStep(c);
      return;
    case kAttrValue:
      attributeValueStep(c);
      return;
    default:
      tagStep(c);
      return;
  }
}

// After "<", "</" or "<!": what the markup turns out to be.
void ContextTracker::tagOpenStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  if (x.state == kMarkupDecl) {
    if (c == '-' && x.match == 0) {
      x.match = 1;
    } else if (c == '-' && x.match == 1) {
      x.state = kComment;
      x.match = 3;  // at the comment's start, where "-->" and ">" end it at once
    } else {
      // Any other declaration is skipped up to its ">", so a doctype is read as a bogus comment
      // too.
      x.state = kBogusComment;
      x.match = 0;
      if (c == '>') x.state = kData;
    }
    return;
  }
  if (x.state == kTagOpen) {
    if (c == '!') {
      x.state = kMarkupDecl;
      x.match = 0;
    } else if (c == '/') {
      x.state = kEndTagOpen;
    } else if (c == '?') {
      x.state = kBogusComment;
    } else if (isAlpha(c)) {
      x.state = kTagName;
      x.endTag = 0;
      x.tagLength = 0;
      appendName(x.tagName, x.tagLength, c);
    } else {
      x.state = kData;
      // The first "<" was plain text, but in "<<b" the second one may open a tag itself.
      if (c == '<') x.state = kTagOpen;
    }
    return;
  }
  // After "</".
  if (isAlpha(c)) {
    x.state = kTagName;
    // Start and end tags share kTagName and the attribute states; this flag is what keeps endTag()
    // from opening special content for a closing name.
    x.endTag = 1;
    x.tagLength = 0;
    appendName(x.tagName, x.tagLength, c);
  } else if (c == '>') {
    x.state = kData;
  } else {
    x.state = kBogusComment;
  }
}

void ContextTracker::commentStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  if (x.state == kBogusComment) {
    if (c == '>') x.state = kData;
    return;
  }
  if (c == '>' && (x.match >= 2)) {  // "-->", or "<!-->" and "<!--->" at the start
    x.state = kData;
    // atRest() needs match to be 0 as well as the data state.
    x.match = 0;
  } else if (c == '-') {
    // Dashes right after the opening take match from 3 to 4 to 2, elsewhere from 0 to 1 to 2.
    // Further dashes leave it at 2, so "--->" ends a comment as "-->" does.
    x.match = x.match == 3 ? 4 : x.match == 4 ? 2 : x.match < 2 ? x.match + 1 : 2;
  } else if (c == '!' && x.match == 2) {
    x.match = 5;  // "--!" then ">" ends the comment too
  } else {
    x.match = 0;
  }
  if (x.match == 5 && c == '>') x.state = kData;
}

// The bytes that end a name or a quoted value: a blank moves to
// `afterBlank`, "/" to the self-closing state, ">" ends the tag. Returns
// whether `c` was one of them.
bool ContextTracker::tagBoundary(unsigned char c, std::uint8_t afterBlank) noexcept {
  if (isBlank(c)) {
    context_.state = afterBlank;
  } else if (c == '/') {
    context_.state = kSelfClosing;
  } else if (c == '>') {
    endTag();
  } else {
    return false;
  }
  return true;
}

// Tag names, attribute names and the places between them.
void ContextTracker::tagStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  switch (x.state) {
    case kTagName:
      if (!tagBoundary(c, kBeforeAttrName)) appendName(x.tagName, x.tagLength, c);
      return;
    case kSelfClosing:
      if (c == '>') {
        // The slash changes nothing about what follows: "<script/>" opens script content just as
        // "<script>" does.
        endTag();
        return;
      }
      // A "/" without ">" is passed over: in "<a/b" the b starts an attribute name. The
      // kBeforeAttrName case deals with every byte itself, so the nested call goes no deeper.
      x.state = kBeforeAttrName;
      tagStep(c);
      return;
    case kBeforeAttrName:
      if (isBlank(c)) return;
      if (c == '/') {
        x.state = kSelfClosing;
      } else if (c == '>') {
        endTag();
      } else {
        // Any other byte starts a name here, even "=", as in HTML.
        x.state = kAttrName;
        x.attrLength = 0;
        appendName(x.attrName, x.attrLength, c);
      }
      return;
    case kAttrName:
      if (tagBoundary(c, kAfterAttrName)) return;
      if (c == '=') {
        x.state = kBeforeAttrValue;
      } else {
        appendName(x.attrName, x.attrLength, c);
      }
      return;
    case kAfterAttrName:
      if (isBlank(c)) return;
      if (c == '=') {
        x.state = kBeforeAttrValue;
        return;
      }
      // The name had no value, so this byte is read as one before a new name: in "a b=1" it is the
      // b.
      x.state = kBeforeAttrName;
      tagStep(c);
      return;
    case kBeforeAttrValue:
      if (isBlank(c)) return;
      if (c == '>') {
        endTag();
        return;
      }
      // An opening quote is used up here, while the first byte of an unquoted value belongs to the
      // value. It is passed on only after startAttributeValue() has set the kind that decides its
      // lexer.
      x.quote = c == '"' || c == '\'' ? c : 0;
      startAttributeValue();
      if (x.quote == 0) attributeValueStep(c);
      return;
    case kAfterAttrValueQuoted:
      if (!tagBoundary(c, kBeforeAttrName)) {
        x.state = kBeforeAttrName;
        tagStep(c);
      }
      return;
    default:
      return;
  }
}

// The attribute's kind comes from its name.
void ContextTracker::startAttributeValue() noexcept {
  HtmlContext& x = context_;
  x.state = kAttrValue;
  x.urlStarted = 0;
  x.entityLength = 0;
  x.attr = kPlain;
  if (x.attrLength == 0xFF) {
    x.attr = kPlain;  // a name a value wrote: filtered to one of no special kind
  } else if (x.attrLength >= 2 && x.attrName[0] == 'o' && x.attrName[1] == 'n') {
    // Only the first two letters are tested, so handler names need no list. The lexer starts anew,
    // or a string left open in an earlier handler would run on into this one.
    x.attr = kJsAttr;
    x.js = kJsExpr;
    x.jsFlags = kRegexOk;
    x.jsDepth = 0;
  } else if (nameIs(x.attrName, x.attrLength, "style")) {
    x.attr = kCssAttr;
    x.css = kCssValue;
    x.cssFlags = 0;
  } else if (nameIs(x.attrName, x.attrLength, "srcdoc")) {
    x.attr = kSrcdocAttr;
  } else {
    for (const char* name : kUrlAttributes) {
      if (nameIs(x.attrName, x.attrLength, name)) x.attr = kUrlAttr;
    }
  }
}

void ContextTracker::attributeValueStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  // An unquoted value does not end at "/": in href=/a/b both slashes belong to the URL.
  const bool ends = x.quote != 0 ? c == x.quote : isBlank(c) || c == '>';
  if (!ends) {
    valueByte(c);
    return;
  }
  // The bytes of an unfinished reference belong to this value, so its lexer gets them before the
  // state moves on.
  flushEntity();
  if (x.quote != 0) {
    x.state = kAfterAttrValueQuoted;
  } else if (c == '>') {
    endTag();
  } else {
    x.state = kBeforeAttrName;
  }
}

// A byte of an attribute value, character references decoded for the lexers.
void ContextTracker::valueByte(unsigned char c) noexcept {
  HtmlContext& x = context_;
  // Leading blanks do not start a URL: a placeholder after them still gets kUrl, while one after
  // "/u/" gets kUrlPart.
  if (x.attr == kUrlAttr && !isBlank(c)) x.urlStarted = 1;
  if (x.attr != kJsAttr && x.attr != kCssAttr) return;
  // entity holds the "&" and the name read so far. Browsers decode references before they run a
  // handler, so &quot; in an onclick value has to open a string in the lexer just as a plain quote
  // does.
  if (x.entityLength != 0) {
    if (c == ';') {
      const unsigned decoded = decodeReference(x.entity + 1, x.entityLength - 1u);
      if (decoded != 0) {
        x.entityLength = 0;
        decodedByte(decoded);
        return;
      }
      flushEntity();
      decodedByte(c);
      return;
    }
    // The bound keeps the write inside entity; a name that does not fit falls through and is
    // flushed as ordinary bytes.
    if ((isAlpha(c) || isDigit(c) || c == '#') && x.entityLength < sizeof x.entity) {
      x.entity[x.entityLength++] = static_cast<char>(c);
      return;
    }
    // Without ";", the legacy names are decoded all the same.
    const char* name = x.entity + 1;
    const std::size_t n = x.entityLength - 1u;
    // In attributes HTML leaves "&lt=" and "&ltx" undecoded, so a name without ";" counts only
    // before another kind of byte, such as a blank.
    if (!(isAlpha(c) || isDigit(c) || c == '=')) {
      for (const char* legacy : {"quot", "amp", "lt", "gt"}) {
        if (std::strlen(legacy) == n && std::memcmp(legacy, name, n) == 0) {
          x.entityLength = 0;
          decodedByte(decodeReference(legacy, n));
          valueByte(c);
          return;
        }
      }
    }
    // flushEntity() empties the buffer, so the nested call cannot come back here. The byte may
    // then start a reference of its own, as the second "&" in "&&" does.
    flushEntity();
    valueByte(c);
    return;
  }
  if (c == '&') {
    x.entity[0] = '&';
    x.entityLength = 1;
    return;
  }
  decodedByte(c);
}

// Hands the held bytes, "&" included, to the lexer undecoded, then zeroes the buffer because
// operator== compares all of it.
void ContextTracker::flushEntity() noexcept {
  HtmlContext& x = context_;
  const std::uint8_t length = x.entityLength;
  x.entityLength = 0;
  for (std::uint8_t i = 0; i < length; ++i) decodedByte(static_cast<unsigned char>(x.entity[i]));
  std::memset(x.entity, 0, sizeof x.entity);
}

void ContextTracker::decodedByte(unsigned char c) noexcept {
  if (context_.attr == kJsAttr) jsStep(c);
  if (context_.attr == kCssAttr) cssStep(c);
}

// A tag ends at its ">": the content that follows depends on its name.
void ContextTracker::endTag() noexcept {
  // Nothing of the tag's attributes outlives it: equal contexts after equal content.
  HtmlContext x;
  // contentStep() leaves the element's name in tagName when its end tag comes, so without this
  // test "</script>" would find its entry and open the script again.
  if (!context_.endTag) {
    for (const SpecialElement& special : kSpecialElements) {
      if (!nameIs(context_.tagName, context_.tagLength, special.name)) continue;
      x.state = special.state;
      x.element = special.element;
      // The name is kept: its end tag ends the content.
      std::memcpy(x.tagName, context_.tagName, sizeof x.tagName);
      x.tagLength = context_.tagLength;
      // At the start of a script no operand stands before a "/", so it begins a regular
      // expression.
      x.jsFlags = kRegexOk;
      break;
    }
  }
  context_ = x;
}

// RCDATA, raw text and script data: the element's own end tag ends them.
void ContextTracker::contentStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  const std::size_t nameLength = x.tagLength;
  // match is 1 after "<", 2 after "</", then 2 plus the letters matched. "</style" brings it to 7,
  // and 7 - 2 is the length of the name, so a blank, "/" or ">" now ends the content. In
  // "</styles" the extra s sets match back to 0 instead.
  if (x.match >= 2 && static_cast<std::size_t>(x.match - 2) == nameLength &&
      (isBlank(c) || c == '/' || c == '>')) {
    x.element = kNoElement;
    x.match = 0;
    x.endTag = 1;
    x.state = kTagName;
    tagStep(c);
    return;
  }
  if (x.match == 1 && c == '/') {
    x.match = 2;
  } else if (x.match >= 2 && static_cast<std::size_t>(x.match - 2) < nameLength &&
             lower(c) == x.tagName[x.match - 2]) {
    ++x.match;
  } else {
    // The byte that breaks a match may itself begin the next one, as the second "<" does in
    // "<</style>".
    x.match = c == '<' ? 1 : 0;
  }
  // The lexer sees the bytes of a possible end tag as well, since they are script or style until
  // the whole name has been matched.
  if (x.element == kScriptElement) jsStep(c);
  if (x.element == kStyleElement) cssStep(c);
}

void ContextTracker::jsStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  std::uint8_t& f = x.jsFlags;
  switch (x.js) {
    case kJsExpr:
      jsExpressionStep(c);
      return;
    case kJsDq:
    case kJsSq:
      if (f & kJsEscape) {
        f &= ~kJsEscape;
      } else if (c == '\\') {
        f |= kJsEscape;
      } else if (c == (x.js == kJsDq ? '"' : '\'') || c == '\n' || c == '\r') {
        // An unescaped line break ends the string too, because such a literal cannot span lines. A
        // string is an operand, so a "/" after it divides.
        x.js = kJsExpr;
        f &= ~kRegexOk;
      }
      return;
    case kJsTemplate:
      if (f & kJsEscape) {
        // An escaped "$" opens nothing, so a "{" after it stays text.
        f &= ~(kJsEscape | kJsDollar);
        return;
      }
      if (c == '\\') {
        f |= kJsEscape;
      } else if (c == '`') {
        x.js = kJsExpr;
        f &= ~(kRegexOk | kJsDollar);
        return;
      } else if (c == '{' && (f & kJsDollar)) {
        if (x.jsDepth < sizeof x.jsBraces) {
          // Each open ${ gets an entry that counts the plain braces inside it, so that its own "}"
          // can be told from theirs.
          x.jsBraces[x.jsDepth++] = 0;
        } else {
          // No entry is left, so the "}" that ends this level cannot be told apart. From here on
          // jsEscape() filters every value.
          f |= kJsLost;
        }
        x.js = kJsExpr;
        f = static_cast<std::uint8_t>((f & kJsLost) | kRegexOk);
        return;
      }
      if (c == '$') {
        f |= kJsDollar;
      } else {
        f &= ~kJsDollar;
      }
      return;
    case kJsLineComment:
      // kRegexOk stays as it was before the comment, so a comment does not change what a later "/"
      // means.
      if (c == '\n' || c == '\r') x.js = kJsExpr;
      return;
    case kJsBlockComment:
      if (c == '/' && (f & kJsStar)) {
        x.js = kJsExpr;
        f &= ~kJsStar;
      } else if (c == '*') {
        f |= kJsStar;
      } else {
        f &= ~kJsStar;
      }
      return;
    case kJsRegex:
    case kJsRegexClass:
      if (f & kJsEscape) {
        f &= ~kJsEscape;
      } else if (c == '\\') {
        f |= kJsEscape;
      } else if (c == '\n' || c == '\r') {
        x.js = kJsExpr;
      } else if (x.js == kJsRegexClass) {
        // Between brackets a "/" is an ordinary character and does not end the expression; "]" has
        // to come first.
        if (c == ']') x.js = kJsRegex;
      } else if (c == '[') {
        x.js = kJsRegexClass;
      } else if (c == '/') {
        x.js = kJsExpr;
        f &= ~kRegexOk;
      }
      return;
    default:
      return;
  }
}

void ContextTracker::jsExpressionStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  std::uint8_t& f = x.jsFlags;
  // The byte after a "/" settles what it was. In "a / b" the a cleared kRegexOk, so it is a
  // division; in "= /b/" the "=" had set it, so a regular expression starts.
  if (f & kJsSlash) {
    f &= ~kJsSlash;
    if (c == '/') {
      x.js = kJsLineComment;
      return;
    }
    if (c == '*') {
      x.js = kJsBlockComment;
      // Without the star flag at the start, the star that opens the comment cannot also close it
      // with a "/" right after.
      f &= ~kJsStar;
      return;
    }
    if (f & kRegexOk) {
      x.js = kJsRegex;
      // This byte is already part of the expression and may be a "[" or a backslash, so the regex
      // state must see it.
      jsStep(c);
      return;
    }
    f |= kRegexOk;  // it was a division
  }
  // Blanks leave kRegexOk alone, so the "/" in "a /" is read like the one in "a/".
  if (isBlank(c)) return;
  switch (c) {
    case '/':
      f |= kJsSlash;
      return;
    case '"':
      x.js = kJsDq;
      return;
    case '\'':
      x.js = kJsSq;
      return;
    case '`':
      x.js = kJsTemplate;
      f &= ~kJsDollar;
      return;
    case '{':
      if (x.jsDepth != 0) ++x.jsBraces[x.jsDepth - 1];
      f |= kRegexOk;
      return;
    case '}':
      // In ${ {a:1} } the inner "{" raises the count to 1 and the first "}" takes it back to 0.
      // The second "}" finds 0, so it closes the substitution and the template literal goes on.
      if (x.jsDepth != 0 && x.jsBraces[x.jsDepth - 1] == 0) {
        x.jsBraces[--x.jsDepth] = 0;
        x.js = kJsTemplate;
        f &= ~kJsDollar;
        return;
      }
      if (x.jsDepth != 0) --x.jsBraces[x.jsDepth - 1];
      f |= kRegexOk;
      return;
    case ')':
    case ']':
      f &= ~kRegexOk;
      return;
    default:
      if (isIdentifierByte(c) || c == '.') {
        f &= ~kRegexOk;
      } else {
        f |= kRegexOk;
      }
  }
}

// Gets the bytes of a style element from contentStep() as they are, and those of a style attribute
// from decodedByte() with references decoded. Outside strings and comments, only quotes, "/",
// backslash and a "*" after "/" matter.
void ContextTracker::cssStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  std::uint8_t& f = x.cssFlags;
  switch (x.css) {
    case kCssValue:
      if ((f & kCssSlash) && c == '*') {
        x.css = kCssComment;
        f = 0;
        return;
      }
      f &= ~kCssSlash;
      if (f & kCssEscape) {
        f &= ~kCssEscape;
      } else if (c == '\\') {
        f |= kCssEscape;
      } else if (c == '"') {
        x.css = kCssDq;
      } else if (c == '\'') {
        x.css = kCssSq;
      } else if (c == '/') {
        f |= kCssSlash;
      }
      return;
    case kCssDq:
    case kCssSq:
      if (f & kCssEscape) {
        f &= ~kCssEscape;
      } else if (c == '\\') {
        f |= kCssEscape;
      } else if (c == (x.css == kCssDq ? '"' : '\'') || c == '\n' || c == '\r' || c == '\f') {
        x.css = kCssValue;
      }
      return;
    case kCssComment:
      if ((f & kCssStar) && c == '/') {
        x.css = kCssValue;
        f = 0;
      } else {
        // In a run of stars each one sets the flag again, so the last star before a "/" still
        // closes the comment.
        f = c == '*' ? kCssStar : 0;
      }
      return;
    default:
      return;
  }
}

Escape ContextTracker::jsEscape() noexcept {
  HtmlContext& x = context_;
  std::uint8_t& f = x.jsFlags;
  Escape e;
  if (f & kJsLost) {
    e.kind = EscapeKind::kFilterText;
    note_ = PlaceNote::kFiltered;
    return e;
  }
  if (x.js == kJsExpr && (f & kJsSlash)) {
    // A "/" before the value: a regular expression starts, or a division.
    f &= ~kJsSlash;
    // With "= /" before the value kRegexOk is set, and the value stands inside a regular
    // expression. With "a/" it is clear, and the value is the divisor.
    if (f & kRegexOk) {
      x.js = kJsRegex;
    } else {
      f |= kRegexOk;
    }
  }
  switch (x.js) {
    case kJsExpr:
      e.kind = EscapeKind::kJsValue;
      f &= ~kRegexOk;  // a string literal is an operand
      return e;
    case kJsDq:
    case kJsSq:
    case kJsTemplate:
      e.kind = EscapeKind::kJsString;
      if (f & kJsEscape) note_ = PlaceNote::kAfterBackslash;
      // The value now stands right after the backslash or "$". If the flags stayed, a "{" after
      // the value would open a substitution, or the next byte would count as escaped.
      f &= ~(kJsEscape | kJsDollar);
      return e;
    case kJsRegex:
    case kJsRegexClass:
      e.kind = EscapeKind::kJsRegex;
      if (f & kJsEscape) note_ = PlaceNote::kAfterBackslash;
      f &= ~kJsEscape;
      return e;
    default:  // comments
      e.kind = EscapeKind::kFilterText;
      note_ = PlaceNote::kFiltered;
      return e;
  }
}

Escape ContextTracker::cssEscape() noexcept {
  HtmlContext& x = context_;
  Escape e;
  // A "*" or a quote after the value must not pair with a "/" or backslash from before it.
  x.cssFlags &= ~(kCssSlash | kCssEscape);
  if (x.css == kCssDq || x.css == kCssSq) {
    e.kind = EscapeKind::kCssString;
  } else {
    e.kind = EscapeKind::kFilterText;
    note_ = PlaceNote::kFiltered;
  }
  return e;
}

// Picks the escape for where the tracker stands, then moves the context past a value whose text it
// does not know. It changes state, so it must run once for each placeholder, in document order
// with the calls of text().
Escape ContextTracker::placeholder() noexcept {
  HtmlContext& x = context_;
  note_ = PlaceNote::kNone;
  Escape e;
  switch (x.state) {
    case kRcdata:
      if (x.match >= 2) break;
      // The text ends in "<" here, and a value that starts with "/" would turn it into "</";
      // slashFirst reports this.
      e.slashFirst = x.match == 1;
      x.match = 0;
      e.kind = EscapeKind::kText;
      return e;
    case kData:
    case kPlaintext:
      e.kind = EscapeKind::kText;
      return e;
    case kScript:
      if (x.match >= 2) break;  // inside "</scr...": filtered below
      // A value never goes on with an end tag: its "/" is escaped.
      x.match = 0;
      return jsEscape();
    case kRawtext:
      // From match 2 on, "</" and perhaps some letters of the name stand before the value, which
      // could complete the end tag, so the filter below applies.
      if (x.element == kStyleElement && x.match < 2) {
        x.match = 0;
        return cssEscape();
      }
      break;
    case kTagOpen:
      // The value starts the tag name.
      x.state = kTagName;
      x.endTag = 0;
      x.tagLength = 0;
      std::memset(x.tagName, 0, sizeof x.tagName);
      [[fallthrough]];
    case kTagName:
      e.kind = EscapeKind::kFilterTagName;
      e.prefix = x.tagLength;
      // Names are guarded in start tags only, since an end tag opens no content. The length test
      // keeps the comparison inside tagName.
      e.names = x.endTag || x.tagLength > sizeof x.tagName
                    ? 0
                    : namesStartingWith(kGuardedTags, x.tagName, x.tagLength);
      note_ = PlaceNote::kFiltered;
      // The name is no longer known; no guarded name can come of it.
      x.tagLength = 0xFF;
      return e;
    case kBeforeAttrName:
    case kAfterAttrName:
    case kSelfClosing:
    case kAfterAttrValueQuoted:
      x.state = kAttrName;
      x.attrLength = 0;
      std::memset(x.attrName, 0, sizeof x.attrName);
      [[fallthrough]];
    case kAttrName:
      e.kind = EscapeKind::kFilterAttrName;
      e.prefix = x.attrLength;
      // The length is capped because attrLength counts on past the end of the buffer.
      e.names =
          namesStartingWith(kGuardedAttributes, x.attrName,
                            x.attrLength < sizeof x.attrName ? x.attrLength : sizeof x.attrName);
      note_ = PlaceNote::kFiltered;
      // appendName() stops counting at 255, so the mark survives text that goes on with the name,
      // until startAttributeValue() reads it.
      x.attrLength = 0xFF;
      return e;
    case kBeforeAttrValue:
      x.quote = 0;
      startAttributeValue();
      // The state is kAttrValue now, so the nested call takes that branch. quoteEmpty marks a
      // value with only "=" before it: written as nothing, it would let the next attribute be read
      // as the value.
      e = placeholder();
      e.quoteEmpty = true;
      return e;
    case kAttrValue: {
      flushEntity();
      e.layer = x.quote != 0 ? EscapeLayer::kQuoted : EscapeLayer::kUnquoted;
      switch (x.attr) {
        case kUrlAttr:
          e.kind = x.urlStarted ? EscapeKind::kUrlPart : EscapeKind::kUrl;
          // A second placeholder in the same URL gets kUrlPart, even when the first value turns
          // out to be empty.
          x.urlStarted = 1;
          return e;
        case kJsAttr: {
          // jsEscape() returns a new Escape, so the layer is saved here and put back after the
          // call.
          const EscapeLayer layer = e.layer;
          e = jsEscape();
          e.layer = layer;
          return e;
        }
        case kCssAttr: {
          const EscapeLayer layer = e.layer;
          e = cssEscape();
          e.layer = layer;
          return e;
        }
        case kSrcdocAttr:
          e.kind = EscapeKind::kSrcdoc;
          return e;
        default:
          e.kind = EscapeKind::kText;
          return e;
      }
    }
    default:
      break;
  }
  // Comments, raw text, markup declarations, a half-read end tag.
  const bool comment = x.state == kComment || x.state == kMarkupDecl || x.state == kBogusComment;
  e.kind = comment ? EscapeKind::kFilterComment : EscapeKind::kFilterText;
  note_ = PlaceNote::kFiltered;
  return e;
}

}  // namespace htmlbuilder_detail
