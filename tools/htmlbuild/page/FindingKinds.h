// What the tool makes of the library's findings, by the kind the library
// gives each code (htmlbuilder::findingKind), so that no rule here depends
// on how the codes are spelt or lists them again.
#pragma once

#include <htmlbuilder/Check.h>

#include <string>

namespace htmlbuild {

// Whether `code` tells of data the template never uses (an item, the blocks
// of a section, a block item), which another template of the same page (its
// layout, a partial) may use.
// Example: isUnusedDataCode("unused-section") is true; "missing-item" is not.
inline bool isUnusedDataCode(const std::string& code) {
  return htmlbuilder::findingKind(code) == htmlbuilder::FindingKind::kUnusedData;
}

}  // namespace htmlbuild
