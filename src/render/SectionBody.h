// A block section's body written once per block: scanned for placeholders
// once, then replayed for every block with that block's items.
#pragma once

#include "render/OutputBuffer.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <cstdint>
#include <vector>

namespace htmlbuilder_detail {

// A body [begin, end) split into text and placeholders, with each key made
// once. The bytes must outlive it. A placeholder is followed by the same
// text whether or not its key has an item, unless the byte after its
// closing "%" is a "[": a replaced placeholder consumes that byte, a kept
// one leaves it to open the next tag. Such a body is not split, and each
// write tokenizes it anew. Cost: 96 bytes per placeholder (64-bit).
class SectionBody {
 public:
  SectionBody(const char* begin, const char* end);

  // Writes the body for one block: the same bytes as
  // expandBody(begin, end, items, out).
  void write(const KeyMap& items, OutputBuffer& out) const;

 private:
  friend class Splitter;

  // Text, then a placeholder: its key and the bytes that stand for it in
  // the page when the block has no such item ("[%key%]").
  struct Piece {
    const char* text;
    const char* tag;
    std::uint32_t textLength;
    std::uint32_t tagLength;
    cpp::lang::String key;
  };

  const char* begin_;
  const char* end_;
  std::vector<Piece> pieces_;
  const char* tail_ = nullptr;  // the text after the last placeholder
  std::uint32_t tailLength_ = 0;
  bool replayable_ = true;
};

// Writes the body [begin, end) once for each block of `blocks`, in order,
// filling its placeholders from that block's items alone: the same bytes as
// expandBody(begin, end, block->getKeyMap(), out) for each block.
void writeSectionBody(const char* begin, const char* end, const BlockList& blocks,
                      OutputBuffer& out);

}  // namespace htmlbuilder_detail
