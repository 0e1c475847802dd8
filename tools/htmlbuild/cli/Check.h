// htmlbuild's template checks: the `check` and `keys` commands, and how a
// finding is shown.
//
//   htmlbuild check [--format gnu|json] [--escape MODE] [--raw KEY]... TEMPLATE [DATA]
//   htmlbuild keys TEMPLATE
#pragma once

#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace htmlbuild {

// Whether `word` (the first argument) names a check command.
bool isCheckCommand(const std::string& word);

// Runs `htmlbuild check ...` or `htmlbuild keys ...`; argv[1] is the
// command's name. Returns the exit status: 0 no error or warning (check)
// or the keys written (keys); 1 an error or a warning was found; 2 a usage
// or data error, or a template that cannot be read, with its reason on
// standard error.
int runCheckCommand(int argc, char** argv);

}  // namespace htmlbuild
