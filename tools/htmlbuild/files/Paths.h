// File names in htmlbuild: as messages show them, as the library takes
// them, and as a write will find them once links are followed.
#pragma once

#include <cpp/lang/String.h>

#include <string>
#include <unordered_map>

namespace htmlbuild {

// A file name as messages show it: UTF-8 as it is, and each byte that is
// not part of valid UTF-8 as \xNN. Example: displayPath("lat\xE9") is
// "lat\\xE9".
std::string displayPath(const std::string& name);

// A file name from the command line as the library takes it, every byte
// kept (bytes outside UTF-8 too). Example: nativePath("lat\xE9").
cpp::lang::String nativePath(const std::string& name);

// Whether the last name of `path` has the extension ".json", as
// std::filesystem::path::extension finds it: a name needs a stem, so
// ".json" and "t/.json" have none. Example: hasJsonExtension("site/site.json").
bool hasJsonExtension(const std::string& path);

// Whether every step of `path` from offset `from` on is plain: none empty,
// "." or "..", so a trailing '/' makes it not. Example:
// hasPlainSteps("out/posts/a.html", 4) is true; hasPlainSteps("out/../a", 4)
// and hasPlainSteps("out//a", 0) are false.
bool hasPlainSteps(const std::string& path, std::size_t from);

// Whether `path` is lexically normal as it is: its steps after a leading
// '/' plain (hasPlainSteps). Example: isPlainPath("/site/out/a.html") is
// true; isPlainPath("a/./b") and isPlainPath("") are false.
bool isPlainPath(const std::string& path);

// Where writes to paths land, as replaceFile finds it: an absolute path
// with every symbolic link followed (a relative target taken from the
// link's own folder), dangling links and linked folders that do not exist
// yet too, "." and ".." resolved after the links before them. Two paths
// with the same target are the same file once written. Remembers each
// folder it resolved, so a site's pages resolve each folder once (and a
// folder that was not there then holds no link for them).
// Example: with out/l -> ../real.html, resolve("out/l", target) gives
// "/abs/real.html".
class WriteTargets {
 public:
  // False with errno set (ELOOP for a chain of links too long to be
  // anything but a loop; the errors of getcwd).
  bool resolve(const std::string& path, std::string& target);

 private:
  struct Folder {
    std::string path;      // resolved, with a slash at the end
    bool missing = false;  // it did not exist
  };
  std::unordered_map<std::string, Folder> folders_;
};

}  // namespace htmlbuild
