// The site build: the manifest read and checked whole before anything is
// written, then the pages rendered by a pool of threads.
#include "htmlbuild/site/Site.h"

#include "htmlbuild/files/AtomicFile.h"
#include "htmlbuild/site/BuildState.h"
#include "htmlbuild/page/CommandLine.h"
#include "htmlbuild/page/FrontMatter.h"
#include "htmlbuild/site/Layout.h"
#include "htmlbuild/files/Paths.h"
#include "htmlbuild/page/RawKeys.h"
#include "htmlbuild/files/StandardStreams.h"

#include <htmlbuilder/Check.h>
#include <htmlbuilder/TemplateCache.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;

bool standardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// "htmlbuild: 120 of 500 pages, 1 failed" on standard error, rewritten in
// place at most ten times a second, and once more at the end.
class Progress {
 public:
  Progress(std::size_t total, bool shown) : total_(total), shown_(shown) {}

  void pageDone(bool failed) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (failed) ++failed_;
    const auto now = std::chrono::steady_clock::now();
    if (done_ != total_ && now - shownAt_ < std::chrono::milliseconds(100)) return;
    shownAt_ = now;
    std::fprintf(stderr, "\rhtmlbuild: %zu of %zu pages, %zu failed", done_, total_, failed_);
    std::fflush(stderr);
    printed_ = true;
  }

  // Ends the line, so that what follows starts on a line of its own.
  void finish() {
    if (printed_) std::fputc('\n', stderr);
  }

 private:
  std::mutex mutex_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool shown_;
  bool printed_ = false;
  std::chrono::steady_clock::time_point shownAt_{};
};

// The templates of `page`: each read once for all pages of the same
// escaping; the HTML the tool builds itself (partials, a layout's content,
// `builtKeys`: builtHtmlKeys(site)) is raw.
htmlbuilder::TemplateCache& pageTemplates(const SitePage& page, const SiteOptions& options,
                                          TemplateCaches& caches,
                                          const std::set<std::string>& builtKeys) {
  return caches.forOptions(pageEscaping(page, options.escaping).templateOptions(builtKeys));
}

// Builds one page and writes it through `session`, queued as `key` (a new
// file's link may be settled later). Throws nothing: it runs on the pool's
// threads.
PageOutcome buildOnePage(const Site& site, const SitePage& page, const SiteOptions& options,
                         TemplateCaches& caches, const std::set<std::string>& builtKeys,
                         ListedData& listed, const ListingKeys* keys, WriteSession& session,
                         std::size_t key, FileStamp& stamp) noexcept {
  PageOutcome outcome;
  try {
    std::string html;
    const PageChecks checks{options.check, options.strict, options.failOnErrors};
    if (auto failure = runSitePage(site, page, listed, options.escaping, caches, builtKeys, checks,
                                   html, outcome.findings, keys)) {
      outcome.reason = std::move(*failure);
      return outcome;
    }
    switch (session.writeQueued(key, page.targetPath, html.data(), html.size(), outcome.reason,
                                &stamp)) {
      case WriteResult::kWritten:
        outcome.status = PageStatus::kWritten;
        break;
      case WriteResult::kUnchanged:
        outcome.status = PageStatus::kUnchanged;
        break;
      case WriteResult::kFailed:
        break;
    }
  } catch (const htmlbuilder::TemplateRefused& refused) {
    outcome.reason = refused.getMessage(0).toUtf8();
    outcome.refused = true;
  } catch (const std::exception& failure) {
    outcome.reason = failure.what();
  } catch (...) {
    outcome.reason = "unexpected failure";
  }
  return outcome;
}

// buildPages through a session the caller finishes; `stamps` gets the
// stamp of each page written or unchanged.
std::vector<PageOutcome> buildPagesIn(const Site& site, const std::vector<std::size_t>& which,
                                      const SiteOptions& options, TemplateCaches& templates,
                                      WriteSession& session, std::vector<FileStamp>& stamps,
                                      const std::function<void(ListedData&)>& setUp = nullptr) {
  const std::size_t count = which.size();
  const std::set<std::string> builtKeys = builtHtmlKeys(site);
  std::vector<PageOutcome> outcomes(count);
  stamps.assign(count, FileStamp());
  Progress progress(count, options.progress);
  ListedData listed;  // each listed data file read once for all its listings
  if (setUp) setUp(listed);
  if (options.setUpListed) options.setUpListed(listed);
  // What each listing page's templates show of its listed pages (by index
  // of `which`; none when a template cannot be read), so that the listed
  // files are kept cut to that.
  std::map<std::size_t, ListingKeys> keys;
  // Listed files that are no data of a page built here, read ahead of the
  // listings; the pages' own data is given to them as each page reads it.
  std::vector<std::pair<const std::string*, const std::set<std::string>*>> reads;
  std::vector<std::size_t> order;  // listing pages first: they take longest
  {
    std::unordered_set<std::string_view> pageData;  // let go before the pages are built
    pageData.reserve(count);
    for (const std::size_t page : which) {
      if (!site.pages.at(page).dataPath.empty()) pageData.insert(site.pages[page].dataPath);
    }
    for (std::size_t index = 0; index < count; ++index) {
      const SitePage& page = site.pages.at(which[index]);
      if (page.listings.empty()) continue;
      order.push_back(index);
      auto shown = listingKeysOf(page, pageTemplates(page, options, templates, builtKeys));
      const ListingKeys* pageKeys = shown ? &keys.emplace(index, std::move(*shown)).first->second
                                          : nullptr;
      for (const Listing& listing : page.listings) {
        const std::set<std::string>* keep = pageKeys ? &pageKeys->at(listing.section) : nullptr;
        listed.expectEach(listing.pages, keep);
        for (const ListedPage& one : listing.pages) {
          if (pageData.count(one.dataPath) == 0) reads.emplace_back(&one.dataPath, keep);
        }
      }
    }
  }
  const std::size_t listingPages = order.size();
  for (std::size_t index = 0; index < count; ++index) {
    if (site.pages.at(which[index]).listings.empty()) order.push_back(index);
  }
  std::vector<std::string_view> targets;  // in the order the pages are built
  targets.reserve(count);
  for (const std::size_t index : order) targets.push_back(site.pages[which[index]].targetPath);
  session.expect(targets);
  // The helper threads build the other pages and read the listed files
  // while this thread builds the listing pages: a listing then mostly
  // gathers what they read, and what it gathers (the most a page holds)
  // lands in this thread's heap, where the manifest's reading left room.
  // Alone, this thread builds the listings last, every listed page's data
  // read by then.
  const std::size_t tasks = reads.size() + count - listingPages;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> nextListing{0};
  const auto build = [&](std::size_t index) {
    const auto shown = keys.find(index);
    outcomes[index] =
        buildOnePage(site, site.pages.at(which[index]), options, templates, builtKeys, listed,
                     shown != keys.end() ? &shown->second : nullptr, session, index,
                     stamps[index]);
    outcomes[index].reason = oneLine(std::move(outcomes[index].reason));
    outcomes[index].page = which[index];
    progress.pageDone(outcomes[index].status == PageStatus::kFailed);
  };
  const auto buildListings = [&] {
    for (std::size_t at = nextListing++; at < listingPages; at = nextListing++) build(order[at]);
  };
  const auto work = [&](bool listingsFirst) {
    if (listingsFirst) buildListings();
    // The other pages before the listed files: each is soon done, and a
    // rebuild of a few pages shows the listed one first.
    const std::size_t others = count - listingPages;
    for (std::size_t task = next++; task < tasks; task = next++) {
      if (task < others) {
        build(order[listingPages + task]);
      } else {
        // An error waits for its listing, which fails with it.
        listed.prepare(*reads[task - others].first, reads[task - others].second);
      }
    }
    buildListings();  // those this thread has not come to yet
  };
  std::vector<std::thread> helpers;
  const std::size_t threads = std::min<std::size_t>(std::max(options.jobs, 1u), count);
  try {
    while (helpers.size() + 1 < threads) helpers.emplace_back(work, false);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones running share the pages.
  }
  work(!helpers.empty());
  for (std::thread& helper : helpers) helper.join();
  for (WriteSession::Settled& late : session.settle()) {
    PageOutcome& outcome = outcomes[late.key];
    stamps[late.key] = late.stamp;
    outcome.status = late.result == WriteResult::kFailed      ? PageStatus::kFailed
                     : late.result == WriteResult::kUnchanged ? PageStatus::kUnchanged
                                                              : PageStatus::kWritten;
    if (late.result == WriteResult::kFailed) outcome.reason = oneLine(std::move(late.error));
  }
  progress.finish();
  return outcomes;
}

