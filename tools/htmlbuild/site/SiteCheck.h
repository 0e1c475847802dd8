// htmlbuild check SITE.json: every page's template, layout and partials
// checked against the data each is rendered with.
#pragma once

#include "htmlbuild/page/PageEscaping.h"

#include <string>

namespace htmlbuild {

// Whether the check command's one argument names a site's manifest rather
// than a template: a file name with the extension ".json" (hasJsonExtension).
// Example: isSiteManifest("site/site.json").
bool isSiteManifest(const std::string& path);

// Checks every page of the site at `manifestPath`: each template is checked
// with the data it is rendered with (the page's data and shared data, its
// listings, its partials and, for a layout, "content"). Writes one line per
// error or warning on standard output (notes are left out),
// "TEMPLATE:LINE:COL: severity: message [code]",
// each line once however many pages give it, and on standard error one line
// per page that cannot be checked (a template or data file that cannot be
// read). Returns the exit status: 0 no error or warning; 1 an error or a
// warning was found; 2 a manifest error or a page that could not be checked.
// `commandLine` is the check's --escape and --raw, which override the
// manifest's as they do for a build.
int runSiteCheck(const std::string& manifestPath, const PageEscaping& commandLine = PageEscaping());

}  // namespace htmlbuild
