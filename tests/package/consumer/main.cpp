// Builds a page from the template named on the command line with the
// installed library and prints it; on the way, finds items through
// getKeyMap() (the caller's own find, hashed by the library's KeyMapHash)
// and adds numbers.
#include <cpp/lang/Exception.h>
#include <htmlbuilder/Check.h>
#include <htmlbuilder/Escape.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each key that addItem stored (in the library) is found by a lookup
// compiled here: 10,000 numbered keys and a few beyond ASCII.
bool callerFindsEveryKey() {
  HtmlBuilder data;
  HtmlBlock* block = data.createHtmlBlock("keys");
  for (int i = 0; i < 10000; ++i) block->addItem("k" + std::to_string(i), i);
  block->addItem("caf\xC3\xA9", "x");
  block->addItem("\xE6\x97\xA5\xE6\x9C\xAC", "y");
  const KeyMap& items = block->getKeyMap();
  for (int i = 0; i < 10000; ++i) {
    const auto found = items.find(cpp::lang::String("k" + std::to_string(i)));
    if (found == items.end() || found->second.toUtf8() != std::to_string(i)) return false;
  }
  return items.count(cpp::lang::String("caf\xC3\xA9")) == 1 &&
         items.count(cpp::lang::String("\xE6\x97\xA5\xE6\x9C\xAC")) == 1 &&
         items.count(cpp::lang::String("k10000")) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!callerFindsEveryKey()) return 6;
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
  htmlbuilder::TemplateOptions options;  // the check for a template made with them
  options.escaping = htmlbuilder::Escaping::html;
  if (!htmlbuilder::checkTemplateFile(cpp::lang::String(argv[1]), options, &builder).empty())
    return 5;
  if (std::strcmp(htmlbuilder::severityName(htmlbuilder::Severity::kWarning), "warning") != 0)
    return 7;
  int length = 0;
  bool ok = false;
  char* page = builder.buildHtml(&length, &ok);
  std::fwrite(page, 1, static_cast<std::size_t>(length), stdout);
  std::free(page);
  return ok ? 0 : 1;
}
