// Standard streams and whole-file reads.
#include "htmlbuild/files/StandardStreams.h"

#include "htmlbuild/files/Signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace htmlbuild {

void useBinaryStandardStreams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool readAll(const std::string& path, std::string& bytes, std::string& error) {
  const bool standardInput = path == "-";
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  const bool failed = std::ferror(file) != 0;
  const int reason = errno;
  if (!standardInput) std::fclose(file);
  if (failed) error = std::strerror(reason);
  return !failed;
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
