// The starter site written file by file; nothing in a folder that holds
// anything already is touched.
#include "htmlbuild/cli/Init.h"

#include "htmlbuild/page/CommandLine.h"
#include "htmlbuild/files/AtomicFile.h"
#include "htmlbuild/files/Paths.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <system_error>

namespace htmlbuild {

int runInitCommand(int argc, char** argv) {
  std::string folder;
  CLI::App app{
      "Writes a starter site into DIR (a new or empty folder): Markdown posts, a "
      "page, templates, a style sheet and site.json.",
      "htmlbuild init"};
  app.add_option("DIR", folder, "The folder to write the site into")->required();
  app.footer(
      "Then: htmlbuild build DIR/site.json, or htmlbuild serve DIR/site.json.\n"
      "Exit status: 0 written; 2 a usage error, or DIR is not empty or cannot be written.");
  if (const auto status = parseCommandLine(app, argc, argv, "htmlbuild init")) return *status;

  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(folder, error) &&
      !(fs::is_directory(folder, error) && fs::is_empty(folder, error))) {
    return complain("init: '" + displayPath(folder) +
                    "' is not an empty folder; name a new or empty one");
  }
  for (const StarterFile& file : starterSite()) {
    const fs::path path = fs::path(folder) / fs::path(file.path);
    fs::create_directories(path.parent_path(), error);
    std::string why;
    if (error ||
        !replaceFile(path.string(), reinterpret_cast<const char*>(file.bytes), file.size, why)) {
      return complain("init: cannot write '" + displayPath(path.string()) +
                      "': " + (error ? error.message() : why));
    }
  }
  std::cout << "htmlbuild: a starter site is in " << displayPath(folder)
            << "; build it with: htmlbuild build "
            << displayPath((fs::path(folder) / "site.json").string()) << '\n';
  return kSuccess;
}

}  // namespace htmlbuild
