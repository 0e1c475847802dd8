// content_bench: what htmlbuild adds to md4c when it renders content files.
// Over the .md files of a folder (bench/site_peers.py prepare DIR N
// --markdown writes them to DIR/hb/posts), each round times
//
//   md4c      md_html on each body alone, into one reused buffer
//   tool      htmlbuild's markdownToHtml on each body (a string per body)
//   file      htmlbuild's parseContentFile on each whole file: the front
//             matter read, the body rendered, the page's data made
//
// the three alternating, the files read into memory first. Prints the
// median time of each over the rounds and the median per-round ratios
// tool/md4c and file/md4c.
//
//   content_bench FOLDER [ROUNDS]
#include "htmlbuild/page/FrontMatter.h"
#include "htmlbuild/page/Markdown.h"

#include <md4c-html.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct File {
  std::string path;
  std::string text;
  std::size_t body = 0;  // where the body starts, after the front matter
};

std::size_t bodyStart(const std::string& text) {
  if (text.compare(0, 4, "---\n") != 0) return 0;
  const std::size_t close = text.find("\n---\n", 3);
  return close == std::string::npos ? 0 : close + 5;
}

void append(const MD_CHAR* text, MD_SIZE size, void* out) {
  static_cast<std::string*>(out)->append(text, size);
}

constexpr unsigned kFlags =
    MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_TASKLISTS;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Run>
double seconds(Run run) {
  const Clock::time_point start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: content_bench FOLDER [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::vector<File> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    File file{entry.path().string(), text.str(), 0};
    file.body = bodyStart(file.text);
    files.push_back(std::move(file));
  }
  if (files.empty()) {
    std::fprintf(stderr, "content_bench: no .md file in %s\n", argv[1]);
    return 1;
  }
  std::size_t sink = 0;  // keeps the results alive
  std::vector<double> md4c, tool, file, toolRatio, fileRatio;
  for (int round = 0; round < rounds; ++round) {
    std::string html;
    const double a = seconds([&] {
      for (const File& f : files) {
        html.clear();
        md_html(f.text.data() + f.body, static_cast<MD_SIZE>(f.text.size() - f.body), append,
                &html, kFlags, 0);
        sink += html.size();
      }
    });
    const double b = seconds([&] {
      for (const File& f : files) {
        sink += htmlbuild::markdownToHtml(std::string_view(f.text).substr(f.body)).size();
      }
    });
    const double c = seconds([&] {
      for (const File& f : files) {
        sink += htmlbuild::parseContentFile(f.text, true, f.path).items().size();
      }
    });
    md4c.push_back(a);
    tool.push_back(b);
    file.push_back(c);
    toolRatio.push_back(b / a);
    fileRatio.push_back(c / a);
  }
  std::printf("%zu files, %d rounds (sink %zu)\n", files.size(), rounds, sink);
  std::printf("md4c alone        %8.2f ms\n", median(md4c) * 1e3);
  std::printf("markdownToHtml    %8.2f ms  %.2fx md4c\n", median(tool) * 1e3, median(toolRatio));
  std::printf("parseContentFile  %8.2f ms  %.2fx md4c\n", median(file) * 1e3, median(fileRatio));
  return 0;
}