// The pages written count as failed when their flush to disk failed.
void finishSession(WriteSession& session, std::vector<PageOutcome>& outcomes) {
  std::string error;
  if (session.finish(error)) return;
  for (PageOutcome& outcome : outcomes) {
    if (outcome.status != PageStatus::kWritten) continue;
    outcome.status = PageStatus::kFailed;
    outcome.reason = error;
  }
}

// The files a build wrote, with their stamps. The record holds a header,
// "htmlbuild-outputs 2\0MANIFEST\0", MANIFEST the manifest's resolved path
// (so that a record copied or moved with its site is not taken for the
// copy's), then "DEVICE INODE MTIME SIZE PATH\0" per file, PATH its
// resolved target.
using OutputsRecord = std::map<std::string, FileStamp>;

constexpr char kRecordHeader[] = "htmlbuild-outputs 2";

std::string recordPath(const Site& site, const Shard& shard) {
  return outputsRecordPath(site.manifestPath, shard);
}

// The manifest as its record names it; empty when it cannot be resolved.
std::string manifestIdentity(const Site& site) {
  WriteTargets resolver;
  std::string identity;
  return resolver.resolve(site.manifestPath, identity) ? identity : std::string();
}

// The folder of the resolved `target`: "/out" for "/out/a.html".
std::string folderOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : target.substr(0, slash);
}

// The first folder of the output `name` (as the manifest writes it) below
// the manifest's folder: "out" for "out/blog/a.html". Empty when there is
// none (a file beside the manifest, an absolute path) or the name may climb
// out of it ("..").
std::string topFolderOf(const std::string& name) {
  std::size_t at = 0;
  while (name.compare(at, 2, "./") == 0) at += 2;
  const std::size_t slash = name.find('/', at);
  if (slash == std::string::npos || slash == at) return "";
  if (name.find("..", at) != std::string::npos) return "";
  return name.substr(at, slash - at);
}

using Folders = std::set<std::string, std::less<>>;

// The folders a build of `site` writes in, resolved: for each page, the
// first folder of its output under the manifest's folder ("out" for
// "out/blog/a.html"), or its own folder when there is none ("index.html",
// an absolute output), or for the pages of a pattern (a glob, a group, a
// paginated listing) the folder the pattern fixes, which stays whatever
// pages come and go; and each asset folder's "to". A file the build may
// remove lies below one of them.
Folders outputFolders(const Site& site) {
  Folders folders;
  WriteTargets resolver;
  const fs::path manifestFolder = fs::path(site.manifestPath).parent_path();
  std::set<std::string> added;  // each folder resolved once
  const auto add = [&](const std::string& folder) {
    std::string target;
    if (added.insert(folder).second && resolver.resolve(folder, target)) folders.insert(target);
  };
  std::set<std::pair<std::string, std::string>> patterns;  // the pages of a glob share theirs
  for (const SitePage& page : site.pages) {
    const std::string top = topFolderOf(page.name);
    if (!page.patternFolder.empty()) {
      if (!patterns.emplace(top, page.patternFolder).second) continue;
      // The first folder when the pattern fixes it ("out" for
      // "out/posts/{name}.html"), else the pattern's folder itself (for
      // "{path}/{name}.html" or "../pub/{name}.html").
      const fs::path first = (manifestFolder / top).lexically_normal();
      const fs::path fixed = fs::path(page.patternFolder).lexically_normal();
      const auto below = std::mismatch(first.begin(), first.end(), fixed.begin(), fixed.end());
      add(!top.empty() && below.first == first.end() ? first.string() : page.patternFolder);
      continue;
    }
    if (top.empty()) {
      folders.insert(folderOf(page.targetPath));
    } else {
      add((manifestFolder / top).string());
    }
  }
  for (const AssetFolder& folder : site.assets) add(folder.to);
  return folders;
}

bool isBelowOneOf(const std::string& file, const Folders& folders) {
  for (std::size_t slash = file.rfind('/'); slash != std::string::npos;
       slash = slash == 0 ? std::string::npos : file.rfind('/', slash - 1)) {
    const std::string_view folder(file.data(), slash == 0 ? 1 : slash);
    if (folders.find(folder) != folders.end()) return true;
  }
  return false;
}

// Whether `path` is absolute, with no "." or ".." part and no empty one.
bool isResolvedPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.back() == '/') return false;
  for (const char* part : {"//", "/./", "/../"}) {
    if (path.find(part) != std::string::npos) return false;
  }
  const auto endsWith = [&](const std::string& end) {
    return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  };
  return !endsWith("/.") && !endsWith("/..");
}

// What a build reads, found once: the asset files, and the files the site
// reads (Site::inputs and the asset files) by their targets.
struct BuildInputs {
  const Site* site = nullptr;
  AssetFiles assets;
  std::map<std::string, std::string> assetInputs;
  std::string inputsError;  // why assetInputs is empty: a link that cannot be followed

  // What the input at `target` is ("the template t/p.html"), or null.
  const std::string* input(const std::string& target) const {
    auto found = site->inputs.find(target);
    if (found != site->inputs.end()) return &found->second;
    found = assetInputs.find(target);
    return found != assetInputs.end() ? &found->second : nullptr;
  }
};

BuildInputs readBuildInputs(const Site& site, std::vector<std::string>& failures) {
  BuildInputs read;
  read.site = &site;
  read.assets = listAssets(site, failures);
  try {
    read.assetInputs = assetInputs(site, read.assets);
  } catch (const ManifestError& failure) {
    read.inputsError = failure.what();
  }
  return read;
}

// Why `path`, named by a record, is no file this build could have written
// (not absolute and plain, outside the site's output folders, an input of
// the site, a build's record), or null.
const char* whyNotAnOutput(const std::string& path, const Folders& folders,
                           const BuildInputs& read) {
  if (!isResolvedPath(path)) return "is no resolved path";
  if (!isBelowOneOf(path, folders)) return "is outside the site's output folders";
  if (read.input(path) != nullptr) return "is a file the site reads";
  const std::size_t name = path.rfind('/') + 1;
  if (path.find(kOutputsRecord, name) != std::string::npos &&  // else no record's name
      isOutputsRecordName(path.substr(name))) {
    return "is a build's record";
  }
  return nullptr;
}

// The numbers of a record's line as this tool writes them, one space after
// each, and where its path starts; 0 for any other form, which sscanf then
// reads as it always did.
int readRecordLine(const std::string& line, unsigned long long& device, unsigned long long& inode,
                   long long& modified, unsigned long long& size) {
  const char* at = line.data();
  const char* const end = line.data() + line.size();
  const auto number = [&](auto& value) {
    if (at == end || !((*at >= '0' && *at <= '9') || *at == '-')) return false;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || next == end || *next != ' ') return false;
    at = next + 1;
    return true;
  };
  if (!number(device) || !number(inode) || !number(modified) || !number(size)) return 0;
  const bool blank = at == end || *at == ' ' || (*at >= '\t' && *at <= '\r');
  return blank || line.size() > 1000000 ? 0 : static_cast<int>(at - line.data());
}

