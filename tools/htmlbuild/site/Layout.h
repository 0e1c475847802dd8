// The parts of a site page: the data it is rendered with (its own, the
// shared data under it, its listings), and the renders that make it: each
// partial, then the page, then its layout.
//
//   PageData data;
//   if (!loadSitePageData(site, page, listed, data, error)) ...
//   std::string html;
//   if (auto failure = renderSitePage(page, data, escaping, templates, checks, html,
//                                     findings)) ...
#pragma once

#include "htmlbuild/page/PageEscaping.h"
#include "htmlbuild/site/Manifest.h"
#include "htmlbuild/page/PageBuild.h"
#include "htmlbuild/page/PageData.h"

#include <htmlbuilder/TemplateCache.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace htmlbuild {

// The top-level items of the data files that listings show, each file read
// once per build whatever the number of pages listing it. Thread-safe.
// A build that knows its listings beforehand counts each use (expectEach), so
// that the last use takes the items and their room goes back at once:
//
//   listed.expectEach(listing.pages, &keep);   // once per listing that shows them
//   listed.prepare(path, &keep);  // on any thread, before the listings
//   listed.offer(path, data);     // or: the page of that data parsed it already
//   listed.items(path, &keep, items, error);  // the last counted use takes them
class ListedData {
 public:
  // Counts one more use of the items of each of `pages`' data files kept
  // to `keep` (see items).
  void expectEach(const std::vector<ListedPage>& pages, const std::set<std::string>* keep);

  // Reads the data file of a counted use ahead of the listing that shows
  // it; does nothing once its uses are all taken. An error waits for items.
  void prepare(const std::string& path, const std::set<std::string>* keep);

  // Gives the counted uses of `path` still to come its parsed `data`, so
  // that the file is not read again for them. Does nothing when none are.
  void offer(const std::string& path, const PageData& data);

  // The items of the data file `path`, or false with `error` set (the
  // file, and the line and column or the JSON path). With `keep`, only the
  // items of those names: a listing holds every listed file, so it keeps
  // what its templates show and no more. A use that was not counted gets
  // a copy; the last counted one takes the items (a later call reads the
  // file again).
  bool items(const std::string& path, const std::set<std::string>* keep, PageData::Items& items,
             std::string& error);

  // Gives the uses of `path` kept to `keep` these `items` as if read from
  // the file (a build's state vouches for them), so that it is not read.
  // Call before any use. Example: listed.seed(path, keep, remembered).
  void seed(const std::string& path, const std::set<std::string>& keep, PageData::Items items);

  // Called once with the items of each file read (or offered) for uses
  // kept to names, before its first use takes them, on that use's thread;
  // not for seeded items. Set before any use.
  using ReadHook = std::function<void(const std::string& path, const std::set<std::string>& keep,
                                      const PageData::Items& items)>;
  void setReadHook(ReadHook hook) { hook_ = std::move(hook); }
  const ReadHook& readHook() const { return hook_; }

  // Asked, before the file is read for uses kept to names, for items
  // remembered from an earlier build: true with `items` set takes them as
  // the file's (no read, no hook), false has the file read. Set before any
  // use; called on the uses' threads.
  using Source = std::function<bool(const std::string& path, const std::set<std::string>& keep,
                                    PageData::Items& items)>;
  void setSource(Source source) { source_ = std::move(source); }

 private:
  ReadHook hook_;
  Source source_;
  struct Entry {
    std::once_flag read;
    bool ok = false;
    bool reported = false;     // given to hook_ already, or seeded (under use)
    bool taken = false;        // the last counted use took the items; out of the map
    std::size_t expected = 0;  // counted uses still to come
    PageData::Items items;
    std::string error;
    std::mutex use;  // guards expected and taken, and items against the taking
  };
  // The entry of `path` kept to `kept` (keptKey), made when `make` and
  // there is none; else null.
  std::shared_ptr<Entry> entry(const std::string& path, const std::string& kept, bool make);
  void read(Entry& entry, const std::string& path, const std::set<std::string>* keep) const;
  static void keepItems(Entry& entry, const PageData& data, const std::set<std::string>* keep);

  std::mutex mutex_;
  // Every keptKey in use, each once: a site's listings keep few sets of
  // names, and a listing of every page of a site has an entry per page.
  std::set<std::string> keptKeys_;
  // The entries of one path, each by its kept names (in keptKeys_).
  using Kept = std::vector<std::pair<const std::string*, std::shared_ptr<Entry>>>;
  // By path (hashed: a site's paths share long beginnings).
  std::unordered_map<std::string, Kept> entries_;
};

// Per listing section of a page, the block items that its templates (page,
// layout, partials) show. Example: "[%%block=posts%][%title%][%%end%]"
// gives {"posts": {"title"}}.
using ListingKeys = std::map<std::string, std::set<std::string>>;

// The ListingKeys of `page`, or nothing when a template cannot be read
// (the page then fails as it renders, its listings kept whole).
std::optional<ListingKeys> listingKeysOf(const SitePage& page,
                                         htmlbuilder::TemplateCache& templates);

// The data `page` is rendered with: its own data file, the shared data
// under it, and one section per listing over both (a block per listed page:
// its data's top-level items and the tool's "url", "current" and, with a
// "baseURL", "abs_url", the tool's over the file's). With `keys`, each
// listed block holds only the items its section's keys name, the tool's
// too: nothing a template shows is missing.
// With `textKeys` (textKeysOf), the data's values of those names are made
// text (PageData::escapeNamed), but a listed content file's body.
// Returns false with `error` set when a file cannot be read or parsed.
bool loadSitePageData(const Site& site, const SitePage& page, ListedData& listed, PageData& data,
                      std::string& error, const ListingKeys* keys = nullptr,
                      const std::set<std::string>* textKeys = nullptr);

// The names of `builtKeys` (builtHtmlKeys: what the templates write raw for
// the HTML the tool renders) whose data values must be made text on a page
// of `escaping`: all but its own raw keys, none when it escapes nothing.
// Example: textKeysOf({"content", "nav"}, escaping with raw {"content"}) is {"nav"}.
std::set<std::string> textKeysOf(const std::set<std::string>& builtKeys,
                                 const PageEscaping& escaping);

// Renders `page` into `html`: each partial with `data`, then the page with
// `data` and the partials as raw items of their names, then the layout
// with the same and the page as the raw item "content". The other values
// are escaped as `escaping` says. Each template is checked as `checks`
// says, its errors and warnings added to `findings`; a page with a layout
// or partials shares its data among them, so data that one template does
// not use is no finding there (unused-item, unused-section,
// unused-block-item). Returns why the page failed (a template that cannot
// be read, a failed render, --strict and a finding), or nothing.
// Example: a layout "<main>[%content%]</main>" around the page "<p>[%t%]</p>"
// with t = "a&b" gives "<main><p>a&amp;b</p></main>".
std::optional<std::string> renderSitePage(const SitePage& page, PageData data,
                                          const PageEscaping& escaping,
                                          htmlbuilder::TemplateCache& templates,
                                          const PageChecks& checks, std::string& html,
                                          std::vector<TemplateFinding>& findings);

}  // namespace htmlbuild
