// ItemFinder: the same answers as KeyMap::find, before and after it builds
// its own table, for keys given as template bytes.
#include "render/ItemFinder.h"

#include "model/ItemLookup.h"

#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <string>
#include <vector>

using htmlbuilder_detail::findItem;
using htmlbuilder_detail::ItemFinder;

TEST(ItemFinder, AnswersAsTheMapDoesBeforeAndAfterItsTable) {
  // Numbered keys share hashString sums; non-ASCII, empty and NUL-holding
  // keys take the slower ways.
  HtmlBuilder builder(cpp::lang::String("unused"));
  HtmlBlock& block = *builder.createHtmlBlock("b");
  std::vector<std::string> present;
  for (int i = 0; i < 300; ++i) present.push_back("k" + std::to_string(i));
  present.push_back("");
  present.push_back("caf\xC3\xA9");
  present.push_back(std::string("nul\0byte", 8));
  present.push_back("a key longer than twenty-four units");
  present.push_back("seven77");   // the longest key that is its own tag
  present.push_back("eight888");  // the shortest that is hashed
  for (const std::string& key : present) {
    block.addItem(key, "value of " + key);
  }
  std::vector<std::string> asked = present;
  for (const char* absent : {"k300", "k-1", "K1", "k01", "caf", "caf\xC3\xA9s", "\xC3", " k1",
                             "seven7", "seven777", "eight88", "eight8888", "eight889"}) {
    asked.push_back(absent);
  }
  const KeyMap& items = block.getKeyMap();
  // As bytes, a key is also asked for with bytes after it that may be read
  // but are no part of it: the "%" that closes it, then bytes of every kind.
  const std::string after("%]\xFF\x80zz\0k1", 9);
  for (const bool moreReadable : {false, true}) {
    ItemFinder finder(items);
    // Three rounds: the first lookups go to the map, the later to the table.
    for (int round = 0; round < 3; ++round) {
      for (const std::string& key : asked) {
        const cpp::lang::String wanted(key.data(), static_cast<unsigned>(key.size()));
        const std::string padded = key + after;
        const char* first = padded.data();
        const char* last = first + key.size();
        const cpp::lang::String* got =
            finder.find(first, last, moreReadable ? last + after.size() : last);
        EXPECT_EQ(got, findItem(items, wanted))
            << "key \"" << key << "\", round " << round << (moreReadable ? ", more readable" : "");
      }
    }
  }
}
