// Block sections: "[%%block=name%]" ... "[%%end%]" written once per block,
// the bytes skipped after each tag, and sections cut by a 64 KiB piece.
#include "support/PageCheck.h"
#include "support/Render.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using cpp::lang::String;
using testsupport::Block;
using testsupport::build;
using testsupport::expectPage;
using testsupport::filler;
using testsupport::Items;
using testsupport::kPiece;
using testsupport::Page;
using testsupport::render;
using testsupport::TempDir;

namespace {

// The blocks every table case is built with. "rows" has two blocks: the
// first with n, a value that looks like a tag, and an empty value; the second
// with n only. The top level has its own n and zz, which no section shows.
const std::vector<Block> kBlocks = {
    {"rows", {{"n", "1"}, {"v", "[%n%]"}, {"e", ""}}},
    {"rows", {{"n", "2"}}},
    {"", {{"n", "E"}}},
    {" rows", {{"n", "S"}}},
    {"caf\xC3\xA9", {{"n", "U"}}},
};
const Items kTop = {{"n", "TOP"}, {"zz", "TOPZZ"}};

struct Case {
  const char* what;
  std::string templateBytes;
  std::string expected;
};

// Each case is built twice: as it stands, and with dots before it so that
// its last byte is the last byte of a full 65,536-byte piece, where a read
// past the piece leaves the reading buffer (caught by AddressSanitizer). Both
// give the same page after the dots, since the piece ends where the case does.
void runTable(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    expectPage(render(c->templateBytes, kTop, kBlocks), c->expected, c->what);
    const std::string pad = filler(kPiece - c->templateBytes.size());
    expectPage(render(pad + c->templateBytes, kTop, kBlocks), pad + c->expected, c->what);
  }
}

// A section on lines of its own, around a body line showing n.
std::string section(const std::string& openTag) {
  return "A\n" + openTag + "\n<[%n%]>\n[%%end%]\nB\n";
}

const std::string kRowsPage = "A\n<1>\n<2>\nB\n";
// What a tag that opens no section gives: placeholders at top level.
std::string notASection(const std::string& openTag) {
  return "A\n" + openTag + "\n<TOP>\n[%%end%]\nB\n";
}

}  // namespace

TEST(BlockSections, ListOfFiles) {
  const std::string templateBytes =
      "Files:\n"
      "[%%block=rows%]\n"
      "- [%name%] ([%size%])\n"
      "[%%end%]\n"
      "Done\n";
  const Page page =
      render(templateBytes, {{"size", "99"}},
             {{"rows", {{"name", "a.txt"}, {"size", "12"}}}, {"rows", {{"name", "b.txt"}}}});
  expectPage(page,
             "Files:\n"
             "- a.txt (12)\n"
             "- b.txt ([%size%])\n"
             "Done\n",
             "list of files");
}

