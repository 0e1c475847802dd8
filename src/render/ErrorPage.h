// The page returned in place of one whose build failed.
#pragma once

#include <cpp/lang/Exception.h>
#include <cpp/lang/String.h>

#include <string>

namespace htmlbuilder_detail {

// The error page for a failed build of `templatePath`: the application's
// localized error template ("builderr_<lang>.template" in its data
// directory) built with the one item "errmsg" = `message`, HTML-escaped;
// or the bare UTF-8 message, as it is, when there is no application
// context, or when `templatePath` itself names the error template (which
// ends the recursion when the error template fails). Stores the page's length in *outLength
// when given. The page comes from malloc; the caller frees it.
char* buildErrorHtml(const cpp::lang::String& templatePath, const cpp::lang::String& message,
                     int* outLength);

// The page a build of `templatePath` returns when it failed with
// `failure` (null: an exception that is no cpp::lang::Exception). In this
// order: *outOk (when given) becomes false; the message is taken, the
// failure's getMessage(0) or else the resource string for an unexpected
// failure; the error page of that message is built. Call it from the catch
// block, so that the failure is still alive.
// Example: catch (...) { return buildFailurePage(path, nullptr, len, ok); }
char* buildFailurePage(const cpp::lang::String& templatePath, const cpp::lang::Exception* failure,
                       int* outLength, bool* outOk);

// The message a failure's error page carries: `failure`'s getMessage(0),
// or for null (an exception that is no cpp::lang::Exception) the resource
// string for an unexpected failure.
cpp::lang::String failureMessage(const cpp::lang::Exception* failure);

// The one place where a failed build becomes its error page: sets *outOk
// (when given) to true, returns build() (the page, from malloc) and, should
// it throw, the error page of `templatePath` for the failure (see
// buildFailurePage). Example:
//   return pageOrErrorPage(path, outLength, outOk, [&] { return out.detach(outLength); });
template <typename Build>
char* pageOrErrorPage(const cpp::lang::String& templatePath, int* outLength, bool* outOk,
                      Build build) {
  if (outOk != nullptr) *outOk = true;
  try {
    return build();
  } catch (const cpp::lang::Exception& failure) {
    return buildFailurePage(templatePath, &failure, outLength, outOk);
  } catch (...) {
    return buildFailurePage(templatePath, nullptr, outLength, outOk);
  }
}

// Replaces `page`'s contents with the `length` bytes of `html`, a page from
// malloc, and frees it, whether or not the copy throws (std::bad_alloc).
void assignPage(std::string& page, char* html, int length);

// As pageOrErrorPage, but a failure makes no page: returns null and stores
// the failure's message, UTF-8, in *outReason (when given). Example:
//   char* page = pageOrReason(&reason, [&] { return out.detach(outLength); });
template <typename Build>
char* pageOrReason(std::string* outReason, Build build) {
  try {
    return build();
  } catch (const cpp::lang::Exception& failure) {
    if (outReason != nullptr) *outReason = failureMessage(&failure).toUtf8();
  } catch (...) {
    if (outReason != nullptr) *outReason = failureMessage(nullptr).toUtf8();
  }
  return nullptr;
}

}  // namespace htmlbuilder_detail
