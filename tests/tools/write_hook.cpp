// Preloaded stand-ins for open and linkat that put htmlbuild's writes in
// situations a test cannot make on the file system at hand:
//
//   HTMLBUILD_NO_TMPFILE=1  open(O_TMPFILE) fails with EOPNOTSUPP, as on a
//                           file system without unnamed files (old kernels,
//                           some network file systems)
//   HTMLBUILD_LINK_RACE=1   just before each linkat another process's file
//                           appears at its target, as if made meanwhile
//                           (=folder: another process's folder)
//   HTMLBUILD_NO_EMPTY_PATH=1  linkat of a descriptor itself (AT_EMPTY_PATH)
//                           fails with ENOENT, as for a process without the
//                           capability it takes on older kernels
//   HTMLBUILD_CREATE_RACE=1 just before each exclusive open (O_CREAT|O_EXCL)
//                           of a name that is no temporary's (".tmp-"),
//                           another process's file appears there
//   HTMLBUILD_UNREADABLE_FOLDER=NAME  opening a folder of that name for
//                           reading fails with EACCES, as an unreadable
//                           folder does for a user who is not root
//
//   HTMLBUILD_READ_LOG=FILE  each file opened for reading (fopen, or open
//                           read-only) is added to FILE, a line each: what a
//                           build read
//
//   LD_PRELOAD=libhtmlbuild_write_hook.so HTMLBUILD_NO_TMPFILE=1 htmlbuild build site.json
#include <dirent.h>
#include <stdio.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

static void logRead(const char* path);

namespace {

using Open = int (*)(const char*, int, ...);

bool refusesUnnamedFiles(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE && std::getenv("HTMLBUILD_NO_TMPFILE") != nullptr;
}

}  // namespace

// Both names of open, as a caller built with 64-bit file offsets or without
// may use either; on the systems the tests run on they are one call.
extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  if (refusesUnnamedFiles(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if ((flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_DIRECTORY)) == 0) logRead(path);
  if (std::getenv("HTMLBUILD_CREATE_RACE") != nullptr &&
      (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && std::strstr(path, ".tmp-") == nullptr) {
    const int made = real(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) {
      const char kOther[] = "another process's file\n";
      if (write(made, kOther, sizeof kOther - 1) < 0) {
        // The test sees the difference in the file.
      }
      close(made);
    }
  }
  return real(path, flags, mode);
}

extern "C" __attribute__((visibility("default"), alias("open"))) int open64(const char* path,
                                                                            int flags, ...);

extern "C" __attribute__((visibility("default"))) int linkat(int fromFolder, const char* from,
                                                             int toFolder, const char* to,
                                                             int flags) {
  using Linkat = int (*)(int, const char*, int, const char*, int);
  static const Linkat real = reinterpret_cast<Linkat>(dlsym(RTLD_NEXT, "linkat"));
  if ((flags & AT_EMPTY_PATH) != 0 && std::getenv("HTMLBUILD_NO_EMPTY_PATH") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  const char* race = std::getenv("HTMLBUILD_LINK_RACE");
  if (race != nullptr && std::strcmp(race, "folder") == 0) {
    mkdirat(toFolder, to, 0755);
  } else if (race != nullptr) {
    using OpenAt = int (*)(int, const char*, int, ...);
    static const OpenAt openat = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
    const int made = openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) {
      const char kOther[] = "another process's file\n";
      if (write(made, kOther, sizeof kOther - 1) < 0) {
        // The test sees the difference in the file.
      }
      close(made);
    }
  }
  return real(fromFolder, from, toFolder, to, flags);
}

// Whether `path` names the folder HTMLBUILD_UNREADABLE_FOLDER makes unreadable.
static bool isUnreadableFolder(const char* path) {
  const char* unreadable = std::getenv("HTMLBUILD_UNREADABLE_FOLDER");
  if (unreadable == nullptr) return false;
  const char* name = std::strrchr(path, '/');
  return std::strcmp(name == nullptr ? path : name + 1, unreadable) == 0;
}

extern "C" __attribute__((visibility("default"))) DIR* opendir(const char* path) {
  using OpenDir = DIR* (*)(const char*);
  static const OpenDir real = reinterpret_cast<OpenDir>(dlsym(RTLD_NEXT, "opendir"));
  if (isUnreadableFolder(path)) {
    errno = EACCES;
    return nullptr;
  }
  return real(path);
}

// The C++ library's folder walks open each folder with openat.
extern "C" __attribute__((visibility("default"))) int openat(int folder, const char* path, int flags,
                                                             ...) {
  using OpenAt = int (*)(int, const char*, int, ...);
  static const OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  if ((flags & O_DIRECTORY) != 0 && isUnreadableFolder(path)) {
    errno = EACCES;
    return -1;
  }
  return real(folder, path, flags, mode);
}

extern "C" __attribute__((visibility("default"), alias("openat"))) int openat64(int folder,
                                                                               const char* path,
                                                                               int flags, ...);

// Adds `path` to the file HTMLBUILD_READ_LOG names (opened for each line,
// appended whole, so that threads do not interleave within a line).
static void logRead(const char* path) {
  const char* log = std::getenv("HTMLBUILD_READ_LOG");
  if (log == nullptr) return;
  using OpenAt = int (*)(int, const char*, int, ...);
  static const OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  const int file = real(AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file < 0) return;
  char line[4096];
  const std::size_t length = std::strlen(path) < sizeof line - 1 ? std::strlen(path) : sizeof line - 2;
  std::memcpy(line, path, length);
  line[length] = '\n';
  if (write(file, line, length + 1) < 0) {
    // The test sees the line missing.
  }
  close(file);
}

extern "C" __attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
  using Fopen = FILE* (*)(const char*, const char*);
  static const Fopen real = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, "fopen"));
  logRead(path);
  return real(path, mode);
}

extern "C" __attribute__((visibility("default"), alias("fopen"))) FILE* fopen64(const char* path,
                                                                               const char* mode);
