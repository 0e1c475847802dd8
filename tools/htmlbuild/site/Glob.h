// The globs of a manifest: "posts/*.json", "content/**/*.md".
#pragma once

#include <string>
#include <vector>

namespace htmlbuild {

// Whether `path` holds a wildcard ('*').
bool hasWildcard(const std::string& path);

// One file a glob matched.
struct GlobMatch {
  std::string file;  // the pattern's fixed part joined with the matched path
  // The file's folder relative to the pattern's fixed part, with '/';
  // empty at the top. What {path} stands for.
  std::string folder;
};

// The regular files that `pattern` matches, in path order. The pattern's
// leading folders without a '*' are its fixed part, taken as they are; in
// the rest, '*' stands for any run of bytes but '/', and a whole "**"
// folder for any number of folders, none included. A hidden folder
// (".git", starting with '.') is entered only by a step that starts with
// '.' too. Symbolic links to folders are not followed.
// Example: "posts/**/*.md" matches posts/a.md (folder "") and
// posts/2024/b.md (folder "2024").
// With `folders`, a pattern with a '*' in a folder step adds to it the
// folders a new match could appear in: the fixed part and the folders the
// walk found (a server watches them for files and folders made).
std::vector<GlobMatch> matchGlob(const std::string& pattern,
                                 std::vector<std::string>* folders = nullptr);

}  // namespace htmlbuild
