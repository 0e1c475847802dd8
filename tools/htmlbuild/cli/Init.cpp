// The starter site written file by file; nothing in a folder that holds
// anything already is touched.
#include "htmlbuild/cli/Init.h"

#include "htmlbuild/page/CommandLine.h"
#include "htmlbuild/files/AtomicFile.h"
#include "htmlbuild/files/Paths.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
constexpr int kNewFileMode = S_IREAD | S_IWRITE;
#else
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int kNewFileMode = 0666;
#endif

// Writes `size` bytes to a new file at `path`: a file or link already there
// (made meanwhile) is an error and is left as it is. On any error nothing
// of this write is left.
bool writeNewFile(const fs::path& path, const unsigned char* bytes, std::size_t size,
                  std::string& why) {
  const int fd = open(path.string().c_str(), kNewFile, kNewFileMode);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    const auto wrote = write(fd, bytes + done, static_cast<unsigned>(size - done));
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  ok = close(fd) == 0 && ok;
  if (!ok) {
    why = std::strerror(errno);
    std::remove(path.string().c_str());
  }
  return ok;
}

// Makes the folders from `top` down to `folder` that `made` does not hold
// yet, each new: one that exists already was made meanwhile, and is not
// written into.
bool makeNewFolders(const fs::path& top, const fs::path& folder, std::set<fs::path>& made,
                    std::string& why) {
  fs::path at = top;
  for (const fs::path& step : folder.lexically_relative(top)) {
    at /= step;
    if (step == "." || made.count(at) != 0) continue;
    std::error_code error;
    if (!fs::create_directory(at, error)) {
      why = error ? error.message() : "it was made meanwhile";
      return false;
    }
    made.insert(at);
  }
  return true;
}

}  // namespace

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

  std::error_code error;
  if (fs::exists(folder, error) &&
      !(fs::is_directory(folder, error) && fs::is_empty(folder, error))) {
    return complain("init: '" + displayPath(folder) +
                    "' is not an empty folder; name a new or empty one");
  }
  fs::create_directories(folder, error);
  if (error) {
    return complain("init: cannot make '" + displayPath(folder) + "': " + error.message());
  }
  // Every file and folder below is made new: one that appears meanwhile is
  // never overwritten or written into.
  std::set<fs::path> made;
  for (const StarterFile& file : starterSite()) {
    const fs::path path = fs::path(folder) / fs::path(file.path);
    std::string why;
    if (!makeNewFolders(folder, path.parent_path(), made, why)) {
      return complain("init: cannot make '" + displayPath(path.parent_path().string()) +
                      "': " + why);
    }
    if (!writeNewFile(path, file.bytes, file.size, why)) {
      return complain("init: cannot write '" + displayPath(path.string()) + "': " + why);
    }
  }
  std::cout << "htmlbuild: a starter site is in " << displayPath(folder)
            << "; build it with: htmlbuild build "
            << displayPath((fs::path(folder) / "site.json").string()) << '\n';
  return kSuccess;
}

}  // namespace htmlbuild
