// md4c's HTML renderer, with the flags of GitHub's dialect.
#include "htmlbuild/page/Markdown.h"

#include <md4c-html.h>

#include <new>

namespace htmlbuild {

namespace {

void append(const MD_CHAR* text, MD_SIZE size, void* html) {
  static_cast<std::string*>(html)->append(text, size);
}

constexpr unsigned kGitHubFlags =
    MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_TASKLISTS;

}  // namespace

std::string markdownToHtml(std::string_view text) {
  std::string html;
  html.reserve(text.size() + text.size() / 2);  // HTML runs a fifth or so longer
  // md_html fails only when it cannot get memory.
  if (md_html(text.data(), static_cast<MD_SIZE>(text.size()), append, &html, kGitHubFlags, 0) !=
      0) {
    throw std::bad_alloc();
  }
  return html;
}

}  // namespace htmlbuild
