// Markdown to HTML: CommonMark with the GitHub extensions authors expect
// (tables, strikethrough, autolinks, task lists), through md4c.
#pragma once

#include <string>
#include <string_view>

namespace htmlbuild {

// The HTML of the Markdown `text`. Raw HTML in it is kept as it is: the
// author's, as a template is. Throws std::bad_alloc when memory runs out.
// Example: markdownToHtml("# A\n~~b~~\n") is "<h1>A</h1>\n<p><del>b</del></p>\n".
std::string markdownToHtml(std::string_view text);

}  // namespace htmlbuild