// Tags on lines of their own: the byte skipped after each "%]" is its line feed.
TEST(BlockSections, TagsOnTheirOwnLines) {
  const Case cases[] = {
      {"keyword block", section("[%%block=rows%]"), kRowsPage},
      {"keyword empty", section("[%%=rows%]"), kRowsPage},
      {"keyword b", section("[%%b=rows%]"), kRowsPage},
      {"keyword bl", section("[%%bl=rows%]"), kRowsPage},
      {"keyword blo", section("[%%blo=rows%]"), kRowsPage},
      {"keyword bloc", section("[%%bloc=rows%]"), kRowsPage},
      {"keyword block, NUL, more", section(std::string("[%%block\0x=rows%]", 17)), kRowsPage},
      {"keyword blocks", section("[%%blocks=rows%]"), notASection("[%%blocks=rows%]")},
      {"keyword Block", section("[%%Block=rows%]"), notASection("[%%Block=rows%]")},
      {"keyword blk", section("[%%blk=rows%]"), notASection("[%%blk=rows%]")},
      {"keyword with a blank", section("[%%block =rows%]"), notASection("[%%block =rows%]")},
      {"no = anywhere in the piece", section("[%%block rows%]"), notASection("[%%block rows%]")},
      {"[% without the second %", section("[%block=rows%]"),
       "A\n[%block=rows%]\n<TOP>\n[%%end%]\nB\n"},
      {"name in quotes", section("[%%block=\"rows\"%]"), kRowsPage},
      {"opening quote only", section("[%%block=\"rows%]"), kRowsPage},
      {"closing quote only", section("[%%block=rows\"%]"), kRowsPage},
      {"blank belongs to the name", section("[%%block= rows%]"), "A\n<S>\nB\n"},
      {"UTF-8 name", section("[%%block=caf\xC3\xA9%]"), "A\n<U>\nB\n"},
      {"empty name", section("[%%block=%]"), "A\n<E>\nB\n"},
      {"two quotes: empty name", section("[%%block=\"\"%]"), "A\n<E>\nB\n"},
      {"one quote: empty name", section("[%%block=\"%]"), "A\n<E>\nB\n"},
      {"name without blocks", section("[%%block=none%]"), "A\nB\n"},
      {"names compare by case", section("[%%block=Rows%]"), "A\nB\n"},
      {"name never closed: rest of piece dropped", "A\n[%%block=rows]\n<x>\nB\n", "A\n"},
      {"two sections with one name",
       "[%%block=rows%]\n<[%n%]>\n[%%end%]\n-\n[%%block=rows%]\n([%n%])\n[%%end%]\nB\n",
       "<1>\n<2>\n-\n(1)\n(2)\nB\n"},
      {"two sections, two names",
       "[%%block=rows%]\n<[%n%]>\n[%%end%]\n[%%block=%]\n([%n%])\n[%%end%]\n", "<1>\n<2>\n(E)\n"},
      {"empty body", "A\n[%%block=rows%]\n[%%end%]\nB\n", "A\nB\n"},
      {"end tag right after the opening tag", "A\n[%%block=rows%][%%end%]\nB\n", "A\nB\n"},
      {"body items: own only, values unscanned, empty value, unknown key",
       "[%%block=rows%]\n[%n%]:[%v%]:[%e%]:[%zz%]\n[%%end%]\n",
       "1:[%n%]::[%zz%]\n2:[%v%]:[%e%]:[%zz%]\n"},
      {"two placeholders back to back", "[%%block=rows%]\n[%n%][%n%]\n[%%end%]\n", "11\n22\n"},
      {"known key then [ consumed unexamined", "[%%block=rows%]\n[%n%[%n%]\n[%%end%]\n",
       "1%n%]\n2%n%]\n"},
      {"unclosed placeholder stops at the body end", "[%%block=rows%]\nx [%n\n[%%end%]\nB\n",
       "x [%n\nx [%n\nB\n"},
      {"end tag without e, none after", "A\n[%%block=rows%]\n<[%n%]>\n[%%/%]\nlost\n",
       "A\n<1>\n<2>\n"},
      {"end tag without e, resumes after the next e and %",
       "A\n[%%block=rows%]\n<[%n%]>\n[%%/%]\nlost text%]\nB\n", kRowsPage},
      {"any end word with an e", "A\n[%%block=rows%]\n<[%n%]>\n[%%/section%]\nB\n", kRowsPage},
      {"sections do not nest", "[%%block=rows%]\n<[%n%]>\n[%%block=inner%]\nX\n[%%end%]\nB\n",
       "<1>\n<2>\nX\n[%%end%]\nB\n"},
      {"template ends with the end tag and a line feed", "A\n[%%block=rows%]\n<[%n%]>\n[%%end%]\n",
       "A\n<1>\n<2>\n"},
      {"no end tag: body runs to the piece end", "A\n[%%block=rows%]\n<[%n%]> and more text\n",
       "A\n<1> and more text\n<2> and more text\n"},
      {"no end tag: a [ in the last nine bytes ends the body", "A\n[%%block=rows%]\n<[%n%]>\n",
       "A\n<<"},
      {"text before and after", "<ul>\n[%%block=rows%]\n<li>[%n%]</li>\n[%%end%]\n</ul>\n",
       "<ul>\n<li>1</li>\n<li>2</li>\n</ul>\n"},
  };
  runTable(std::begin(cases), std::end(cases));
}

