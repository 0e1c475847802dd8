// The template tokenizer: every rule of the template language in one place.
//
// tokenizePiece() walks one piece of a template (what one 65,536-byte read
// delivers) and tokenizeBody() one section body; both report what they meet
// to a handler given as a template parameter, so that each reader of a
// template (rendering, precompiling, checking) shares the rules and the
// renderer pays no indirection for them. No function here reads a byte at
// or after the end of its range.
//
// The events carry every fact a reader needs (what a kept placeholder
// changes, the bytes a section tag takes, where an end tag was found, why a
// "[%%" was declined), so that no reader searches the bytes again. A change
// to the template language is made here, and in the reference model of
// the differential test (tests/reference), and nowhere else.
//
// The handler. Every member is called with positions inside the range; the
// tokenizer holds no state between calls. A handler derives from
// TokenHandler (which gives the optional events an empty body) and has:
//
//   void text(const char* first, const char* last);
//       A non-empty run of bytes that reach the page as they stand. The
//       bytes of a kept placeholder (see below) are part of the next run,
//       so two runs never follow each other without an event between.
//   bool placeholder(const Placeholder& tag);
//       A placeholder "[%key%" and the byte after its "%". The answer steers
//       the scan: true (replaced) consumes the "%" and the byte after it;
//       false (kept) leaves the tag's bytes to the next text run and scans
//       on from the "%", so a "[" right after it may open the next tag.
//   void section(const Section& section);       (pieces only)
//       A block section: opening tag, body range, end tag and the resume
//       position. The bytes from the "[" to `resume` reach the page only
//       through what the handler writes for the body.
//   void unclosedName(const UnclosedName& tag); (pieces only, optional)
//       A section tag whose name has no closing "%" in the piece: the tag
//       and the rest of the piece are dropped. Nothing follows this event.
//   void declined(const Declined& tag);         (pieces only, optional)
//       A "[%%" that opens no section, and why (DeclinedKind); a
//       placeholder event for the same tag (with the empty key) follows.
//       Reported only to a handler with kReadsDeclined = true.
//   void unclosedTag(const char* open, const char* end);  (optional)
//       A "[%" with no closing "%" before the range end: the scan ends, and
//       the text not yet reported, through the range end, follows as one run.
//
// Example: tokenizePiece(p, p + 10, handler) over "a[%k%]b[%x" gives
// text("a"), placeholder(key "k", next "]"), unclosedTag("[%x"), then
// text("b[%x") when the placeholder answered true, text("[%k%]b[%x") when
// it answered false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

namespace htmlbuilder_detail {

// The first byte equal to `value` in [first, last), or `last` when there is
// none. Reads nothing at or after `last`.
// Example: findChar(p, p + 3, '%') on "a%b" gives p + 1.
inline const char* findChar(const char* first, const char* last, char value) noexcept {
  const char* p = first;
#if defined(__SSE2__) && defined(__GNUC__)
  // Tags often lie close together: the first 16 bytes are searched here,
  // and only a longer run goes to memchr.
  if (last - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(value)));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
    p += 16;
  }
  if (last - p < 16) {
    while (p != last && *p != value) ++p;
    return p;
  }
#endif
  if (p == last) return last;
  const void* found =
      std::memchr(p, static_cast<unsigned char>(value), static_cast<std::size_t>(last - p));
  return found != nullptr ? static_cast<const char*>(found) : last;
}

// The byte count of [first, last), a range within one piece or page.
inline std::uint32_t distance(const char* first, const char* last) noexcept {
  return static_cast<std::uint32_t>(last - first);
}

// `p + n`, but not beyond `end`; no pointer past `end` is formed.
inline const char* advanceClamped(const char* p, std::ptrdiff_t n, const char* end) noexcept {
  return end - p > n ? p + n : end;
}

// The first tag opening "[%" in [first, last), or `last` when there is none.
// Example: findTag on "a[b[%c" gives the second "[".
inline const char* findTag(const char* first, const char* last) noexcept {
  for (const char* open = findChar(first, last, '['); open != last;
       open = findChar(open + 1, last, '[')) {
    if (last - open >= 2 && open[1] == '%') return open;
  }
  return last;
}

// A placeholder: "[" at `open`, the key [open + 2, close), the closing "%"
// at `close` (before `end`, the range end).
struct Placeholder {
  // The key starts this many bytes after the "[", past "[%".
  static constexpr std::ptrdiff_t kKeyOffset = 2;

  const char* open;
  const char* close;
  const char* end;

