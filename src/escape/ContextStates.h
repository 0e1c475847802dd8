// The tracker's states and the byte helpers its files share. Internal to
// the tracker: HtmlStates.cpp (HTML's tokenizer), JsLexer.cpp, CssLexer.cpp,
// CharRefs.cpp (character references), UrlParts.cpp and GuardedNames.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace htmlbuilder_detail {
namespace tracker {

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
  kForeignScript,  // <script> or <style> in <svg> or <math>: markup, read decoded by a lexer
  kCdata,          // <![CDATA[ in <svg> or <math>: text up to "]]>"; match counts the "]"
};

// Where the tree builder puts what the tokenizer reports.
enum Foreign : std::uint8_t {
  kHtmlContent,
  kSvgContent,
  kMathContent,
  kSvgHtml,   // in an HTML integration point of <svg>: <foreignObject>, <desc>, <title>
  kMathHtml,  // in one of <math>: <mi>, <mo>, <mn>, <ms>, <mtext>, <annotation-xml>
};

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
enum JsFlag : std::uint8_t {
  kRegexOk = 1,         // a "/" here starts a regular expression, not a division
  kJsEscape = 2,        // after a backslash
  kJsSlash = 4,         // after a "/" in an expression, not yet known what it starts
  kJsStar = 8,          // after a "*" in a block comment
  kJsDollar = 16,       // after a "$" in a template literal
  kJsLost = 32,         // ${...} nested deeper than the tracker follows
  kJsDollarValue = 64,  // the "$" of kJsDollar came before a value
};

enum JsMore : std::uint8_t {
  kJsInWord = 1,        // reading a word (an identifier, keyword or number)
  kJsWordLast = 2,      // the last token is the word in jsWord
  kJsAfterDot = 4,      // the last token is "."
  kJsUnsure = 8,        // the last token is one after which "/" could start either (a "}")
  kJsSlashUnsure = 16,  // the pending "/" came after such a token
  kJsSign = 32,         // the last tokens are a run of one of "+" or "-"
  kJsSignPlus = 64,     // that run is of "+"
  kJsSignOdd = 128,     // of odd length: a "+" or "-" operator, not "++" or "--"
};

// JavaScript's HTML-like comments: bits 0-1 count the bytes of "<!-" read,
// kJsLineStart says only blanks came since the line began, bits 3-4 count
// the dashes of "--" read there.
enum JsHtml : std::uint8_t {
  kJsOpenMask = 3,
  kJsLineStart = 4,
  kJsDashShift = 3,
};

// The HTML tokenizer's states inside a script, past "<!--".
enum ScriptState : std::uint8_t {
  kSdData,
  kSdEscStart,      // "<!"
  kSdEscStartDash,  // "<!-"
  kSdEsc,
  kSdEscDash,
  kSdEscDashDash,
  kSdDblStart,  // "<" and letters in the escaped states: scriptMatch counts "script"
  kSdDbl,
  kSdDblDash,
  kSdDblDashDash,
  kSdDblLt,
  kSdDblEnd,  // "</" and letters in the double-escaped states
};

enum CssState : std::uint8_t { kCssValue, kCssDq, kCssSq, kCssComment };
enum CssFlag : std::uint8_t { kCssEscape = 1, kCssSlash = 2, kCssStar = 4 };

// The elements whose content is not HTML data.
enum Element : std::uint8_t { kNoElement, kScriptElement, kStyleElement, kOtherElement };

inline bool isBlank(unsigned c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
inline bool isAlpha(unsigned c) noexcept {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool isDigit(unsigned c) noexcept {
  return c >= '0' && c <= '9';
}
inline char lower(unsigned c) noexcept {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
}
inline bool isIdentifierByte(unsigned c) noexcept {
  return isAlpha(c) || isDigit(c) || c == '_' || c == '$' || c >= 0x80;
}

// Appends `c` to a name buffer that keeps its first `size` bytes; the
// length goes on counting (to 255), so a long name matches no short one.
template <std::size_t kSize>
inline void appendName(char (&name)[kSize], std::uint8_t& length, unsigned c) noexcept {
  if (length < kSize) name[length] = lower(c);
  if (length < 255) ++length;
}

template <std::size_t kSize>
inline bool nameIs(const char (&name)[kSize], std::uint8_t length, const char* expected) noexcept {
  const std::size_t n = std::strlen(expected);
  return n == length && n <= kSize && std::memcmp(name, expected, n) == 0;
}

enum UrlState : std::uint8_t {
  kUrlStart,       // nothing yet but blanks
  kUrlScheme,      // bytes that may still be a scheme
  kUrlSlash,       // a resource's first "/": a second would start a host
  kUrlHost,        // a resource's host, after "//" or its scheme
  kUrlFixed,       // a link's scheme is safe (or it has none); a resource's origin is fixed
  kUrlUnsafe,      // template text gave a scheme that the URL may not take
  kUrlDescriptor,  // srcset: a candidate's descriptor, up to ","
};
enum UrlFlag : std::uint8_t {
  kUrlResource = 1,       // the URL loads a script, a frame, a style sheet or an object
  kUrlSpaceList = 2,      // ping: URLs apart by blanks
  kUrlSrcset = 4,         // srcset, imagesrcset: URLs with descriptors, apart by ","
  kUrlValueInScheme = 8,  // a value came while the scheme was read
  kUrlHostSeen = 16,      // kUrlHost: a byte of the host was read
  kUrlRefresh = 32,       // <meta content>: a refresh's delay, then its URL (RefreshState)
};
// How far a <meta content> is read as a refresh ("5; url='/next'").
enum RefreshState : std::uint8_t {
  kRefreshStart,       // blanks before the delay
  kRefreshDelay,       // the delay's digits and dots
  kRefreshAfterDelay,  // blanks after it
  kRefreshSeparator,   // after ";" or ",": blanks before the URL
  kRefreshU,           // "u", "ur", "url" of "url=" read
  kRefreshUr,
  kRefreshUrl,
  kRefreshUrlBlank,  // "url" and blanks
  kRefreshEquals,    // "url=": blanks, then a quote may open the URL
  kRefreshInUrl,     // the URL itself, read by urlStep
  kRefreshNone,      // no refresh: plain text
};

// Whether the attribute named name[0, length) (lowercased) holds a URL (UrlParts.cpp).
bool isUrlAttribute(const char* name, std::uint8_t length) noexcept;
// Whether it holds one in <svg> and <math> too (an animation's values).
bool isForeignUrlAttribute(const char* name, std::uint8_t length) noexcept;

// The guarded tag and attribute names that a name starting with
// name[0, length) could become, as a mask (GuardedNames.cpp).
std::uint16_t guardedTagsStartingWith(const char* name, std::size_t length) noexcept;
std::uint16_t guardedAttributesStartingWith(const char* name, std::size_t length) noexcept;

}  // namespace tracker
}  // namespace htmlbuilder_detail
