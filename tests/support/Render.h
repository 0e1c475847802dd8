// Building a page from template bytes in one call, for tests.
#pragma once

#include "support/TempDir.h"

#include <cpp/text/UTF8Conversion.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline std::string utf8(const cpp::lang::String& s) {
  cpp::text::UTF8Conversion conversion;
  std::string bytes(conversion.getCharCount(s), '\0');
  bytes.resize(conversion.toChar(s, &bytes[0], static_cast<unsigned>(bytes.size())));
  return bytes;
}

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

// The platform string that UTF-8 `bytes` (NUL bytes included) decode to.
inline cpp::lang::String fromBytes(const std::string& bytes) {
  return cpp::lang::String(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// `n` dots, to move a template's tags to a chunk boundary: ordinary text,
// holding none of the bytes tags are made of ("[", "%", "=", quote, "e").
inline std::string filler(std::size_t n) {
  return std::string(n, '.');
}

// Builds the page of `templateBytes`, written to a fresh folder, with the
// top-level `items` and the `blocks`, created in order.
inline Page render(const std::string& templateBytes, const Items& items,
                   const std::vector<Block>& blocks = {}) {
  TempDir dir;
  HtmlBuilder builder(cpp::lang::String(dir.write("page.html", templateBytes).c_str()));
  for (const auto& item : items) builder.addItem(fromBytes(item.first), fromBytes(item.second));
  for (const Block& block : blocks) {
    HtmlBlock* made = builder.createHtmlBlock(fromBytes(block.name));
    for (const auto& item : block.items)
      made->addItem(fromBytes(item.first), fromBytes(item.second));
  }
  return build(builder);
}

}  // namespace testsupport
