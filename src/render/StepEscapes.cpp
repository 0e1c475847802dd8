// Writing each placeholder's Escape on its step.
#include "render/StepEscapes.h"

#include <stdexcept>

namespace htmlbuilder_detail {

std::uint16_t EscapeTable::add(const Escape& escape) {
  for (std::size_t i = 0; i < escapes_.size(); ++i) {
    if (escapes_[i] == escape) return static_cast<std::uint16_t>(i);
  }
  // At most a few hundred kinds of place exist; more cannot be told apart.
  if (escapes_.size() > 0xFFFF) throw std::length_error("too many kinds of escaping");
  escapes_.push_back(escape);
  kept_.push_back(keptUnits(escape));
  return static_cast<std::uint16_t>(escapes_.size() - 1);
}

bool StepAnnotator::placeholder(const char* base, Step& step) {
  const char* key = stepKeyBegin(base, step);
  const char* keyEnd = base + step.end;
  const ContextTracker before = tracker_;
  if (policy_.partOutsideData(key, keyEnd, tracker_.context()) && refusal_ == Refusal::kNone) {
    refusal_ = Refusal::kPartOutsideData;
    refusalAt_ = base + step.begin;
  }
  step.escape = table_.add(policy_.escapeFor(tracker_, key, keyEnd));
  if (!policy_.contextual) return true;
  // Kept, its bytes are template text: they must leave the context as a
  // value does, and not rescan.
  ContextTracker kept = before;
  kept.text(base + step.begin, step.after - step.begin);
  return step.kind == StepKind::kPlaceholder &&
         tracker_.context().equalPastPlaceholder(kept.context());
}

void StepAnnotator::noteRefusal(const char* stepBegin) noexcept {
  if (refusal_ == Refusal::kNone) {
    refusal_ = tracker_.refusal();
    refusalAt_ = tracker_.refusalAt() != nullptr ? tracker_.refusalAt() : stepBegin;
  }
  tracker_.clearRefusal();
}

bool StepAnnotator::annotateBody(const char* base, std::vector<Step>& steps) {
  const HtmlContext start = tracker_.context();
  const bool stable = annotate(base, steps.data(), steps.data() + steps.size(),
                               [](std::uint32_t, StepAnnotator&) { return true; });
  return stable && tracker_.context() == start;
}

}  // namespace htmlbuilder_detail
