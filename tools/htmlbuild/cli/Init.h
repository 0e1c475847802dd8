// `htmlbuild init DIR`: a starter site to build on, the example site of
// the repository (examples/site), written into a new or empty folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace htmlbuild {

// One file of the starter site.
struct StarterFile {
  const char* path;  // relative to the site's folder, with '/'
  const unsigned char* bytes;
  std::size_t size;
};

// The files of the starter site, built into the tool (StarterSite.cpp is
// generated from examples/site). Example: starterSite()[0].path.
const std::vector<StarterFile>& starterSite();

// The `init` command: `argv` starts at "init". Writes the starter site into
// DIR, which must be missing or empty; returns the exit status: 0 written,
// 2 a usage error, or a folder that is not empty or cannot be written.
int runInitCommand(int argc, char** argv);

}  // namespace htmlbuild
