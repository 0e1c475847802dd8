// Block sections: recognising the opening tag, finding the end tag, and
// writing the body once per block.
#include "render/BlockSection.h"

#include "model/ItemLookup.h"
#include "render/SectionBody.h"
#include "render/TextScanner.h"

#include <cstring>

namespace htmlbuilder_detail {

namespace {

// An end tag whose "[" has this many bytes or fewer left in the chunk,
// itself included, is not looked at.
constexpr std::ptrdiff_t kEndTagReach = 9;

// The body's end and the resume position, searched from the name's start.
struct SectionEnd {
  const char* bodyEnd;
  const char* resume;
};

SectionEnd findSectionEnd(const char* nameStart, const char* chunkEnd) {
  for (const char* open = findChar(nameStart, chunkEnd, '['); open != chunkEnd;
       open = findChar(open + 1, chunkEnd, '[')) {
    if (chunkEnd - open <= kEndTagReach) return {open, chunkEnd};
    if (open[1] == '%' && open[2] == '%') {
      const char* e = findChar(open + 2, chunkEnd, 'e');
      const char* close = findChar(e, chunkEnd, '%');
      return {open, advanceClamped(close, 3, chunkEnd)};
    }
  }
  return {chunkEnd, chunkEnd};
}

}  // namespace

bool expandBlockSection(const char* chunkEnd, const BlockMap& blocks, const char*& cursor,
                        OutputBuffer& out) {
  const char* mark = cursor;
  if (mark == chunkEnd || *mark != '%') return false;

  // Keyword: the bytes up to the first "=", a leading part of "block".
  const char* keyword = mark + 1;
  const char* equals = findChar(keyword, chunkEnd, '=');
  if (equals == chunkEnd) return false;
  if (std::strncmp(keyword, "block", static_cast<std::size_t>(equals - keyword)) != 0) {
    return false;
  }

  // Name: after the "=" and an optional opening quote, up to the first "%",
  // less a closing quote.
  const char* nameStart = equals + 1;
  if (nameStart != chunkEnd && *nameStart == '"') ++nameStart;
  const char* close = findChar(nameStart, chunkEnd, '%');
  if (close == chunkEnd) {
    cursor = chunkEnd;
    return true;
  }
  const char* nameEnd = close[-1] == '"' ? close - 1 : close;
  if (nameEnd < nameStart) nameEnd = nameStart;
  const cpp::lang::String name(nameStart, static_cast<unsigned>(nameEnd - nameStart));

  // The "%", the byte after it and one more are skipped.
  const char* bodyStart = advanceClamped(close, 3, chunkEnd);
  const SectionEnd sectionEnd = findSectionEnd(nameStart, chunkEnd);

  const BlockList* list = findBlocks(blocks, name);
  if (list != nullptr && bodyStart < sectionEnd.bodyEnd) {
    writeSectionBody(bodyStart, sectionEnd.bodyEnd, *list, out);
  }
  cursor = sectionEnd.resume;
  return true;
}

}  // namespace htmlbuilder_detail
