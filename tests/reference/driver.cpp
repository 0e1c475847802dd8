// Renders cases through the library for the differential test against the
// reference model (differential.py).
//
// Usage: reference_driver CASES. CASES is a text file of lines, fields
// separated by one blank, bytes written in hex ("-" for none):
//   case PATH       a new builder on the template at PATH (plain text)
//   item KEY VALUE  a top-level item
//   block NAME      a new block under NAME
//   bitem KEY VALUE an item of the block made last
//   build           builds the page
// For each build, writes to stdout "OK LENGTH\n", the page's bytes and "\n",
// where OK is 1 or 0. Each build also renders the template through
// htmlbuilder::Template, from the file and from its bytes: a page, length
// or flag that differs from buildHtml's, a page not NUL-terminated at its
// length, or a bad line, ends the run with status 2.
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cpp/lang/String.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "reference_driver: %s\n", what.c_str());
  std::exit(2);
}

std::string fromHex(const std::string& hex) {
  if (hex == "-") return std::string();
  if (hex.size() % 2 != 0) fail("odd hex field: " + hex);
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Fails unless `page` (from malloc, freed here) with `length` and `ok` is
// the page buildHtml gave.
void expectSame(const char* how, char* page, int length, bool ok, const std::string& expected,
                bool expectedOk) {
  const bool same =
      page != nullptr && length == static_cast<int>(expected.size()) && ok == expectedOk &&
      expected.compare(0, expected.size(), page, expected.size()) == 0 && page[length] == '\0';
  std::free(page);
  if (!same) fail(std::string("Template ") + how + " differs from buildHtml");
}

// Renders `builder` through a Template made from `path` and from the bytes
// of that file, and compares both with buildHtml's page.
void checkTemplate(const std::string& path, const HtmlBuilder& builder, const std::string& page,
                   bool ok) {
  if (!ok) return;  // a file that cannot be read has no bytes to compare
  int length = -1;
  bool rendered = false;
  const std::string bytes = readFile(path);
  const htmlbuilder::Template fromBytes =
      htmlbuilder::Template::fromBytes(bytes.data(), bytes.size());
  char* raw = fromBytes.render(builder, &length, &rendered);
  expectSame("from bytes", raw, length, rendered, page, ok);
  const htmlbuilder::Template fromFile = htmlbuilder::Template::fromFile(path);
  raw = fromFile.render(builder, &length, &rendered);
  expectSame("from the file", raw, length, rendered, page, ok);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: reference_driver CASES");
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // page bytes as they are, no CR added
#endif
  std::ifstream cases(argv[1]);
  if (!cases) fail(std::string("cannot read ") + argv[1]);

  std::unique_ptr<HtmlBuilder> builder;
  std::string path;
  HtmlBlock* block = nullptr;
  std::string line;
  while (std::getline(cases, line)) {
    std::istringstream fields(line);
    std::string op, a, b;
    fields >> op >> a >> b;
    if (op == "case") {
      builder.reset(new HtmlBuilder(a));
      path = a;
      block = nullptr;
      continue;
    }
    if (!builder) fail("no case before: " + line);
    if (op == "item") {
      builder->addItem(fromHex(a), fromHex(b));
    } else if (op == "block") {
      block = builder->createHtmlBlock(fromHex(a));
    } else if (op == "bitem") {
      if (block == nullptr) fail("bitem before any block");
      block->addItem(fromHex(a), fromHex(b));
    } else if (op == "build") {
      int length = -1;
      bool ok = false;
      char* page = builder->buildHtml(&length, &ok);
      if (page == nullptr || length < 0) fail("no page");
      if (page[length] != '\0') fail("page not NUL-terminated at its length");
      std::printf("%d %d\n", ok ? 1 : 0, length);
      std::fwrite(page, 1, static_cast<std::size_t>(length), stdout);
      std::fputc('\n', stdout);
      const std::string bytes(page, static_cast<std::size_t>(length));
      std::free(page);
      checkTemplate(path, *builder, bytes, ok);
    } else {
      fail("bad line: " + line);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}
