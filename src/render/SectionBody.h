// A block section's body written once per block: compiled once, then
// replayed for every block with that block's items.
#pragma once

#include "model/ItemLookup.h"
#include "render/KeyTable.h"
#include "render/Program.h"
#include "text/OutputBuffer.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <cstdint>
#include <string>
#include <vector>

namespace htmlbuilder_detail {

class EscapeTable;
class EscapingExpander;
class StepAnnotator;

// How an escaping template writes a body's values: by the escapes on its
// steps, and with `live` where a kept placeholder rescans.
struct BodyEscaping {
  const EscapeTable& table;
  EscapingExpander& live;
  std::string& scratch;
};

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
  // writeAll with each value escaped as its step says (StepEscapes.h).
  void writeAll(const BlockList& blocks, OutputBuffer& out, const BodyEscaping& escaping) const;

  // Writes the escaping of each of the body's placeholders on its step;
  // returns whether the body ends in the context it starts in.
  bool annotateEscapes(StepAnnotator& annotator);

 private:
  template <typename WriteValue, typename GoLive>
  void writeEach(const BlockList& blocks, OutputBuffer& out, WriteValue writeValue,
                 GoLive goLive) const;

  const char* begin_;
  const char* end_;
  std::vector<Step> steps_;
  KeyTable keys_;
};

// The one rule of a section's output, for every renderer: a body is written
// once per block made under the section's name, in order, and nothing is
// written without a body or without such blocks. Calls writeBody(list)
// with the blocks (never empty) when there is something to write.
// Example: writeSection(blocks, "rows", true, [&](const BlockList& list) {
//            body.writeAll(list, out); });
template <typename WriteBody>
void writeSection(const BlockMap& blocks, const cpp::lang::String& name, bool hasBody,
                  WriteBody&& writeBody) {
  if (!hasBody) return;
  const BlockList* list = findBlocks(blocks, name);
  if (list != nullptr) writeBody(*list);
}

// The block name of a section whose name is the bytes [first, last).
inline cpp::lang::String sectionName(const char* first, const char* last) {
  return cpp::lang::String(first, static_cast<unsigned>(last - first));
}

// Writes the body [begin, end) once for each block of `blocks`, in order,
// filling its placeholders from that block's items alone: the same bytes as
// expandBody(begin, end, block->getKeyMap(), out) for each block.
void writeSectionBody(const char* begin, const char* end, const BlockList& blocks,
                      OutputBuffer& out);

}  // namespace htmlbuilder_detail
