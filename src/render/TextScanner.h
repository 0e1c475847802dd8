// The byte scanner shared by the template and by block-section bodies:
// findChar, and placeholder expansion over one byte range.
#pragma once

#include "render/OutputBuffer.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <cstring>

namespace htmlbuilder_detail {

// The first byte equal to `value` in [first, last), or `last` when there is
// none. Reads nothing at or after `last`.
// Example: findChar(p, p + 3, '%') on "a%b" gives p + 1.
inline const char* findChar(const char* first, const char* last, char value) noexcept {
  if (first == last) return last;
  const void* found =
      std::memchr(first, static_cast<unsigned char>(value), static_cast<std::size_t>(last - first));
  return found != nullptr ? static_cast<const char*>(found) : last;
}

// Writes [begin, end) to `out`, replacing each placeholder "[%key%]" whose key
// has an item in `items` by the item's UTF-8 value. Placeholders without an
// item, and a "[%" without a closing "%" before `end`, are written as they
// stand. When `sections` is given, every "[%" is first offered to the
// block-section expander (the top level of a chunk); bodies pass null.
void expandText(const char* begin, const char* end, const KeyMap& items, const BlockMap* sections,
                OutputBuffer& out);

}  // namespace htmlbuilder_detail
