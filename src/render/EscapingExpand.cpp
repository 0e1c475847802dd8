// The escaping renderer's tokenizer handler: text is copied and read by the
// context tracker, values are escaped for the tracker's context.
#include "render/EscapingExpand.h"

#include "escape/ContextEscape.h"
#include "render/SectionBody.h"
#include "render/Tokenizer.h"

namespace htmlbuilder_detail {

// Text and placeholders of a piece or a body; sections of a piece.
class EscapingWriter : public TokenHandler {
 public:
  EscapingWriter(EscapingExpander& page, ItemFinder& items, const BlockMap* blocks) noexcept
      : page_(page), items_(items), blocks_(blocks) {}

  void text(const char* first, const char* last) {
    const std::uint32_t length = distance(first, last);
    if (page_.policy_.contextual) page_.tracker_.text(first, length);
    page_.out_.append(first, length);
  }

  bool placeholder(const Placeholder& tag) {
    const cpp::lang::String* value = items_.find(tag.keyBegin(), tag.keyEnd(), tag.end);
    if (value == nullptr) return false;  // its bytes are text, and read as such
    const Escape escape = page_.policy_.escapeFor(page_.tracker_, tag.keyBegin(), tag.keyEnd());
    writeEscaped(escape, page_.kept_.of(escape), *value, page_.out_, page_.scratch_);
    return true;
  }

  void section(const Section& s) {
    writeSection(*blocks_, sectionName(s.nameBegin, s.nameEnd), s.hasBody(),
                 [&](const BlockList& list) {
                   // Each repetition goes on from the context the last one left.
                   for (const HtmlBlock* block : list) {
                     ItemFinder items(block->getKeyMap());
                     page_.body(s.bodyBegin, s.bodyEnd, items);
                   }
                 });
  }

 private:
  EscapingExpander& page_;
  ItemFinder& items_;
  const BlockMap* blocks_;  // null in a body
};

void EscapingExpander::piece(const char* begin, const char* end, ItemFinder& items,
                             const BlockMap& blocks) {
  EscapingWriter writer(*this, items, &blocks);
  tokenizePiece(begin, end, writer);
}

void EscapingExpander::body(const char* begin, const char* end, ItemFinder& items) {
  EscapingWriter writer(*this, items, nullptr);
  tokenizeBody(begin, end, writer);
}

}  // namespace htmlbuilder_detail
