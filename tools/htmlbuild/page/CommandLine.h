// What htmlbuild's commands share on their command lines: the escaping
// options, and how a parse that ends the run, or a usage error, is reported.
#pragma once

#include "htmlbuild/page/PageEscaping.h"

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace htmlbuild {

// The exit status of every htmlbuild command.
enum ExitStatus : int {
  kSuccess = 0,           // built (or, for check, nothing found)
  kFailure = 1,           // a build failed, or the check found an error or a warning
  kUsageOrDataError = 2,  // a usage, data, manifest or output error; nothing written
};

// Prints "htmlbuild: MESSAGE" on standard error and returns
// kUsageOrDataError. Example: return complain("--lang: 'x/y' is not ...");
int complain(const std::string& message);

// Adds the options that fill `escaping` to `app`: --escape html|none and
// --raw KEY (repeatable). `escaping` must outlive the parse.
void addEscapingOptions(CLI::App& app, PageEscaping& escaping);

// Parses the arguments into `app`. Returns the exit status when the run ends
// here: 0 after --help or --version, printed on standard output; 2 after a
// usage error, printed on standard error as "NAME: message" and a hint.
// Returns nothing when the command is to run.
// Example: parseCommandLine(app, argc, argv, "htmlbuild build").
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, const std::string& name);

}  // namespace htmlbuild
