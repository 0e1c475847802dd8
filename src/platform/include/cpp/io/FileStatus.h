// cpp::io::FileStatus: what the system says about a file without opening it
// for reading: its size, when it was last written and which file it is.
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>

#include <string>

namespace cpp {
namespace io {

// Two statuses of the same path are equal when the file was, as far as the
// system can tell, neither written nor replaced in between.
struct FileStatus {
  long long size = 0;
  // The last write: nanoseconds since the system's epoch (POSIX: 1970, to
  // the nanosecond where the file system keeps it; Windows: 1601, in steps
  // of 100 ns).
  long long modified = 0;
  // Which file: device and inode (POSIX); volume serial number and file
  // index (Windows).
  unsigned long long device = 0;
  unsigned long long file = 0;

  bool operator==(const FileStatus& other) const noexcept {
    return size == other.size && modified == other.modified && device == other.device &&
           file == other.file;
  }
  bool operator!=(const FileStatus& other) const noexcept { return !(*this == other); }
};

// The status of the file at `path` (UTF-8 on POSIX, UTF-16 on Windows); a
// symbolic link is followed. Throws cpp::lang::Exception naming the path and
// the system's reason when there is no such file or it cannot be looked at,
// e.g. "cannot read the status of '/srv/t/page.html': No such file or
// directory".
// Example: getFileStatus("page.html").size is the file's size in bytes.
CPP_API FileStatus getFileStatus(const cpp::lang::String& path);

// The status of one path asked again and again, as getFileStatus gives it:
// the path is put in the system's form once, and each read allocates
// nothing and throws nothing.
// Example: const cpp::io::FileStatusProbe probe("page.html");
//          cpp::io::FileStatus status;
//          if (probe.read(status)) ... status.size ...
class CPP_API FileStatusProbe {
 public:
  explicit FileStatusProbe(const cpp::lang::String& path);

  // The file's status now; false where getFileStatus would throw (no such
  // file, no access, a NUL in the path).
  bool read(FileStatus& status) const noexcept;

  // The path in the system's form (UTF-8 bytes on POSIX, UTF-16 on Windows).
#if defined(_WIN32)
  const std::wstring& native() const noexcept { return native_; }
#else
  const std::string& native() const noexcept { return native_; }
#endif

 private:
#if defined(_WIN32)
  std::wstring native_;
#else
  std::string native_;
#endif
  bool named_;  // false for a path holding a NUL, which names no file
};

}  // namespace io
}  // namespace cpp
