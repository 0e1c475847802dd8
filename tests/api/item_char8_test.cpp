// C++20: char8_t text through addItem, in a program built as C++20 against
// the library built as C++17.
#include "support/CanAdd.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

using cpp::lang::String;

// Holds only when both the builder and the block take the type, so one positive assert covers both
// classes.
template <typename Value>
constexpr bool CanAdd =
    testsupport::CanAdd<HtmlBuilder, Value>::value&& testsupport::CanAdd<HtmlBlock, Value>::value;

static_assert(CanAdd<const char8_t (&)[6]> && CanAdd<std::u8string>);
static_assert(CanAdd<std::u8string_view> && CanAdd<const char8_t*>);
static_assert(!CanAdd<char8_t>);  // one code unit: refused, like char

TEST(ItemChar8, Utf8TextIsDecoded) {
  HtmlBuilder builder;
  builder.addItem("city", u8"Köln");
  const std::u8string street = u8"Straße";
  HtmlBlock* block = builder.createHtmlBlock("b");
  block->addItem("street", street);
  // The cut counts code units, not characters: c, a and f take one each and é takes two, so 5
  // units end right after é. A space follows rather than a NUL, so the result is right only if the
  // view's own length is used.
  block->addItem("view", std::u8string_view(u8"café au lait").substr(0, 5));
  const auto city = builder.getItems().find(String("city"));
  ASSERT_NE(city, builder.getItems().end());
  EXPECT_EQ(city->second.length(), 4u);
  EXPECT_EQ(city->second.toUtf8(), "K\xC3\xB6ln");
  // The literal is split because a hex escape takes every hex digit after it, and the final e
  // would be read as part of \x9F.
  EXPECT_EQ(block->getKeyMap().find(String("street"))->second.toUtf8(),
            "Stra\xC3\x9F"
            "e");
  EXPECT_EQ(block->getKeyMap().find(String("view"))->second.toUtf8(), "caf\xC3\xA9");
}

}  // namespace
