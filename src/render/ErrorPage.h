// The page returned in place of one whose build failed.
#pragma once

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

}  // namespace htmlbuilder_detail
