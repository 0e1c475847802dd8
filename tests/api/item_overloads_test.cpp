// The addItem overloads for UTF-8 pointers and numbers, which ones a call
// chooses (and which calls do not compile), and the builder made without a
// template path.
#include "support/CanAdd.h"
#include "support/Render.h"

#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace {

using cpp::lang::String;

template <typename Value>
constexpr bool bothCanAdd =
    testsupport::CanAdd<HtmlBuilder, Value>::value&& testsupport::CanAdd<HtmlBlock, Value>::value;
// Stricter than !bothCanAdd, which would already hold if just one of the two classes refused the
// type.
template <typename Value>
constexpr bool neitherCanAdd = !testsupport::CanAdd<HtmlBuilder, Value>::value &&
                               !testsupport::CanAdd<HtmlBlock, Value>::value;

// Text, every integer type (the small ones through int) and float/double.
static_assert(bothCanAdd<const char*>);
static_assert(bothCanAdd<const char (&)[4]>);
static_assert(bothCanAdd<std::string>);
static_assert(bothCanAdd<String>);
static_assert(bothCanAdd<signed char> && bothCanAdd<unsigned char> && bothCanAdd<short>);
static_assert(bothCanAdd<int> && bothCanAdd<long> && bothCanAdd<long long>);
static_assert(bothCanAdd<unsigned> && bothCanAdd<unsigned long> && bothCanAdd<unsigned long long>);
// These are aliases whose underlying type differs between platforms, so they must resolve without
// ambiguity whichever of the types above they name.
static_assert(bothCanAdd<std::size_t> && bothCanAdd<std::int64_t> && bothCanAdd<std::uint8_t>);
static_assert(bothCanAdd<float> && bothCanAdd<double>);
// Refused: what they would mean is not clear.
static_assert(neitherCanAdd<char> && neitherCanAdd<wchar_t>);
static_assert(neitherCanAdd<char16_t> && neitherCanAdd<char32_t>);
// By the language's rules a bool promotes to int, so without a refusal it would be stored as a
// number.
static_assert(neitherCanAdd<bool>);
// A bare nullptr converts to any pointer type. A null const char* variable is still accepted, as
// LiteralsAndZeroChooseTheRightOverload shows.
static_assert(neitherCanAdd<std::nullptr_t>);
static_assert(neitherCanAdd<long double>);

// The value of `key` among the builder's top-level items, as UTF-8.
std::string itemOf(const HtmlBuilder& builder, const char* key) {
  // The marker keeps a missing key apart from a key stored with an empty value, which gives "".
  const auto found = builder.getItems().find(String(key));
  return found == builder.getItems().end() ? "(none)" : found->second.toUtf8();
}

// Stores the same number through the builder and through a block, so each caller checks both
// overload sets at once. A mismatch is reported without stopping the test, and the builder's text
// is what the caller compares.
template <typename Number>
std::string textOf(Number value) {
  HtmlBuilder builder;
  builder.addItem("n", value);
  HtmlBlock* block = builder.createHtmlBlock("b");
  block->addItem("n", value);
  const std::string fromBlock = block->getKeyMap().find(String("n"))->second.toUtf8();
  const std::string fromBuilder = itemOf(builder, "n");
  EXPECT_EQ(fromBlock, fromBuilder);
  return fromBuilder;
}

TEST(ItemOverloads, IntegersAreDecimal) {
  EXPECT_EQ(textOf(0), "0");
  EXPECT_EQ(textOf(-1), "-1");
  // The minimum has no positive twin in its own type: 2147483648 is one more than the int maximum,
  // so the digits can't be had by negating the value as an int.
  EXPECT_EQ(textOf(std::numeric_limits<int>::min()), "-2147483648");
  EXPECT_EQ(textOf(std::numeric_limits<long long>::min()), "-9223372036854775808");
  EXPECT_EQ(textOf(std::numeric_limits<unsigned long long>::max()), "18446744073709551615");
  EXPECT_EQ(textOf(std::numeric_limits<unsigned>::max()), "4294967295");
  EXPECT_EQ(textOf(std::uint8_t{200}), "200");  // a small integer, not a character
  EXPECT_EQ(textOf(static_cast<short>(-7)), "-7");
  EXPECT_EQ(textOf(std::size_t{12345}), "12345");
}

