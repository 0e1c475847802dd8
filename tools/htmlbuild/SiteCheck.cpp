// The check of a whole site: each page rendered as a build renders it, with
// each template checked on the way, and nothing written.
#include "htmlbuild/SiteCheck.h"

#include "htmlbuild/Check.h"
#include "htmlbuild/CommandLine.h"
#include "htmlbuild/Layout.h"
#include "htmlbuild/Manifest.h"
#include "htmlbuild/Paths.h"
#include "htmlbuild/StandardStreams.h"

#include <cpp/system/AppContext.h>
#include <htmlbuilder/Check.h>

#include <iostream>
#include <set>

namespace htmlbuild {

namespace {

// Exit statuses of a check that got through every page. They give way to kUsageOrDataError when a
// page could not be loaded or rendered.
constexpr int kClean = 0;
constexpr int kFound = 1;

// Keeps each failed page to a single line on standard error. Every break becomes its own space, so
// "a\r\nb" comes out with two spaces between a and b.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

// Goes by the name alone and never opens the file. The match is case-sensitive, and something must
// precede the suffix: "a.json" passes, while ".json" and "a.JSON" do not.
bool isSiteManifest(const std::string& path) {
  const std::string suffix = ".json";
  return path.size() > suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int runSiteCheck(const std::string& manifestPath) {
  Site site;
  try {
    site = loadSite(manifestPath);
  } catch (const ManifestError& failure) {
    return complain(failure.what());
  }
  // With no context, a failed render gives its bare reason.
  AppContext::uninstall();

  std::set<std::string> printed;  // a template shared by many pages says each thing once
  bool found = false;
  // The inspector is not told which page it is called for, so the loop below points this at the
  // page before rendering it.
  const SitePage* checked = nullptr;
  const TemplateInspector check = [&](const std::string& templatePath, const char*,
                                      const htmlbuilder::Template& part,
                                      const HtmlBuilder& data) -> std::optional<std::string> {
    const std::string file = displayPath(templatePath);
    for (const htmlbuilder::Finding& f : checkPagePart(*checked, part, data)) {
      // Set before duplicates are dropped, so the exit status does not depend on what was already
      // printed.
      if (failsCheck(f)) found = true;
      std::string line = file + ":" + findingText(f) + "\n";
      if (printed.insert(line).second) std::cout << line;
    }
    return std::nullopt;
  };

  bool unchecked = false;
  htmlbuilder::TemplateCache templates;
  ListedData listed;
  Escaping escaping;
  for (const SitePage& page : site.pages) {
    checked = &page;
    PageData data;
    std::string error;
    std::optional<std::string> failure;
    if (!loadSitePageData(site, page, listed, data, error)) {
      failure = error;
    } else {
      std::string html;
      failure = renderSitePage(page, std::move(data), escaping, templates, html, check);
    }
    // A failed page does not end the loop; the remaining pages are still checked.
    if (failure) {
      // Findings printed so far go out before the failure, which keeps the order right when both
      // streams share a terminal.
      std::cout.flush();
      std::cerr << "htmlbuild: " << page.name << ": " << oneLine(*failure) << '\n';
      unchecked = true;
    }
  }
  std::cout.flush();
  // Tested after the flush, because buffered output may fail only then.
  if (!std::cout) return complain("cannot write to standard output");
  if (unchecked) return kUsageOrDataError;
  return found ? kFound : kClean;
}

}  // namespace htmlbuild
