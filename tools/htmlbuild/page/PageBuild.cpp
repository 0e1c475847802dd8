// The one page build of htmlbuild.
#include "htmlbuild/page/PageBuild.h"

#include "htmlbuild/files/Paths.h"

#include <algorithm>
#include <utility>

namespace htmlbuild {

namespace {

// The page buildHtml writes for a build of `templatePath` that failed:
// the error page of the reason, made without a second build.
void giveErrorPage(const std::string& templatePath, BuiltPage& result) {
  int length = 0;
  // The reason must already be in `result`, since the error page is rendered from it. The returned
  // buffer passes to `bytes`, whose deleter frees it with std::free.
  result.bytes.reset(
      htmlbuilder::renderErrorPage(nativePath(templatePath), result.reason, &length));
  // A negative length cast to std::size_t would become a huge size, so anything not above 0 counts
  // as 0.
  result.size = length > 0 ? static_cast<std::size_t>(length) : 0;
}

// Where an item the site tool gives comes from, for a finding that a page
// or a block lacks it: "" when `finding` is of another kind or item.
std::string toolItemHint(const htmlbuilder::Finding& finding) {
  // The empty string serves two callers: findingText appends nothing, and checkStopReason reads it
  // as an item the site tool does not give.
  if (finding.code != "missing-item" && finding.code != "missing-block-item") return "";
  static const std::pair<const char*, const char*> kFrom[] = {
      {"abs_url", "is given to a listing's blocks by a \"baseURL\" in the manifest"},
      {"root", "is a page's item (a block does not see it)"},
      {"prev_url", "is given to the pages of an entry with \"sort\""},
      {"prev_title", "is given to the pages of an entry with \"sort\""},
      {"next_url", "is given to the pages of an entry with \"sort\""},
      {"next_title", "is given to the pages of an entry with \"sort\""},
      {"page_number", "is given to a page with \"collect\""},
      {"page_count", "is given to a page with \"collect\""},
      {"prev_page_url", "is given to a page with \"collect\""},
      {"next_page_url", "is given to a page with \"collect\""},
      {"url", "is given to a listing's blocks (a page with \"collect\")"},
      {"current", "is given to a listing's blocks (a page with \"collect\")"},
      {"group", "is given to the pages of an entry with \"group\""},
  };
  for (const auto& [item, from] : kFrom) {
    // The quotes on both sides keep short names from matching inside longer ones: item "url" is
    // not found in a message about item "prev_url".
    const std::string quoted = std::string("item \"") + item + "\"";
    if (finding.message.find(quoted) != std::string::npos) {
      return std::string("; \"") + item + "\" " + from;
    }
  }
  return "";
}

}  // namespace

BuiltPage buildPage(const htmlbuilder::Template& page, const HtmlBuilder& builder,
                    const std::string& templatePath, const PageChecks& checks, bool errorPage) {
  BuiltPage result;
  // `errors` alone does not run the check; it only decides, once `check` or `strict` has run it,
  // whether the findings stop the page.
  if (checks.check || checks.strict) {
    const std::string file = displayPath(templatePath);
    htmlbuilder::CheckOptions options;
    options.unusedData = checks.unusedData;
    for (htmlbuilder::Finding& f : htmlbuilder::checkTemplate(page, &builder, options)) {
      // Notes are dropped here, so checkStopReason may count whatever is in the list as an error
      // or a warning. `f` is tested before it is moved from.
      if (failsCheck(f)) result.findings.push_back({file, std::move(f)});
    }
    // Without a stop reason the findings stay in `result` and the render goes on, so a page can be
    // built and still carry warnings.
    if (auto stop = checkStopReason(result.findings, checks)) {
      result.stoppedByCheck = true;
      result.reason = std::move(*stop);
      return result;
    }
  }
  int length = 0;
  result.bytes.reset(page.tryRender(builder, &length, &result.reason));
  // Success is judged by the pointer, not the length: a page that renders to nothing is still
  // built, with size 0.
  result.built = result.bytes != nullptr;
  if (!result.built) {
    // This runs after tryRender because it needs the reason written there. `built` stays false
    // although `bytes` may now hold the error page, so `bytes` alone does not tell success.
    if (errorPage) giveErrorPage(templatePath, result);
  } else {
    result.size = length > 0 ? static_cast<std::size_t>(length) : 0;
  }
  return result;
}

BuiltPage unreadableTemplate(const std::string& templatePath, std::string reason, bool strict) {
  BuiltPage result;
  result.reason = std::move(reason);
  result.stoppedByCheck = strict;
  if (!strict) giveErrorPage(templatePath, result);
  return result;
}

bool failsCheck(const htmlbuilder::Finding& finding) {
  return finding.severity != htmlbuilder::Severity::kNote;
}

std::string findingText(const htmlbuilder::Finding& f) {
  return std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
         htmlbuilder::severityName(f.severity) + ": " + f.message + toolItemHint(f) + " [" +
         f.code + "]";
}

std::string findingLine(const std::string& templatePath, const htmlbuilder::Finding& finding) {
  return templatePath + ":" + findingText(finding);
}

std::optional<std::string> checkStopReason(const std::vector<TemplateFinding>& findings,
                                           const PageChecks& checks) {
  const std::size_t count = findings.size();
  // Strict is tested first, so its wording wins when both flags are set. One error and one warning
  // give "2 errors or warnings" here, but "1 error" when only `errors` is set.
  if (checks.strict && count > 0) {
    return "--strict: the check found " + std::to_string(count) + " error" +
           (count == 1 ? "" : "s") + " or warning" + (count == 1 ? "" : "s");
  }
  if (!checks.errors) return std::nullopt;
  const auto errors = static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [](const TemplateFinding& f) {
        return f.finding.severity == htmlbuilder::Severity::kError;
      }));
  if (errors == 0) return std::nullopt;
  // An item without a near name is more often one that some pages leave
  // out (a post's summary) than a misspelling.
  const bool leftOut = std::any_of(findings.begin(), findings.end(), [](const TemplateFinding& f) {
    // A name with a toolItemHint or a "did you mean" already has its explanation in its own
    // finding. One missing item with neither is enough to add the advice, and it is added once.
    return f.finding.code == "missing-item" && toolItemHint(f.finding).empty() &&
           f.finding.message.find("did you mean") == std::string::npos;
  });
  return "the check found " + std::to_string(errors) + " error" + (errors == 1 ? "" : "s") +
         " (--lenient writes the page all the same)" +
         (leftOut ? "; an item that only some pages have takes a default in the manifest's "
                    "\"shared\" data, which a page's own data overrides"
                  : "");
}

void writeFindings(std::ostream& out, const std::vector<TemplateFinding>& findings) {
  for (const TemplateFinding& f : findings) out << findingLine(f.templatePath, f.finding) << '\n';
}

std::string newFindingLines(const std::vector<TemplateFinding>& findings,
                            std::set<std::string>& shown) {
  std::string lines;
  for (const TemplateFinding& f : findings) {
    std::string line = findingLine(f.templatePath, f.finding);
    // insert reports true only for a line new to the set, so repeats within `findings` are dropped
    // as well as those from earlier calls. The set holds the lines without their line break.
    if (shown.insert(line).second) lines += line + '\n';
  }
  return lines;
}

}  // namespace htmlbuild
