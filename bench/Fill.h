// A workload's data in an HtmlBuilder, as every benchmark of ours builds it.
// Header-only, so that bench/ab.sh compiles it against each tree's library.
#pragma once

#include "Workloads.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <string>
#include <vector>

namespace bench {

inline cpp::lang::String toString(const std::string& utf8) {
  return cpp::lang::String(utf8.data(), static_cast<unsigned>(utf8.size()));
}

// Fills `builder` with the workload's items and the blocks of its section.
inline void fill(HtmlBuilder& builder, const Workload& w) {
  for (const Item& item : w.items) builder.addItem(toString(item.first), toString(item.second));
  const cpp::lang::String rows("rows");
  cpp::lang::String keys[5];
  for (int i = 0; i < 5; ++i) keys[i] = cpp::lang::String(kRowKeys[i]);
  for (const std::vector<std::string>& row : w.rows) {
    HtmlBlock* block = builder.createHtmlBlock(rows);
    for (int i = 0; i < 5; ++i) block->addItem(keys[i], toString(row[i]));
  }
}

}  // namespace bench
