// File stamps from the system's file status.
#include "htmlbuild/files/FileStamp.h"

#if defined(_WIN32)
#include <filesystem>
#include <system_error>
#endif

namespace htmlbuild {

#if defined(_WIN32)

// Sets only size and time; device and inode keep what the caller's stamp held, 0 in a fresh one.
bool stampOf(const std::string& path, FileStamp& stamp) {
  std::error_code error;
  stamp.size = std::filesystem::file_size(path, error);
  // By now a failed file_size has put its error value, the largest one, in `stamp.size`.
  if (error) return false;
  stamp.modifiedNs = std::filesystem::last_write_time(path, error).time_since_epoch().count();
  return !error;
}

#else

FileStamp stampFrom(const struct stat& node) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(node.st_dev);
  stamp.inode = static_cast<std::uint64_t>(node.st_ino);
  // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 ns give 2000000005.
  stamp.modifiedNs = static_cast<std::int64_t>(node.st_mtim.tv_sec) * 1000000000 +
                     static_cast<std::int64_t>(node.st_mtim.tv_nsec);
  stamp.size = static_cast<std::uint64_t>(node.st_size);
  return stamp;
}

bool stampOf(const std::string& path, FileStamp& stamp) {
  struct stat node {};
  // Folders, FIFOs and devices fail here too, with `stamp` left untouched.
  if (stat(path.c_str(), &node) != 0 || !S_ISREG(node.st_mode)) return false;
  stamp = stampFrom(node);
  return true;
}

#endif

}  // namespace htmlbuild
