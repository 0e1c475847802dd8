// The escaping policy: a placeholder's escape from the template's options
// and the tracker's context.
#include "escape/EscapePolicy.h"

#include <cstring>

namespace htmlbuilder_detail {

htmlbuilder::TemplateOptions readOptions(const htmlbuilder::TemplateOptions& options) {
  htmlbuilder::TemplateOptions copy;
  // Version 1 and every later one: escaping and rawKeys.
  copy.escaping = options.escaping;
  copy.rawKeys = options.rawKeys;
  // Version 2: partKeys.
  if (options.version() >= 2) copy.partKeys = options.partKeys;
  return copy;
}

EscapePolicy EscapePolicy::of(const htmlbuilder::TemplateOptions& options) {
  EscapePolicy policy;  // from members of version 1
  policy.escapes = options.escaping != htmlbuilder::Escaping::none;
  policy.contextual = options.escaping == htmlbuilder::Escaping::contextual;
  policy.rawKeys = options.rawKeys;
  if (options.version() >= 2) policy.partKeys = options.partKeys;  // version 2
  return policy;
}

namespace {

// Lengths are compared before bytes, so a key that is only the start of another does not match:
// "nam" does not find "name". An empty list gives false.
bool holdsKey(const std::vector<std::string>& keys, const char* first, const char* last) noexcept {
  const auto length = static_cast<std::size_t>(last - first);
  for (const std::string& key : keys) {
    if (key.size() == length && std::memcmp(key.data(), first, length) == 0) return true;
  }
  return false;
}

}  // namespace

bool EscapePolicy::isRaw(const char* first, const char* last) const noexcept {
  return holdsKey(rawKeys, first, last) || holdsKey(partKeys, first, last);
}

bool EscapePolicy::partOutsideData(const char* first, const char* last,
                                   const HtmlContext& context) const noexcept {
  // Without contextual escaping the tracker is not asked for escapes, so its context decides
  // nothing and the answer is false.
  return contextual && !context.atRest() && holdsKey(partKeys, first, last);
}

Escape EscapePolicy::escapeFor(ContextTracker& tracker, const char* first,
                               const char* last) const noexcept {
  Escape escape;  // kRaw
  if (!escapes) return escape;
  escape.kind = EscapeKind::kHtmlText;
  // Asked before the raw check because placeholder() also moves the tracker. If a raw key skipped
  // it, the text after the value in href={{key}} would be read as if the value had not begun.
  if (contextual) escape = tracker.placeholder();
  // A new Escape drops all that the tracker set, the layer and the guarded names included, not
  // only the kind.
  if (isRaw(first, last)) escape = Escape{};
  return escape;
}

}  // namespace htmlbuilder_detail
