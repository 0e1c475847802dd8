// Template checks over generated templates: made of the fragments tags are
// made of, some placed across the first 65,536-byte piece boundary; the
// properties of support/CheckProperties.h hold for each.
#include "support/CheckProperties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

const char* const kFragments[] = {
    "[%",
    "%]",
    "%",
    "[",
    "]",
    "[%%block=",
    "[%%b=",
    "[%%blocks=",
    "[%%end%]",
    "[%%",
    "e",
    "=",
    "\"",
    "rows",
    "k",
    "n",
    " ",
    "\n",
    "\r",
    "\r\n",
    "[%k%]",
    "[%n%]",
    "[%%block=rows%]\n",
    "[%%end%]\n",
    "<p>",
    "\xC3\xA9",
};

// A template of up to 12 fragments, drawn by `random`.
std::string generate(std::mt19937& random) {
  std::string text;
  const std::size_t count = random() % 13;
  for (std::size_t i = 0; i < count; ++i) {
    text += kFragments[random() % (sizeof kFragments / sizeof kFragments[0])];
  }
  return text;
}

}  // namespace

TEST(CheckProperties, HoldForGeneratedTemplates) {
  testsupport::TempDir dir;
  std::mt19937 random(13);
  for (int i = 0; i < 3000; ++i) {
    std::string text = generate(random);
    // Every tenth across the piece boundary, after a byte-order mark for some.
    if (i % 10 == 0) text = testsupport::filler(65536 - random() % 24) + text;
    if (i % 20 == 0) text = "\xEF\xBB\xBF" + text;
    const std::string path = dir.write("page.html", text);
    const std::string broken = testsupport::checkProperties(path, text, nullptr);
    ASSERT_EQ(broken, "") << "template: " << text.substr(text.size() > 200 ? text.size() - 200 : 0);
  }
}
