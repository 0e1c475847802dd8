// escape_bench: HTML escaping against a plain copy of the same text, for
// texts without any character to replace and with one in a hundred.
//
//   escape_bench check              the escaped texts are what they should be
//   escape_bench [benchmark flags]  times them with Google Benchmark
#include <htmlbuilder/Escape.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prose of `size` bytes in UTF-8 with none of & < > " ' in it; with
// `specialsPerHundred` > 0, that many bytes in a hundred are '&' instead.
std::string prose(std::size_t size, unsigned specialsPerHundred) {
  static const char kWords[] =
      "Templates turn data into pages, caf\xC3\xA9 cr\xC3\xA8me, 100% exact; (a) [b] {c} = d? ";
  std::string text;
  while (text.size() < size) text += kWords;
  text.resize(size);
  for (std::size_t i = 0; specialsPerHundred != 0 && i < size; i += 100 / specialsPerHundred) {
    if (static_cast<unsigned char>(text[i]) < 0x80) text[i] = '&';
  }
  return text;
}

cpp::lang::String toString(const std::string& text) {
  return cpp::lang::String(text.data(), static_cast<unsigned>(text.size()));
}

void copyBytes(benchmark::State& state, unsigned specials) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)), specials);
  std::vector<char> out(text.size());
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void escapeBytes(benchmark::State& state, unsigned specials) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)), specials);
  std::vector<char> out(text.size() * 6);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        htmlbuilder::escapeHtmlUtf8(text.data(), text.size(), out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void copyString(benchmark::State& state, unsigned specials) {
  const cpp::lang::String text =
      toString(prose(static_cast<std::size_t>(state.range(0)), specials));
  for (auto _ : state) {
    cpp::lang::String copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.length() * 2));
}

void escapeString(benchmark::State& state, unsigned specials) {
  const cpp::lang::String text =
      toString(prose(static_cast<std::size_t>(state.range(0)), specials));
  for (auto _ : state) {
    cpp::lang::String escaped = htmlbuilder::escapeHtml(text);
    benchmark::DoNotOptimize(escaped.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.length() * 2));
}

// Registers `body` as "NAME/SPECIALS" for texts of 64 bytes to 1 MiB.
void add(const char* name, void (*body)(benchmark::State&, unsigned), unsigned specials) {
  const std::string label = std::string(name) + (specials == 0 ? "/none" : "/1pct");
  benchmark::RegisterBenchmark(label.c_str(), body, specials)
      ->Arg(64)
      ->Arg(4096)
      ->Arg(256 * 1024)
      ->Arg(1024 * 1024);
}

// The escaped forms against the rules, written out plainly.
bool check() {
  for (unsigned specials : {0u, 1u}) {
    const std::string text = prose(4096 + 7, specials);
    std::string expected;
    for (char c : text) expected += c == '&' ? std::string("&amp;") : std::string(1, c);
    if (htmlbuilder::escapeHtmlUtf8(text) != expected) return false;
    const cpp::lang::String escaped = htmlbuilder::escapeHtml(toString(text));
    const cpp::lang::String wanted = toString(expected);
    if (escaped.compare(wanted) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "check") == 0) {
    const bool same = check();
    std::puts(same ? "escape: the escaped texts are as expected" : "escape: WRONG escaped text");
    return same ? 0 : 1;
  }
  // A copy costs the same whatever the text holds.
  add("copy-bytes", copyBytes, 0);
  add("escape-bytes", escapeBytes, 0);
  add("escape-bytes", escapeBytes, 1);
  add("copy-string", copyString, 0);
  add("escape-string", escapeString, 0);
  add("escape-string", escapeString, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
