// HtmlBuilder: builds a page from a template file and named items.
//
//   HtmlBuilder builder("/srv/templates/files.html");
//   builder.addItem("title", "My files");
//   for (const File& f : files) {
//     HtmlBlock* row = builder.createHtmlBlock("rows");
//     row->addItem("name", f.name);
//     row->addItem("size", f.size);
//   }
//   int length = 0;
//   bool ok = false;
//   char* page = builder.buildHtml(&length, &ok);
//   ... use page[0, length) ...
//   std::free(page);
#pragma once

#include <htmlbuilder/Export.h>
#include <htmlbuilder/HtmlBlock.h>

#include <cpp/lang/String.h>

#include <map>
#include <vector>

// The blocks made under one name, first-made first. Never empty.
using BlockList = std::vector<HtmlBlock*>;

// Block names in the order of String::compare. Inline, a pure helper no
// release can change: it is BlockMap's order, which the caller's code and
// the library's share.
struct BlockNameLess {
  bool operator()(const cpp::lang::String& a, const cpp::lang::String& b) const noexcept {
    return a.compare(b) < 0;
  }
};

// Block name to the blocks made under that name.
using BlockMap = std::map<cpp::lang::String, BlockList, BlockNameLess>;

namespace htmlbuilder {
class Template;
}

class HTMLBUILDER_API HtmlBuilder {
 public:
  // A builder for the template at `templatePath`. No file is touched: a
  // path that names no file shows only when a page is built.
  explicit HtmlBuilder(const cpp::lang::String& templatePath);
  // A builder without a template, for data that htmlbuilder::Template or
  // TemplateCache renders. buildHtml on it returns the error page for
  // "no template path" with the flag false.
  // Example: HtmlBuilder data; data.addItem("title", "Home");
  //          page.render(data, &length, &ok);
  HtmlBuilder();
  // A full copy: path, items, and a copy of every block under its name. The
  // copy owns its blocks; pointers into the source stay with the source.
  HtmlBuilder(const HtmlBuilder& other);
  // Replaces path, items and blocks by copies of the other's. Pointers to
  // this builder's earlier blocks become invalid. Strong guarantee.
  HtmlBuilder& operator=(const HtmlBuilder& other);
  // Destroys every block this builder made.
  ~HtmlBuilder();

  // Sets a top-level item; see HtmlBlock::addItem. Blocks never see it.
  void addItem(const cpp::lang::String& key, const cpp::lang::String& value);
  // The same overloads as HtmlBlock's: UTF-8 text, numbers as std::to_chars
  // writes them (addItem("count", 3) gives "3"), char8_t text in C++20; a
  // char, bool, null pointer or long double does not compile.
  void addItem(const cpp::lang::String& key, const char* value);
  void addItem(const cpp::lang::String& key, int value);
  void addItem(const cpp::lang::String& key, long value);
  void addItem(const cpp::lang::String& key, long long value);
  void addItem(const cpp::lang::String& key, unsigned value);
  void addItem(const cpp::lang::String& key, unsigned long value);
  void addItem(const cpp::lang::String& key, unsigned long long value);
  void addItem(const cpp::lang::String& key, float value);
  void addItem(const cpp::lang::String& key, double value);
  void addItem(const cpp::lang::String& key, char value) = delete;
  void addItem(const cpp::lang::String& key, wchar_t value) = delete;
  void addItem(const cpp::lang::String& key, char16_t value) = delete;
  void addItem(const cpp::lang::String& key, char32_t value) = delete;
  void addItem(const cpp::lang::String& key, bool value) = delete;
  void addItem(const cpp::lang::String& key, std::nullptr_t value) = delete;
  void addItem(const cpp::lang::String& key, long double value) = delete;
#if defined(__cpp_char8_t) && defined(__cpp_lib_char8_t)
  // See HtmlBlock's: compiled into the caller, the same in every release.
  template <typename Utf8, typename = htmlbuilder::detail::IfChar8Text<Utf8>>
  void addItem(const cpp::lang::String& key, const Utf8& value) {
    addItem(key, htmlbuilder::detail::stringOfChar8(value));
  }
  void addItem(const cpp::lang::String& key, char8_t value) = delete;
#endif

  // A new, empty block under `name` (any name, the empty one included),
  // listed after the blocks made earlier under that name. The builder owns
  // it: the pointer stays valid until the builder is destroyed; never delete
  // it. On failure (std::bad_alloc) the builder is as it was.
  HtmlBlock* createHtmlBlock(const cpp::lang::String& name);

  // Reads the template anew and returns the page: a NUL-terminated byte
  // string from malloc, which the caller releases with free. `outLength`
  // (optional) receives its length in bytes without the NUL. `outOk`
  // (optional) is set to true, or to false when the build failed; the page
  // is then the error page (or the bare failure message). Reading and
  // expanding the template never throws; only a failure while the error
  // page itself is made (std::bad_alloc, say) reaches the caller.
  char* buildHtml(int* outLength, bool* outOk) const;

  // Not provided: always throws cpp::lang::NotImplementedException and
  // changes nothing.
  void saveHtml(const cpp::lang::String& path);

  // The top-level items and the blocks by name, read only: what a page of
  // this builder is filled from (a template check compares them with the
  // template's names). Valid while the builder lives; they show later
  // changes. Inline, pure helpers no release can change: the members they
  // show are part of the builder's fixed layout.
  const KeyMap& getItems() const noexcept {
    return items.getKeyMap();
  }
  const BlockMap& getBlocks() const noexcept {
    return blocks;
  }

 private:
  // Renders this builder's items and blocks; changes nothing.
  friend class htmlbuilder::Template;

  cpp::lang::String templatePath;
  HtmlBlock items;
  BlockMap blocks;
};
