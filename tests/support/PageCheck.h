// The one check of a built page's form: its flag, its length, its bytes and
// the NUL right after them.
#pragma once

#include "support/Render.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The last bytes of `s`, enough to show where a long page differs.
inline std::string tail(const std::string& s) {
  return s.size() > 120 ? "..." + s.substr(s.size() - 120) : s;
}

// Expects `page` to hold the bytes `expected`, with the flag `ok`, the
// length of `expected` and a NUL after the last byte; `what` names the case
// in a failure. Example: expectPage(render("a[%x%]", {{"x", "1"}}), "a1", "x").
inline void expectPage(const Page& page, const std::string& expected, const std::string& what,
                       bool ok = true) {
  EXPECT_EQ(page.ok, ok) << what;
  EXPECT_EQ(page.length, static_cast<int>(expected.size())) << what;
  EXPECT_TRUE(page.bytes == expected)
      << what << "\n got:      " << tail(page.bytes) << "\n expected: " << tail(expected);
  EXPECT_TRUE(page.terminated) << what;
}

}  // namespace testsupport
