// htmlbuilder_bench: writes the workloads, checks that every in-process engine
// produces the expected page, times the engines in alternating batches, and
// renders one page in a process of its own for peak-memory measurements.
//
//   htmlbuilder_bench prepare DIR
//   htmlbuilder_bench check DIR [WORKLOAD...]
//   htmlbuilder_bench run DIR [--only=W1,W2] [--engines=E1,E2] [--budget=SECONDS]
//                             [--batch=SECONDS] [--label=NAME] [--out=FILE]
//   htmlbuilder_bench peak ENGINE DIR WORKLOAD [COUNT]
//
// run times each workload's engines in rounds (see Rounds.h): each engine
// one batch of about --batch seconds per round, the order rotating, for
// about --budget seconds in all. It prints each engine's median time per
// render and its median per-round ratio to ctemplate with the quartiles,
// and appends one JSON line per engine and workload (every round's time
// per render) to --out, marked with --label.
//
// peak renders the page COUNT times (default 1) after setting the engine up,
// for memory (it prints the peak resident size from then on) or for perf
// and callgrind profiles.
#include "Engines.h"
#include "Options.h"
#include "Rounds.h"
#include "Workloads.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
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

// Pages past this size are timed with ours, ctemplate and the copy alone:
// the other engines would need gigabytes for their models or minutes to run.
constexpr std::size_t kLargePage = 20u << 20;

std::vector<std::string> enginesFor(const Workload& w) {
  if (w.expected.size() > kLargePage) return {"ours", "template", "ctemplate", "memcpy"};
  return bench::engineNames();
}

// Where `page` differs from the expected one, or "" when equal.
std::string difference(const std::string& page, const std::string& expected) {
  if (page == expected) return "";
  std::size_t at = 0;
  while (at < page.size() && at < expected.size() && page[at] == expected[at]) ++at;
  std::ostringstream out;
  out << "length " << page.size() << " (expected " << expected.size() << "), first difference at "
      << at << ": \"" << page.substr(at, 40) << "\" vs \"" << expected.substr(at, 40) << "\"";
  return out.str();
}

// Each engine renders `w` once and must write the expected page; the
// engines whose page is the template itself only where it is.
bool checkEngines(const Workload& w, const std::vector<std::string>& names,
                  const std::vector<std::unique_ptr<Engine>>& engines) {
  bool same = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (bench::pageIsTemplate(names[i]) && w.ours != w.expected) continue;
    const std::string diff = difference(engines[i]->render(), w.expected);
    if (!diff.empty()) {
      std::fprintf(stderr, "%s/%s: %s\n", w.name.c_str(), names[i].c_str(), diff.c_str());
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
    const Workload w = bench::makeWorkload(name);
    const std::vector<std::string> engines = enginesFor(w);
    const bool ok = checkEngines(w, engines, bench::makeEngines(engines, w, dir));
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
    e = std::move(bench::makeEngines({engine}, w, dir).front());
  }
  malloc_trim(0);
  resetPeak();
  std::size_t length = 0;
  for (long i = 0; i < count; ++i) length = e->renderOnce();
  std::printf("%zu\n%ld\n", length, peakKiB());
  return 0;
}

// One JSON line: the workload's rounds of one engine.
std::string jsonLine(const std::string& label, const Workload& w, const bench::Rounds& r) {
  std::ostringstream out;
  out.precision(9);
  out << "{\"label\": \"" << label << "\", \"workload\": \"" << w.name << "\", \"engine\": \""
      << r.name << "\", \"bytes\": " << w.expected.size() << ", \"rows\": " << w.rows.size()
      << ", \"batch\": " << r.batch << ", \"seconds\": [";
  for (std::size_t i = 0; i < r.perRender.size(); ++i) out << (i ? ", " : "") << r.perRender[i];
  out << "]}\n";
  return out.str();
}

void printRounds(const Workload& w, const std::vector<bench::Rounds>& times) {
  const bench::Rounds* reference = nullptr;
  for (const bench::Rounds& r : times) {
    if (r.name == "ctemplate") reference = &r;
  }
  for (const bench::Rounds& r : times) {
    std::printf("%-14s %-11s %12.1f us  x%-6zu %zu rounds", w.name.c_str(), r.name.c_str(),
                bench::spreadOf(r.perRender).median * 1e6, r.batch, r.perRender.size());
    if (reference != nullptr && reference != &r) {
      const bench::Spread s = bench::ratioSpread(r.perRender, reference->perRender);
      std::printf("  %.3f of ctemplate [%.3f-%.3f]", s.median, s.low, s.high);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

int run(const std::string& dir, int argc, char** argv) {
  const bench::Options options(argc, argv, {"only", "engines", "budget", "batch", "label", "out"});
  bench::RoundPlan plan;
  plan.budgetSeconds = options.number("budget", plan.budgetSeconds);
  plan.batchSeconds = options.number("batch", plan.batchSeconds);
  const std::string label = options.text("label", "quiet");
  std::ofstream out;
  if (options.has("out")) out.open(options.text("out", ""), std::ios::app);
  for (const std::string& name : options.list("only", timedWorkloads())) {
    const Workload w = bench::makeWorkload(name);
    const std::vector<std::string> names = options.list("engines", enginesFor(w));
    const std::vector<std::unique_ptr<Engine>> engines = bench::makeEngines(names, w, dir);
    if (!checkEngines(w, names, engines)) return 1;
    std::vector<bench::Timed> timed;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Engine* engine = engines[i].get();
      timed.push_back({names[i], [engine] { return engine->renderOnce(); }});
    }
    const std::vector<bench::Rounds> times = bench::timeInRounds(timed, plan);
    printRounds(w, times);
    for (const bench::Rounds& r : times) out << jsonLine(label, w, r);
  }
  return 0;
}

int usage() {
  std::fputs(
      "usage: htmlbuilder_bench prepare DIR\n"
      "       htmlbuilder_bench check DIR [WORKLOAD...]\n"
      "       htmlbuilder_bench run DIR [--only=W1,W2] [--engines=E1,E2] [--budget=SECONDS]\n"
      "                                 [--batch=SECONDS] [--label=NAME] [--out=FILE]\n"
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
    if (command == "run") return run(dir, argc - 2, argv + 2);
    if (command == "peak" && (argc == 5 || argc == 6)) {
      return peak(argv[2], argv[3], argv[4], argc == 6 ? std::atol(argv[5]) : 1);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "htmlbuilder_bench: %s\n", failure.what());
    return 1;
  }
  return usage();
}
