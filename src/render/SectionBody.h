// A block section's body written once per block: scanned for placeholders
// once, then replayed for every block with that block's items.
#pragma once

#include "render/KeyTable.h"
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
// write tokenizes it anew. Cost: 32 bytes per placeholder and about 100
// per distinct key (64-bit).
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
  friend class Splitter;

  // Text, then a placeholder: its key in keys_ and the bytes that stand for
  // it in the page when the block has no such item ("[%key%]").
  struct Piece {
    const char* text;
    const char* tag;
    std::uint32_t textLength;
    std::uint32_t tagLength;
    std::uint32_t key;
  };

  // Writes the pieces with values[key] as each placeholder's value (null:
  // the tag as it stands).
  void writeResolved(const cpp::lang::String* const* values, OutputBuffer& out) const;

  const char* begin_;
  const char* end_;
  std::vector<Piece> pieces_;
  KeyTable keys_;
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
