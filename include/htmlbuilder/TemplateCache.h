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
// read; at most every setCheckInterval, when set) and compares it with what
// it was when the Template was read. On Linux a path named in full (from
// "/", with no symbolic link on the way, on a local file system) is watched
// instead: the file and every folder on its way, from the first read on. A
// get then makes one cheap system call to see that no event came, and asks
// for the status only after one did; an event is queued before the write,
// rename or mount that made it returns, so the rules below hold as they are.
// Elsewhere, for other paths, or when the system has no watch left, each get
// asks for the status. (A watching cache holds three descriptors, closed with
// it. A file written through a memory map sends no event and its status may
// lag: such a writer calls forget. Permissions taken from a folder on the
// way are no event either.) The status is compared with the one of
// the last read:
//   - The same size, time of last write (to the nanosecond where the file
//     system keeps it) and identity (device and inode, or volume and file
//     index on Windows): the held Template serves.
//   - A new identity, a file put there by rename (which is atomic), or a
//     path read for the first time: the file is read at once. So a template
//     deployed by writing it beside its path and renaming it over the path
//     shows in the next render, with no delay. (A file system may give the
//     new file the inode number that the old one freed; it then looks like
//     the same file changed in place, and shows within the settle time.)
//   - The same identity with a new size or time: the file is being changed
//     in place, and no status can tell a file cut mid-write from a finished
//     one. It is read once it has been quiet for the settle time
//     (kDefaultSettleTime, 150 ms, or setSettleTime): its last write is at
//     least that long ago, or the cache saw it unchanged for that long.
//     Until then the held Template serves, and when the file changes while
//     it is read, the held Template serves on and the read is dropped. So
//     an editor's save shows within the settle time, and a page is never
//     built from a half-written file that had a version before.
//
// The cache is the one object of the library that takes a lock: one mutex
// around its index, never held while a file is read or a page rendered.
// Any number of threads may use one cache at once. A thread that renders a
// watched template that is the most recently used one serves it from a memo
// of its own, without the lock, so that threads do not contend; the memo
// keeps a reference to up to four templates, which may outlive their
// eviction until the thread renders through the cache again or ends. It holds at most
// `maxTemplates` templates and `maxBytes` template bytes (Template::size);
// the least recently used go first, and a template larger than `maxBytes`
// is read and rendered but not kept. A Template handed out stays valid for
// as long as its holder keeps it, whatever the cache does meanwhile.
#pragma once

#include <htmlbuilder/Export.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cpp/lang/String.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace htmlbuilder_detail {
struct CacheState;
}

namespace htmlbuilder {

class HTMLBUILDER_API TemplateCache {
 public:
  static constexpr std::size_t kDefaultMaxTemplates = 256;
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;  // 64 MiB
  // How long a file changed in place must be quiet before it is read again.
  static constexpr std::chrono::milliseconds kDefaultSettleTime{150};

  // An empty cache with the default limits.
  TemplateCache();
  // An empty cache for at most `maxTemplates` templates of `maxBytes` bytes
  // in all (0 templates: nothing is kept).
  TemplateCache(std::size_t maxTemplates, std::size_t maxBytes);
  // An empty cache with the default limits whose templates are made with
  // `options` (Template::fromFile(path, options)).
  // Example: TemplateOptions options;
  //          options.escaping = Escaping::contextual;
  //          TemplateCache cache(options);
  explicit TemplateCache(const TemplateOptions& options);
  ~TemplateCache();
  TemplateCache(const TemplateCache&) = delete;
  TemplateCache& operator=(const TemplateCache&) = delete;

  // The Template of the file at `path`: the one already held when the file
  // is unchanged (or changed in place and not yet quiet), else the file read
  // anew (Template::fromFile), which then replaces the one held. Throws what
  // Template::fromFile throws: a cpp::lang::Exception with buildHtml's
  // message when the file vanished or cannot be read, or is no longer a
  // regular file (a folder, a pipe; its old Template is then dropped),
  // TemplateRefused for one that contextual escaping refuses (nothing is
  // held for it), std::bad_alloc when memory fails (the cache is then as it was).
  // Example: cache.get("page.html")->render(builder, &length, &ok).
  std::shared_ptr<const Template> get(const cpp::lang::String& path);

  // get(path)->render(builder, outLength, outOk), except that a failure to
  // get the Template gives the error page for `path` and a false flag, just
  // as buildHtml of a builder on `path` would.
  char* render(const cpp::lang::String& path, const HtmlBuilder& builder, int* outLength,
               bool* outOk);

  // get(path)->renderTo(builder, page), except that a failure to get the
  // Template puts the error page for `path` in `page` and returns false, as
  // render() does. Example:
  //   std::string page;  // one per thread, kept across requests
  //   cache.renderTo("/srv/templates/files.html", builder, page);
  bool renderTo(const cpp::lang::String& path, const HtmlBuilder& builder, std::string& page);

  // Sets how long a file changed in place must be quiet before it is read
  // again (see above); 0 reads it at the first render that sees the change.
  // Any thread may call it at any time.
  // Example: cache.setSettleTime(std::chrono::milliseconds(500)).
  void setSettleTime(std::chrono::milliseconds settle);

  // Sets how long a file seen unchanged is served without asking for its
  // status again (0, the default: every get and render asks, or looks at
  // the watch; with an interval no path is watched). A status call
  // costs about a third of rendering a 40 KB page, a look at the watch a
  // twelfth; a server whose templates cannot be watched (a relative path,
  // another system) checks each at most every `interval`,
  // so that a change shows up to `interval` later than described above (a
  // rename no longer at once; a change in place within interval + settle
  // time). A file changed in place and not yet taken is asked about at every
  // get. Any thread may call it at any time.
  // Example: cache.setCheckInterval(std::chrono::milliseconds(20));
  void setCheckInterval(std::chrono::milliseconds interval);

  // The count of templates held.
  std::size_t size() const;
  // The template bytes held, in all.
  std::size_t bytes() const;
  // Drops the template held for `path`, so that the next get reads the file
  // whatever its status says: for a caller told of a change by other means
  // (a file rewritten with its old size, time and inode, as `cp -p` and
  // `tar` do, looks unchanged).
  // Example: on a watcher's event for "page.html", cache.forget("page.html").
  void forget(const cpp::lang::String& path);

  // Drops every template held.
  void clear();

 private:
  htmlbuilder_detail::CacheState* state_;
};

}  // namespace htmlbuilder
