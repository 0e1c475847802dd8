// Building a page from template bytes in one call, for tests.
#pragma once

#include "support/TempDir.h"

#include <cpp/text/UTF8Conversion.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdlib>
#include <string>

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

}  // namespace testsupport
