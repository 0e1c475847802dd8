// Reading a template: the piece size, the byte-order mark, the one piece
// reader and the room a page is given at the start; shared by buildHtml,
// Template and the checks.
#pragma once

#include "text/OutputBuffer.h"

#include <cpp/io/InputStream.h>

#include <cstddef>
#include <cstdint>

namespace htmlbuilder_detail {

// Tags are recognised within one read of this many bytes.
constexpr int kPieceSize = 65536;

// Moves `stream` past a byte-order mark (UTF-8, UTF-16LE or UTF-16BE) at
// its position, and returns the mark's length (0 when there is none).
// Example: over the bytes EF BB BF 'a', returns 3 and the next read gives 'a'.
int skipByteOrderMark(cpp::io::InputStream& stream);

// The one piece reader: reads a template from `stream` as every reader of
// a template does (buildHtml, Template, the checks). It takes the size the
// stream has now, skips the byte-order mark, then reads kPieceSize bytes at
// a time while fewer than that size have come, up to the first read that
// brings none (a file that shrank ends there). Tags are recognised within
// one read's bytes: a piece. The sink is told, in order:
//   void begin(long long total, int markLength);  // before the first read
//   char* target();                  // where the next read's kPieceSize bytes go
//   void piece(char* first, int count);  // what that read brought, at `first`
// Example: 70,000 bytes without a mark give pieces of 65,536 and 4,464 bytes.
template <typename Sink>
void readTemplate(cpp::io::InputStream& stream, Sink& sink) {
  const long long total = stream.available();
  const int markLength = skipByteOrderMark(stream);
  sink.begin(total, markLength);
  for (long long remaining = total - markLength; remaining > 0;) {
    char* const target = sink.target();
    const int count = stream.read(reinterpret_cast<unsigned char*>(target), kPieceSize);
    if (count <= 0) break;
    sink.piece(target, count);
    remaining -= count;
  }
}

// The room to reserve for a page from a template of `total` bytes: its
// size, but no more than a page can use, so that a template of any size
// over 2 GiB ends with the page-too-long failure rather than a failed
// reserve. Example: reserveFor(4294967290) == OutputBuffer::kMaxStorage.
inline std::uint32_t reserveFor(long long total) noexcept {
  if (total <= 0) return 0;
  const auto most = static_cast<long long>(OutputBuffer::kMaxStorage);
  return static_cast<std::uint32_t>(total < most ? total : most);
}

// An InputStream over bytes in memory, which it does not own; so that bytes
// from memory meet the same mark detection as a file.
class MemoryStream : public cpp::io::InputStream {
 public:
  MemoryStream(const char* data, std::size_t size) noexcept : data_(data), size_(size) {}

  int read(unsigned char* buffer, int count) override;
  long long seek(long long offset, cpp::io::SeekOrigin origin) override;
  long long available() override;

 private:
  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace htmlbuilder_detail
