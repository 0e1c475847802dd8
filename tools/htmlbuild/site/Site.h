// Whole sites in one run: `htmlbuild build SITE.json` renders every page a
// manifest lists (htmlbuild/site/Manifest.h), on several threads, and writes
// only the pages that changed.
//
//   {"data-dir": "errors", "lang": "en", "shared": "shared.json",
//    "pages": [{"template": "t/page.html", "data": "d/a.json", "output": "out/a.html"},
//              {"template": "t/page.html", "data": "d/b.json", "output": "out/b.html",
//               "shared": "other.json"}]}
//
// Paths are relative to the manifest's folder. A page may override
// "data-dir", "lang", "shared", "layout", "partials", "escape" and "raw"
// (Manifest.h has every member); the shared data lies under the page's own
// (the page's members win). A page that fails keeps its old output and is
// reported; the others are written all the same.
#pragma once

#include "htmlbuild/page/PageEscaping.h"
#include "htmlbuild/site/Layout.h"
#include "htmlbuild/site/Manifest.h"
#include "htmlbuild/page/PageBuild.h"
#include "htmlbuild/page/PageData.h"

#include <htmlbuilder/TemplateCache.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace htmlbuild {

// What became of one page in a build.
enum class PageStatus {
  kWritten,    // its output was replaced by new bytes
  kUnchanged,  // its output held these bytes already and was left alone
  kFailed,     // data, template, render or write failed; its output was left as it was
};

// The outcome of one page: what happened, why it failed (one line), and
// what the check found in its template for its data (unless the build was
// asked not to check).
struct PageOutcome {
  std::size_t page = 0;  // its index in Site::pages
  PageStatus status = PageStatus::kFailed;
  std::string reason;
  bool refused = false;  // contextual escaping refused one of its templates
  std::vector<TemplateFinding> findings;
};

// The keys the tool fills with HTML it built itself: "content" (a layout's
// page) and the names of the partials. Contextual escaping writes them raw.
std::set<std::string> builtHtmlKeys(const Site& site);

// One TemplateCache per set of template options, since a cache makes all
// its templates with one: pages whose "escape" or "raw" differ read their
// templates through different caches. Any thread may call its members.
// Example: caches.forOptions(escaping.templateOptions()).get(path).
class TemplateCaches {
 public:
  // The cache for templates made with `options`, made at the first call;
  // it lives as long as this object.
  htmlbuilder::TemplateCache& forOptions(const htmlbuilder::TemplateOptions& options);

  // TemplateCache::forget(path) for every cache.
  void forget(const std::string& path);

  // TemplateCache::setSettleTime for every cache, now and later made.
  void setSettleTime(std::chrono::milliseconds settle);

 private:
  std::mutex mutex_;
  std::optional<std::chrono::milliseconds> settle_;
  std::map<std::pair<int, std::vector<std::string>>, std::unique_ptr<htmlbuilder::TemplateCache>>
      caches_;
};

// The escaping of `page`: its manifest's, overridden by --escape and --raw
// when the command line (`commandLine`) gave them.
PageEscaping pageEscaping(const SitePage& page, const PageEscaping& commandLine);

// Makes `page` of `site` into `html` as a build and a check both make it:
// its data read (loadSitePageData, cut to `keys` when given), its escaping
// (pageEscaping over `commandLine`) choosing its templates in `caches`
// (the keys of `builtKeys`, builtHtmlKeys(site), raw), then rendered
// through its partials and layout (renderSitePage), checked as `checks`
// say. Returns why it failed, or nothing.
// Example: runSitePage(site, site.pages[0], listed, escaping, caches,
//                      builtHtmlKeys(site), PageChecks(), html, findings).
std::optional<std::string> runSitePage(const Site& site, const SitePage& page, ListedData& listed,
                                       const PageEscaping& commandLine, TemplateCaches& caches,
                                       const std::set<std::string>& builtKeys,
                                       const PageChecks& checks, std::string& html,
                                       std::vector<TemplateFinding>& findings,
                                       const ListingKeys* keys = nullptr);

// One warning line per raw key (of the command line or a manifest) that no
// template of a page it applies to uses (its template, layout, partials):
// 'htmlbuild: warning: --raw "bdoy" is used by no template'. A template
// that cannot be read counts as using every key (its page fails anyway).
// Then one line per warning of the load (Site::warnings).
std::string unusedRawKeyWarnings(const Site& site, const PageEscaping& commandLine);

