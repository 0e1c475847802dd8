// The context tracker against the rules browsers parse by, a table per rule:
// character references, end tags of the open element, script states and
// JavaScript's regular expressions, foreign content, srcdoc, and the LF
// after <textarea> and <pre>. Each table gives template text before a
// placeholder and the escaping the value gets, or a template, a value and
// the page the library renders.
#include "escape/CharRefs.h"
#include "escape/ContextEscape.h"
#include "escape/HtmlContext.h"
#include "support/EscapeKindName.h"

#include <gtest/gtest.h>

#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cpp/lang/String.h>

#include <cstdlib>
#include <iterator>
#include <string>

using namespace htmlbuilder_detail;
using testsupport::kindName;

namespace {

// One table row: `before` is everything the tracker sees ahead of the value. It is read as a C
// string, so a row cannot hold a NUL byte.
struct Place {
  const char* before;  // template text before the placeholder
  EscapeKind kind;
};

// Checks the rows of the half-open range [first, last). Each row gets a tracker of its own, so a
// quote or tag left open in one row cannot change the next.
void expectPlaces(const Place* first, const Place* last) {
  for (; first != last; ++first) {
    ContextTracker tracker;
    tracker.text(first->before, std::char_traits<char>::length(first->before));
    // placeholder() answers for the state that the text fed so far has led to, so it has to follow
    // text(). Comparing names instead of enum values makes a failure readable, and EXPECT lets the
    // remaining rows run.
    EXPECT_STREQ(kindName(tracker.placeholder().kind), kindName(first->kind)) << first->before;
  }
}

// The page `templateBytes` renders with contextual escaping and v = `value`.
std::string contextual(const std::string& templateBytes, const char* value) {
  // This builder only carries the item v. The page comes from the Template made of the bytes
  // below, and the builder's own template name is not what gets rendered.
  HtmlBuilder builder(cpp::lang::String("unused"));
  builder.addItem("v", value);
  htmlbuilder::TemplateOptions options;
  // The escaping has to be chosen before fromBytes, which takes the options along with the bytes.
  options.escaping = htmlbuilder::Escaping::contextual;
  const htmlbuilder::Template page =
      htmlbuilder::Template::fromBytes(templateBytes.data(), templateBytes.size(), options);
  int length = 0;
  char* html = page.render(builder, &length, nullptr);
  // Copied by length, not up to a NUL, and before the free below: the rendered block belongs to
  // the caller and is released with std::free.
  std::string bytes(html, static_cast<std::size_t>(length));
  std::free(html);
  return bytes;
}

// `value` fills each [%v%] of the template, so a template with two placeholders shows the same
// value in two contexts. `page` is the whole expected output, which also pins that the template's
// own bytes come through unchanged.
struct Rendered {
  const char* templateBytes;
  const char* value;
  const char* page;
};

void expectRendered(const Rendered* first, const Rendered* last) {
  for (; first != last; ++first) {
    EXPECT_EQ(contextual(first->templateBytes, first->value), first->page) << first->templateBytes;
  }
}

// A name without its ";" is where text and attributes part: in an attribute, "&amp=1" stays as
// written because "=" follows, while in text it gives "&=1". In text the longest known name wins,
// so "&notit;" decodes "&not" and leaves "it;". Numbers that are no character (0, 0x110000, the
// surrogate 0xD800) give U+FFFD, and 128 gives the euro sign. Decoding runs once: "&amp;quot;"
// ends as "&quot;", not as a quote.
TEST(CharRefs, DecodedAsTheBrowserDecodesThem) {
  const struct {
    const char* text;
    // Selects the stricter attribute rule for names that lack their ";". Some texts appear twice,
    // once with each setting.
    bool inAttribute;
    const char* decoded;
  } cases[] = {
      {"&QUOT;", true, "\""},
      {"&QUOT", true, "\""},
      {"&#34", true, "\""},
      {"&#x27x", true, "'x"},
      {"&#X27;", true, "'"},
      {"&#0000000039;", true, "'"},
      {"&amp=1", true, "&amp=1"},
      {"&amp=1", false, "&=1"},
      {"&ampx", true, "&ampx"},
      {"&ampx", false, "&x"},
      {"&amp;x", true, "&x"},
      {"&apos", true, "&apos"},
      {"&notin;", true, "\xE2\x88\x89"},
      {"&notit;", false, "\xC2\xACit;"},
      {"&notit;", true, "&notit;"},
      {"&CounterClockwiseContourIntegral;", true, "\xE2\x88\xB3"},
      {"&NotNestedGreaterGreater;", true, "\xE2\xAA\xA2\xCC\xB8"},
      {"&#0;&#x110000;&#xD800;", true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#128;&#x9D;", true, "\xE2\x82\xAC\xC2\x9D"},
      {"&#x;&#;&;& &", true, "&#x;&#;&;& &"},
      {"&lt", true, "<"},
      {"&amp;quot;", true, "&quot;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeCharRefs(c.text, std::char_traits<char>::length(c.text), c.inAttribute),
              c.decoded)
        << c.text;
  }
}

TEST(CharRefs, TheTrackerReadsScriptAndStyleAttributesDecoded) {
  using K = EscapeKind;
  // The script is read after decoding, so each spelling of a quote opens a string. "&quotx;" and
  // "&quot=" stay text in an attribute and open nothing, and "&amp;quot;" decodes only to the
  // characters "&quot;". A decoded backslash escapes the quote after it, so that string goes on; a
  // decoded newline ends a "//" comment; and a decoded "${" inside a template literal leads back
  // to an expression.
  const Place places[] = {
      {"<b onclick=\"x=&QUOT;", K::kJsString},
      {"<b onclick=\"x=&QUOT", K::kJsString},
      {"<b onclick=\"x=&#34 ", K::kJsString},
      {"<b onclick=\"x=&#x22", K::kJsString},
      {"<b onclick=\"x=&#0000000039;", K::kJsString},
      {"<b onclick='x=&quot", K::kJsString},
      {"<b onclick=\"x=&quotx;", K::kJsValue},
      {"<b onclick=\"x=&quot=", K::kJsValue},
      {"<b onclick=\"x=&apos;", K::kJsString},
      {"<b onclick=\"x=&apos ", K::kJsValue},
      {"<b onclick=\"x=&amp;quot;", K::kJsValue},
      {"<b onclick=\"x='&bsol;'", K::kJsString},
      {"<b onclick=\"x=&grave;", K::kJsTemplate},
      {"<b onclick=\"x=&#96;&dollar;&lbrace;", K::kJsValue},
      {"<b onclick=\"//&NewLine;x=", K::kJsValue},
      {"<b style=\"font-family:&QUOT;", K::kCssString},
      {"<b style=\"font-family:&#39", K::kCssString},
  };
  expectPlaces(std::begin(places), std::end(places));
}

TEST(CharRefs, TheLibraryEscapesForTheDecodedContext) {
  const Rendered cases[] = {
      {"<b onclick=\"x=&QUOT;[%v%]&QUOT;\">", "\";top.r=1//",
       "<b onclick=\"x=&QUOT;\\u0022;top.r\\u003D1\\u002F\\u002F&QUOT;\">"},
      {"<b onclick=\"x=&#34 [%v%] &#34\">", "\";top.r=1//",
       "<b onclick=\"x=&#34 \\u0022;top.r\\u003D1\\u002F\\u002F &#34\">"},
  };
  expectRendered(std::begin(cases), std::end(cases));
}

// A row whose point is what the tracker is unsure of at the placeholder, rather than the escaping
// it picks.
struct Doubt {
  const char* before;
  PlaceDoubt doubt;
};

void expectDoubts(const Doubt* first, const Doubt* last) {
  for (; first != last; ++first) {
    ContextTracker tracker;
    tracker.text(first->before, std::char_traits<char>::length(first->before));
    // Called for its effect: lastDoubt() reports on the latest placeholder, so without this call
    // there would be nothing to ask about. The returned escaping is not needed here.
    tracker.placeholder();
    EXPECT_EQ(static_cast<int>(tracker.lastDoubt()), static_cast<int>(first->doubt))
        << first->before;
    // A real doubt must also come with a text to show for it; kNone is left out of that demand.
    if (first->doubt != PlaceDoubt::kNone) {
      EXPECT_NE(doubtReason(tracker.lastDoubt()), nullptr);
    }
  }
}

// Right after an open reference a value's first byte is written so that it
// never goes on with it (Escape::ampFirst): no doubt remains.
TEST(CharRefs, AValueRightAfterAnOpenReferenceNeverGoesOnWithIt) {
  // A reference is open while more characters could still belong to it, as after "&", "&#3" or
  // "&am". A ";" or a blank closes it. In srcdoc even "&amp;" counts as open: the attribute
  // decodes it to a bare "&", which then starts a reference in the inner document.
  const struct {
    const char* before;
    bool ampFirst;
  } cases[] = {
      {"<b onclick=\"x=&", true}, {"<b onclick=\"x=&#3", true},   {"<b title=\"&am", true},
      {"<iframe srcdoc=\"<p>&", true}, {"<p>&l", true},             {"<b title=\"&amp;", false},
      {"<b title=\"& ", false},      {"<iframe srcdoc=\"<p>&amp;", true},
  };
  for (const auto& c : cases) {
    ContextTracker tracker;
    tracker.text(c.before, std::char_traits<char>::length(c.before));
    EXPECT_EQ(tracker.placeholder().ampFirst, c.ampFirst) << c.before;
    EXPECT_EQ(static_cast<int>(tracker.lastDoubt()), static_cast<int>(PlaceDoubt::kNone))
        << c.before;
  }
}

// A value inside "</" of RCDATA, raw text or a script could complete the
// element's end tag: it is written after a "." that ends any tag name.
TEST(EndTags, AValueNeverCompletesTheOpenElementsEndTag) {
  // Only a tail that is still a prefix of the open element's own end tag is in doubt. "</x" can no
  // longer become "</title", and a lone "<" has no slash yet, so neither is reported.
  const Doubt doubts[] = {
      {"<title>T</", PlaceDoubt::kEndTagName},
      {"<title>T</ti", PlaceDoubt::kEndTagName},
      {"<textarea></textarea", PlaceDoubt::kEndTagName},
      {"<style></", PlaceDoubt::kEndTagName},
      {"<script></scr", PlaceDoubt::kEndTagName},
      {"<xmp></", PlaceDoubt::kEndTagName},
      {"<title>T<", PlaceDoubt::kNone},
      {"<title>T</x", PlaceDoubt::kNone},
  };
  expectDoubts(std::begin(doubts), std::end(doubts));
  // The "." is written even for an empty value: in the second row the template's own "title>"
  // follows, and without the dot the two would join into "</title>". In the textarea row the name
  // is already complete, so the value's ">" must not appear either, and "x" stands in its place.
  const Rendered cases[] = {
      {"<title>T</[%v%]>", "title", "<title>T</.title>"},
      {"<title>T</[%v%]title>", "", "<title>T</.title>"},
      {"<style></[%v%]>", "style", "<style></.style>"},
      {"<script></scr[%v%]>", "ipt", "<script></scr.ipt>"},
      {"<textarea></textarea[%v%]", ">", "<textarea></textarea.x"},
      {"<title>T</[%v%]><b title=\"[%v%]\">", "title", "<title>T</.title><b title=\"title\">"},
  };
  expectRendered(std::begin(cases), std::end(cases));
}

// A "/" starts a regular expression where an expression cannot end: after
// the keywords that take an operand, after the ")" of if, for, while and
// with, after a lone "+" or "-"; elsewhere it divides.
TEST(Scripts, ASlashIsReadByTheGrammar) {
  using K = EscapeKind;
  // The tracker has to remember what came before the slash. "typeof" takes an operand, but
  // "a.typeof" is a property and ends an expression; the ")" of "if (s)" differs from that of
  // "f(s)"; "a++" ends an expression while "a +" awaits one. In "if (s) /'/.test(x)" a wrong
  // reading as division would let the quote open a string and turn every later context around.
  // U+2028 ends a line comment but not a string.
  const Place places[] = {
      {"<script>return /", K::kJsRegex},
      {"<script>x = typeof /", K::kJsRegex},
      {"<script>x = a instanceof /", K::kJsRegex},
      {"<script>x = 'a' in /", K::kJsRegex},
      {"<script>for (x of /", K::kJsRegex},
      {"<script>throw /", K::kJsRegex},
      {"<script>do /", K::kJsRegex},
      {"<script>x = await /", K::kJsRegex},
      {"<script>x = a.typeof /", K::kJsValue},
      {"<script>x = returned /", K::kJsValue},
      {"<script>x = this /", K::kJsValue},
      {"<script>if (s) /", K::kJsRegex},
      {"<script>while (f(a)) /", K::kJsRegex},
      {"<script>x = f(s) /", K::kJsValue},
      {"<script>x = (a) /", K::kJsValue},
      {"<script>x = a[1] /", K::kJsValue},
      {"<script>x = a++ /", K::kJsValue},
      {"<script>x = a + /", K::kJsRegex},
      {"<script>x = a - -/", K::kJsRegex},
      {"<script>if (s) /'/.test(x); y = \"", K::kJsString},
      {"<script>x = 1 / 2; y = '", K::kJsString},
      {"<script>// c\xE2\x80\xA8x = \"", K::kJsString},
      {"<script>// c\xE2\x80\xA9x = \"", K::kJsString},
      {"<script>x = '\xE2\x80\xA8", K::kJsString},
      {"<script>x =\xC2\xA0/", K::kJsRegex},
      {"<script>x = caf\xC3\xA9 /", K::kJsValue},
      {"<b onclick=\"return /", K::kJsRegex},
      {"<b onclick=\"if (a) /&#39;/.test(b); c = &#39;", K::kJsString},
  };
  expectPlaces(std::begin(places), std::end(places));
  // After "}" the slash depends on whether the braces were a block or an object, which the tracker
  // does not settle. The doubt lasts: in the second row it is still reported at a later quote. A
  // "//" after "}" is a comment either way, so it raises none.
  const Doubt doubts[] = {
      {"<script>x = {} /", PlaceDoubt::kRegexOrDivision},
      {"<script>function f(){} /a/.test(s); y = \"", PlaceDoubt::kRegexOrDivision},
      {"<script>if (a) {} // c\ny = \"", PlaceDoubt::kNone},
      {"<script>x = f(a) / 2; y = \"", PlaceDoubt::kNone},
  };
  expectDoubts(std::begin(doubts), std::end(doubts));
  // Unsure, a value is written as in a pattern, which no reading ends.
  const Place unsure[] = {
      {"<script>function f(){} /a/.test(s); y = \"", K::kJsRegex},
      {"<script>x = {} /", K::kJsRegex},
      {"<script>function f(){} /a/.test(s); y = ", K::kJsRegex},
  };
  expectPlaces(std::begin(unsure), std::end(unsure));
  const Rendered cases[] = {
      {"<script>return /[%v%]/</script>", "a/b", "<script>return /a\\u002Fb/</script>"},
      {"<script>x = {} / 1; y = '[%v%]'</script>", "';top.r()//",
       "<script>x = {} / 1; y = '\\u0027\\u003Btop\\u002Er\\u0028\\u0029\\u002F\\u002F'</script>"},
      {"<script>if (s) /'/.test(x); y = \"[%v%]\";</script>", "\"+top.r()+\"",
       "<script>if (s) /'/.test(x); y = \"\\u0022+top.r()+\\u0022\";</script>"},
  };
  expectRendered(std::begin(cases), std::end(cases));
}

// "<!--" in a script enters HTML's escaped states, where "<script" enters
// the double-escaped ones, in which "</script>" does not end the script.
// To JavaScript, "<!--" and "-->" at a line's start begin a line comment.
TEST(Scripts, EscapedAndDoubleEscapedStatesEndWhereTheBrowserEndsThem) {
  using K = EscapeKind;
  // With "<!--" and then "<script>" open, the first "</script>" only leaves the double-escaped
  // state and the second ends the element. "<scripts>" does not enter that state, and "-->" leaves
  // it. An onclick value has no such states, yet "<!--" still comments out the rest of its line,
  // here until "&#10;". "-->" is a comment only at a line's start: "a-->b" is a decrement and a
  // comparison.
  const Place places[] = {
      {"<script><!--\nx = \"", K::kJsString},
      {"<script><!-- ", K::kFilterComment},
      {"<script><!--\n<script>\n</script>\nx = \"", K::kJsString},
      {"<script><!--\n<script>\n</script>\n</script><p>", K::kText},
      {"<script><!--<script>--></script><p>", K::kText},
      {"<script><!--<scripts>\n</script><p>", K::kText},
      {"<script><!-- --><script>\n</script><p>", K::kText},
      {"<script>x = a<!--b\n</script><p>", K::kText},
      {"<b onclick=\"x = 1 <!-- y = '", K::kFilterText},
      {"<b onclick=\"x = 1 <!-- c&#10;y = '", K::kJsString},
      {"<script>x = 1\n--> y = '", K::kFilterText},
      {"<script>--> y = '", K::kFilterText},
      {"<script>x = 1\n  --> c\ny = '", K::kJsString},
      {"<script>x = a-->b; y = '", K::kJsString},
      {"<script>x = a\n-- > b; y = '", K::kJsString},
  };
  expectPlaces(std::begin(places), std::end(places));
  // The doubt is about template text that a value could complete: "<scr" into "<script", "<!" into
  // "<!--", or, once inside "<!--", a "-" into "-->". Outside it, a lone "<" is no doubt, since a
  // value's leading "!" is escaped there, as the first rendered row below shows.
  const Doubt doubts[] = {
      {"<script><!--\nx = \"-", PlaceDoubt::kScriptEscape},
      {"<script><!--\nx = \"<scr", PlaceDoubt::kScriptEscape},
      {"<script><!--\nx = \"<", PlaceDoubt::kScriptEscape},
      {"<script>x = \"<!", PlaceDoubt::kScriptEscape},
      {"<script>x = \"<", PlaceDoubt::kNone},
      {"<script><!--\nx = \"", PlaceDoubt::kNone},
  };
  expectDoubts(std::begin(doubts), std::end(doubts));
  // In the second row nothing is in doubt, and still all of "-->" is escaped, because the value
  // alone would spell the marker. In the third the template has already written "<scr", so a "."
  // breaks the name and the value's ">" is not written.
  const Rendered cases[] = {
      {"<script>x = \"<[%v%]\"</script>", "!--", "<script>x = \"<\\u0021--\"</script>"},
      {"<script><!--\nx = \"[%v%]\"</script>", "-->",
       "<script><!--\nx = \"\\u002D\\u002D\\u003E\"</script>"},
      {"<script><!--\nx = \"<scr[%v%]\"</script>", "ipt>",
       "<script><!--\nx = \"<scr.ipt\"</script>"},
  };
  expectRendered(std::begin(cases), std::end(cases));
}

// The browser drops a LF right after <pre>, <listing> and <textarea>: a
// value that starts there with a LF gets one more, and reads back whole.
TEST(LeadingLf, AValueRightAfterPreListingOrTextareaKeepsItsLf) {
  // For "\nx" the page holds two LFs; the browser drops the first and the value reads back as
  // "\nx". The extra LF is added only when the value both begins with a LF and comes directly
  // after the start tag: a blank before it, or an element already closed, leaves the value as it
  // is.
  const Rendered cases[] = {
      {"<pre>[%v%]</pre>", "\nx", "<pre>\n\nx</pre>"},
      {"<pre class=\"a\">[%v%]</pre>", "\n", "<pre class=\"a\">\n\n</pre>"},
      {"<listing>[%v%]", "\nx", "<listing>\n\nx"},
      {"<textarea>[%v%]</textarea>", "\n<b>", "<textarea>\n\n&lt;b&gt;</textarea>"},
      {"<pre>[%v%]</pre>", "x\ny", "<pre>x\ny</pre>"},
      {"<pre> [%v%]</pre>", "\nx", "<pre> \nx</pre>"},
      {"<p>[%v%]</p>", "\nx", "<p>\nx</p>"},
      {"<pre></pre>[%v%]", "\nx", "<pre></pre>\nx"},
  };
  expectRendered(std::begin(cases), std::end(cases));
}

// In <svg> and <math> no element holds raw text: <script> and <style> hold
// markup whose character references are decoded before the script or style
// sheet is read; animation values and xlink:href are URLs.
TEST(ForeignContent, ScriptsStylesAndUrlsOfSvgAndMath) {
  using K = EscapeKind;
  // "&quot;" opens a string in an svg script because it is decoded first, but not inside CDATA,
  // where references are plain text and only a literal quote counts. CDATA ends at "]]>", so "]
  // ]>" does not end it and "]]]>" does; outside svg and math it is no CDATA at all and stops at
  // the first ">". Nesting is counted: after "<svg><svg></svg>" the outer svg is still open.
  // `values` holds a list, hence kUrlPart where `to` gets kUrl.
  const Place places[] = {
      {"<svg><script>x = \"", K::kJsString},
      {"<svg><script>x = &quot;", K::kJsString},
      {"<svg><script>x = 1", K::kJsValue},
      {"<svg><script>if (a < b) x = '", K::kJsString},
      {"<svg><script><!-- c -->x = '", K::kJsString},
      {"<svg><style>a { font: '", K::kCssString},
      {"<svg><script></script><a xlink:href=\"", K::kUrl},
      {"<svg><a href=\"", K::kUrl},
      {"<svg><animate attributeName=href values=\"", K::kUrlPart},
      {"<svg><set attributeName=href to=\"", K::kUrl},
      {"<svg><animate attributeName=href from=", K::kUrl},
      {"<svg><title>", K::kText},
      {"<svg><foreignObject><title>", K::kText},
      {"<svg><foreignObject><script>x = \"", K::kJsString},
      {"<svg><foreignObject></foreignObject><script>x = &quot;", K::kJsString},
      {"<svg><p><script>x = \"", K::kJsString},
      {"<svg></svg><script>x = \"", K::kJsString},
      {"<svg><svg></svg><script>x = &quot;", K::kJsString},
      {"<svg/><b to=\"", K::kText},
      {"<math><style>a { font: '", K::kCssString},
      {"<math><mi><style>a { font: '", K::kCssString},
      {"<svg><![CDATA[ <b title=\"", K::kFilterText},
      {"<svg><![CDATA[ ]]><b title=\"", K::kText},
      {"<svg><![CDATA[ ] ]> ]]]><b title=\"", K::kText},
      {"<svg><![CDATX[ x>", K::kText},
      {"<![CDATA[ x><b title=\"", K::kText},
      {"<svg><script><![CDATA[ x = &quot;", K::kJsValue},
      {"<svg><script><![CDATA[ x = \"", K::kJsString},
      {"<svg><script><![CDATA[ x = 1 ]]> y = &quot;", K::kJsString},
  };
  expectPlaces(std::begin(places), std::end(places));
  // The quotes put around the value 1 are written as "&quot;", which the foreign script decodes
  // back. In `values` the ";" becomes %3B, so one value cannot add a second entry to the list. A
  // value that would finish the name "xlink:href" is replaced by "zz".
  const Rendered cases[] = {
      {"<svg><script>x = \"[%v%]\"</script></svg>", "\";top.r()//",
       "<svg><script>x = \"\\u0022;top.r()\\u002F\\u002F\"</script></svg>"},
      {"<svg><script>x = [%v%]</script></svg>", "1",
       "<svg><script>x = &quot;1&quot;</script></svg>"},
      {"<svg><a xlink:href=\"[%v%]\">", "javascript:top.r()",
       "<svg><a xlink:href=\"about:invalid#htmlbuilder\">"},
      {"<svg><set attributeName=href to=\"[%v%]\">", "javascript:top.r()",
       "<svg><set attributeName=href to=\"about:invalid#htmlbuilder\">"},
      {"<svg><a xlink:[%v%]=x>", "href", "<svg><a xlink:zz=x>"},
      {"<svg><animate attributeName=href values=\"[%v%]\">", "x;javascript:top.r()",
       "<svg><animate attributeName=href values=\"x%3Bjavascript%3Atop.r%28%29\">"},
  };
  expectRendered(std::begin(cases), std::end(cases));
}

// An srcdoc holds a document: its value is decoded once, then parsed as a
// page of its own, whose contexts a value is escaped for before it is
// escaped as the attribute's text.
TEST(Srcdoc, TheInnerDocumentHasContextsOfItsOwn) {
  using K = EscapeKind;
  // Two parsers run at once. References are decoded for the outer attribute first, so
  // "&lt;script&gt;" is a real tag to the inner document. The outer quote ends the srcdoc wherever
  // the inner document stands, even within a tag or script, and the next attribute is an ordinary
  // one again.
  const Place places[] = {
      {"<iframe srcdoc=\"", K::kSrcdoc},
      {"<iframe srcdoc=\"<p>", K::kSrcdoc},
      {"<iframe srcdoc=\"<script>top.r=", K::kJsValue},
      {"<iframe srcdoc=\"<script>x=&quot;", K::kJsString},
      {"<iframe srcdoc=\"&lt;script&gt;x='", K::kJsString},
      {"<iframe srcdoc=\"<p title=", K::kText},
      {"<iframe srcdoc=\"<a href='", K::kUrl},
      {"<iframe srcdoc=\"<style>a{font:'", K::kCssString},
      {"<iframe srcdoc=\"<p \" title=\"", K::kText},
      {"<iframe srcdoc=\"<script>\" title=\"", K::kText},
  };
  expectPlaces(std::begin(places), std::end(places));
  // Only one level of inner document is followed; a srcdoc inside a srcdoc is reported as a doubt.
  const Doubt doubts[] = {
      {"<iframe srcdoc=\"<iframe srcdoc='", PlaceDoubt::kNestedSrcdoc},
      {"<iframe srcdoc=\"<title></", PlaceDoubt::kEndTagName},
      {"<iframe srcdoc=\"<p title=", PlaceDoubt::kNone},
  };
  expectDoubts(std::begin(doubts), std::end(doubts));
  // Escaping runs from the inside out. "<b>" becomes "&lt;b&gt;" for the inner document, then each
  // "&" is escaped for the attribute, giving "&amp;lt;b&amp;gt;". In the last row the blank
  // matters only to the unquoted outer attribute, so it is escaped once, as "&#32;"; in the
  // unquoted inner title it is escaped twice, as "&amp;#32;".
  const Rendered cases[] = {
      {"<iframe srcdoc=\"<script>top.r=[%v%]</script>\">", "1;top.x()",
       "<iframe srcdoc=\"<script>top.r=&quot;1;top.x()&quot;</script>\">"},
      {"<iframe srcdoc=\"<p title=[%v%]>\">", "x onmouseover=top.x()",
       "<iframe srcdoc=\"<p title=x&amp;#32;onmouseover&amp;#61;top.x()>\">"},
      {"<iframe srcdoc=\"<a href='[%v%]'>\">", "javascript:top.x()",
       "<iframe srcdoc=\"<a href='about:invalid#htmlbuilder'>\">"},
      {"<iframe srcdoc=\"<p>[%v%]</p>\">", "<b>", "<iframe srcdoc=\"<p>&amp;lt;b&amp;gt;</p>\">"},
      {"<iframe srcdoc=x[%v%]>", "a b", "<iframe srcdoc=xa&#32;b>"},
  };
  expectRendered(std::begin(cases), std::end(cases));
}

}  // namespace
