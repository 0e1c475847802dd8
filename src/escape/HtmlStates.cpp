// HTML's tokenization states: data, RCDATA, raw text, script data, tags,
// attribute names and values in each quoting, comments; and where in them a
// placeholder lands.
#include "escape/HtmlContext.h"

#include <cstring>
#include <initializer_list>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

namespace {

struct SpecialElement {
  const char* name;
  HtmlState state;
  Element element;
};
constexpr SpecialElement kSpecialElements[] = {
    {"script", kScript, kScriptElement},   {"style", kRawtext, kStyleElement},
    {"title", kRcdata, kOtherElement},     {"textarea", kRcdata, kOtherElement},
    {"xmp", kRawtext, kOtherElement},      {"iframe", kRawtext, kOtherElement},
    {"noembed", kRawtext, kOtherElement},  {"noframes", kRawtext, kOtherElement},
    {"noscript", kRawtext, kOtherElement}, {"plaintext", kPlaintext, kOtherElement},
};

}  // namespace

void ContextTracker::text(const char* first, std::size_t length) noexcept {
  for (const char* last = first + length; first != last; ++first) {
    cursor_ = first;
    read(static_cast<unsigned char>(*first));
  }
  cursor_ = nullptr;
}

void ContextTracker::read(unsigned char c) noexcept {
  HtmlContext& x = context_;
  if (x.refValue) {
    // "&quo[%v%]t;": with an empty value the browser reads "&quot;".
    x.refValue = 0;
    if (isAlpha(c) || isDigit(c) || c == '#' || c == ';') refuse(Refusal::kValueInReference);
  }
  step(c);
  // What a character reference could go on from, where references are decoded.
  x.refPending = (x.state == kData || x.state == kRcdata || x.state == kAttrValue ||
                  x.state == kForeignScript) &&
                 (c == '&' || (x.refPending && (isAlpha(c) || isDigit(c) || c == '#')));
}

void ContextTracker::step(unsigned char c) noexcept {
  HtmlContext& x = context_;
  switch (x.state) {
    case kData:
      x.leadingLf = 0;
      if (c == '<') x.state = kTagOpen;
      return;
    case kPlaintext:
      return;
    case kRcdata:
      x.leadingLf = 0;
      contentStep(c);
      return;
    case kRawtext:
      contentStep(c);
      return;
    case kScript:
      scriptStep(c);
      return;
    case kCdata:
      if (c == '>' && x.match >= 2) {
        x.state = contentState();
        x.match = 0;
        return;
      }
      x.match = c == ']' ? (x.match < 2 ? x.match + 1 : 2) : 0;
      decodedByte(c);  // in an <svg> script or style, the lexer reads it as it stands
      return;
    case kForeignScript:
      if (c == '<') {
        flushEntity();
        x.state = kTagOpen;
        return;
      }
      valueByte(c);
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
    // In <svg> and <math>, "<![CDATA[" starts a section of text; match
    // counts its bytes from 10 on.
    static constexpr char kCdataOpen[] = "[CDATA[";
    const bool foreign = x.foreign == kSvgContent || x.foreign == kMathContent;
    if (foreign && ((x.match == 0 && c == '[') ||
                    (x.match >= 10 && c == static_cast<unsigned char>(kCdataOpen[x.match - 9])))) {
      x.match = x.match == 0 ? 10 : x.match + 1;
      if (x.match == 16) {
        x.state = kCdata;
        x.match = 0;
      }
      return;
    }
    if (x.match >= 10) {  // not CDATA: a bogus comment
      x.state = kBogusComment;
      x.match = 0;
      if (c == '>') x.state = contentState();
      return;
    }
    if (c == '-' && x.match == 0) {
      x.match = 1;
    } else if (c == '-' && x.match == 1) {
      x.state = kComment;
      x.match = 3;  // at the comment's start, where "-->" and ">" end it at once
    } else {
      x.state = kBogusComment;
      x.match = 0;
      if (c == '>') x.state = contentState();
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
      x.state = contentState();
      if (x.state == kForeignScript) valueByte('<');
      step(c);
    }
    return;
  }
  // After "</".
  if (isAlpha(c)) {
    x.state = kTagName;
    x.endTag = 1;
    x.tagLength = 0;
    appendName(x.tagName, x.tagLength, c);
  } else if (c == '>') {
    x.state = contentState();
  } else {
    x.state = kBogusComment;
  }
}

