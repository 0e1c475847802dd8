// buildHtml reads a chunk into the page itself when it can, and moves to the
// stack from the chunk's first tag on: the page must be the same as if each
// 65,536-byte chunk were expanded on its own.
#include "render/Expand.h"
#include "support/PageCheck.h"
#include "support/Render.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdlib>
#include <string>

using htmlbuilder_detail::OutputBuffer;
using testsupport::kChunk;

namespace {

// The page of `text`, each chunk expanded on its own with `builder`'s items.
std::string perChunk(const std::string& text, const KeyMap& items, const BlockMap& blocks) {
  OutputBuffer out;
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    const char* begin = text.data() + at;
    const std::size_t n = text.size() - at < kChunk ? text.size() - at : kChunk;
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

TEST(ChunkRead, PagesMatchChunkByChunkExpansion) {
  const std::string tag = "[%a%]";
  const std::string section = "[%%block=rows%]\n<[%n%]>\n[%%end%]\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const std::size_t three = 3 * kChunk + 123;
  std::string everyChunk = textWith(three, 10, tag);
  everyChunk.replace(kChunk + 10, tag.size(), tag);
  everyChunk.replace(2 * kChunk + 10, tag.size(), tag);
  std::string lastByteOpen = textWith(three, kChunk - 1, "[%a%]");  // "[" ends chunk 1
  const Case cases[] = {
      {"no tags", textWith(three, 0, "")},
      {"a tag in the first chunk only", textWith(three, 5, tag)},
      {"a tag in the second chunk only", textWith(three, kChunk + 5, tag)},
      {"a tag at the very start of the third chunk", textWith(three, 2 * kChunk, tag)},
      {"a tag in every chunk", everyChunk},
      {"a tag cut by the first boundary", textWith(three, kChunk - 2, tag)},
      {"a \"[\" as the last byte of a chunk", lastByteOpen},
      {"a section in the second chunk", textWith(three, kChunk + 100, section)},
      {"an unclosed \"[%\" in the first chunk", textWith(three, 70, "[%never closed")},
      {"exactly two chunks, a tag in the last bytes", textWith(2 * kChunk, 2 * kChunk - 5, tag)},
      {"a short last chunk", textWith(kChunk + 3, kChunk, "[%a")},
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
                            perChunk(c.text, items.getKeyMap(), blocks), c.what);
  }
}
