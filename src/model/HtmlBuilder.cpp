// HtmlBuilder's model: its path, its top-level items and the blocks it owns.
// Building the page lives with the renderer.
#include <htmlbuilder/HtmlBuilder.h>

#include "model/BlockSizing.h"

#include <cpp/lang/Exception.h>

#include <memory>
#include <utility>

namespace {

// Deletes every block listed in `blocks`; the lists themselves stay.
void deleteBlocks(BlockMap& blocks) noexcept {
  for (BlockMap::value_type& entry : blocks) {
    for (HtmlBlock* block : entry.second) delete block;
  }
}

// Copies every block of `source` into `target` (which must be empty), so that
// `target` owns the copies. On failure the copies made so far are freed and
// `target` is left empty.
void copyBlocks(const BlockMap& source, BlockMap& target) {
  try {
    for (const BlockMap::value_type& entry : source) {
      BlockList& list = target.emplace(entry.first, BlockList()).first->second;
      list.reserve(entry.second.size());
      for (const HtmlBlock* block : entry.second) {
        std::unique_ptr<HtmlBlock> copy(new HtmlBlock(*block));
        list.push_back(copy.release());  // cannot fail: reserved
      }
    }
  } catch (...) {
    deleteBlocks(target);
    target.clear();
    throw;
  }
}

}  // namespace

HtmlBuilder::HtmlBuilder(const cpp::lang::String& templatePath) : templatePath(templatePath) {}

HtmlBuilder::HtmlBuilder() = default;

HtmlBuilder::HtmlBuilder(const HtmlBuilder& other)
    : templatePath(other.templatePath), items(other.items) {
  copyBlocks(other.blocks, blocks);
}

HtmlBuilder& HtmlBuilder::operator=(const HtmlBuilder& other) {
  if (this == &other) return *this;
  HtmlBuilder copy(other);  // all copying happens here; the swaps cannot fail
  templatePath.swap(copy.templatePath);
  items.keyMap.swap(copy.items.keyMap);
  blocks.swap(copy.blocks);
  return *this;  // `copy` now destroys this builder's former blocks
}

HtmlBuilder::~HtmlBuilder() {
  deleteBlocks(blocks);
}

void HtmlBuilder::addItem(const cpp::lang::String& key, const cpp::lang::String& value) {
  items.addItem(key, value);
}

HtmlBlock* HtmlBuilder::createHtmlBlock(const cpp::lang::String& name) {
  std::unique_ptr<HtmlBlock> block(new HtmlBlock());
  const BlockMap::iterator existing = blocks.find(name);
  if (existing == blocks.end()) {
    blocks.emplace(name, BlockList(1, block.get()));
  } else {
    // Blocks of one name tend to hold the same items: a large one gets the
    // buckets of the block before it at once instead of growing into them.
    const KeyMap& previous = existing->second.back()->keyMap;
    if (previous.size() > htmlbuilder_detail::kSmallBlockItems) {
      block->keyMap.max_load_factor(htmlbuilder_detail::kLoadFactor);
      block->keyMap.reserve(previous.size());
    }
    existing->second.push_back(block.get());
  }
  return block.release();
}

void HtmlBuilder::saveHtml(const cpp::lang::String& /*path*/) {
  throw cpp::lang::NotImplementedException();
}
