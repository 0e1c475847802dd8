// The nearest name among candidates: how near is near enough, and which of
// several near names is taken.
#include "check/CheckReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using htmlbuilder_detail::NameFinder;

TEST(NameFinder, NearestAmongCandidates) {
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    const char* expected;  // null: none near enough
  };
  const Case cases[] = {
      {"titel", {"body", "title"}, "title"},       // a swap is one edit
      {"post", {"posts", "page"}, "posts"},        // one insertion
      {"nmae", {"name", "size"}, "name"},          // a swap in a short name
      {"ttle", {"title"}, "title"},                // one deletion
      {"titles", {"tite", "title"}, "title"},      // the nearer wins
      {"abcdef", {"abXdeY", "abcdXY"}, "abXdeY"},  // equals: the first in the list
      {"abcdef", {"abcdXY", "abXdeY"}, "abcdXY"},
      {"name", {"nXYe"}, nullptr},    // two edits: too far for four units
      {"names", {"nXmYs"}, "nXmYs"},  // two edits: near enough for five
      {"a", {"b"}, nullptr},          // as many edits as units
      {"ab", {"ac"}, "ac"},
      {"title", {"title"}, nullptr},         // the name itself is not a suggestion
      {" year ", {"yaer", "year"}, "year"},  // blanks at the ends come first
      {"year", {"years", " year"}, " year"},
      {"", {"a"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<cpp::lang::String> strings;
    for (const std::string& s : c.candidates) strings.emplace_back(s.c_str());
    std::vector<const cpp::lang::String*> pointers;
    for (const cpp::lang::String& s : strings) pointers.push_back(&s);
    const NameFinder finder(pointers);
    const cpp::lang::String* found = finder.nearest(cpp::lang::String(c.name));
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_TRUE(*found == cpp::lang::String(c.expected)) << c.name << " -> " << c.expected;
    }
  }
}

namespace {

// Optimal string alignment distance, by the book.
unsigned osaDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<unsigned>> d(a.size() + 1, std::vector<unsigned>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<unsigned>(i);
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<unsigned>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string trimmedOf(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The nearest name as the contract above words it, by comparing with every
// candidate: -1 for none.
int nearestByHand(const std::string& name, const std::vector<std::string>& candidates) {
  const std::string trimmed = trimmedOf(name);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!trimmed.empty() && trimmedOf(candidates[i]) == trimmed && candidates[i] != name)
      return static_cast<int>(i);
  }
  const unsigned length = static_cast<unsigned>(name.size());
  const unsigned allowed = std::min(length > 4 ? 2u : 1u, length == 0 ? 0u : length - 1);
  int best = -1;
  unsigned bestDistance = allowed + 1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i] == name) continue;
    const unsigned distance = osaDistance(name, candidates[i]);
    if (distance < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

// Random names over a few letters (and a blank), so that near names, swaps
// and equal distances are common: the finder's index gives what comparing
// with every candidate gives.
TEST(NameFinder, TheIndexFindsWhatComparingWithEveryCandidateFinds) {
  std::mt19937 random(12345);
  const auto randomName = [&](std::size_t longest) {
    std::string name(std::uniform_int_distribution<std::size_t>(0, longest)(random), 'a');
    for (char& c : name) c = " abc"[std::uniform_int_distribution<int>(0, 3)(random)];
    return name;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> candidates;
    for (int i = 0; i < 12; ++i) candidates.push_back(randomName(8));
    std::vector<cpp::lang::String> strings;
    for (const std::string& s : candidates) strings.emplace_back(s.c_str());
    std::vector<const cpp::lang::String*> pointers;
    for (const cpp::lang::String& s : strings) pointers.push_back(&s);
    const NameFinder finder(pointers);
    for (int q = 0; q < 8; ++q) {
      const std::string name = randomName(9);
      const cpp::lang::String* found = finder.nearest(cpp::lang::String(name.c_str()));
      const int expected = nearestByHand(name, candidates);
      const int got = found == nullptr ? -1 : static_cast<int>(found - strings.data());
      ASSERT_EQ(got, expected) << "'" << name << "' among round " << round;
    }
  }
}

// Names that differ from the name in one unit, all at the same place: a
// few make a likely slip, many make any one a guess, and past
// kMostCandidates the finder makes no suggestion (and weighs no more).
TEST(NameFinder, ManyEquallyNearNamesGiveNoSuggestion) {
  for (const std::size_t count :
       {std::size_t{10}, NameFinder::kMostCandidates + 1, std::size_t{500}}) {
    std::vector<cpp::lang::String> strings;
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned short units[] = {'a', static_cast<unsigned short>(0x100 + i)};
      strings.emplace_back();
      strings.back().assign(units, 2);
    }
    std::vector<const cpp::lang::String*> pointers;
    for (const cpp::lang::String& s : strings) pointers.push_back(&s);
    const NameFinder finder(pointers);
    const cpp::lang::String* found = finder.nearest(cpp::lang::String("ab"));
    if (count <= NameFinder::kMostCandidates) {
      EXPECT_EQ(found, &strings[0]) << count;
    } else {
      EXPECT_EQ(found, nullptr) << count;
    }
  }
}
