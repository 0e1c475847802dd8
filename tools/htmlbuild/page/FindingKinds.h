// What the tool makes of the library's findings, by their codes: a table
// here, so that no rule depends on how the codes are spelt.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>

namespace htmlbuild {

// The codes of data a template leaves unused: an item, the blocks of a
// section, a block item. The library lists its codes in docs/language.md.
inline constexpr const char* kUnusedDataCodes[] = {"unused-item", "unused-section",
                                                   "unused-block-item"};

// Whether `code` tells of data the template never uses, which another
// template of the same page (its layout, a partial) may use.
// Example: isUnusedDataCode("unused-section") is true; "missing-item" is not.
inline bool isUnusedDataCode(const std::string& code) {
  return std::find(std::begin(kUnusedDataCodes), std::end(kUnusedDataCodes), code) !=
         std::end(kUnusedDataCodes);
}

}  // namespace htmlbuild
