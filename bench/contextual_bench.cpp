// Contextual escaping's cost, side by side: on the table and the article,
// a Template rendering with Escaping::contextual against the same Template
// without escaping, and against ctemplate with and without its AUTOESCAPE
// (HTML). The engines run in alternating batches in one process; the report
// gives the median of the per-round ratios and their spread (min-max).
//
//   contextual_bench [rounds]   (default 15)
#include "Fill.h"
#include "Workloads.h"

#include <ctemplate/template.h>
#include <ctemplate/template_dictionary.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per call of `render`, over a batch long enough to time.
double timeBatch(const std::function<std::size_t()>& render, int calls) {
  std::size_t sink = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < calls; ++i) sink += render();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The summed lengths give every render a visible use, so the compiler cannot drop the calls; a
  // batch that wrote no bytes at all ends the program instead of reporting a time.
  if (sink == 0) std::abort();
  return seconds / calls;
}

struct Ratio {
  double median, low, high;
};

// Takes its own copy, so sorting leaves the caller's rounds in order. The list must not be empty;
// 15 ratios give the one at index 7, an even count the upper of the two middle ones.
Ratio summarize(std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  return {ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

// One section dictionary per row makes ctemplate repeat the rows block once for each. Every row
// must hold five values in the order of kRowKeys.
void fill(ctemplate::TemplateDictionary& dict, const bench::Workload& w) {
  for (const bench::Item& item : w.items) dict.SetValue(item.first, item.second);
  for (const std::vector<std::string>& row : w.rows) {
    ctemplate::TemplateDictionary* section = dict.AddSectionDictionary("rows");
    for (int i = 0; i < 5; ++i) section->SetValue(bench::kRowKeys[i], row[i]);
  }
}

// The page comes from malloc, so its release is part of the timed call.
std::size_t renderOurs(const htmlbuilder::Template& page, const HtmlBuilder& builder) {
  int length = 0;
  std::free(page.render(builder, &length, nullptr));
  return static_cast<std::size_t>(length);
}

// A fresh string for each call keeps the output's allocation in the time, as it is for renderOurs.
std::size_t renderCtemplate(ctemplate::Template* page, ctemplate::TemplateDictionary& dict) {
  std::string out;
  page->Expand(&out, &dict);
  return out.size();
}

void run(const std::string& name, int rounds, const std::string& dir) {
  const bench::Workload w = bench::makeWorkload(name);
  // Must come before the templates are loaded, since both libraries read them from these files.
  bench::writeWorkload(w, dir);
  const std::string ours = bench::templatePath(dir, name, "ours");
  const std::string plainCt = bench::templatePath(dir, name, "ctemplate");
  const std::string escapedCt = plainCt + ".autoescape";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // GetTemplate opens it. The copy has its own path because ctemplate caches templates by file
  // name and strip mode.
  std::ofstream(escapedCt) << "{{%AUTOESCAPE context=\"HTML\"}}" << w.ctemplate;

  htmlbuilder::TemplateOptions contextualOptions;
  contextualOptions.escaping = htmlbuilder::Escaping::contextual;
  const htmlbuilder::Template plain = htmlbuilder::Template::fromFile(ours.c_str());
  const htmlbuilder::Template contextual =
      htmlbuilder::Template::fromFile(ours.c_str(), contextualOptions);
  HtmlBuilder builder(ours.c_str());
  bench::fill(builder, w);
  // ctemplate's cache owns the returned templates, so they are not deleted here.
  ctemplate::Template* ctPlain = ctemplate::Template::GetTemplate(plainCt, ctemplate::DO_NOT_STRIP);
  ctemplate::Template* ctEscaped =
      ctemplate::Template::GetTemplate(escapedCt, ctemplate::DO_NOT_STRIP);
  if (ctPlain == nullptr || ctEscaped == nullptr) std::abort();
  ctemplate::TemplateDictionary dict("page");
  fill(dict, w);

  // The ratios below rely on this order: 0 plain, 1 contextual, 2 ctemplate, 3 ctemplate with
  // AUTOESCAPE.
  const std::vector<std::function<std::size_t()>> engines = {
      [&] { return renderOurs(plain, builder); },
      [&] { return renderOurs(contextual, builder); },
      [&] { return renderCtemplate(ctPlain, dict); },
      [&] { return renderCtemplate(ctEscaped, dict); },
  };
  // A batch of about 20 ms for the plain Template.
  const double once = timeBatch(engines[0], 20);
  // At 50 us a render this gives 400 calls; at 10 ms it would give 2, so the minimum of 5 applies.
  // All four engines use the same count.
  const int calls = std::max(5, static_cast<int>(0.02 / once));
  std::vector<double> toPlain, toCtemplate, ctCost;
  for (int round = 0; round < rounds; ++round) {
    double t[4];
    for (int e = 0; e < 4; ++e) t[e] = timeBatch(engines[static_cast<std::size_t>(e)], calls);
    // Both times of a ratio come from the same round, so slow drift in the machine's speed largely
    // cancels out.
    toPlain.push_back(t[1] / t[0]);
    toCtemplate.push_back(t[1] / t[3]);
    ctCost.push_back(t[3] / t[2]);
  }
  const Ratio a = summarize(toPlain), b = summarize(toCtemplate), c = summarize(ctCost);
  std::printf(
      "%-8s contextual / no escaping %.2fx (%.2f-%.2f); contextual / ctemplate "
      "AUTOESCAPE %.2fx (%.2f-%.2f); ctemplate AUTOESCAPE / plain %.2fx (%.2f-%.2f)\n",
      name.c_str(), a.median, a.low, a.high, b.median, b.low, b.high, c.median, c.low, c.high);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  // mkdtemp writes the final name into this array and returns a pointer to it, so it must be
  // writable and outlive dir.
  char pattern[] = "/tmp/contextual-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  for (const char* name : {"table", "article"}) run(name, rounds, dir);
  return 0;
}
