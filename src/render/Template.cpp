// htmlbuilder::Template: read once into a TemplateText, compiled once into
// the program's steps (Program.h) per piece and per section body, then
// replayed for each render.
#include <htmlbuilder/Template.h>

#include "model/ItemLookup.h"
#include "render/ErrorPage.h"
#include "render/EscapingExpand.h"
#include "render/Expand.h"
#include "render/ItemFinder.h"
#include "render/KeyTable.h"
#include "render/Program.h"
#include "render/SectionBody.h"
#include "render/StepEscapes.h"
#include "render/TemplateRead.h"
#include "render/TemplateText.h"
#include "render/Tokenizer.h"
#include "text/OutputBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace htmlbuilder_detail {

struct CompiledTemplate {
  struct SectionRecord {
    cpp::lang::String name;
    SectionBody body;  // empty when the section has none
  };

  TemplateText text;
  bool fromFile = false;
  cpp::lang::String path;                // when fromFile
  std::vector<std::uint32_t> stepsEnds;  // per piece: the end of its steps in `steps`
  std::vector<Step> steps;               // the pieces' steps, piece after piece
  std::vector<SectionRecord> sections;
  KeyTable keys;  // the top-level placeholders' keys
  // Escaping::html and ::contextual: values are escaped, as this says.
  htmlbuilder::Escaping escaping = htmlbuilder::Escaping::none;
  EscapePolicy escapePolicy;
  EscapeTable escapeTable;
  bool escapesOnSteps = false;       // else each render tracks the contexts live
  const char* endsInside = nullptr;  // contextual: what the text ends inside
  // The length of the last page rendered, plus its NUL: the next one starts
  // in a block of that size, so a page of steady size is one malloc, never
  // grown by copying, and what it frees is what the next takes.
  mutable std::atomic<std::uint32_t> lastPageSize{0};
  // The escapers' room, kept for the next render, and whether a render
  // holds it (ScratchLease).
  mutable std::string scratch;
  mutable std::atomic<bool> scratchLent{false};
  // What the check keeps of this template (keptForCheck), made once.
  mutable std::once_flag checkKeptOnce;
  mutable std::shared_ptr<const CheckKept> checkKept;

  void setOptions(const htmlbuilder::TemplateOptions& options);
  void compile();
  // Writes the page to `out`, which it first makes room for as one block:
  // the last page's size or the template's, the larger.
  void render(const KeyMap& items, const BlockMap& blocks, OutputBuffer& out) const;
  void writePage(const KeyMap& items, const BlockMap& blocks, OutputBuffer& out) const;
  void annotateEscapes();
  // Throws the load failure of a template refused at `offset`.
  [[noreturn]] void refuse(Refusal refusal, std::size_t offset) const;
  void renderEscaped(const KeyMap& items, const BlockMap& blocks, OutputBuffer& out) const;
  void replayEscaped(const KeyMap& items, const BlockMap& blocks, OutputBuffer& out) const;
  // Replays the pieces' steps: a section's body by writeBody(body, list), a
  // kept placeholder that rescans by goLive(from, pieceEnd), each value by
  // writeValue(step, value).
  template <typename WriteBody, typename GoLive, typename WriteValue>
  void replayPieces(const KeyMap& items, const BlockMap& blocks, OutputBuffer& out,
                    WriteBody writeBody, GoLive goLive, WriteValue writeValue) const;
};

static_assert(sizeof(Step) <= 20, "the documented cost per step");

