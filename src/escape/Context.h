// The context value: where in a page a value lands, as a small struct two
// readers can compare, and what a value is made into there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace htmlbuilder_detail {

// What a value is made into where it lands (ContextEscape.h writes it).
enum class EscapeKind : std::uint8_t {
  kRaw,              // written as it is (no escaping, or a raw key)
  kText,             // HTML text: & < > " ' as entities
  kUrl,              // a whole URL: scheme checked, then as text
  kUrlPart,          // a part of a URL: percent-encoded
  kJsString,         // inside a JavaScript string: \uXXXX escapes
  kJsTemplate,       // inside a template literal: as kJsString, "{" escaped too (no "${" forms)
  kJsValue,          // a JavaScript expression: a quoted string literal
  kJsRegex,          // inside a regular expression literal: \uXXXX for all but letters and digits
  kCssString,        // inside a CSS string: \XXXXXX escapes
  kFilterText,       // raw text, CSS outside strings: letters, digits, a few signs
  kFilterComment,    // a comment: as kFilterText, without "-"
  kFilterTagName,    // a tag name: letters and digits, never a raw-text element
  kFilterAttrName,   // an attribute name: letters, digits, "-", never one with a special value
  kSrcdoc,           // an iframe's srcdoc: HTML text of HTML text
  kResourceUrl,      // a resource URL's start: a path relative to the page as text, else the
                     // harmless URL (no value chooses the origin or the scheme)
  kHtmlText,         // Escaping::html: & < > " ' as entities, as escapeHtml writes them
  kFilterNameBreak,  // inside "</name" of the open element: "." then as kFilterText, so
                     // that no value goes on with the name
};

// The HTML layer a value's escaped form passes through on its way.
enum class EscapeLayer : std::uint8_t {
  kNone,      // element content (data, RCDATA, script, style)
  kQuoted,    // a quoted attribute value
  kUnquoted,  // an unquoted attribute value: blanks, = and ` as entities too
};

// How one placeholder's value is written. `names` and `prefix` serve the
// name filters: the names (bits of the filter's list) that the name written
// so far could still become, and how many of its bytes are written.
struct Escape {
  EscapeKind kind = EscapeKind::kRaw;
  EscapeLayer layer = EscapeLayer::kNone;
  std::uint8_t prefix = 0;
  bool quoteEmpty = false;   // an unquoted value starts here: an empty one is written ""
  bool slashFirst = false;   // right after "<": in RCDATA a leading "/" is an entity; in a
                             // script string "!" is escaped
  bool lfFirst = false;      // right after <pre>, <listing> or <textarea>: a leading LF is
                             // written twice, as the browser drops the first
  bool dashEscaped = false;  // in a script's "<!--" section: "-" is escaped or filtered
  // Inside an srcdoc: the value is escaped as above for the inner
  // document, then as an attribute value in this layer (kQuoted, kUnquoted).
  EscapeLayer srcdocLayer = EscapeLayer::kNone;
  // After a "&" that a character reference could go on from: the first byte
  // written, when a letter, digit, "#", ";" or "=", as a numeric reference.
  bool ampFirst = false;
  // One URL of a list (srcset, ping): blanks and "," percent-encoded, so
  // that the value stays one URL.
  bool listItem = false;
  std::uint16_t names = 0;
  bool operator==(const Escape& other) const noexcept {
    return kind == other.kind && layer == other.layer && prefix == other.prefix &&
           quoteEmpty == other.quoteEmpty && slashFirst == other.slashFirst &&
           lfFirst == other.lfFirst && dashEscaped == other.dashEscaped &&
           srcdocLayer == other.srcdocLayer && ampFirst == other.ampFirst &&
           listItem == other.listItem && names == other.names;
  }
};

// What the check says about a placeholder's place.
enum class PlaceNote : std::uint8_t {
  kNone,
  kFiltered,        // a context that can carry no text: the value is filtered
  kAfterBackslash,  // right after a backslash in a script string
};

// Why the tracker cannot be sure how a browser reads a placeholder's place
// (doubtReason says why). Each is written in a form safe in every reading
// but kNestedSrcdoc, which the tracker refuses (Refusal::kValueInNestedSrcdoc).
// A value after a pending character reference is no doubt: its first byte
// never goes on with the reference (Escape::ampFirst).
enum class PlaceDoubt : std::uint8_t {
  kNone,
  kEndTagName,       // inside "</name" of the open element: a value could end it
  kScriptEscape,     // partway through "<!--", "-->", "<script" or "</script" in a script
  kRegexOrDivision,  // after a "/" the tokens before it do not tell apart
  kNestedSrcdoc,     // in an srcdoc inside an srcdoc, which the tracker does not follow
};

// A sentence for `doubt`, e.g. "a value here could complete the end tag of
// the element it is in"; null for kNone.
const char* doubtReason(PlaceDoubt doubt) noexcept;

