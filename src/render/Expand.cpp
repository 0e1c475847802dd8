// The renderer's tokenizer handlers: text is copied, placeholders are
// looked up, sections are written once per block.
#include "render/Expand.h"

#include "render/SectionBody.h"
#include "render/Tokenizer.h"

namespace htmlbuilder_detail {

namespace {

// Text and placeholders, for a piece and for a body alike.
class PlaceholderWriter : public TokenHandler {
 public:
  PlaceholderWriter(ItemFinder& items, OutputBuffer& out) noexcept : items_(items), out_(out) {}

  void text(const char* first, const char* last) { out_.append(first, distance(first, last)); }

  bool placeholder(const Placeholder& tag) {
    const cpp::lang::String* value = items_.find(tag.keyBegin(), tag.keyEnd(), tag.end);
    if (value == nullptr) return false;
    out_.appendUtf8(*value);
    return true;
  }

 protected:
  ItemFinder& items_;
  OutputBuffer& out_;
};

// A piece: placeholders, and sections from `blocks`.
class PieceWriter : public PlaceholderWriter {
 public:
  PieceWriter(ItemFinder& items, const BlockMap& blocks, OutputBuffer& out) noexcept
      : PlaceholderWriter(items, out), blocks_(blocks) {}

  void section(const Section& s) {
    writeSection(blocks_, sectionName(s.nameBegin, s.nameEnd), s.hasBody(),
                 [&](const BlockList& list) { writeSectionBody(s.bodyBegin, s.bodyEnd, list, out_); });
  }

 private:
  const BlockMap& blocks_;
};

}  // namespace

void expandPiece(const char* begin, const char* end, ItemFinder& items, const BlockMap& blocks,
                 OutputBuffer& out) {
  PieceWriter writer(items, blocks, out);
  tokenizePiece(begin, end, writer);
}

void expandBody(const char* begin, const char* end, ItemFinder& items, OutputBuffer& out) {
  PlaceholderWriter writer(items, out);
  tokenizeBody(begin, end, writer);
}

}  // namespace htmlbuilder_detail
