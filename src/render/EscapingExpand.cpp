// The escaping renderer's tokenizer handler: text is copied and read by the
// context tracker, values are escaped for the tracker's context.
#include "render/EscapingExpand.h"

#include "escape/ContextEscape.h"
#include "render/SectionBody.h"
#include "render/Tokenizer.h"

#include <cpp/lang/Exception.h>

#include <string>

namespace htmlbuilder_detail {

// Text and placeholders of a piece or a body; sections of a piece.
class EscapingWriter : public TokenHandler {
 public:
  EscapingWriter(EscapingExpander& page, ItemFinder& items, const BlockMap* blocks) noexcept
      : page_(page), items_(items), blocks_(blocks) {}

  void text(const char* first, const char* last) {
    const std::uint32_t length = distance(first, last);
    if (page_.policy_.contextual) {
      page_.tracker_.text(first, length);
      if (page_.tracker_.refusal() != Refusal::kNone) refuse(page_.tracker_.refusal());
    }
    page_.out_.append(first, length);
  }

  bool placeholder(const Placeholder& tag) {
    const cpp::lang::String* value = items_.find(tag.keyBegin(), tag.keyEnd(), tag.end);
    if (value == nullptr) return false;  // its bytes are text, and read as such
    if (page_.policy_.partOutsideData(tag.keyBegin(), tag.keyEnd(), page_.tracker_.context())) {
      refuse(Refusal::kPartOutsideData);
    }
    const Escape escape = page_.policy_.escapeFor(page_.tracker_, tag.keyBegin(), tag.keyEnd());
    if (page_.tracker_.refusal() != Refusal::kNone) refuse(page_.tracker_.refusal());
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
  // A place met only as this page renders (a repetition that starts in
  // another context than the first) where no escaping is safe: the render fails.
  [[noreturn]] static void refuse(Refusal refusal) {
    const RefusalCode& code = refusalCode(refusal);
    throw cpp::lang::Exception(
        cpp::lang::String(std::string("contextual escaping refuses a place this page reaches (") +
                          code.name + "): a value there " + code.reason));
  }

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
