// Template checks: one small template per kind of finding, with its exact
// line, column, severity and code; positions across line ends, UTF-8 and
// the byte-order mark; checks against data; the names a template uses.
#include "support/CheckProperties.h"
#include "support/Render.h"

#include <cpp/lang/Exception.h>
#include <htmlbuilder/Check.h>
#include <htmlbuilder/Template.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using htmlbuilder::Finding;
using testsupport::Block;
using testsupport::filler;
using testsupport::Items;
using testsupport::TempDir;

namespace {

// The columns expected below, such as 65534, are written out for this size. Changing it means
// working them out again.
constexpr std::size_t kPiece = 65536;

// "LINE:COLUMN severity code" for each finding, joined by "; ".
std::string summary(const std::vector<Finding>& findings) {
  // Findings are joined in the order the check returns them, so an expected string fixes that
  // order as well as the findings. No findings give the empty string, which is what a sound
  // template's row expects.
  std::string out;
  for (const Finding& f : findings) {
    if (!out.empty()) out += "; ";
    out += std::to_string(f.line) + ":" + std::to_string(f.column) + " " +
           htmlbuilder::severityName(f.severity) + " " + f.code;
  }
  return out;
}

// All messages in one string, one to a line: runTable looks for a case's fragment in it and prints
// it when a case fails.
std::string messages(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) out += f.message + "\n";
  return out;
}

// Blocks are a list, not a map: two entries with the same name are two repetitions of that
// section, and they may hold different keys.
struct Data {
  Items items;
  std::vector<Block> blocks;
};

// Turns the plain data into a builder, which is the form the checks take data in. The template
// itself always reaches a check as a separate argument, so the file name given here needs no file
// behind it.
std::unique_ptr<HtmlBuilder> builderOf(const Data& data) {
  std::unique_ptr<HtmlBuilder> builder(new HtmlBuilder(cpp::lang::String("unused.html")));
  for (const auto& item : data.items)
    builder->addItem(cpp::lang::String(item.first), cpp::lang::String(item.second));
  for (const Block& block : data.blocks) {
    // Called once per entry, so a repeated name makes a further block of that name instead of
    // adding items to the earlier one.
    HtmlBlock* made = builder->createHtmlBlock(cpp::lang::String(block.name));
    for (const auto& item : block.items)
      made->addItem(cpp::lang::String(item.first), cpp::lang::String(item.second));
  }
  return builder;
}

// An expected summary gives position, severity and code only. The fragment pins the part of the
// wording that matters, such as a byte count or a suggested name, without fixing whole messages.
struct Case {
  const char* what;
  std::string bytes;
  std::string expected;  // summary()
  std::string fragment;  // in one of the messages, when not empty
};

// Runs each case twice, once over its bytes and once through a Template made of them, and wants
// the same findings from both. With data null the builder is null too, and the checks then judge
// the template alone.
void runTable(const std::vector<Case>& cases, const Data* data) {
  const std::unique_ptr<HtmlBuilder> builder = data != nullptr ? builderOf(*data) : nullptr;
  for (const Case& c : cases) {
    const std::vector<Finding> findings =
        htmlbuilder::checkTemplateBytes(c.bytes.data(), c.bytes.size(), builder.get());
    EXPECT_EQ(summary(findings), c.expected) << c.what << "\n" << messages(findings);
    // A Template of the same bytes, checked from memory, is the same template
    // (made contextual, as the check without options takes every template).
    htmlbuilder::TemplateOptions contextual;
    // Set explicitly because the comparison holds only when both sides look for context findings;
    // under another escaping the Template would report fewer than the plain check of the bytes.
    contextual.escaping = htmlbuilder::Escaping::contextual;
    const htmlbuilder::Template page =
        htmlbuilder::Template::fromBytes(c.bytes.data(), c.bytes.size(), contextual);
    EXPECT_TRUE(
        testsupport::sameFindings(htmlbuilder::checkTemplate(page, builder.get()), findings))
        << c.what;
    // The fragment may be in the message of any of the findings, so a row with several does not
    // show which one carries it.
    if (!c.fragment.empty()) {
      EXPECT_NE(messages(findings).find(c.fragment), std::string::npos) << c.what << "\n"
                                                                        << messages(findings);
    }
  }
}

}  // namespace

