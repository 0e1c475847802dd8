// Reading a template for a check the way a build reads it, so that every
// tag lies in the same piece as when a page is built.
#include "render/TemplateText.h"

#include "render/TemplateRead.h"

#include <cpp/io/FileInputStream.h>

namespace htmlbuilder_detail {

namespace {

TemplateText readText(cpp::io::InputStream& stream, long long total) {
  TemplateText text;
  text.markLength = static_cast<std::size_t>(skipByteOrderMark(stream));
  text.bytes.assign(text.markLength, '\0');
  readPieces(stream, total - static_cast<long long>(text.markLength), text.bytes, text.pieceEnds);
  return text;
}

}  // namespace

TemplateText readTemplateFile(const cpp::lang::String& path) {
  cpp::io::FileInputStream stream(path, cpp::io::FileShare::ReadWrite);
  return readText(stream, stream.available());
}

TemplateText templateFromBytes(const char* bytes, std::size_t size) {
  MemoryStream stream(bytes, bytes != nullptr ? size : 0);
  return readText(stream, stream.available());
}

}  // namespace htmlbuilder_detail
