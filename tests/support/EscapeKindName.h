// The name of an escaping kind, for the internal tests' failure messages,
// which compare names so that a wrong kind reads as a word.
#pragma once

#include "escape/Context.h"

#include <cstddef>
#include <iterator>

namespace testsupport {

// Example: kindName(htmlbuilder_detail::EscapeKind::kJsString) is "jsString".
inline const char* kindName(htmlbuilder_detail::EscapeKind kind) {
  static const char* const names[] = {
      "raw",      "text",    "url",         "urlPart",  "jsString",      "jsTemplate",
      "jsValue",  "jsRegex", "cssString",   "filter",   "filterComment", "tagName",
      "attrName", "srcdoc",  "resourceUrl", "htmlText", "nameBreak"};
  static_assert(std::size(names) ==
                    static_cast<std::size_t>(htmlbuilder_detail::EscapeKind::kFilterNameBreak) + 1,
                "a name for each EscapeKind");
  return names[static_cast<std::size_t>(kind)];
}

}  // namespace testsupport
