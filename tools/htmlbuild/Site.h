// Whole sites in one run: `htmlbuild build SITE.json` renders every page a
// manifest lists, on several threads.
//
//   {"data-dir": "errors", "lang": "en", "shared": "shared.json",
//    "pages": [{"template": "t/page.html", "data": "d/a.json", "output": "out/a.html"},
//              {"template": "t/page.html", "data": "d/b.json", "output": "out/b.html",
//               "shared": "other.json"}]}
//
// Paths are relative to the manifest's folder. A page may override
// "data-dir", "lang" and "shared"; the shared data lies under the page's own
// (the page's members win). A page that fails keeps its old output and is
// reported; the others are written all the same.
#pragma once

#include "htmlbuild/Escaping.h"
#include "htmlbuild/PageBuild.h"
#include "htmlbuild/PageData.h"

#include <htmlbuilder/TemplateCache.h>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace htmlbuild {

// Why a manifest cannot be used, as one line: "site.json: $.pages[2].output:
// must be a non-empty string". Nothing of the site is written then.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One page of a site, its paths resolved against the manifest's folder.
struct SitePage {
  std::string name;          // the output as the manifest writes it, for messages
  std::string source;        // where the manifest lists it, e.g. "$.pages[2]", for messages
  std::string templatePath;  // the template file
  std::string dataPath;      // its own data file; empty for none
  std::string sharedPath;    // the shared data under its own; empty for none
  std::string outputPath;    // the file to replace, as the manifest names it
  // The file a write to outputPath lands in: links followed (dangling ones
  // and linked folders that do not exist yet too), "." and ".." resolved.
  // Set by loadSite; the build writes here and never resolves links again.
  std::string targetPath;
};

// A folder of static files copied as they are: "assets": [{"from": DIR,
// "to": DIR}].
struct AssetFolder {
  std::string from;  // resolved against the manifest's folder
  std::string to;
};

struct Site {
  std::string manifestPath;
  std::vector<SitePage> pages;
  std::map<std::string, PageData> shared;  // by SitePage::sharedPath
  std::vector<AssetFolder> assets;
};

// Reads the manifest at `manifestPath` and every shared data file it names.
// Checks everything that can be checked before a page is built: the JSON,
// the members and their types (unknown members are refused, so that a typo
// cannot drop a setting unseen), language tags as --lang takes them, that
// no two pages write the same file (after links are followed, as the write
// will follow them), that no output is the folder of another, and that no
// page writes over the manifest, a template or a data file. "data-dir" and
// "lang" are checked as for a single page, but a site never writes an error
// page, so they do not change its output. Throws ManifestError.
// Example: loadSite("site/site.json").pages[0].outputPath == "site/out/a.html".
Site loadSite(const std::string& manifestPath);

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
  PageStatus status = PageStatus::kFailed;
  std::string reason;
  std::vector<TemplateFinding> findings;
};

struct SiteOptions {
  unsigned jobs = 1;  // threads, at least 1
  Escaping escaping;
  bool progress = false;  // a progress line on standard error
  // Check each page's template against its data and give the errors and
  // warnings in PageOutcome::findings.
  bool check = true;
  // A page whose check finds an error or a warning fails, its output left
  // as it was (implies check).
  bool strict = false;
};

// Counts of a build, for the line printed after it.
struct BuildStatistics {
  std::size_t written = 0;
  std::size_t unchanged = 0;
  std::size_t failed = 0;
  std::size_t removed = 0;  // outputs of earlier builds that are no page's any more
  std::size_t assetsCopied = 0;
  double seconds = 0;
};

// Builds the pages of `site` whose indices are in `which`, on
// `options.jobs` threads, each template read once through `templates`
// (keep one cache across builds to reread only changed templates). A page
// is written only when its bytes differ from its output's (atomically: a
// temporary file renamed over it), so an unchanged page keeps its file,
// inode and time; its folder is made as needed. Everything written is
// flushed to disk once, at the end. Returns one outcome per entry of
// `which`, in that order. The same site gives the same files whatever the
// number of threads. Needs no application context and removes any.
// Example: buildPages(site, {3, 7}, options, cache)[1].status.
std::vector<PageOutcome> buildPages(const Site& site, const std::vector<std::size_t>& which,
                                    const SiteOptions& options,
                                    htmlbuilder::TemplateCache& templates);

// Copies the files of the site's asset folders (and of their subfolders)
// to their targets, each only when it changed: a target with the source's
// size and time of last write is left alone; a copy takes the source's
// time. Returns how many were copied; a folder that cannot be read or a
// file that cannot be copied adds one line to `failures`.
// Example: copyAssets(site, failures) after a change under an asset folder.
std::size_t copyAssets(const Site& site, std::vector<std::string>& failures);

// A whole build: every page (buildPages), the assets (copyAssets), then
// the outputs of earlier builds that are no page's or asset's any more
// removed. Only files the tool wrote are removed: each build records the
// files it wrote, with their inode and time, in kOutputsRecord in the
// manifest's folder, and a file changed since is left alone. Failures of
// assets or of the record come back in `failures`; `statistics` gets the
// counts and the time.
std::vector<PageOutcome> buildSite(const Site& site, const SiteOptions& options,
                                   BuildStatistics& statistics, std::vector<std::string>& failures);

// The file, in the manifest's folder, where a build records what it wrote.
constexpr const char* kOutputsRecord = ".htmlbuild-outputs";

// The line printed after a build: "htmlbuild: 201 pages in 0.12 s: 3
// written, 197 unchanged, 1 failed" (with ", 2 old outputs removed" and ",
// 5 assets copied" when there were any).
std::string statisticsLine(const BuildStatistics& statistics);

// The `build` command: `argv` starts at "build". Returns the exit status: 0
// every page was written, 1 some failed (one line each on standard error),
// 2 a usage or manifest error (nothing written).
int runBuildCommand(int argc, char** argv);

}  // namespace htmlbuild
