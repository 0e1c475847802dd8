// The byte scanner shared by the template and by block-section bodies:
// findChar, and placeholder expansion over one byte range.
#pragma once

#include "render/ItemFinder.h"
#include "render/OutputBuffer.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

namespace htmlbuilder_detail {

// The first byte equal to `value` in [first, last), or `last` when there is
// none. Reads nothing at or after `last`.
// Example: findChar(p, p + 3, '%') on "a%b" gives p + 1.
inline const char* findChar(const char* first, const char* last, char value) noexcept {
  const char* p = first;
#if defined(__SSE2__) && defined(__GNUC__)
  // Tags often lie close together: the first 16 bytes are searched here,
  // and only a longer run goes to memchr.
  if (last - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(value)));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
    p += 16;
  }
  if (last - p < 16) {
    while (p != last && *p != value) ++p;
    return p;
  }
#endif
  if (p == last) return last;
  const void* found =
      std::memchr(p, static_cast<unsigned char>(value), static_cast<std::size_t>(last - p));
  return found != nullptr ? static_cast<const char*>(found) : last;
}

// The byte count of [first, last), a range within one chunk or page.
inline std::uint32_t distance(const char* first, const char* last) noexcept {
  return static_cast<std::uint32_t>(last - first);
}

// `p + n`, but not beyond `end`; no pointer past `end` is formed.
inline const char* advanceClamped(const char* p, std::ptrdiff_t n, const char* end) noexcept {
  return end - p > n ? p + n : end;
}

// The first tag opening "[%" in [first, last), or `last` when there is none.
inline const char* findTag(const char* first, const char* last) noexcept {
  for (const char* open = findChar(first, last, '['); open != last;
       open = findChar(open + 1, last, '[')) {
    if (last - open >= 2 && open[1] == '%') return open;
  }
  return last;
}

// Writes [begin, end) to `out`, replacing each placeholder "[%key%]" whose key
// `items` finds by the item's UTF-8 value. Placeholders without an
// item, and a "[%" without a closing "%" before `end`, are written as they
// stand. When `sections` is given, every "[%" is first offered to the
// block-section expander (the top level of a chunk); bodies pass null.
void expandText(const char* begin, const char* end, ItemFinder& items, const BlockMap* sections,
                OutputBuffer& out);

// expandText with the items of `items`.
inline void expandText(const char* begin, const char* end, const KeyMap& items,
                       const BlockMap* sections, OutputBuffer& out) {
  ItemFinder finder(items);
  expandText(begin, end, finder, sections, out);
}

}  // namespace htmlbuilder_detail
