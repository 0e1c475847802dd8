// The command-line options of escaping.
#include "htmlbuild/Escaping.h"

#include <CLI/CLI.hpp>

#include <vector>

namespace htmlbuild {

// Both callbacks write through the reference to the caller's object when the command line is
// parsed.
void addEscapingOptions(CLI::App& app, Escaping& escaping) {
  // The comparison turns every word but "html" into false; the check admits only "none" besides.
  app.add_option_function<std::string>(
         "--escape", [&escaping](const std::string& mode) { escaping.html = mode == "html"; },
         "html (the default): values are HTML-escaped, & < > \" ' becoming entities; "
         "none: all values are written as they are")
      ->check(CLI::IsMember({"html", "none"}))
      ->type_name("MODE");
  // Keys are gathered in a set, so "--raw a --raw b --raw a" leaves a and b.
  app.add_option_function<std::vector<std::string>>(
         "--raw",
         [&escaping](const std::vector<std::string>& keys) {
           escaping.raw.insert(keys.begin(), keys.end());
         },
         "Write the items and block members named KEY as they are, for values that are "
         "HTML already (repeatable)")
      ->type_name("KEY")
      ->allow_extra_args(false);
}

}  // namespace htmlbuild
