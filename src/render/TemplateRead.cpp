// Reading a template: the byte-order mark and the memory stream.
#include "render/TemplateRead.h"

#include <cpp/text/Encoding.h>

#include <algorithm>
#include <cstring>

namespace htmlbuilder_detail {

// Moves a stream past its byte-order mark, and lets bytes in memory be read, sought and measured
// as a stream.
int skipByteOrderMark(cpp::io::InputStream& stream) {
  int markLength = 0;
  cpp::text::Encoding::checkEncodingType(&stream, markLength);
  // The seek is relative, so it counts on the check having left the position unchanged.
  stream.seek(markLength, cpp::io::SeekOrigin::Current);
  return markLength;
}

int MemoryStream::read(unsigned char* buffer, int count) {
  if (count <= 0) return 0;
  // The end is -1, apart from the 0 for a count of zero or less.
  if (position_ >= size_) return -1;
  const std::size_t n = std::min(static_cast<std::size_t>(count), size_ - position_);
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return static_cast<int>(n);
}

long long MemoryStream::seek(long long offset, cpp::io::SeekOrigin origin) {
  long long base = 0;
  if (origin == cpp::io::SeekOrigin::Current) base = static_cast<long long>(position_);
  if (origin == cpp::io::SeekOrigin::End) base = static_cast<long long>(size_);
  const long long target = base + offset;
  // A target before the start becomes 0; one past the end is kept, and read() then returns -1.
  position_ = target <= 0 ? 0 : static_cast<std::size_t>(target);
  return static_cast<long long>(position_);
}

long long MemoryStream::available() {
  return position_ >= size_ ? 0 : static_cast<long long>(size_ - position_);
}

}  // namespace htmlbuilder_detail
