// Layouts, partials and listings: a site page's data and its renders.
#include "htmlbuild/site/Layout.h"

#include "htmlbuild/files/Paths.h"
#include "htmlbuild/page/FrontMatter.h"

#include <cpp/lang/Exception.h>
#include <htmlbuilder/Check.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace htmlbuild {

namespace {

// The names `keep` keeps, as a key beside a path. NUL is never in a name
// the templates use.
std::string keptKey(const std::set<std::string>* keep) {
  std::string key;
  if (keep != nullptr) {
    key += '\0';  // "kept: none" differs from "all"
    for (const std::string& name : *keep) key += name + '\0';
  }
  return key;
}

}  // namespace

std::shared_ptr<ListedData::Entry> ListedData::entry(const std::string& path,
                                                     const std::string& kept, bool make) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto file = make ? entries_.try_emplace(path).first : entries_.find(path);
  if (file == entries_.end()) return nullptr;
  for (const auto& [key, found] : file->second) {
    if (*key == kept) return found;
  }
  if (!make) return nullptr;
  const std::string* key = &*keptKeys_.insert(kept).first;
  return file->second.emplace_back(key, std::make_shared<Entry>()).second;
}

void ListedData::keepItems(Entry& entry, const PageData& data, const std::set<std::string>* keep) {
  PageData::Items all = data.items();
  if (keep == nullptr) {
    entry.items = std::move(all);
    return;
  }
  // Copied, not moved over the dropped ones: a string moved into keeps
  // the room of the one it replaced (a body's, say).
  for (const auto& item : all) {
    if (keep->count(item.first) != 0) entry.items.push_back(item);
  }
}

void ListedData::read(Entry& entry, const std::string& path,
                      const std::set<std::string>* keep) const {
  std::call_once(entry.read, [&] {
    if (keep != nullptr && source_ && source_(path, *keep, entry.items)) {
      entry.ok = true;
      entry.reported = true;  // the source has them
      return;
    }
    PageData data;
    entry.ok = loadSiteData(path, data, entry.error);
    if (entry.ok) keepItems(entry, data, keep);
  });
}

void ListedData::offer(const std::string& path, const PageData& data) {
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> waiting;  // by keptKey
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto file = entries_.find(path);
    if (file != entries_.end()) {
      for (const auto& [key, entry] : file->second) waiting.emplace_back(*key, entry);
    }
  }
  for (auto& [key, entry] : waiting) {
    std::optional<std::set<std::string>> keep;  // the names keptKey joined
    if (!key.empty()) {
      keep.emplace();
      for (std::size_t at = 1; at < key.size();) {
        const std::size_t end = key.find('\0', at);
        keep->insert(key.substr(at, end - at));
        at = end + 1;
      }
    }
    std::call_once(entry->read, [&] {
      entry->ok = true;
      keepItems(*entry, data, keep ? &*keep : nullptr);
    });
  }
}

void ListedData::seed(const std::string& path, const std::set<std::string>& keep,
                      PageData::Items items) {
  const std::shared_ptr<Entry> found = entry(path, keptKey(&keep), true);
  std::call_once(found->read, [&] {
    found->ok = true;
    found->items = std::move(items);
    found->reported = true;  // the state has them
  });
}

void ListedData::expectEach(const std::vector<ListedPage>& pages,
                            const std::set<std::string>* keep) {
  // Counted after the map's lock is let go: items() takes an entry's lock
  // and then the map's, never the other way round.
  std::vector<std::shared_ptr<Entry>> found;
  found.reserve(pages.size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string* kept = &*keptKeys_.insert(keptKey(keep)).first;
    entries_.reserve(entries_.size() + pages.size());
    for (const ListedPage& one : pages) {
      Kept& entries = entries_[one.dataPath];
      std::shared_ptr<Entry>* slot = nullptr;
      for (auto& [key, entry] : entries) {
        if (key == kept) slot = &entry;
      }
      if (slot == nullptr) slot = &entries.emplace_back(kept, std::make_shared<Entry>()).second;
      found.push_back(*slot);
    }
  }
  for (const std::shared_ptr<Entry>& entry : found) {
    std::lock_guard<std::mutex> use(entry->use);
    ++entry->expected;
  }
}

