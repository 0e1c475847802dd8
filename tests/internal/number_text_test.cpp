// The search through snprintf that stands in for floating std::to_chars
// writes what std::to_chars writes: edge cases and random bit patterns.
#include "model/NumberText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using htmlbuilder_detail::kNumberTextSize;
using htmlbuilder_detail::writeShortestBySearch;

// The search returns the end of what it wrote, so the string is built from a pointer pair and
// needs no terminating zero in the buffer.
template <typename Float>
std::string bySearch(Float value) {
  char out[kNumberTextSize];
  return std::string(out, writeShortestBySearch(out, value));
}

// The reference text: to_chars without a format or precision writes the shortest digits that read
// back as the same value.
template <typename Float>
std::string byToChars(Float value) {
  char out[kNumberTextSize];
  return std::string(out, std::to_chars(out, out + sizeof out, value).ptr);
}

// Bits is deduced from the argument and must be at least as wide as Float, since sizeof value
// bytes are read from it. Copying the bytes avoids reading an integer through a pointer of another
// type.
template <typename Float, typename Bits>
Float fromBits(Bits bits) {
  Float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(NumberText, SearchMatchesToCharsOnEdgeCases) {
  // The list mixes zeros of both signs, powers of ten on both sides of one, and range limits:
  // 5e-324 is the smallest subnormal and 2.2250738585072014e-308 the smallest normal double.
  // 9007199254740993 is 2^53 + 1, which no double holds, so the value tested is 9007199254740992.
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            0.1,
                            0.3,
                            1e5,
                            1e15,
                            1e16,
                            1e21,
                            1e22,
                            123456789012345680000.0,
                            1e-5,
                            1e-6,
                            1e-7,
                            5e-324,
                            2.2250738585072014e-308,
                            std::numeric_limits<double>::max(),
                            9007199254740993.0,
                            0.000123,
                            std::numeric_limits<double>::infinity(),
                            -1.5,
                            100.0,
                            1234567.0};
  for (const double value : doubles)
    EXPECT_EQ(bySearch(value), byToChars(value)) << byToChars(value);
  const float floats[] = {0.1f,  1e10f, 16777216.0f, 1e-45f, std::numeric_limits<float>::max(),
                          -3.25f};
  for (const float value : floats) EXPECT_EQ(bySearch(value), byToChars(value)) << byToChars(value);
}

TEST(NumberText, SearchMatchesToCharsOnRandomBits) {
  // The fixed seed gives the same values on every run, so a mismatch can be reproduced.
  std::mt19937_64 random(20261225);
  for (int i = 0; i < 100000; ++i) {
    const auto value = fromBits<double>(random());
    if (value != value) continue;  // NaN payloads: to_chars writes only "nan"
    ASSERT_EQ(bySearch(value), byToChars(value)) << byToChars(value);
  }
  for (int i = 0; i < 100000; ++i) {
    // The cast keeps the low 32 bits of the draw, exactly the width of a float.
    const auto value = fromBits<float>(static_cast<std::uint32_t>(random()));
    if (value != value) continue;
    ASSERT_EQ(bySearch(value), byToChars(value)) << byToChars(value);
  }
}

}  // namespace