// The record of the last build of `site` (its shard's), when it is one
// this build may follow: this manifest's, whole, and naming only files
// this manifest could have written (whyNotAnOutput). Otherwise it is not
// followed (nothing it names is removed) and `warnings` says why. None on
// the first build; an older build's record (shared by every manifest in
// its folder) is not followed either.
OutputsRecord readRecord(const Site& site, const Shard& shard, const BuildInputs& read,
                         std::vector<std::string>& warnings) {
  const std::string path = recordPath(site, shard);
  OutputsRecord record;
  std::string text;
  std::string error;
  if (!readAll(path, text, error)) {
    const fs::path older = fs::path(path).parent_path() / kOutputsRecord;
    std::error_code missing;
    if (shard.count == 1 && fs::exists(older, missing)) {
      warnings.push_back("'" + displayPath(older.string()) +
                         "' is an older build's record, which every manifest of its folder "
                         "shared: nothing it names is removed (delete it once no older "
                         "htmlbuild builds there)");
    }
    return record;  // the first build
  }
  const auto ignored = [&](const std::string& why) {
    warnings.push_back("'" + displayPath(path) + "' " + why + ": nothing it names is removed");
    return OutputsRecord();
  };
  const std::string header = std::string(kRecordHeader) + '\0';
  const std::size_t identityEnd = text.find('\0', header.size());
  if (text.compare(0, header.size(), header) != 0 || identityEnd == std::string::npos) {
    return ignored("is not a record this htmlbuild wrote");
  }
  const std::string identity = text.substr(header.size(), identityEnd - header.size());
  if (identity != manifestIdentity(site)) {
    return ignored("is the record of another manifest, '" + displayPath(identity) + "'");
  }
  if (!read.inputsError.empty()) return ignored("cannot be checked (" + read.inputsError + ")");
  const Folders folders = outputFolders(site);
  std::size_t at = identityEnd + 1;
  while (at < text.size()) {
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos) return ignored("is cut short");
    const std::string entry = text.substr(at, end - at);
    at = end + 1;
    FileStamp stamp;
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified = 0;
    int used = readRecordLine(entry, device, inode, modified, size);
    if (used == 0 &&
        (std::sscanf(entry.c_str(), "%llu %llu %lld %llu %n", &device, &inode, &modified, &size,
                     &used) != 4 ||
         used <= 0 || static_cast<std::size_t>(used) >= entry.size())) {
      return ignored("holds a line that is no record of a file");
    }
    stamp.device = device;
    stamp.inode = inode;
    stamp.modifiedNs = modified;
    stamp.size = size;
    std::string file = entry.substr(static_cast<std::size_t>(used));
    if (const char* why = whyNotAnOutput(file, folders, read)) {
      return ignored("names '" + displayPath(file) + "', which " + why);
    }
    record.emplace_hint(record.end(), std::move(file), stamp);  // written in order: no search
  }
  return record;
}

std::string recordText(const std::string& identity, const OutputsRecord& record) {
  std::string text = std::string(kRecordHeader) + '\0' + identity + '\0';
  std::size_t room = text.size();
  for (const auto& entry : record) room += 4 * 21 + entry.first.size() + 1;
  text.reserve(room);
  char digits[24];
  const auto number = [&](auto value) {
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    text += ' ';
  };
  for (const auto& [path, stamp] : record) {
    number(stamp.device);
    number(stamp.inode);
    number(stamp.modifiedNs);
    number(stamp.size);
    text += path;
    text += '\0';
  }
  return text;
}

// Paths that live elsewhere (in the site's pages, in the asset list),
// sorted for lookups: no path is copied.
class SortedPaths {
 public:
  void add(const std::string& path) { paths_.push_back(path); }
  // Call once every path is added, before contains. The pages of a glob
  // come in path order: their runs are merged, not sorted again.
  void sort() {
    std::vector<std::size_t> runs{0};  // where each ascending run starts
    for (std::size_t at = 1; at < paths_.size(); ++at) {
      if (paths_[at] < paths_[at - 1]) runs.push_back(at);
    }
    runs.push_back(paths_.size());
    if (runs.size() > 64) {  // no order to speak of
      std::sort(paths_.begin(), paths_.end());
      return;
    }
    while (runs.size() > 2) {
      std::vector<std::size_t> merged{0};
      for (std::size_t run = 2; run < runs.size(); run += 2) {
        std::inplace_merge(paths_.begin() + static_cast<std::ptrdiff_t>(runs[run - 2]),
                           paths_.begin() + static_cast<std::ptrdiff_t>(runs[run - 1]),
                           paths_.begin() + static_cast<std::ptrdiff_t>(runs[run]));
        merged.push_back(runs[run]);
      }
      if (runs.size() % 2 == 0) merged.push_back(runs.back());
      runs.swap(merged);
    }
  }
  bool contains(std::string_view path) const {
    return std::binary_search(paths_.begin(), paths_.end(), path);
  }

 private:
  std::vector<std::string_view> paths_;
};

// Every page's output, other shards' too.
SortedPaths pageTargets(const Site& site) {
  SortedPaths targets;
  for (const SitePage& page : site.pages) targets.add(page.targetPath);
  targets.sort();
  return targets;
}

// The targets of `assets`.
SortedPaths targetsOf(const std::vector<AssetFile>& assets) {
  SortedPaths targets;
  for (const AssetFile& file : assets) targets.add(file.target);
  targets.sort();
  return targets;
}

}  // namespace

