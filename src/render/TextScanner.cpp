// Placeholder expansion over one byte range.
#include "render/TextScanner.h"

#include "render/BlockSection.h"

#include <cstdint>

namespace htmlbuilder_detail {

void expandText(const char* begin, const char* end, ItemFinder& items, const BlockMap* sections,
                OutputBuffer& out) {
  const char* copy = begin;  // first byte not yet written or consumed
  const char* scan = begin;
  while (true) {
    const char* open = findTag(scan, end);
    if (open == end) break;
    out.append(copy, distance(copy, open));
    const char* afterOpen = open + 2;
    // The expander declines at once a tag whose next byte is not "%".
    if (sections != nullptr && afterOpen != end && *afterOpen == '%') {
      const char* cursor = afterOpen;
      if (expandBlockSection(end, *sections, cursor, out)) {
        copy = scan = cursor;
        continue;
      }
    }
    const char* close = findChar(afterOpen, end, '%');
    if (close == end) {
      // No closing "%": the rest is written unchanged.
      out.append(open, distance(open, end));
      return;
    }
    if (const cpp::lang::String* value = items.find(afterOpen, close, end)) {
      out.appendUtf8(*value);
      // The closing "%" and the byte after it are consumed unexamined.
      copy = scan = advanceClamped(close, 2, end);
    } else {
      out.append(open, distance(open, close));
      copy = scan = close;
    }
  }
  out.append(copy, distance(copy, end));
}

}  // namespace htmlbuilder_detail
