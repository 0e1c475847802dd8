// Renders one page for the browser tests: a template file, an escaping
// mode and a file of values, to standard output. A template that contextual
// escaping refuses exits 3 with the reason on standard error.
//
//   render_page page.html contextual values.bin [rawKey...]
//
// The values file holds NUL-terminated fields in pairs: a key and its value
// (a top-level item), or "\1block" and a name, which starts a block of that
// name; the pairs after it are the block's items, up to the next "\1block".
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

htmlbuilder::Escaping escapingNamed(const std::string& name) {
  if (name == "none") return htmlbuilder::Escaping::none;
  if (name == "html") return htmlbuilder::Escaping::html;
  if (name == "contextual") return htmlbuilder::Escaping::contextual;
  std::cerr << "unknown escaping: " << name << "\n";
  std::exit(2);
}

std::vector<std::string> readFields(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (std::size_t at = bytes.find('\0'); at != std::string::npos; at = bytes.find('\0', begin)) {
    fields.push_back(bytes.substr(begin, at - begin));
    begin = at + 1;
  }
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: render_page TEMPLATE none|html|contextual VALUES [RAWKEY...]\n";
    return 2;
  }
  htmlbuilder::TemplateOptions options;
  options.escaping = escapingNamed(argv[2]);
  for (int i = 4; i < argc; ++i) options.rawKeys.push_back(argv[i]);
  htmlbuilder::Template page = htmlbuilder::Template::fromBytes("", 0);
  try {
    page = htmlbuilder::Template::fromFile(argv[1], options);
  } catch (const htmlbuilder::TemplateRefused& refused) {
    std::cerr << refused.getMessage(0).toUtf8() << "\n";
    return 3;  // refused: the browser tests assert it
  }

  HtmlBuilder builder(argv[1]);
  HtmlBlock* block = nullptr;
  const std::vector<std::string> fields = readFields(argv[3]);
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i] == "\1block") {
      block = builder.createHtmlBlock(fields[i + 1]);
    } else if (block != nullptr) {
      block->addItem(fields[i], fields[i + 1]);
    } else {
      builder.addItem(fields[i], fields[i + 1]);
    }
  }
  int length = 0;
  bool ok = false;
  char* html = page.render(builder, &length, &ok);
  std::fwrite(html, 1, static_cast<std::size_t>(length), stdout);
  std::free(html);
  return ok ? 0 : 1;
}
