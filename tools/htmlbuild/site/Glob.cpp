// Glob matching by a walk of the pattern's fixed folder, as deep as the
// pattern reaches.
#include "htmlbuild/site/Glob.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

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
