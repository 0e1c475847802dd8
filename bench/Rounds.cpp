// Rounds: alternating batches, per-round ratios.
#include "Rounds.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bench {

namespace {

// Uses the steady clock, which a change of the system time cannot move. The result is for the
// whole batch, not for one render.
double secondsFor(const Timed& engine, std::size_t count) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) engine.renderOnce();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many renders make a batch of about `seconds`: one render to warm up,
// one to estimate, and a trial batch to settle the estimate.
std::size_t batchSize(const Timed& engine, double seconds) {
  engine.renderOnce();
  // The floor of a nanosecond keeps the division below finite when the clock sees no time pass.
  const double once = std::max(secondsFor(engine, 1), 1e-9);
  // The cast rounds down: 0.02 s at 0.003 s per render gives 6. The inner max keeps a slow engine
  // at one render.
  auto count = static_cast<std::size_t>(std::max(1.0, seconds / once));
  if (count == 1) return 1;
  const double each = std::max(secondsFor(engine, count) / static_cast<double>(count), 1e-9);
  return static_cast<std::size_t>(std::max(1.0, seconds / each));
}

// The value at fraction `at` of the sorted `sample`, between neighbours.
double quantile(const std::vector<double>& sorted, double at) {
  // Needs a non-empty sample, which spreadOf ensures. For {1, 2, 3, 4} and 0.25 the position is
  // 0.75, so the result is 1 + (2 - 1) * 0.75 = 1.75.
  const double position = at * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  // At the last element there is no upper neighbour, so it stands in for both.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double part = position - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * part;
}

}  // namespace

std::vector<Rounds> timeInRounds(const std::vector<Timed>& engines, const RoundPlan& plan) {
  std::vector<Rounds> times(engines.size());
  double perRound = 0;
  for (std::size_t e = 0; e < engines.size(); ++e) {
    times[e].name = engines[e].name;
    times[e].batch = batchSize(engines[e], plan.batchSeconds);
    // Timed again with the settled batch, since the round count depends on what a whole round
    // costs.
    perRound += secondsFor(engines[e], times[e].batch);
  }
  const int rounds = std::clamp(static_cast<int>(plan.budgetSeconds / std::max(perRound, 1e-9)),
                                plan.minRounds, plan.maxRounds);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < engines.size(); ++turn) {
      // With three engines, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0. Each engine gets one
      // turn per round, so index i of every perRender belongs to round i, which ratioSpread relies
      // on.
      const std::size_t e = (turn + static_cast<std::size_t>(round)) % engines.size();
      const double seconds = secondsFor(engines[e], times[e].batch);
      times[e].perRender.push_back(seconds / static_cast<double>(times[e].batch));
    }
  }
  return times;
}

Spread spreadOf(std::vector<double> sample) {
  if (sample.empty()) return {};
  std::sort(sample.begin(), sample.end());
  return {quantile(sample, 0.5), quantile(sample, 0.25), quantile(sample, 0.75)};
}

Spread ratioSpread(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  // Divides within a round before taking quantiles, so a slowdown shared by both engines largely
  // cancels out. Entries without a partner are left out.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return spreadOf(ratios);
}

}  // namespace bench
