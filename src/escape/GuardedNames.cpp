// The tag and attribute names a value must not write or complete.
#include "escape/HtmlContext.h"

#include <cstring>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

namespace {

// The names a name filter guards: each name the name being written must not
// become; a name marked `prefix` guards every name that starts with it.
struct GuardedName {
  const char* name;
  bool prefix;
};
constexpr GuardedName kGuardedTags[] = {
    {"script", false},   {"style", false},     {"title", false},   {"textarea", false},
    {"xmp", false},      {"iframe", false},    {"noembed", false}, {"noframes", false},
    {"noscript", false}, {"plaintext", false}, {"svg", false},     {"math", false},
};
constexpr GuardedName kGuardedAttributes[] = {
    {"on", true},          {"style", false},  {"href", false},       {"src", false},
    {"srcset", false},     {"srcdoc", false}, {"action", false},     {"formaction", false},
    {"data", false},       {"xmlns", false},  {"is", false},         {"poster", false},
    {"background", false}, {"cite", false},   {"xlink:href", false},
};

// The guarded names that a name starting with name[0, length) could become.
template <std::size_t kCount>
std::uint16_t namesStartingWith(const GuardedName (&guarded)[kCount], const char* name,
                                std::size_t length) noexcept {
  static_assert(kCount <= 16, "the names fit a 16-bit mask");
  std::uint16_t mask = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::size_t n = std::strlen(guarded[i].name);
    const std::size_t common = length < n ? length : n;
    if (std::memcmp(guarded[i].name, name, common) != 0) continue;
    if (length <= n || guarded[i].prefix) mask = static_cast<std::uint16_t>(mask | 1u << i);
  }
  return mask;
}

}  // namespace

namespace tracker {

std::uint16_t guardedTagsStartingWith(const char* name, std::size_t length) noexcept {
  return namesStartingWith(kGuardedTags, name, length);
}
std::uint16_t guardedAttributesStartingWith(const char* name, std::size_t length) noexcept {
  return namesStartingWith(kGuardedAttributes, name, length);
}

}  // namespace tracker

bool completesGuardedName(const Escape& escape, const char* value, std::size_t length) noexcept {
  const bool tag = escape.kind == EscapeKind::kFilterTagName;
  const GuardedName* guarded = tag ? kGuardedTags : kGuardedAttributes;
  const std::size_t count = tag ? sizeof kGuardedTags / sizeof kGuardedTags[0]
                                : sizeof kGuardedAttributes / sizeof kGuardedAttributes[0];
  for (std::size_t i = 0; i < count; ++i) {
    if ((escape.names & (1u << i)) == 0) continue;
    const std::size_t n = std::strlen(guarded[i].name);
    if (escape.prefix >= n) {
      if (guarded[i].prefix) return true;  // the name starts with it already
      continue;
    }
    const char* rest = guarded[i].name + escape.prefix;
    const std::size_t restLength = n - escape.prefix;
    const std::size_t common = length < restLength ? length : restLength;
    if (std::memcmp(rest, value, common) != 0) continue;
    // The value could be completed into the name, or it starts with a guarded prefix.
    if (length <= restLength || guarded[i].prefix) return true;
  }
  return false;
}

}  // namespace htmlbuilder_detail
