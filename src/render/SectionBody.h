// A block section's body written once per block: compiled once, then
// replayed for every block with that block's items.
#pragma once

#include "render/KeyTable.h"
#include "render/OutputBuffer.h"
#include "render/Program.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <cstdint>
#include <vector>

namespace htmlbuilder_detail {

// A body [begin, end) compiled once into the program's steps (Program.h),
// with each key made once, and replayed per block. The bytes must outlive
// it. Cost: 20 bytes per text run and per placeholder, and about 100 per
// distinct key (64-bit).
class SectionBody {
 public:
  SectionBody(const char* begin, const char* end);

  // Whether the body holds no byte.
  bool empty() const noexcept { return begin_ == end_; }

  // Writes the body once for each of `blocks`, in order: the same bytes as
  // expandBody(begin, end, block->getKeyMap(), out) for each. Once the first block is
  // written, the page is given room for as many more of that size.
  void writeAll(const BlockList& blocks, OutputBuffer& out) const;

 private:
  const char* begin_;
  const char* end_;
  std::vector<Step> steps_;
  KeyTable keys_;
};

// Writes the body [begin, end) once for each block of `blocks`, in order,
// filling its placeholders from that block's items alone: the same bytes as
// expandBody(begin, end, block->getKeyMap(), out) for each block.
void writeSectionBody(const char* begin, const char* end, const BlockList& blocks,
                      OutputBuffer& out);

}  // namespace htmlbuilder_detail