struct SiteOptions {
  unsigned jobs = 1;  // threads, at least 1
  PageEscaping escaping;
  bool progress = false;  // a progress line on standard error
  // Check each page's template against its data and give the errors and
  // warnings in PageOutcome::findings.
  bool check = true;
  // A page whose check finds an error or a warning fails, its output left
  // as it was (implies check).
  bool strict = false;
  // A page whose check finds an error fails, its output left as it was
  // (implies check): `build` unless --lenient.
  bool failOnErrors = false;
  // buildSite builds the pages of this shard only (shardPages); the other
  // shards' outputs are never removed, and each shard keeps its own record.
  Shard shard;
  // buildSite: record the outputs and remove those of pages no longer
  // listed (the shard's own, with a shard).
  bool cleanUp = true;
  // Flush what was written to disk at the end (syncfs per file system;
  // --sync): without it a crash soon after may lose the build's pages, never
  // leave one half-written.
  bool sync = false;
  // buildSite skips a page whose inputs and output are unchanged since the
  // build that made it, as the build state beside the outputs record says
  // (htmlbuild/site/BuildState.h), and leaves the state for the next.
  bool incremental = false;
  // With incremental: when the build started, before the manifest or any
  // input was read (nanoseconds since 1970, the system clock). A file
  // changed since cannot vouch for what was read of it.
  std::int64_t startedNs = 0;
  // Called with each build's listed data (buildPages, buildSite) before any
  // page is built, after the build's own seeds and read hook: a caller that
  // keeps listed values across builds seeds them here and chains the hook.
  std::function<void(ListedData&)> setUpListed;
};

// The default --jobs: the CPUs this process may run on (its affinity mask,
// as `taskset -c 0-3` sets it: 4) where the system tells, else the machine's
// hardware threads; at least 1.
unsigned usableCores();

// Counts of a build, for the line printed after it.
struct BuildStatistics {
  std::size_t written = 0;
  std::size_t unchanged = 0;
  std::size_t failed = 0;
  std::size_t removed = 0;  // outputs of earlier builds that are no page's any more
  std::size_t assetsCopied = 0;
  // Temporary files of builds killed outright (kill -9), swept from the
  // folders the build writes in.
  std::size_t temporariesRemoved = 0;
  double seconds = 0;
  // What the build chose not to do and why, one line each: a record of
  // earlier outputs it did not follow.
  std::vector<std::string> warnings;
};

// Builds the pages of `site` whose indices are in `which`, on
// `options.jobs` threads, each template read once through `templates`
// (keep one cache across builds to reread only changed templates). A page
// is written only when its bytes differ from its output's (atomically: a
// temporary file renamed over it), so an unchanged page keeps its file,
// inode and time; its folder is made as needed. With options.sync,
// everything written is flushed to disk once, at the end. Returns one
// outcome per entry of `which`, in that order. The same site gives the same
// files whatever the number of threads. Needs no application context: a
// failed page writes no error page, only its reason comes back.
// Example: buildPages(site, {3, 7}, options, cache)[1].status.
std::vector<PageOutcome> buildPages(const Site& site, const std::vector<std::size_t>& which,
                                    const SiteOptions& options, TemplateCaches& templates);

// The assets of a whole build (buildSite) alone, for a change under an
// asset folder: copies the files that changed (a target with the source's
// size and time of last write is left alone; a copy takes the source's
// time), removes the outputs of earlier builds that are no page's or
// asset's any more, and records the copies, the pages' records kept as
// they were. `statistics` gets assetsCopied and removed; failures come back
// in `failures`. A shard other than the first copies nothing.
// Example: updateAssets(site, options, statistics, failures) once a file
// under "static" was saved.
void updateAssets(const Site& site, const SiteOptions& options, BuildStatistics& statistics,
                  std::vector<std::string>& failures);

// A whole build: every page (buildPages), the assets (updateAssets), then
// the outputs of earlier builds that are no page's or asset's any more
// removed. Only files the tool wrote are removed: each build records the
// files it wrote, with their inode and time, in the manifest's own record
// (outputsRecordPath), and a file changed since is left alone. A record
// that is another manifest's, does not parse, or names a file outside the
// site's output folders or one the site reads is not followed (nothing is
// removed; a line in statistics.warnings says why). Failures of assets or
// of the record come back in `failures`; `statistics` gets the counts (its
// seconds are the caller's, who times what it counts). With a shard of more than one (options.shard), only that
// shard's pages are built, it keeps a record of its own, and the assets are
// copied by shard 1 alone.
std::vector<PageOutcome> buildSite(const Site& site, const SiteOptions& options,
                                   BuildStatistics& statistics, std::vector<std::string>& failures);

// Sets the pages written, unchanged and failed of `statistics` to those
// of `outcomes`.
void countPages(const std::vector<PageOutcome>& outcomes, BuildStatistics& statistics);

// The line printed after a build: "htmlbuild: 201 pages in 0.12 s: 3
// written, 197 unchanged, 1 failed" (with ", 2 old outputs removed", ", 5
// assets copied" and ", 1 abandoned temporary file removed" when there
// were any).
std::string statisticsLine(const BuildStatistics& statistics);

// `text` on one line, for a message line: line breaks become blanks.
// Example: oneLine("a\nb") gives "a b".
std::string oneLine(std::string text);

// The `build` command: `argv` starts at "build". Returns the exit status: 0
// every page was written, 1 some failed (one line each on standard error),
// 2 a usage or manifest error (nothing written).
int runBuildCommand(int argc, char** argv);

}  // namespace htmlbuild
