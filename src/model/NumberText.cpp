// NumberText: std::to_chars where the standard library has it for floating
// numbers, and an equivalent search through snprintf where it has not.
#include "model/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace htmlbuilder_detail {

namespace {

// libstdc++ 11 and MSVC define it with floating to_chars; older libc++ has
// only the integer overloads.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
constexpr bool kHasFloatingToChars = true;
#else
constexpr bool kHasFloatingToChars = false;
#endif

template <typename Number>
std::size_t writeWithToChars(char* out, Number value) noexcept {
  const std::to_chars_result result = std::to_chars(out, out + kNumberTextSize, value);
  return static_cast<std::size_t>(result.ptr - out);
}

std::size_t copyText(char* out, const char* text) noexcept {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return n;
}

double readBack(const char* text, double) noexcept {
  return std::strtod(text, nullptr);
}
float readBack(const char* text, float) noexcept {
  return std::strtof(text, nullptr);
}

// The decimal digits of a "%.*e" text (sign, point and exponent left out,
// whatever the locale's point is) and its exponent.
struct Scientific {
  std::string digits;
  int exponent = 0;
};

Scientific parseScientific(const char* text) {
  Scientific parsed;
  const char* p = text;
  for (; *p != '\0' && *p != 'e' && *p != 'E'; ++p) {
    if (*p >= '0' && *p <= '9') parsed.digits += *p;
  }
  if (*p != '\0') parsed.exponent = std::atoi(p + 1);
  while (parsed.digits.size() > 1 && parsed.digits.back() == '0') parsed.digits.pop_back();
  return parsed;
}

// d[.ddd]e+XX, the exponent with at least two digits, as printf's %e.
std::string scientificLayout(const Scientific& number) {
  std::string text(1, number.digits[0]);
  if (number.digits.size() > 1) text += '.' + number.digits.substr(1);
  text += number.exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(number.exponent);
  if (magnitude < 10) text += '0';
  text += std::to_string(magnitude);
  return text;
}

// The same digits without an exponent: 12300, 1.23, 0.00123. A whole
// number is written with all its digits, exact (as to_chars does: 2^70 is
// 1180591620717411303424, not 1180591620717411300000), which is as long.
template <typename Float>
std::string fixedLayout(const Scientific& number, Float value) {
  const auto count = static_cast<int>(number.digits.size());
  if (number.exponent < 0) return "0." + std::string(-number.exponent - 1, '0') + number.digits;
  if (number.exponent + 1 >= count) {
    char exact[kNumberTextSize * 8];  // DBL_MAX has 309 digits
    std::snprintf(exact, sizeof exact, "%.0f", std::fabs(static_cast<double>(value)));
    return exact;
  }
  const auto point = static_cast<std::size_t>(number.exponent + 1);
  return number.digits.substr(0, point) + '.' + number.digits.substr(point);
}

template <typename Float>
std::size_t writeBySearch(char* out, Float value) noexcept {
  const bool negative = std::signbit(value);
  if (std::isnan(value)) return copyText(out, negative ? "-nan" : "nan");
  if (std::isinf(value)) return copyText(out, negative ? "-inf" : "inf");
  const int maxPrecision = sizeof(Float) == sizeof(float) ? 8 : 16;
  char text[kNumberTextSize];
  for (int precision = 0; precision <= maxPrecision; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision, static_cast<double>(value));
    if (readBack(text, value) == value) break;
  }
  try {
    const Scientific number = parseScientific(text);
    const std::string scientific = scientificLayout(number);
    const std::string fixed = fixedLayout(number, value);
    const std::string& shorter = fixed.size() <= scientific.size() ? fixed : scientific;
    std::size_t n = 0;
    if (negative) out[n++] = '-';
    std::memcpy(out + n, shorter.data(), shorter.size());
    return n + shorter.size();
  } catch (...) {  // a std::string of a few dozen bytes could not be made
    return copyText(out, text);
  }
}

template <typename Float>
std::size_t writeFloating(char* out, Float value) noexcept {
  if constexpr (kHasFloatingToChars) {
    return writeWithToChars(out, value);
  } else {
    return writeBySearch(out, value);
  }
}

}  // namespace

std::size_t writeNumber(char* out, long long value) noexcept {
  return writeWithToChars(out, value);
}
std::size_t writeNumber(char* out, unsigned long long value) noexcept {
  return writeWithToChars(out, value);
}
std::size_t writeNumber(char* out, double value) noexcept {
  return writeFloating(out, value);
}
std::size_t writeNumber(char* out, float value) noexcept {
  return writeFloating(out, value);
}

std::size_t writeShortestBySearch(char* out, double value) noexcept {
  return writeBySearch(out, value);
}
std::size_t writeShortestBySearch(char* out, float value) noexcept {
  return writeBySearch(out, value);
}

}  // namespace htmlbuilder_detail
