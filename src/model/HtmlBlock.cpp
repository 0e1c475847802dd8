// HtmlBlock: a set of items, copied deeply.
//
// Most blocks hold a handful of items (a table row's cells), so a map starts
// without a bucket array: up to kSmallBlockItems items live in the one
// bucket every map has inside itself, and a lookup passes over them by their
// kept hashes. At kSmallBlockItems the map takes buckets for the usual load
// factor of 1, so a large block is probed as before. What that saves and
// costs is measured in docs/benchmarks.md (peak memory).
#include <htmlbuilder/HtmlBlock.h>

#include "model/BlockSizing.h"

HtmlBlock::HtmlBlock() {
  keyMap.max_load_factor(htmlbuilder_detail::kSmallLoadFactor);
}
HtmlBlock::HtmlBlock(const HtmlBlock& other) = default;
HtmlBlock::~HtmlBlock() = default;

HtmlBlock& HtmlBlock::operator=(const HtmlBlock& other) {
  if (this != &other) {
    KeyMap copy(other.keyMap);  // copy first, so a failure leaves this block as it was
    keyMap.swap(copy);
  }
  return *this;
}

void HtmlBlock::addItem(const cpp::lang::String& key, const cpp::lang::String& value) {
  const KeyMap::iterator existing = keyMap.find(key);
  if (existing == keyMap.end()) {
    if (keyMap.size() == htmlbuilder_detail::kSmallBlockItems) {
      keyMap.max_load_factor(htmlbuilder_detail::kLoadFactor);  // buckets from the next insert on
    }
    keyMap.emplace(key, value);
    return;
  }
  // Replace the value in place: the copy is made before anything changes,
  // so a failed copy keeps the old value.
  cpp::lang::String copy(value);
  existing->second.swap(copy);
}
