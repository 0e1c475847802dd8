// The command-line options and parsing that htmlbuild's commands share.
#include "htmlbuild/page/CommandLine.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

namespace htmlbuild {

// Returns the exit status as well as printing, so that a caller can fail in one step with `return
// complain(...)`.
int complain(const std::string& message) {
  std::cerr << "htmlbuild: " << message << '\n';
  return kUsageOrDataError;
}

// The callbacks keep a reference to `escaping` and run during parsing, so it must outlive the
// parse of `app`.
void addEscapingOptions(CLI::App& app, PageEscaping& escaping) {
  app.add_option_function<std::string>(
         "--escape",
         [&escaping](const std::string& mode) {
           escaping.setMode(mode);
           // Set only when the option is given, which tells an explicit `--escape contextual` from
           // the default.
           escaping.modeGiven = true;
         },
         "contextual (the default): each value is escaped for the HTML context it lands in "
         "(text, attribute, URL, script, style; see security.md); html: values are "
         "HTML-escaped, & < > \" ' becoming entities; none: all values are written as they are")
      ->check(CLI::IsMember({"contextual", "html", "none"}))
      ->type_name("MODE");
  // One value per `--raw`: in `--raw title page.html`, `page.html` is left for the positional
  // arguments.
  app.add_option_function<std::vector<std::string>>(
         "--raw",
         [&escaping](const std::vector<std::string>& keys) {
           escaping.raw.insert(keys.begin(), keys.end());
           escaping.rawGiven = true;
         },
         "Write the items and block members named KEY as they are, for values that are "
         "HTML already (repeatable); for a site, --escape and --raw override the "
         "manifest's \"escape\" and \"raw\"")
      ->type_name("KEY")
      ->allow_extra_args(false);
}

// An empty result means go on; a value is the exit status to return at once.
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, const std::string& name) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& failure) {
    // CLI11 throws for --help and --version too, with the exit code of success.
    if (failure.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(failure);  // --help or --version
    }
    // Not left to `app.exit`, which would return CLI11's own error codes.
    std::cerr << name << ": " << failure.what() << "\nRun with --help for more information.\n";
    return kUsageOrDataError;
  }
}

}  // namespace htmlbuild