  const char* keyBegin() const noexcept { return open + kKeyOffset; }
  const char* keyEnd() const noexcept { return close; }
  // Whether a byte follows the "%" in the range; it is next(). When none
  // does, a replaced placeholder consumes the "%" alone.
  bool hasNext() const noexcept { return end - close >= 2; }
  // The byte after the "%" (meant to be "]"), which a replaced placeholder
  // consumes, or null when the range ends first.
  const char* next() const noexcept { return hasNext() ? close + 1 : nullptr; }
  // Where the scan goes on when the placeholder is replaced.
  const char* afterReplaced() const noexcept { return advanceClamped(close, 2, end); }
  // Whether keeping the placeholder changes what the scan meets next: the
  // byte after its "%" is a "[", which a replaced placeholder consumes and a
  // kept one leaves to open the next tag. Otherwise a kept placeholder is
  // followed by the same events as a replaced one, its bytes up to
  // afterReplaced() joining the next text run.
  bool keptRescans() const noexcept { return hasNext() && close[1] == '['; }
};

// How the search for a section's end tag ended.
enum class EndTag {
  kFound,    // "[%%" at `endOpen`
  kInReach,  // a "[" at `endOpen` with kEndTagReach or fewer bytes left: not looked at
  kMissing,  // no "[" ended the body: it runs to the piece end
};

// An end tag whose "[" has this many bytes or fewer left in the piece,
// itself included, is not looked at.
constexpr std::ptrdiff_t kEndTagReach = 9;

// The keyword of a section tag, of which any leading part will do.
constexpr const char kKeyword[] = "block";

// The end tag as the language spells it.
constexpr const char kEndTagText[] = "[%%end%]";

// What a section tag or an end tag takes after its closing "%": the "%",
// the byte after it (meant to be "]") and one more (meant to be a line end).
// A byte the range does not hold is null.
struct TagTail {
  const char* bracket;  // the byte after the "%"
  const char* taken;    // the byte after that
  const char* tagEnd;   // past the "%" and its bracket: the tag as written, or the range end
  const char* after;    // where the scan goes on: past the three, or the range end

  // Whether the byte taken is the carriage return of a CRLF, so that what
  // follows the tag in the range ending at `end` begins with its line feed.
  bool takesCrOfCrlf(const char* end) const noexcept {
    return taken != nullptr && *taken == '\r' && after != end && *after == '\n';
  }
};

// A block section "[%%keyword=name%" body "[%%...e...%". Positions past the
// piece end are never formed: each is clamped to `end`.
struct Section {
  const char* open;       // the "[" of "[%%"
  const char* keyword;    // the keyword [keyword, equals): a leading part of kKeyword
  const char* equals;     // the "="
  bool shortKeyword;      // the keyword is less than the whole kKeyword
  const char* nameBegin;  // the name [nameBegin, nameEnd), quotes stripped
  const char* nameEnd;
  bool openQuote;         // a double quote after the "=" was stripped
  bool closeQuote;        // a double quote before the "%" was stripped
  const char* close;      // the "%" that ends the name
  TagTail closeTail;      // what the tag takes from `close` on
  const char* bodyBegin;  // closeTail.after
  const char* bodyEnd;    // the body is empty unless bodyBegin < bodyEnd
  EndTag endTag;
  const char* endOpen;  // kFound, kInReach: the "["; kMissing: `end`
  // kFound: the first "%" after the end tag's "[%%", or `end`; else `end`.
  const char* endFirstPercent;
  // kFound: an "=" lies before endFirstPercent, so the tag is an opening
  // tag, which ends the body all the same (sections do not nest).
  bool endOpensSection;
  // kFound: the tag reads "[%%end%" up to endClose; kInReach: the bytes
  // from the "[" begin with the whole kEndTagText.
  bool endSpelledAsText;
  // kInReach: the "[" begins "[%%", an end tag that is not read.
  bool endTagInReach;
  const char* endE;      // kFound: the first "e" from the end tag's second "%", or `end`
  const char* endClose;  // kFound: the first "%" from `endE`, or `end`
  TagTail endTail;       // kFound with endClose before `end`: what the end tag takes
  const char* resume;    // where the scan goes on (kInReach, kMissing: `end`)
  const char* end;       // the piece end

  bool hasBody() const noexcept { return bodyBegin < bodyEnd; }
};

// A section tag "[%%keyword=name" whose name has no closing "%".
struct UnclosedName {
  const char* open;
  const char* keyword;
  const char* equals;
  const char* nameBegin;
  bool openQuote;
  const char* end;
};

// Why a "[%%" opens no section, as the author is told it; whatever the
// kind, the tag is a placeholder with the empty key.
enum class DeclinedKind : std::uint8_t {
  kEmptyKey,           // "[%%%", "[%%]", "[%%" last: nothing before the next "%"
  kNotKeyword,         // "[%%word=...%": the word is no leading part of "block"
  kNoKeyword,          // neither "=" nor "e" before the next "%"
  kEndWithoutSection,  // "[%%end%": an "e" but no "=" before the next "%"
};

