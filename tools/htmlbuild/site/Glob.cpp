// Glob matching by a walk of the pattern's fixed folder, as deep as the
// pattern reaches.
#include "htmlbuild/site/Glob.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;

// Whether `name` matches `pattern`, where '*' stands for any run of bytes.
bool matchesWildcard(const std::string& name, const std::string& pattern) {
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t starAt = std::string::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starAt != std::string::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool isHidden(const std::string& name) {
  return !name.empty() && name[0] == '.';
}

// Whether the path steps [s, steps.size()) match the pattern steps
// [p, patterns.size()), "**" matching any number of steps but hidden ones.
bool matchesSteps(const std::vector<std::string>& steps, std::size_t s,
                  const std::vector<std::string>& patterns, std::size_t p) {
  if (p == patterns.size()) return s == steps.size();
  if (patterns[p] == "**") {
    for (std::size_t skip = s; skip <= steps.size(); ++skip) {
      if (matchesSteps(steps, skip, patterns, p + 1)) return true;
      if (skip < steps.size() && isHidden(steps[skip])) return false;
    }
    return false;
  }
  if (s == steps.size()) return false;
  const bool folder = s + 1 < steps.size();  // a hidden folder only by a pattern ".x*"
  if (folder && isHidden(steps[s]) && !isHidden(patterns[p])) return false;
  return matchesWildcard(steps[s], patterns[p]) && matchesSteps(steps, s + 1, patterns, p + 1);
}

#if !defined(_WIN32)
// The matches of a pattern of one step in `root` (no folder below it is
// entered), read from the folder itself: the whole walk's path arithmetic
// costs more than the folder's reading for a folder of many posts.
// Returns false, with `error` set, when the folder cannot be read.
bool matchOneFolder(const fs::path& fixed, const fs::path& root, const std::string& pattern,
                    std::vector<GlobMatch>& matches, std::error_code& error) {
  DIR* folder = opendir(root.c_str());
  if (folder == nullptr) {
    error.assign(errno, std::generic_category());
    return false;
  }
  const std::vector<std::string> patterns{pattern};
  const std::string& prefix = fixed.native();
  const bool joins = !prefix.empty() && prefix.back() != '/';
  std::vector<std::string> names;
  std::vector<std::string> steps(1);
  int failure = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      failure = errno;  // 0 at the end
      break;
    }
    std::string& name = steps[0];
    name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!matchesSteps(steps, 0, patterns, 0)) continue;
    // A link, or a file system that does not say: its status tells.
    if (entry->d_type != DT_REG) {
      if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
      struct stat node {};
      if (fstatat(dirfd(folder), entry->d_name, &node, 0) != 0 || !S_ISREG(node.st_mode)) continue;
      struct stat link {};
      const bool isLink = entry->d_type == DT_LNK ||
                          (fstatat(dirfd(folder), entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(link.st_mode));
      if (isLink && leadsOutside((root / name).string(), root.string())) continue;
    }
    names.push_back(std::move(name));
  }
  closedir(folder);
  if (failure != 0) {
    error.assign(failure, std::generic_category());
    return false;
  }
  std::sort(names.begin(), names.end());
  matches.reserve(names.size());
  for (std::string& name : names) {
    std::string file;
    file.reserve(prefix.size() + 1 + name.size());
    file = prefix;
    if (joins) file += '/';
    file += name;
    matches.push_back({std::move(file), ""});
  }
  return true;
}
#endif

}  // namespace

bool hasWildcard(const std::string& path) {
  return path.find('*') != std::string::npos;
}

GlobSteps splitGlob(const std::string& pattern) {
  fs::path fixed;
  GlobSteps split;
  for (const fs::path& step : fs::path(pattern)) {
    if (split.steps.empty() && !hasWildcard(step.string())) {
      fixed /= step;
    } else {
      split.steps.push_back(step.string());
    }
  }
  split.fixed = fixed.string();
  return split;
}

bool matchesGlobSteps(const std::vector<std::string>& steps, const std::string& relative) {
  std::vector<std::string> parts;
  for (const fs::path& step : fs::path(relative)) parts.push_back(step.string());
  return matchesSteps(parts, 0, steps, 0);
}

bool leadsOutside(const std::string& file, const std::string& folder) {
  std::error_code error;
  if (!fs::is_symlink(file, error)) return false;
  const fs::path target = fs::canonical(file, error);
  if (error) return true;
  const fs::path inside = fs::canonical(folder.empty() ? "." : folder, error);
  if (error) return true;
  const auto below = std::mismatch(inside.begin(), inside.end(), target.begin(), target.end());
  return below.first != inside.end();
}

std::vector<GlobMatch> matchGlob(const std::string& pattern, std::vector<std::string>* folders) {
  GlobSteps split = splitGlob(pattern);
  const fs::path fixed = split.fixed;
  const std::vector<std::string>& patterns = split.steps;  // from the first with a '*'
  std::vector<GlobMatch> matches;
  if (patterns.empty()) {  // no wildcard: the file itself
    std::error_code error;
    if (fs::is_regular_file(fixed, error)) matches.push_back({pattern, ""});
    return matches;
  }
  const bool deep = std::find(patterns.begin(), patterns.end(), "**") != patterns.end();
  // "**" enters hidden folders only for a pattern that names one (".drafts").
  const bool skipHidden = deep && std::none_of(patterns.begin(), patterns.end(), isHidden);
  const fs::path root = fixed.empty() ? fs::path(".") : fixed;
  if (patterns.size() == 1) folders = nullptr;  // the files' own folder: watched with them
  if (folders != nullptr) folders->push_back(root.string());
  std::error_code error;
#if !defined(_WIN32)
  if (patterns.size() == 1) {
    if (matchOneFolder(fixed, root, patterns[0], matches, error)) return matches;
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return matches;
    }
    throw GlobError("cannot read every folder of '" + root.string() + "': " + error.message());
  }
#endif
  fs::recursive_directory_iterator walk(root, error), end;
  // A glob over a folder that is not there matches nothing; one whose walk
  // fails on the way must not pass for the files it did reach.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return matches;
  }
  for (; !error && walk != end; walk.increment(error)) {
    const int depth = walk.depth();
    std::error_code kind;
    if (walk->is_directory(kind)) {
      const bool hidden = isHidden(walk->path().filename().string());
      if ((!deep && static_cast<std::size_t>(depth) + 1 >= patterns.size()) ||
          (skipHidden && hidden)) {
        walk.disable_recursion_pending();  // no walk through .git, say
      }
      if (folders != nullptr && !(skipHidden && hidden)) folders->push_back(walk->path().string());
      continue;
    }
    if (!walk->is_regular_file(kind)) continue;
    if (walk->is_symlink(kind) && leadsOutside(walk->path().string(), root.string())) continue;
    const fs::path relative = walk->path().lexically_relative(root);
    std::vector<std::string> steps;
    for (const fs::path& step : relative) steps.push_back(step.string());
    if (!matchesSteps(steps, 0, patterns, 0)) continue;
    const std::string file = fixed.empty() ? relative.string() : (fixed / relative).string();
    matches.push_back({file, relative.parent_path().generic_string()});
  }
  if (error) {
    throw GlobError("cannot read every folder of '" + root.string() + "': " + error.message());
  }
  std::sort(matches.begin(), matches.end(),
            [](const GlobMatch& a, const GlobMatch& b) { return a.file < b.file; });
  return matches;
}

}  // namespace htmlbuild