void ListedData::prepare(const std::string& path, const std::set<std::string>* keep) {
  if (const std::shared_ptr<Entry> found = entry(path, keptKey(keep), false)) {
    read(*found, path, keep);
  }
}

bool ListedData::items(const std::string& path, const std::set<std::string>* keep,
                       PageData::Items& items, std::string& error) {
  const std::string kept = keptKey(keep);
  for (;;) {
    const std::shared_ptr<Entry> found = entry(path, kept, true);
    read(*found, path, keep);
    if (!found->ok) {
      error = found->error;
      return false;
    }
    std::lock_guard<std::mutex> use(found->use);
    if (found->taken) continue;  // gone from the map: the next entry reads the file again
    if (!found->reported && keep != nullptr && hook_) hook_(path, *keep, found->items);
    found->reported = true;
    if (found->expected != 1) {
      if (found->expected > 0) --found->expected;
      items = found->items;
      return true;
    }
    found->expected = 0;
    found->taken = true;
    items = std::move(found->items);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto file = entries_.find(path);
    if (file != entries_.end()) {
      Kept& entries = file->second;
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [&](const auto& one) { return *one.first == kept; }),
                    entries.end());
      if (entries.empty()) entries_.erase(file);
    }
    return true;
  }
}

std::optional<ListingKeys> listingKeysOf(const SitePage& page,
                                         htmlbuilder::TemplateCache& templates) {
  ListingKeys keys;
  for (const Listing& listing : page.listings) keys[listing.section];
  try {
    for (const std::string& path : templatePathsOf(page)) {
      const htmlbuilder::TemplateKeys used =
          htmlbuilder::templateKeysOf(*templates.get(nativePath(path)));
      for (const htmlbuilder::SectionKeys& section : used.sections) {
        const auto listing = keys.find(section.name);
        if (listing != keys.end()) listing->second.insert(section.keys.begin(), section.keys.end());
      }
    }
  } catch (const cpp::lang::Exception&) {
    return std::nullopt;
  }
  return keys;
}

std::set<std::string> textKeysOf(const std::set<std::string>& builtKeys,
                                 const PageEscaping& escaping) {
  std::set<std::string> keys;
  if (!escaping.contextual && !escaping.html) return keys;
  for (const std::string& key : builtKeys) {
    if (escaping.raw.count(key) == 0) keys.insert(key);
  }
  return keys;
}

bool loadSitePageData(const Site& site, const SitePage& page, ListedData& listed, PageData& data,
                      std::string& error, const ListingKeys* keys,
                      const std::set<std::string>* textKeys) {
  // A value of a name the templates write raw is the tool's HTML only when
  // the tool made it; data of such a name is text.
  const auto isText = [&](const std::string& name) {
    return textKeys != nullptr && textKeys->count(name) != 0;
  };
  data = PageData();
  if (!page.dataPath.empty()) {
    if (!loadSiteData(page.dataPath, data, error)) return false;
    listed.offer(page.dataPath, data);  // the listings of it need not read it again
  }
  if (!page.sharedPath().empty()) data.mergeOver(site.shared.at(page.sharedPath()));
  if (textKeys != nullptr) data.escapeNamed(*textKeys);
  for (const Listing& listing : page.listings) {
    std::vector<PageData::Items> blocks;
    blocks.reserve(listing.pages.size());
    const std::set<std::string>* keep = keys == nullptr ? nullptr : &keys->at(listing.section);
    // The items the tool gives each block, those its templates show: a
    // listing of every page of a site holds a block for each.
    std::vector<const char*> tools;
    for (const char* name : {"url", "current", "abs_url"}) {
      if (std::string_view(name) == "abs_url" && site.baseURL.empty()) continue;
      if (keep == nullptr || keep->count(name) != 0) tools.push_back(name);
    }
    const auto toolValue = [](const ListedPage& one, std::string_view name) -> std::string {
      if (name == "url") return one.url;
      if (name == "current") return one.current ? "current" : "";
      return one.absUrl;
    };
    for (const ListedPage& one : listing.pages) {
      PageData::Items items;
      if (!listed.items(one.dataPath, keep, items, error)) return false;
      PageData::Items block;
      block.reserve(items.size() + tools.size());
      const bool hasBody = isContentFile(one.dataPath);  // its "content": the rendered body
      for (auto& item : items) {
        if (item.first != "url" && item.first != "current" && item.first != "abs_url") {
          if (isText(item.first) && !(hasBody && item.first == kContentItem)) {
            item.second = htmlText(item.second);
          }
          block.push_back(std::move(item));
        }
      }
      for (const char* name : tools) block.emplace_back(name, toolValue(one, name));
      blocks.push_back(std::move(block));
    }
    data.setBlocks(listing.section, std::move(blocks));
  }
  for (const auto& [name, value] : page.items) {
    data.setItem(name, isText(name) ? htmlText(value) : value, false);
  }
  return true;
}

