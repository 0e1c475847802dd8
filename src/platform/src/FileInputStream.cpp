// cpp::io::FileInputStream and cpp::io::getFileStatus: read-only file
// streams and file status over the system's file API (POSIX descriptors
// and stat, or wide-character Windows handles).
#include <cpp/io/FileInputStream.h>
#include <cpp/io/FileStatus.h>

#include "NativePath.h"

#include <cpp/io/Path.h>
#include <cpp/lang/Exception.h>

#include <cerrno>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cpp {
namespace io {

InputStream::~InputStream() = default;

namespace {

// Reads of fewer bytes leave the descriptor's offset alone (POSIX).
constexpr int kPeekSize = 64;

// Not a system error code: a template must be a regular file.
constexpr int kNotRegularFile = -1;

#if defined(_WIN32)

// This stream reports a directory opened as a file with ERROR_DIRECTORY,
// whose system text ("The directory name is invalid") means something else.
std::string systemReason(int error) {
  if (error == kNotRegularFile) return "Not a regular file";
  if (error == ERROR_DIRECTORY) return "Is a directory";
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (n != 0 && text != nullptr) {
    DWORD length = n;
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L'.' || text[length - 1] == L' ')) {
      --length;
    }
    cpp::lang::String wide;
    wide.assign(reinterpret_cast<const unsigned short*>(text), length);
    reason = wide.toUtf8();
  }
  if (text != nullptr) LocalFree(text);
  if (reason.empty()) reason = "system error " + std::to_string(error);
  return reason;
}

#else

std::string systemReason(int error) {
  if (error == kNotRegularFile) return "Not a regular file";
  char buffer[256];
  // GNU and XSI strerror_r differ in what they return; both fill or point.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return std::string(strerror_r(error, buffer, sizeof buffer));
#else
  if (strerror_r(error, buffer, sizeof buffer) != 0) return "error " + std::to_string(error);
  return std::string(buffer);
#endif
}

#endif

// A NUL would end the name the system sees early, so that another file
// than the one named is opened.
bool holdsNul(const cpp::lang::String& path) {
  for (unsigned i = 0; i < path.length(); ++i) {
    if (path.at(i) == 0) return true;
  }
  return false;
}

// Throws "cannot ACTION 'PATH': REASON".
[[noreturn]] void throwSystemError(const char* action, const cpp::lang::String& path, int error) {
  std::string message =
      std::string("cannot ") + action + " '" + Path::toDisplay(path).toUtf8() + "': ";
  message += systemReason(error);
  throw cpp::lang::Exception(
      cpp::lang::String(message.data(), static_cast<unsigned>(message.size())));
}

}  // namespace

void FileInputStream::fail(const char* action, int error) const {
  throwSystemError(action, path_, error);
}

#if defined(_WIN32)

FileInputStream::FileInputStream(const cpp::lang::String& path, FileShare share)
    : path_(path), handle_(INVALID_HANDLE_VALUE) {
  if (holdsNul(path)) fail("open", ERROR_INVALID_NAME);
  const std::wstring wide = detail::toNativePath(path);
  // ReadWrite also lets others rename or delete the file while it is read,
  // as POSIX does: a template can then be replaced by rename at any time.
  DWORD shareMode = static_cast<DWORD>(share);
  if (share == FileShare::ReadWrite) shareMode |= FILE_SHARE_DELETE;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Windows refuses a directory with "access denied"; say what it is.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      fail("open", ERROR_DIRECTORY);
    }
    fail("open", static_cast<int>(error));
  }
  BY_HANDLE_FILE_INFORMATION info;
  int error = 0;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    // Devices (CON, NUL) and pipes have no size to read up to; CON waits.
    error = kNotRegularFile;
  } else if (GetFileInformationByHandle(handle, &info) &&
             (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = ERROR_DIRECTORY;
  }
  if (error != 0) {
    CloseHandle(handle);
    fail("open", error);
  }
  handle_ = handle;
}

FileInputStream::~FileInputStream() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(static_cast<HANDLE>(handle_));
}

int FileInputStream::read(unsigned char* buffer, int count) {
  if (count <= 0) return 0;
  int total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), buffer + total, static_cast<DWORD>(count - total),
                  &got, nullptr)) {
      fail("read", static_cast<int>(GetLastError()));
    }
    if (got == 0) break;
    total += static_cast<int>(got);
  }
  return total == 0 ? -1 : total;
}

long long FileInputStream::seek(long long offset, SeekOrigin origin) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(static_cast<HANDLE>(handle_), distance, &position,
                        static_cast<DWORD>(origin))) {
    fail("seek in", static_cast<int>(GetLastError()));
  }
  return position.QuadPart;
}

long long FileInputStream::available() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) {
    fail("read the size of", static_cast<int>(GetLastError()));
  }
  const long long left = size.QuadPart - seek(0, SeekOrigin::Current);
  return left > 0 ? left : 0;
}

#else

FileInputStream::FileInputStream(const cpp::lang::String& path, FileShare /*share*/)
    : path_(path), fd_(-1) {
  // POSIX has no share modes: other openers may always read and write.
  if (holdsNul(path)) fail("open", EINVAL);
  const std::string bytes = detail::toNativePath(path);
  int fd;
  do {
    // Non-blocking, so that a named pipe without a writer cannot hang here.
    // A regular file, the only kind kept, reads the same with the flag set.
    fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("open", errno);
  struct stat info;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    // Pipes, sockets and devices have no size to read up to.
    error = kNotRegularFile;
  }
  if (error != 0) {
    ::close(fd);
    fail("open", error);
  }
  fd_ = fd;
  size_ = static_cast<long long>(info.st_size);
  sizeIsNew_ = true;
}

