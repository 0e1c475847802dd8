// findChar, the bounded byte search under every tag search: the first match
// or the range end, and never a byte at or after the end.
#include "render/Tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>

using htmlbuilder_detail::findChar;

TEST(FindChar, FindsFirstMatchOrGivesEnd) {
  const char text[] = "ab%cd%";
  const char* end = text + 6;
  EXPECT_EQ(findChar(text, end, '%'), text + 2);
  EXPECT_EQ(findChar(text + 3, end, '%'), text + 5);
  EXPECT_EQ(findChar(text, end, 'z'), end);
  EXPECT_EQ(findChar(end, end, '%'), end);
}

TEST(FindChar, ReadsNothingAtOrAfterEnd) {
  // The byte at `end` matches, but lies outside the range.
  const char text[] = "abc[";
  EXPECT_EQ(findChar(text, text + 3, '['), text + 3);
  EXPECT_EQ(findChar(text, text + 4, '\0'), text + 4);
}
