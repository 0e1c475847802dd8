// The work of a check against data stays in proportion to the template and
// the data: the "did you mean" searches and the item names of a section's
// blocks, counted by the check's own work counter, for inputs that make a
// search of every name against every other quadratic.
#include "check/CheckData.h"
#include "support/NearMissNames.h"

#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Per name of the template or the data: what a search may cost at most
// (its deletion variants and the filings and candidates they lead to,
// capped).
constexpr std::uint64_t kWorkPerName = 250;

std::string placeholders(const std::vector<std::string>& keys) {
  std::string bytes;
  for (const std::string& key : keys) bytes += "[%" + key + "%]\n";
  return bytes;
}

// Checks `keys` as the template's placeholders against a builder holding
// `items`; returns the work the name searches did.
std::uint64_t checkWork(const std::vector<std::string>& keys,
                        const std::vector<std::string>& items) {
  HtmlBuilder data(cpp::lang::String("unused.html"));
  for (const std::string& item : items)
    data.addItem(cpp::lang::String(item), cpp::lang::String(""));
  const std::string bytes = placeholders(keys);
  std::uint64_t work = 0;
  const std::vector<htmlbuilder::Finding> findings =
      htmlbuilder_detail::checkBytesCountingWork(bytes.data(), bytes.size(), data, work);
  EXPECT_EQ(findings.size(), keys.size() + items.size());  // each missing, each unused
  EXPECT_GT(work, 0u);
  return work;
}

using testsupport::anagrams;
using testsupport::numbered;

TEST(CheckWork, MissingAnagramKeysAgainstUnusedItems) {
  const std::size_t n = 10000;
  const std::uint64_t work = checkWork(anagrams(0, n), anagrams(n, n));
  EXPECT_LE(work, kWorkPerName * 2 * n);
}

TEST(CheckWork, NumberedKeysAgainstNumberedItems) {
  const std::size_t n = 16000;
  const std::uint64_t work = checkWork(numbered('k', n), numbered('j', n));
  EXPECT_LE(work, kWorkPerName * 2 * n);
}

// Many openings of one section whose block holds many items: the block's
// item names are gathered once per check, not once per opening.
TEST(CheckWork, ManyOpeningsOfASectionWithManyItems) {
  const std::size_t openings = 200;
  const std::size_t items = 2000;
  HtmlBuilder data(cpp::lang::String("unused.html"));
  HtmlBlock* block = data.createHtmlBlock(cpp::lang::String("rows"));
  block->addItem(cpp::lang::String("x"), cpp::lang::String("1"));
  for (const std::string& item : numbered('i', items))
    block->addItem(cpp::lang::String(item), cpp::lang::String(""));
  std::string bytes;
  for (std::size_t i = 0; i < openings; ++i) bytes += "[%%block=rows%]\n[%x%][%y%]\n[%%end%]\n";
  std::uint64_t work = 0;
  const std::vector<htmlbuilder::Finding> findings =
      htmlbuilder_detail::checkBytesCountingWork(bytes.data(), bytes.size(), data, work);
  EXPECT_EQ(findings.size(), openings + items);  // "y" at each opening; each unused item
  EXPECT_LE(work, kWorkPerName * (openings + items));
}

}  // namespace