namespace {

// The room escapers write an escaped value in before it goes to the page,
// lent by the template for one render: the template keeps its room (up to
// kKeep bytes) from render to render, so that a render that follows
// another allocates nothing for it. A render that finds the room lent out
// (another thread renders the same template) uses one of its own.
class ScratchLease {
 public:
  ScratchLease(std::string& kept, std::atomic<bool>& lent) noexcept
      : lent_(lent), held_(lent.exchange(true, std::memory_order_acquire) ? &own_ : &kept) {}
  ~ScratchLease() {
    if (held_ == &own_) return;
    if (held_->capacity() > kKeep) {
      std::string().swap(*held_);
    } else {
      held_->clear();
    }
    lent_.store(false, std::memory_order_release);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  std::string& text() noexcept { return *held_; }

 private:
  static constexpr std::size_t kKeep = std::size_t{64} << 10;
  std::atomic<bool>& lent_;
  std::string own_;
  std::string* held_;
};

}  // namespace

void CompiledTemplate::compile() {
  const std::size_t pieces = text.pieceEnds.size();
  stepsEnds.reserve(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    const char* begin = text.bytes.data() + text.pieceBegin(i);
    const char* end = text.bytes.data() + text.pieceEnds[i];
    auto addSection = [this](const Section& s) {
      const auto index = static_cast<std::uint32_t>(sections.size());
      sections.push_back(
          SectionRecord{sectionName(s.nameBegin, s.nameEnd),
                        SectionBody(s.bodyBegin, s.hasBody() ? s.bodyEnd : s.bodyBegin)});
      return index;
    };
    StepRecorder<decltype(addSection)> recorder(steps, keys, begin, addSection);
    tokenizePiece(begin, end, recorder);
    stepsEnds.push_back(static_cast<std::uint32_t>(steps.size()));
  }
  steps.shrink_to_fit();
  sections.shrink_to_fit();
  keys.finish();
  if (escaping != htmlbuilder::Escaping::none) annotateEscapes();
}

void CompiledTemplate::annotateEscapes() {
  StepAnnotator annotator(escapePolicy, escapeTable);
  bool stable = true;
  Step* first = steps.data();
  for (std::size_t i = 0; i < stepsEnds.size(); ++i) {
    Step* last = steps.data() + stepsEnds[i];
    stable = annotator.annotate(text.bytes.data() + text.pieceBegin(i), first, last,
                                [this](std::uint32_t index, StepAnnotator& sections) {
                                  return this->sections[index].body.annotateEscapes(sections);
                                }) &&
             stable;
    first = last;
  }
  escapesOnSteps = stable;
  if (escapePolicy.contextual) endsInside = annotator.context().openConstruct();
  if (annotator.refusal() != Refusal::kNone) {
    refuse(annotator.refusal(),
           static_cast<std::size_t>(annotator.refusalAt() - text.bytes.data()));
  }
}

void CompiledTemplate::refuse(Refusal refusal, std::size_t offset) const {
  const TextPosition at = positionIn(text, offset);
  const RefusalCode& code = refusalCode(refusal);
  std::string message = "contextual escaping refuses ";
  message += fromFile ? "the template '" + path.toUtf8() + "'" : std::string("the template");
  message += " at line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
             " (" + code.name + "): a value there " + code.reason;
  throw htmlbuilder::TemplateRefused(cpp::lang::String(message), code.name, at.line, at.column);
}

void CompiledTemplate::setOptions(const htmlbuilder::TemplateOptions& options) {
  escaping = options.escaping;
  escapePolicy = EscapePolicy::of(options);
}

template <typename WriteBody, typename GoLive, typename WriteValue>
void CompiledTemplate::replayPieces(const KeyMap& items, const BlockMap& blocks, OutputBuffer& out,
                                    WriteBody writeBody, GoLive goLive,
                                    WriteValue writeValue) const {
  // Each key's value is found once, however often the page writes it.
  KeyValues values(keys.size());
  keys.resolve(items, values.data());
  auto writeSectionStep = [&](std::uint32_t index) {
    const SectionRecord& record = sections[index];
    writeSection(blocks, record.name, !record.body.empty(),
                 [&](const BlockList& list) { writeBody(record.body, list); });
  };
  const Step* first = steps.data();
  for (std::size_t i = 0; i < stepsEnds.size(); ++i) {
    const char* base = text.bytes.data() + text.pieceBegin(i);
    const char* end = text.bytes.data() + text.pieceEnds[i];
    const Step* last = steps.data() + stepsEnds[i];
    replaySteps(
        base, first, last, values.data(), out, writeSectionStep,
        [&](const char* from) { goLive(from, end); }, writeValue);
    first = last;
  }
}

// Escaping, with the escapes on the steps: the replay, each value escaped
// as its step says.
void CompiledTemplate::replayEscaped(const KeyMap& items, const BlockMap& blocks,
                                     OutputBuffer& out) const {
  ItemFinder finder(items);  // for what is tokenized live
  ScratchLease lease(scratch, scratchLent);
  std::string& room = lease.text();
  EscapingExpander live(escapePolicy, out, room);
  const BodyEscaping bodyEscaping{escapeTable, live, room};
  const EscapeWriter writer = escapeTable.writer();
  replayPieces(
      items, blocks, out,
      [&](const SectionBody& body, const BlockList& list) {
        body.writeAll(list, out, bodyEscaping);
      },
      [&](const char* from, const char* end) { live.piece(from, end, finder, blocks); },
      [&out, writer, &room](const Step& step, const cpp::lang::String& value) {
        writer.write(step, value, out, room);
      });
}

// Escaping, where the contexts depend on the values: the pieces are
// tokenized anew with the context tracker.
void CompiledTemplate::renderEscaped(const KeyMap& items, const BlockMap& blocks,
                                     OutputBuffer& out) const {
  ItemFinder finder(items);
  ScratchLease lease(scratch, scratchLent);
  EscapingExpander expander(escapePolicy, out, lease.text());
  for (std::size_t i = 0; i < text.pieceEnds.size(); ++i) {
    expander.piece(text.bytes.data() + text.pieceBegin(i), text.bytes.data() + text.pieceEnds[i],
                   finder, blocks);
  }
}

void CompiledTemplate::render(const KeyMap& items, const BlockMap& blocks,
                              OutputBuffer& out) const {
  const std::uint32_t last = lastPageSize.load(std::memory_order_relaxed);
  const std::uint32_t ofText = reserveFor(static_cast<long long>(text.bytes.size()));
  out.reserve(last > ofText ? last : ofText);
  writePage(items, blocks, out);
  // Stored only when it changes, so that threads rendering one template
  // do not contend for it.
  if (out.size() < OutputBuffer::kMaxStorage && out.size() + 1 != last) {
    lastPageSize.store(out.size() + 1, std::memory_order_relaxed);
  }
}

void CompiledTemplate::writePage(const KeyMap& items, const BlockMap& blocks,
                                 OutputBuffer& out) const {
  if (escaping != htmlbuilder::Escaping::none) {
    if (escapesOnSteps) {
      replayEscaped(items, blocks, out);
    } else {
      renderEscaped(items, blocks, out);
    }
    return;
  }
  ItemFinder finder(items);  // for what is tokenized live
  replayPieces(
      items, blocks, out,
      [&out](const SectionBody& body, const BlockList& list) { body.writeAll(list, out); },
      [&](const char* from, const char* end) { expandPiece(from, end, finder, blocks, out); },
      WriteUtf8{out});
}

// Reads compiled_ on behalf of textOfTemplate, which is not a member of Template.
struct TemplateAccess {
  static const CompiledTemplate* compiled(const htmlbuilder::Template& page) noexcept {
    return page.compiled_;
  }
};

const TemplateText& textOfTemplate(const htmlbuilder::Template& page) noexcept {
  // Static because a reference to it is returned: it has to outlive the call.
  static const TemplateText none;
  const CompiledTemplate* compiled = TemplateAccess::compiled(page);
  return compiled != nullptr ? compiled->text : none;
}

const EscapePolicy& policyOfTemplate(const htmlbuilder::Template& page) noexcept {
  static const EscapePolicy none;
  const CompiledTemplate* compiled = TemplateAccess::compiled(page);
  return compiled != nullptr ? compiled->escapePolicy : none;
}

const CheckKept* keptForCheck(const htmlbuilder::Template& page,
                              std::shared_ptr<const CheckKept> (*make)(const htmlbuilder::Template&)) {
  const CompiledTemplate* compiled = TemplateAccess::compiled(page);
  if (compiled == nullptr) return nullptr;
  std::call_once(compiled->checkKeptOnce, [&] { compiled->checkKept = make(page); });
  return compiled->checkKept.get();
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
  // With no compiled template, `out` stays empty and is still detached, which gives the empty
  // page.
  if (compiled != nullptr) compiled->render(items, blocks, out);
  return out.detach(outLength);
}

}  // namespace

