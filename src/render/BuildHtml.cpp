// HtmlBuilder::buildHtml: reads the template in 64 KiB chunks and expands
// each chunk; a failure becomes the error page.
#include "render/ErrorPage.h"
#include "render/Expand.h"
#include "render/OutputBuffer.h"
#include "render/TemplateRead.h"
#include "render/Tokenizer.h"

#include <cpp/io/FileInputStream.h>
#include <cpp/lang/Exception.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kChunkSize = htmlbuilder_detail::kPieceSize;

using htmlbuilder_detail::OutputBuffer;

// Reads and expands the whole template into `out`. Tags are recognised
// within one chunk only.
void expandTemplate(const cpp::lang::String& path, const KeyMap& items, const BlockMap& blocks,
                    OutputBuffer& out) {
  cpp::io::FileInputStream stream(path, cpp::io::FileShare::ReadWrite);
  const long long total = stream.available();
  out.reserve(htmlbuilder_detail::reserveFor(total));
  const int markLength = htmlbuilder_detail::skipByteOrderMark(stream);

  // A chunk is read into the page itself when the page has room for a full
  // one and the last chunk held no tag, so that text without tags is never
  // copied; the chunk moves to the stack from its first tag on. Otherwise it
  // is read into the stack.
  unsigned char chunk[kChunkSize];
  bool lastHadTag = false;
  htmlbuilder_detail::ItemFinder finder(items);
  long long remaining = total - markLength;
  while (remaining > 0) {
    const bool inPage = !lastHadTag && out.room() >= kChunkSize;
    char* const target = inPage ? out.end() : reinterpret_cast<char*>(chunk);
    const int count = stream.read(reinterpret_cast<unsigned char*>(target), kChunkSize);
    if (count <= 0) break;  // -1 at the end; a file that shrank ends here
    const char* end = target + count;
    const char* tag = htmlbuilder_detail::findTag(target, end);
    const auto text = static_cast<std::uint32_t>(tag - target);
    if (inPage) {
      out.commit(text);
      if (tag != end) {
        const auto rest = static_cast<std::size_t>(end - tag);
        std::memcpy(chunk, tag, rest);
        tag = reinterpret_cast<const char*>(chunk);
        end = tag + rest;
      }
    } else {
      out.append(target, text);
    }
    lastHadTag = tag != end;
    if (lastHadTag) htmlbuilder_detail::expandPiece(tag, end, finder, blocks, out);
    remaining -= count;
  }
}

// The failure of a builder made without a template (HtmlBuilder()).
const char* const kNoTemplatePath =
    "no template path: this builder was made without one; render it with htmlbuilder::Template or "
    "TemplateCache";

}  // namespace

char* HtmlBuilder::buildHtml(int* outLength, bool* outOk) const {
  return htmlbuilder_detail::pageOrErrorPage(templatePath, outLength, outOk, [&] {
    if (templatePath.length() == 0) throw cpp::lang::Exception(kNoTemplatePath);
    OutputBuffer out;
    expandTemplate(templatePath, items.keyMap, blocks, out);
    // Handing the page over may need room for the NUL; inside the guard so
    // that a failure there is reported like any other.
    return out.detach(outLength);
  });
}
