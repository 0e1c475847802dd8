// A block section's body written once per block: scanned for placeholders
// once, then replayed for every block with that block's items.
#pragma once

#include "render/OutputBuffer.h"

#include <htmlbuilder/HtmlBuilder.h>

namespace htmlbuilder_detail {

// Writes the body [begin, end) once for each block of `blocks`, in order,
// filling its placeholders from that block's items alone: the same bytes as
// expandBody(begin, end, block->getKeyMap(), out) for each block.
void writeSectionBody(const char* begin, const char* end, const BlockList& blocks,
                      OutputBuffer& out);

}  // namespace htmlbuilder_detail
