// The check of a whole site: each page rendered as a build renders it, with
// each template checked on the way, and nothing written.
#include "htmlbuild/site/SiteCheck.h"

#include "htmlbuild/page/CommandLine.h"
#include "htmlbuild/site/Layout.h"
#include "htmlbuild/site/Manifest.h"
#include "htmlbuild/page/PageBuild.h"
#include "htmlbuild/site/Site.h"
#include "htmlbuild/files/Paths.h"
#include "htmlbuild/files/StandardStreams.h"

#include <iostream>
#include <optional>
#include <set>

namespace htmlbuild {

bool isSiteManifest(const std::string& path) {
  return hasJsonExtension(path);
}

int runSiteCheck(const std::string& manifestPath, const PageEscaping& commandLine) {
  Site site;
  try {
    site = loadSite(manifestPath);
  } catch (const ManifestError& failure) {
    return complain(failure.what());
  }
  std::string out;
  std::set<std::string> printed;  // a template shared by many pages says each thing once
  bool unchecked = false;
  TemplateCaches caches;
  const std::set<std::string> builtKeys = builtHtmlKeys(site);
  ListedData listed;
  for (const SitePage& page : site.pages) {
    std::vector<TemplateFinding> findings;
    std::string html;
    std::optional<std::string> failure;
    try {
      // Listed pages cut to what the templates show, as a build cuts them: a
      // listing of every post holds no post's body unless a template shows it.
      const std::optional<ListingKeys> keys =
          page.listings.empty()
              ? std::nullopt
              : listingKeysOf(page, caches.forOptions(pageEscaping(page, commandLine)
                                                          .templateOptions(builtKeys)));
      failure = runSitePage(site, page, listed, commandLine, caches, builtKeys,
                            PageChecks{true, false}, html, findings, keys ? &*keys : nullptr);
    } catch (const htmlbuilder::TemplateRefused& refused) {
      failure = refused.getMessage(0).toUtf8();
    }
    out += newFindingLines(findings, printed);
    if (failure) {
      std::cerr << "htmlbuild: " << page.name << ": " << oneLine(*failure) << '\n';
      unchecked = true;
    }
  }
  std::cerr << unusedRawKeyWarnings(site, commandLine);
  std::string error;
  if (!writeStandardOutput(out.data(), out.size(), error)) {
    return complain("cannot write to standard output: " + error);
  }
  if (unchecked) return kUsageOrDataError;
  return printed.empty() ? kSuccess : kFailure;
}

}  // namespace htmlbuild
