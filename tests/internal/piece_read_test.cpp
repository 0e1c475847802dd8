// buildHtml reads a piece into the page itself when it can, and moves to the
// stack from the piece's first tag on: the page must be the same as if each
// 65,536-byte piece were expanded on its own.
#include "render/Expand.h"
#include "support/PageCheck.h"
#include "support/Render.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdlib>
#include <string>

using htmlbuilder_detail::OutputBuffer;
using testsupport::kPiece;

namespace {

// The page of `text`, each piece expanded on its own with `builder`'s items.
std::string perPiece(const std::string& text, const KeyMap& items, const BlockMap& blocks) {
  OutputBuffer out;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const char* begin = text.data() + at;
    const std::size_t n = text.size() - at < kPiece ? text.size() - at : kPiece;
    htmlbuilder_detail::expandPiece(begin, begin + n, items, blocks, out);
  }
  int length = 0;
  char* raw = out.detach(&length);
  std::string page(raw, static_cast<std::size_t>(length));
  std::free(raw);
  return page;
}

// `size` bytes of text with `insert` written at `at`.
std::string textWith(std::size_t size, std::size_t at, const std::string& insert) {
  std::string text(size, '.');
  for (std::size_t i = 79; i < size; i += 80) text[i] = '\n';
  text.replace(at, insert.size(), insert);
  return text;
}

}  // namespace

TEST(PieceRead, PagesMatchPieceByPieceExpansion) {
  const std::string tag = "[%a%]";
  const std::string section = "[%%block=rows%]\n<[%n%]>\n[%%end%]\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const std::size_t three = 3 * kPiece + 123;
  std::string everyPiece = textWith(three, 10, tag);
  everyPiece.replace(kPiece + 10, tag.size(), tag);
  everyPiece.replace(2 * kPiece + 10, tag.size(), tag);
  std::string lastByteOpen = textWith(three, kPiece - 1, "[%a%]");  // "[" ends piece 1
  const Case cases[] = {
      {"no tags", textWith(three, 0, "")},
      {"a tag in the first piece only", textWith(three, 5, tag)},
      {"a tag in the second piece only", textWith(three, kPiece + 5, tag)},
      {"a tag at the very start of the third piece", textWith(three, 2 * kPiece, tag)},
      {"a tag in every piece", everyPiece},
      {"a tag cut by the first boundary", textWith(three, kPiece - 2, tag)},
      {"a \"[\" as the last byte of a piece", lastByteOpen},
      {"a section in the second piece", textWith(three, kPiece + 100, section)},
      {"an unclosed \"[%\" in the first piece", textWith(three, 70, "[%never closed")},
      {"exactly two pieces, a tag in the last bytes", textWith(2 * kPiece, 2 * kPiece - 5, tag)},
      {"a short last piece", textWith(kPiece + 3, kPiece, "[%a")},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("t.html", c.text);
    HtmlBuilder builder(cpp::lang::String(path.c_str()));
    builder.addItem("a", "A value longer than its tag");
    builder.addItem("n", "top");
    for (const char* n : {"1", "2"}) builder.createHtmlBlock("rows")->addItem("n", n);
    // The same items and blocks, held apart for the expansion to compare with.
    HtmlBuilder reference(cpp::lang::String("unused"));
    HtmlBlock& items = *reference.createHtmlBlock("items");
    items.addItem("a", "A value longer than its tag");
    items.addItem("n", "top");
    BlockMap blocks;
    HtmlBlock& one = *reference.createHtmlBlock("one");
    HtmlBlock& two = *reference.createHtmlBlock("two");
    one.addItem("n", "1");
    two.addItem("n", "2");
    blocks[cpp::lang::String("rows")] = BlockList{&one, &two};
    testsupport::expectPage(testsupport::build(builder),
                            perPiece(c.text, items.getKeyMap(), blocks), c.what);
  }
}
