// Read-only lookups into the item model, as rendering uses them.
#pragma once

#include <htmlbuilder/HtmlBuilder.h>

namespace htmlbuilder_detail {

// The value of `key` in `items`, or null when there is none.
inline const cpp::lang::String* findItem(const KeyMap& items, const cpp::lang::String& key) {
  const KeyMap::const_iterator found = items.find(key);
  return found == items.end() ? nullptr : &found->second;
}

// The blocks made under `name`, or null when there are none.
inline const BlockList* findBlocks(const BlockMap& blocks, const cpp::lang::String& name) {
  const BlockMap::const_iterator found = blocks.find(name);
  return found == blocks.end() ? nullptr : &found->second;
}

}  // namespace htmlbuilder_detail