// Takes ownership of `compiled`, which the destructor deletes.
Template::Template(CompiledTemplate* compiled) noexcept : compiled_(compiled) {}

// The source is set to null, so that only one of the two objects deletes the compiled template.
Template::Template(Template&& other) noexcept : compiled_(other.compiled_) {
  other.compiled_ = nullptr;
}

// Swapping hands the old compiled template to `other`, which deletes it when it is destroyed
// itself. Assigning an object to itself changes nothing.
Template& Template::operator=(Template&& other) noexcept {
  std::swap(compiled_, other.compiled_);
  return *this;
}

Template::~Template() {
  delete compiled_;
}

Template Template::fromFile(const cpp::lang::String& path) {
  return fromFile(path, TemplateOptions());
}

Template Template::fromBytes(const char* data, std::size_t size) {
  return fromBytes(data, size, TemplateOptions());
}

Template Template::fromFile(const cpp::lang::String& path, const TemplateOptions& options) {
  // Held by a unique_ptr until the end, so a throw while reading or compiling frees it.
  std::unique_ptr<CompiledTemplate> compiled(new CompiledTemplate);
  compiled->setOptions(options);
  compiled->fromFile = true;
  compiled->path = path;
  compiled->text = htmlbuilder_detail::readTemplateFile(path);
  compiled->compile();
  return Template(compiled.release());
}

