// HtmlBlock: a set of items, copied deeply.
#include <htmlbuilder/HtmlBlock.h>

HtmlBlock::HtmlBlock() = default;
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
    keyMap.emplace(key, value);
    return;
  }
  // Replace the value in place: the copy is made before anything changes,
  // so a failed copy keeps the old value.
  cpp::lang::String copy(value);
  existing->second.swap(copy);
}
