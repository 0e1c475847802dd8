// Building a page from template bytes in one call, for tests.
#pragma once

#include "support/Piece.h"
#include "support/TempDir.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct Page {
  std::string bytes;
  int length = -1;
  bool ok = false;
  bool terminated = false;  // a NUL right after the last byte
};

// Builds `builder` and takes the page apart, freeing it.
inline Page build(const HtmlBuilder& builder) {
  Page page;
  char* raw = builder.buildHtml(&page.length, &page.ok);
  if (raw != nullptr && page.length >= 0) {
    page.bytes.assign(raw, static_cast<std::size_t>(page.length));
    page.terminated = raw[page.length] == '\0';
  }
  std::free(raw);
  return page;
}

// Items as UTF-8 keys and values, in the order they are added.
using Items = std::vector<std::pair<std::string, std::string>>;

// A block to create: its name and its items.
struct Block {
  std::string name;
  Items items;
};

// `n` dots, to move a template's tags to a piece boundary: ordinary text,
// holding none of the bytes tags are made of ("[", "%", "=", quote, "e").
inline std::string filler(std::size_t n) {
  return std::string(n, '.');
}

// Builds the page of `templateBytes`, written to a fresh folder, with the
// top-level `items` and the `blocks`, created in order. Keys, values and
// names are UTF-8, NUL bytes included, as a String takes a std::string.
inline Page render(const std::string& templateBytes, const Items& items,
                   const std::vector<Block>& blocks = {}) {
  TempDir dir;
  HtmlBuilder builder(dir.write("page.html", templateBytes));
  for (const auto& item : items) builder.addItem(item.first, item.second);
  for (const Block& block : blocks) {
    HtmlBlock* made = builder.createHtmlBlock(block.name);
    for (const auto& item : block.items) made->addItem(item.first, item.second);
  }
  return build(builder);
}

}  // namespace testsupport
