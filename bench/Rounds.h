// Rounds: timing engines on a shared machine. Every engine renders one batch
// per round, the engines taking turns in an order that rotates from round to
// round, so that whatever else the machine does falls on all of them alike;
// a comparison is then the median of the per-round ratios, with its spread.
//
//   std::vector<bench::Timed> engines = {{"a", renderA}, {"b", renderB}};
//   const std::vector<bench::Rounds> times = bench::timeInRounds(engines, bench::RoundPlan());
//   const bench::Spread r = bench::ratioSpread(times[0].perRender, times[1].perRender);
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Timed {
  std::string name;
  std::function<std::size_t()> renderOnce;  // one render; returns the page's length
};

struct RoundPlan {
  double batchSeconds = 0.02;  // a batch renders for about this long, and at least once
  double budgetSeconds = 3;    // all rounds of all engines, about
  int minRounds = 7;
  int maxRounds = 31;
};

// One engine's times: seconds per render, one figure per round.
struct Rounds {
  std::string name;
  std::size_t batch = 0;
  std::vector<double> perRender;
};

// Times `engines` in alternating batches as `plan` says (see above).
std::vector<Rounds> timeInRounds(const std::vector<Timed>& engines, const RoundPlan& plan);

// The median and the quartiles of a sample.
struct Spread {
  double median = 0;
  double low = 0;   // first quartile
  double high = 0;  // third quartile
};
Spread spreadOf(std::vector<double> sample);

// The spread of a[i] / b[i] over the rounds i. Example: a = {2, 4, 6},
// b = {1, 1, 2} gives a median of 3.
Spread ratioSpread(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace bench