TEST(ItemOverloads, FloatingNumbersAreShortestRoundTrip) {
  // The shorter of fixed and exponent notation is expected, and fixed wins a tie. 1e5 gives
  // "1e+05" (5 characters against 6 for "100000"), 123456 stays fixed because "1.23456e+05" is
  // longer, and 0.001 ties with "1e-03" at 5 characters.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-0.0, "-0"},
      {1e5, "1e+05"},
      {123456.0, "123456"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {0.001, "0.001"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOf(c.value), c.text) << c.text;
  EXPECT_EQ(textOf(std::nan("")), "nan");
  EXPECT_EQ(textOf(0.1f), "0.1");  // a float's own shortest digits, not 0.10000000149011612
  // The largest finite float. Widened to double first, it would need more digits to round-trip, so
  // this fails if the float overload is lost.
  EXPECT_EQ(textOf(3.4028235e38f), "3.4028235e+38");
}

TEST(ItemOverloads, LiteralsAndZeroChooseTheRightOverload) {
  HtmlBuilder builder;
  builder.addItem("zero", 0);    // an int, not a null pointer
  builder.addItem("text", "0");  // text, not a bool
  // A typed variable is needed, since a bare nullptr does not compile as a value.
  const char* none = nullptr;
  builder.addItem("null", none);  // the empty value, as String(nullptr)
  // The second add under the same key replaces "0", so one value is left to find.
  builder.addItem("text", "Ann");
  EXPECT_EQ(itemOf(builder, "zero"), "0");
  EXPECT_EQ(itemOf(builder, "text"), "Ann");
  EXPECT_EQ(itemOf(builder, "null"), "");
}

TEST(ItemOverloads, NumbersRenderInPages) {
  HtmlBuilder builder;
  builder.addItem("count", 3);
  builder.addItem("price", 9.95);
  // Each call with the same name makes another block, and the section is rendered once per block
  // in the order of creation: <1>, then <-2>.
  builder.createHtmlBlock("rows")->addItem("i", 1u);
  builder.createHtmlBlock("rows")->addItem("i", -2L);
  // The line breaks right after the block and end tags do not reach the page, while those after
  // the price and after <[%i%]> do.
  const std::string bytes = "[%count%] [%price%]\n[%%block=rows%]\n<[%i%]>\n[%%end%]\nend";
  const htmlbuilder::Template page = htmlbuilder::Template::fromBytes(bytes.data(), bytes.size());
  int length = 0;
  bool ok = false;
  char* html = page.render(builder, &length, &ok);
  EXPECT_TRUE(ok);
  // The string is built from the reported length, so extra or missing bytes at the end would show
  // up.
  EXPECT_EQ(std::string(html, static_cast<std::size_t>(length)), "3 9.95\n<1>\n<-2>\nend");
  // The caller owns the rendered buffer and must release it with free, not delete.
  std::free(html);
}

TEST(BuilderWithoutTemplate, BuildHtmlGivesTheErrorPageSayingSo) {
  HtmlBuilder builder;
  builder.addItem("title", "Home");
  const testsupport::Page page = testsupport::build(builder);
  EXPECT_FALSE(page.ok);
  EXPECT_TRUE(page.terminated);
  EXPECT_NE(page.bytes.find("no template path"), std::string::npos) << page.bytes;
  // A copy and an assignment keep working without a path.
  HtmlBuilder copy(builder);
  // The target already holds the same items, so the check below covers the copy and the assignment
  // together: the title must survive both.
  copy = builder;
  EXPECT_EQ(itemOf(copy, "title"), "Home");
}

}  // namespace