// One document's tokenizer state: the page's, or an <iframe srcdoc>'s.
struct DocumentContext {
  std::uint8_t state = 0;    // HtmlState (ContextStates.h)
  std::uint8_t element = 0;  // the raw-text element the content is in, or an <svg> script or style
  std::uint8_t quote = 0;    // attribute quoting: 0 (unquoted), '"' or '\''
  std::uint8_t attr = 0;     // AttrKind of the attribute being read
  std::uint8_t match = 0;    // bytes of an end tag or "-->" matched
  std::uint8_t endTag = 0;   // the tag being read is an end tag
  std::uint8_t urlStarted = 0;
  std::uint8_t js = 0;  // JsState
  std::uint8_t jsFlags = 0;
  std::uint8_t jsDepth = 0;  // ${...} nesting in template literals
  std::uint8_t jsBraces[6] = {};
  std::uint8_t jsMore = 0;        // JsMore flags
  std::uint8_t jsWordLength = 0;  // the word being read, or the last one (0xFF: no keyword)
  char jsWord[10] = {};
  std::uint8_t jsParenDepth = 0;  // "(" open; bit i of jsParens: the i-th follows if/for/while/with
  std::uint16_t jsParens = 0;
  std::uint8_t jsHtml = 0;  // JsHtml: HTML-like comments, "<!--" anywhere, "-->" at a line's start
  std::uint8_t jsUtf8Need = 0;  // continuation bytes still to come of a character past ASCII
  std::uint32_t jsCode = 0;
  std::uint8_t script = 0;       // ScriptState: script data, escaped, double escaped
  std::uint8_t scriptMatch = 0;  // bytes of "script" matched in the escaped states
  std::uint8_t css = 0;          // CssState
  std::uint8_t cssFlags = 0;
  std::uint8_t tagLength = 0;  // tagName holds min(tagLength, size) bytes
  char tagName[16] = {};
  std::uint8_t attrLength = 0;
  char attrName[16] = {};
  std::uint8_t entityLength = 0;  // a character reference being read in an attribute
  std::uint8_t entityDigits = 0;  // a number's digits were read
  char entity[34] = {};           // "&" and a name (32 bytes at most), or "&#", "&#x"
  std::uint32_t entityNumber = 0;
  std::uint8_t foreign = 0;       // Foreign: in <svg> or <math>, or an HTML island in them
  std::uint8_t foreignDepth = 0;  // <svg> and <math> open in one another
  std::uint8_t leadingLf = 0;     // right after the start tag of pre, listing or textarea
  std::uint8_t doubt = 0;         // a PlaceDoubt met in the text, until the script or tag ends

  // Data, RCDATA or an attribute value ends in "&" and what may go on with
  // a character reference ("&", "&l", "&#3"): a value must not continue it.
  std::uint8_t refPending = 0;
  // A placeholder stood where refPending was set: template text right after
  // it that goes on with a reference is refused (Refusal::kValueInReference).
  std::uint8_t refValue = 0;
  std::uint8_t url = 0;       // UrlState of a URL attribute's value (UrlScheme.cpp)
  std::uint8_t urlFlags = 0;  // UrlFlag
  std::uint8_t schemeLength = 0;
  char scheme[8] = {};       // the scheme so far, lowercased
  std::uint8_t refresh = 0;  // RefreshState of a <meta content>

  bool operator==(const DocumentContext& other) const noexcept;
  bool operator!=(const DocumentContext& other) const noexcept { return !(*this == other); }
  // Equal but for what a placeholder and the same placeholder kept as text
  // leave apart while every later escape stays the same: how far a URL's
  // scheme was read, a pending "&", a pending "$" before a value (the
  // places where the two differ later are refused at load).
  bool equalPastPlaceholder(const DocumentContext& kept) const noexcept;

  // In HTML data, outside any tag, comment or special element.
  bool atRest() const noexcept;
  // What a template that ends here is left inside, for the check: null
  // when at rest, else "a tag", "an attribute value", "a comment", "a
  // script", "a style element" or "an element's raw text".
  const char* openConstruct() const noexcept;
};

// The tracker's whole state; two equal contexts treat what follows alike.
// Inside an srcdoc attribute value, `srcdoc` is the state of the document
// the value holds, which the browser parses once it has decoded the value.
struct HtmlContext : DocumentContext {
  DocumentContext srcdoc;

  bool operator==(const HtmlContext& other) const noexcept {
    return DocumentContext::operator==(other) && srcdoc == other.srcdoc;
  }
  bool operator!=(const HtmlContext& other) const noexcept { return !(*this == other); }
  bool equalPastPlaceholder(const HtmlContext& kept) const noexcept {
    return DocumentContext::equalPastPlaceholder(kept) && srcdoc.equalPastPlaceholder(kept.srcdoc);
  }
};

}  // namespace htmlbuilder_detail
