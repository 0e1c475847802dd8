// The std::filesystem form of Listing's common folder: what commonFolder
// gives for paths its string arithmetic does not take (a "." or ".." step,
// a '/' at the end, absolute beside relative, any path on Windows), and
// what that arithmetic gives alike for the paths it takes.
#pragma once

#include <string>
#include <vector>

namespace htmlbuild {

// The deepest folder that holds every one of `files` (at least one), found
// step by step through std::filesystem.
// Example: commonFolderByFilesystem({"out/./a.html", "out/b/c.html"}) is "out".
std::string commonFolderByFilesystem(const std::vector<std::string>& files);

}  // namespace htmlbuild
