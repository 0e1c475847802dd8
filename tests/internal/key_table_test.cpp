// KeyTable: each key resolves to what KeyMap::find gives, whether the map
// is walked (small maps) or asked key by key (large ones).
#include "render/KeyTable.h"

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
