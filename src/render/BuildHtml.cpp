// HtmlBuilder::buildHtml: the one piece reader feeds each 64 KiB piece of
// the template to the live expansion; a failure becomes the error page.
#include "render/ErrorPage.h"
#include "render/Expand.h"
#include "text/OutputBuffer.h"
#include "render/TemplateRead.h"
#include "render/Tokenizer.h"

#include <cpp/io/FileInputStream.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cstdint>
#include <cstring>

namespace {

using htmlbuilder_detail::kPieceSize;
using htmlbuilder_detail::OutputBuffer;

// Expands each piece as it is read. A piece is read into the page itself
// when the page has room for a full one and the last piece held no tag, so
// that text without tags is never copied; the piece moves to the stack from
// its first tag on. Otherwise it is read into the stack.
class PageSink {
 public:
  PageSink(const KeyMap& items, const BlockMap& blocks, OutputBuffer& out) noexcept
      : finder_(items), blocks_(blocks), out_(out) {}

  void begin(long long total, int) { out_.reserve(htmlbuilder_detail::reserveFor(total)); }

  char* target() noexcept {
    inPage_ = !lastHadTag_ && out_.room() >= kPieceSize;
    return inPage_ ? out_.end() : stackPiece_;
  }

  void piece(const char* first, int count) {
    const char* end = first + count;
    const char* tag = htmlbuilder_detail::findTag(first, end);
    const auto text = static_cast<std::uint32_t>(tag - first);
    if (inPage_) {
      out_.commit(text);
      if (tag != end) {
        const auto rest = static_cast<std::size_t>(end - tag);
        std::memcpy(stackPiece_, tag, rest);
        tag = stackPiece_;
        end = tag + rest;
      }
    } else {
      out_.append(first, text);
    }
    lastHadTag_ = tag != end;
    if (lastHadTag_) htmlbuilder_detail::expandPiece(tag, end, finder_, blocks_, out_);
  }

 private:
  htmlbuilder_detail::ItemFinder finder_;
  const BlockMap& blocks_;
  OutputBuffer& out_;
  bool inPage_ = false;
  bool lastHadTag_ = false;
  char stackPiece_[kPieceSize];
};

// The failure of a builder made without a template (HtmlBuilder()).
const char* const kNoTemplatePath =
    "no template path: this builder was made without one; render it with htmlbuilder::Template or "
    "TemplateCache";

}  // namespace

char* HtmlBuilder::buildHtml(int* outLength, bool* outOk) const {
  return htmlbuilder_detail::pageOrErrorPage(templatePath, outLength, outOk, [&] {
    if (templatePath.length() == 0) throw cpp::lang::Exception(kNoTemplatePath);
    OutputBuffer out;
    {
      cpp::io::FileInputStream stream(templatePath, cpp::io::FileShare::ReadWrite);
      PageSink sink(items.keyMap, blocks, out);
      htmlbuilder_detail::readTemplate(stream, sink);
    }
    // Handing the page over may need room for the NUL; inside the guard so
    // that a failure there is reported like any other.
    return out.detach(outLength);
  });
}
