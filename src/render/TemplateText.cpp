// Reading a template's bytes into a TemplateText with the one piece reader.
#include "render/TemplateText.h"

#include "render/TemplateRead.h"

#include <cpp/io/FileInputStream.h>

namespace htmlbuilder_detail {

namespace {

// Appends each piece to the text; reads go to a buffer of its own, so that
// a short file costs no 64 KiB of zeroed string.
class TextSink {
 public:
  explicit TextSink(TemplateText& text) noexcept : text_(text) {}

  void begin(long long total, int markLength) {
    text_.markLength = static_cast<std::size_t>(markLength);
    text_.bytes.assign(text_.markLength, '\0');
    if (total > markLength) text_.bytes.reserve(static_cast<std::size_t>(total));
  }
  char* target() noexcept { return buffer_; }
  void piece(const char* first, int count) {
    text_.bytes.append(first, static_cast<std::size_t>(count));
    text_.pieceEnds.push_back(text_.bytes.size());
  }

 private:
  TemplateText& text_;
  char buffer_[kPieceSize];
};

}  // namespace

TemplateText readTemplateText(cpp::io::InputStream& stream) {
  TemplateText text;
  TextSink sink(text);
  readTemplate(stream, sink);
  return text;
}

TemplateText readTemplateFile(const cpp::lang::String& path) {
  cpp::io::FileInputStream stream(path, cpp::io::FileShare::ReadWrite);
  return readTemplateText(stream);
}

TextPosition positionIn(const TemplateText& text, std::size_t offset) noexcept {
  TextPosition at;
  const std::size_t end = offset < text.bytes.size() ? offset : text.bytes.size();
  for (std::size_t i = text.markLength; i < end; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text.bytes[i]);
    const bool lineEnd =
        byte == '\n' || (byte == '\r' && (i + 1 == text.bytes.size() || text.bytes[i + 1] != '\n'));
    if (lineEnd) {
      ++at.line;
      at.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

TemplateText templateFromBytes(const char* bytes, std::size_t size) {
  MemoryStream stream(bytes, bytes != nullptr ? size : 0);
  return readTemplateText(stream);
}

}  // namespace htmlbuilder_detail