TEST(Check, EachMistakeOfATemplateWithoutData) {
  // Positions point at the "[" that opens the tag, or at the byte concerned: the CRLF note is at
  // 1:13, the carriage return after the twelve characters of "[%%block=r%]". Byte counts run to
  // the end of the file: "[%title\nmore\n" is 13 bytes. Several rows turn on the last nine bytes,
  // where a "[" ends a section body even if it opens no end tag; that is why "[a] y\n" loses 6
  // bytes, and why many rows end in "xx\n" to keep their end tag clear of that zone.
  const std::vector<Case> cases = {
      {"a sound template", "<h1>[%title%]</h1>\n[%%block=rows%]\n<li>[%n%]</li>\n[%%end%]\nend\n",
       "", ""},
      {"no tags at all", "plain\n", "", ""},
      {"[% never closed", "a\n[%title\nmore\n", "2:1 error unclosed-tag", "13 bytes"},
      {"% not followed by ]", "<p>[%body%</p>\n", "1:4 error missing-bracket", "'<' is dropped"},
      {"% then [: the next tag is not read", "[%a%[%b%]", "1:1 error missing-bracket",
       "the tag it opens is not read"},
      {"% as the file's last byte", "x[%k%", "1:2 warning missing-bracket", ""},
      {"section tags inside a line", "<ul>[%%block=rows%]<li>[%n%]</li>[%%end%]</ul>\n",
       "1:5 error byte-swallowed-after-tag; 1:34 error byte-swallowed-after-tag", "'<'"},
      {"section tag close without ]", "[%%block=r%\nx\n[%%end%]\nyy\n", "1:1 error missing-bracket",
       "a line feed, not \"]\""},
      {"CRLF line ends, noted once", "[%%block=r%]\r\n[%n%]\r\n[%%end%]\r\nxx\r\n",
       "1:13 note crlf-line-ends", "begins with the line feed"},
      {"a lone CR after a tag is a line end", "[%%block=r%]\rx\r[%%end%]\rxx\r", "", ""},
      {"keyword b", "[%%b=rows%]\n[%%end%]\nxx\n", "1:1 warning short-keyword", "\"b\""},
      {"no keyword", "[%%=rows%]\n[%%end%]\nxx\n", "1:1 warning short-keyword", ""},
      {"keyword blocks opens nothing", "[%%blocks=rows%]\n[%n%]\n[%%end%]\nxx\n",
       "1:1 error unknown-keyword; 3:1 error end-without-section", "\"blocks\""},
      {"keyword Block opens nothing", "[%%Block=rows%]\nxx\n", "1:1 error unknown-keyword",
       "letter case"},
      {"opening quote only", "[%%block=\"rows%]\n[%%end%]\nxx\n", "1:1 warning unpaired-quote",
       "\"rows\""},
      {"closing quote only", "[%%block=rows\"%]\n[%%end%]\nxx\n", "1:1 warning unpaired-quote", ""},
      {"both quotes", "[%%block=\"rows\"%]\n[%%end%]\nxx\n", "", ""},
      {"name never closed", "a[%%block=rows\nxx\n", "1:2 error unclosed-section-name", "17 bytes"},
      {"no end tag", "[%%block=rows%]\n<li>[%n%]</li>\nmore text here\n",
       "1:1 error missing-end-tag", ""},
      {"end tag and line feed as the last nine bytes: nothing lost", "[%%block=r%]\nx\n[%%end%]\n",
       "", ""},
      {"end tag in the last nine bytes drops more", "[%%block=r%]\nx\n[%%e%]abc",
       "3:1 warning end-tag-in-last-bytes", "9 bytes"},
      {"a [ in the last nine bytes ends the body", "[%%block=r%]\nx [a] y\n",
       "1:1 error missing-end-tag", "6 bytes"},
      {"sections do not nest", "[%%block=a%]\n1\n[%%block=b%]\n2\n[%%end%]\n3\n[%%end%]\nxx\n",
       "3:1 error nested-section; 7:1 error end-without-section", ""},
      {"end tag spelled otherwise", "[%%block=r%]\nx\n[%%endblock%]\nyy\n",
       "3:1 note end-tag-spelling", ""},
      {"end tag without e", "[%%block=r%]\nx\n[%%/%]\nmore\nthe end%]\nyy\n",
       "3:1 error malformed-end-tag", ""},
      {"end tag with no e and % after it", "[%%block=r%]\nx\n[%%/%]\nabcdefghijk\n",
       "3:1 error malformed-end-tag", "rest of the file"},
      {"end tag without a section", "x\n[%%end%]\ny\n", "2:1 error end-without-section", ""},
      {"a section tag without =", "[%%block rows%]\nx\n", "1:1 error unknown-keyword", "no \"=\""},
      {"the empty key", "a[%%]b\n", "1:2 warning empty-key", ""},
      {"blanks around a key", "[% title %]\n", "1:1 warning blank-in-key", "\" title \""},
      {"a key over a line break", "[%title]\n<p>[%x%]\n",
       "1:1 error line-break-in-key; 1:1 error missing-bracket", "\\n"},
      // A "[%" left open reads as such, quoting its own line and no more.
      {"a tag left open", "<p>[%title</p>\n<div>a long run of text that goes on</div>\n[%x%]\n",
       "1:4 error line-break-in-key; 1:4 error missing-bracket",
       "\"[%\" is not closed on its line (a \"%]\" is probably missing): the key "
       "\"title</p>\\n...\" runs"},
      {"blanks around a name", "[%%block= rows%]\n[%%end%]\nxx\n", "1:1 warning blank-in-name", ""},
      {"the empty name", "[%%block=%]\n[%%end%]\nxx\n", "1:1 warning empty-name", ""},
      {"a name over a line break", "[%%block=rows\n%]\n[%%end%]\nxx\n",
       "1:1 error line-break-in-name", ""},
      {"in a body: never closed", "[%%block=r%]\n[%n\n[%%end%]\nxx\n", "2:1 error unclosed-tag",
       "every repetition"},
      {"in a body: blanks and a missing ]", "[%%block=r%]\n[% n %]<[%m%<\n[%%end%]\nxx\n",
       "1:1 error section-changes-context; 2:1 warning blank-in-key; 2:9 error missing-bracket; "
       "2:9 warning filtered-placeholder",
       ""},
      {"contexts: a placeholder in a comment", "<!-- [%n%] -->\n",
       "1:6 warning filtered-placeholder", "filters"},
      {"contexts: after a backslash in a script string", "<script>a = '\\[%n%]';</script>\n",
       "1:15 warning placeholder-after-backslash", "backslash"},
      {"contexts: a body that leaves an attribute open",
       "[%%block=r%]\n<b title=\"[%n%]\n[%%end%]\n\">\n", "1:1 error section-changes-context",
       "each repetition"},
      {"contexts: ends inside a script", "<script>a = 1;\n", "1:15 warning ends-inside-markup",
       "a script"},
      {"in a body: % right before the end tag", "[%%block=r%]\n[%n%[%%end%]\nxx\n",
       "2:1 warning missing-bracket", "body ends"},
      {"[ before a section, % opening its body", "a[[%%block=r%]\n%b\n[%%end%]\nxx\n",
       "2:1 warning bracket-meets-percent", "offset 1"},
  };
  // Without data no key is reported as missing, and a tag counts as replaced; that is how
  // "[%a%[%b%]" can be said to take the "[" of the next tag.
  runTable(cases, nullptr);
}

