// cpp::io::FileInputStream: an InputStream over a file, opened read-only.
#pragma once

#include <cpp/Export.h>
#include <cpp/io/InputStream.h>
#include <cpp/lang/String.h>

namespace cpp {
namespace io {

// What other openers of the same file may do meanwhile (a bit set, as on
// Windows). ReadWrite (3) lets them read and write, and rename or delete the
// file (on POSIX any opener may): a file replaced by rename while a stream
// reads it goes on reading the old file.
enum class FileShare : int { None = 0, Read = 1, Write = 2, ReadWrite = 3 };

class CPP_API FileInputStream : public InputStream {
 public:
  // Opens `path` (UTF-8 on POSIX, with the bytes Path::fromNative kept as
  // themselves; UTF-16 on Windows). Throws cpp::lang::Exception naming the
  // path (as Path::toDisplay shows it) and the system's reason when the
  // file cannot be opened or is no regular file (a directory, a pipe, a
  // device), and when `path` holds a NUL unit (the system would see a
  // shorter name), e.g.
  // "cannot open '/srv/t/page.html': No such file or directory".
  FileInputStream(const cpp::lang::String& path, FileShare share);
  ~FileInputStream() override;

  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  // Throws cpp::lang::Exception when the system reports a read error.
  int read(unsigned char* buffer, int count) override;
  long long seek(long long offset, SeekOrigin origin) override;
  long long available() override;

 private:
  [[noreturn]] void fail(const char* action, int error) const;

  cpp::lang::String path_;
#if defined(_WIN32)
  void* handle_;
#else
  // The stream's position is kept here and given to the descriptor only
  // when a read needs it, so that seeks and size queries cost no system call.
  int fd_;
  long long position_ = 0;    // where the next read starts
  long long fdPosition_ = 0;  // the descriptor's own offset
  long long size_ = 0;        // the file's size when last asked
  bool sizeIsNew_ = false;    // size_ was taken by the constructor just now
#endif
};

}  // namespace io
}  // namespace cpp
