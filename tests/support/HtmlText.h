// Text as an HTML page shows it, for the expected pages of tests: the
// escaping rules written out plainly, independent of the library's own code.
#pragma once

#include <string>

namespace testsupport {

// `text` with & < > " and ' written as &amp; &lt; &gt; &quot; and &#39;.
// Example: htmlText("a<b") == "a&lt;b".
inline std::string htmlText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace testsupport
