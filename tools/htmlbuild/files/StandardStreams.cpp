// Standard streams and whole-file reads.
#include "htmlbuild/files/StandardStreams.h"

#include "htmlbuild/files/Signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace htmlbuild {

void useBinaryStandardStreams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

namespace {

// The size and time of last write (ns) of the open `file`; {-1, -1} when
// they cannot be had.
std::pair<long long, long long> sizeAndTime(std::FILE* file) {
#if defined(_WIN32)
  struct _stat64 node {};
  if (_fstat64(_fileno(file), &node) != 0) return {-1, -1};
  return {static_cast<long long>(node.st_size),
          static_cast<long long>(node.st_mtime) * 1000000000};
#else
  struct stat node {};
  if (fstat(fileno(file), &node) != 0) return {-1, -1};
  return {static_cast<long long>(node.st_size),
          static_cast<long long>(node.st_mtim.tv_sec) * 1000000000 + node.st_mtim.tv_nsec};
#endif
}

bool readFile(const std::string& path, std::string& bytes, std::string& error,
              ReadStatus* status) {
  const bool standardInput = path == "-";
#if !defined(_WIN32)
  if (!standardInput) {
    // Through the descriptor: reads until one gives nothing, and an fstat at
    // the end when the status is asked for (stdio takes one more, and reads
    // again after the end).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    bytes.clear();
    char buffer[65536];
    ssize_t count = 0;
    while ((count = read(fd, buffer, sizeof buffer)) != 0) {
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) break;
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
    const int reason = errno;
    if (status != nullptr) {
      struct stat node {};
      // A file cut or grown during the read ends at another size than the
      // bytes read. (A rewrite of the same size is not seen here.)
      status->changed =
          fstat(fd, &node) != 0 || static_cast<std::size_t>(node.st_size) != bytes.size();
      status->modifiedNs =
          static_cast<long long>(node.st_mtim.tv_sec) * 1000000000 + node.st_mtim.tv_nsec;
    }
    close(fd);
    if (count < 0) error = std::strerror(reason);
    return count == 0;
  }
#endif
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  const bool watched = status != nullptr && !standardInput;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  const bool failed = std::ferror(file) != 0;
  const int reason = errno;
  if (watched) {
    // A file cut or grown during the read ends at another size than the
    // bytes read. (A rewrite of the same size is not seen here.)
    const auto after = sizeAndTime(file);
    status->changed =
        after.first < 0 || static_cast<unsigned long long>(after.first) != bytes.size();
    status->modifiedNs = after.second;
  }
  if (!standardInput) std::fclose(file);
  if (failed) error = std::strerror(reason);
  return !failed;
}

}  // namespace

bool readAll(const std::string& path, std::string& bytes, std::string& error) {
  return readFile(path, bytes, error, nullptr);
}

bool readAll(const std::string& path, std::string& bytes, std::string& error,
             ReadStatus& status) {
  return readFile(path, bytes, error, &status);
}

bool writeStandardOutput(const char* data, std::size_t size, std::string& error) {
#if defined(_WIN32)
  errno = 0;
  const bool written = std::fwrite(data, 1, size, stdout) == size;
  if (std::fflush(stdout) == 0 && written) return true;
  error = errno != 0 ? std::strerror(errno) : "write error";
  return false;
#else
  // Straight to the descriptor: nothing stays buffered, so after a failure
  // no later flush adds bytes behind the part that was written.
  const WriteGuard guard;  // a file size limit is an error (EFBIG)
  errno = 0;
  if (std::fflush(stdout) != 0) {
    error = errno != 0 ? std::strerror(errno) : "write error";
    return false;
  }
  while (size > 0) {
    const ssize_t wrote = write(STDOUT_FILENO, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = errno != 0 ? std::strerror(errno) : "write error";
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
#endif
}

}  // namespace htmlbuild
