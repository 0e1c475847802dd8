// htmlbuilder::TemplateCache: the Templates of template files, each read
// once and read again when its file changed; for a server that renders the
// same few templates for every request.
//
//   htmlbuilder::TemplateCache cache;  // one for the whole program
//   ...
//   // For each request, on any thread:
//   HtmlBuilder builder("/srv/templates/files.html");
//   builder.addItem("title", "My files");
//   int length = 0;
//   bool ok = false;
//   char* html = cache.render("/srv/templates/files.html", builder, &length, &ok);
//   ... send html[0, length) ...
//   std::free(html);
//
// Each get or render asks the system for the file's status (one call, no
// read): when its size, its time of last write (to the nanosecond where the
// file system keeps it) or its identity (device and inode, or volume and
// file index on Windows: a file replaced by rename) differs from what it was
// when the Template was read, the file is read again. So an edited template
// shows in the next render, as with buildHtml.
//
// The cache is the one object of the library that takes a lock: one mutex
// around its index, never held while a file is read or a page rendered.
// Any number of threads may use one cache at once. It holds at most
// `maxTemplates` templates and `maxBytes` template bytes (Template::size);
// the least recently used go first, and a template larger than `maxBytes`
// is read and rendered but not kept. A Template handed out stays valid for
// as long as its holder keeps it, whatever the cache does meanwhile.
#pragma once

#include <htmlbuilder/Export.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <memory>

namespace htmlbuilder_detail {
struct CacheState;
}

namespace htmlbuilder {

class HTMLBUILDER_API TemplateCache {
 public:
  static constexpr std::size_t kDefaultMaxTemplates = 256;
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;  // 64 MiB

  // An empty cache with the default limits.
  TemplateCache();
  // An empty cache for at most `maxTemplates` templates of `maxBytes` bytes
  // in all (0 templates: nothing is kept).
  TemplateCache(std::size_t maxTemplates, std::size_t maxBytes);
  ~TemplateCache();
  TemplateCache(const TemplateCache&) = delete;
  TemplateCache& operator=(const TemplateCache&) = delete;

  // The Template of the file at `path`: the one already held when the file
  // is unchanged, else the file read anew (Template::fromFile), which then
  // replaces the one held. Throws what Template::fromFile throws: a
  // cpp::lang::Exception with buildHtml's message when the file vanished or
  // cannot be read (its old Template is then dropped), std::bad_alloc when
  // memory fails (the cache is then as it was).
  // Example: cache.get("page.html")->render(builder, &length, &ok).
  std::shared_ptr<const Template> get(const cpp::lang::String& path);

  // get(path)->render(builder, outLength, outOk), except that a failure to
  // get the Template gives the error page for `path` and a false flag, just
  // as buildHtml of a builder on `path` would.
  char* render(const cpp::lang::String& path, const HtmlBuilder& builder, int* outLength,
               bool* outOk);

  // The count of templates held.
  std::size_t size() const;
  // The template bytes held, in all.
  std::size_t bytes() const;
  // Drops every template held.
  void clear();

 private:
  htmlbuilder_detail::CacheState* state_;
};

}  // namespace htmlbuilder
