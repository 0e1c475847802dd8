// File names: display and native forms, and the resolution of links.
#include "htmlbuild/files/Paths.h"

#include <cpp/io/Path.h>
#include <cpp/text/UTF8Conversion.h>

#include <cerrno>
#include <vector>

#if defined(_WIN32)
#include <filesystem>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace htmlbuild {

bool hasJsonExtension(const std::string& path) {
#if defined(_WIN32)
  const char* const separators = "/\\";
#else
  const char* const separators = "/";
#endif
  std::size_t nameStart = path.find_last_of(separators);
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  const std::string suffix = ".json";
  return path.size() > nameStart + suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool hasPlainSteps(const std::string& path, std::size_t from) {
  for (std::size_t step = from; step <= path.size();) {
    std::size_t end = path.find('/', step);
    if (end == std::string::npos) end = path.size();
    const std::size_t size = end - step;
    if (size == 0 || (size == 1 && path[step] == '.') ||
        (size == 2 && path[step] == '.' && path[step + 1] == '.')) {
      return false;
    }
    step = end + 1;
  }
  return true;
}

bool isPlainPath(const std::string& path) {
  return hasPlainSteps(path, !path.empty() && path[0] == '/' ? 1 : 0);
}

cpp::lang::String nativePath(const std::string& name) {
  return cpp::io::Path::fromNative(name.data(), static_cast<unsigned>(name.size()));
}

std::string displayPath(const std::string& name) {
  const cpp::lang::String shown = cpp::io::Path::toDisplay(nativePath(name));
  const cpp::text::UTF8Conversion conversion;
  std::string bytes(conversion.getCharCount(shown), '\0');
  bytes.resize(conversion.toChar(shown, &bytes[0], static_cast<unsigned>(bytes.size())));
  return bytes;
}

#if defined(_WIN32)

bool WriteTargets::resolve(const std::string& path, std::string& target) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  target = !error ? canonical.string()
                  : std::filesystem::absolute(path, error).lexically_normal().string();
  return true;
}

#else

namespace {

// The target of the symbolic link `path`; false when it cannot be read.
bool readLink(const std::string& path, std::string& target) {
  for (std::size_t room = 256;; room *= 2) {
    target.assign(room, '\0');
    const ssize_t length = readlink(path.c_str(), &target[0], room);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < room) {
      target.resize(static_cast<std::size_t>(length));
      return !target.empty();
    }
  }
}

// Pushes the parts of `path` between slashes on `parts`, last first, so
// that parts.back() is the next to take.
void pushParts(const std::string& path, std::vector<std::string>& parts) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// `path` resolved part by part from the root (see WriteTargets).
// `missingAt` (optional) tells whether a folder on the way, after the
// last "..", does not exist: then neither does anything under `resolved`.
bool resolveFully(const std::string& path, std::string& resolved, bool* missingAt = nullptr) {
  std::vector<std::string> parts;
  pushParts(path, parts);
  if (path.empty() || path[0] != '/') {
    std::string folder(4096, '\0');
    while (getcwd(&folder[0], folder.size()) == nullptr) {
      if (errno != ERANGE) return false;
      folder.resize(folder.size() * 2);
    }
    folder.resize(folder.find('\0'));
    pushParts(folder, parts);
  }
  resolved.clear();      // "" is the root
  bool missing = false;  // below a missing folder there are no links
  int hops = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      const std::size_t slash = resolved.rfind('/');
      resolved.erase(slash == std::string::npos ? 0 : slash);
      missing = false;  // the folders made by then may hold links
      continue;
    }
    std::string next = resolved + "/" + part;
    struct stat node {};
    std::string target;
    if (!missing && lstat(next.c_str(), &node) != 0) missing = true;
    if (!missing && S_ISLNK(node.st_mode) && readLink(next, target)) {
      if (++hops > 40) {
        errno = ELOOP;
        return false;
      }
      if (target[0] == '/') resolved.clear();
      pushParts(target, parts);
      continue;
    }
    resolved = std::move(next);
  }
  if (resolved.empty()) resolved = "/";
  if (missingAt != nullptr) *missingAt = missing;
  return true;
}

}  // namespace

bool WriteTargets::resolve(const std::string& path, std::string& target) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return resolveFully(path, target);
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  auto known = folders_.find(folder);
  if (known == folders_.end()) {
    Folder resolved;
    if (!resolveFully(folder, resolved.path, &resolved.missing)) return false;
    if (resolved.path != "/") resolved.path += '/';
    known = folders_.emplace(folder, std::move(resolved)).first;
  }
  target = known->second.path + name;
  if (known->second.missing) return true;  // no link in a folder that is not there
  struct stat node {};
  if (lstat(target.c_str(), &node) == 0 && S_ISLNK(node.st_mode)) {
    const std::string link = target;
    return resolveFully(link, target);
  }
  return true;
}

#endif

}  // namespace htmlbuild