// A "[%%" that opens no section: no "=" after it in the piece (`equals` is
// the piece end), or a keyword [keyword, equals) that is not a leading part
// of "block" (so "blocks", "Block", "x").
struct Declined {
  DeclinedKind kind;
  const char* open;
  const char* keyword;   // open + 3
  const char* equals;    // the first "=" from `keyword` in the piece, or `end`
  const char* wordEnd;   // the first "%" from `keyword`, or `end`
  const char* shownEnd;  // past that "%" and the byte after it, or `end`
  const char* end;       // the piece end

  // Whether the piece ends before a "%" closes the word after "[%%".
  bool cutByEnd() const noexcept { return wordEnd == end; }
};

// Empty bodies for the events a handler may leave out.
struct TokenHandler {
  // A handler that reads declined tags says so, and only then are they
  // reported: the renderers do not pay for the facts of a declined tag.
  static constexpr bool kReadsDeclined = false;

  void unclosedName(const UnclosedName&) noexcept {}
  void declined(const Declined&) noexcept {}
  void unclosedTag(const char*, const char*) noexcept {}
};

namespace tokenizer_detail {

// findChar with a memory of its last answer for one byte value: a search
// that starts within the stretch the last one covered gets the same answer
// without reading the bytes again. So a piece full of "[%%" without "=" is
// searched once, not once per tag.
class RememberedSearch {
 public:
  RememberedSearch(const char* end, char value) noexcept
      : end_(end), from_(end), found_(end), value_(value) {}

  // findChar(first, end, value), for `first` at or before the end.
  const char* from(const char* first) noexcept {
    if (first < from_ || first > found_) {
      from_ = first;
      found_ = findChar(first, end_, value_);
    }
    return found_;
  }