// No line feed after the tags: the skipped byte is a body byte, or text
// after the end tag.
TEST(BlockSections, TagsRunningOnIntoText) {
  const Case cases[] = {
      {"skipped bytes are text; end tag with ten bytes left is found",
       "A[%%block=rows%]x<[%n%]>[%%end%]yB", "A<1><2>B"},
      {"body keeps what follows the skipped byte", "A[%%block=rows%]x<[%n%]>-[%%end%]yB",
       "A<1>-<2>-B"},
      {"the byte after % is skipped unread", "A[%%block=rows%)x<[%n%]>[%%end%)yB", "A<1><2>B"},
      {"skipped byte is a placeholder's [", "A[%%block=rows%][%n%]|[%%end%]|B", "A%n%]|%n%]|B"},
      {"skipped byte after the end tag is a tag's [", "[%%block=rows%]x[%%end%][%n%]", "%n%]"},
      {"keyword and quotes", "A[%%b=\"rows\"%]x<[%n%]>[%%end%]yB", "A<1><2>B"},
      {"name without blocks", "A[%%block=none%]x<[%n%]>[%%end%]yB", "AB"},
      {"end tag right after the opening tag", "A[%%block=rows%][%%end%]yB", "AB"},
      {"body ends with a known key's %", "A[%%block=rows%]x[%n%[%%end%]yB", "A12B"},
      {"body ends with an unknown key's %", "A[%%block=rows%]x[%zz%[%%end%]yB", "A[%zz%[%zz%B"},
      {"body ends with [%", "A[%%block=rows%]x<[%[%%end%]yB", "A<[%<[%B"},
      {"end tag without e", "A[%%block=rows%]x<[%n%]>[%%/%]skipped%]yB", "A<1><2>B"},
      {"sections do not nest", "A[%%block=rows%]x<[%n%]>[%%block=inner%]xY[%%end%]yB",
       "A<1><2>Y[%%end%]yB"},
      {"no end tag: a [ with nine bytes left ends the body", "A[%%block=rows%]x<[%n%]>abc", "A<<"},
      {"no end tag: a [ with ten bytes left does not", "A[%%block=rows%]x<[%n%]>abcd",
       "A<1>abcd<2>abcd"},
      {"end tag with nine bytes left is not looked at", "A[%%block=rows%]x<[%n%]>[%%e%]xyz",
       "A<1><2>"},
      {"end tag last in the template", "A[%%block=rows%]x<[%n%]>[%%end%]", "A<1><2>"},
      {"end tag and one byte: nine bytes, not looked at", "A[%%block=rows%]x<[%n%]>[%%end%]y",
       "A<1><2>"},
      {"template ends with [", "A[%%block=rows%]x<[%n%]>abcdefgh[", "A<1>abcdefgh<2>abcdefgh"},
      {"template ends with [%", "A[%%block=rows%]x<[%n%]>abcdefgh[%", "A<1>abcdefgh<2>abcdefgh"},
      {"end tag cut short at the template end", "A[%%block=rows%]x<[%n%]>[%%en", "A<1><2>"},
      {"opening tag ends the template", "A[%%block=rows%]", "A"},
      {"opening tag's % last", "A[%%block=rows%", "A"},
      {"opening tag cut in the name", "A[%%block=ro", "A"},
      {"opening tag cut after =", "A[%%block=", "A"},
      {"opening tag cut after the quote", "A[%%block=\"", "A"},
      {"[%% last in the template", "A[%%", "A[%%"},
      {"[% last in the template", "A[%", "A[%"},
  };
  runTable(std::begin(cases), std::end(cases));
}

// CRLF files: the byte skipped after "%]" is the carriage return, so every
// repetition, and the text after the end tag, starts with the line feed.
TEST(BlockSections, CrLfLineEnds) {
  const Page page =
      render("Files:\r\n[%%block=rows%]\r\n- [%n%]\r\n[%%end%]\r\nDone\r\n", kTop, kBlocks);
  expectPage(page, "Files:\r\n\n- 1\r\n\n- 2\r\n\nDone\r\n", "CRLF");
}

