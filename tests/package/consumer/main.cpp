// Builds a page from the template named on the command line with the
// installed library and prints it.
#include <cpp/lang/Exception.h>
#include <htmlbuilder/Check.h>
#include <htmlbuilder/Escape.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HtmlBuilder builder{cpp::lang::String(argv[1])};
  builder.addItem("title", htmlbuilder::escapeHtml("Installed"));
  if (htmlbuilder::escapeHtmlUtf8("<&>") != "&lt;&amp;&gt;") return 4;
  builder.createHtmlBlock("rows")->addItem("n", "1");
  builder.createHtmlBlock("rows")->addItem("n", "2");
  try {
    builder.saveHtml("x");
    return 3;
  } catch (const cpp::lang::NotImplementedException&) {
  }
  // The template and the data match: a check finds nothing.
  if (!htmlbuilder::checkTemplateFile(cpp::lang::String(argv[1]), &builder).empty()) return 5;
  int length = 0;
  bool ok = false;
  char* page = builder.buildHtml(&length, &ok);
  std::fwrite(page, 1, static_cast<std::size_t>(length), stdout);
  std::free(page);
  return ok ? 0 : 1;
}
