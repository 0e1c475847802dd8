// The context tracker and the escapers of each context, as tables: the
// text before a placeholder and the escaping it gets; a value and what each
// escaper makes of it.
#include "escape/ContextEscape.h"
#include "escape/HtmlContext.h"
#include "support/EscapeKindName.h"

#include <gtest/gtest.h>

#include <cpp/lang/String.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace htmlbuilder_detail;
using testsupport::kindName;

namespace {

// Runs template text through a ContextTracker, asks it for the Escape of a placeholder, and checks
// that Escape or the bytes an escaper writes for it. The first tests look at the tracker alone.
// The next build an Escape by hand to test appendEscaped without a tracker, and the two after them
// join both halves, since their result depends on the text before the value. The last test holds
// writeEscaped to the output of appendEscaped. A tracker carries its state from call to call, so
// text() must come before placeholder(), and each row starts with a new one.
struct Place {
  const char* before;  // template text before the placeholder
  EscapeKind kind;
  // The HTML layer around the kind: kQuoted or kUnquoted inside an attribute value, kNone
  // elsewhere, so a string in a script has kNone and one in onclick="..." has kQuoted.
  EscapeLayer layer;
  // What lastNote() must report once the placeholder is taken. In the table below kFiltered goes
  // with the kFilter kinds, and kAfterBackslash marks a placeholder right behind a backslash in a
  // script string.
  PlaceNote note;
};

TEST(ContextTracker, EachPlaceGetsTheEscapingOfItsContext) {
  using K = EscapeKind;
  using L = EscapeLayer;
  using N = PlaceNote;
  // Many rows differ from a neighbour in one detail that changes the answer. A slash after "="
  // starts a regex, but after the name b it divides, so a value follows. In `${ {b: 1} } the first
  // closing brace ends the object and the second the substitution, which leads back to the
  // template. In onclick, &quot; opens a script string just as a plain quote does, because
  // references are decoded before the script is read.
  const Place places[] = {
      {"<p>", K::kText, L::kNone, N::kNone},
      {"<title>", K::kText, L::kNone, N::kNone},
      {"<textarea>a<b>", K::kText, L::kNone, N::kNone},
      {"<title></titl", K::kFilterNameBreak, L::kNone, N::kFiltered},
      {"<div title=\"", K::kText, L::kQuoted, N::kNone},
      {"<div title='a\"", K::kText, L::kQuoted, N::kNone},
      {"<div title=", K::kText, L::kUnquoted, N::kNone},
      {"<div title=a", K::kText, L::kUnquoted, N::kNone},
      {"<a href=\"", K::kUrl, L::kQuoted, N::kNone},
      {"<a HREF=' ", K::kUrl, L::kQuoted, N::kNone},
      {"<a href=\"/q?x=", K::kUrlPart, L::kQuoted, N::kNone},
      {"<img srcset=\"", K::kUrl, L::kQuoted, N::kNone},
      {"<form action=", K::kUrl, L::kUnquoted, N::kNone},
      {"<b onclick=\"f('", K::kJsString, L::kQuoted, N::kNone},
      {"<b onclick='f(\"", K::kJsString, L::kQuoted, N::kNone},
      {"<b onclick=\"f(&quot;", K::kJsString, L::kQuoted, N::kNone},
      {"<b onclick=\"f(&#39;a&#39;, ", K::kJsValue, L::kQuoted, N::kNone},
      {"<b onmouseover=\"x = ", K::kJsValue, L::kQuoted, N::kNone},
      {"<b style=\"font-family: '", K::kCssString, L::kQuoted, N::kNone},
      {"<b style=\"color: ", K::kFilterText, L::kQuoted, N::kFiltered},
      {"<iframe srcdoc=\"", K::kSrcdoc, L::kQuoted, N::kNone},
      {"<script>var a = \"", K::kJsString, L::kNone, N::kNone},
      {"<script>var a = '\\", K::kJsString, L::kNone, N::kAfterBackslash},
      {"<script>var a = `x", K::kJsTemplate, L::kNone, N::kNone},
      {"<script>var a = `${", K::kJsValue, L::kNone, N::kNone},
      {"<script>var a = `${ {b: 1} }", K::kJsTemplate, L::kNone, N::kNone},
      {"<script>var a = `${`${1}`}", K::kJsTemplate, L::kNone, N::kNone},
      {"<script>var a = ", K::kJsValue, L::kNone, N::kNone},
      {"<script>if (a <", K::kJsValue, L::kNone, N::kNone},
      {"<script>var a = /", K::kJsRegex, L::kNone, N::kNone},
      {"<script>var a = /[", K::kJsRegex, L::kNone, N::kNone},
      {"<script>var a = b / ", K::kJsValue, L::kNone, N::kNone},
      {"<script>var a = \"\\\"\"; // ", K::kFilterText, L::kNone, N::kFiltered},
      {"<script>/* ", K::kFilterText, L::kNone, N::kFiltered},
      {"<script>/* */ x = '", K::kJsString, L::kNone, N::kNone},
      {"<script>'</script><p>", K::kText, L::kNone, N::kNone},
      {"<script>'</SCRIPT ><p>", K::kText, L::kNone, N::kNone},
      {"<script type=\"application/json\">{\"a\": \"", K::kJsString, L::kNone, N::kNone},
      {"<style>a { font: \"", K::kCssString, L::kNone, N::kNone},
      {"<style>a { color: ", K::kFilterText, L::kNone, N::kFiltered},
      {"<style>/* ' */ a { content: '", K::kCssString, L::kNone, N::kNone},
      {"<!-- ", K::kFilterComment, L::kNone, N::kFiltered},
      {"<!-- a -- b ", K::kFilterComment, L::kNone, N::kFiltered},
      {"<!-- a --><p>", K::kText, L::kNone, N::kNone},
      {"<!--><p>", K::kText, L::kNone, N::kNone},
      {"<!DOCTYPE html><p>", K::kText, L::kNone, N::kNone},
      {"<", K::kFilterTagName, L::kNone, N::kFiltered},
      {"<h", K::kFilterTagName, L::kNone, N::kFiltered},
      {"<p></", K::kFilterTagName, L::kNone, N::kFiltered},  // an end tag, never a bogus comment
      {"<p ", K::kFilterAttrName, L::kNone, N::kFiltered},
      {"<p data-", K::kFilterAttrName, L::kNone, N::kFiltered},
      {"<p a=\"1\"", K::kFilterAttrName, L::kNone, N::kFiltered},
      {"<xmp>", K::kFilterText, L::kNone, N::kFiltered},
      {"<p title=\"a\">b", K::kText, L::kNone, N::kNone},
      {"<p title=a>b", K::kText, L::kNone, N::kNone},
      {"<plaintext></plaintext>", K::kText, L::kNone, N::kNone},
  };
  for (const Place& place : places) {
    ContextTracker tracker;
    // The length stops at the terminating NUL, so a row cannot hold a NUL in its text.
    tracker.text(place.before, std::char_traits<char>::length(place.before));
    const Escape escape = tracker.placeholder();
    // Compared as names so that a failure prints the kind in words; the casts below do the same
    // for the other two as numbers.
    EXPECT_STREQ(kindName(escape.kind), kindName(place.kind)) << place.before;
    EXPECT_EQ(static_cast<int>(escape.layer), static_cast<int>(place.layer)) << place.before;
    EXPECT_EQ(static_cast<int>(tracker.lastNote()), static_cast<int>(place.note)) << place.before;
  }
}

// openConstruct() names what the text leaves unfinished, or gives null when nothing is open. The
// last row is at rest although its script string was never closed: "</script>" ends the element
// even inside a string.
TEST(ContextTracker, WhatATemplateEndsInside) {
  const struct {
    const char* text;
    const char* open;  // null: at rest
  } cases[] = {
      {"<p>a</p>", nullptr},
      {"<p", "a tag"},
      {"<p a=\"x", "an attribute value"},
      {"<!-- a", "a comment"},
      {"<script>a", "a script"},
      {"<style>", "a style element"},
      {"<title>", "an element's raw text"},
      {"<script>'</script>", nullptr},
  };
  for (const auto& c : cases) {
    ContextTracker tracker;
    tracker.text(c.text, std::char_traits<char>::length(c.text));
    const char* open = tracker.context().openConstruct();
    if (c.open == nullptr) {
      EXPECT_EQ(open, nullptr) << c.text;
    } else {
      // EXPECT_STREQ accepts a null pointer, so a tracker that wrongly reports rest fails here
      // instead of crashing.
      EXPECT_STREQ(open, c.open) << c.text;
    }
  }
}

// Sets the kind and layer alone and leaves the other fields as Escape constructs them, so flags
// such as quoteEmpty are not exercised through this helper. appendEscaped adds to the end of
// `out`, which starts empty.
std::string escaped(EscapeKind kind, EscapeLayer layer, const cpp::lang::String& value) {
  Escape escape;
  escape.kind = kind;
  escape.layer = layer;
  std::string out;
  appendEscaped(escape, value.data(), value.length(), out);
  return out;
}

TEST(ContextEscape, EachEscaperWritesWhatItsContextReadsBack) {
  using K = EscapeKind;
  using L = EscapeLayer;
  // The inner context is escaped first and the HTML layer after it. For kJsValue in quotes, x
  // becomes the literal "x" and then &quot;x&quot;. For kSrcdoc, "<" becomes &lt; and then
  // &amp;lt;, since the attribute is decoded once before its content is parsed as HTML. A URL's
  // scheme is recognised in any letter case and through leading or embedded control characters. A
  // comment value that filters down to nothing is written as "x".
  const struct {
    K kind;
    L layer;
    const char* value;
    const char* written;
  } cases[] = {
      {K::kText, L::kNone, "<a href='x'>&\"", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;"},
      {K::kText, L::kNone, "a\r\nb", "a&#13;\nb"},
      {K::kText, L::kUnquoted, "a b=`c`", "a&#32;b&#61;&#96;c&#96;"},
      {K::kUrl, L::kQuoted, "https://x.org/?a=1&b=2", "https://x.org/?a=1&amp;b=2"},
      {K::kUrl, L::kQuoted, "/path/x?y#z", "/path/x?y#z"},
      {K::kUrl, L::kQuoted, "mailto:a@b.org", "mailto:a@b.org"},
      {K::kUrl, L::kQuoted, "TEL:+1", "TEL:+1"},
      {K::kUrl, L::kQuoted, "javascript:alert(1)", kHarmlessUrl},
      {K::kUrl, L::kQuoted, " \x01JaVa\tScRipt:alert(1)", kHarmlessUrl},
      {K::kUrl, L::kQuoted, "data:text/html,x", kHarmlessUrl},
      {K::kUrl, L::kQuoted, "a b:c", "a b:c"},  // not a scheme: a relative path
      {K::kUrl, L::kUnquoted, "/a b", "/a&#32;b"},
      {K::kUrlPart, L::kQuoted, "a b&c=d/\xC3\xA9", "a%20b%26c%3Dd%2F%C3%A9"},
      {K::kJsString, L::kNone, "it's \"</script>\"",
       "it\\u0027s \\u0022\\u003C\\u002Fscript\\u003E\\u0022"},
      {K::kJsString, L::kNone, "${x}`\\", "\\u0024{x}\\u0060\\u005C"},
      {K::kJsString, L::kNone,
       "a\xE2\x80\xA8"
       "b\n",
       "a\\u2028b\\u000A"},
      {K::kJsString, L::kNone, "caf\xC3\xA9", "caf\xC3\xA9"},
      {K::kJsString, L::kUnquoted, "a b", "a&#32;b"},
      {K::kJsValue, L::kNone, "1;x\"", "\"1;x\\u0022\""},
      {K::kJsValue, L::kQuoted, "x", "&quot;x&quot;"},
      {K::kJsRegex, L::kNone, "a.b/", "a\\u002Eb\\u002F"},
      {K::kCssString, L::kNone, "a'\"</style>", "a\\000027\\000022\\00003C\\00002Fstyle\\00003E"},
      {K::kFilterText, L::kNone, "red; } body { x: url(j)", "red  body  x urlj"},
      {K::kFilterText, L::kUnquoted, "1px solid", "1pxsolid"},
      {K::kFilterComment, L::kNone, "--><script>", "script"},
      {K::kFilterComment, L::kNone, "->", "x"},
      {K::kFilterTagName, L::kNone, "H1 x", "h1x"},
      {K::kFilterAttrName, L::kNone, "data-x=\"1\"", "data-x1"},
      {K::kSrcdoc, L::kQuoted, "<b>&", "&amp;lt;b&amp;gt;&amp;amp;"},
  };
  for (const auto& c : cases) {
    // The table's bytes become a String here, so "\xC3\xA9" reaches the escaper as the single unit
    // 0xE9, and kUrlPart has to turn it back into UTF-8 to write %C3%A9.
    EXPECT_EQ(escaped(c.kind, c.layer, c.value), c.written) << c.value;
  }
}

TEST(ContextEscape, UnpairedSurrogatesKeepTheirCodeInScriptAndBecomeReplacementsElsewhere) {
  // Given as UTF-16 units because a lone surrogate cannot be written as valid UTF-8 in a literal.
  const unsigned short units[] = {'a', 0xD800, 'b'};
  cpp::lang::String value;
  value.assign(units, 3);
  EXPECT_EQ(escaped(EscapeKind::kJsString, EscapeLayer::kNone, value), "a\\uD800b");
  EXPECT_EQ(escaped(EscapeKind::kText, EscapeLayer::kNone, value),
            "a\xEF\xBF\xBD"
            "b");
  // A proper pair is one character, 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and must come out as
  // its four UTF-8 bytes, not as two escapes or two replacements.
  const unsigned short pair[] = {0xD83D, 0xDE00};
  value.assign(pair, 2);
  EXPECT_EQ(escaped(EscapeKind::kJsRegex, EscapeLayer::kNone, value), "\xF0\x9F\x98\x80");
}

// The name is judged together with the template text before it: "<s" and "cript" make script, so
// the value is replaced by "zz". A mere beginning such as "scr" is refused too, while "hreflang"
// passes although it starts with href. An empty value stays empty, but one whose characters are
// all filtered out becomes "zz".
TEST(ContextEscape, NameFiltersNeverMakeANameOfSpecialMeaning) {
  const struct {
    const char* before;
    const char* value;
    const char* written;
  } cases[] = {
      {"<", "script", "zz"},     {"<", "scr", "zz"},           {"<s", "cript", "zz"},
      {"<", "strong", "strong"}, {"<", "1a", "zz1a"},          {"<", "", ""},
      {"<p ", "onclick", "zz"},  {"<p o", "nmouseover", "zz"}, {"<p ", "ONLOAD", "zz"},
      {"<p ", "href", "zz"},     {"<p ", "class", "class"},    {"<p ", "hreflang", "hreflang"},
      {"<p ", "", ""},           {"<p ", "=\"", "zz"},
  };
  for (const auto& c : cases) {
    ContextTracker tracker;
    tracker.text(c.before, std::char_traits<char>::length(c.before));
    // The Escape has to come from the tracker here, as a hand-made one would not know the part of
    // the name already written.
    const Escape escape = tracker.placeholder();
    const cpp::lang::String value(c.value);
    std::string out;
    appendEscaped(escape, value.data(), value.length(), out);
    EXPECT_EQ(out, c.written) << c.before << c.value;
  }
}

// Without the quotes, a following " class=x" would be read as the value of title, because HTML
// skips spaces after the equals sign.
TEST(ContextEscape, AnEmptyValueThatStartsAnUnquotedAttributeValueIsWrittenAsQuotes) {
  ContextTracker tracker;
  tracker.text("<p title=", 9);
  const Escape escape = tracker.placeholder();
  std::string out;
  // An empty value may come with a null pointer, so the escaper must go by the length.
  appendEscaped(escape, nullptr, 0, out);
  EXPECT_EQ(out, "\"\"");
}

// writeEscaped takes a value its context keeps in one vector pass, and only
// the others through the escaper. Whichever way a value goes, the page must
// hold exactly what the escaper writes: values of every length around the
// 8, 16 and 24 unit blocks and long ones, with each ASCII unit and the
// units past ASCII that matter at each place, in pages with and without room.
TEST(ContextEscape, TheShortcutForKeptValuesWritesWhatTheEscaperWrites) {
  using K = EscapeKind;
  using L = EscapeLayer;
  // The flags are set by hand so that kText and kUrl also run in the states where a slash before
  // the value or an empty value matters.
  const struct {
    K kind;
    L layer;
    bool slashFirst;
    bool quoteEmpty;
  } escapes[] = {
      {K::kRaw, L::kNone, false, false},         {K::kText, L::kNone, false, false},
      {K::kText, L::kQuoted, false, false},      {K::kText, L::kUnquoted, false, true},
      {K::kText, L::kUnquoted, false, false},    {K::kText, L::kNone, true, false},
      {K::kUrl, L::kQuoted, false, false},       {K::kUrl, L::kUnquoted, false, true},
      {K::kUrlPart, L::kQuoted, false, false},   {K::kJsString, L::kNone, false, false},
      {K::kJsString, L::kQuoted, false, false},  {K::kJsString, L::kUnquoted, false, false},
      {K::kJsValue, L::kNone, false, false},     {K::kJsRegex, L::kNone, false, false},
      {K::kCssString, L::kQuoted, false, false}, {K::kSrcdoc, L::kQuoted, false, false},
      {K::kFilterText, L::kNone, false, false},
  };
  std::vector<unsigned short> probes;
  for (unsigned short c = 0; c < 128; ++c) probes.push_back(c);
  // Chosen at the edges where the output changes: 0x7FF and 0x800 take two and three UTF-8 bytes,
  // 0x2028 and 0x2029 are script line ends with a neighbour on each side, and 0xD7FF to 0xE000
  // bracket both halves of the surrogate range.
  for (unsigned short c : {0x80, 0xA0, 0xE9, 0x7FF, 0x800, 0x2027, 0x2028, 0x2029, 0x202A, 0x4E2D,
                           0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF}) {
    probes.push_back(c);
  }
  // One filler takes one byte in UTF-8 and the other two, so values also occur whose output is
  // longer than their unit count.
  const unsigned short fillers[] = {'a', 0xE9};
  // Shared by every call on purpose of the comparison: bytes left over from one value would show
  // up as a mismatch in a later one.
  std::string scratch;
  for (const auto& e : escapes) {
    Escape escape;
    escape.kind = e.kind;
    escape.layer = e.layer;
    escape.slashFirst = e.slashFirst;
    escape.quoteEmpty = e.quoteEmpty;
    // Derived from the finished Escape, so it must come after the fields are set; one result then
    // serves all values of this escape.
    const KeptUnits kept = keptUnits(escape);
    auto expectAlike = [&](const std::vector<unsigned short>& units) {
      cpp::lang::String value;
      value.assign(units.data(), static_cast<unsigned>(units.size()));
      std::string expected = "<p>";
      if (e.kind == K::kRaw) {
        expected += value.toUtf8();  // the platform's conversion, written apart
      } else {
        appendEscaped(escape, value.data(), value.length(), expected);
      }
      for (const std::uint32_t reserved : {0u, 4096u}) {
        OutputBuffer page;
        if (reserved != 0) page.reserve(reserved);
        page.append("<p>", 3);
        writeEscaped(escape, kept, value, page, scratch);
        // An ASSERT in a lambda returns from the lambda alone, so after a mismatch the remaining
        // values are still tried.
        ASSERT_EQ(std::string(page.data(), page.size()), expected)
            << kindName(e.kind) << " layer " << static_cast<int>(e.layer) << " length "
            << units.size() << " room " << reserved;
      }
    };
    expectAlike({});
    // Each unit at `at` of a value of `length` fillers, and a surrogate pair there.
    auto probeAt = [&](std::vector<unsigned short>& units, unsigned at,
                       const std::vector<unsigned short>& with, unsigned short filler) {
      for (const unsigned short probe : with) {
        units[at] = probe;
        expectAlike(units);
      }
      // A pair needs two places, so it is left out at the last unit; there the lone 0xD800 and
      // 0xDBFF probes cover a value that ends in half a pair.
      if (at + 1 < units.size()) {
        units[at] = 0xD83D;
        units[at + 1] = 0xDE00;
        expectAlike(units);
        units[at + 1] = filler;
      }
      units[at] = filler;
    };
    for (const unsigned short filler : fillers) {
      for (unsigned length = 1; length <= 40; ++length) {
        std::vector<unsigned short> units(length, filler);
        expectAlike(units);
        for (unsigned at = 0; at < length; ++at) probeAt(units, at, probes, filler);
      }
      // Long values, copied in blocks of 16, 32 and 64 units and a last block
      // of 16 to 63 read as overlapping halves: each probe at the ends and
      // around the blocks, and a few in a value larger than a page's first
      // block.
      for (const unsigned length : {47u, 63u, 64u, 80u, 100u, 127u, 257u}) {
        std::vector<unsigned short> units(length, filler);
        expectAlike(units);
        // The offsets are unsigned, so each length must be at least 33 or length - 33 would wrap
        // and index far outside the vector. The shortest, 47, gives 14. Some places coincide, such
        // as 32 for length 64, which merely repeats a check.
        for (const unsigned at : {0u, 15u, 16u, 17u, 31u, 32u, length / 2, length - 33,
                                  length - 32, length - 17, length - 16, length - 15,
                                  length - 1}) {
          probeAt(units, at, probes, filler);
        }
      }
      // Far more than the 4096 bytes reserved above, so the page has to grow in both runs.
      std::vector<unsigned short> huge(70001, filler);
      expectAlike(huge);
      for (const unsigned at : {0u, 35000u, 70000u}) {
        // A short list of probes, since every comparison here builds and escapes 70001 units.
        probeAt(huge, at, {'<', '"', 0, 0xE9, 0x2028, 0xD800, 0xDC00}, filler);
      }
    }
  }
}

}  // namespace
