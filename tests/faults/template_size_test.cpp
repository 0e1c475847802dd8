// Templates whose size does not fit 32 bits, or nearly so: the size asked
// before the first read must not turn into a failed build. Each file is
// sparse and shrinks to a small template before the first read, so the
// page is that template's.
#include "faults/ReadHook.h"
#include "support/Render.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

TEST(TemplateSize, AnySizeReservesWhatAPageCanUse) {
  const std::uintmax_t sizes[] = {
      4294967290u,                              // 0xFFFFFFFA: 32-bit rounding overflowed
      0xFFFFFFFFu,                              //
      (std::uintmax_t{1} << 32) + 0xFFFFFFF9u,  // the same low bits past 4 GiB
      (std::uintmax_t{1} << 31) + 1,            // just past what a page can hold
      std::uintmax_t{3} << 30,                  //
  };
  for (const std::uintmax_t size : sizes) {
    testsupport::TempDir dir;
    const std::string path = dir.write("big.html", "");
    std::filesystem::resize_file(path, size);
    HtmlBuilder builder(cpp::lang::String(path.c_str()));
    builder.addItem("a", "A");
    testsupport::readhook::arm(
        path, 1, [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << "x[%a%]y"; });
    const testsupport::Page page = testsupport::build(builder);
    EXPECT_TRUE(testsupport::readhook::disarm()) << size;
    EXPECT_TRUE(page.ok) << size << ": " << page.bytes;
    EXPECT_EQ(page.bytes, "xAy") << size;
    EXPECT_TRUE(page.terminated) << size;
  }
}