TEST(Check, PiecesOf65536BytesAfterTheMark) {
  // Thirty bytes short of the boundary: the section tag and its line feed take 13 of them, so the
  // forty "x" of the body run over into the next piece and the section is cut there, not its tag.
  const std::string dots = filler(kPiece - 30);
  // A tag after n filler bytes stands in column n + 1, so kPiece - 3 gives 65534. When a section
  // is cut, its end tag lies in a piece where no section is open and is reported as well. The two
  // rows about bytes a tag takes put the tag's "]" exactly on the piece's last byte (65524 + 12,
  // and 65511 + 13 + 2 + 10), so only the line feed after it falls outside.
  const std::vector<Case> cases = {
      {"placeholder cut", filler(kPiece - 3) + "[%k%]\n", "1:65534 error tag-cut-by-piece-boundary",
       ""},
      {"[ as a piece's last byte", filler(kPiece - 1) + "[%k%]\n",
       "1:65536 error tag-cut-by-piece-boundary", ""},
      {"% as a piece's last byte", filler(kPiece - 4) + "[%k%]\n",
       "1:65533 error tag-cut-by-piece-boundary", "begins the next piece"},
      {"section tag cut", filler(kPiece - 6) + "[%%block=r%]\nx\n[%%end%]\nxx\n",
       "1:65531 error tag-cut-by-piece-boundary; 3:1 error end-without-section", ""},
      {"section cut", dots + "[%%block=r%]\n" + std::string(40, 'x') + "\n[%%end%]\nxx\n",
       "1:65507 error section-cut-by-piece-boundary; 3:1 error end-without-section",
       "offset 65536"},
      {"the mark is not counted in a piece", "\xEF\xBB\xBF" + filler(kPiece - 3) + "[%k%]\n",
       "1:65534 error tag-cut-by-piece-boundary", ""},
      {"a tag right after the boundary is whole", filler(kPiece) + "[%k%]\n", "", ""},
      {"the bytes a section tag takes lie past the boundary",
       filler(kPiece - 12) + "[%%block=r%]\nx\n[%%end%]\nxx\n",
       "1:65525 error tag-cut-by-piece-boundary; 1:65525 error section-cut-by-piece-boundary; "
       "3:1 error end-without-section",
       ""},
      {"the bytes an end tag takes lie past the boundary",
       filler(kPiece - 25) + "[%%block=r%]\nx\n[%%endxx%]\nxx\n",
       "3:1 note end-tag-spelling; 3:1 error tag-cut-by-piece-boundary", "begin the next piece"},
  };
  runTable(cases, nullptr);
}

