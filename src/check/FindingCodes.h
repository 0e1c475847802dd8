// The check's finding codes, each with its severity, in one table: every
// finding names an entry of it, and the language reference's table of codes
// (docs/language.md) is tested against it.
#pragma once

#include <htmlbuilder/Check.h>

#include <cstddef>
#include <cstdint>

namespace htmlbuilder_detail {

// One code: its name, its severity, the severity of its milder or stronger
// case where it has one (else the same severity), and what it tells of.
// Example: {Code::kMissingBracket, "missing-bracket", kError, kWarning, kTemplate}: an error, a
// warning where the file or the body ends right after the tag's "%".
enum class Code : std::uint8_t;

struct FindingCode {
  Code code;
  const char* name;
  htmlbuilder::Severity severity;
  htmlbuilder::Severity alternative;
  htmlbuilder::FindingKind kind;
};

// The codes, in the table's order.
enum class Code : std::uint8_t {
  kUnclosedTag,
  kMissingBracket,
  kByteSwallowedAfterTag,
  kCrlfLineEnds,
  kShortKeyword,
  kUnknownKeyword,
  kUnpairedQuote,
  kUnclosedSectionName,
  kMissingEndTag,
  kEndTagInLastBytes,
  kNestedSection,
  kEndTagSpelling,
  kMalformedEndTag,
  kEndWithoutSection,
  kTagCutByPieceBoundary,
  kSectionCutByPieceBoundary,
  kBlankInKey,
  kBlankInName,
  kEmptyKey,
  kEmptyName,
  kLineBreakInKey,
  kLineBreakInName,
  kBracketMeetsPercent,
  kMissingItem,
  kMissingBlockItem,
  kSectionWithoutBlocks,
  kUnusedItem,
  kUnusedSection,
  kUnusedBlockItem,
  kFilteredPlaceholder,
  kPlaceholderAfterBackslash,
  kSectionChangesContext,
  kEndsInsideMarkup,
  // The tracker's refusals, in the order of Refusal (escape/Refusal.h), errors of
  // the names its table gives.
  kValueInNestedSrcdoc,
  kValueInUrlScheme,
  kValueAfterUnsafeScheme,
  kValueInResourceOrigin,
  kValueBeforeSubstitution,
  kValueInRefreshUrl,
  kValueInReference,
  kPartOutsideData,
  kCount,
};

// The table, indexed by Code.
extern const FindingCode kFindingCodes[static_cast<std::size_t>(Code::kCount)];

inline const FindingCode& findingCode(Code code) noexcept {
  return kFindingCodes[static_cast<std::size_t>(code)];
}

// The entry named `name`, or null. Example: findingCodeNamed("empty-key").
const FindingCode* findingCodeNamed(const char* name) noexcept;

}  // namespace htmlbuilder_detail
