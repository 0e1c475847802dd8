// Uses HtmlBuilder and nothing of the platform layer, so that a linker with
// --as-needed keeps libhtmlbuilder alone among the program's libraries: the
// library must find libcppplatform by itself. An empty builder has no
// template, so the page is the error page; it is printed all the same.
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdio>
#include <cstdlib>

int main() {
  const HtmlBuilder builder;
  int length = 0;
  bool ok = true;
  char* page = builder.buildHtml(&length, &ok);
  std::fwrite(page, 1, static_cast<std::size_t>(length), stdout);
  std::free(page);
  return ok ? 1 : 0;
}