void ContextTracker::commentStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  if (x.state == kBogusComment) {
    if (c == '>') x.state = contentState();
    return;
  }
  if (c == '>' && (x.match >= 2)) {  // "-->", or "<!-->" and "<!--->" at the start
    x.state = contentState();
    x.match = 0;
  } else if (c == '-') {
    x.match = x.match == 3 ? 4 : x.match == 4 ? 2 : x.match < 2 ? x.match + 1 : 2;
  } else if (c == '!' && x.match == 2) {
    x.match = 5;  // "--!" then ">" ends the comment too
  } else {
    x.match = 0;
  }
  if (x.match == 5 && c == '>') x.state = contentState();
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
        endTag(true);
        return;
      }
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
      x.state = kBeforeAttrName;
      tagStep(c);
      return;
    case kBeforeAttrValue:
      if (isBlank(c)) return;
      if (c == '>') {
        endTag();
        return;
      }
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
  clearEntity();
  x.attr = kPlain;
  if (x.attrLength == 0xFF) {
    x.attr = kPlain;  // a name a value wrote: filtered to one of no special kind
  } else if (x.attrLength >= 2 && x.attrName[0] == 'o' && x.attrName[1] == 'n') {
    x.attr = kJsAttr;
    resetJs();
  } else if (nameIs(x.attrName, x.attrLength, "style")) {
    x.attr = kCssAttr;
    x.css = kCssValue;
    x.cssFlags = 0;
  } else if (nameIs(x.attrName, x.attrLength, "srcdoc")) {
    x.attr = kSrcdocAttr;
    x.srcdoc = DocumentContext{};
  } else if (isUrlAttribute(x.attrName, x.attrLength) ||
             ((x.foreign == kSvgContent || x.foreign == kMathContent) &&
              isForeignUrlAttribute(x.attrName, x.attrLength)) ||
             (nameIs(x.attrName, x.attrLength, "content") &&
              (x.tagLength == 0xFF || nameIs(x.tagName, x.tagLength, "meta")))) {
    x.attr = kUrlAttr;  // a meta's content may be a refresh to a URL
    startUrl();
    // An animation's values are URLs apart by ";": a value is only ever a
    // part of one, percent-encoded, so that it starts no other.
    if (nameIs(x.attrName, x.attrLength, "values")) {
      x.urlStarted = 1;
      x.url = kUrlFixed;
    }
  }
}

void ContextTracker::attributeValueStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  const bool ends = x.quote != 0 ? c == x.quote : isBlank(c) || c == '>';
  if (!ends) {
    valueByte(c);
    return;
  }
  flushEntity();
  if (x.quote != 0) {
    x.state = kAfterAttrValueQuoted;
  } else if (c == '>') {
    endTag();
  } else {
    x.state = kBeforeAttrName;
  }
}

