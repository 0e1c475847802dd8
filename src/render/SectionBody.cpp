// Section bodies: a body is compiled and its keys made once per section
// instead of once per block.
#include "render/SectionBody.h"

#include "model/ItemLookup.h"
#include "render/EscapingExpand.h"
#include "render/Expand.h"
#include "render/StepEscapes.h"
#include "render/Tokenizer.h"

#include <algorithm>
#include <new>
#include <vector>

namespace htmlbuilder_detail {

SectionBody::SectionBody(const char* begin, const char* end) : begin_(begin), end_(end) {
  StepRecorder<NoSections> recorder(steps_, keys_, begin, NoSections());
  tokenizeBody(begin, end, recorder);
  steps_.shrink_to_fit();
  keys_.finish();
}

namespace {

// Gives `out` room for `count` more bodies of `each` bytes, and an eighth
// more, when that is more than it has. Only an aid to speed and to the peak
// of memory: a failure leaves the page to grow as it goes.
void makeRoomFor(OutputBuffer& out, std::uint64_t each, std::uint64_t count) {
  const std::uint64_t more = each * count;
  std::uint64_t wanted = out.size() + more + more / 8;
  if (wanted > OutputBuffer::kMaxStorage) wanted = OutputBuffer::kMaxStorage;
  if (wanted <= out.capacity()) return;
  try {
    out.grow(static_cast<std::uint32_t>(wanted));
  } catch (const std::bad_alloc&) {
  }
}

// How many blocks ahead of the one being written the memory of a block is
// asked for, and how many cache lines from the block on: a block's items are
// most often added right after it is made, so its map's entries tend to
// follow it in the heap (a row of five items takes about 1 KiB). The count
// is fixed so that asking costs no load of the block itself, which would
// wait for the very memory being asked for.
constexpr std::size_t kAhead = 8;
constexpr std::size_t kPrefetchLines = 16;

// Only a hint, of no effect on what is written.
inline void prefetchBlock(const HtmlBlock* block) noexcept {
#if defined(__GNUC__)
  const char* at = reinterpret_cast<const char*>(block);
  for (std::size_t line = 0; line < kPrefetchLines; ++line) __builtin_prefetch(at + 64 * line);
#else
  (void)block;
#endif
}

}  // namespace

template <typename WriteValue, typename GoLive>
void SectionBody::writeEach(const BlockList& blocks, OutputBuffer& out, WriteValue writeValue,
                            GoLive goLive) const {
  if (blocks.empty()) return;
  KeyValues values(keys_.size());
  const Step* first = steps_.data();
  const Step* last = first + steps_.size();
  const std::size_t count = blocks.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Blocks lie all over the heap: ask for one a few ahead while this one
    // is written.
    if (i + kAhead < count) prefetchBlock(blocks[i + kAhead]);
    const std::uint32_t before = out.size();
    const KeyMap& items = blocks[i]->getKeyMap();
    keys_.resolve(items, values.data());
    replaySteps(
        begin_, first, last, values.data(), out, [](std::uint32_t) {},
        [&](const char* from) { goLive(from, items); }, writeValue);
    if (i == 0) makeRoomFor(out, out.size() - before, count - 1);
  }
}

void SectionBody::writeAll(const BlockList& blocks, OutputBuffer& out) const {
  writeEach(blocks, out, WriteUtf8{out},
            [&](const char* from, const KeyMap& items) { expandBody(from, end_, items, out); });
}

void SectionBody::writeAll(const BlockList& blocks, OutputBuffer& out,
                           const BodyEscaping& escaping) const {
  const EscapeWriter writer = escaping.table.writer();
  writeEach(
      blocks, out,
      [&out, writer, &escaping](const Step& step, const cpp::lang::String& value) {
        writer.write(step, value, out, escaping.scratch);
      },
      [&](const char* from, const KeyMap& items) {
        ItemFinder finder(items);
        escaping.live.body(from, end_, finder);
      });
}

bool SectionBody::annotateEscapes(StepAnnotator& annotator) {
  return annotator.annotateBody(begin_, steps_);
}

void writeSectionBody(const char* begin, const char* end, const BlockList& blocks,
                      OutputBuffer& out) {
  if (blocks.size() < 2) {
    for (const HtmlBlock* block : blocks) expandBody(begin, end, block->getKeyMap(), out);
    return;
  }
  const SectionBody body(begin, end);
  body.writeAll(blocks, out);
}

}  // namespace htmlbuilder_detail