// Leaves fromFile false, so render() names the builder's templatePath on an error page.
Template Template::fromBytes(const char* data, std::size_t size, const TemplateOptions& options) {
  std::unique_ptr<CompiledTemplate> compiled(new CompiledTemplate);
  compiled->setOptions(options);
  compiled->text = htmlbuilder_detail::templateFromBytes(data, size);
  compiled->compile();
  return Template(compiled.release());
}

// Leaves out the byte-order mark: a mark of 3 bytes followed by 10 bytes gives 10.
std::size_t Template::size() const noexcept {
  return compiled_ != nullptr ? compiled_->text.contentSize() : 0;
}

const char* Template::endsInside() const noexcept {
  return compiled_ != nullptr ? compiled_->endsInside : nullptr;
}

TemplateRefused::TemplateRefused(const cpp::lang::String& message, std::string code,
                                 std::uint64_t line, std::uint64_t column)
    : cpp::lang::Exception(message), code_(std::move(code)), line_(line), column_(column) {}

TemplateRefused::TemplateRefused(const TemplateRefused& other) = default;
TemplateRefused& TemplateRefused::operator=(const TemplateRefused& other) = default;
TemplateRefused::~TemplateRefused() = default;

namespace {

// The template an error page names: the file read, else the builder's path.
const cpp::lang::String& errorPathOf(const CompiledTemplate* compiled,
                                     const cpp::lang::String& builderPath) noexcept {
  return compiled != nullptr && compiled->fromFile ? compiled->path : builderPath;
}

}  // namespace

char* Template::render(const HtmlBuilder& builder, int* outLength, bool* outOk) const {
  return htmlbuilder_detail::pageOrErrorPage(
      errorPathOf(compiled_, builder.templatePath), outLength, outOk,
      [&] { return renderPage(compiled_, builder.items.getKeyMap(), builder.blocks, outLength); });
}

// Renders the same page as render(), but a failure is reported as text in outReason instead of as
// an error page.
char* Template::tryRender(const HtmlBuilder& builder, int* outLength,
                          std::string* outReason) const {
  return htmlbuilder_detail::pageOrReason(outReason, [&] {
    return renderPage(compiled_, builder.items.getKeyMap(), builder.blocks, outLength);
  });
}

bool Template::renderTo(const HtmlBuilder& builder, std::string& page) const {
  bool ok = true;
  int length = 0;
  char* failed = htmlbuilder_detail::pageOrErrorPage(
      errorPathOf(compiled_, builder.templatePath), &length, &ok, [&]() -> char* {
        htmlbuilder_detail::OutputBuffer out(page);
        if (compiled_ != nullptr) compiled_->render(builder.items.getKeyMap(), builder.blocks, out);
        out.finish();
        return nullptr;
      });
  if (failed != nullptr) htmlbuilder_detail::assignPage(page, failed, length);
  return ok;
}

char* renderErrorPage(const cpp::lang::String& templatePath, const std::string& reason,
                      int* outLength) {
  return htmlbuilder_detail::buildErrorHtml(templatePath, cpp::lang::String(reason), outLength);
}

}  // namespace htmlbuilder
