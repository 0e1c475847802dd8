// HtmlBuilder::buildHtml: reads the template in 64 KiB chunks and expands
// each chunk; a failure becomes the error page.
#include "render/ErrorPage.h"
#include "render/OutputBuffer.h"
#include "render/TextScanner.h"

#include <cpp/global/ResourceLoader.h>
#include <cpp/io/FileInputStream.h>
#include <cpp/lang/Exception.h>
#include <cpp/text/Encoding.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdint>

namespace {

constexpr int kChunkSize = 65536;

using htmlbuilder_detail::OutputBuffer;

// Reads and expands the whole template into `out`. Tags are recognised
// within one chunk only.
void expandTemplate(const cpp::lang::String& path, const KeyMap& items, const BlockMap& blocks,
                    OutputBuffer& out) {
  cpp::io::FileInputStream stream(path, cpp::io::FileShare::ReadWrite);
  const long long total = stream.available();
  out.reserve(static_cast<std::uint32_t>(total));
  int markLength = 0;
  cpp::text::Encoding::checkEncodingType(&stream, markLength);
  stream.seek(markLength, cpp::io::SeekOrigin::Current);

  unsigned char chunk[kChunkSize];
  long long remaining = total - markLength;
  while (remaining > 0) {
    const int count = stream.read(chunk, kChunkSize);
    if (count <= 0) break;  // -1 at the end; a file that shrank ends here
    const char* begin = reinterpret_cast<const char*>(chunk);
    htmlbuilder_detail::expandText(begin, begin + count, items, &blocks, out);
    remaining -= count;
  }
}

}  // namespace

char* HtmlBuilder::buildHtml(int* outLength, bool* outOk) const {
  if (outOk != nullptr) *outOk = true;
  OutputBuffer out;
  try {
    expandTemplate(templatePath, items.keyMap, blocks, out);
    // Handing the page over may need room for the NUL; inside the guard so
    // that a failure there is reported like any other.
    return out.detach(outLength);
  } catch (const cpp::lang::Exception& failure) {
    if (outOk != nullptr) *outOk = false;
    const cpp::lang::String message = failure.getMessage(0);
    return htmlbuilder_detail::buildErrorHtml(templatePath, message, outLength);
  } catch (...) {
    if (outOk != nullptr) *outOk = false;
    const cpp::lang::String message =
        cpp::global::getResourceLoader()->getString(cpp::global::kUnexpectedFailureId);
    return htmlbuilder_detail::buildErrorHtml(templatePath, message, outLength);
  }
}
