// C++20: char8_t text through addItem, in a program built as C++20 against
// the library built as C++17.
#include <htmlbuilder/HtmlBuilder.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

using cpp::lang::String;

template <typename Value, typename = void>
struct CanAdd : std::false_type {};
template <typename Value>
struct CanAdd<Value, std::void_t<decltype(std::declval<HtmlBuilder&>().addItem(
                         std::declval<const String&>(), std::declval<Value>()))>> : std::true_type {
};

static_assert(CanAdd<const char8_t (&)[6]>::value && CanAdd<std::u8string>::value);
static_assert(CanAdd<std::u8string_view>::value && CanAdd<const char8_t*>::value);
static_assert(!CanAdd<char8_t>::value);  // one code unit: refused, like char

TEST(ItemChar8, Utf8TextIsDecoded) {
  HtmlBuilder builder;
  builder.addItem("city", u8"Köln");
  const std::u8string street = u8"Straße";
  HtmlBlock* block = builder.createHtmlBlock("b");
  block->addItem("street", street);
  block->addItem("view", std::u8string_view(u8"café au lait").substr(0, 5));
  const auto city = builder.getItems().find(String("city"));
  ASSERT_NE(city, builder.getItems().end());
  EXPECT_EQ(city->second.length(), 4u);
  EXPECT_EQ(city->second.toUtf8(), "K\xC3\xB6ln");
  EXPECT_EQ(block->getKeyMap().find(String("street"))->second.toUtf8(),
            "Stra\xC3\x9F"
            "e");
  EXPECT_EQ(block->getKeyMap().find(String("view"))->second.toUtf8(), "caf\xC3\xA9");
}

}  // namespace
