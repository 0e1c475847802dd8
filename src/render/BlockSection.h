// Block sections: "[%%block=name%]" ... "[%%end%]", written once per block
// made under that name.
#pragma once

#include "render/OutputBuffer.h"

#include <htmlbuilder/HtmlBuilder.h>

namespace htmlbuilder_detail {

// Offered every tag "[%" of a chunk; `cursor` is the byte after the "[%"
// (it may equal `chunkEnd`). Returns false, with nothing written and
// `cursor` unchanged, when the tag opens no block section. Otherwise writes
// the section (its body once per block under its name, with that block's
// items), moves `cursor` to where scanning resumes (never past `chunkEnd`)
// and returns true. Reads nothing at or after `chunkEnd`.
bool expandBlockSection(const char* chunkEnd, const BlockMap& blocks, const char*& cursor,
                        OutputBuffer& out);

}  // namespace htmlbuilder_detail