namespace {

// Copies each of the asset files whose target differs in size or time,
// through `session`, adding each target to `record`. A target that is a
// page's output (in `pages`) or a file the site reads is not copied: loadSite
// refuses such a site, but a file may come into an asset folder since.
std::size_t copyAssetFiles(const std::vector<AssetFile>& files, const BuildInputs& read,
                           WriteSession& session, const SortedPaths& pages, OutputsRecord& record,
                           std::vector<std::string>& failures) {
  if (!files.empty() && !read.inputsError.empty()) {
    failures.push_back(read.inputsError + "; no asset copied");
    return 0;
  }
  std::size_t copied = 0;
  for (const AssetFile& file : files) {
    if (pages.contains(file.target)) {
      failures.push_back("the asset '" + displayPath(file.from) +
                         "' is the output of a page; not copied");
      continue;
    }
    if (const std::string* input = read.input(file.target)) {
      failures.push_back("the asset '" + displayPath(file.from) + "' would be copied over " +
                         displayPath(*input) + "; not copied");
      continue;
    }
    FileStamp source;
    FileStamp existing;
    if (!stampOf(file.from, source)) continue;  // gone meanwhile
    const bool same = stampOf(file.target, existing) && existing.size == source.size &&
                      existing.modifiedNs == source.modifiedNs;
    if (!same) {
      std::string bytes;
      std::string why;
      if (!readAll(file.from, bytes, why)) {
        failures.push_back("cannot read '" + displayPath(file.from) + "': " + why);
        continue;
      }
      if (session.write(file.target, bytes.data(), bytes.size(), why) == WriteResult::kFailed) {
        failures.push_back(why);
        continue;
      }
      std::error_code ignored;  // a copy with another time is copied again next time
      fs::last_write_time(file.target, fs::last_write_time(file.from, ignored), ignored);
      ++copied;
    }
    if (stampOf(file.target, existing)) record[file.target] = existing;
  }
  return copied;
}

// Writes `record` as the record of `site` to `recordFile` through `session`.
void writeRecord(const Site& site, const std::string& recordFile, const OutputsRecord& record,
                 WriteSession& session, std::vector<std::string>& failures) {
  const std::string text = recordText(manifestIdentity(site), record);
  std::string error;
  std::string recordTarget;
  WriteTargets resolver;
  if (resolver.resolve(recordFile, recordTarget) &&
      session.write(recordTarget, text.data(), text.size(), error) == WriteResult::kFailed) {
    failures.push_back(error);
  }
}

// Removes the temporary files that no build writes any more from the
// folders this build writes in: its pages' and asset copies' folders, and
// those of its record (`recordFile`) beside the manifest.
std::size_t removeAbandonedTemporariesOf(const Site& site, const std::vector<AssetFile>& assets,
                                         const std::string& recordFile) {
  std::set<std::string> folders;
  const std::string* last = nullptr;  // the pages of a glob mostly share a folder
  for (const SitePage& page : site.pages) {
    const std::size_t slash = page.targetPath.rfind('/');
    if (last != nullptr && slash != std::string::npos && slash == last->rfind('/') &&
        page.targetPath.compare(0, slash, *last, 0, slash) == 0) {
      continue;
    }
    last = &page.targetPath;
    folders.insert(folderOf(page.targetPath));
  }
  for (const AssetFile& file : assets) folders.insert(folderOf(file.target));
  std::size_t removed = 0;
  for (const std::string& folder : folders) removed += removeAbandonedTemporaries(folder);
  const fs::path record(recordFile);
  if (folders.count(folderOf(fs::absolute(record).string())) == 0) {
    removed += removeAbandonedTemporaries(record.parent_path().string(), record.filename().string());
    const fs::path state(buildStatePath(recordFile));  // the build state's, beside it
    removed += removeAbandonedTemporaries(state.parent_path().string(), state.filename().string());
  }
  return removed;
}

// Removes the files of `old` that are no output any more (neither a page's
// nor an asset's) and are still as this tool wrote them. Returns how many
// went.
std::size_t removeStaleOutputs(const OutputsRecord& old, const SortedPaths& pages,
                               const SortedPaths& assets) {
  std::size_t removed = 0;
  for (const auto& [path, stamp] : old) {
    if (pages.contains(path) || assets.contains(path)) continue;
    FileStamp now;
    if (stampOf(path, now) && now == stamp && std::remove(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// A build's outputs, first step: the last build's record when cleaning up
// (readRecord), its outputs that are no page's or asset's any more removed
// before anything is written (one may stand where a page's folder is made
// now). Returns the record read.
OutputsRecord startOutputs(const Site& site, const SiteOptions& options, const BuildInputs& read,
                           const SortedPaths& pages, const SortedPaths& assetTargets,
                           BuildStatistics& statistics) {
  if (!options.cleanUp) return OutputsRecord();
  OutputsRecord old = readRecord(site, options.shard, read, statistics.warnings);
  statistics.removed = removeStaleOutputs(old, pages, assetTargets);
  return old;
}

// A build's outputs, last step: the assets copied through `session`, then
// `record` (the pages' outputs kept) with the copies written to
// `recordFile` when cleaning up.
void finishOutputs(const Site& site, const SiteOptions& options, const std::string& recordFile,
                   const std::vector<AssetFile>& assets, const BuildInputs& read,
                   WriteSession& session, const SortedPaths& pages, OutputsRecord& record,
                   BuildStatistics& statistics, std::vector<std::string>& failures) {
  statistics.assetsCopied = copyAssetFiles(assets, read, session, pages, record, failures);
  if (options.cleanUp) writeRecord(site, recordFile, record, session, failures);
}

}  // namespace

std::vector<PageOutcome> buildPages(const Site& site, const std::vector<std::size_t>& which,
                                    const SiteOptions& options, TemplateCaches& templates) {
  WriteSession session(options.sync);
  std::vector<FileStamp> stamps;
  std::vector<PageOutcome> outcomes =
      buildPagesIn(site, which, options, templates, session, stamps);
  finishSession(session, outcomes);
  return outcomes;
}

void updateAssets(const Site& site, const SiteOptions& options, BuildStatistics& statistics,
                  std::vector<std::string>& failures) {
  statistics = BuildStatistics();
  if (options.shard.index != 1) return;
  const std::string recordFile = recordPath(site, options.shard);
  const SortedPaths pages = pageTargets(site);
  const BuildInputs read = readBuildInputs(site, failures);
  const std::vector<AssetFile>& assets = read.assets.files;
  const OutputsRecord old =
      startOutputs(site, options, read, pages, targetsOf(assets), statistics);

  WriteSession session(options.sync);
  OutputsRecord record;
  for (const auto& entry : old) {
    if (pages.contains(entry.first)) record.insert(entry);
  }
  finishOutputs(site, options, recordFile, assets, read, session, pages, record, statistics,
                failures);
  std::string error;
  if (!session.finish(error)) failures.push_back(error);
}

std::set<std::string> builtHtmlKeys(const Site& site) {
  std::set<std::string> keys{kContentItem};
  const PageParts* last = nullptr;  // the pages of a glob share theirs
  for (const SitePage& page : site.pages) {
    if (page.parts.get() == last) continue;
    last = page.parts.get();
    for (const auto& partial : page.partials()) keys.insert(partial.first);
  }
  return keys;
}

htmlbuilder::TemplateCache& TemplateCaches::forOptions(
    const htmlbuilder::TemplateOptions& options) {
  std::vector<std::string> raw = options.rawKeys;
  std::sort(raw.begin(), raw.end());
  raw.erase(std::unique(raw.begin(), raw.end()), raw.end());  // a key named twice is one key
  std::lock_guard<std::mutex> lock(mutex_);
  auto& cache = caches_[{static_cast<int>(options.escaping), std::move(raw)}];
  if (!cache) {
    cache = std::make_unique<htmlbuilder::TemplateCache>(options);
    if (settle_) cache->setSettleTime(*settle_);
    // A build reads each template once; serve forgets what its watcher
    // reports. Neither needs a status call per page, nor the cache's own
    // watch, whose set-up and release cost a short build more than its pages.
    cache->setCheckInterval(std::chrono::milliseconds(100));
  }
  return *cache;
}

void TemplateCaches::forget(const std::string& path) {
  const cpp::lang::String native = nativePath(path);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : caches_) entry.second->forget(native);
}

void TemplateCaches::setSettleTime(std::chrono::milliseconds settle) {
  std::lock_guard<std::mutex> lock(mutex_);
  settle_ = settle;
  for (auto& entry : caches_) entry.second->setSettleTime(settle);
}

PageEscaping pageEscaping(const SitePage& page, const PageEscaping& commandLine) {
  return page.escaping().overriddenBy(commandLine);
}

std::optional<std::string> runSitePage(const Site& site, const SitePage& page, ListedData& listed,
                                       const PageEscaping& commandLine, TemplateCaches& caches,
                                       const std::set<std::string>& builtKeys,
                                       const PageChecks& checks, std::string& html,
                                       std::vector<TemplateFinding>& findings,
                                       const ListingKeys* keys) {
  PageData data;
  std::string reason;
  const PageEscaping escaping = pageEscaping(page, commandLine);
  const std::set<std::string> textKeys = textKeysOf(builtKeys, escaping);
  if (!loadSitePageData(site, page, listed, data, reason, keys, &textKeys)) return reason;
  if (checks.check || checks.strict) {
    if (auto draft = draftWarning(page.dataPath, data)) {
      findings.push_back({displayPath(page.dataPath), std::move(*draft)});
      if (checks.strict) return "--strict: " + displayPath(page.dataPath) + " is a draft";
    }
  }
  return renderSitePage(page, std::move(data), escaping,
                        caches.forOptions(escaping.templateOptions(builtKeys)), checks, html,
                        findings);
}

namespace {

// The keys the template at `path` uses, its sections' too; null when it
// cannot be read (its page fails, and says why). Each file read once.
class TemplateKeysByFile {
 public:
  const std::set<std::string>* of(const std::string& path) {
    auto found = keys_.find(path);
    if (found == keys_.end()) found = keys_.emplace(path, read(path)).first;
    return found->second ? &*found->second : nullptr;
  }

 private:
  static std::optional<std::set<std::string>> read(const std::string& path) {
    try {
      return usedKeys(htmlbuilder::templateKeysOfFile(nativePath(path)));
    } catch (...) {
      return std::nullopt;
    }
  }

  std::map<std::string, std::optional<std::set<std::string>>> keys_;
};

}  // namespace

std::string unusedRawKeyWarnings(const Site& site, const PageEscaping& commandLine) {
  TemplateKeysByFile templates;
  std::map<std::string, bool> usedByKey;                   // every raw key that applies to a page
  std::map<std::string, std::set<std::string>> nearByKey;  // the keys its pages' templates use
  for (const SitePage& page : site.pages) {
    const std::vector<std::string> paths = templatePathsOf(page);
    for (const std::string& key : pageEscaping(page, commandLine).raw) {
      bool& used = usedByKey[key];
      for (const std::string& path : paths) {
        if (used) break;
        const std::set<std::string>* keys = templates.of(path);
        used = keys == nullptr || keys->count(key) != 0;
        if (keys != nullptr) nearByKey[key].insert(keys->begin(), keys->end());
      }
    }
  }
  std::string lines;
  for (const auto& [key, used] : usedByKey) {
    if (used) continue;
    lines += unusedRawKeyWarning(key, commandLine.rawGiven, nearByKey[key]);
  }
  for (const std::string& warning : site.warnings) lines += "htmlbuild: warning: " + warning + "\n";
  return lines;
}

namespace {

// Runs `work(index)` for every index below `count` on up to `jobs` threads.
template <class Work>
void forEachIndex(std::size_t count, unsigned jobs, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t index = next++; index < count; index = next++) work(index);
  };
  std::vector<std::thread> helpers;
  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count / 256 + 1);
  try {
    while (helpers.size() + 1 < threads) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // The threads running share the work.
  }
  run();
  for (std::thread& helper : helpers) helper.join();
}

// Runs `work(begin, end)` for runs of the indices below `count` on up to
// `jobs` threads: a run of neighbours (files of one folder, mostly) on one.
template <class Work>
void forEachRun(std::size_t count, unsigned jobs, const Work& work) {
  constexpr std::size_t kRun = 256;  // below this a thread costs more than it saves
  const std::size_t runs = (count + kRun - 1) / kRun;
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t at = next++; at < runs; at = next++) {
      work(at * kRun, std::min(count, (at + 1) * kRun));
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), runs);
  try {
    while (helpers.size() + 1 < threads) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // The threads running share the work.
  }
  run();
  for (std::thread& helper : helpers) helper.join();
}

