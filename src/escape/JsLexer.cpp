// The JavaScript lexer inside <script> and on* attributes: expressions, the
// three string kinds, template literals with nested ${...}, regular
// expressions, comments.
#include "escape/HtmlContext.h"

#include <cstring>
#include <initializer_list>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

namespace {

// The words after which a "/" starts a regular expression: they end no
// expression.
bool isRegexKeyword(const char* word, std::size_t length) noexcept {
  static constexpr const char* kWords[] = {
      "return", "typeof", "instanceof", "in", "of",   "new",   "delete",
      "void",   "throw",  "case",       "do", "else", "yield", "await",
  };
  for (const char* keyword : kWords) {
    if (std::strlen(keyword) == length && std::memcmp(keyword, word, length) == 0) return true;
  }
  return false;
}

// The words whose "(...)" is followed by a statement, where "/" starts a
// regular expression.
bool isConditionKeyword(const char* word, std::size_t length) noexcept {
  for (const char* keyword : {"if", "while", "for", "with"}) {
    if (std::strlen(keyword) == length && std::memcmp(keyword, word, length) == 0) return true;
  }
  return false;
}

bool isJsSpace(std::uint32_t c) noexcept {
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

}  // namespace

void ContextTracker::resetJs() noexcept {
  HtmlContext& x = context_;
  x.js = kJsExpr;
  x.jsFlags = kRegexOk;
  x.jsDepth = 0;
  std::memset(x.jsBraces, 0, sizeof x.jsBraces);
  x.jsMore = 0;
  x.jsWordLength = 0;
  std::memset(x.jsWord, 0, sizeof x.jsWord);
  x.jsParenDepth = 0;
  x.jsParens = 0;
  x.jsUtf8Need = 0;
  x.jsCode = 0;
  x.jsHtml = kJsLineStart;
}

// "<!--" anywhere, and "-->" at the start of a line, begin a comment to the
// line's end, as in a browser's scripts. Returns whether one began.
bool ContextTracker::htmlLikeComment(unsigned char c) noexcept {
  HtmlContext& x = context_;
  const unsigned open = x.jsHtml & kJsOpenMask;
  const unsigned dashes = x.jsHtml >> kJsDashShift & 3;
  const bool lineStart = (x.jsHtml & kJsLineStart) != 0;
  if ((c == '-' && open == 3) || (c == '>' && lineStart && dashes == 2)) {
    x.js = kJsLineComment;
    x.jsHtml = 0;
    return true;
  }
  unsigned nextOpen = 0;
  if (c == '<') {
    nextOpen = 1;
  } else if ((c == '!' && open == 1) || (c == '-' && open == 2)) {
    nextOpen = open + 1;
  }
  unsigned next = nextOpen;
  if (c == '\n' || c == '\r') {
    next |= kJsLineStart;
  } else if (lineStart && c == '-' && dashes < 2) {
    next |= kJsLineStart | (dashes + 1) << kJsDashShift;
  } else if (lineStart && dashes == 0 && isBlank(c)) {
    next |= kJsLineStart;
  }
  x.jsHtml = static_cast<std::uint8_t>(next);
  return false;
}

// A byte of script: a character past ASCII is read whole (UTF-8) and given
// to the lexer as the ASCII byte that acts alike where it stands: LF for
// U+2028 and U+2029, which end a line; a blank for the other spaces; 0x80,
// an identifier's byte, for the rest.
void ContextTracker::jsStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  if (c < 0x80) {
    if (x.jsUtf8Need != 0) {
      x.jsUtf8Need = 0;
      jsByte(0x80);  // a broken sequence: a character all the same
    }
    jsByte(c);
    return;
  }
  if (c < 0xC0 && x.jsUtf8Need != 0) {
    x.jsCode = x.jsCode << 6 | (c & 0x3F);
    if (--x.jsUtf8Need != 0) return;
  } else if (c >= 0xC0 && c < 0xF8) {
    if (x.jsUtf8Need != 0) jsByte(0x80);
    x.jsUtf8Need = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    x.jsCode = c & (0x3F >> x.jsUtf8Need);
    return;
  } else {
    x.jsUtf8Need = 0;
    x.jsCode = 0xFFFD;
  }
  const std::uint32_t code = x.jsCode;
  x.jsCode = 0;
  const bool inString = x.js == kJsDq || x.js == kJsSq || x.js == kJsTemplate;
  if (code == 0x2028 || code == 0x2029) {
    jsByte(inString ? 0x80 : '\n');  // a string holds them; elsewhere they end a line
  } else if (isJsSpace(code) && x.js == kJsExpr) {
    jsByte(' ');
  } else {
    jsByte(0x80);
  }
}

