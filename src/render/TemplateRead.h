// Reading a template as buildHtml does: the piece size, the byte-order mark
// and the room a page is given at the start; shared by buildHtml and
// Template.
#pragma once

#include "render/OutputBuffer.h"

#include <cpp/io/InputStream.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace htmlbuilder_detail {

// Tags are recognised within one read of this many bytes.
constexpr int kPieceSize = 65536;

// Moves `stream` past a byte-order mark (UTF-8, UTF-16LE or UTF-16BE) at
// its position, and returns the mark's length (0 when there is none).
// Example: over the bytes EF BB BF 'a', returns 3 and the next read gives 'a'.
int skipByteOrderMark(cpp::io::InputStream& stream);

// Reads the template's bytes after its byte-order mark from `stream` as
// buildHtml does: reads of kPieceSize bytes while fewer than `remaining`
// have come, up to the first read that brings none (a file that shrank ends
// there). Appends them to `bytes` and, for each read, the end of its piece
// (an offset in `bytes`) to `pieceEnds`.
// Example: 70,000 bytes into an empty `bytes` give piece ends 65,536 and
// 70,000.
void readPieces(cpp::io::InputStream& stream, long long remaining, std::string& bytes,
                std::vector<std::size_t>& pieceEnds);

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
