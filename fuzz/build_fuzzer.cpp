// Fuzz target: builds a page from a template, top-level items and blocks
// that are all derived from the input, and checks the page's form.
//
// Input layout:
//   byte 0  flags: bits 0-1 pick a byte-order mark (none, EF BB BF, FF FE,
//           FE FF); bit 2 puts the template behind filler so that it starts
//           `shift` bytes before the first 65,536-byte piece boundary, bit 3
//           also puts a copy of it first in the file (both bits: the copy
//           behind the filler straddles the second boundary instead).
//   byte 1  shift (0-255).
//   byte 2  recipe length n.
//   then    n recipe bytes: operations that add items and create blocks,
//           with keys and names drawn mostly from the template's own tags so
//           that lookups hit.
//   rest    the template.
// Missing bytes read as 0, so every input is valid.
//
// Checks: the build succeeds (flag true), the page is NUL-terminated at its
// reported length, building again (also with null out-parameters, and from a
// copy of the builder) gives the same bytes, a Template made from the file
// or from its bytes renders the same page and flag, and a template without
// "[%" comes back unchanged after its byte-order mark. The template's bytes
// are also HTML-escaped, as bytes and as a String, and checked against the
// rules. The template check holds its properties (support/CheckProperties.h):
// findings inside the file, and a template it passes builds, with complete
// data, a page without "[%". Rendered with contextual escaping, no value
// changes the HTML context the page ends in (a pending "$" of a template
// literal and a pending "&" included); a template contextual escaping
// refuses is one the check reports as an error.
#include "support/CheckProperties.h"
#include "support/Piece.h"
#include "support/HtmlText.h"
#include "support/TempDir.h"

#include "escape/ContextStates.h"
#include "escape/HtmlContext.h"

#include <cpp/lang/String.h>
#include <htmlbuilder/Check.h>
#include <htmlbuilder/Escape.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::kPiece;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "build_fuzzer: %s\n", what);
  std::abort();
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t next() { return p_ == end_ ? 0 : *p_++; }
  std::string take(std::size_t n) {
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    if (n > left) n = left;
    std::string bytes(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return bytes;
  }
  std::string rest() { return take(static_cast<std::size_t>(end_ - p_)); }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Placeholder keys ("[%key%") and section names ("=name%", quotes dropped)
// found in the template, plus the empty key.
struct Pool {
  std::vector<std::string> keys{""};
  std::vector<std::string> names{""};

  explicit Pool(const std::string& t) {
    constexpr std::size_t kMax = 32, kLongest = 64;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i] == '[' && t[i + 1] == '%' && keys.size() < kMax) {
        const std::size_t close = t.find('%', i + 2);
        if (close != std::string::npos && close - (i + 2) <= kLongest)
          keys.push_back(t.substr(i + 2, close - (i + 2)));
      }
      if (t[i] == '=' && names.size() < kMax) {
        std::size_t start = i + 1;
        if (start < t.size() && t[start] == '"') ++start;
        std::size_t close = t.find('%', start);
        if (close == std::string::npos || close - start > kLongest) continue;
        if (close > start && t[close - 1] == '"') --close;
        names.push_back(t.substr(start, close - start));
      }
    }
  }
  const std::string& key(std::uint8_t i) const { return keys[i % keys.size()]; }
  const std::string& name(std::uint8_t i) const { return names[i % names.size()]; }
};

// When set, value() gives a benign value of the same emptiness ("v").
bool benignValues = false;

const std::string& value(std::uint8_t i) {
  static const std::string benign = "v";
  static const std::vector<std::string> values = {
      "",
      "v",
      "value",
      "[%a%]",
      "[%%block=a%]x[%%end%]",
      "caf\xC3\xA9",
      "\xF0\x9F\x98\x80",
      "\xC3(",
      std::string("nul\0in", 6),
      "%]",
      std::string(64, 'x'),
  };
  const std::string& chosen = values[i % values.size()];
  return benignValues && !chosen.empty() ? benign : chosen;
}

