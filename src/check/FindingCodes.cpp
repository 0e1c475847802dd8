// The table of the check's finding codes.
#include "check/FindingCodes.h"

#include "escape/Refusal.h"

#include <cstring>

namespace htmlbuilder_detail {

namespace {
// Holds the fixed table that gives each finding code its name, two severities and kind, and looks
// entries up by name. The table is built at compile time, and two static_asserts check its order
// there, so that findingCode() can index it by Code without a search and a misplaced row stops the
// build. In the other direction, findingKind() goes from a name to its kind through the linear
// search of findingCodeNamed(). The closing rows, for refusals, take their names from
// refusalCode(), so the table does not repeat those strings.
constexpr htmlbuilder::Severity kError = htmlbuilder::Severity::kError;
constexpr htmlbuilder::Severity kWarning = htmlbuilder::Severity::kWarning;
constexpr htmlbuilder::Severity kNote = htmlbuilder::Severity::kNote;
constexpr htmlbuilder::FindingKind kTemplate = htmlbuilder::FindingKind::kTemplate;
constexpr htmlbuilder::FindingKind kData = htmlbuilder::FindingKind::kData;
constexpr htmlbuilder::FindingKind kUnusedData = htmlbuilder::FindingKind::kUnusedData;
constexpr htmlbuilder::FindingKind kContext = htmlbuilder::FindingKind::kContext;

// The entry of a refusal: an error about a context, named as the refusal's
// table names it.
constexpr FindingCode refusal(Code code, Refusal refused) {
  // Both severities are the same because a refusal has no milder case. refusalCode() has to stay
  // usable in constant expressions, as this runs while the constexpr table is built.
  return {code, refusalCode(refused).name, kError, kError, kContext};
}
}  // namespace

// The extern declaration in the header gives this constexpr array external linkage; without it the
// array would be local to this file and findingCode() could not link elsewhere. A new code needs
// its row at the same position as its enumerator.
constexpr FindingCode kFindingCodes[static_cast<std::size_t>(Code::kCount)] = {
    {Code::kUnclosedTag, "unclosed-tag", kError, kError, kTemplate},
    {Code::kMissingBracket, "missing-bracket", kError, kWarning,
     kTemplate},  // warning: the file or body ends after the "%"
    {Code::kByteSwallowedAfterTag, "byte-swallowed-after-tag", kError, kError, kTemplate},
    {Code::kCrlfLineEnds, "crlf-line-ends", kNote, kNote, kTemplate},
    {Code::kShortKeyword, "short-keyword", kWarning, kWarning, kTemplate},
    {Code::kUnknownKeyword, "unknown-keyword", kError, kError, kTemplate},
    {Code::kUnpairedQuote, "unpaired-quote", kWarning, kWarning, kTemplate},
    {Code::kUnclosedSectionName, "unclosed-section-name", kError, kError, kTemplate},
    {Code::kMissingEndTag, "missing-end-tag", kError, kError, kTemplate},
    {Code::kEndTagInLastBytes, "end-tag-in-last-bytes", kWarning, kWarning, kTemplate},
    {Code::kNestedSection, "nested-section", kError, kError, kTemplate},
    {Code::kEndTagSpelling, "end-tag-spelling", kNote, kNote, kTemplate},
    {Code::kMalformedEndTag, "malformed-end-tag", kError, kError, kTemplate},
    {Code::kEndWithoutSection, "end-without-section", kError, kError, kTemplate},
    {Code::kTagCutByPieceBoundary, "tag-cut-by-piece-boundary", kError, kError, kTemplate},
    {Code::kSectionCutByPieceBoundary, "section-cut-by-piece-boundary", kError, kError, kTemplate},
    {Code::kBlankInKey, "blank-in-key", kWarning, kWarning, kTemplate},
    {Code::kBlankInName, "blank-in-name", kWarning, kWarning, kTemplate},
    {Code::kEmptyKey, "empty-key", kWarning, kWarning, kTemplate},
    {Code::kEmptyName, "empty-name", kWarning, kWarning, kTemplate},
    {Code::kLineBreakInKey, "line-break-in-key", kError, kError, kTemplate},
    {Code::kLineBreakInName, "line-break-in-name", kError, kError, kTemplate},
    {Code::kBracketMeetsPercent, "bracket-meets-percent", kWarning, kWarning, kTemplate},
    {Code::kMissingItem, "missing-item", kError, kError, kData},
    {Code::kMissingBlockItem, "missing-block-item", kError, kWarning,
     kData},  // warning: only some blocks lack it
    {Code::kSectionWithoutBlocks, "section-without-blocks", kWarning, kNote,
     kData},  // note: no block name is near
    {Code::kUnusedItem, "unused-item", kNote, kWarning,
     kUnusedData},  // warning: a near name is used
    {Code::kUnusedSection, "unused-section", kNote, kWarning, kUnusedData},
    {Code::kUnusedBlockItem, "unused-block-item", kNote, kWarning, kUnusedData},
    {Code::kFilteredPlaceholder, "filtered-placeholder", kWarning, kWarning, kContext},
    {Code::kPlaceholderAfterBackslash, "placeholder-after-backslash", kWarning, kWarning, kContext},
    {Code::kSectionChangesContext, "section-changes-context", kError, kError, kContext},
    {Code::kEndsInsideMarkup, "ends-inside-markup", kWarning, kWarning, kContext},
    refusal(Code::kValueInNestedSrcdoc, Refusal::kValueInNestedSrcdoc),
    refusal(Code::kValueInUrlScheme, Refusal::kValueInUrlScheme),
    refusal(Code::kValueAfterUnsafeScheme, Refusal::kValueAfterUnsafeScheme),
    refusal(Code::kValueInResourceOrigin, Refusal::kValueInResourceOrigin),
    refusal(Code::kValueBeforeSubstitution, Refusal::kValueBeforeSubstitution),
    refusal(Code::kValueInRefreshUrl, Refusal::kValueInRefreshUrl),
    refusal(Code::kValueInReference, Refusal::kValueInReference),
    refusal(Code::kPartOutsideData, Refusal::kPartOutsideData),
};

namespace {

// Whether each entry sits at its code's index, so that findingCode() finds it.
constexpr bool inCodeOrder() {
  for (std::size_t i = 0; i < static_cast<std::size_t>(Code::kCount); ++i) {
    // A forgotten row is caught too: the rows after it move down one, and the unfilled last
    // element is zeroed, so its code is 0 and not its index.
    if (static_cast<std::size_t>(kFindingCodes[i].code) != i) return false;
  }
  return true;
}
static_assert(inCodeOrder(), "kFindingCodes lists the codes in the order of Code");

// Stands in for std::strcmp, which is not usable in a constant expression.
constexpr bool sameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of both, so a name that is only a prefix
  // of the other compares its '\0' with a real character and gives false.
  return *a == *b;
}

// Whether the table ends with the refusals, in the order of Refusal: each
// entry pairs a refusal with the code of its own name.
constexpr bool refusalsInOrder() {
  constexpr std::size_t first = static_cast<std::size_t>(Code::kValueInNestedSrcdoc);
  // Starts at 1 because the Refusal of value 0 has no row here; refusal i sits at first + i - 1,
  // so refusal 1 is at kValueInNestedSrcdoc itself.
  for (std::size_t i = 1; i < static_cast<std::size_t>(Refusal::kCount); ++i) {
    // The bound is tested before the row is read, since an index past the array would not be a
    // constant expression.
    if (first + i - 1 >= static_cast<std::size_t>(Code::kCount) ||
        !sameName(kFindingCodes[first + i - 1].name, refusalCode(static_cast<Refusal>(i)).name))
      return false;
  }
  // Catches what the loop cannot see, a code added after the last refusal: with first at 33 and 41
  // codes, Refusal::kCount must be 9.
  return first + static_cast<std::size_t>(Refusal::kCount) - 1 ==
         static_cast<std::size_t>(Code::kCount);
}
static_assert(refusalsInOrder(), "kFindingCodes ends with the refusals, in the order of Refusal");

}  // namespace

// Matches the whole name, case included. The result points into the static table, so it stays
// valid and is not the caller's to free.
const FindingCode* findingCodeNamed(const char* name) noexcept {
  for (const FindingCode& code : kFindingCodes) {
    if (std::strcmp(code.name, name) == 0) return &code;
  }
  return nullptr;
}

}  // namespace htmlbuilder_detail

namespace htmlbuilder {

FindingKind findingKind(const std::string& code) noexcept {
  const htmlbuilder_detail::FindingCode* entry = htmlbuilder_detail::findingCodeNamed(code.c_str());
  // An unknown name gives kTemplate as well, so a caller cannot tell it from a real template code
  // by the result.
  return entry != nullptr ? entry->kind : FindingKind::kTemplate;
}

}  // namespace htmlbuilder
