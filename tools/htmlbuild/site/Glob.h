// The globs of a manifest: "posts/*.json", "content/**/*.md".
#pragma once

#include <stdexcept>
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

// A glob cut at its first step with a '*': "posts/**/*.md" is the fixed
// part "posts" and the steps {"**", "*.md"}; no steps when it has no '*'.
struct GlobSteps {
  std::string fixed;
  std::vector<std::string> steps;
};
GlobSteps splitGlob(const std::string& pattern);

// Whether `relative`, a path below a glob's fixed part, is one its steps
// match. Example: matchesGlobSteps({"**", "*.md"}, "2024/a.md") is true.
bool matchesGlobSteps(const std::vector<std::string>& steps, const std::string& relative);

// Whether `file`, found in a walk of `folder`, is a symbolic link to a file
// outside that folder (links resolved on both sides): a glob or an asset
// folder does not take it, so that a link added to the tree (from a pull
// request, say) cannot publish /etc/passwd.
// Example: leadsOutside("posts/leak.md", "posts") for posts/leak.md -> /etc/passwd.
bool leadsOutside(const std::string& file, const std::string& folder);

// The regular files that `pattern` matches, in path order. The pattern's
// leading folders without a '*' are its fixed part, taken as they are; in
// the rest, '*' stands for any run of bytes but '/', and a whole "**"
// folder for any number of folders, none included. A hidden folder
// (".git", starting with '.') is entered only by a step that starts with
// '.' too. Symbolic links to folders are not followed, nor links to files
// outside the fixed part (leadsOutside).
// Example: "posts/**/*.md" matches posts/a.md (folder "") and
// posts/2024/b.md (folder "2024").
// With `folders`, a pattern with a '*' in a folder step adds to it the
// folders a new match could appear in: the fixed part and the folders the
// walk found (a server watches them for files and folders made).
// A folder the walk cannot read throws GlobError: a glob never passes for
// the files it happened to reach (a missing fixed part matches nothing).
std::vector<GlobMatch> matchGlob(const std::string& pattern,
                                 std::vector<std::string>* folders = nullptr);

struct GlobError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace htmlbuild
