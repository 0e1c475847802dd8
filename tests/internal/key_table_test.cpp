// KeyTable: each key resolves to what KeyMap::find gives, whether the map
// is walked (small maps) or asked key by key (large ones).
#include "render/KeyTable.h"
#include "text/KeyTag.h"

#include "model/ItemLookup.h"

#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <string>
#include <vector>

using htmlbuilder_detail::findItem;
using htmlbuilder_detail::KeyTable;

namespace {

cpp::lang::String toString(const std::string& bytes) {
  return cpp::lang::String(bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace

TEST(KeyTable, ResolvesAsTheMapFindsForSmallAndLargeMaps) {
  // Short, long, empty, NUL-holding and non-ASCII keys, present and absent,
  // some asked for twice.
  const std::vector<std::string> asked = {
      "id",          "name",    "",         std::string("n\0l", 3),
      "caf\xC3\xA9", "seven77", "eight888", "a key longer than twenty-four units",
      "absent",      "caf",     "id",       "\xC3",
      "eight889",    "name"};
  // Map sizes on both sides of the switch from walking to asking.
  for (const int extra : {0, 3, 100}) {
    HtmlBuilder builder(cpp::lang::String("unused"));
    HtmlBlock& block = *builder.createHtmlBlock("b");
    for (const char* key : {"id", "name", "", "caf\xC3\xA9", "seven77", "eight888",
                            "a key longer than twenty-four units", "\xC3"}) {
      block.addItem(toString(key), toString(std::string("value of ") + key));
    }
    block.addItem(toString(std::string("n\0l", 3)), toString("nul"));
    for (int i = 0; i < extra; ++i) block.addItem(toString("k" + std::to_string(i)), "v");

    KeyTable table;
    std::vector<std::uint32_t> indexes;
    for (const std::string& key : asked) {
      indexes.push_back(table.add(key.data(), key.data() + key.size()));
    }
    table.finish();
    EXPECT_EQ(indexes[10], indexes[0]);  // the same key, the same index
    std::vector<const cpp::lang::String*> values(table.size());
    table.resolve(block.getKeyMap(), values.data());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(values[indexes[i]], findItem(block.getKeyMap(), toString(asked[i])))
          << "key \"" << asked[i] << "\", " << extra << " more items";
    }
  }
}

TEST(KeyTag, AStringsTagIsTheTagOfItsUnitsHeldInlineOrNot) {
  // The inline fast path reads the String's whole first 8 units and masks
  // those past its length; a String that once held a long value keeps its
  // units on the heap, and must give the same tags.
  const std::vector<std::vector<unsigned short>> keys = {
      {},
      {'i', 'd'},
      {0},
      {'s', 'e', 'v', 'e', 'n', '7', '7'},
      {'e', 'i', 'g', 'h', 't', '8', '8', '8'},
      {'c', 'a', 'f', 0xE9},
      {0x80},
      {'a', 'b', 'c', 'd', 'e', 'f', 0x100},
      {'x', 0xFF7F},
  };
  for (const std::vector<unsigned short>& units : keys) {
    std::uint64_t expected = 0;
    const auto n = static_cast<unsigned>(units.size());
    const bool expectedAscii = htmlbuilder_detail::makeTag(units.data(), n, expected);
    cpp::lang::String inlineKey(std::string(20, 'z').c_str());  // leaves 'z' past a shorter length
    inlineKey.assign(units.data(), n);
    cpp::lang::String heapKey(std::string(100, 'w').c_str());
    heapKey.assign(units.data(), n);
    for (const cpp::lang::String* key : {&inlineKey, &heapKey}) {
      std::uint64_t tag = 1;
      EXPECT_EQ(htmlbuilder_detail::makeTag(*key, tag), expectedAscii) << n;
      if (expectedAscii) {
        EXPECT_EQ(tag, expected) << n;
      }
    }
  }
}
