// Building pages: placeholders, the byte-order mark, 64 KiB pieces, the page's
// form, and failures that become the error page.
#include "support/PageCheck.h"
#include "support/Render.h"
#include "support/SystemText.h"

#include <cpp/lang/Exception.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <string>
#include <utility>
#include <vector>

using testsupport::build;
using testsupport::expectPage;
using testsupport::filler;
using testsupport::Items;
using testsupport::kPiece;
using testsupport::Page;
using testsupport::render;
using testsupport::TempDir;

namespace {

// Both byte fields are std::string, not C strings, because templates and pages may hold NUL bytes.
// Such a row must give its length, as in std::string("a\0[%k%]\0", 8), or the text would stop at
// the first NUL.
struct Case {
  const char* what;
  std::string templateBytes;
  Items items;
  std::string expected;
};

}  // namespace

// A key runs from "[%" to the next "%", and the one byte after that "%" goes with the tag whatever
// it is: "a[%x%)b" gives "a1b", losing the ")". So in "[%a%[%b%]" the first tag takes the "[" of
// the second and "%b%]" is left as text. In "[%a[%b%]" the key is "a[", so an item "b" changes
// nothing.
TEST(Placeholders, TableOfCases) {
  const Case cases[] = {
      {"no tags", "plain <b>text</b>\n", {}, "plain <b>text</b>\n"},
      {"empty file", "", {}, ""},
      {"replaced", "Hi [%name%]!", {{"name", "Ann"}}, "Hi Ann!"},
      {"unknown key copied", "Hi [%name%]!", {}, "Hi [%name%]!"},
      {"empty value removes the tag", "a[%x%]b", {{"x", ""}}, "ab"},
      {"byte after % dropped", "a[%x%)b", {{"x", "1"}}, "a1b"},
      {"closing % last byte", "a[%x%", {{"x", "1"}}, "a1"},
      {"unterminated copies the rest", "a[%x [%y%] b", {{"y", "Y"}}, "a[%x [%y%] b"},
      {"no % at all", "a[%xyz", {{"xyz", "1"}}, "a[%xyz"},
      {"[ then [%", "[[%x%]", {{"x", "1"}}, "[1"},
      {"[ not followed by %", "[ %x%]", {{"x", "1"}}, "[ %x%]"},
      {"[ last byte", "ab[", {}, "ab["},
      {"key takes in a second [%", "[%a[%b%]", {{"b", "B"}}, "[%a[%b%]"},
      {"key with [ found", "[%a[%b%]", {{"a[", "V"}}, "V%]"},
      {"next tag right after", "[%a%[%b%]", {{"a", "A"}, {"b", "B"}}, "A%b%]"},
      {"two tags back to back", "[%a%][%b%]", {{"a", "A"}, {"b", "B"}}, "AB"},
      {"empty key without item", "x[%%]y", {}, "x[%%]y"},
      {"empty key with item", "x[%%]y", {{"", "E"}}, "xEy"},
      {"values are not scanned again", "[%a%]", {{"a", "[%b%]"}, {"b", "no"}}, "[%b%]"},
      {"non-ASCII value in UTF-8", "[%a%]", {{"a", "caf\xC3\xA9"}}, "caf\xC3\xA9"},
      {"UTF-8 key matches", "[%caf\xC3\xA9%]", {{"caf\xC3\xA9", "ok"}}, "ok"},
      {"NUL bytes pass", std::string("a\0[%k%]\0", 8), {{"k", "v"}}, std::string("a\0v\0", 4)},
      {"keys are case-sensitive", "[%Name%]", {{"name", "x"}}, "[%Name%]"},
      {"same key twice", "[%a%]-[%a%]", {{"a", "1"}}, "1-1"},
      {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBFhi [%a%]", {{"a", "1"}}, "hi 1"},
      {"only a byte-order mark", "\xEF\xBB\xBF", {}, ""},
      {"UTF-16 mark skipped, rest raw", std::string("\xFF\xFEh\0", 4), {}, std::string("h\0", 2)},
      {"mark not at start stays", "a\xEF\xBB\xBF", {}, "a\xEF\xBB\xBF"},
  };
  for (const Case& c : cases) expectPage(render(c.templateBytes, c.items), c.expected, c.what);
}

// One builder is built again and again: both the items and the file are read anew by each build,
// and a second addItem for the same key replaces the first value instead of adding to it.
TEST(Placeholders, TopLevelItemsAreReadAtBuildTime) {
  TempDir dir;
  HtmlBuilder builder(cpp::lang::String(dir.write("t.html", "[%a%]").c_str()));
  EXPECT_EQ(build(builder).bytes, "[%a%]");
  builder.addItem("a", "1");
  EXPECT_EQ(build(builder).bytes, "1");
  builder.addItem("a", "2");
  EXPECT_EQ(build(builder).bytes, "2");
  // This rewrites the file the builder already names, so the new text shows that no earlier read
  // is kept, while the item "a" still has its last value.
  dir.write("t.html", "changed [%a%]");
  EXPECT_EQ(build(builder).bytes, "changed 2");
}

TEST(Placeholders, NullOutParametersAreLeftAlone) {
  TempDir dir;
  HtmlBuilder builder(cpp::lang::String(dir.write("t.html", "x[%a%]").c_str()));
  builder.addItem("a", "1");
  char* page = builder.buildHtml(nullptr, nullptr);
  // With no length asked for, the terminating NUL is the one way to find the end of the page, so
  // buildHtml has to write it.
  EXPECT_STREQ(page, "x1");
  // The caller owns the returned buffer and releases it with std::free, not delete.
  std::free(page);
}

// Pieces: tags are recognised only within one 65,536-byte read.

TEST(Pieces, TableOfBoundaryCases) {
  // This tail follows the boundary in the rows that use it. Its own tag must still become "A",
  // which shows that a cut tag spoils nothing in the next piece.
  const std::string rest = " [%a%] end";
  // The filler length sets how much of "[%a%]" fits in the first piece. After kPiece - 6 bytes the
  // five-byte tag ends one byte short of the boundary; after kPiece - 3 only "[%a" fits and both
  // halves are copied. After kPiece - 4 the closing "%" is the last byte, so the tag is replaced
  // but its "]" begins the next piece and stays: "A]". The mark is not counted: after it, kPiece -
  // 5 bytes and the tag fill the piece exactly.
  const Case cases[] = {
      {"tag wholly before the boundary",
       filler(kPiece - 6) + "[%a%]" + rest,
       {{"a", "A"}},
       filler(kPiece - 6) + "A" + " A end"},
      {"tag cut by the boundary",
       filler(kPiece - 3) + "[%a%]" + rest,
       {{"a", "A"}},
       filler(kPiece - 3) + "[%a%]" + " A end"},
      {"[ last byte, % first of next piece",
       filler(kPiece - 1) + "[%a%]" + rest,
       {{"a", "A"}},
       filler(kPiece - 1) + "[%a%]" + " A end"},
      {"closing % last byte of piece",
       filler(kPiece - 4) + "[%a%]" + rest,
       {{"a", "A"}},
       filler(kPiece - 4) + "A]" + " A end"},
      {"unterminated tag stops at the piece end",
       filler(kPiece - 10) + "[%a" + filler(7) + rest,
       {{"a", "A"}},
       filler(kPiece - 10) + "[%a" + filler(7) + " A end"},
      {"mark shifts the boundary: tag fits",
       "\xEF\xBB\xBF" + filler(kPiece - 5) + "[%a%]" + rest,
       {{"a", "A"}},
       filler(kPiece - 5) + "A" + " A end"},
      {"mark shifts the boundary: tag cut",
       "\xEF\xBB\xBF" + filler(kPiece - 2) + "[%a%]" + rest,
       {{"a", "A"}},
       filler(kPiece - 2) + "[%a%]" + " A end"},
      {"three pieces",
       filler(2 * kPiece + 100) + "[%a%]",
       {{"a", "A"}},
       filler(2 * kPiece + 100) + "A"},
  };
  for (const Case& c : cases) expectPage(render(c.templateBytes, c.items), c.expected, c.what);
}

TEST(Failures, MissingTemplateGivesBareMessageAndFalseFlag) {
  TempDir dir;
  const std::string path = (dir.path() / "missing.html").u8string();
  HtmlBuilder builder(cpp::lang::String(path.c_str()));
  // A failed build still returns a page, whose whole text is the message. Only the flag tells it
  // from a real page, hence the false passed here.
  expectPage(build(builder), "cannot open '" + path + "': " + testsupport::missingFileReason(),
             "missing template", false);
}

// The reason is a literal here and the test runs on each platform, so the wording must not come
// from the system's own error texts.
TEST(Failures, DirectoryAsTemplateFails) {
  TempDir dir;
  HtmlBuilder builder(cpp::lang::String(dir.path().u8string().c_str()));
  const Page page = build(builder);
  EXPECT_FALSE(page.ok);
  EXPECT_EQ(page.bytes, "cannot open '" + dir.path().u8string() + "': Is a directory");
}

#if !defined(_WIN32)
TEST(Failures, NamedPipeFailsAtOnceInsteadOfBlocking) {
  TempDir dir;
  const std::string path = (dir.path() / "pipe.html").string();
  // An ASSERT, because without the pipe the build would fail for a missing file and the
  // expectations below would be about something else.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  HtmlBuilder builder(cpp::lang::String(path.c_str()));
  // Opening a pipe for reading normally blocks until a writer appears, so a build that waits would
  // hang the test run here, not fail an expectation.
  const Page page = build(builder);  // no writer: opening must not wait for one
  EXPECT_FALSE(page.ok);
  EXPECT_EQ(page.bytes, "cannot open '" + path + "': Not a regular file");
}
#else
TEST(Failures, DeviceIsNoTemplate) {
  HtmlBuilder builder{cpp::lang::String("NUL")};
  const Page page = build(builder);  // read as a file, it would give an empty page
  EXPECT_FALSE(page.ok);
  EXPECT_EQ(page.bytes, "cannot open 'NUL': Not a regular file");
}
#endif

TEST(Failures, FlagIsSetTrueOnSuccess) {
  TempDir dir;
  HtmlBuilder builder(cpp::lang::String(dir.write("t.html", "x").c_str()));
  // Both variables start with values a good build cannot leave, false and -1, so the checks below
  // prove that buildHtml wrote them.
  bool ok = false;
  int length = -1;
  char* page = builder.buildHtml(&length, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(length, 1);
  std::free(page);
}
