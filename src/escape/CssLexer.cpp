// The CSS lexer inside <style> and style attributes: values, the two string
// kinds, comments.
#include "escape/HtmlContext.h"

#include <cstring>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

// Moves the lexer on by one byte. What a byte leaves open is kept in cssFlags, so a construct may
// be split between two calls.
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
      // A "/" counts only for the very next byte: with a blank between "/" and "*" no comment
      // opens, as the blank clears the flag here.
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
      // The escape is settled before the end test, so an escaped quote or line break stays inside
      // the string.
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
        f = c == '*' ? kCssStar : 0;
      }
      return;
    default:
      return;
  }
}

Escape ContextTracker::cssEscape() noexcept {
  HtmlContext& x = context_;
  Escape e;
  // The value comes between a "/" or backslash and the text after it, so neither may act on that
  // text.
  x.cssFlags &= ~(kCssSlash | kCssEscape);
  if (x.css == kCssDq || x.css == kCssSq) {
    e.kind = EscapeKind::kCssString;
  } else {
    e.kind = EscapeKind::kFilterText;
    note_ = PlaceNote::kFiltered;
  }
  return e;
}

}  // namespace htmlbuilder_detail