TEST(Check, LinesAndColumns) {
  // Line feed, CRLF and a lone carriage return end one line each, and CRLF counts once. The "[" is
  // byte 8, on the fourth line, after the "d".
  const std::string text = "a\nb\r\nc\rd[%x\n";
  const std::vector<Finding> findings = htmlbuilder::checkTemplateBytes(text.data(), text.size());
  // An ASSERT, since the lines below index the first finding.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].offset, 8u);
  EXPECT_EQ(findings[0].line, 4u);
  EXPECT_EQ(findings[0].column, 2u);

  // In the first row the three characters take 2, 3 and 4 bytes, so the tag is at byte 9 but in
  // column 4. A byte that is not valid UTF-8, such as 0xFF, still takes a column of its own.
  const std::vector<Case> cases = {
      {"after multi-byte UTF-8: characters, not bytes",
       "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80[% k%]", "1:4 warning blank-in-key", ""},
      {"0xFF is a column", "a\xFF[% k%]", "1:3 warning blank-in-key", ""},
      {"the mark is no column", "\xEF\xBB\xBF[%k%", "1:1 warning missing-bracket", ""},
      {"CRLF lines", "a\r\nb\r\n  [% k%]", "3:3 warning blank-in-key", ""},
  };
  runTable(cases, nullptr);

  // Offsets count the file's bytes with the mark, columns leave it out: the same tag is at offset
  // 3 and in column 1.
  const std::string marked = "\xEF\xBB\xBF[%k%";
  EXPECT_EQ(htmlbuilder::checkTemplateBytes(marked.data(), marked.size())[0].offset, 3u);
}

