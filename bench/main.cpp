// htmlbuilder_bench: writes the workloads, checks that every in-process engine
// produces the expected page, times them with Google Benchmark, and renders
// one page in a process of its own for peak-memory measurements.
//
//   htmlbuilder_bench prepare DIR
//   htmlbuilder_bench check DIR [WORKLOAD...]
//   htmlbuilder_bench run DIR [--only=W1,W2] [benchmark flags]
//   htmlbuilder_bench peak ENGINE DIR WORKLOAD [COUNT]
//
// peak renders the page COUNT times (default 1) after setting the engine up,
// for memory (it prints the peak resident size from then on) or for perf
// and callgrind profiles.
#include "Engines.h"
#include "Workloads.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::Engine;
using bench::Workload;

// Workloads that are timed; blocks-0 only serves as the memory baseline.
std::vector<std::string> timedWorkloads() {
  std::vector<std::string> names;
  for (const std::string& name : bench::workloadNames()) {
    if (name != "blocks-0") names.push_back(name);
  }
  return names;
}

// Where the page of `engine` differs from the expected one, or "" when equal.
std::string difference(const std::string& page, const std::string& expected) {
  if (page == expected) return "";
  std::size_t at = 0;
  while (at < page.size() && at < expected.size() && page[at] == expected[at]) ++at;
  std::ostringstream out;
  out << "length " << page.size() << " (expected " << expected.size() << "), first difference at "
      << at << ": \"" << page.substr(at, 40) << "\" vs \"" << expected.substr(at, 40) << "\"";
  return out.str();
}

// Every in-process engine renders `w` once; the floors and loading only
// where the page is the template itself.
bool checkWorkload(const Workload& w, const std::string& dir) {
  bool same = true;
  for (const std::string& name : bench::engineNames()) {
    if (bench::pageIsTemplate(name) && w.ours != w.expected) continue;
    const std::string diff = difference(bench::makeEngine(name, w, dir)->render(), w.expected);
    if (!diff.empty()) {
      std::fprintf(stderr, "%s/%s: %s\n", w.name.c_str(), name.c_str(), diff.c_str());
      same = false;
    }
  }
  return same;
}

int prepare(const std::string& dir) {
  for (const std::string& name : bench::workloadNames()) {
    bench::writeWorkload(bench::makeWorkload(name), dir);
  }
  return 0;
}

int check(const std::string& dir, std::vector<std::string> names) {
  if (names.empty()) names = bench::workloadNames();
  bool same = true;
  for (const std::string& name : names) {
    const bool ok = checkWorkload(bench::makeWorkload(name), dir);
    std::printf("%-14s %s\n", name.c_str(), ok ? "same page from every engine" : "DIFFERENT");
    same = same && ok;
  }
  return same ? 0 : 1;
}

// The process's peak resident size in KiB since the last reset, or -1.
long peakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// Starts counting the peak resident size afresh (Linux).
void resetPeak() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// Prints the page length, then the peak resident size (KiB) from the moment
// the engine held its data, the workload's own copy released, to the end.
int peak(const std::string& engine, const std::string& dir, const std::string& name, long count) {
  std::unique_ptr<Engine> e;
  {
    const Workload w = bench::makeWorkload(name);
    e = bench::makeEngine(engine, w, dir);
  }
  malloc_trim(0);
  resetPeak();
  std::size_t length = 0;
  for (long i = 0; i < count; ++i) length = e->renderOnce();
  std::printf("%zu\n%ld\n", length, peakKiB());
  return 0;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> parts;
  std::stringstream in(list);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

int run(const std::string& dir, int argc, char** argv) {
  std::vector<std::string> names = timedWorkloads();
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--only=", 7) == 0) {
      names = split(argv[i] + 7);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

  // Engines live until the run ends; each is checked before it is timed.
  static std::vector<std::unique_ptr<Engine>> engines;
  for (const std::string& name : names) {
    const Workload w = bench::makeWorkload(name);
    if (!checkWorkload(w, dir)) return 1;
    for (const std::string& engineName : bench::engineNames()) {
      engines.push_back(bench::makeEngine(engineName, w, dir));
      Engine* engine = engines.back().get();
      const auto pageBytes = static_cast<std::int64_t>(w.expected.size());
      benchmark::RegisterBenchmark((name + "/" + engineName).c_str(), [engine, pageBytes](
                                                                          benchmark::State& state) {
        for (auto _ : state) {
          benchmark::DoNotOptimize(engine->renderOnce());
        }
        state.SetBytesProcessed(state.iterations() * pageBytes);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

int usage() {
  std::fputs(
      "usage: htmlbuilder_bench prepare DIR\n"
      "       htmlbuilder_bench check DIR [WORKLOAD...]\n"
      "       htmlbuilder_bench run DIR [--only=W1,W2] [benchmark flags]\n"
      "       htmlbuilder_bench peak ENGINE DIR WORKLOAD [COUNT]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string dir = argv[2];
  try {
    if (command == "prepare") return prepare(dir);
    if (command == "check") return check(dir, std::vector<std::string>(argv + 3, argv + argc));
    if (command == "run") {
      argv[2] = argv[0];  // the benchmark library's arguments follow DIR
      return run(dir, argc - 2, argv + 2);
    }
    if (command == "peak" && (argc == 5 || argc == 6)) {
      return peak(argv[2], argv[3], argv[4], argc == 6 ? std::atol(argv[5]) : 1);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "htmlbuilder_bench: %s\n", failure.what());
    return 1;
  }
  return usage();
}