// The options that change what a page becomes, for the state's identity.
std::string buildSettings(const Site& site, const SiteOptions& options) {
  std::string settings;
  settings += options.check ? 'c' : '-';
  settings += options.strict ? 's' : '-';
  settings += options.failOnErrors ? 'e' : '-';
  const PageEscaping& escaping = options.escaping;
  settings += escaping.modeGiven ? (escaping.contextual ? 'C' : escaping.html ? 'H' : 'N') : '-';
  settings += escaping.rawGiven ? 'R' : '-';
  for (const std::string& key : escaping.raw) settings += '\0' + key;
  settings += '\1';
  for (const std::string& key : builtHtmlKeys(site)) settings += '\0' + key;
  return settings;
}

// The listed values a build reads for its state, packed: a listing of
// every page of a site reads a set of values per page. Each entry names its
// file by its slot among the build's inputs and its kept names by an index
// (a site has few sets of them); the items lie one after another in one
// string, encoded as the state holds them.
class ListedReads {
 public:
  void add(std::size_t slot, const std::set<std::string>& keep, const PageData::Items& items) {
    std::size_t kept = 0;
    while (kept < keeps_.size() && keeps_[kept] != keep) ++kept;
    if (kept == keeps_.size()) keeps_.push_back(keep);
    const std::size_t start = bytes_.size();
    StoredState::encodeItems(items, bytes_);
    entries_.push_back({slot, kept, start, bytes_.size() - start});
  }

  bool empty() const { return entries_.empty(); }

  // An entry by its key (listedValuesKey).
  struct Keyed {
    std::string key;
    std::size_t entry = 0;
  };
  // The entries in key order, each key once (its last read); `paths` by slot.
  std::vector<Keyed> byKey(const std::vector<const std::string*>& paths) const {
    std::vector<Keyed> keyed;
    keyed.reserve(entries_.size());
    for (std::size_t at = 0; at < entries_.size(); ++at) {
      keyed.push_back({listedValuesKey(*paths[entries_[at].slot], keeps_[entries_[at].keep]), at});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::size_t kept = 0;
    for (std::size_t at = 0; at < keyed.size(); ++at) {
      if (at + 1 < keyed.size() && keyed[at + 1].key == keyed[at].key) continue;
      if (kept != at) keyed[kept] = std::move(keyed[at]);
      ++kept;
    }
    keyed.resize(kept);
    return keyed;
  }

  std::size_t slot(std::size_t entry) const { return entries_[entry].slot; }
  // The entry's items as StoredState::encodeItems wrote them.
  std::string_view items(std::size_t entry) const {
    return std::string_view(bytes_).substr(entries_[entry].start, entries_[entry].size);
  }

 private:
  struct Entry {
    std::size_t slot;
    std::size_t keep;  // into keeps_
    std::size_t start;
    std::size_t size;
  };
  std::vector<std::set<std::string>> keeps_;
  std::vector<Entry> entries_;
  std::string bytes_;
};

// Whether `keyed` (in key order) has an entry of `key`.
bool hasKey(const std::vector<ListedReads::Keyed>& keyed, const std::string& key) {
  const auto found =
      std::lower_bound(keyed.begin(), keyed.end(), key,
                       [](const ListedReads::Keyed& one, const std::string& k) { return one.key < k; });
  return found != keyed.end() && found->key == key;
}

// What the build state lets a build skip, and what it keeps for the next.
class Incremental {
 public:
  Incremental(const Site& site, const SiteOptions& options, const std::string& recordFile,
              const std::vector<std::size_t>& pages)
      : site_(site), options_(options), pages_(pages) {
    enabled_ = options.incremental && options.cleanUp;
    if (!enabled_) return;
    statePath_ = buildStatePath(recordFile);
    const std::string manifest = manifestIdentity(site);
    const std::optional<std::string> identity =
        manifest.empty() ? std::nullopt
                         : buildStateIdentity(manifest, buildSettings(site, options));
    if (!identity) {
      // Nothing to tell this build by: every page built. The old state
      // stays, no danger: a page rewritten now is no longer the output it names.
      enabled_ = false;
      return;
    }
    identity_ = *identity;
    old_ = StoredState::read(statePath_, identity_);
    signInputs();
    fingerprints_.resize(pages.size());
    skipped_.assign(pages.size(), false);
  }

  bool enabled() const { return enabled_; }