namespace {

bool nameIn(const char (&name)[16], std::uint8_t length,
            std::initializer_list<const char*> names) noexcept {
  for (const char* candidate : names) {
    if (nameIs(name, length, candidate)) return true;
  }
  return false;
}

// The start tags that end <svg> and <math> content: the tree builder
// closes them and goes on in HTML.
bool breaksOut(const char (&name)[16], std::uint8_t length) noexcept {
  static constexpr const char* kNames[] = {
      "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
      "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
      "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
      "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
      "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var",
  };
  for (const char* candidate : kNames) {
    if (nameIs(name, length, candidate)) return true;
  }
  return false;
}

bool isIntegrationPoint(std::uint8_t foreign, const char (&name)[16],
                        std::uint8_t length) noexcept {
  if (foreign == kSvgContent) return nameIn(name, length, {"foreignobject", "desc", "title"});
  return nameIn(name, length, {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
}

}  // namespace

std::uint8_t ContextTracker::contentState() const noexcept {
  return context_.element != kNoElement ? kForeignScript : kData;
}

// A tag ends at its ">": the content that follows depends on its name, and
// on whether it is in <svg> or <math>, where no element holds raw text.
void ContextTracker::endTag(bool selfClosing) noexcept {
  // Nothing of the tag's attributes outlives it: equal contexts after equal content.
  HtmlContext x;
  const HtmlContext& tag = context_;
  x.foreign = tag.foreign;
  x.foreignDepth = tag.foreignDepth;
  const bool svg = nameIs(tag.tagName, tag.tagLength, "svg");
  const bool math = nameIs(tag.tagName, tag.tagLength, "math");
  bool inForeign = tag.foreign == kSvgContent || tag.foreign == kMathContent;
  if (tag.endTag) {
    if (inForeign && (svg || math)) {
      if (--x.foreignDepth == 0) x.foreign = kHtmlContent;
    } else if (!inForeign && tag.foreign != kHtmlContent &&
               isIntegrationPoint(tag.foreign == kSvgHtml ? kSvgContent : kMathContent, tag.tagName,
                                  tag.tagLength)) {
      x.foreign = tag.foreign == kSvgHtml ? kSvgContent : kMathContent;
    }
    context_ = x;
    return;
  }
  if (inForeign && breaksOut(tag.tagName, tag.tagLength)) {
    x.foreign = kHtmlContent;
    x.foreignDepth = 0;
    inForeign = false;
  }
  if (inForeign) {
    if (selfClosing) {
      // An empty element: nothing changes.
    } else if (svg || math) {
      if (x.foreignDepth < 255) ++x.foreignDepth;
    } else if (isIntegrationPoint(tag.foreign, tag.tagName, tag.tagLength)) {
      x.foreign = tag.foreign == kSvgContent ? kSvgHtml : kMathHtml;
    } else if (nameIs(tag.tagName, tag.tagLength, "script") ||
               nameIs(tag.tagName, tag.tagLength, "style")) {
      // Markup with character references, its text a script or a style sheet.
      const bool script = tag.tagName[1] == 'c';
      context_ = x;
      context_.state = kForeignScript;
      context_.element = script ? kScriptElement : kStyleElement;
      context_.attr = script ? kJsAttr : kCssAttr;
      resetJs();
      return;
    }
    context_ = x;
    return;
  }
  if ((svg || math) && !selfClosing) {
    x.foreign = svg ? kSvgContent : kMathContent;
    x.foreignDepth = 1;
    context_ = x;
    return;
  }
  for (const SpecialElement& special : kSpecialElements) {
    if (!nameIs(tag.tagName, tag.tagLength, special.name)) continue;
    x.state = special.state;
    x.element = special.element;
    // The name is kept: its end tag ends the content.
    std::memcpy(x.tagName, tag.tagName, sizeof x.tagName);
    x.tagLength = tag.tagLength;
    x.jsFlags = kRegexOk;
    x.jsHtml = kJsLineStart;
    break;
  }
  // The browser drops a LF right after these start tags.
  if (nameIn(tag.tagName, tag.tagLength, {"pre", "listing", "textarea"})) x.leadingLf = 1;
  context_ = x;
}

// RCDATA and raw text: the element's own end tag ends them.
void ContextTracker::contentStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  const std::size_t nameLength = x.tagLength;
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
    x.match = c == '<' ? 1 : 0;
  }
  if (x.element == kStyleElement) cssStep(c);
}

namespace {

// Counts the bytes of "script" matched so far; 0xFF once they differ.
void matchScript(std::uint8_t& matched, unsigned char c) noexcept {
  static constexpr char kScriptName[] = "script";
  if (matched < 6 && lower(c) == kScriptName[matched]) {
    ++matched;
  } else {
    matched = 0xFF;
  }
}

}  // namespace

// Script data: its end tag, and the escaped and double-escaped states that
// "<!--" and "<script" inside it enter, where "</script>" ends the script
// only once the inner "<script" has ended.
void ContextTracker::scriptStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  const bool escaped = x.script >= kSdEsc && x.script <= kSdEscDashDash;
  if (x.script == kSdData || escaped) {
    if (x.match >= 2) {
      const std::size_t matched = x.match - 2u;
      if (matched == x.tagLength && (isBlank(c) || c == '/' || c == '>')) {
        x.element = kNoElement;
        x.match = 0;
        x.endTag = 1;
        x.state = kTagName;
        tagStep(c);
        return;
      }
      if (matched < x.tagLength && lower(c) == x.tagName[matched]) {
        ++x.match;
        jsStep(c);
        return;
      }
      x.match = 0;  // not the end tag: the bytes are script
    } else if (x.match == 1) {
      x.match = 0;
      if (c == '/') {
        x.match = 2;
        jsStep(c);
        return;
      }
      if (!escaped && c == '!') {
        x.script = kSdEscStart;
        jsStep(c);
        return;
      }
      if (escaped && isAlpha(c)) {
        x.script = kSdDblStart;
        x.scriptMatch = 0;
        matchScript(x.scriptMatch, c);
        jsStep(c);
        return;
      }
    }
  }
  scriptStateStep(c);
  jsStep(c);
}