TEST(Check, AgainstData) {
  // Only the first "rows" block has "size", so a template using [%size%] there gets a warning, not
  // the error for a key that none of the blocks has. "titel" is there to be mistaken for "title",
  // and "zebra" to resemble nothing.
  const Data data = {
      {{"title", "T"}, {"titel", "x"}, {"zebra", "z"}, {"a", "1"}, {"b", "2"}, {"e", ""}},
      {{"posts", {{"n", "1"}}},
       {"rows", {{"name", "a"}, {"size", "1"}}},
       {"rows", {{"name", "b"}}}},
  };
  // Unused data has no place of its own in a template, so it is reported at 1:1, unless it is what
  // a misspelled tag seems to have meant. So "posts" is noted at 1:43, where [%%block=post%]
  // stands after 42 characters of tags. A near name also raises the severity: "post" gives a
  // warning, "quux" only a note. In the last row "e" is empty, so the "[" before its tag and the
  // "%" after it become neighbours in the page; the finding is placed at that "%".
  const std::vector<Case> cases = {
      {"a key without an item, and the item it was meant for",
       "[%title%][%ttle%][%%block=rows%]\n[%name%]\n[%%end%]\n[%%block=posts%]\n[%n%]\n[%%end%]\n"
       "[%a%][%b%][%e%]\n",
       // titel and zebra are unused: titel is near title (which the data has
       // too), zebra is near nothing.
       "1:1 warning unused-item; 1:1 note unused-item; 1:1 note unused-block-item; "
       "1:10 error missing-item",
       "did you mean \"title\""},
      {"a section name with a typo",
       "[%title%][%titel%][%zebra%][%a%][%b%][%e%][%%block=post%]\n[%n%]\n[%%end%]\n"
       "[%%block=rows%]\n[%name%][%size%]\n[%%end%]\n",
       "1:43 warning section-without-blocks; 1:43 note unused-section; "
       "5:9 warning missing-block-item",
       "did you mean \"posts\""},
      {"a section key no block has",
       "[%title%][%titel%][%zebra%][%a%][%b%][%e%][%%block=rows%]\n[%nmae%]\n[%%end%]\n"
       "[%%block=posts%]\n[%n%]\n[%%end%]\n",
       "1:1 note unused-block-item; 2:1 error missing-block-item; 2:1 note unused-block-item",
       "did you mean \"name\""},
      {"a section name far from every block name",
       "[%title%][%titel%][%zebra%][%a%][%b%][%e%][%%block=rows%]\n[%name%][%size%]\n[%%end%]\n"
       "[%%block=posts%]\n[%n%]\n[%%end%]\n[%%block=quux%]\n[%%end%]\nxx\n",
       "2:9 warning missing-block-item; 7:1 note section-without-blocks", ""},
      {"the data steers the scan: a replaced tag takes the [ after it",
       "[%a%[%b%][%title%][%titel%][%zebra%][%e%]"
       "[%%block=rows%]\n[%name%][%size%]\n[%%end%]\n[%%block=posts%]\n[%n%]\n[%%end%]\n",
       "1:1 error missing-bracket; 1:1 note unused-item; 2:9 warning missing-block-item", ""},
      {"an empty value lets a [ and a % meet",
       "[%title%][%titel%][%zebra%][%a%][%b%]x[[%e%]%"
       "[%%block=rows%]\n[%name%][%size%]\n[%%end%]\n[%%block=posts%]\n[%n%]\n[%%end%]\n",
       "1:45 warning bracket-meets-percent; 2:9 warning missing-block-item", ""},
  };
  // The same data serves all rows, so rows that are not about unused items have to name the items
  // somewhere, which explains their long first lines.
  runTable(cases, &data);
}