  // Marks the pages of `old` (the outputs record) that need not be built:
  // their fingerprint is the state's, and their output is the file the
  // state and the record say the last build left.
  void chooseSkipped(const OutputsRecord& old) {
    if (!enabled_) return;
    std::vector<const BuildState::Page*> remembered(pages_.size(), nullptr);  // into old_
    forEachRun(pages_.size(), options_.jobs, [&](std::size_t begin, std::size_t end) {
      FolderStatus outputs;
      for (std::size_t index = begin; index < end; ++index) {
        const SitePage& page = site_.pages[pages_[index]];
        fingerprints_[index] = fingerprintOf(index);
        if (!fingerprints_[index]) continue;
        const BuildState::Page* said = old_.page(page.targetPath);
        if (said == nullptr || said->fingerprint != *fingerprints_[index]) continue;
        const auto recorded = old.find(page.targetPath);
        if (recorded == old.end() || recorded->second != said->output) continue;
        FileStamp now;
        if (!outputs.stampOf(page.targetPath, now) || now != said->output) continue;
        skipped_[index] = true;
        remembered[index] = said;
      }
    });
    // Kept by index once old_ goes; no room when no page is skipped (the
    // outputs removed, say).
    if (std::find(skipped_.begin(), skipped_.end(), char{1}) != skipped_.end()) {
      skippedPages_.resize(pages_.size());
      for (std::size_t index = 0; index < pages_.size(); ++index) {
        if (remembered[index] != nullptr) skippedPages_[index] = *remembered[index];
      }
    }
    oldPageCount_ = old_.pageCount();  // what it said of the pages is kept by index now
  }

  bool skipped(std::size_t index) const { return enabled_ && skipped_[index]; }
  const FileStamp& skippedStamp(std::size_t index) const { return skippedPages_[index].output; }

  // Gives `listed` the remembered values of the files the listings to be
  // built show that are unchanged, and has it report the values it reads.
  void setUp(ListedData& listed) {
    if (!enabled_) return;
    const std::vector<char> needed = listedSlots(true);  // by slot
    if (!needed.empty()) {
      std::string path;
      std::set<std::string> keep;
      std::string names;  // of `keep`: the key before the path
      PageData::Items items;
      old_.forEachListed([&](const StoredState::ListedEntry& entry) {
        const std::string_view file = listedValuesPath(entry.key);
        const auto slot = slots_.find(file);
        if (slot == slots_.end() || needed[slot->second] == 0 || !signatures_[slot->second] ||
            *signatures_[slot->second] != entry.signature) {
          return;
        }
        // The entries of one listing share their names: split once.
        const std::string_view before(entry.key.data(),
                                      static_cast<std::size_t>(file.data() - entry.key.data()));
        if (path.empty() || before != names) {
          splitListedValuesKey(entry.key, path, keep);
          names.assign(before.data(), before.size());
        }
        path.assign(file.data(), file.size());
        if (StoredState::decodeItems(entry.items, items)) listed.seed(path, keep, std::move(items));
      });
    }
    // Not held while the pages are built: write() reads it again.
    old_ = StoredState();
    listed.setReadHook([this](const std::string& path, const std::set<std::string>& keep,
                              const PageData::Items& items) {
      const auto slot = slots_.find(path);
      if (slot == slots_.end() || !signatures_[slot->second]) return;  // not to be vouched for
      std::lock_guard<std::mutex> lock(mutex_);
      reads_.add(slot->second, keep, items);
    });
  }

  // Writes the state for the next build: the pages skipped, and those
  // built whole (no finding, every input settled), with the listed values
  // that are still the files'. `outcomes` and `stamps` by index of pages.
  void write(const std::vector<PageOutcome>& outcomes, const std::vector<FileStamp>& stamps,
             std::vector<std::string>& warnings) {
    if (!enabled_) return;
    // Every page skipped: its inputs, and so the state, are as they were.
    if (reads_.empty() && oldPageCount_ == pages_.size() &&
        std::all_of(skipped_.begin(), skipped_.end(), [](char skipped) { return skipped; })) {
      return;
    }
    // Written entry by entry from what the build holds: no second copy.
    const std::vector<char> listedPaths = listedSlots(false);  // by slot
    std::vector<std::optional<BuildState::Page>> pages(pages_.size());
    std::size_t pageCount = 0;
    std::size_t room = 0;
    for (std::size_t index = 0; index < pages_.size(); ++index) {
      const SitePage& page = site_.pages[pages_[index]];
      if (skipped_[index]) {
        pages[index] = skippedPages_[index];
      } else if (fingerprints_[index] && outcomes[index].status != PageStatus::kFailed &&
                 outcomes[index].findings.empty()) {
        pages[index] = BuildState::Page{*fingerprints_[index], stamps[index]};
      }
      if (pages[index]) {
        ++pageCount;
        room += BuildStateWriter::pageRoom(page.targetPath);
      }
    }
    // The values read now, and those remembered that are still the files'.
    std::vector<ListedReads::Keyed> read = reads_.byKey(paths_);
    if (!listed_.empty()) old_ = StoredState::read(statePath_, identity_);
    // Of old_'s listed values, those still the files' and not read again.
    const auto carries = [&](const StoredState::ListedEntry& entry) {
      const auto slot = slots_.find(listedValuesPath(entry.key));
      return !listedPaths.empty() && slot != slots_.end() && listedPaths[slot->second] != 0 &&
             signatures_[slot->second] && *signatures_[slot->second] == entry.signature &&
             !hasKey(read, entry.key);
    };
    std::size_t carried = 0;
    std::vector<char> carrying;  // by entry, in the state's order: asked once
    old_.forEachListed([&](const StoredState::ListedEntry& entry) {
      carrying.push_back(carries(entry) ? 1 : 0);
      if (carrying.back() == 0) return;
      ++carried;
      room += entry.key.size() / 2 + entry.items.size() + 64;
    });
    for (const ListedReads::Keyed& one : read) {
      room += one.key.size() / 2 + reads_.items(one.entry).size() + 64;
    }
    BuildStateWriter writer(identity_, pageCount, room);
    for (std::size_t index = 0; index < pages_.size(); ++index) {
      if (pages[index]) writer.page(site_.pages[pages_[index]].targetPath, *pages[index]);
    }
    writer.startListed(carried + read.size());
    // Each entry let go once written: the text grows as they go.
    std::size_t entry = 0;
    old_.forEachListed([&](const StoredState::ListedEntry& listed) {
      if (carrying[entry++] != 0) writer.listed(listed);
    });
    old_ = StoredState();
    for (ListedReads::Keyed& one : read) {
      writer.listed(StoredState::ListedEntry{std::move(one.key),
                                             *signatures_[reads_.slot(one.entry)],
                                             reads_.items(one.entry)});
    }
    const std::string text = writer.finish();
    // Written after the outputs' flush and not flushed itself: a state lost
    // with the machine only makes the next build build every page.
    WriteSession session(false);
    WriteTargets resolver;
    std::string target;
    std::string error;
    if (!resolver.resolve(statePath_, target) ||
        session.write(target, text.data(), text.size(), error) == WriteResult::kFailed ||
        !session.finish(error)) {
      warnings.push_back("the build state '" + displayPath(statePath_) +
                         "' was not written (" + error + "): the next build builds every page");
    }
  }

 private:
  // The signatures of every file the build's pages read, each taken once,
  // before any is read.
  void signInputs() {
    const auto slotOf = [&](const std::string& path) {
      const auto [at, isNew] = slots_.emplace(path, paths_.size());
      if (isNew) paths_.push_back(&path);
      return static_cast<std::uint32_t>(at->second);
    };
    // The pages of a glob share their parts: theirs found once.
    std::map<const PageParts*, PartsInputs> parts;
    inputs_.resize(pages_.size());
    for (std::size_t index = 0; index < pages_.size(); ++index) {
      const SitePage& page = site_.pages[pages_[index]];
      auto [known, isNew] = parts.try_emplace(page.parts.get());
      if (isNew) {  // in the order pageInputs lists them
        std::vector<std::uint32_t>& before = known->second.before;
        before.push_back(slotOf(page.templatePath()));
        if (!page.layoutPath().empty()) before.push_back(slotOf(page.layoutPath()));
        for (const auto& partial : page.partials()) before.push_back(slotOf(partial.second));
        if (!page.sharedPath().empty()) known->second.shared = slotOf(page.sharedPath());
      }
      PageInputs& inputs = inputs_[index];
      inputs.parts = &known->second;
      inputs.data = page.dataPath.empty() ? kNoSlot : slotOf(page.dataPath);
      if (page.listings.empty()) continue;
      std::vector<std::uint32_t>& listed = listed_[index];
      for (const Listing& listing : page.listings) {
        for (const ListedPage& one : listing.pages) listed.push_back(slotOf(one.dataPath));
      }
    }
    parts_ = std::move(parts);
    signatures_.resize(paths_.size());
    forEachRun(paths_.size(), options_.jobs, [&](std::size_t begin, std::size_t end) {
      FolderStatus status;
      for (std::size_t index = begin; index < end; ++index) {
        InputSignature signature;
        if (status.signatureOf(*paths_[index], signature) &&
            isSettled(signature, options_.startedNs)) {
          signatures_[index] = signature;
        }
      }
    });
  }

