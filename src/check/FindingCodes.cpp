// The table of the check's finding codes.
#include "check/FindingCodes.h"

#include <cstring>

namespace htmlbuilder_detail {

namespace {
constexpr htmlbuilder::Severity kError = htmlbuilder::Severity::kError;
constexpr htmlbuilder::Severity kWarning = htmlbuilder::Severity::kWarning;
constexpr htmlbuilder::Severity kNote = htmlbuilder::Severity::kNote;
}  // namespace

constexpr FindingCode kFindingCodes[static_cast<std::size_t>(Code::kCount)] = {
    {Code::kUnclosedTag, "unclosed-tag", kError, kError},
    {Code::kMissingBracket, "missing-bracket", kError,
     kWarning},  // warning: the file or body ends after the "%"
    {Code::kByteSwallowedAfterTag, "byte-swallowed-after-tag", kError, kError},
    {Code::kCrlfLineEnds, "crlf-line-ends", kNote, kNote},
    {Code::kShortKeyword, "short-keyword", kWarning, kWarning},
    {Code::kUnknownKeyword, "unknown-keyword", kError, kError},
    {Code::kUnpairedQuote, "unpaired-quote", kWarning, kWarning},
    {Code::kUnclosedSectionName, "unclosed-section-name", kError, kError},
    {Code::kMissingEndTag, "missing-end-tag", kError, kError},
    {Code::kEndTagInLastBytes, "end-tag-in-last-bytes", kWarning, kWarning},
    {Code::kNestedSection, "nested-section", kError, kError},
    {Code::kEndTagSpelling, "end-tag-spelling", kNote, kNote},
    {Code::kMalformedEndTag, "malformed-end-tag", kError, kError},
    {Code::kEndWithoutSection, "end-without-section", kError, kError},
    {Code::kTagCutByPieceBoundary, "tag-cut-by-piece-boundary", kError, kError},
    {Code::kSectionCutByPieceBoundary, "section-cut-by-piece-boundary", kError, kError},
    {Code::kBlankInKey, "blank-in-key", kWarning, kWarning},
    {Code::kBlankInName, "blank-in-name", kWarning, kWarning},
    {Code::kEmptyKey, "empty-key", kWarning, kWarning},
    {Code::kEmptyName, "empty-name", kWarning, kWarning},
    {Code::kLineBreakInKey, "line-break-in-key", kError, kError},
    {Code::kLineBreakInName, "line-break-in-name", kError, kError},
    {Code::kBracketMeetsPercent, "bracket-meets-percent", kWarning, kWarning},
    {Code::kMissingItem, "missing-item", kError, kError},
    {Code::kMissingBlockItem, "missing-block-item", kError,
     kWarning},  // warning: only some blocks lack it
    {Code::kSectionWithoutBlocks, "section-without-blocks", kWarning,
     kNote},                                              // note: no block name is near
    {Code::kUnusedItem, "unused-item", kNote, kWarning},  // warning: a near name is used
    {Code::kUnusedSection, "unused-section", kNote, kWarning},
    {Code::kUnusedBlockItem, "unused-block-item", kNote, kWarning},
    {Code::kFilteredPlaceholder, "filtered-placeholder", kWarning, kWarning},
    {Code::kPlaceholderAfterBackslash, "placeholder-after-backslash", kWarning, kWarning},
    {Code::kSectionChangesContext, "section-changes-context", kError, kError},
    {Code::kEndsInsideMarkup, "ends-inside-markup", kWarning, kWarning},
    {Code::kValueInNestedSrcdoc, "value-in-nested-srcdoc", kError, kError},
    {Code::kValueInUrlScheme, "value-in-url-scheme", kError, kError},
    {Code::kValueAfterUnsafeScheme, "value-after-unsafe-scheme", kError, kError},
    {Code::kValueInResourceOrigin, "value-in-resource-origin", kError, kError},
    {Code::kValueBeforeSubstitution, "value-before-substitution", kError, kError},
    {Code::kValueInRefreshUrl, "value-in-refresh-url", kError, kError},
    {Code::kValueInReference, "value-in-reference", kError, kError},
    {Code::kPartOutsideData, "part-outside-data", kError, kError},
};

namespace {

// Whether each entry sits at its code's index, so that findingCode() finds it.
constexpr bool inCodeOrder() {
  for (std::size_t i = 0; i < static_cast<std::size_t>(Code::kCount); ++i) {
    if (static_cast<std::size_t>(kFindingCodes[i].code) != i) return false;
  }
  return true;
}
static_assert(inCodeOrder(), "kFindingCodes lists the codes in the order of Code");

}  // namespace

const FindingCode* findingCodeNamed(const char* name) noexcept {
  for (const FindingCode& code : kFindingCodes) {
    if (std::strcmp(code.name, name) == 0) return &code;
  }
  return nullptr;
}

}  // namespace htmlbuilder_detail