TEST(Check, TheNamesATemplateUses) {
  // The text repeats "t", names "rows" twice and uses the keyword "blocks", which opens no section
  // and so must add no name to the result.
  const std::string text =
      "[%t%][%u%][%t%][%%blocks=x%]\n[%%block=rows%]\n[%n%][%s%]\n[%%end%]\n"
      "[%%block=rows%]\n[%m%][%n%]\n[%%end%]\n[%%block=\"\"%]\n[%e%]\n[%%end%]\nend\n";
  const htmlbuilder::TemplateKeys keys = htmlbuilder::templateKeysOfBytes(text.data(), text.size());
  // Each key is listed once, in order of first use, and keys inside sections are kept out of this
  // list.
  EXPECT_EQ(keys.keys, (std::vector<std::string>{"t", "u"}));
  ASSERT_EQ(keys.sections.size(), 2u);
  EXPECT_EQ(keys.sections[0].name, "rows");
  // The two "rows" sections are merged: the second adds "m" after "n" and "s", and its "n" is not
  // listed again.
  EXPECT_EQ(keys.sections[0].keys, (std::vector<std::string>{"n", "s", "m"}));
  // The quotes around a section name are not part of it, so \"\" gives a section with the empty
  // name, which is still listed.
  EXPECT_EQ(keys.sections[1].name, "");
  EXPECT_EQ(keys.sections[1].keys, (std::vector<std::string>{"e"}));
}

// The context findings come only where contextual escaping applies, and
// never for a raw key, whether the options are given or a Template's own.
TEST(Check, ContextFindingsFollowTheEscaping) {
  using htmlbuilder::Escaping;
  // Escaping and raw keys vary separately, so a row can show which of the two silences a finding.
  struct OptionsCase {
    const char* what;
    std::string bytes;
    Escaping escaping;
    std::vector<std::string> rawKeys;
    std::string expected;  // summary()
  };
  const std::string leavesAttribute = "[%%block=r%]\n<b title=\"[%n%]\n[%%end%]\n\">\n";
  // A raw key silences the findings about its own placeholder: "<[%t%]>" is clear with "t" raw but
  // not with "u" raw. It does not silence section-changes-context, which is about the body's
  // markup and not about the value, so that row still expects the error with "n" raw. The last row
  // shows that a finding unrelated to context, blank-in-key, stays when escaping is off.
  const std::vector<OptionsCase> cases = {
      {"a body that changes context, contextual", leavesAttribute, Escaping::contextual, {},
       "1:1 error section-changes-context"},
      {"a body that changes context, as they are", leavesAttribute, Escaping::none, {}, ""},
      {"a body that changes context, HTML text", leavesAttribute, Escaping::html, {}, ""},
      {"a body that changes context, its key raw", leavesAttribute, Escaping::contextual, {"n"},
       "1:1 error section-changes-context"},
      {"a tag name, contextual", "<[%t%]>\n", Escaping::contextual, {},
       "1:2 warning filtered-placeholder"},
      {"a tag name, its key raw", "<[%t%]>\n", Escaping::contextual, {"t"}, ""},
      {"a tag name, another key raw", "<[%t%]>\n", Escaping::contextual, {"u"},
       "1:2 warning filtered-placeholder"},
      {"a tag name, HTML text", "<[%t%]>\n", Escaping::html, {}, ""},
      {"after a backslash, its key raw", "<script>a = '\\[%n%]';</script>\n",
       Escaping::contextual, {"n"}, ""},
      {"ends inside a script, as they are", "<script>a = 1;\n", Escaping::none, {}, ""},
      {"the language's findings stay, as they are", "[% t %]<[%u%]>\n", Escaping::none, {},
       "1:1 warning blank-in-key"},
  };
  for (const OptionsCase& c : cases) {
    htmlbuilder::TemplateOptions options;
    options.escaping = c.escaping;
    options.rawKeys = c.rawKeys;
    const std::vector<Finding> findings =
        htmlbuilder::checkTemplateBytes(c.bytes.data(), c.bytes.size(), options);
    EXPECT_EQ(summary(findings), c.expected) << c.what << "\n" << messages(findings);
    // The Template is given the options when it is made and the check below gets none, so equal
    // findings show that it uses the ones it holds.
    const htmlbuilder::Template page =
        htmlbuilder::Template::fromBytes(c.bytes.data(), c.bytes.size(), options);
    EXPECT_TRUE(testsupport::sameFindings(htmlbuilder::checkTemplate(page), findings)) << c.what;
  }
}

