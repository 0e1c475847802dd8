// Lists the files of a folder as an HTML page: the README's quick start.
// File names are the user's text, so each is HTML-escaped before it is added.
//
//   list_files examples/list.html ~/Downloads > files.html
#include <htmlbuilder/Escape.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;  // usage: list_files TEMPLATE FOLDER
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    names.insert(entry.path().filename().u8string());
  }

  HtmlBuilder builder{cpp::lang::String(argv[1])};
  builder.addItem("title", htmlbuilder::escapeHtml(argv[2]));
  for (const std::string& name : names) {
    HtmlBlock* row = builder.createHtmlBlock("rows");             // owned by the builder
    row->addItem("name", htmlbuilder::escapeHtml(name.c_str()));  // "<" becomes "&lt;"
  }
  int length = 0;
  bool ok = false;
  char* page = builder.buildHtml(&length, &ok);  // never throws for a bad template
  std::fwrite(page, 1, length, stdout);
  std::free(page);  // the page is yours
  return ok ? 0 : 1;
}
