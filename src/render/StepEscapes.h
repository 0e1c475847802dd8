// The escaping of each placeholder step, found once when a template is
// compiled: the context tracker walks the steps as the page will hold them
// and writes each placeholder's Escape on its step (Step::escape, an index
// in the template's EscapeTable).
//
// The steps can carry the escaping only where the page's contexts do not
// depend on the values: when each section body ends in the context it
// starts in, and no kept placeholder changes the context or rescans. Else
// annotate() says so, and the template renders with live tracking
// (EscapingExpand.h), which follows every repetition as it goes.
#pragma once

#include "escape/ContextEscape.h"
#include "render/EscapingExpand.h"
#include "escape/HtmlContext.h"
#include "text/OutputBuffer.h"
#include "render/Program.h"

#include <cpp/lang/String.h>

#include <cstdint>
#include <string>
#include <vector>

namespace htmlbuilder_detail {

// The escapes of an EscapeTable as plain pointers, for the replay loops:
// held in registers, they need no reload after each write to the page.
class EscapeWriter {
 public:
  EscapeWriter(const Escape* escapes, const KeptUnits* kept) noexcept
      : escapes_(escapes), kept_(kept) {}
  // Writes `value` as the escape of `step` says. A value the escape keeps
  // whole (most) goes straight to the page.
  void write(const Step& step, const cpp::lang::String& value, OutputBuffer& out,
             std::string& scratch) const {
    writeEscaped(escapes_[step.escape], kept_[step.escape], value, out, scratch);
  }

 private:
  const Escape* escapes_;
  const KeptUnits* kept_;
};

// The distinct Escapes of one template; index 0 writes a value as it is.
class EscapeTable {
 public:
  EscapeTable() : escapes_(1), kept_(1, keptUnits(Escape{})) {}
  // The index of `escape`, added when new.
  std::uint16_t add(const Escape& escape);
  // The writer of the escapes; valid until the next add().
  EscapeWriter writer() const noexcept { return {escapes_.data(), kept_.data()}; }

 private:
  std::vector<Escape> escapes_;
  std::vector<KeptUnits> kept_;  // keptUnits of each escape
};

// Walks the steps of a template in page order with one context tracker.
class StepAnnotator {
 public:
  StepAnnotator(const EscapePolicy& policy, EscapeTable& table) noexcept
      : policy_(policy), table_(table) {}

  // Annotates the steps [first, last) of the range at `base`; a section step is handed to
  // `section(index, *this)`, which annotates its body and answers whether
  // it is stable. Returns whether every step was stable.
  template <typename Section>
  bool annotate(const char* base, Step* first, Step* last, Section section) {
    bool stable = true;
    for (; first != last; ++first) {
      Step& step = *first;
      if (step.kind == StepKind::kText) {
        if (policy_.contextual) tracker_.text(base + step.begin, step.end - step.begin);
      } else if (step.kind == StepKind::kSection) {
        stable = section(step.index, *this) && stable;
      } else {
        stable = placeholder(base, step) && stable;
      }
      if (tracker_.refusal() != Refusal::kNone) noteRefusal(base + step.begin);
    }
    return stable;
  }

  // A section body's steps: stable when they end in the context they start in.
  bool annotateBody(const char* base, std::vector<Step>& steps);

  // The first place the tracker refused (Refusal.h), and the template byte
  // it was met at (kNone and null when none was).
  Refusal refusal() const noexcept { return refusal_; }
  // Where the steps annotated so far leave the page.
  const HtmlContext& context() const noexcept { return tracker_.context(); }
  const char* refusalAt() const noexcept { return refusalAt_; }

 private:
  bool placeholder(const char* base, Step& step);
  // Keeps the tracker's refusal, met in the step at `stepBegin`, if it is the first.
  void noteRefusal(const char* stepBegin) noexcept;

  const EscapePolicy& policy_;
  EscapeTable& table_;
  ContextTracker tracker_;
  Refusal refusal_ = Refusal::kNone;
  const char* refusalAt_ = nullptr;
};

}  // namespace htmlbuilder_detail
