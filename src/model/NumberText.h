// NumberText: numbers as item text, written as std::to_chars writes them
// (decimal integers; floating numbers in their shortest round-trip form).
#pragma once

#include <cstddef>

namespace htmlbuilder_detail {

// Room enough for any number these functions write, without a NUL.
constexpr std::size_t kNumberTextSize = 64;

// Each writes `value` into out[0, n) and returns n; out holds
// kNumberTextSize bytes. Example: writeNumber(out, -12) writes "-12".
std::size_t writeNumber(char* out, long long value) noexcept;
std::size_t writeNumber(char* out, unsigned long long value) noexcept;
// Shortest round-trip, fixed or with an exponent, whichever is shorter, and
// fixed on a tie: 0.1 "0.1", 1e5 "1e+05", 123456.0 "123456", -0.0 "-0".
std::size_t writeNumber(char* out, double value) noexcept;
// The same for a float: its shortest digits as a float, so 0.1f is "0.1".
std::size_t writeNumber(char* out, float value) noexcept;

// What writeNumber does where the standard library has no floating
// std::to_chars, built from snprintf and strtod: each precision is tried
// from one digit up until the text reads back as the same value; the digits
// are then laid out as to_chars lays them out. Compiled everywhere so that a
// test compares it with std::to_chars where both exist.
std::size_t writeShortestBySearch(char* out, double value) noexcept;
std::size_t writeShortestBySearch(char* out, float value) noexcept;

}  // namespace htmlbuilder_detail