// Sections and end tags at the 65,536-byte boundary. The first piece is
// `head`, padded in front with dots to exactly one piece; `tail` is the
// second piece, scanned from the top level.
TEST(BlockSections, PieceBoundary) {
  const std::string open = "[%%block=rows%]\n";
  const std::string body = "<[%n%]>\n";
  struct BoundaryCase {
    const char* what;
    std::string head;  // ends at the boundary
    std::string tail;
    std::string expected;  // after the dots
  };
  const BoundaryCase cases[] = {
      {"body cut in plain text", open + "<[%n%]>" + std::string(20, '-'),
       "tail<[%n%]>\n[%%end%]\nB\n",
       "<1>" + std::string(20, '-') + "<2>" + std::string(20, '-') + "tail<TOP>\n[%%end%]\nB\n"},
      {"body cut in a placeholder: [ in the last nine bytes ends the body", open + "ab<[%n",
       "%]>\n[%%end%]\nB\n", "ab<ab<%]>\n[%%end%]\nB\n"},
      {"end tag with ten bytes left: found", open + body + "[%%end%]\nA", "fter\n",
       "<1>\n<2>\nAfter\n"},
      {"end tag with nine bytes left: not looked at, same page", open + body + "[%%end%]\n",
       "After\n", "<1>\n<2>\nAfter\n"},
      {"end tag with eight bytes left: its line feed is kept", open + body + "[%%end%]",
       "\nAfter\n", "<1>\n<2>\n\nAfter\n"},
      {"end tag cut by the boundary", open + body + "[%%", "end%]\nAfter\n",
       "<1>\n<2>\nend%]\nAfter\n"},
      {"end tag found, resume clamped to the piece end", open + body + "[%%end  %]", "\nAfter\n",
       "<1>\n<2>\n\nAfter\n"},
      {"end tag found, its % last in the piece", open + body + "[%%end   %", "]\nAfter\n",
       "<1>\n<2>\n]\nAfter\n"},
      {"end tag found, no % after its e in the piece", open + body + "[%%end----", "%]\nAfter\n",
       "<1>\n<2>\n%]\nAfter\n"},
      {"opening tag's % last in the piece", "[%%block=rows%", "]\n" + body + "[%%end%]\nB\n",
       "]\n<TOP>\n[%%end%]\nB\n"},
      {"opening tag's ] last in the piece", "[%%block=rows%]", "\n" + body + "[%%end%]\nB\n",
       "\n<TOP>\n[%%end%]\nB\n"},
      {"opening tag cut in the name", "[%%block=ro", "ws%]\n" + body + "[%%end%]\nB\n",
       "ws%]\n<TOP>\n[%%end%]\nB\n"},
      {"opening tag cut before its =", "[%%bl", "ock=rows%]\n" + body + "[%%end%]\nB\n",
       "[%%block=rows%]\n<TOP>\n[%%end%]\nB\n"},
      {"[% last in the piece", "[%", "%block=rows%]\n" + body + "[%%end%]\nB\n",
       "[%%block=rows%]\n<TOP>\n[%%end%]\nB\n"},
      {"section in the second piece", "x", open + body + "[%%end%]\nB\n", "x<1>\n<2>\nB\n"},
  };
  for (const BoundaryCase& c : cases) {
    const std::string pad = filler(kPiece - c.head.size());
    expectPage(render(pad + c.head + c.tail, kTop, kBlocks), pad + c.expected, c.what);
  }
}

TEST(BlockSections, BlocksAddedAfterAFirstBuildShowInTheNext) {
  TempDir dir;
  HtmlBuilder builder(String(dir.write("t.html", "[%%block=rows%]\n[%n%],\n[%%end%]\n").c_str()));
  EXPECT_EQ(build(builder).bytes, "");
  builder.createHtmlBlock("rows")->addItem("n", "1");
  EXPECT_EQ(build(builder).bytes, "1,\n");
  HtmlBlock* second = builder.createHtmlBlock("rows");
  second->addItem("n", "2");
  EXPECT_EQ(build(builder).bytes, "1,\n2,\n");
  second->addItem("n", "two");
  EXPECT_EQ(build(builder).bytes, "1,\ntwo,\n");
}