// Adds items and blocks as the recipe says. At most kMaxBlocks blocks, so
// that pages stay small enough to build many per second.
void applyRecipe(Reader recipe, const Pool& pool, HtmlBuilder& builder) {
  constexpr int kMaxBlocks = 8;
  int blocks = 0;
  HtmlBlock* current = nullptr;
  while (!recipe.empty()) {
    std::uint8_t op = recipe.next();
    if (op % 5 == 1 || op % 5 == 4) {
      if (blocks == kMaxBlocks) {
        op = 0;
      } else {
        ++blocks;
      }
    }
    switch (op % 5) {
      case 0: {
        const std::string& key = pool.key(recipe.next());
        builder.addItem(key, value(recipe.next()));
        break;
      }
      case 1:
        current = builder.createHtmlBlock(pool.name(recipe.next()));
        break;
      case 2: {
        const std::string& key = pool.key(recipe.next());
        const cpp::lang::String v = value(recipe.next());
        if (current != nullptr) {
          current->addItem(key, v);
        } else {
          builder.addItem(key, v);
        }
        break;
      }
      case 3: {
        const std::string key = recipe.take(recipe.next() % 8);
        const cpp::lang::String v = value(recipe.next());
        if (current != nullptr && (op & 0x80) != 0) {
          current->addItem(key, v);
        } else {
          builder.addItem(key, v);
        }
        break;
      }
      default: {
        // A block that knows every key of the template.
        HtmlBlock* block = builder.createHtmlBlock(pool.name(recipe.next()));
        const std::uint8_t salt = recipe.next();
        for (std::size_t i = 0; i < pool.keys.size(); ++i)
          block->addItem(pool.keys[i], value(static_cast<std::uint8_t>(i + salt)));
        current = block;
        break;
      }
    }
  }
}

std::string makeFile(std::uint8_t flags, std::uint8_t shift, const std::string& body) {
  static const char* const marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  const std::string mark = marks[flags & 3];
  // Where the template goes, counted after the mark as the pieces are.
  std::size_t at = 0;
  if ((flags & 12) != 0) at = ((flags & 12) == 12 ? 2 * kPiece : kPiece) - shift;
  std::string content;
  if ((flags & 8) != 0) content = body;
  if (content.size() < at) content.append(at - content.size(), '.');
  content += body;
  return mark + content;
}

// What follows the byte-order mark, as the platform layer detects it.
std::string afterMark(const std::string& file) {
  if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) return file.substr(3);
  if (file.compare(0, 2, "\xFF\xFE") == 0 || file.compare(0, 2, "\xFE\xFF") == 0)
    return file.substr(2);
  return file;
}

// The template file, rewritten for each input; one folder per process.
const std::string& writeTemplate(const std::string& bytes) {
  static const testsupport::TempDir dir;
  static std::string path;
  path = dir.write("page.html", bytes);
  return path;
}

std::string takePage(char* page, int length) {
  if (page == nullptr) fail("null page");
  if (length < 0) fail("negative length");
  if (page[length] != '\0') fail("page not NUL-terminated at its length");
  std::string bytes(page, static_cast<std::size_t>(length));
  std::free(page);
  return bytes;
}

// Both forms of escaping give the rules' result for any bytes, and a buffer
// one byte short is never written past its end.
void checkEscaping(const std::string& bytes) {
  const std::string expected = testsupport::htmlText(bytes);
  if (htmlbuilder::escapeHtmlUtf8(bytes) != expected) fail("escaped bytes differ");
  if (htmlbuilder::escapeHtml(cpp::lang::String(bytes)).compare(cpp::lang::String(expected)) != 0)
    fail("escaped String differs");
  if (expected.empty()) return;
  std::string buffer(expected.size(), '\xA5');
  const std::size_t capacity = expected.size() - 1;
  if (htmlbuilder::escapeHtmlUtf8(bytes.data(), bytes.size(), &buffer[0], capacity) !=
          expected.size() ||
      buffer[capacity] != '\xA5')
    fail("escaping into a short buffer");
}

// One document's context, as far as what follows depends on it: the HTML
// state and quoting, the element and attribute kinds, the script's HTML
// states, <svg> or <math>, the script and style states, a pending "$" in a
// template literal and a pending character reference.
std::string documentContext(const htmlbuilder_detail::DocumentContext& c) {
  return {static_cast<char>(c.state),
          static_cast<char>(c.element),
          static_cast<char>(c.quote),
          static_cast<char>(c.attr),
          static_cast<char>(c.script),
          static_cast<char>(c.foreign),
          static_cast<char>(c.js),
          static_cast<char>(c.jsDepth),
          static_cast<char>(c.css),
          static_cast<char>(c.jsFlags & htmlbuilder_detail::tracker::kJsDollar),
          static_cast<char>(c.refPending),
          static_cast<char>(c.entityLength)};
}

