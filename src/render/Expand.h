// Expanding template bytes into a page: the renderer's handlers of the
// tokenizer, one for a piece of the template and one for a section body.
#pragma once

#include "render/ItemFinder.h"
#include "text/OutputBuffer.h"

#include <htmlbuilder/HtmlBuilder.h>

namespace htmlbuilder_detail {

// Writes the piece [begin, end) of a template to `out`: each placeholder
// whose key `items` finds becomes the item's UTF-8 value, each block
// section is written once per block that `blocks` holds under its name, and
// every other byte is copied (Tokenizer.h has the rules). Reads nothing at
// or after `end`.
// Example: "<b>[%t%]</b>" with t = "Hi" gives "<b>Hi/b>" (the byte after the
// "%" is consumed); "<b>[%t%]</b>" without t gives it unchanged.
void expandPiece(const char* begin, const char* end, ItemFinder& items, const BlockMap& blocks,
                 OutputBuffer& out);

// Writes the section body [begin, end) to `out` for one block: placeholders
// only, filled from that block's `items`.
void expandBody(const char* begin, const char* end, ItemFinder& items, OutputBuffer& out);

// expandBody with the items of `items`.
inline void expandBody(const char* begin, const char* end, const KeyMap& items, OutputBuffer& out) {
  ItemFinder finder(items);
  expandBody(begin, end, finder, out);
}

// expandPiece with the items of `items`.
inline void expandPiece(const char* begin, const char* end, const KeyMap& items,
                        const BlockMap& blocks, OutputBuffer& out) {
  ItemFinder finder(items);
  expandPiece(begin, end, finder, blocks, out);
}

}  // namespace htmlbuilder_detail
