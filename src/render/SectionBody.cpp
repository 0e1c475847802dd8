// Section bodies: the placeholders of a body are found and their keys made
// once per section instead of once per block.
#include "render/SectionBody.h"

#include "model/ItemLookup.h"
#include "render/TextScanner.h"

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
  const char* tail;
  bool replayable;
};

Pieces split(const char* begin, const char* end) {
  Pieces body{{}, begin, true};
  const char* scan = begin;
  while (true) {
    const char* open = findTag(scan, end);
    if (open == end) break;
    const char* close = findChar(open + 2, end, '%');
    if (close == end) break;  // an unclosed "[%": the rest is text
    const char* after = advanceClamped(close, 2, end);
    if (after - close == 2 && close[1] == '[') {
      body.replayable = false;
      return body;
    }
    body.pieces.push_back(Piece{body.tail, distance(body.tail, open), open, distance(open, after),
                                cpp::lang::String(open + 2, distance(open + 2, close))});
    body.tail = scan = after;
  }
  return body;
}

}  // namespace

void writeSectionBody(const char* begin, const char* end, const BlockList& blocks,
                      OutputBuffer& out) {
  if (blocks.size() < 2) {
    for (const HtmlBlock* block : blocks) expandText(begin, end, block->getKeyMap(), nullptr, out);
    return;
  }
  const Pieces body = split(begin, end);
  for (const HtmlBlock* block : blocks) {
    const KeyMap& items = block->getKeyMap();
    if (!body.replayable) {
      expandText(begin, end, items, nullptr, out);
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
    out.append(body.tail, distance(body.tail, end));
  }
}

}  // namespace htmlbuilder_detail
