// Rendering a htmlbuilder::Template in one call, for tests, and reading a
// fixture back.
#pragma once

#include "support/Render.h"

#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Takes apart a page from malloc with its length and flag, freeing it.
inline Page takePage(char* raw, int length, bool ok) {
  Page page;
  page.ok = ok;
  page.length = length;
  if (raw != nullptr && length >= 0) {
    page.bytes.assign(raw, static_cast<std::size_t>(length));
    page.terminated = raw[length] == '\0';
  }
  std::free(raw);
  return page;
}

// Renders `t` with `builder`'s items and blocks.
inline Page renderPage(const htmlbuilder::Template& t, const HtmlBuilder& builder) {
  int length = -1;
  bool ok = false;
  char* raw = t.render(builder, &length, &ok);
  return takePage(raw, length, ok);
}

// The bytes of the file at `path` (empty when it cannot be read).
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace testsupport
