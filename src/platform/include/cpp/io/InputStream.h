// cpp::io::InputStream: a readable, seekable byte stream.
#pragma once

#include <cpp/Export.h>

namespace cpp {
namespace io {

enum class SeekOrigin : int { Begin = 0, Current = 1, End = 2 };

class CPP_API InputStream {
 public:
  virtual ~InputStream();

  // Reads up to `count` bytes into `buffer`; fills it whole unless the end
  // comes first. Returns the count read, or -1 at the end of the stream.
  virtual int read(unsigned char* buffer, int count) = 0;
  // Moves the read position; returns the new position from the start.
  virtual long long seek(long long offset, SeekOrigin origin) = 0;
  // The count of bytes from the read position to the end.
  virtual long long available() = 0;
};

}  // namespace io
}  // namespace cpp
