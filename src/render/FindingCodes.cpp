// The table of the check's finding codes.
#include "render/FindingCodes.h"

#include <cstring>

namespace htmlbuilder_detail {

namespace {
// These aliases are local to this file and let each table row give its two severities without the
// long qualifier.
constexpr htmlbuilder::Severity kError = htmlbuilder::Severity::kError;
constexpr htmlbuilder::Severity kWarning = htmlbuilder::Severity::kWarning;
constexpr htmlbuilder::Severity kNote = htmlbuilder::Severity::kNote;
}  // namespace

// The second severity is for the variant that a row's remark describes, and it can be milder or
// stricter than the first: "missing-block-item" drops from error to warning, "unused-item" rises
// from note to warning. Code::kCount fixes the size, so a row too many does not compile, while a
// row too few leaves a zero-filled entry at the end.
const FindingCode kFindingCodes[static_cast<std::size_t>(Code::kCount)] = {
    {"unclosed-tag", kError, kError},
    {"missing-bracket", kError, kWarning},  // warning: the file or body ends after the "%"
    {"byte-swallowed-after-tag", kError, kError},
    {"crlf-line-ends", kNote, kNote},
    {"short-keyword", kWarning, kWarning},
    {"unknown-keyword", kError, kError},
    {"unpaired-quote", kWarning, kWarning},
    {"unclosed-section-name", kError, kError},
    {"missing-end-tag", kError, kError},
    {"end-tag-in-last-bytes", kWarning, kWarning},
    {"nested-section", kError, kError},
    {"end-tag-spelling", kNote, kNote},
    {"malformed-end-tag", kError, kError},
    {"end-without-section", kError, kError},
    {"tag-cut-by-piece-boundary", kError, kError},
    {"section-cut-by-piece-boundary", kError, kError},
    {"blank-in-key", kWarning, kWarning},
    {"blank-in-name", kWarning, kWarning},
    {"empty-key", kWarning, kWarning},
    {"empty-name", kWarning, kWarning},
    {"line-break-in-key", kError, kError},
    {"line-break-in-name", kError, kError},
    {"bracket-meets-percent", kWarning, kWarning},
    {"missing-item", kError, kError},
    {"missing-block-item", kError, kWarning},     // warning: only some blocks lack it
    {"section-without-blocks", kWarning, kNote},  // note: no block name is near
    {"unused-item", kNote, kWarning},             // warning: a near name is used
    {"unused-section", kNote, kWarning},
    {"unused-block-item", kNote, kWarning},
    {"filtered-placeholder", kWarning, kWarning},
    {"placeholder-after-backslash", kWarning, kWarning},
    {"section-changes-context", kError, kError},
    {"ends-inside-markup", kWarning, kWarning},
};

// Walks the table in order and returns a pointer into it, which the caller must not free. `name`
// must be a NUL-terminated string, not null. Example: "crlf-line-ends" matches at the fourth row
// and gives &kFindingCodes[3].
const FindingCode* findingCodeNamed(const char* name) noexcept {
  for (const FindingCode& code : kFindingCodes) {
    // The whole name must match, case included; of two equal names the later row would never be
    // found.
    if (std::strcmp(code.name, name) == 0) return &code;
  }
  return nullptr;
}

}  // namespace htmlbuilder_detail
