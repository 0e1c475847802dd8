// The nearest name among candidates: how near is near enough, and which of
// several near names is taken.
#include "render/CheckReport.h"

#include <gtest/gtest.h>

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
