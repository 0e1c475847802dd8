// The precompiled program: the steps a range of template bytes (a piece, or
// a section body) compiles to, and the one loop that replays them. A piece
// and a body compile alike, by one handler of the tokenizer; a body just has
// no section steps. The steps take every placeholder as replaced; where
// keeping one changes the scan that follows (Placeholder::keptRescans), the
// replay writes the kept bytes and hands the rest of the range to live
// tokenizing.
#pragma once

#include "render/KeyTable.h"
#include "text/OutputBuffer.h"
#include "render/Tokenizer.h"

#include <cpp/lang/String.h>

#include <cstdint>
#include <vector>

namespace htmlbuilder_detail {

enum class StepKind : std::uint8_t {
  kText,                  // [begin, end) as it stands
  kPlaceholder,           // "[" at begin, "%" at end; kept: [begin, after) as it stands
  kPlaceholderRescanned,  // the same, but kept it goes live from its "%"
  kSection,               // section `index`; the bytes [begin, end) are consumed
};

// One step; positions are offsets from the start of the step's range.
struct Step {
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t after;  // placeholders: where the scan goes on when replaced
  std::uint32_t index;  // sections: the section's number; placeholders: the key in the KeyTable
  StepKind kind;
  // Placeholders of an escaping template: how the value is escaped, an
  // index in the template's EscapeTable (StepEscapes.h); 0 writes it as it is.
  std::uint16_t escape;
};

// The first byte of a placeholder step's key, in the range at `base`: the
// key is [stepKeyBegin(base, step), base + step.end), as Placeholder has it.
inline const char* stepKeyBegin(const char* base, const Step& step) noexcept {
  return base + step.begin + Placeholder::kKeyOffset;
}

// For the steps of a section body, which has no sections.
struct NoSections {
  std::uint32_t operator()(const Section&) const noexcept { return 0; }
};

// Records the tokenizer's events over the range at `base` as steps,
// appended to `steps`, with the placeholders' keys added to `keys`.
// `addSection(section)` keeps a section and returns its number.
template <typename AddSection>
class StepRecorder : public TokenHandler {
 public:
  StepRecorder(std::vector<Step>& steps, KeyTable& keys, const char* base,
               AddSection addSection) noexcept
      : steps_(steps), keys_(keys), base_(base), addSection_(addSection) {}

  void text(const char* first, const char* last) {
    steps_.push_back({offset(first), offset(last), 0, 0, StepKind::kText, 0});
  }

  bool placeholder(const Placeholder& tag) {
    steps_.push_back({offset(tag.open), offset(tag.close), offset(tag.afterReplaced()),
                      keys_.add(tag.keyBegin(), tag.keyEnd()),
                      tag.keptRescans() ? StepKind::kPlaceholderRescanned : StepKind::kPlaceholder,
                      0});
    return true;  // the steps after it assume it replaced
  }

  void section(const Section& s) {
    const std::uint32_t index = addSection_(s);
    steps_.push_back({offset(s.open), offset(s.resume), 0, index, StepKind::kSection, 0});
  }

 private:
  std::uint32_t offset(const char* p) const noexcept { return distance(base_, p); }

  std::vector<Step>& steps_;
  KeyTable& keys_;
  const char* base_;
  AddSection addSection_;
};

// Replays the steps [step, last) of the range at `base`: text as it stands;
// each placeholder as writeValue(step, *values[index]) or, when that is
// null, as the tag's bytes; each section through writeSection(index). A
// kept placeholder that rescans ends the replay: its bytes up to the "%"
// are written, and goLive(from) is handed the rest of the range from the "%".
// Example: the steps of "a[%k%]b" with values[0] = "K" and WriteUtf8 (below)
// write "aKb"; an escaping template's writeValue escapes as step.escape says.
template <typename WriteSection, typename GoLive, typename WriteValue>
inline void replaySteps(const char* base, const Step* step, const Step* last,
                        const cpp::lang::String* const* values, OutputBuffer& out,
                        WriteSection writeSection, GoLive goLive, WriteValue writeValue) {
  for (; step != last; ++step) {
    if (step->kind == StepKind::kText) {
      out.append(base + step->begin, step->end - step->begin);
    } else if (step->kind == StepKind::kSection) {
      writeSection(step->index);
    } else if (const cpp::lang::String* value = values[step->index]) {
      writeValue(*step, *value);
    } else if (step->kind == StepKind::kPlaceholder) {
      out.append(base + step->begin, step->after - step->begin);
    } else {
      out.append(base + step->begin, step->end - step->begin);
      goLive(base + step->end);
      return;
    }
  }
}

// The writeValue of a template without escaping: each value as its UTF-8 form.
struct WriteUtf8 {
  OutputBuffer& out;
  void operator()(const Step&, const cpp::lang::String& value) const { out.appendUtf8(value); }
};

}  // namespace htmlbuilder_detail
