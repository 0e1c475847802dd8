// Lines and columns of a check's findings past 2^32: the count of a line's
// characters, and the Finding that carries it, do not wrap.
#include "check/CheckReport.h"

#include <htmlbuilder/Check.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using htmlbuilder_detail::columnAfter;

TEST(LineIndex, ColumnsCountOnPast32Bits) {
  const std::string bytes = "ab\xC3\xA9";  // a, b, and one two-byte character
  const std::uint64_t start = (std::uint64_t{1} << 32) - 1;
  EXPECT_EQ(columnAfter(start, bytes.data(), bytes.data() + bytes.size()), start + 3);
  EXPECT_EQ(columnAfter(1, bytes.data(), bytes.data() + bytes.size()), 4u);

  // A 4 GiB line's column as the issue found it: 1:4294967299, not 1:3.
  htmlbuilder::Finding finding;
  finding.column = columnAfter(std::uint64_t{1} << 32, bytes.data(), bytes.data() + 3);
  finding.line = finding.column;
  EXPECT_EQ(finding.column, 4294967299u);
  EXPECT_EQ(finding.line, 4294967299u);
}

// A check of a real file, counting on from an earlier finding on its line.
TEST(LineIndex, FindingsOnOneLineCountOnFromTheLastOne) {
  const std::string bytes = "\xC3\xA9[% a %] [% b %]\n[% c %]";
  const auto findings = htmlbuilder::checkTemplateBytes(bytes.data(), bytes.size());
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].column, 2u);
  EXPECT_EQ(findings[1].column, 10u);
  EXPECT_EQ(findings[2].line, 2u);
  EXPECT_EQ(findings[2].column, 1u);
}