namespace {

// What `part` takes of the listings of `page`: the sections and block items
// it uses. A listing of every page of a site holds all their values, and a
// layout or a partial that shows none of them need not take them.
PageData::Cut listingsCutFor(const SitePage& page, const htmlbuilder::Template& part) {
  const htmlbuilder::TemplateKeys used = htmlbuilder::templateKeysOf(part);
  PageData::Cut cut;
  for (const Listing& listing : page.listings) {
    const auto section =
        std::find_if(used.sections.begin(), used.sections.end(),
                     [&](const htmlbuilder::SectionKeys& s) { return s.name == listing.section; });
    auto& kept = cut[listing.section];
    if (section != used.sections.end()) kept.emplace(section->keys.begin(), section->keys.end());
  }
  return cut;
}

// For each template of `page` in the order they render (`paths`), the
// listing sections that no later one shows: that template takes them from
// the data as it goes. None are taken when a template cannot be read (the
// page fails there).
std::vector<std::set<std::string>> listingsTakenBy(const SitePage& page,
                                                   const std::vector<const std::string*>& paths,
                                                   htmlbuilder::TemplateCache& templates) {
  std::vector<std::set<std::string>> taken(paths.size());
  if (page.listings.empty()) return taken;
  std::map<std::string, std::size_t> lastUser;
  try {
    for (std::size_t at = 0; at < paths.size(); ++at) {
      const htmlbuilder::TemplateKeys used =
          htmlbuilder::templateKeysOf(*templates.get(nativePath(*paths[at])));
      for (const htmlbuilder::SectionKeys& section : used.sections) lastUser[section.name] = at;
    }
  } catch (const cpp::lang::Exception&) {
    return taken;
  }
  for (const Listing& listing : page.listings) {
    const auto user = lastUser.find(listing.section);
    if (user != lastUser.end()) taken[user->second].insert(listing.section);
  }
  return taken;
}

// Renders the template at `path` with `data` (or the builder `shared`
// holding it) into `html`, its findings added to `findings`.
std::optional<std::string> renderPart(const SitePage& page, const std::string& path, PageData& data,
                                      const std::set<std::string>& take,
                                      const PageEscaping& escaping,
                                      htmlbuilder::TemplateCache& templates,
                                      const PageChecks& checks, std::string& html,
                                      std::vector<TemplateFinding>& findings, bool composed,
                                      const HtmlBuilder* shared) {
  // File names keep every byte, UTF-8 or not, as for a single page.
  const cpp::lang::String nativeName = nativePath(path);
  std::shared_ptr<const htmlbuilder::Template> part;
  try {
    part = templates.get(nativeName);
  } catch (const htmlbuilder::TemplateRefused&) {
    throw;  // the page fails as refused
  } catch (const cpp::lang::Exception& failure) {
    return failure.getMessage(0).toUtf8();
  }
  // HTML put into another page (a partial, a layout's content) is followed
  // there from HTML data: it must end there too, or the values after it
  // would be escaped for a context they are not in.
  if (composed && part->endsInside() != nullptr) {
    throw htmlbuilder::TemplateRefused(
        utf8String("contextual escaping refuses the template '" + displayPath(path) +
                   "' as a layout's content or a partial (ends-inside-markup): it ends inside " +
                   part->endsInside() + ", where the page it is put into does not"),
        "ends-inside-markup", 0, 0);
  }
  std::optional<HtmlBuilder> own;
  if (shared == nullptr) {
    own.emplace(nativeName);
    if (page.listings.empty()) {
      data.applyTo(*own, escaping);
    } else if (take.empty()) {
      data.applyTo(*own, escaping, listingsCutFor(page, *part));
    } else {
      data.moveTo(*own, escaping, listingsCutFor(page, *part), take);
    }
    // The last template of the page (not put into another) leaves nothing
    // of the data to the others: a layout's content is let go as it renders.
    if (!composed) data = PageData();
  }
  const HtmlBuilder& builder = shared != nullptr ? *shared : *own;
  // The check runs first either way; --strict is decided here, once the
  // findings that do not count for a page with several templates are gone.
  // What one template of several leaves unused another may show: the
  // check does not look for it.
  const bool severalTemplates = !page.layoutPath().empty() || !page.partials().empty();
  BuiltPage built = buildPage(*part, builder, path,
                              {checks.check || checks.strict || checks.errors, false, false,
                               !severalTemplates});
  own.reset();  // its values go before the page is copied out
  std::vector<TemplateFinding> found = std::move(built.findings);
  std::optional<std::string> stop = checkStopReason(found, checks);
  findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
  if (stop) return stop;
  if (!built.built) return std::move(built.reason);
  html.assign(built.bytes.get(), built.size);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> renderSitePage(const SitePage& page, PageData data,
                                          const PageEscaping& escaping,
                                          htmlbuilder::TemplateCache& templates,
                                          const PageChecks& checks, std::string& html,
                                          std::vector<TemplateFinding>& findings) {
  std::vector<const std::string*> paths;  // in the order they render
  for (const auto& partial : page.partials()) paths.push_back(&partial.second);
  paths.push_back(&page.templatePath());
  if (!page.layoutPath().empty()) paths.push_back(&page.layoutPath());
  const std::vector<std::set<std::string>> taken = listingsTakenBy(page, paths, templates);

  // Without listings, every template of the page takes the same data, and
  // the partials and the content only add items: one builder serves them
  // all, unless an item added would replace a list of blocks.
  std::optional<HtmlBuilder> shared;
  if (page.listings.empty() && !data.hasBlocks(kContentItem) &&
      std::none_of(page.partials().begin(), page.partials().end(),
                   [&](const auto& partial) { return data.hasBlocks(partial.first); })) {
    shared.emplace(nativePath(page.templatePath()));
    data.applyTo(*shared, escaping);
  }
  const HtmlBuilder* builder = shared ? &*shared : nullptr;
  const auto setItem = [&](const std::string& name, std::string value) {
    if (shared) {
      shared->addItem(utf8String(name), utf8String(value));
    } else {
      data.setItem(name, std::move(value), true);
    }
  };

  std::vector<std::pair<std::string, std::string>> partials;
  std::size_t at = 0;
  for (const auto& partial : page.partials()) {
    std::string rendered;
    if (auto failure = renderPart(page, partial.second, data, taken[at++], escaping, templates,
                                  checks, rendered, findings, true, builder)) {
      return failure;
    }
    partials.emplace_back(partial.first, std::move(rendered));
  }
  for (auto& [name, rendered] : partials) setItem(name, std::move(rendered));
  if (auto failure = renderPart(page, page.templatePath(), data, taken[at++], escaping, templates,
                                checks, html, findings, !page.layoutPath().empty(), builder)) {
    return failure;
  }
  if (page.layoutPath().empty()) return std::nullopt;
  setItem(kContentItem, std::move(html));
  return renderPart(page, page.layoutPath(), data, taken[at], escaping, templates, checks, html,
                    findings, false, builder);
}

}  // namespace htmlbuild
