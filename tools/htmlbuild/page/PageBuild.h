// One page built from a Template and a builder holding its data, for the
// single-page tool and for each page of a site alike: the check of the
// template against the data, the render, and the reason of a failure.
#pragma once

#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace htmlbuild {

// An error or a warning the check found in a template a page is built from.
struct TemplateFinding {
  std::string templatePath;  // as displayPath shows it
  htmlbuilder::Finding finding;
};

struct PageChecks {
  // Check the template against the data, keeping errors and warnings.
  bool check = true;
  // Any error or warning stops the page before it is rendered.
  bool strict = false;
  // Any error (warnings aside) stops the page: a site's build does so
  // unless --lenient; the single page build leaves it off.
  bool errors = false;
  // Report the data the template never uses; a page made of several
  // templates leaves it off (htmlbuilder::CheckOptions::unusedData).
  bool unusedData = true;
};

struct FreeBytes {
  void operator()(char* bytes) const noexcept { std::free(bytes); }
};

struct BuiltPage {
  std::unique_ptr<char, FreeBytes> bytes;  // the page, or the error page; null when stopped
  std::size_t size = 0;
  bool built = false;           // the render succeeded
  bool stoppedByCheck = false;  // strict, and the check found errors or warnings
  std::string reason;           // why it failed, UTF-8, one line or more
  std::vector<TemplateFinding> findings;
};

// Checks `page` (read from `templatePath`) against `builder` as `checks`
// says, then renders it unless the check stopped it. A failed render gives
// its reason (from Template::tryRender); with `errorPage`, `bytes` gets the
// page buildHtml would write instead (htmlbuilder::renderErrorPage: the
// error page when an application context is installed, else the bare
// reason), without a second render. Throws only std::bad_alloc.
// Example: buildPage(page, builder, "t/page.html", PageChecks()).built.
BuiltPage buildPage(const htmlbuilder::Template& page, const HtmlBuilder& builder,
                    const std::string& templatePath, const PageChecks& checks,
                    bool errorPage = false);

// The page for the template at `templatePath` that could not be read
// (`reason` says why), as buildHtml gives it (htmlbuilder::renderErrorPage),
// without opening the file again. With `strict`, no page: the check could
// not run.
BuiltPage unreadableTemplate(const std::string& templatePath, std::string reason, bool strict);

// Whether `finding` fails a check (and --strict): an error or a warning,
// not a note.
bool failsCheck(const htmlbuilder::Finding& finding);

// `finding` as "LINE:COL: severity: message [code]", the form the check
// command prints after the file name. Example: "3:7: warning: ... [W1]".
// A missing item that the site tool gives (abs_url, prev_url, url, ...)
// is followed by where it comes from: '...; "abs_url" is given to a
// listing's blocks by a "baseURL" in the manifest [missing-block-item]'.
std::string findingText(const htmlbuilder::Finding& finding);

// `finding` of `templatePath` as one GNU line without the line break:
// "t/page.html:3:7: warning: message [code]".
std::string findingLine(const std::string& templatePath, const htmlbuilder::Finding& finding);

// Why `checks` stop a page whose template the check found `findings` in,
// or nothing: with strict, any of them ("--strict: the check found 2
// errors or warnings"); with errors, any error ("the check found 1 error
// (--lenient writes the page all the same)"), and for a missing item with
// no near name the hint of a default in the shared data.
std::optional<std::string> checkStopReason(const std::vector<TemplateFinding>& findings,
                                           const PageChecks& checks);

// Writes each finding as a GNU line to `out`.
void writeFindings(std::ostream& out, const std::vector<TemplateFinding>& findings);

// The GNU lines, each with its line break, of those `findings` whose line
// is not in `shown` yet, which gets them: a template shared by many pages
// says each thing once. Example: out += newFindingLines(page.findings, shown).
std::string newFindingLines(const std::vector<TemplateFinding>& findings,
                            std::set<std::string>& shown);

}  // namespace htmlbuild
