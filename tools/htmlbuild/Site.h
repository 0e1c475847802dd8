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
#include "htmlbuild/PageData.h"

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
  std::string templatePath;  // the template file
  std::string dataPath;      // its own data file; empty for none
  std::string sharedPath;    // the shared data under its own; empty for none
  std::string outputPath;    // the file to replace
};

struct Site {
  std::vector<SitePage> pages;
  std::map<std::string, PageData> shared;  // by SitePage::sharedPath
};

// Reads the manifest at `manifestPath` and every shared data file it names.
// Checks everything that can be checked before a page is built: the JSON,
// the members and their types (unknown members are refused, so that a typo
// cannot drop a setting unseen), language tags as --lang takes them, that
// no two pages write the same file, and that no page writes over the
// manifest, a template or a data file. "data-dir" and "lang" are checked
// as for a single page, but a site never writes an error page, so they do
// not change its output. Throws ManifestError.
// Example: loadSite("site/site.json").pages[0].outputPath == "site/out/a.html".
Site loadSite(const std::string& manifestPath);

// A page that failed, and why, in one line.
struct PageFailure {
  std::string page;
  std::string reason;
};

struct SiteOptions {
  unsigned jobs = 1;  // threads, at least 1
  Escaping escaping;
  bool progress = false;  // a progress line on standard error
  // Check each page's template against its data first; a page with an
  // error or a warning fails, its output left as it was.
  bool strict = false;
};

// Builds every page of `site` on `options.jobs` threads, each template read
// once (htmlbuilder::TemplateCache), and writes each page that built to its
// output, atomically (as -o does), making its folder as needed. A page whose data cannot be read,
// whose build fails or whose output cannot be written keeps its old output and comes back as a
// failure, in manifest order. The same site gives the same files whatever
// the number of threads. Needs no application context and removes any, so
// that a failed build gives its bare reason.
std::vector<PageFailure> buildSite(const Site& site, const SiteOptions& options);

// The `build` command: `argv` starts at "build". Returns the exit status: 0
// every page was written, 1 some failed (one line each on standard error),
// 2 a usage or manifest error (nothing written).
int runBuildCommand(int argc, char** argv);

}  // namespace htmlbuild
