// writeSectionBody: a body written for many blocks must give exactly the
// bytes of expanding it anew for each block, tricky placeholders included.
#include "render/Expand.h"
#include "render/SectionBody.h"

#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdlib>
#include <string>
#include <vector>

using htmlbuilder_detail::OutputBuffer;

namespace {

std::string take(OutputBuffer& out) {
  int length = 0;
  char* raw = out.detach(&length);
  std::string bytes(raw, static_cast<std::size_t>(length));
  std::free(raw);
  return bytes;
}

}  // namespace

TEST(SectionBody, EveryBlockGetsTheBytesOfItsOwnExpansion) {
  const char* const bodies[] = {
      "",
      "plain text, no tags\n",
      "- [%name%] ([%size%])\n",
      "[%name%][%size%]",           // nothing between two tags
      "[%name%[%size%]",            // a replaced tag consumes the next "["
      "x[%name%[%size%]y[%name%]",  // ... and the body goes on after it
      "[%name%",                    // closing "%" last: consumed alone when replaced
      "[%name%]",
      "a[%name",  // "[%" never closed: the rest is text
      "[%size%] [%name",
      "[[%name%]] [ % [%] [%%] [%",  // stray brackets, the empty key
      "[%na[%me%]",                  // the key runs to the next "%"
      "[%empty%]|[%missing%]|[%%]",  // empty value, no item
      "caf\xC3\xA9 [%name%] \xE2\x82\xAC",
  };
  HtmlBuilder builder(cpp::lang::String("unused"));
  struct Items {
    const char* name;
    const char* size;
  };
  const Items rows[] = {{"a.txt", "12"},    {nullptr, "7"},     {"b\xC3\xA9", nullptr},
                        {nullptr, nullptr}, {"[%size%]", "%]"}, {"", ""}};
  BlockList blocks;
  for (const Items& row : rows) {
    HtmlBlock* block = builder.createHtmlBlock("rows");
    if (row.name != nullptr) block->addItem("name", row.name);
    if (row.size != nullptr) block->addItem("size", row.size);
    block->addItem("empty", "");
    blocks.push_back(block);
  }
  for (const char* body : bodies) {
    const std::string text(body);
    const char* begin = text.data();
    const char* end = begin + text.size();
    // The whole list, and every shorter one from the front. One row's
    // values hold tags, which must reach the page as they are.
    for (std::size_t count = blocks.size(); count > 0; --count) {
      const BlockList some(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(count));
      OutputBuffer once;
      for (const HtmlBlock* block : some) {
        htmlbuilder_detail::expandBody(begin, end, block->getKeyMap(), once);
      }
      OutputBuffer out;
      htmlbuilder_detail::writeSectionBody(begin, end, some, out);
      EXPECT_EQ(take(out), take(once)) << "body \"" << text << "\", " << count << " blocks";
    }
  }
}
