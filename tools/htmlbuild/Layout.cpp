// Layouts, partials and listings: a site page's data and its renders.
#include "htmlbuild/Layout.h"

#include "htmlbuild/Paths.h"
#include "htmlbuild/StandardStreams.h"

#include <cpp/lang/Exception.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace htmlbuild {

// Gathers the data of one site page and renders its templates in order. loadSitePageData layers
// the page's own file, the shared data and the listings into one PageData, taking each listed
// file's items from a ListedData cache that threads may share. renderSitePage then passes that
// data through renderPart for the partials, the page and the layout, adding finished output to the
// data for later steps. The first failure ends either path, reported through error or as the
// returned reason.
bool ListedData::items(const std::string& path, PageData::Items& items, std::string& error) {
  Entry* entry = nullptr;
  {
    // The lock covers only the map lookup, so a slow read of one file does not hold up threads
    // that want another.
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<Entry>& slot = entries_[path];
    if (!slot) slot = std::make_unique<Entry>();
    entry = slot.get();  // stays where it is while the map grows
  }
  // One thread reads the file while others asking for the same path wait here. A failed read
  // counts as done too, so later callers get the stored error without a second attempt.
  std::call_once(entry->read, [&] {
    PageData data;
    entry->ok = loadPageData(path, data, entry->error);
    if (entry->ok) entry->items = data.items();
  });
  if (!entry->ok) {
    error = entry->error;
    return false;
  }
  // A copy, so the caller may move strings out of it without emptying the shared entry.
  items = entry->items;
  return true;
}

bool loadSitePageData(const Site& site, const SitePage& page, ListedData& listed, PageData& data,
                      std::string& error) {
  data = PageData();
  if (!page.dataPath.empty() && !loadPageData(page.dataPath, data, error)) return false;
  if (!page.sharedPath.empty()) data.mergeOver(site.shared.at(page.sharedPath));
  // Listings go in last, so that their sections are set over both the page's own and the shared
  // data.
  for (const Listing& listing : page.listings) {
    std::vector<PageData::Items> blocks;
    blocks.reserve(listing.pages.size());
    for (const ListedPage& one : listing.pages) {
      PageData::Items items;
      if (!listed.items(one.dataPath, items, error)) return false;
      PageData::Items block;
      // The file's own url is left out so that the block has just one: title=A, url=x listed at
      // a.html gives title=A, url=a.html.
      for (auto& item : items) {
        if (item.first != "url") block.push_back(std::move(item));
      }
      block.emplace_back("url", one.url);
      blocks.push_back(std::move(block));
    }
    data.setBlocks(listing.section, std::move(blocks));
  }
  return true;
}

std::vector<htmlbuilder::Finding> checkPagePart(const SitePage& page,
                                                const htmlbuilder::Template& part,
                                                const HtmlBuilder& data) {
  std::vector<htmlbuilder::Finding> findings = htmlbuilder::checkTemplate(part, &data);
  // A page that stands alone keeps its unused-data findings, since it shares its data with no
  // other template.
  if (page.layoutPath.empty() && page.partials.empty()) return findings;
  const auto unusedData = [](const htmlbuilder::Finding& f) {
    return f.code.compare(0, 7, "unused-") == 0;
  };
  findings.erase(std::remove_if(findings.begin(), findings.end(), unusedData), findings.end());
  return findings;
}

namespace {

// Renders the template at `path` with `data` into `html`.
std::optional<std::string> renderPart(const std::string& path, const char* kind,
                                      const PageData& data, const Escaping& escaping,
                                      htmlbuilder::TemplateCache& templates, std::string& html,
                                      const TemplateInspector& inspect) {
  // File names keep every byte, UTF-8 or not, as for a single page.
  const cpp::lang::String nativeName = nativePath(path);
  std::shared_ptr<const htmlbuilder::Template> part;
  try {
    part = templates.get(nativeName);
  } catch (const cpp::lang::Exception& failure) {
    return failure.getMessage(0).toUtf8();
  }
  HtmlBuilder builder(nativeName);
  data.applyTo(builder, escaping);
  // The inspector sees the filled builder before anything is rendered; a reason it returns ends
  // this part with html untouched.
  if (inspect) {
    if (auto stop = inspect(path, kind, *part, builder)) return stop;
  }
  int length = 0;
  bool built = false;
  const std::unique_ptr<char, decltype(&std::free)> bytes(part->render(builder, &length, &built),
                                                          &std::free);
  const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
  // Copied by length, so a zero byte does not cut the page short.
  html.assign(bytes.get(), size);
  // With no application context, a failed build's page is its reason.
  if (!built) return std::move(html);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> renderSitePage(const SitePage& page, PageData data,
                                          const Escaping& escaping,
                                          htmlbuilder::TemplateCache& templates, std::string& html,
                                          const TemplateInspector& inspect) {
  // Held apart until all partials are rendered, so that none sees another's output, whatever their
  // order.
  std::vector<std::pair<std::string, std::string>> partials;
  for (const auto& [name, path] : page.partials) {
    std::string rendered;
    if (auto failure = renderPart(path, "partial", data, escaping, templates, rendered, inspect)) {
      return failure;
    }
    partials.emplace_back(name, std::move(rendered));
  }
  for (auto& [name, rendered] : partials) data.setItem(name, std::move(rendered), true);
  if (auto failure =
          renderPart(page.templatePath, "page", data, escaping, templates, html, inspect)) {
    return failure;
  }
  if (page.layoutPath.empty()) return std::nullopt;
  // Added only after the page's render, so just the layout gets it; html, moved out here, is
  // filled again by the layout's render.
  data.setItem("content", std::move(html), true);
  return renderPart(page.layoutPath, "layout", data, escaping, templates, html, inspect);
}

}  // namespace htmlbuild
