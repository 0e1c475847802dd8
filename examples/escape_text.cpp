// The three forms of HTML escaping, as the README shows them.
#include <htmlbuilder/Escape.h>
#include <cstdio>
#include <string>
#include <vector>

int main() {
  // A String, for addItem: "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;".
  const cpp::lang::String name = htmlbuilder::escapeHtml("<b>Tom & Jerry</b>");

  // UTF-8 text as a std::string: "C++ &amp; templates".
  const std::string text = htmlbuilder::escapeHtmlUtf8("C++ & templates");

  // Into a buffer of your own. When the result does not fit, nothing is
  // written and the size it needs comes back.
  const char input[] = "it's";
  std::vector<char> buffer(4);
  std::size_t size = htmlbuilder::escapeHtmlUtf8(input, 4, buffer.data(), buffer.size());
  if (size > buffer.size()) {
    buffer.resize(size);
    size = htmlbuilder::escapeHtmlUtf8(input, 4, buffer.data(), buffer.size());
  }

  std::printf("%u units; %s; %.*s\n", name.length(), text.c_str(), static_cast<int>(size),
              buffer.data());  // 34 units; C++ &amp; templates; it&#39;s
}
