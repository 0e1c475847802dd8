// The error page: the localized error template, or the bare message.
#include "render/ErrorPage.h"

#include "text/OutputBuffer.h"

#include <cpp/global/ResourceLoader.h>
#include <cpp/io/Path.h>
#include <cpp/system/AppContext.h>
#include <cpp/system/AppSettings.h>
#include <cpp/util/Locale.h>
#include <htmlbuilder/Escape.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdlib>
#include <memory>

namespace htmlbuilder_detail {

namespace {

char* bareMessage(const cpp::lang::String& message, int* outLength) {
  OutputBuffer out;
  out.appendUtf8(message);
  return out.detach(outLength);
}

}  // namespace

char* buildErrorHtml(const cpp::lang::String& templatePath, const cpp::lang::String& message,
                     int* outLength) {
  // Held for the whole build: another thread may install a new context.
  const std::shared_ptr<const AppContext> context = AppContext::getShared();
  const cpp::util::Locale* language = cpp::system::AppSettings::getSettings()->getDefaultLang();
  const cpp::lang::String errorFileName = cpp::util::getLocalFileName(
      cpp::lang::String("builderr"), cpp::lang::String("template"), language);
  const cpp::lang::String failedFileName = cpp::io::Path::getFileName(templatePath);

  const bool isErrorTemplate =
      failedFileName.length() == errorFileName.length() &&
      failedFileName.compare(0, failedFileName.length(), errorFileName.data(),
                             errorFileName.length()) == 0;
  if (context == nullptr || isErrorTemplate) return bareMessage(message, outLength);

  // The message often holds a path, which may hold markup: the error
  // template gets it as HTML text. The bare message above is no HTML.
  HtmlBuilder errorPage(cpp::io::Path::combine(context->getDataPath(), errorFileName));
  errorPage.addItem(cpp::lang::String("errmsg"), htmlbuilder::escapeHtml(message));
  return errorPage.buildHtml(outLength, nullptr);
}

cpp::lang::String failureMessage(const cpp::lang::Exception* failure) {
  return failure != nullptr
             ? failure->getMessage(0)
             : cpp::global::getResourceLoader()->getString(cpp::global::kUnexpectedFailureId);
}

char* buildFailurePage(const cpp::lang::String& templatePath, const cpp::lang::Exception* failure,
                       int* outLength, bool* outOk) {
  if (outOk != nullptr) *outOk = false;
  return buildErrorHtml(templatePath, failureMessage(failure), outLength);
}

void assignPage(std::string& page, char* html, int length) {
  struct Free {
    void operator()(char* block) const noexcept { std::free(block); }
  };
  const std::unique_ptr<char, Free> held(html);
  page.assign(html, static_cast<std::size_t>(length));
}

}  // namespace htmlbuilder_detail
