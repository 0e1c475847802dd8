// Input at the limits: NUL bytes everywhere, a 1 MiB key, 100,000 blocks,
// and (opt-in, HTMLBUILDER_STRESS=1) pages around the longest length an int
// can count.
#include "support/PageCheck.h"
#include "support/Render.h"

#include <cpp/system/AppContext.h>
#include <gtest/gtest.h>
#include <htmlbuilder/Template.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using cpp::lang::String;
using testsupport::Block;
using testsupport::build;
using testsupport::expectPage;
using testsupport::Items;
using testsupport::kPiece;
using testsupport::render;
using testsupport::TempDir;

namespace {

struct Case {
  const char* what;
  std::string templateBytes;
  Items items;
  std::vector<Block> blocks;
  std::string expected;
};

using namespace std::string_literals;

}  // namespace

TEST(Limits, NulBytesAreBytesLikeAnyOther) {
  const Case cases[] = {
      {"in text", "a\0b\0"s, {}, {}, "a\0b\0"s},
      {"in a key", "[%k\0%]"s, {{"k\0"s, "V"}, {"k", "wrong"}}, {}, "V"},
      {"in a value", "<[%k%]>", {{"k", "v\0w"s}}, {}, "<v\0w>"s},
      {"after [", "[\0%k%]"s, {{"k", "V"}}, {}, "[\0%k%]"s},
      {"as the byte after the closing %", "[%k%\0."s, {{"k", "V"}}, {}, "V."},
      {"in a block name",
       "[%%block=r\0%]\n<[%i%]>[%%end%]\n"s,
       {},
       {{"r\0"s, {{"i", "1"}}}, {"r", {{"i", "wrong"}}}, {"r\0"s, {{"i", "2"}}}},
       "<1><2>"},
      {"in a section body",
       "[%%block=r%]\na\0[%i%]\0[%%end%]\n"s,
       {},
       {{"r", {{"i", "1"}}}, {"r", {{"i", "2"}}}},
       "a\0"
       "1\0a\0"
       "2\0"s},
  };
  for (const Case& c : cases) {
    expectPage(render(c.templateBytes, c.items, c.blocks), c.expected, c.what);
  }
}

TEST(Limits, OneMebibyteKeyAndValue) {
  TempDir dir;
  const std::string key(1 << 20, 'k');
  const std::string value(1 << 20, 'v');
  const std::string pieceKey(kPiece - 4, 'q');  // "[%" key "%]" fills one piece exactly
  const std::string longTag = "<[%" + key + "%]>";
  HtmlBuilder builder(String(dir.write("t.html", longTag).c_str()));
  builder.addItem(key, value);
  builder.addItem(pieceKey, value);

  // A tag that long spans pieces, so it is copied as text.
  expectPage(build(builder), longTag, "a tag longer than a piece");

  // The longest tag that fits a piece is replaced.
  dir.write("t.html", "[%" + pieceKey + "%]" + "[%" + pieceKey + "%]");
  expectPage(build(builder), value + value, "the longest tag a piece holds");
}

TEST(Limits, HundredThousandBlocksUnderOneName) {
  constexpr int kBlocks = 100000;
  // The empty tags after the section make the template as long as the page.
  // A page that outgrows its template regrows the buffer by the capacity plus
  // twice each append, which costs time quadratic in the page's length.
  std::string text = "[%%block=row%]\n[%i%],[%%end%]\n";
  const std::size_t pad = (8 - text.size() % 8) % 8;
  text += std::string(pad, ' ');
  const std::size_t length = 10 * kPiece;
  while (text.size() < length) text += "[%eeee%]";  // never cut by a piece boundary
  TempDir dir;
  HtmlBuilder builder(String(dir.write("t.html", text).c_str()));
  builder.addItem("eeee", "");
  std::string expected;
  for (int i = 0; i < kBlocks; ++i) {
    const std::string number = std::to_string(i);
    builder.createHtmlBlock("row")->addItem("i", String(number.c_str()));
    expected += number + ",";
  }
  expected += std::string(pad, ' ');
  expectPage(build(builder), expected, "100,000 blocks");
}