FileInputStream::~FileInputStream() {
  if (fd_ >= 0) ::close(fd_);
}

int FileInputStream::read(unsigned char* buffer, int count) {
  if (count <= 0) return 0;
  if (count < kPeekSize) {
    // A few bytes, such as a look for a byte-order mark, that are usually
    // read again: taken without moving the descriptor, so that the read
    // after the seek back needs no seek of its own.
    int total = 0;
    while (total < count) {
      const ssize_t got = ::pread(fd_, buffer + total, static_cast<size_t>(count - total),
                                  static_cast<off_t>(position_ + total));
      if (got < 0) {
        if (errno == EINTR) continue;
        fail("read", errno);
      }
      if (got == 0) break;
      total += static_cast<int>(got);
    }
    position_ += total;
    return total == 0 ? -1 : total;
  }
  if (fdPosition_ != position_) {
    if (::lseek(fd_, static_cast<off_t>(position_), SEEK_SET) < 0) fail("seek in", errno);
    fdPosition_ = position_;
  }
  int total = 0;
  while (total < count) {
    const ssize_t got = ::read(fd_, buffer + total, static_cast<size_t>(count - total));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read", errno);
    }
    if (got == 0) break;
    total += static_cast<int>(got);
    fdPosition_ = position_ + total;
    // A regular file reads short only at its end: with the size known to be
    // reached, asking once more would only bring the 0 that says so.
    if (fdPosition_ >= size_) break;
  }
  position_ += total;
  return total == 0 ? -1 : total;
}

long long FileInputStream::seek(long long offset, SeekOrigin origin) {
  if (origin == SeekOrigin::End) {
    const off_t position = ::lseek(fd_, static_cast<off_t>(offset), SEEK_END);
    if (position < 0) fail("seek in", errno);
    position_ = fdPosition_ = static_cast<long long>(position);
    return position_;
  }
  const long long base = origin == SeekOrigin::Begin ? 0 : position_;
  if (offset < -base) fail("seek in", EINVAL);  // before the start, as lseek says
  position_ = base + offset;
  return position_;
}

long long FileInputStream::available() {
  // The first call after opening takes the size the constructor just read.
  if (!sizeIsNew_) {
    struct stat info;
    if (::fstat(fd_, &info) != 0) fail("read the size of", errno);
    size_ = static_cast<long long>(info.st_size);
  }
  sizeIsNew_ = false;
  const long long left = size_ - position_;
  return left > 0 ? left : 0;
}

#endif

#if defined(_WIN32)

namespace {

// The status of the file named `wide`; false, with the system's error code
// in `error`, when there is none.
bool readStatus(const std::wstring& wide, FileStatus& status, DWORD& error) noexcept {
  // Attributes only, shared every way, so that no reader or writer is hindered.
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  error = known ? 0 : GetLastError();
  CloseHandle(handle);
  if (!known) return false;
  status.size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  status.modified = static_cast<long long>(ticks * 100);
  status.device = info.dwVolumeSerialNumber;
  status.file = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

FileStatus getFileStatus(const cpp::lang::String& path) {
  if (holdsNul(path)) throwSystemError("read the status of", path, ERROR_INVALID_NAME);
  FileStatus status;
  DWORD error = 0;
  if (!readStatus(detail::toNativePath(path), status, error)) {
    throwSystemError("read the status of", path, static_cast<int>(error));
  }
  return status;
}

FileStatusProbe::FileStatusProbe(const cpp::lang::String& path)
    : native_(detail::toNativePath(path)), named_(!holdsNul(path)) {}

bool FileStatusProbe::read(FileStatus& status) const noexcept {
  DWORD error = 0;
  return named_ && readStatus(native_, status, error);
}

#else

namespace {

// The status of the file named `bytes`; false, with errno set, when there is none.
bool readStatus(const char* bytes, FileStatus& status) noexcept {
  struct stat info;
  if (::stat(bytes, &info) != 0) return false;
  status.size = static_cast<long long>(info.st_size);
#if defined(__APPLE__)
  const struct timespec& written = info.st_mtimespec;
#else
  const struct timespec& written = info.st_mtim;
#endif
  status.modified = static_cast<long long>(written.tv_sec) * 1000000000LL + written.tv_nsec;
  status.device = static_cast<unsigned long long>(info.st_dev);
  status.file = static_cast<unsigned long long>(info.st_ino);
  return true;
}

}  // namespace

FileStatus getFileStatus(const cpp::lang::String& path) {
  if (holdsNul(path)) throwSystemError("read the status of", path, EINVAL);
  FileStatus status;
  if (!readStatus(detail::toNativePath(path).c_str(), status)) {
    throwSystemError("read the status of", path, errno);
  }
  return status;
}

FileStatusProbe::FileStatusProbe(const cpp::lang::String& path)
    : native_(detail::toNativePath(path)), named_(!holdsNul(path)) {}

bool FileStatusProbe::read(FileStatus& status) const noexcept {
  return named_ && readStatus(native_.c_str(), status);
}

#endif

}  // namespace io
}  // namespace cpp
