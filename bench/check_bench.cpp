// check_bench: the time to check a template against data, as a multiple
// of the time to render the same template with the same data, for inputs
// that are hard on the check's "did you mean" search (missing anagram keys
// against unused anagram items, numbered keys against other numbered items)
// and for a template whose every key is present.
//
//   check_bench [--rounds=N] [--large] [--only=TEXT]
//
// Check and render alternate within each round; each line gives the
// median ratio of check time to render time over the rounds, with the
// lowest and highest ratio, and the median times. --large adds 100,000
// numbered keys against 200,000 other numbered items; --only runs the
// workloads whose name holds TEXT (for a profile of one).
#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include "support/NearMissNames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::anagrams;
using testsupport::numbered;

struct Workload {
  std::string name;
  std::vector<std::string> keys;   // the template's placeholders
  std::vector<std::string> items;  // the data's items
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(const Workload& w, int rounds) {
  std::string bytes;
  for (const std::string& key : w.keys) bytes += "[%" + key + "%]\n";
  HtmlBuilder data(cpp::lang::String("bench.html"));
  for (const std::string& item : w.items) data.addItem(cpp::lang::String(item.c_str()), "v");
  std::vector<double> ratios, checks, renders;
  std::size_t findings = 0;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    const htmlbuilder::Template page = htmlbuilder::Template::fromBytes(bytes.data(), bytes.size());
    int length = 0;
    bool ok = false;
    char* html = page.render(data, &length, &ok);
    const Clock::time_point rendered = Clock::now();
    std::free(html);
    const Clock::time_point checkStart = Clock::now();
    findings = htmlbuilder::checkTemplateBytes(bytes.data(), bytes.size(), &data).size();
    const Clock::time_point checked = Clock::now();
    const double render = seconds(rendered - start);
    const double check = seconds(checked - checkStart);
    renders.push_back(render);
    checks.push_back(check);
    ratios.push_back(check / render);
  }
  std::printf(
      "%-34s check/render %6.1fx (%5.1f-%5.1f)  check %8.2f ms  render %7.2f ms  %zu findings\n",
      w.name.c_str(), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), 1e3 * median(checks), 1e3 * median(renders),
      findings);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  bool large = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
    if (std::strcmp(argv[i], "--large") == 0) large = true;
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  }
  std::vector<Workload> workloads = {
      {"anagrams 10000 vs 10000", anagrams(0, 10000), anagrams(10000, 10000)},
      {"anagrams 20000 vs 20000", anagrams(0, 20000), anagrams(20000, 20000)},
      {"numbered 32000 vs 32000", numbered('k', 32000), numbered('j', 32000)},
      {"all present 10000 numbered", numbered('k', 10000), numbered('k', 10000)},
      {"all present 10000 anagrams", anagrams(0, 10000), anagrams(0, 10000)},
  };
  if (large)
    workloads.push_back(
        {"numbered 100000 vs 200000", numbered('k', 100000), numbered('j', 200000)});
  for (const Workload& w : workloads) {
    if (w.name.find(only) != std::string::npos) run(w, rounds);
  }
  return 0;
}