  // Which inputs (by slot) the listings of the pages show: of the pages to
  // be built when `built`, else of all. Empty when none does.
  std::vector<char> listedSlots(bool built) const {
    std::vector<char> listed;
    for (const auto& [index, slots] : listed_) {
      if (built && skipped_[index]) continue;
      listed.resize(paths_.size(), 0);
      for (const std::uint32_t slot : slots) listed[slot] = 1;
    }
    return listed;
  }

  // The signature of the input `path` when it can vouch for its content.
  const InputSignature* settledSignature(std::string_view path) const {
    const auto found = slots_.find(path);
    if (found == slots_.end() || !signatures_[found->second]) return nullptr;
    return &*signatures_[found->second];
  }

  // All that `page` is made of, or nothing when an input cannot vouch for
  // its content.
  std::optional<Fingerprinter::Digest> fingerprintOf(std::size_t index) const {
    const SitePage& page = site_.pages[pages_[index]];
    Fingerprinter print;
    print.add(page.targetPath);
    print.add(page.templatePath());
    print.add(page.layoutPath());
    for (const auto& [name, path] : page.partials()) {
      print.add(name);
      print.add(path);
    }
    print.add(page.sharedPath());
    print.add(page.dataPath);
    const PageEscaping escaping = pageEscaping(page, options_.escaping);
    print.add(std::string_view(escaping.contextual ? "c" : escaping.html ? "h" : "n"));
    print.add(escaping.raw.size());
    for (const std::string& key : escaping.raw) print.add(key);
    print.add(page.items.size());
    for (const auto& [name, value] : page.items) {
      print.add(name);
      print.add(value);
    }
    print.add(page.listings.size());
    for (const Listing& listing : page.listings) {
      print.add(listing.section);
      print.add(listing.pages.size());
      for (const ListedPage& one : listing.pages) {
        print.add(one.dataPath);
        print.add(one.url);
        print.add(one.absUrl);
        print.add(std::uint64_t{one.current});
      }
    }
    // Every input, in the order pageInputs lists them, with its signature.
    const PageInputs& inputs = inputs_[index];
    const auto add = [&](std::uint32_t slot) {
      if (!signatures_[slot]) return false;
      print.add(*paths_[slot]);
      print.add(*signatures_[slot]);
      return true;
    };
    for (const std::uint32_t slot : inputs.parts->before) {
      if (!add(slot)) return std::nullopt;
    }
    if (inputs.data != kNoSlot && !add(inputs.data)) return std::nullopt;
    if (inputs.parts->shared != kNoSlot && !add(inputs.parts->shared)) return std::nullopt;
    if (!page.listings.empty()) {
      for (const std::uint32_t slot : listed_.at(index)) {
        if (!add(slot)) return std::nullopt;
      }
    }
    return print.digest();
  }

  const Site& site_;
  const SiteOptions& options_;
  const std::vector<std::size_t>& pages_;
  bool enabled_ = false;
  std::string statePath_;
  std::string identity_;
  StoredState old_;
  std::vector<const std::string*> paths_;
  std::unordered_map<std::string_view, std::size_t> slots_;  // by path, into paths_
  // What a page reads, as slots into paths_: its parts' files (shared by
  // the pages of a glob: the templates, read before its data file, and the
  // shared data after it), its data file, and its listings' files.
  static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};
  struct PartsInputs {
    std::vector<std::uint32_t> before;
    std::uint32_t shared = kNoSlot;
  };
  struct PageInputs {
    const PartsInputs* parts = nullptr;
    std::uint32_t data = kNoSlot;
  };
  std::map<const PageParts*, PartsInputs> parts_;
  std::vector<PageInputs> inputs_;  // by index of pages_
  std::map<std::size_t, std::vector<std::uint32_t>> listed_;  // by index of pages_, of listings
  std::vector<std::optional<InputSignature>> signatures_;
  std::vector<std::optional<Fingerprinter::Digest>> fingerprints_;  // by index of pages_
  std::vector<char> skipped_;
  std::vector<BuildState::Page> skippedPages_;  // the state's word on each page skipped
  std::size_t oldPageCount_ = 0;  // by index of pages_; not vector<bool>: threads set them
  std::mutex mutex_;
  ListedReads reads_;  // the listed values read in this build
};

}  // namespace

std::vector<PageOutcome> buildSite(const Site& site, const SiteOptions& options,
                                   BuildStatistics& statistics,
                                   std::vector<std::string>& failures) {
  const std::string recordFile = recordPath(site, options.shard);
  statistics = BuildStatistics();
  // Every shard lists the assets: they are inputs no record may name. Only
  // the first copies them, and reports a folder it cannot read.
  std::vector<std::string> unreported;
  const BuildInputs read =
      readBuildInputs(site, options.shard.index == 1 ? failures : unreported);
  const std::vector<AssetFile> none;
  const std::vector<AssetFile>& assets = options.shard.index == 1 ? read.assets.files : none;

  const std::vector<std::size_t> all = shardPages(site, options.shard);
  // The build state read and the inputs signed on a thread of their own
  // while the last build's record is read and its stale outputs and
  // abandoned temporaries removed: none of that reads or writes an input.
  std::optional<Incremental> incremental;
  std::exception_ptr failed;
  const auto prepare = [&] {
    try {
      incremental.emplace(site, options, recordFile, all);
    } catch (...) {
      failed = std::current_exception();
    }
  };
  std::thread preparing;
  try {
    preparing = std::thread(prepare);
  } catch (const std::system_error&) {
    prepare();  // no thread to be had: in turn
  }
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{preparing};

  const SortedPaths pages = pageTargets(site);  // other shards' too: none is stale
  OutputsRecord old = startOutputs(site, options, read, pages, targetsOf(assets), statistics);
  statistics.temporariesRemoved = removeAbandonedTemporariesOf(site, assets, recordFile);

  WriteSession session(options.sync);
  if (preparing.joinable()) preparing.join();
  if (failed) std::rethrow_exception(failed);
  incremental->chooseSkipped(old);
  // What the old record says of each page's output (by index of all; none
  // when it is empty), for a page that fails: the record itself goes
  // before the pages are built.
  std::vector<std::optional<FileStamp>> oldStamps;
  if (!old.empty()) {
    oldStamps.resize(all.size());
    for (std::size_t index = 0; index < all.size(); ++index) {
      const auto found = old.find(site.pages[all[index]].targetPath);
      if (found != old.end()) oldStamps[index] = found->second;
    }
    OutputsRecord().swap(old);
  }
  std::vector<std::size_t> built;  // by index of all, those not skipped
  for (std::size_t index = 0; index < all.size(); ++index) {
    if (!incremental->skipped(index)) built.push_back(index);
  }
  std::vector<std::size_t> which;
  for (const std::size_t index : built) which.push_back(all[index]);
  TemplateCaches templates;
  std::vector<FileStamp> builtStamps;
  std::vector<PageOutcome> builtOutcomes =
      buildPagesIn(site, which, options, templates, session, builtStamps,
                   [&](ListedData& listed) { incremental->setUp(listed); });
  std::vector<PageOutcome> outcomes(all.size());
  std::vector<FileStamp> stamps(all.size());
  for (std::size_t index = 0; index < all.size(); ++index) {
    if (!incremental->skipped(index)) continue;
    outcomes[index].page = all[index];
    outcomes[index].status = PageStatus::kUnchanged;
    stamps[index] = incremental->skippedStamp(index);
  }
  for (std::size_t at = 0; at < built.size(); ++at) {
    outcomes[built[at]] = std::move(builtOutcomes[at]);
    stamps[built[at]] = builtStamps[at];
  }

  OutputsRecord record;
  for (std::size_t index = 0; index < all.size(); ++index) {
    const std::string& target = site.pages[all[index]].targetPath;
    // The pages come in name order mostly: each then goes at the end.
    if (outcomes[index].status != PageStatus::kFailed) {
      record.insert_or_assign(record.end(), target, stamps[index]);
    } else if (!oldStamps.empty() && oldStamps[index]) {
      record[target] = *oldStamps[index];  // its old output stays, and stays ours
    }
  }
  finishOutputs(site, options, recordFile, assets, read, session, pages, record, statistics,
                failures);
  finishSession(session, outcomes);
  incremental->write(outcomes, stamps, statistics.warnings);

  countPages(outcomes, statistics);
  return outcomes;
}