void ContextTracker::jsByte(unsigned char c) noexcept {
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
      if (c == '\n' || c == '\r') {
        x.js = kJsExpr;
        x.jsHtml = kJsLineStart;
      }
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

// The word just read ends: whether a "/" after it starts a regular expression.
void ContextTracker::finishWord() noexcept {
  HtmlContext& x = context_;
  x.jsMore = static_cast<std::uint8_t>((x.jsMore & ~kJsInWord) | kJsWordLast);
  if (x.jsWordLength <= sizeof x.jsWord && isRegexKeyword(x.jsWord, x.jsWordLength)) {
    x.jsFlags |= kRegexOk;
  } else {
    x.jsFlags &= ~kRegexOk;
  }
}

void ContextTracker::jsExpressionStep(unsigned char c) noexcept {
  HtmlContext& x = context_;
  std::uint8_t& f = x.jsFlags;
  std::uint8_t& m = x.jsMore;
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
    // A regular expression or a division: unsure after some tokens.
    if (m & kJsSlashUnsure) x.doubt = static_cast<std::uint8_t>(PlaceDoubt::kRegexOrDivision);
    m = 0;
    if (f & kRegexOk) {
      x.js = kJsRegex;
      jsByte(c);
      return;
    }
    f |= kRegexOk;  // it was a division
  }
  if (htmlLikeComment(c)) return;
  const bool word = isIdentifierByte(c);
  if (m & kJsInWord) {
    if (word) {
      if (x.jsWordLength < sizeof x.jsWord) {
        x.jsWord[x.jsWordLength++] = static_cast<char>(c);
      } else {
        x.jsWordLength = 0xFF;  // longer than any keyword
      }
      return;
    }
    finishWord();
  }
  if (isBlank(c)) {
    m &= ~(kJsSign | kJsSignPlus | kJsSignOdd);  // "- -" are two operators, not "--"
    return;
  }
  const std::uint8_t last = m;
  m = 0;
  switch (c) {
    case '/':
      f |= kJsSlash;
      if (last & kJsUnsure) m |= kJsSlashUnsure;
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
      // The end of a block (a "/" starts a regular expression) or of an
      // object or function expression (a division): taken for the first.
      f |= kRegexOk;
      m = kJsUnsure;
      return;
    case '(': {
      const bool condition = (last & kJsWordLast) && x.jsWordLength <= sizeof x.jsWord &&
                             isConditionKeyword(x.jsWord, x.jsWordLength);
      if (x.jsParenDepth < 16 && condition)
        x.jsParens |= static_cast<std::uint16_t>(1u << x.jsParenDepth);
      if (x.jsParenDepth < 16 && !condition)
        x.jsParens &= static_cast<std::uint16_t>(~(1u << x.jsParenDepth));
      if (x.jsParenDepth < 255) ++x.jsParenDepth;
      f |= kRegexOk;
      return;
    }
    case ')':
      // After if (...), for (...), while (...) and with (...) a statement
      // starts; after any other ")" an operator.
      if (x.jsParenDepth == 0 || x.jsParenDepth > 16) {
        f &= ~kRegexOk;
        m = kJsUnsure;
        if (x.jsParenDepth != 0) --x.jsParenDepth;
        return;
      }
      --x.jsParenDepth;
      if (x.jsParens >> x.jsParenDepth & 1) {
        f |= kRegexOk;
      } else {
        f &= ~kRegexOk;
      }
      return;
    case ']':
      f &= ~kRegexOk;
      return;
    case '.':
      f &= ~kRegexOk;
      m = kJsAfterDot;
      return;
    case '+':
    case '-': {
      // "x++ / 2" divides; "x + /re/" and "x - -/re/" are operands.
      const std::uint8_t plus = c == '+' ? kJsSignPlus : 0;
      const bool sameRun = (last & kJsSign) && (last & kJsSignPlus) == plus;
      const bool odd = !sameRun || !(last & kJsSignOdd);
      m = static_cast<std::uint8_t>(kJsSign | plus | (odd ? kJsSignOdd : 0));
      if (odd) {
        f |= kRegexOk;
      } else {
        f &= ~kRegexOk;
      }
      return;
    }
    default:
      if (word) {
        // A word starts: a keyword unless it is a property's name.
        m = kJsInWord;
        x.jsWordLength = (last & kJsAfterDot) ? 0xFF : 0;
        std::memset(x.jsWord, 0, sizeof x.jsWord);
        if (x.jsWordLength == 0) x.jsWord[x.jsWordLength++] = static_cast<char>(c);
        f &= ~kRegexOk;
      } else {
        f |= kRegexOk;
      }
  }
}

// Where the script may be read otherwise (a "/" after "}"), a value is
// written as in a regular expression: letters and digits, all else \uXXXX,
// which no reading of a string, template, expression or pattern ends or
// runs.
Escape ContextTracker::jsEscape() noexcept {
  Escape e = jsPlaceEscape();
  const bool unsure = doubt_ == PlaceDoubt::kRegexOrDivision ||
                      context_.doubt == static_cast<std::uint8_t>(PlaceDoubt::kRegexOrDivision);
  if (unsure && (e.kind == EscapeKind::kJsValue || e.kind == EscapeKind::kJsString)) {
    e.kind = EscapeKind::kJsRegex;
  }
  return e;
}

Escape ContextTracker::jsPlaceEscape() noexcept {
  HtmlContext& x = context_;
  std::uint8_t& f = x.jsFlags;
  Escape e;
  if (f & kJsLost) {
    e.kind = EscapeKind::kFilterText;
    note_ = PlaceNote::kFiltered;
    return e;
  }
  if (x.jsUtf8Need != 0) {
    x.jsUtf8Need = 0;
    jsByte(0x80);
  }
  if (x.js == kJsExpr && (x.jsMore & kJsInWord)) finishWord();
  if (x.js == kJsExpr && (f & kJsSlash)) {
    // A "/" before the value: a regular expression starts, or a division.
    if (x.jsMore & kJsSlashUnsure) doubt_ = PlaceDoubt::kRegexOrDivision;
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
      x.jsMore = 0;
      x.jsHtml = 0;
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
