// The item model: hashing, items, blocks, ownership and copying.
#include "support/Render.h"

#include <cpp/lang/Exception.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using cpp::lang::String;

namespace {

// A block of one's own, for tests of copying (the constructor is protected).
class TestBlock : public HtmlBlock {};

const String* lookup(const KeyMap& map, const char* key) {
  const auto found = map.find(String(key));
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

TEST(HashString, WorkedValues) {
  EXPECT_EQ(hashString(String("")), 0xDEADBEEFu);
  EXPECT_EQ(hashString(String("abc")), 0xDEADC015u);
  // 15 units: every unit counts.
  EXPECT_EQ(hashString(String("aaaaaaaaaaaaaaa")), 0xDEADBEEFu + 15 * 'a');
  // 16 and 17 units: indices 0, 2, ..., 14 only.
  EXPECT_EQ(hashString(String("abababababababab")), 0xDEADBEEFu + 8 * 'a');
  // 32 units: stride 3, indices 0, 3, ..., 27 (10 units).
  EXPECT_EQ(hashString(String(std::string(32, 'b').c_str())), 0xDEADBEEFu + 10 * 'b');
}

TEST(HashString, KeysDifferingOnlyInUnsampledUnitsCollideButStayDistinct) {
  const String a("aaaaaaaaaaaaaaaXY");  // 17 units; index 15 and 16 are not sampled
  const String b("aaaaaaaaaaaaaaaZW");
  EXPECT_EQ(hashString(a), hashString(b));
  TestBlock block;
  block.addItem(a, String("1"));
  block.addItem(b, String("2"));
  ASSERT_EQ(block.getKeyMap().size(), 2u);
  EXPECT_EQ(block.getKeyMap().at(a), String("1"));
  EXPECT_EQ(block.getKeyMap().at(b), String("2"));
}

TEST(KeyMapHash, KeysThatShareAHashStringSumSpreadOverTheBuckets) {
  // Each family shares few hashString values: numbered keys ("k" and five
  // digits give 46 sums), anagrams, and long keys differing only in units
  // hashString does not sample.
  struct Family {
    const char* what;
    std::vector<String> keys;
  };
  std::vector<Family> families(3);
  families[0].what = "numbered";
  for (int i = 0; i < 30000; ++i) families[0].keys.emplace_back(("k" + std::to_string(i)).c_str());
  families[1].what = "anagrams";
  std::string word = "abcdefg";
  do {
    families[1].keys.emplace_back(word.c_str());
  } while (std::next_permutation(word.begin(), word.end()));
  families[2].what = "unsampled units";
  for (int i = 0; i < 10000; ++i) {
    std::string key(40, 'a');
    key[1] = static_cast<char>('a' + i % 26);  // stride 3 samples 0, 3, ..., 36 only
    key[2] = static_cast<char>('a' + i / 26 % 26);
    key[38] = static_cast<char>('a' + i / 676);
    families[2].keys.emplace_back(key.c_str());
  }
  for (const Family& family : families) {
    std::set<std::size_t> hashes;
    TestBlock block;
    for (const String& key : family.keys) {
      hashes.insert(KeyMapHash()(key));
      block.addItem(key, "v");
    }
    const KeyMap& map = block.getKeyMap();
    ASSERT_EQ(map.size(), family.keys.size()) << family.what;
    // A handful of collisions at most, even in 32 bits, and short chains.
    EXPECT_GE(hashes.size() + 8, family.keys.size()) << family.what;
    std::size_t longest = 0;
    for (std::size_t b = 0; b < map.bucket_count(); ++b)
      longest = std::max(longest, map.bucket_size(b));
    EXPECT_LE(longest, 12u) << family.what;
  }
}

TEST(HtmlBlock, AddItemKeepsOneEntryWithTheLatestValue) {
  TestBlock block;
  block.addItem("k", "first");
  block.addItem("k", "second");
  block.addItem("", "");
  const KeyMap& map = block.getKeyMap();
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(*lookup(map, "k"), String("second"));
  ASSERT_NE(lookup(map, ""), nullptr);
  EXPECT_TRUE(lookup(map, "")->isEmpty());
}

TEST(HtmlBlock, StoresItsOwnCopies) {
  TestBlock block;
  {
    String key("temporary-key-longer-than-the-inline-buffer");
    String value("v");
    block.addItem(key, value);
  }
  EXPECT_EQ(*lookup(block.getKeyMap(), "temporary-key-longer-than-the-inline-buffer"), String("v"));
}

TEST(HtmlBlock, CopiesAreDeep) {
  TestBlock original;
  original.addItem("a", "1");
  HtmlBlock copy(original);
  copy.addItem("b", "2");
  copy.addItem("a", "changed");
  EXPECT_EQ(original.getKeyMap().size(), 1u);
  EXPECT_EQ(*lookup(original.getKeyMap(), "a"), String("1"));

  TestBlock assigned;
  assigned.addItem("old", "x");
  assigned = original;
  EXPECT_EQ(assigned.getKeyMap().size(), 1u);
  EXPECT_EQ(lookup(assigned.getKeyMap(), "old"), nullptr);

  HtmlBlock& self = assigned;
  static_cast<HtmlBlock&>(assigned) = self;
  EXPECT_EQ(*lookup(assigned.getKeyMap(), "a"), String("1"));
}

TEST(HtmlBlock, BlocksOfEverySizeFindEveryItemAndLargeOnesKeepShortChains) {
  // Small blocks keep their items without a bucket array, larger ones take
  // buckets as they grow, and a block made after a large one of the same name
  // is sized from it: every way must find each item, keep the latest value,
  // copy whole, and leave a large map at most one item per bucket on average.
  for (const int count : {1, 5, 7, 8, 9, 12, 64, 1000}) {
    HtmlBuilder builder(String("page.html"));
    for (int round = 0; round < 3; ++round) {
      HtmlBlock* block = builder.createHtmlBlock("rows");
      for (int i = 0; i < count; ++i) {
        block->addItem(String(("key" + std::to_string(i)).c_str()), String("first"));
      }
      block->addItem("key0", "latest");
    }
    for (const HtmlBlock* block : builder.getBlocks().at(String("rows"))) {
      const HtmlBlock copy(*block);
      for (const KeyMap* map : {&block->getKeyMap(), &copy.getKeyMap()}) {
        ASSERT_EQ(map->size(), static_cast<std::size_t>(count)) << count;
        EXPECT_EQ(*lookup(*map, "key0"), String("latest")) << count;
        for (int i = 1; i < count; ++i) {
          const String* value = lookup(*map, ("key" + std::to_string(i)).c_str());
          ASSERT_NE(value, nullptr) << count << " items, key" << i;
          EXPECT_EQ(*value, String("first"));
        }
        EXPECT_EQ(lookup(*map, "absent"), nullptr);
        if (count > 8) {
          EXPECT_LE(map->load_factor(), 1.0f) << count;
        }
      }
    }
  }
}

TEST(HtmlBuilder, CreateHtmlBlockGivesDistinctBlocksInCallOrder) {
  HtmlBuilder builder(String("unused.html"));
  HtmlBlock* first = builder.createHtmlBlock("rows");
  HtmlBlock* other = builder.createHtmlBlock("");
  HtmlBlock* second = builder.createHtmlBlock("rows");
  EXPECT_NE(first, second);
  EXPECT_NE(first, other);
  first->addItem("n", "1");
  EXPECT_EQ(second->getKeyMap().size(), 0u);
  EXPECT_EQ(other->getKeyMap().size(), 0u);
}

TEST(HtmlBuilder, SaveHtmlThrowsNotImplemented) {
  HtmlBuilder builder(String("unused.html"));
  EXPECT_THROW(builder.saveHtml(String("")), cpp::lang::NotImplementedException);
  EXPECT_THROW(builder.saveHtml(String("/tmp/out.html")), cpp::lang::Exception);
}

TEST(HtmlBuilder, ConstructionTouchesNoFile) {
  HtmlBuilder builder(String("/no/such/dir/page.html"));
  builder.addItem("a", "b");
  SUCCEED();
}

namespace {

// Renders `builder` on a section template, showing its items and blocks.
std::string renderModel(const HtmlBuilder& builder) {
  return testsupport::build(builder).bytes;
}

const char kModelTemplate[] = "[%t%]:[%%block=r%]\n<[%n%]>[%%end%]\n.";

}  // namespace

TEST(HtmlBuilder, CopiesOwnTheirOwnBlocks) {
  testsupport::TempDir dir;
  const String path(dir.write("m.html", kModelTemplate).c_str());
  HtmlBuilder original(path);
  original.addItem("t", "T");
  HtmlBlock* first = original.createHtmlBlock("r");
  first->addItem("n", "1");
  original.createHtmlBlock("x")->addItem("n", "never shown");

  HtmlBuilder copy(original);
  first->addItem("n", "changed in the original");
  copy.createHtmlBlock("r")->addItem("n", "2");
  copy.addItem("t", "C");
  EXPECT_EQ(renderModel(original), "T:<changed in the original>.");
  EXPECT_EQ(renderModel(copy), "C:<1><2>.");

  HtmlBuilder assigned(String("elsewhere.html"));
  assigned.createHtmlBlock("r")->addItem("n", "dropped");
  assigned = copy;
  EXPECT_EQ(renderModel(assigned), "C:<1><2>.");
  assigned = static_cast<const HtmlBuilder&>(assigned);  // self-assignment keeps everything
  EXPECT_EQ(renderModel(assigned), "C:<1><2>.");
}

TEST(HtmlBuilder, TopLevelItemsAreNotBlockItems) {
  testsupport::TempDir dir;
  HtmlBuilder builder(String(dir.write("m.html", kModelTemplate).c_str()));
  builder.addItem("n", "top");
  builder.addItem("t", "T");
  builder.createHtmlBlock("r");
  EXPECT_EQ(renderModel(builder), "T:<[%n%]>.");
}