// A Template keeps the findings its text and options decide alone (the
// contexts): checked again, against other data or none, from several threads
// at once, it gives what a fresh check of its bytes gives for that data.
TEST(Check, ATemplateCheckedManyTimesGivesEachDataItsOwnFindings) {
  // The tag name and the bare attribute place give the template context findings of its own, next
  // to those that depend on the data.
  const std::string bytes =
      "<[%tag%]><a href=\"[%u%]\">[%missing%]</a>\n[%%block=rows%]\n<li [%n%]>\n[%%end%]\n";
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::contextual;
  const htmlbuilder::Template page =
      htmlbuilder::Template::fromBytes(bytes.data(), bytes.size(), options);
  // The first data lacks "missing" and has "n" in only one of its blocks, the second has no "rows"
  // at all, and the third has a section the template never uses. Findings kept from one data set
  // would therefore show up as wrong for the next.
  const std::vector<Data> datas = {
      {{{"tag", "b"}, {"u", "x"}}, {{"rows", {{"n", "1"}}}, {"rows", {{"m", "2"}}}}},
      {{{"missing", "here"}, {"extra", "1"}}, {}},
      {{}, {{"other", {{"n", "1"}}}}},
  };
  // The second round repeats every check on a Template that has already been checked, including
  // the one without data, which now comes after three checks with data.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(testsupport::sameFindings(
        htmlbuilder::checkTemplate(page),
        htmlbuilder::checkTemplateBytes(bytes.data(), bytes.size(), options)));
    for (const Data& data : datas) {
      const std::unique_ptr<HtmlBuilder> builder = builderOf(data);
      const std::vector<Finding> fresh =
          htmlbuilder::checkTemplateBytes(bytes.data(), bytes.size(), options, builder.get());
      EXPECT_TRUE(testsupport::sameFindings(htmlbuilder::checkTemplate(page, builder.get()), fresh))
          << summary(fresh);
    }
  }
  const std::unique_ptr<HtmlBuilder> builder = builderOf(datas[0]);
  const std::vector<Finding> expected =
      htmlbuilder::checkTemplateBytes(bytes.data(), bytes.size(), options, builder.get());
  // A new Template and not `page`, which has been checked eight times by now: here the threads'
  // checks are the first, so whatever the Template works out once and keeps is worked out while
  // they run together.
  const htmlbuilder::Template another =
      htmlbuilder::Template::fromBytes(bytes.data(), bytes.size(), options);
  // Sized before the threads start and not changed afterwards, so the references they hold stay
  // valid; each thread writes only its own element and no lock is needed.
  std::vector<std::vector<Finding>> found(4);
  std::vector<std::thread> threads;
  for (auto& one : found) {
    // Capturing `one` by reference reaches the vector's element, not the loop variable, so it
    // remains valid after the loop has moved on. The builder is shared by all four threads and is
    // not changed while they run.
    threads.emplace_back([&] { one = htmlbuilder::checkTemplate(another, builder.get()); });
  }
  // All threads are joined before the results are read; reading earlier would race with their
  // writes.
  for (std::thread& thread : threads) thread.join();
  for (const auto& one : found) EXPECT_TRUE(testsupport::sameFindings(one, expected));
}

// Without unusedData, the check drops the findings of unused data and only
// those.
TEST(Check, UnusedDataLeftOutOnRequest) {
  const std::string bytes = "<p>[%title%] [%titel%]</p>\n[%%block=rows%]\n[%n%]\n[%%end%]\n";
  const htmlbuilder::Template page = htmlbuilder::Template::fromBytes(bytes.data(), bytes.size());
  // One unused thing of each kind: the item "spare", the section "cols", and "m" in a block of a
  // section that is used. "titel" has no item, which is a finding of missing data and must survive
  // the option.
  const std::unique_ptr<HtmlBuilder> builder =
      builderOf({{{"title", "t"}, {"spare", "s"}},
                 {{"rows", {{"n", "1"}, {"m", "2"}}}, {"cols", {{"x", "1"}}}}});
  // Without options the findings of unused data are included, so leaving them out has to be asked
  // for.
  const std::vector<Finding> all = htmlbuilder::checkTemplate(page, builder.get());
  EXPECT_EQ(summary(all),
            "1:1 note unused-item; 1:1 note unused-section; 1:1 note unused-block-item; "
            "1:14 error missing-item");
  htmlbuilder::CheckOptions options;
  options.unusedData = false;
  EXPECT_EQ(summary(htmlbuilder::checkTemplate(page, builder.get(), options)),
            "1:14 error missing-item");
}

