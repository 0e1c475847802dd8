// Section bodies: the placeholders of a body are found and their keys made
// once per section instead of once per block.
#include "render/SectionBody.h"

#include "model/ItemLookup.h"
#include "render/Expand.h"
#include "render/Tokenizer.h"

namespace htmlbuilder_detail {

// Splits a body into pieces, taking every placeholder as replaced: the text
// between two tags is then what the tokenizer reports as text.
class Splitter : public TokenHandler {
 public:
  explicit Splitter(SectionBody& body) noexcept : body_(body) {}

  void text(const char* first, const char* last) {
    body_.tail_ = first;
    body_.tailLength_ = distance(first, last);
  }

  bool placeholder(const Placeholder& tag) {
    if (!body_.replayable_) return true;
    if (tag.hasNext() && tag.close[1] == '[') {
      body_.replayable_ = false;
      body_.pieces_.clear();
      return true;
    }
    const char* after = tag.afterReplaced();
    body_.pieces_.push_back(SectionBody::Piece{
        body_.tail_, tag.open, body_.tailLength_, distance(tag.open, after),
        cpp::lang::String(tag.keyBegin(), distance(tag.keyBegin(), tag.keyEnd()))});
    body_.tail_ = nullptr;
    body_.tailLength_ = 0;
    return true;
  }

 private:
  SectionBody& body_;
};

SectionBody::SectionBody(const char* begin, const char* end) : begin_(begin), end_(end) {
  Splitter splitter(*this);
  tokenizeBody(begin, end, splitter);
  pieces_.shrink_to_fit();
}

void SectionBody::write(const KeyMap& items, OutputBuffer& out) const {
  if (!replayable_) {
    expandBody(begin_, end_, items, out);
    return;
  }
  for (const Piece& piece : pieces_) {
    out.append(piece.text, piece.textLength);
    if (const cpp::lang::String* value = findItem(items, piece.key)) {
      out.appendUtf8(*value);
    } else {
      out.append(piece.tag, piece.tagLength);
    }
  }
  out.append(tail_, tailLength_);
}

void writeSectionBody(const char* begin, const char* end, const BlockList& blocks,
                      OutputBuffer& out) {
  if (blocks.size() < 2) {
    for (const HtmlBlock* block : blocks) expandBody(begin, end, block->getKeyMap(), out);
    return;
  }
  const SectionBody body(begin, end);
  for (const HtmlBlock* block : blocks) body.write(block->getKeyMap(), out);
}

}  // namespace htmlbuilder_detail
