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

#include <htmlbuilder/HtmlBlock.h>

#include <cpp/lang/String.h>

#include <map>
#include <vector>

// The blocks made under one name, first-made first. Never empty.
using BlockList = std::vector<HtmlBlock*>;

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
  // changes.
  const KeyMap& getItems() const noexcept { return items.getKeyMap(); }
  const BlockMap& getBlocks() const noexcept { return blocks; }

 private:
  // Renders this builder's items and blocks; changes nothing.
  friend class htmlbuilder::Template;

  cpp::lang::String templatePath;
  HtmlBlock items;
  BlockMap blocks;
};
