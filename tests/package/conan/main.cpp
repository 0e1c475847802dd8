// Renders a page with contextual escaping from the Conan package; fails
// unless the value was escaped for its attribute.
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstdio>
#include <string>

int main() {
  const char text[] = "<a title=\"[%name%]\">[%name%]</a>\n";
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::contextual;
  const auto page = htmlbuilder::Template::fromBytes(text, sizeof text - 1, options);
  HtmlBuilder data;
  data.addItem("name", "\"<x>");
  std::string html;
  if (!page.renderTo(data, html)) return 1;
  std::fputs(html.c_str(), stdout);
  return html == "<a title=\"&quot;&lt;x&gt;\">&quot;&lt;x&gt;</a>\n" ? 0 : 2;
}