// What a code tells of: the check's properties take the context findings out
// by it.
TEST(Check, EachCodeHasItsKind) {
  using htmlbuilder::FindingKind;
  // The last two rows fix the fallback: a code that is not known counts as kTemplate, and
  // beginning with "unused-" is not enough to be kUnusedData.
  const struct {
    const char* code;
    FindingKind kind;
  } cases[] = {
      {"unclosed-tag", FindingKind::kTemplate},
      {"bracket-meets-percent", FindingKind::kTemplate},
      {"missing-item", FindingKind::kData},
      {"section-without-blocks", FindingKind::kData},
      {"unused-item", FindingKind::kUnusedData},
      {"unused-section", FindingKind::kUnusedData},
      {"unused-block-item", FindingKind::kUnusedData},
      {"filtered-placeholder", FindingKind::kContext},
      {"ends-inside-markup", FindingKind::kContext},
      {"value-in-url-scheme", FindingKind::kContext},
      {"part-outside-data", FindingKind::kContext},
      {"unused-", FindingKind::kTemplate},
      {"no-such-code", FindingKind::kTemplate},
  };
  for (const auto& c : cases) {
    // Compared as int so that a failure prints readable numbers for the two kinds.
    EXPECT_EQ(static_cast<int>(htmlbuilder::findingKind(c.code)), static_cast<int>(c.kind))
        << c.code;
  }
}

TEST(Check, AFileIsReadAsABuildReadsIt) {
  TempDir dir;
  const std::string path = dir.write("page.html", "\xEF\xBB\xBF<p>[%body%</p>\n");
  const std::vector<Finding> findings = htmlbuilder::checkTemplateFile(path.c_str());
  // The mark is skipped for the column but counted in the offset: "<p>" puts the tag in column 4,
  // and 3 bytes of mark plus 3 of "<p>" put it at offset 6.
  EXPECT_EQ(summary(findings), "1:4 error missing-bracket");
  EXPECT_EQ(findings.at(0).offset, 6u);
  // "body" is listed although its tag lacks the "]": the closing "%" is enough to make it a
  // placeholder.
  EXPECT_EQ(htmlbuilder::templateKeysOfFile(path.c_str()).keys, (std::vector<std::string>{"body"}));

  // A Template keeps what it read: the file changing later is not seen.
  htmlbuilder::Template page = htmlbuilder::Template::fromFile(path.c_str());
  // Only the file changes here; the findings and keys below must still be those of the text read
  // before.
  dir.write("page.html", "[%other%]");
  EXPECT_TRUE(testsupport::sameFindings(htmlbuilder::checkTemplate(page), findings));
  EXPECT_EQ(htmlbuilder::templateKeysOf(page).keys, (std::vector<std::string>{"body"}));
  // The target is kept in a variable so that `page` is really moved from. A Template in that state
  // must still accept checks and answer as an empty one, with no findings and no keys.
  const htmlbuilder::Template moved = std::move(page);
  EXPECT_TRUE(htmlbuilder::checkTemplate(page).empty());
  EXPECT_TRUE(htmlbuilder::templateKeysOf(page).keys.empty());

  const std::string missing = (dir.path() / "missing.html").u8string();
  try {
    htmlbuilder::checkTemplateFile(missing.c_str());
    // Reached only if the check returns normally: a file that cannot be opened must end in an
    // exception, not in an empty list, which would read as a sound template.
    FAIL() << "no exception";
  } catch (const cpp::lang::Exception& failure) {
    // The message a build's error page carries (no application context here).
    const HtmlBuilder builder(cpp::lang::String(missing.c_str()));
    // The expected text is taken from a build of the same path, so the check and the build cannot
    // drift apart in how they word the failure.
    EXPECT_EQ(failure.getMessage(0).toUtf8(), testsupport::build(builder).bytes);
  }
}
