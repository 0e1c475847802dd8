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
#include "htmlbuild/Manifest.h"
#include "htmlbuild/PageData.h"

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace htmlbuild {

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
