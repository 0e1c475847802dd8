// The page returned in place of one whose build failed.
#pragma once

#include <cpp/lang/Exception.h>
#include <cpp/lang/String.h>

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

}  // namespace htmlbuilder_detail
