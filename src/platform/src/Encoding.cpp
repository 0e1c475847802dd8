// cpp::text::Encoding: byte-order mark detection.
#include <cpp/text/Encoding.h>

namespace cpp {
namespace text {

// Takes up to three bytes from the current position, seeks back before judging them, and so leaves
// the stream unmoved whatever the result.
EncodingType Encoding::checkEncodingType(cpp::io::InputStream* stream, int& markLength) {
  markLength = 0;
  const long long start = stream->seek(0, cpp::io::SeekOrigin::Current);
  unsigned char head[3] = {0, 0, 0};
  const int got = stream->read(head, 3);
  stream->seek(start, cpp::io::SeekOrigin::Begin);
  // The count is tested before the bytes, so a stream with fewer than two left ends at Unknown.
  if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    markLength = 3;
    return EncodingType::Utf8;
  }
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    markLength = 2;
    return EncodingType::Utf16LE;
  }
  if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    markLength = 2;
    return EncodingType::Utf16BE;
  }
  return EncodingType::Unknown;
}

}  // namespace text
}  // namespace cpp
