// htmlbuilder::Template: read once, tokenized once into a list of steps per
// piece (and a split SectionBody per section), then replayed for each
// render. The steps assume every placeholder is replaced; where that could
// change what follows (a placeholder right before a "["), a render that
// keeps the placeholder goes back to live tokenizing for the rest of that
// piece, and such a body is tokenized anew for each block.
#include <htmlbuilder/Template.h>

#include "model/ItemLookup.h"
#include "render/ErrorPage.h"
#include "render/Expand.h"
#include "render/ItemFinder.h"
#include "render/KeyTable.h"
#include "render/OutputBuffer.h"
#include "render/SectionBody.h"
#include "render/TemplateRead.h"
#include "render/TemplateText.h"
#include "render/Tokenizer.h"

#include <cpp/io/FileInputStream.h>
#include <cpp/lang/Exception.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace htmlbuilder_detail {

struct CompiledTemplate {
  enum class Kind : std::uint8_t {
    kText,                      // [begin, end) as it stands
    kPlaceholder,               // "[" at begin, "%" at end; kept: [begin, after) as it stands
    kPlaceholderBeforeBracket,  // the same, but a "[" follows the "%": kept goes live
    kSection,                   // sections[index]; the bytes [begin, end) are consumed
  };
  // One step; positions are offsets from the start of the step's piece.
  struct Step {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t after;  // placeholders: where the scan goes on when replaced
    std::uint32_t index;  // sections: the record; placeholders: the key in keys
    Kind kind;
  };
  // What one read delivered: bytes [begin, begin + length), steps up to stepsEnd.
  struct Piece {
    std::size_t begin;
    std::uint32_t length;
    std::uint32_t stepsEnd;
  };
  struct SectionRecord {
    cpp::lang::String name;
    SectionBody body;  // empty when the section has none
  };

  std::string bytes;  // after the byte-order mark
  int markLength = 0;
  bool fromFile = false;
  cpp::lang::String path;  // when fromFile
  std::vector<Piece> pieces;
  std::vector<Step> steps;  // the pieces' steps, piece after piece
  std::vector<SectionRecord> sections;
  KeyTable keys;  // the top-level placeholders' keys

  void read(cpp::io::InputStream& stream, long long total);
  void compile();
  void render(const KeyMap& items, const BlockMap& blocks, OutputBuffer& out) const;
};

static_assert(sizeof(CompiledTemplate::Step) <= 20, "the documented cost per step");

namespace {

using Compiled = CompiledTemplate;

// Records the tokenizer's events as the steps of one piece.
class Compiler : public TokenHandler {
 public:
  Compiler(Compiled& target, const char* piece) : target_(target), piece_(piece) {}

  void text(const char* first, const char* last) {
    target_.steps.push_back({offset(first), offset(last), 0, 0, Compiled::Kind::kText});
  }

  bool placeholder(const Placeholder& tag) {
    const bool beforeBracket = tag.hasNext() && tag.close[1] == '[';
    target_.steps.push_back(
        {offset(tag.open), offset(tag.close), offset(tag.afterReplaced()),
         target_.keys.add(tag.keyBegin(), tag.keyEnd()),
         beforeBracket ? Compiled::Kind::kPlaceholderBeforeBracket : Compiled::Kind::kPlaceholder});
    return true;  // the steps after it assume it replaced
  }

  void section(const Section& s) {
    const auto index = static_cast<std::uint32_t>(target_.sections.size());
    const char* bodyEnd = s.hasBody() ? s.bodyEnd : s.bodyBegin;
    target_.sections.push_back(
        Compiled::SectionRecord{cpp::lang::String(s.nameBegin, distance(s.nameBegin, s.nameEnd)),
                                SectionBody(s.bodyBegin, bodyEnd)});
    target_.steps.push_back({offset(s.open), offset(s.resume), 0, index, Compiled::Kind::kSection});
  }

 private:
  std::uint32_t offset(const char* p) const noexcept { return distance(piece_, p); }

  Compiled& target_;
  const char* piece_;
};

// One render: replays the steps with one builder's items and blocks.
class Replay {
 public:
  // `values`: the value of each of the template's keys in `items`, or null.
  Replay(const Compiled& compiled, ItemFinder& items, const cpp::lang::String* const* values,
         const BlockMap& blocks, OutputBuffer& out) noexcept
      : compiled_(compiled), items_(items), values_(values), blocks_(blocks), out_(out) {}

  void piece(const Compiled::Piece& piece, const Compiled::Step* step, const Compiled::Step* last) {
    const char* base = compiled_.bytes.data() + piece.begin;
    const char* end = base + piece.length;
    for (; step != last; ++step) {
      if (step->kind == Compiled::Kind::kText) {
        out_.append(base + step->begin, step->end - step->begin);
      } else if (step->kind == Compiled::Kind::kSection) {
        section(compiled_.sections[step->index]);
      } else {
        const cpp::lang::String* value = values_[step->index];
        if (value != nullptr) {
          out_.appendUtf8(*value);
        } else if (step->kind == Compiled::Kind::kPlaceholder) {
          out_.append(base + step->begin, step->after - step->begin);
        } else {
          // Kept before a "[": that "[" may open the next tag after all.
          out_.append(base + step->begin, step->end - step->begin);
          expandPiece(base + step->end, end, items_, blocks_, out_);
          return;
        }
      }
    }
  }

