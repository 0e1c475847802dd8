// The context value: equality, and what a template ending there is left inside.
#include "escape/HtmlContext.h"

#include <cstring>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

// Every field takes part, so a field added to the struct must be added here too, or two contexts
// that differ in it count as equal. The arrays are compared over their full size, not up to their
// lengths: bytes left past tagLength or schemeLength make two contexts unequal.
bool DocumentContext::operator==(const DocumentContext& o) const noexcept {
  return state == o.state && element == o.element && quote == o.quote && attr == o.attr &&
         match == o.match && endTag == o.endTag && urlStarted == o.urlStarted && js == o.js &&
         jsFlags == o.jsFlags && jsDepth == o.jsDepth &&
         std::memcmp(jsBraces, o.jsBraces, sizeof jsBraces) == 0 && jsMore == o.jsMore &&
         jsWordLength == o.jsWordLength && std::memcmp(jsWord, o.jsWord, sizeof jsWord) == 0 &&
         jsParenDepth == o.jsParenDepth && jsParens == o.jsParens && jsUtf8Need == o.jsUtf8Need &&
         jsHtml == o.jsHtml && jsCode == o.jsCode && script == o.script &&
         scriptMatch == o.scriptMatch && css == o.css && cssFlags == o.cssFlags &&
         tagLength == o.tagLength && std::memcmp(tagName, o.tagName, sizeof tagName) == 0 &&
         attrLength == o.attrLength && std::memcmp(attrName, o.attrName, sizeof attrName) == 0 &&
         entityLength == o.entityLength && entityDigits == o.entityDigits &&
         std::memcmp(entity, o.entity, sizeof entity) == 0 && entityNumber == o.entityNumber &&
         doubt == o.doubt && leadingLf == o.leadingLf && foreign == o.foreign &&
         foreignDepth == o.foreignDepth && refPending == o.refPending && refValue == o.refValue &&
         url == o.url &&
         urlFlags == o.urlFlags && schemeLength == o.schemeLength &&
         std::memcmp(scheme, o.scheme, sizeof scheme) == 0 && refresh == o.refresh;
}

// Works on a copy of `kept`: the fields that may differ are overwritten with this context's own,
// then operator== judges the rest. A new field is therefore compared strictly unless it is copied
// here as well.
bool DocumentContext::equalPastPlaceholder(const DocumentContext& kept) const noexcept {
  DocumentContext other = kept;
  other.url = url;
  other.urlFlags = urlFlags;
  other.schemeLength = schemeLength;
  std::memcpy(other.scheme, scheme, sizeof scheme);
  other.refPending = refPending;
  other.refValue = refValue;
  // Only these two bits are taken from this context. If it alone has kJsDollar set, the two still
  // match, while a difference in another jsFlags bit makes them unequal.
  constexpr std::uint8_t kDollars = kJsDollar | kJsDollarValue;
  other.jsFlags = static_cast<std::uint8_t>((other.jsFlags & ~kDollars) | (jsFlags & kDollars));
  return *this == other;
}

// The sentences are string literals, so the caller keeps the pointer without freeing it.
const char* doubtReason(PlaceDoubt doubt) noexcept {
  switch (doubt) {
    case PlaceDoubt::kNone:
      return nullptr;
    case PlaceDoubt::kEndTagName:
      return "a value here could complete the end tag of the element it is in";
    case PlaceDoubt::kScriptEscape:
      return "a value here could go on with \"<!--\", \"-->\", \"<script\" or \"</script\" in "
             "a script, which change where the script ends";
    case PlaceDoubt::kRegexOrDivision:
      return "a \"/\" in this script could start a regular expression or be a division";
    case PlaceDoubt::kNestedSrcdoc:
      return "a value in an srcdoc inside an srcdoc, whose document is not followed";
  }
  // Reached only by a number outside the enumerators, which a cast from the `doubt` byte could
  // give.
  return nullptr;
}

// Stricter than a null from openConstruct, which ignores `match` and also returns null for
// kPlaintext.
bool DocumentContext::atRest() const noexcept {
  return state == kData && match == 0;
}

const char* DocumentContext::openConstruct() const noexcept {
  switch (state) {
    // One state serves both foreign elements, so `element` tells style from script.
    case kForeignScript:
      return element == kStyleElement ? "a style element" : "a script";
    case kCdata:
      return "a CDATA section";
    case kData:
    // Plaintext has no end tag in HTML, so nothing is left to close.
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
    // States not listed above land here, so a new one reads as "a tag" until it gets its own case.
    default:
      return "a tag";
  }
}

}  // namespace htmlbuilder_detail
