// htmlbuilder_tags_bench: building a page from 10 MB of "[%%" (section
// openings that never find their "=") against 10 MB of plain text and 10 MB
// of placeholders without items. Each such opening searches on for an "=",
// so a renderer that forgot what it found would read the rest of the piece
// once per tag; it should cost what any tag costs.
//
//   htmlbuilder_tags_bench [--megabytes=N] [benchmark flags]
#include "Options.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

std::string tempDirectory() {
  char pattern[] = "/tmp/htmlbuilder-tags-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

// `unit` repeated up to `size` bytes.
std::string repeated(const std::string& unit, std::size_t size) {
  std::string bytes;
  bytes.reserve(size + unit.size());
  while (bytes.size() < size) bytes += unit;
  bytes.resize(size);
  return bytes;
}

void build(benchmark::State& state, const std::string& path, std::size_t size) {
  const HtmlBuilder builder{cpp::lang::String(path)};
  for (auto _ : state) {
    int length = 0;
    bool ok = false;
    char* page = builder.buildHtml(&length, &ok);
    const bool same = ok && static_cast<std::size_t>(length) == size;
    std::free(page);
    if (!same) state.SkipWithError("the page is not the template");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv, {"megabytes"});
  const auto megabytes = static_cast<std::size_t>(options.number("megabytes", 10));
  if (!options.initializeBenchmark()) return 2;

  const std::size_t size = megabytes * 1000 * 1000;
  const std::string dir = tempDirectory();
  const std::pair<const char*, std::string> kinds[] = {
      {"plain", "<p>Plain text of a page, with no tag in it at all.</p>\n"},
      {"placeholders", "[%k%]"},
      {"open-sections", "[%%"},
  };
  std::vector<std::string> paths;
  for (const auto& [kind, unit] : kinds) {
    const std::string path = dir + "/" + kind + ".html";
    writeFile(path, repeated(unit, size));
    paths.push_back(path);
    const std::string name = std::string("build/") + kind + "/" + std::to_string(megabytes) + "MB";
    benchmark::RegisterBenchmark(name.c_str(), [path, size](benchmark::State& state) {
      build(state, path, size);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& path : paths) std::remove(path.c_str());
  rmdir(dir.c_str());
  return 0;
}
