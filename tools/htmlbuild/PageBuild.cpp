// The one page build of htmlbuild.
#include "htmlbuild/PageBuild.h"

#include "htmlbuild/Check.h"
#include "htmlbuild/Paths.h"

#include <cpp/system/AppContext.h>

namespace htmlbuild {

namespace {

// The bare message of a failed render: without an application context
// the page is the message; with one it is the error template, so the
// context is set aside and the render repeated.
std::string failureReason(const htmlbuilder::Template& page, const HtmlBuilder& builder,
                          const BuiltPage& built) {
  if (AppContext::getInstance() == nullptr) return std::string(built.bytes.get(), built.size);
  return renderFailureReason(page, builder, built.bytes.get(), built.size, true);
}

}  // namespace

BuiltPage buildPage(const htmlbuilder::Template& page, const HtmlBuilder& builder,
                    const std::string& templatePath, const PageChecks& checks) {
  BuiltPage result;
  if (checks.check || checks.strict) {
    const std::string file = displayPath(templatePath);
    for (htmlbuilder::Finding& f : htmlbuilder::checkTemplate(page, &builder)) {
      if (failsCheck(f)) result.findings.push_back({file, std::move(f)});
    }
    if (checks.strict && !result.findings.empty()) {
      result.stoppedByCheck = true;
      result.reason = strictReason(result.findings.size());
      return result;
    }
  }
  int length = 0;
  result.bytes.reset(page.render(builder, &length, &result.built));
  result.size = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (!result.built) result.reason = failureReason(page, builder, result);
  return result;
}

std::string findingLine(const std::string& templatePath, const htmlbuilder::Finding& finding) {
  return templatePath + ":" + findingText(finding);
}

std::string strictReason(std::size_t count) {
  return "--strict: the check found " + std::to_string(count) + " error" + (count == 1 ? "" : "s") +
         " or warning" + (count == 1 ? "" : "s");
}

void writeFindings(std::ostream& out, const std::vector<TemplateFinding>& findings) {
  for (const TemplateFinding& f : findings) out << findingLine(f.templatePath, f.finding) << '\n';
}

}  // namespace htmlbuild
