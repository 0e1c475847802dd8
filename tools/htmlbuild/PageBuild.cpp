// The one page build of htmlbuild.
#include "htmlbuild/PageBuild.h"

#include "htmlbuild/Check.h"
#include "htmlbuild/Paths.h"

#include <cpp/system/AppContext.h>

#include <cstring>
#include <new>

namespace htmlbuild {

namespace {

// The page buildHtml writes for a failure without an application context:
// the reason.
void giveBareReason(BuiltPage& result) {
  result.bytes.reset(static_cast<char*>(std::malloc(result.reason.size() + 1)));
  if (result.bytes == nullptr) throw std::bad_alloc();
  std::memcpy(result.bytes.get(), result.reason.c_str(), result.reason.size() + 1);
  result.size = result.reason.size();
}

// The page buildHtml writes for a failed render: without an application
// context, the bare reason; with one, the error template filled with it,
// which only a render can make (the failure repeats: memory, length).
void makeErrorPage(const htmlbuilder::Template& page, const HtmlBuilder& builder,
                   BuiltPage& result) {
  if (AppContext::getInstance() != nullptr) {
    int length = 0;
    bool ok = false;
    result.bytes.reset(page.render(builder, &length, &ok));
    result.size = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (!ok) return;
    result.bytes.reset();  // rendered on the second try after all: give the reason
  }
  giveBareReason(result);
}

}  // namespace

BuiltPage buildPage(const htmlbuilder::Template& page, const HtmlBuilder& builder,
                    const std::string& templatePath, const PageChecks& checks, bool errorPage) {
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
  result.bytes.reset(page.tryRender(builder, &length, &result.reason));
  result.built = result.bytes != nullptr;
  if (!result.built) {
    if (errorPage) makeErrorPage(page, builder, result);
  } else {
    result.size = length > 0 ? static_cast<std::size_t>(length) : 0;
  }
  return result;
}

BuiltPage unreadableTemplate(const HtmlBuilder& builder, std::string reason, bool strict) {
  BuiltPage result;
  result.reason = std::move(reason);
  result.stoppedByCheck = strict;
  if (strict) return result;
  if (AppContext::getInstance() == nullptr) {
    giveBareReason(result);
  } else {
    // Only buildHtml fills the error template here; it meets the same failure.
    int length = 0;
    result.bytes.reset(builder.buildHtml(&length, nullptr));
    result.size = length > 0 ? static_cast<std::size_t>(length) : 0;
  }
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
