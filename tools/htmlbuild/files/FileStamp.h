// The one way htmlbuild tells files apart: which file a path names, its size
// and its time of last write. The outputs record, the copies of assets and
// the watcher compare files by it.
#pragma once

#include <cstdint>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace htmlbuild {

// Which file a path held once written: equal stamps, the same file unchanged
// since. Example: a build records the stamps of its outputs.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;  // time of last write, nanoseconds since 1970
  std::uint64_t size = 0;

  bool operator==(const FileStamp& other) const noexcept {
    return device == other.device && inode == other.inode && modifiedNs == other.modifiedNs &&
           size == other.size;
  }
  bool operator!=(const FileStamp& other) const noexcept { return !(*this == other); }
};

// The stamp of the file at `path` (links followed); false when there is no
// such regular file. Example: stampOf("out/index.html", stamp).
bool stampOf(const std::string& path, FileStamp& stamp);

#if !defined(_WIN32)
// The stamp of a file (or a folder) from its status, as stat gives it.
FileStamp stampFrom(const struct stat& node);
#endif

}  // namespace htmlbuild