 private:
  void section(const Compiled::SectionRecord& record) {
    const BlockList* list = findBlocks(blocks_, record.name);
    if (list == nullptr || record.body.empty()) return;
    record.body.writeAll(*list, out_);
  }

  const Compiled& compiled_;
  ItemFinder& items_;  // for what is tokenized live
  const cpp::lang::String* const* values_;
  const BlockMap& blocks_;
  OutputBuffer& out_;
};

}  // namespace

void CompiledTemplate::read(cpp::io::InputStream& stream, long long total) {
  markLength = skipByteOrderMark(stream);
  std::vector<std::size_t> ends;
  readPieces(stream, total - markLength, bytes, ends);
  pieces.reserve(ends.size());
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    pieces.push_back({begin, static_cast<std::uint32_t>(end - begin), 0});
    begin = end;
  }
}

void CompiledTemplate::compile() {
  for (Piece& piece : pieces) {
    const char* begin = bytes.data() + piece.begin;
    Compiler compiler(*this, begin);
    tokenizePiece(begin, begin + piece.length, compiler);
    piece.stepsEnd = static_cast<std::uint32_t>(steps.size());
  }
  steps.shrink_to_fit();
  sections.shrink_to_fit();
  pieces.shrink_to_fit();
  keys.finish();
}

void CompiledTemplate::render(const KeyMap& items, const BlockMap& blocks,
                              OutputBuffer& out) const {
  out.reserve(reserveFor(markLength + static_cast<long long>(bytes.size())));
  // Each key's value is found once, however often the page writes it.
  std::vector<const cpp::lang::String*> values(keys.size());
  keys.resolve(items, values.data());
  ItemFinder finder(items);
  Replay replay(*this, finder, values.data(), blocks, out);
  const Step* first = steps.data();
  for (const Piece& piece : pieces) {
    const Step* last = steps.data() + piece.stepsEnd;
    replay.piece(piece, first, last);
    first = last;
  }
}

struct TemplateAccess {
  static const CompiledTemplate* compiled(const htmlbuilder::Template& page) noexcept {
    return page.compiled_;
  }
};

TemplateText textOfTemplate(const htmlbuilder::Template& page) {
  TemplateText text;
  const CompiledTemplate* compiled = TemplateAccess::compiled(page);
  if (compiled == nullptr) return text;
  text.markLength = static_cast<std::size_t>(compiled->markLength);
  text.bytes.reserve(text.markLength + compiled->bytes.size());
  text.bytes.assign(text.markLength, '\0');
  text.bytes += compiled->bytes;
  text.pieceEnds.reserve(compiled->pieces.size());
  for (const CompiledTemplate::Piece& piece : compiled->pieces) {
    text.pieceEnds.push_back(text.markLength + piece.begin + piece.length);
  }
  return text;
}

}  // namespace htmlbuilder_detail

namespace htmlbuilder {

using htmlbuilder_detail::CompiledTemplate;

namespace {

// The page of `compiled` (none: the empty page) for a builder's items and
// blocks; throws what the render throws.
char* renderPage(const CompiledTemplate* compiled, const KeyMap& items, const BlockMap& blocks,
                 int* outLength) {
  htmlbuilder_detail::OutputBuffer out;
  if (compiled != nullptr) compiled->render(items, blocks, out);
  return out.detach(outLength);
}

}  // namespace

Template::Template(CompiledTemplate* compiled) noexcept : compiled_(compiled) {}

Template::Template(Template&& other) noexcept : compiled_(other.compiled_) {
  other.compiled_ = nullptr;
}

Template& Template::operator=(Template&& other) noexcept {
  std::swap(compiled_, other.compiled_);
  return *this;
}

Template::~Template() {
  delete compiled_;
}

Template Template::fromFile(const cpp::lang::String& path) {
  std::unique_ptr<CompiledTemplate> compiled(new CompiledTemplate);
  compiled->fromFile = true;
  compiled->path = path;
  {
    cpp::io::FileInputStream stream(path, cpp::io::FileShare::ReadWrite);
    compiled->read(stream, stream.available());
  }
  compiled->compile();
  return Template(compiled.release());
}

Template Template::fromBytes(const char* data, std::size_t size) {
  std::unique_ptr<CompiledTemplate> compiled(new CompiledTemplate);
  htmlbuilder_detail::MemoryStream stream(data, data != nullptr ? size : 0);
  compiled->read(stream, stream.available());
  compiled->compile();
  return Template(compiled.release());
}

std::size_t Template::size() const noexcept {
  return compiled_ != nullptr ? compiled_->bytes.size() : 0;
}

char* Template::render(const HtmlBuilder& builder, int* outLength, bool* outOk) const {
  const cpp::lang::String& errorPath =
      compiled_ != nullptr && compiled_->fromFile ? compiled_->path : builder.templatePath;
  return htmlbuilder_detail::pageOrErrorPage(errorPath, outLength, outOk, [&] {
    return renderPage(compiled_, builder.items.getKeyMap(), builder.blocks, outLength);
  });
}

char* Template::tryRender(const HtmlBuilder& builder, int* outLength,
                          std::string* outReason) const {
  return htmlbuilder_detail::pageOrReason(outReason, [&] {
    return renderPage(compiled_, builder.items.getKeyMap(), builder.blocks, outLength);
  });
}

}  // namespace htmlbuilder
