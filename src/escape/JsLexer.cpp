// The JavaScript lexer inside <script> and on* attributes: expressions, the
// three string kinds, template literals with nested ${...}, regular
// expressions, comments.
#include "escape/HtmlContext.h"

#include <cstring>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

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
        x.js = kJsExpr;
        f &= ~kRegexOk;
      }
      return;
    case kJsTemplate:
      if (f & kJsEscape) {
        f &= ~(kJsEscape | kJsDollar | kJsDollarValue);
        return;
      }
      if (c == '\\') {
        f |= kJsEscape;
      } else if (c == '`') {
        x.js = kJsExpr;
        f &= ~(kRegexOk | kJsDollar | kJsDollarValue);
        return;
      } else if (c == '{' && (f & kJsDollar)) {
        if (f & kJsDollarValue) refuse(Refusal::kValueBeforeSubstitution);
        if (x.jsDepth < sizeof x.jsBraces) {
          x.jsBraces[x.jsDepth++] = 0;
        } else {
          f |= kJsLost;
        }
        x.js = kJsExpr;
        f = static_cast<std::uint8_t>((f & kJsLost) | kRegexOk);
        return;
      }
      if (c == '$') {
        f = static_cast<std::uint8_t>((f & ~kJsDollarValue) | kJsDollar);
      } else {
        f &= ~(kJsDollar | kJsDollarValue);
      }
      return;
    case kJsLineComment:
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
  if (f & kJsSlash) {
    f &= ~kJsSlash;
    if (c == '/') {
      x.js = kJsLineComment;
      return;
    }
    if (c == '*') {
      x.js = kJsBlockComment;
      f &= ~kJsStar;
      return;
    }
    if (f & kRegexOk) {
      x.js = kJsRegex;
      jsStep(c);
      return;
    }
    f |= kRegexOk;  // it was a division
  }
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
      e.kind = EscapeKind::kJsString;
      if (f & kJsEscape) note_ = PlaceNote::kAfterBackslash;
      f &= ~kJsEscape;
      return e;
    case kJsTemplate:
      e.kind = EscapeKind::kJsTemplate;
      if (f & kJsEscape) note_ = PlaceNote::kAfterBackslash;
      f &= ~kJsEscape;
      // An empty value leaves a "$" before it pending: a "{" after the value
      // would start a substitution or not, as the value is empty or not.
      if (f & kJsDollar) f |= kJsDollarValue;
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

}  // namespace htmlbuilder_detail