TEST(Limits, HundredThousandBlockNamesAndTheirCopy) {
  constexpr int kNames = 100000;
  TempDir dir;
  HtmlBuilder builder(String(dir.write("t.html",
                                       "[%%block=n0%]\n[%v%][%%end%]\n|"
                                       "[%%block=n54321%]\n[%v%][%%end%]\n|"
                                       "[%%block=n99999%]\n[%v%][%%end%]\n|"
                                       "[%%block=n100000%]\n[%v%][%%end%]\n")
                                 .c_str()));
  for (int i = 0; i < kNames; ++i) {
    const std::string number = std::to_string(i);
    builder.createHtmlBlock(String(("n" + number).c_str()))->addItem("v", String(number.c_str()));
  }
  const HtmlBuilder copy(builder);
  builder.createHtmlBlock("n0")->addItem("v", "new");  // the copy does not see it
  EXPECT_EQ(build(builder).bytes, "0new|54321|99999|");
  EXPECT_EQ(build(copy).bytes, "0|54321|99999|");
}

// Pages around INT_MAX bytes: each needs about 2 GiB of memory and a few
// seconds, so they run only with HTMLBUILDER_STRESS=1.
namespace {

bool stressWanted() {
  const char* flag = std::getenv("HTMLBUILDER_STRESS");
  return flag != nullptr && std::string(flag) == "1";
}

const std::string kTooLong = "the page would be longer than 2147483647 bytes";

// A template of `size` NUL bytes that takes no room on disk.
std::string sparseTemplate(const TempDir& dir, std::uintmax_t size) {
  const std::string path = dir.write("big.html", "");
  std::filesystem::resize_file(path, size);
  return path;
}

}  // namespace

TEST(Stress, TemplateOfIntMaxBytesGivesThePage) {
  if (!stressWanted()) GTEST_SKIP() << "set HTMLBUILDER_STRESS=1 to run";
  TempDir dir;
  const HtmlBuilder builder(String(sparseTemplate(dir, 2147483647u).c_str()));
  int length = 0;
  bool ok = false;
  char* page = builder.buildHtml(&length, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(length, 2147483647);
  EXPECT_EQ(page[0], '\0');
  EXPECT_EQ(page[2147483646], '\0');
  EXPECT_EQ(page[2147483647], '\0');
  std::free(page);
}

TEST(Stress, PagesLongerThanAnIntGiveTheErrorPage) {
  if (!stressWanted()) GTEST_SKIP() << "set HTMLBUILDER_STRESS=1 to run";
  AppContext::uninstall();  // the bare message is the error page
  TempDir dir;
  const std::string value(256 << 20, 'v');
  std::string nineValues;
  for (int i = 0; i < 9; ++i) nineValues += "[%v%]";
  struct Source {
    const char* what;
    std::string path;
  };
  const Source sources[] = {
      {"a template of 2^31 bytes", sparseTemplate(dir, 2147483648u)},
      {"nine values of 256 MiB", dir.write("values.html", nineValues)},
  };
  for (const Source& source : sources) {
    HtmlBuilder builder(String(source.path.c_str()));
    builder.addItem("v", value);
    expectPage(build(builder), kTooLong, source.what, false);
    if (source.path != sources[1].path) continue;  // a Template of 2^31 bytes is another limit
    // The reason tryRender gives makes the same error page without a render.
    std::string reason;
    EXPECT_EQ(htmlbuilder::Template::fromFile(String(source.path.c_str()))
                  .tryRender(builder, nullptr, &reason),
              nullptr);
    int length = 0;
    char* errorPage = htmlbuilder::renderErrorPage(String(source.path.c_str()), reason, &length);
    EXPECT_EQ(std::string(errorPage, static_cast<std::size_t>(length)), kTooLong) << source.what;
    std::free(errorPage);
  }
}

TEST(Stress, TemplateSizesThatWrapAt32BitsGiveThePageTooLongMessage) {
  if (!stressWanted()) GTEST_SKIP() << "set HTMLBUILDER_STRESS=1 to run";
  AppContext::uninstall();  // the bare message is the error page
  TempDir dir;
  const HtmlBuilder builder(String(sparseTemplate(dir, 4294967290u).c_str()));
  expectPage(build(builder), kTooLong, "a template of 0xFFFFFFFA bytes", false);
}