// The tokenizer's context at the end of `page`, and that of the document
// an srcdoc attribute being read holds.
std::string contextAtEnd(const std::string& page) {
  htmlbuilder_detail::ContextTracker tracker;
  tracker.text(page.data(), page.size());
  const htmlbuilder_detail::HtmlContext& c = tracker.context();
  return documentContext(c) + documentContext(c.srcdoc);
}

// Contextual escaping: no value changes the context the page ends in. The
// page with the input's values and the page with a benign value in place
// of each non-empty one leave a browser's tokenizer in the same context.
void checkContextualEscaping(const std::string& path, const Reader& recipe, const Pool& pool) {
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::contextual;
  htmlbuilder::Template page = htmlbuilder::Template::fromBytes("", 0);
  try {
    page = htmlbuilder::Template::fromFile(path, options);
  } catch (const htmlbuilder::TemplateRefused& refused) {
    // Refused: the check says so, as an error of that code, or it finds the
    // template broken before that place (a tag that drops bytes, a key over
    // a line end), after which its reading may part from the load's.
    bool reported = false;
    for (const htmlbuilder::Finding& f : htmlbuilder::checkTemplateFile(path)) {
      if (f.severity != htmlbuilder::Severity::kError) continue;
      const bool before = f.line < refused.line() ||
                          (f.line == refused.line() && f.column <= refused.column());
      reported = reported || f.code == refused.code() || before;
    }
    if (!reported) fail("a refused template is no error of the check");
    return;
  }
  std::string pages[2];
  for (int benign = 0; benign < 2; ++benign) {
    benignValues = benign != 0;
    HtmlBuilder builder(path);
    applyRecipe(recipe, pool, builder);
    int length = -1;
    std::string reason;
    char* rendered = page.tryRender(builder, &length, &reason);
    // A repetition that meets a refused place only as the page renders.
    if (rendered == nullptr && reason.rfind("contextual escaping refuses", 0) == 0) {
      benignValues = false;
      return;
    }
    if (rendered == nullptr) fail("contextual render failed");
    pages[benign] = takePage(rendered, length);
  }
  benignValues = false;
  if (contextAtEnd(pages[0]) != contextAtEnd(pages[1])) fail("a value changed the context");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t flags = in.next();
  const std::uint8_t shift = in.next();
  const std::string recipe = in.take(in.next());
  const std::string body = in.rest();

  const std::string file = makeFile(flags, shift, body);
  const std::string& path = writeTemplate(file);
  HtmlBuilder builder(path);
  const Reader recipeReader(reinterpret_cast<const std::uint8_t*>(recipe.data()), recipe.size());
  const Pool pool(body);
  applyRecipe(recipeReader, pool, builder);
  checkContextualEscaping(path, recipeReader, pool);

  int length = -1;
  bool ok = false;
  char* raw = builder.buildHtml(&length, &ok);
  const std::string page = takePage(raw, length);
  if (!ok) fail("build failed");

  raw = builder.buildHtml(&length, nullptr);
  if (takePage(raw, length) != page) fail("second build differs");
  raw = builder.buildHtml(nullptr, nullptr);
  if (raw == nullptr || std::memcmp(raw, page.data(), page.size() + 1) != 0)
    fail("build with null out-parameters differs");
  std::free(raw);

  const HtmlBuilder copy(builder);
  ok = false;
  raw = copy.buildHtml(&length, &ok);
  if (takePage(raw, length) != page || !ok) fail("copy of the builder builds a different page");

  checkEscaping(body);

  const htmlbuilder::Template fromBytes =
      htmlbuilder::Template::fromBytes(file.data(), file.size());
  ok = false;
  raw = fromBytes.render(builder, &length, &ok);
  if (takePage(raw, length) != page || !ok) fail("Template from bytes renders a different page");
  const htmlbuilder::Template fromFile = htmlbuilder::Template::fromFile(path);
  ok = false;
  raw = fromFile.render(copy, &length, &ok);
  if (takePage(raw, length) != page || !ok) fail("Template from the file renders a different page");

  const std::string content = afterMark(file);
  if (content.find("[%") == std::string::npos && page != content)
    fail("template without tags changed");

  const std::string broken = testsupport::checkProperties(path, file, &builder);
  if (!broken.empty()) fail(broken.c_str());
  return 0;
}
