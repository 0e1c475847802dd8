// The HTML context of each placeholder: a tracker of what a browser's HTML
// tokenizer is in, fed the template's text as the tokenizer reports it.
//
// The tracker follows HTML's tokenization states (data, RCDATA, raw text,
// script data, tags, attribute names and values in each quoting, comments),
// and inside <script> and on* attributes a JavaScript lexer (expression,
// the three string kinds, template literals with nested ${...}, regular
// expressions, comments), inside <style> and style attributes a CSS lexer
// (value, the two string kinds, comments). Attribute values are seen as the
// browser sees them: character references are decoded before the JavaScript
// or CSS lexer reads them.
//
//   ContextTracker tracker;
//   tracker.text("<a href=\"", 9);
//   const Escape escape = tracker.placeholder();   // a whole URL, in "..."
//   tracker.text("\">x</a>", 7);
//   tracker.context().atRest();                    // true: back in data
//
// The tracker takes every placeholder as a value written for its context
// (escaped so that it changes nothing), so the context after it is the
// context before it, but for the few places where a value starts something
// (an unquoted attribute value, a tag or attribute name).
#pragma once

#include <cstddef>
#include <cstdint>

namespace htmlbuilder_detail {

// What a value is made into where it lands (ContextEscape.h writes it).
enum class EscapeKind : std::uint8_t {
  kRaw,             // written as it is (no escaping, or a raw key)
  kText,            // HTML text: & < > " ' as entities
  kUrl,             // a whole URL: scheme checked, then as text
  kUrlPart,         // a part of a URL: percent-encoded
  kJsString,        // inside a JavaScript string or template literal: \uXXXX escapes
  kJsValue,         // a JavaScript expression: a quoted string literal
  kJsRegex,         // inside a regular expression literal: \uXXXX for all but letters and digits
  kCssString,       // inside a CSS string: \XXXXXX escapes
  kFilterText,      // raw text, CSS outside strings: letters, digits, a few signs
  kFilterComment,   // a comment: as kFilterText, without "-"
  kFilterTagName,   // a tag name: letters and digits, never a raw-text element
  kFilterAttrName,  // an attribute name: letters, digits, "-", never one with a special value
  kSrcdoc,          // an iframe's srcdoc: HTML text of HTML text
  kHtmlText,        // Escaping::html: & < > " ' as entities, as escapeHtml writes them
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
  bool quoteEmpty = false;  // an unquoted value starts here: an empty one is written ""
  bool slashFirst = false;  // right after "<" in RCDATA: a leading "/" is an entity
  std::uint16_t names = 0;
  bool operator==(const Escape& other) const noexcept {
    return kind == other.kind && layer == other.layer && prefix == other.prefix &&
           quoteEmpty == other.quoteEmpty && slashFirst == other.slashFirst && names == other.names;
  }
};

// What the check says about a placeholder's place.
enum class PlaceNote : std::uint8_t {
  kNone,
  kFiltered,        // a context that can carry no text: the value is filtered
  kAfterBackslash,  // right after a backslash in a script string
};

// The tracker's whole state; two equal contexts treat what follows alike.
struct HtmlContext {
  std::uint8_t state = 0;    // HtmlState (HtmlContext.cpp)
  std::uint8_t element = 0;  // the raw-text element the content is in
  std::uint8_t quote = 0;    // attribute quoting: 0 (unquoted), '"' or '\''
  std::uint8_t attr = 0;     // AttrKind of the attribute being read
  std::uint8_t match = 0;    // bytes of an end tag or "-->" matched
  std::uint8_t endTag = 0;   // the tag being read is an end tag
  std::uint8_t urlStarted = 0;
  std::uint8_t js = 0;  // JsState
  std::uint8_t jsFlags = 0;
  std::uint8_t jsDepth = 0;  // ${...} nesting in template literals
  std::uint8_t jsBraces[6] = {};
  std::uint8_t css = 0;  // CssState
  std::uint8_t cssFlags = 0;
  std::uint8_t tagLength = 0;  // tagName holds min(tagLength, size) bytes
  char tagName[12] = {};
  std::uint8_t attrLength = 0;
  char attrName[16] = {};
  std::uint8_t entityLength = 0;  // a character reference being read in an attribute
  char entity[10] = {};

  bool operator==(const HtmlContext& other) const noexcept;
  bool operator!=(const HtmlContext& other) const noexcept { return !(*this == other); }

  // In HTML data, outside any tag, comment or special element.
  bool atRest() const noexcept;
  // What a template that ends here is left inside, for the check: null
  // when at rest, else "a tag", "an attribute value", "a comment", "a
  // script", "a style element" or "an element's raw text".
  const char* openConstruct() const noexcept;
};

// Whether a name filter's value, lowercased in value[0, length), could make
// the name it continues one that `escape` guards: then it is not written.
bool completesGuardedName(const Escape& escape, const char* value, std::size_t length) noexcept;

class ContextTracker {
 public:
  ContextTracker() = default;
  explicit ContextTracker(const HtmlContext& start) noexcept : context_(start) {}

  // Reads template text the page holds as it stands.
  void text(const char* first, std::size_t length) noexcept;

  // A value lands here: how to write it. Moves on as if it was written.
  Escape placeholder() noexcept;
  // What the check says of the place placeholder() last answered for.
  PlaceNote lastNote() const noexcept { return note_; }

  const HtmlContext& context() const noexcept { return context_; }

 private:
  void step(unsigned char c) noexcept;
  void tagOpenStep(unsigned char c) noexcept;
  void tagStep(unsigned char c) noexcept;
  bool tagBoundary(unsigned char c, std::uint8_t afterBlank) noexcept;
  void attributeValueStep(unsigned char c) noexcept;
  void valueByte(unsigned char c) noexcept;
  void decodedByte(unsigned char c) noexcept;
  void flushEntity() noexcept;
  void contentStep(unsigned char c) noexcept;
  void commentStep(unsigned char c) noexcept;
  void startAttributeValue() noexcept;
  void endTag() noexcept;
  void jsStep(unsigned char c) noexcept;
  void jsExpressionStep(unsigned char c) noexcept;
  void cssStep(unsigned char c) noexcept;
  Escape jsEscape() noexcept;
  Escape cssEscape() noexcept;

  HtmlContext context_;
  PlaceNote note_ = PlaceNote::kNone;
};

}  // namespace htmlbuilder_detail