 private:
  const char* end_;
  const char* from_;  // the last search covered [from_, found_]
  const char* found_;
  char value_;
};

// The searches of one piece's section tags.
struct SectionSearches {
  explicit SectionSearches(const char* end) noexcept
      : equals(end, '='), percent(end, '%'), e(end, 'e') {}
  RememberedSearch equals;
  RememberedSearch percent;
  RememberedSearch e;
};

// What a tag whose closing "%" is at `close` takes, in a range ending at `end`.
inline TagTail tagTail(const char* close, const char* end) noexcept {
  const std::ptrdiff_t left = end - close;
  return TagTail{left >= 2 ? close + 1 : nullptr, left >= 3 ? close + 2 : nullptr,
                 advanceClamped(close, 2, end), advanceClamped(close, 3, end)};
}

inline bool startsWith(const char* first, const char* last, const char* text,
                       std::size_t n) noexcept {
  return static_cast<std::size_t>(last - first) >= n && std::memcmp(first, text, n) == 0;
}

// Fills the end-tag fields of `s`, searching from its name's start.
inline void findSectionEnd(Section& s, SectionSearches& search) noexcept {
  const char* end = s.end;
  s.endFirstPercent = end;
  s.endOpensSection = s.endSpelledAsText = s.endTagInReach = false;
  s.endTail = TagTail{nullptr, nullptr, end, end};
  for (const char* open = findChar(s.nameBegin, end, '['); open != end;
       open = findChar(open + 1, end, '[')) {
    if (end - open <= kEndTagReach) {
      s.endTag = EndTag::kInReach;
      s.bodyEnd = s.endOpen = open;
      s.endE = s.endClose = s.resume = end;
      s.endTagInReach = startsWith(open, end, "[%%", 3);
      s.endSpelledAsText = startsWith(open, end, kEndTagText, sizeof kEndTagText - 1);
      return;
    }
    if (open[1] == '%' && open[2] == '%') {
      s.endTag = EndTag::kFound;
      s.bodyEnd = s.endOpen = open;
      s.endFirstPercent = search.percent.from(open + 3);
      s.endOpensSection = search.equals.from(open + 3) < s.endFirstPercent;
      s.endE = search.e.from(open + 2);
      s.endClose = search.percent.from(s.endE);
      if (s.endClose != end) {
        s.endSpelledAsText = s.endClose + 1 - open == sizeof kEndTagText - 2 &&
                             std::memcmp(open, kEndTagText, sizeof kEndTagText - 2) == 0;
        s.endTail = tagTail(s.endClose, end);
      }
      s.resume = s.endTail.after;
      return;
    }
  }
  s.endTag = EndTag::kMissing;
  s.bodyEnd = s.endOpen = s.endE = s.endClose = s.resume = end;
}

// The kind of a declined "[%%" at `open` whose word [keyword, wordEnd)
// holds an "=" when `equals` lies before `wordEnd`.
inline DeclinedKind declinedKind(const char* keyword, const char* equals, const char* wordEnd,
                                 const char* end, SectionSearches& search) noexcept {
  if (keyword == end || *keyword == ']' || keyword == wordEnd) return DeclinedKind::kEmptyKey;
  if (equals < wordEnd) return DeclinedKind::kNotKeyword;
  return search.e.from(keyword) < wordEnd ? DeclinedKind::kEndWithoutSection
                                          : DeclinedKind::kNoKeyword;
}

// Reports the "[%%" at `open` as declined.
template <typename Handler>
void decline(const char* open, const char* keyword, const char* equals, const char* end,
             SectionSearches& search, Handler& handler) {
  const char* wordEnd = search.percent.from(keyword);
  handler.declined(Declined{declinedKind(keyword, equals, wordEnd, end, search), open, keyword,
                            equals, wordEnd, advanceClamped(wordEnd, 2, end), end});
}

// A tag "[%%" at `open`: reports it as a section, an unclosed name or a
// declined tag. Returns the resume position, or null when declined.
template <typename Handler>
const char* tokenizeSection(const char* open, const char* end, SectionSearches& search,
                            Handler& handler) {
  // Keyword: the bytes up to the first "=", a leading part of "block".
  const char* keyword = open + 3;
  const char* equals = search.equals.from(keyword);
  const auto keywordLength = static_cast<std::size_t>(equals - keyword);
  if (equals == end || std::strncmp(keyword, kKeyword, keywordLength) != 0) {
    if constexpr (Handler::kReadsDeclined) decline(open, keyword, equals, end, search, handler);
    return nullptr;
  }

  // Name: after the "=" and an optional opening quote, up to the first "%",
  // less a closing quote.
  Section s;
  s.open = open;
  s.keyword = keyword;
  s.equals = equals;
  s.shortKeyword = keywordLength != sizeof kKeyword - 1;
  s.end = end;
  s.nameBegin = equals + 1;
  s.openQuote = s.nameBegin != end && *s.nameBegin == '"';
  if (s.openQuote) ++s.nameBegin;
  s.close = search.percent.from(s.nameBegin);
  if (s.close == end) {
    handler.unclosedName(UnclosedName{open, keyword, equals, s.nameBegin, s.openQuote, end});
    return end;
  }
  // A lone quote between "=" and "%" was taken as the opening one.
  s.closeQuote = s.close[-1] == '"' && s.close - 1 >= s.nameBegin;
  s.nameEnd = s.closeQuote ? s.close - 1 : s.close;

  s.closeTail = tagTail(s.close, end);
  s.bodyBegin = s.closeTail.after;
  findSectionEnd(s, search);
  handler.section(static_cast<const Section&>(s));
  return s.resume;
}

// The one scan loop; `kSections` says whether "[%%" may open a section.
template <bool kSections, typename Handler>
void tokenize(const char* begin, const char* end, Handler& handler) {
  const char* copy = begin;  // first byte not yet reported or consumed
  const char* scan = begin;
  SectionSearches search(end);
  static_cast<void>(search);  // bodies have no sections
  while (true) {
    const char* open = findTag(scan, end);
    if (open == end) break;
    const char* afterOpen = open + 2;
    if constexpr (kSections) {
      if (afterOpen != end && *afterOpen == '%') {
        if (open != copy) handler.text(copy, open);
        copy = open;
        if (const char* resume = tokenizeSection(open, end, search, handler)) {
          copy = scan = resume;
          continue;
        }
      }
    }
    const char* close = findChar(afterOpen, end, '%');
    if (close == end) {
      handler.unclosedTag(open, end);
      break;
    }
    if (open != copy) handler.text(copy, open);
    copy = open;
    const Placeholder tag{open, close, end};
    if (handler.placeholder(tag)) {
      copy = scan = tag.afterReplaced();
    } else {
      scan = close;  // the tag's bytes join the next text run
    }
  }
  if (copy != end) handler.text(copy, end);
}

}  // namespace tokenizer_detail

// Tokenizes one piece of a template [begin, end): placeholders and block
// sections. See the handler's contract at the top of this file.
template <typename Handler>
void tokenizePiece(const char* begin, const char* end, Handler& handler) {
  tokenizer_detail::tokenize<true>(begin, end, handler);
}

// Tokenizes a section body [begin, end): placeholders only, since sections
// do not nest (a "[%%" ended the body already).
template <typename Handler>
void tokenizeBody(const char* begin, const char* end, Handler& handler) {
  tokenizer_detail::tokenize<false>(begin, end, handler);
}

}  // namespace htmlbuilder_detail