void ContextTracker::scriptStateStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  switch (x.script) {
    case kSdData:
      if (c == '<') x.match = 1;
      return;
    case kSdEscStart:
    case kSdEscStartDash:
      if (c != '-') {
        x.script = kSdData;
        scriptStateStep(c);
      } else if (x.script == kSdEscStart) {
        x.script = kSdEscStartDash;
      } else {
        x.script = kSdEscDashDash;
      }
      return;
    case kSdEsc:
    case kSdEscDash:
    case kSdEscDashDash:
      if (c == '-') {
        x.script = x.script == kSdEsc ? kSdEscDash : kSdEscDashDash;
      } else if (c == '>' && x.script == kSdEscDashDash) {
        x.script = kSdData;
      } else {
        x.script = kSdEsc;
        if (c == '<') x.match = 1;
      }
      return;
    case kSdDblStart:
    case kSdDblEnd:
      if (isBlank(c) || c == '/' || c == '>') {
        const bool named = x.scriptMatch == 6;
        if (x.script == kSdDblStart) {
          x.script = named ? kSdDbl : kSdEsc;
        } else {
          x.script = named ? kSdEsc : kSdDbl;
        }
        x.scriptMatch = 0;
      } else if (isAlpha(c)) {
        matchScript(x.scriptMatch, c);
      } else {
        x.script = x.script == kSdDblStart ? kSdEsc : kSdDbl;
        x.scriptMatch = 0;
        scriptStateStep(c);
      }
      return;
    case kSdDbl:
    case kSdDblDash:
    case kSdDblDashDash:
      if (c == '-') {
        x.script = x.script == kSdDbl ? kSdDblDash : kSdDblDashDash;
      } else if (c == '<') {
        x.script = kSdDblLt;
      } else if (c == '>' && x.script == kSdDblDashDash) {
        x.script = kSdData;
      } else {
        x.script = kSdDbl;
      }
      return;
    case kSdDblLt:
      if (c == '/') {
        x.script = kSdDblEnd;
        x.scriptMatch = 0;
      } else {
        x.script = kSdDbl;
        scriptStateStep(c);
      }
      return;
    default:
      return;
  }
}

// A value in script data: JavaScript, unless it could go on with the HTML
// tokenizer's "<!--", "-->", "<script" or "</script".
Escape ContextTracker::scriptPlaceholder() noexcept {
  HtmlContext& x = context_;
  const std::uint8_t state = x.script;
  const bool escaped = state >= kSdEsc && state <= kSdEscDashDash;
  const bool partway =
      (state != kSdData && state != kSdEsc && state != kSdDbl) || (escaped && x.match == 1);
  if (partway) {
    x.script = state < kSdEsc ? kSdData : state < kSdDblStart ? kSdEsc : kSdDbl;
    x.match = 0;
    x.scriptMatch = 0;
    doubt_ = PlaceDoubt::kScriptEscape;
    note_ = PlaceNote::kFiltered;
    Escape e;
    e.kind = EscapeKind::kFilterNameBreak;
    e.dashEscaped = true;
    return e;
  }
  // After "<" a value never goes on with "/" or "!".
  const bool afterLess = x.match == 1;
  x.match = 0;
  Escape e = jsEscape();
  e.slashFirst = afterLess && e.kind == EscapeKind::kJsString;
  if (state != kSdData) {
    // Past "<!--", "-" is escaped too: no value ends the section.
    e.dashEscaped = true;
    if (e.kind == EscapeKind::kFilterText) e.kind = EscapeKind::kFilterComment;
  }
  return e;
}

