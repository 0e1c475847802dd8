// Reading a template for a check the way a build reads it, so that every
// tag lies in the same piece as when a page is built.
#include "render/TemplateText.h"

#include <cpp/io/FileInputStream.h>
#include <cpp/text/Encoding.h>

#include <algorithm>
#include <cstring>

namespace htmlbuilder_detail {

namespace {

constexpr std::size_t kPieceSize = 65536;

// Bytes in memory as a stream, so that the mark is found by the same call
// a build makes.
class ByteStream : public cpp::io::InputStream {
 public:
  ByteStream(const char* bytes, std::size_t size) noexcept : bytes_(bytes), size_(size) {}

  int read(unsigned char* buffer, int count) override {
    if (position_ >= size_) return -1;
    const std::size_t n = std::min(static_cast<std::size_t>(count), size_ - position_);
    std::memcpy(buffer, bytes_ + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }
  long long seek(long long offset, cpp::io::SeekOrigin origin) override {
    const long long from = origin == cpp::io::SeekOrigin::Begin ? 0
                           : origin == cpp::io::SeekOrigin::Current
                               ? static_cast<long long>(position_)
                               : static_cast<long long>(size_);
    const long long to = std::max(0LL, from + offset);
    position_ = static_cast<std::size_t>(to);
    return to;
  }
  long long available() override {
    return position_ < size_ ? static_cast<long long>(size_ - position_) : 0;
  }

 private:
  const char* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace

TemplateText readTemplateFile(const cpp::lang::String& path) {
  cpp::io::FileInputStream stream(path, cpp::io::FileShare::ReadWrite);
  const long long total = stream.available();
  int markLength = 0;
  cpp::text::Encoding::checkEncodingType(&stream, markLength);

  TemplateText text;
  text.markLength = static_cast<std::size_t>(markLength);
  text.bytes.resize(text.markLength);
  if (markLength > 0) {
    // The mark is read rather than skipped: offsets count it.
    const int got = stream.read(reinterpret_cast<unsigned char*>(&text.bytes[0]), markLength);
    text.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  long long remaining = total - markLength;
  while (remaining > 0) {
    const std::size_t start = text.bytes.size();
    text.bytes.resize(start + kPieceSize);
    const int count = stream.read(reinterpret_cast<unsigned char*>(&text.bytes[start]),
                                  static_cast<int>(kPieceSize));
    text.bytes.resize(start + (count > 0 ? static_cast<std::size_t>(count) : 0));
    if (count <= 0) break;  // a file that shrank ends here, as in a build
    text.pieceEnds.push_back(text.bytes.size());
    remaining -= count;
  }
  return text;
}

TemplateText templateFromBytes(const char* bytes, std::size_t size) {
  ByteStream stream(bytes, size);
  int markLength = 0;
  cpp::text::Encoding::checkEncodingType(&stream, markLength);
  TemplateText text;
  if (size > 0) text.bytes.assign(bytes, size);
  text.markLength = static_cast<std::size_t>(markLength);
  for (std::size_t end = text.markLength; end < size;) {
    end = std::min(size, end + kPieceSize);
    text.pieceEnds.push_back(end);
  }
  return text;
}

}  // namespace htmlbuilder_detail
