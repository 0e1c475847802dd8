// Section bodies: the placeholders of a body are found and their keys made
// once per section instead of once per block.
#include "render/SectionBody.h"

#include "model/ItemLookup.h"
#include "render/Expand.h"
#include "render/Tokenizer.h"

#include <cstdint>
#include <vector>

namespace htmlbuilder_detail {

namespace {

// Text, then a placeholder: its key and the bytes that stand for it in the
// page when the block has no such item ("[%key%]").
struct Piece {
  const char* text;
  std::uint32_t textLength;
  const char* tag;
  std::uint32_t tagLength;
  cpp::lang::String key;
};

// The body as pieces and the text after the last one. A placeholder is
// followed by the same text whether or not its key has an item, unless the
// byte after its closing "%" is a "[": a replaced placeholder consumes that
// byte, a kept one leaves it to open the next tag. Such a body is not split.
struct Pieces {
  std::vector<Piece> pieces;
  const char* tail = nullptr;
  std::uint32_t tailLength = 0;
  bool replayable = true;
};

// Splits a body into Pieces, taking every placeholder as replaced: the text
// between two tags is then what the tokenizer reports as text.
class Splitter : public TokenHandler {
 public:
  explicit Splitter(Pieces& body) noexcept : body_(body) {}

  void text(const char* first, const char* last) {
    body_.tail = first;
    body_.tailLength = distance(first, last);
  }

  bool placeholder(const Placeholder& tag) {
    if (!body_.replayable) return true;
    if (tag.hasNext() && tag.close[1] == '[') {
      body_.replayable = false;
      body_.pieces.clear();
      return true;
    }
    const char* after = tag.afterReplaced();
    body_.pieces.push_back(
        Piece{body_.tail, body_.tailLength, tag.open, distance(tag.open, after),
              cpp::lang::String(tag.keyBegin(), distance(tag.keyBegin(), tag.keyEnd()))});
    body_.tail = nullptr;
    body_.tailLength = 0;
    return true;
  }

 private:
  Pieces& body_;
};

}  // namespace

void writeSectionBody(const char* begin, const char* end, const BlockList& blocks,
                      OutputBuffer& out) {
  if (blocks.size() < 2) {
    for (const HtmlBlock* block : blocks) expandBody(begin, end, block->getKeyMap(), out);
    return;
  }
  Pieces body;
  Splitter splitter(body);
  tokenizeBody(begin, end, splitter);
  for (const HtmlBlock* block : blocks) {
    const KeyMap& items = block->getKeyMap();
    if (!body.replayable) {
      expandBody(begin, end, items, out);
      continue;
    }
    for (const Piece& piece : body.pieces) {
      out.append(piece.text, piece.textLength);
      if (const cpp::lang::String* value = findItem(items, piece.key)) {
        out.appendUtf8(*value);
      } else {
        out.append(piece.tag, piece.tagLength);
      }
    }
    out.append(body.tail, body.tailLength);
  }
}

}  // namespace htmlbuilder_detail
