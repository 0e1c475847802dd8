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

#include "htmlbuild/Escaping.h"
#include "htmlbuild/Manifest.h"
#include "htmlbuild/PageBuild.h"
#include "htmlbuild/PageData.h"

#include <htmlbuilder/TemplateCache.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace htmlbuild {

// The top-level items of the data files that listings show, each file read
// once per build whatever the number of pages listing it. Thread-safe.
class ListedData {
 public:
  // The items of the data file `path`, or false with `error` set (the
  // file, and the line and column or the JSON path). With `keep`, only the
  // items of those names: a listing holds every listed file, so it keeps
  // what its templates show and no more.
  bool items(const std::string& path, const std::set<std::string>* keep, PageData::Items& items,
             std::string& error);

 private:
  struct Entry {
    std::once_flag read;
    bool ok = false;
    PageData::Items items;
    std::string error;
  };
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Entry>> entries_;  // by path and kept names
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
// its data's top-level items and "url", the tool's over the file's).
// With `keys`, each listed block holds only the items its section's keys
// name (and "url"): nothing a template shows is missing.
// Returns false with `error` set when a file cannot be read or parsed.
bool loadSitePageData(const Site& site, const SitePage& page, ListedData& listed, PageData& data,
                      std::string& error, const ListingKeys* keys = nullptr);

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
                                          const Escaping& escaping,
                                          htmlbuilder::TemplateCache& templates,
                                          const PageChecks& checks, std::string& html,
                                          std::vector<TemplateFinding>& findings);

}  // namespace htmlbuild