Escape ContextTracker::placeholder() noexcept {
  cursor_ = nullptr;
  // After a pending "&", the value must not go on with the reference; an
  // empty one leaves it pending.
  const bool ampFirst = context_.refPending != 0;
  Escape e = placeholderEscape();
  e.ampFirst = e.ampFirst || ampFirst;  // an srcdoc's inner document has its own
  context_.refValue = ampFirst ? 1 : 0;
  // The one doubt no escaping settles: an srcdoc's srcdoc is not followed.
  if (doubt_ == PlaceDoubt::kNestedSrcdoc) refuse(Refusal::kValueInNestedSrcdoc);
  return e;
}

Escape ContextTracker::placeholderEscape() noexcept {
  HtmlContext& x = context_;
  note_ = PlaceNote::kNone;
  doubt_ = PlaceDoubt::kNone;
  Escape e;
  if ((x.state == kRcdata || x.state == kRawtext || x.state == kScript) && x.match >= 2) {
    // Inside "</" and maybe part of the element's name: the value could end
    // the element. It is written after a "." that ends any end tag, so
    // the text after it is the element's content in every reading.
    x.match = 0;
    doubt_ = PlaceDoubt::kEndTagName;
    note_ = PlaceNote::kFiltered;
    e.kind = EscapeKind::kFilterNameBreak;
    return e;
  }
  switch (x.state) {
    case kRcdata:
      e.slashFirst = x.match == 1;
      x.match = 0;
      e.kind = EscapeKind::kText;
      e.lfFirst = x.leadingLf != 0;
      x.leadingLf = 0;
      return e;
    case kData:
    case kPlaintext:
      e.kind = EscapeKind::kText;
      e.lfFirst = x.leadingLf != 0;
      x.leadingLf = 0;
      return e;
    case kScript:
      return scriptPlaceholder();
    case kRawtext:
      if (x.element == kStyleElement) {
        x.match = 0;
        return cssEscape();
      }
      break;
    case kCdata:
      // Text without references, up to "]]>": a script's or style's as
      // their escapers write it (no ">"), else filtered (no "]" or ">").
      x.match = 0;
      if (x.element == kScriptElement) return jsEscape();
      if (x.element == kStyleElement) return cssEscape();
      e.kind = EscapeKind::kFilterText;
      note_ = PlaceNote::kFiltered;
      return e;
    case kForeignScript: {
      flushEntity();  // the value never goes on with it (Escape::ampFirst)
      e = x.element == kScriptElement ? jsEscape() : cssEscape();
      e.layer = EscapeLayer::kQuoted;  // text, its references decoded before the lexer reads it
      return e;
    }
    case kTagOpen:
    case kEndTagOpen: {
      // The value starts the tag name (after "</", an end tag's: else a
      // value that starts with no letter would make a bogus comment).
      const bool endTag = x.state == kEndTagOpen;
      x.state = kTagName;
      x.endTag = endTag ? 1 : 0;
      x.tagLength = 0;
      std::memset(x.tagName, 0, sizeof x.tagName);
      e.kind = EscapeKind::kFilterTagName;
      // Never "</svg" or "</math", which would end foreign content.
      e.names = guardedTagsStartingWith(x.tagName, 0);
      note_ = PlaceNote::kFiltered;
      x.tagLength = 0xFF;
      return e;
    }
    case kTagName:
      e.kind = EscapeKind::kFilterTagName;
      e.prefix = x.tagLength;
      e.names = x.endTag || x.tagLength > sizeof x.tagName
                    ? 0
                    : guardedTagsStartingWith(x.tagName, x.tagLength);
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
      e.names = guardedAttributesStartingWith(
          x.attrName, x.attrLength < sizeof x.attrName ? x.attrLength : sizeof x.attrName);
      note_ = PlaceNote::kFiltered;
      x.attrLength = 0xFF;
      return e;
    case kBeforeAttrValue:
      x.quote = 0;
      startAttributeValue();
      e = placeholderEscape();
      e.quoteEmpty = true;
      return e;
    case kAttrValue: {
      flushEntity();  // the value never goes on with it (Escape::ampFirst)
      e.layer = x.quote != 0 ? EscapeLayer::kQuoted : EscapeLayer::kUnquoted;
      switch (x.attr) {
        case kUrlAttr:
          urlPlaceholder(e);
          x.urlStarted = 1;
          return e;
        case kJsAttr: {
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
          return srcdocPlaceholder(e.layer);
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
