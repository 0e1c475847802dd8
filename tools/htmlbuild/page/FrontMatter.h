// Content files: Markdown (.md) or HTML (.html) that an author writes, with
// its data at the top, as Hugo, Jekyll and Eleventy read them:
//
//   ---
//   title: Hello
//   date: 2024-05-01
//   tags: [c++, html]
//   ---
//   The *body*, in Markdown.
//
// The front matter is YAML between two lines "---" (the closing one may be
// "..."), or a JSON object that starts the file ("{" on its first line, as
// Hugo allows). Its members become the page's items and blocks as a JSON
// data file's do; the body becomes the raw item "content", Markdown
// rendered to HTML, HTML taken as it is.
#pragma once

#include "htmlbuild/page/PageData.h"

#include <htmlbuilder/Check.h>
#include <nlohmann/json.hpp>

#include <optional>

#include <stdexcept>
#include <string>
#include <string_view>

namespace htmlbuild {

// Why a content file cannot be used, as the line for the user.
class ContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The length of the well-formed UTF-8 sequence at `at` of `text` (1 to 4),
// or 0 where none starts (a stray or missing continuation byte, an
// overlong form, a surrogate, past U+10FFFF). Example: utf8LengthAt("\xC3\xA9", 0)
// is 2; utf8LengthAt("\xE9", 0) is 0.
std::size_t utf8LengthAt(std::string_view text, std::size_t at);

// Whether `path` names a content file: it ends in ".md" or ".html".
// Example: isContentFile("posts/hello.md").
bool isContentFile(const std::string& path);

// `path`'s file name without ".md", ".html" or ".json": what {name} stands
// for. Example: pageNameOf("posts/hello.md") is "hello".
std::string pageNameOf(const std::string& path);

// The data of a content file's `text`: its front matter's members (YAML
// scalars are taken as their text: `date: 2024-05-01` is the item
// "2024-05-01", `n: 1.50` is "1.50"), then "content", the body, rendered
// when `markdown`. A front matter member "content" is replaced by the
// body. Throws ContentError, naming `source` and the line and
// column in the file: "post.md:3:7: malformed YAML front matter: ...", or
// "post.md:4:3: $.tags[0]: a block item must be ...".
// Example: parseContentFile("---\nt: A\n---\n*x*\n", true, "a.md") has
// t = "A" and content = "<p><em>x</em></p>\n".
// Without `withBody`, only the front matter is read: no "content".
PageData parseContentFile(const std::string& text, bool markdown, const std::string& source,
                          bool withBody = true);

// The members of the YAML front matter `yaml` (the text between the
// fences, its first line the file's second), as parseContentFile takes
// them: a JSON object of strings and of lists of strings or of objects of
// strings. The flat reader (FlatYaml.h) reads the common form; yaml-cpp
// the rest, or everything without `flat` (for the test that holds the two
// equal). Throws ContentError as parseContentFile does.
// Example: readYamlFrontMatter("t: A\n", "a.md") is {"t": "A"}.
nlohmann::json readYamlFrontMatter(const std::string& yaml, const std::string& source,
                                   bool flat = true);

// Reads the data of a site page at `path`: a content file as above, or
// else JSON data (loadPageData). Returns false with `error` set (the
// file, and the line and column or the data's path) when it cannot.
// Without `withBody`, a content file gives its front matter alone.
bool loadSiteData(const std::string& path, PageData& data, std::string& error,
                  bool withBody = true);

// The warning for a content file at `path` whose front matter marks it a
// draft (`draft: true`, `yes` or `on`, in `data`, its data): htmlbuild gives
// no member a meaning of its own, so the page is built and listed, where
// Hugo and Jekyll leave it out. At the member's line in the front matter; nothing
// for another file, or a `draft` the file does not hold (shared data's).
// Example: draftWarning("posts/a.md", data) for "---\ndraft: true\n---\n" is
// a warning at 2:1, code "draft-built".
std::optional<htmlbuilder::Finding> draftWarning(const std::string& path, const PageData& data);

}  // namespace htmlbuild
