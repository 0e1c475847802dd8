// The check's table of finding codes (src/check/FindingCodes.cpp) and the
// language reference's list of them (docs/language.md) say the same: each
// code once, with its severity and, where it has one, its other severity;
// the codes of data findings are the rows that begin "with data:".
#include "check/FindingCodes.h"
#include "escape/Refusal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

using htmlbuilder::Severity;
using htmlbuilder_detail::kFindingCodes;

namespace {

struct Documented {
  std::string severity;
  std::string otherSeverity;
  bool withData;
};

// Severities by code as the docs' table rows give them: "| `a`, `b` |
// error | ... (a warning when ...) |".
std::map<std::string, Documented> documentedCodes(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  const std::regex row(R"(^\| *((?:`[a-z-]+`(?:, *)?)+) *\| *(error|warning|note) *\|(.*)\|\s*$)");
  const std::regex name("`([a-z-]+)`");
  const std::regex other(R"(\((?:an? )?(error|warning|note) when)");
  std::map<std::string, Documented> codes;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch cells;
    if (!std::regex_match(line, cells, row)) continue;
    const std::string names = cells[1];
    const std::string severity = cells[2];
    const std::string text = cells[3];
    std::smatch alternative;
    const std::string otherSeverity =
        std::regex_search(text, alternative, other) ? alternative[1].str() : severity;
    for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it) {
      const std::string code = (*it)[1];
      EXPECT_EQ(codes.count(code), 0u) << code << " is listed twice";
      codes[code] = {severity, otherSeverity, text.rfind(" with data:", 0) == 0};
    }
  }
  return codes;
}

}  // namespace

TEST(FindingCodes, TheLanguageReferenceListsEveryCodeWithItsSeverities) {
  auto documented = documentedCodes(HTMLBUILDER_SOURCE_DIR "/docs/language.md");
  ASSERT_FALSE(documented.empty()) << "no table of codes found";
  for (const htmlbuilder_detail::FindingCode& code : kFindingCodes) {
    SCOPED_TRACE(code.name);
    const auto found = documented.find(code.name);
    ASSERT_NE(found, documented.end()) << "not in docs/language.md";
    EXPECT_EQ(found->second.severity, htmlbuilder::severityName(code.severity));
    EXPECT_EQ(found->second.otherSeverity, htmlbuilder::severityName(code.alternative));
    EXPECT_EQ(found->second.withData, code.kind == htmlbuilder::FindingKind::kData ||
                                          code.kind == htmlbuilder::FindingKind::kUnusedData);
    documented.erase(found);
  }
  for (const auto& extra : documented) ADD_FAILURE() << extra.first << " is documented only";
}

TEST(FindingCodes, NamesFindTheirEntries) {
  EXPECT_EQ(htmlbuilder_detail::findingCodeNamed("missing-bracket"),
            &htmlbuilder_detail::findingCode(htmlbuilder_detail::Code::kMissingBracket));
  EXPECT_EQ(htmlbuilder_detail::findingCodeNamed("no-such-code"), nullptr);
}

// Each refusal of contextual escaping is a check error of the same name.
TEST(FindingCodes, EachRefusalIsAnErrorCode) {
  using htmlbuilder_detail::Refusal;
  for (std::size_t i = 1; i < static_cast<std::size_t>(Refusal::kCount); ++i) {
    const char* name = htmlbuilder_detail::refusalCode(static_cast<Refusal>(i)).name;
    SCOPED_TRACE(name);
    const htmlbuilder_detail::FindingCode* code = htmlbuilder_detail::findingCodeNamed(name);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->severity, Severity::kError);
  }
}