void countPages(const std::vector<PageOutcome>& outcomes, BuildStatistics& statistics) {
  statistics.written = statistics.unchanged = statistics.failed = 0;
  for (const PageOutcome& outcome : outcomes) {
    if (outcome.status == PageStatus::kWritten) ++statistics.written;
    if (outcome.status == PageStatus::kUnchanged) ++statistics.unchanged;
    if (outcome.status == PageStatus::kFailed) ++statistics.failed;
  }
}

std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

std::string statisticsLine(const BuildStatistics& statistics) {
  const std::size_t pages = statistics.written + statistics.unchanged + statistics.failed;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", statistics.seconds);
  std::string line = "htmlbuild: " + std::to_string(pages) + " page" + (pages == 1 ? "" : "s") +
                     " in " + seconds + " s: " + std::to_string(statistics.written) + " written, " +
                     std::to_string(statistics.unchanged) + " unchanged, " +
                     std::to_string(statistics.failed) + " failed";
  if (statistics.removed > 0) {
    line += ", " + std::to_string(statistics.removed) + " old output" +
            (statistics.removed == 1 ? "" : "s") + " removed";
  }
  if (statistics.assetsCopied > 0) {
    line += ", " + std::to_string(statistics.assetsCopied) + " asset" +
            (statistics.assetsCopied == 1 ? "" : "s") + " copied";
  }
  if (statistics.temporariesRemoved > 0) {
    line += ", " + std::to_string(statistics.temporariesRemoved) + " abandoned temporary file" +
            (statistics.temporariesRemoved == 1 ? "" : "s") + " removed";
  }
  return line;
}

unsigned usableCores() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // More CPUs than a cpu_set_t holds (EINVAL): the hardware count below.
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

namespace {

// Blocks of 128 KiB and more (a listing page's HTML, the buffers it grows
// through) are mapped apart and go back to the system when freed. glibc
// would raise that threshold to the largest block freed so far (the pages
// as the manifest read them), and each such block would then extend the
// heap past the small holes that the site's reading left.
void keepLargeBlocksApart() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace

int runBuildCommand(int argc, char** argv) {
  keepLargeBlocksApart();
  const unsigned cores = usableCores();
  std::string manifestPath;
  SiteOptions options;
  options.jobs = cores;
  bool quiet = false;

  CLI::App app{"Builds every page that SITE, a JSON manifest, lists, in one run.",
               "htmlbuild build"};
  app.add_option("SITE", manifestPath, "The site's manifest")->required();
  app.add_option("-j,--jobs", options.jobs,
                 "Build on N threads (default: the cores this process may use, " +
                     std::to_string(cores) + ")")
      ->check(CLI::Range(1u, 1024u))  // TrackedTemp tracks 1024 files at once
      ->type_name("N");
  addEscapingOptions(app, options.escaping);
  app.add_flag("--strict", options.strict,
               "A page whose template the check faults (an error or a warning) fails and keeps "
               "its old output; every finding is printed");
  app.add_flag("--sync", options.sync,
               "Flush the files written to disk before exiting (one syncfs per file system, "
               "which waits for every process's writes there): a crash right after the build "
               "then loses none of its pages");
  bool lenient = false;
  app.add_flag("--lenient", lenient,
               "A page whose template the check finds errors in is written all the same (by "
               "default it fails and keeps its old output)");
  app.add_flag("-q,--quiet", quiet,
               "Print neither the templates' errors and warnings (but those of failed pages) nor "
               "the line of counts after the build; failures are always printed");
  std::string shard;
  app.add_option("--shard", shard,
                 "Build only the pages of shard K of N (1 <= K <= N), chosen by a hash of each "
                 "page's output: run K = 1..N anywhere to build the whole site")
      ->type_name("K/N");
  app.footer(
      std::string(manifestHelp()) +
      "Only pages whose bytes changed are written; outputs of pages no longer listed are\n"
      "removed (each build records what it wrote in .NAME.htmlbuild-outputs beside SITE,\n"
      "NAME being SITE's file name).\n"
      "After the build: \"htmlbuild: N pages in T s: W written, U unchanged, F failed\".\n"
      "A page whose templates the check finds errors in fails (warnings do not, unless\n"
      "--strict; --lenient writes it all the same).\n"
      "Exit status: 0 every page written or unchanged; 1 some pages failed, each named\n"
      "on standard error and left as it was; 2 a usage or manifest error (nothing written),\n"
      "or a template that contextual escaping refuses (its pages fail, the others are built).");
  if (const auto status = parseCommandLine(app, argc, argv, "htmlbuild build")) return *status;
  options.failOnErrors = !lenient;
  options.check = !quiet || options.strict || options.failOnErrors;

  try {
    const auto start = std::chrono::steady_clock::now();  // the manifest's reading counts too
    options.incremental = true;
    options.startedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (app.count("--shard") != 0) options.shard = parseShard(shard);
    LoadOptions load;
    load.jobs = options.jobs;
    const Site site = loadSite(manifestPath, load);
    options.progress = standardErrorIsTerminal() && !quiet;
    BuildStatistics statistics;
    std::vector<std::string> failures;
    const std::vector<PageOutcome> outcomes = buildSite(site, options, statistics, failures);
    if (!quiet) std::cerr << unusedRawKeyWarnings(site, options.escaping);
    statistics.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::set<std::string> shown;  // a template's finding once, however many pages share it
    for (std::size_t index = 0; index < outcomes.size(); ++index) {
      const bool failed = outcomes[index].status == PageStatus::kFailed;
      if (!quiet || failed) std::cerr << newFindingLines(outcomes[index].findings, shown);
      if (failed) {
        std::cerr << "htmlbuild: " << site.pages[outcomes[index].page].name << ": "
                  << outcomes[index].reason << '\n';
      }
    }
    for (const std::string& failure : failures) std::cerr << "htmlbuild: " << failure << '\n';
    for (const std::string& warning : statistics.warnings) {
      std::cerr << "htmlbuild: warning: " << warning << '\n';
    }
    if (!quiet) std::cerr << statisticsLine(statistics) << '\n';
    const bool refused = std::any_of(outcomes.begin(), outcomes.end(),
                                     [](const PageOutcome& outcome) { return outcome.refused; });
    if (refused) return kUsageOrDataError;
    return statistics.failed == 0 && failures.empty() ? kSuccess : kFailure;
  } catch (const std::exception& failure) {  // a ManifestError, or memory running out
    return complain(failure.what());
  }
}

}  // namespace htmlbuild
