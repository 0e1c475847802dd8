// A template that grows or shrinks after buildHtml asked its size: the read
// loop goes on in full pieces while bytes are still expected, expands every
// byte a read brings, and stops at the first read that brings none.
#include "faults/ReadHook.h"
#include "support/PageCheck.h"
#include "support/Render.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <filesystem>
#include <fstream>
#include <string>

using testsupport::filler;
using testsupport::kPiece;
using testsupport::Page;
using testsupport::TempDir;

namespace {

const std::string kMark = "\xEF\xBB\xBF";

struct Change {
  const char* what;
  std::string initial;
  int beforeRead;      // the piece read before which the file changes
  std::string append;  // bytes added to the end, or
  long truncateTo;     // the new size when not negative
  std::string expected;
};

}  // namespace

TEST(TemplateChangesWhileRead, TableOfCases) {
  const Change changes[] = {
      {"grown within the first piece: all of it is expanded", "x[%a%]", 1, "y[%a%]", -1, "xAyA"},
      {"grown past a piece: one full piece is read, then no more", "[%a%]", 1,
       filler(kPiece) + "[%a%]", -1, "A" + filler(kPiece - 5)},
      {"grown after a byte-order mark", kMark + "[%a%]", 1, "z[%a%]", -1, "AzA"},
      {"grown before the second piece", filler(kPiece) + "[%a%]", 2, "[%a%]" + filler(70000), -1,
       filler(kPiece) + "AA" + filler(kPiece - 10)},
      {"shrunk before the first read", "abc[%a%]def", 1, "", 3, "abc"},
      {"emptied before the first read", "abc[%a%]def", 1, "", 0, ""},
      {"shrunk into the byte-order mark", kMark + "hello", 1, "", 2, ""},
      {"shrunk between pieces", filler(kPiece) + "[%a%]" + filler(kPiece), 2, "", kPiece + 5,
       filler(kPiece) + "A"},
      {"shrunk into a tag between pieces", filler(kPiece) + "[%a%]" + filler(kPiece), 2, "",
       kPiece + 3, filler(kPiece) + "[%a"},
  };
  for (const Change& change : changes) {
    TempDir dir;
    const std::string path = dir.write("t.html", change.initial);
    HtmlBuilder builder(cpp::lang::String(path.c_str()));
    builder.addItem("a", "A");
    testsupport::readhook::arm(path, change.beforeRead, [&] {
      if (change.truncateTo >= 0) {
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(change.truncateTo));
      } else {
        std::ofstream(path, std::ios::binary | std::ios::app) << change.append;
      }
    });
    const Page page = testsupport::build(builder);
    EXPECT_TRUE(testsupport::readhook::disarm()) << change.what << ": the file never changed";
    testsupport::expectPage(page, change.expected, change.what);
  }
}
