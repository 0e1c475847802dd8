// htmlbuilder_keys_bench: the time to add many distinct keys to a builder,
// for keys of three kinds: numbered ("k0", "k1", ...), random, and
// anagrams of one word. The item map must not slow down for keys that look
// alike, so the three should take about the same time for the same count.
//
//   htmlbuilder_keys_bench [--counts=N1,N2] [benchmark flags]
//
// Benchmarks are named add/KIND/COUNT; the default counts are 100000 and
// 1000000.
#include "Options.h"

#include <htmlbuilder/HtmlBuilder.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using cpp::lang::String;

std::vector<String> numberedKeys(std::size_t count) {
  std::vector<String> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.emplace_back(("k" + std::to_string(i)).c_str());
  return keys;
}

// Twelve random letters and digits each, as distinct as numbered keys are.
std::vector<String> randomKeys(std::size_t count) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 random(20261224);
  std::vector<String> keys;
  keys.reserve(count);
  std::string key(12, ' ');
  for (std::size_t i = 0; i < count; ++i) {
    for (char& c : key) c = kAlphabet[random() % 36];
    keys.emplace_back(key.c_str());
  }
  return keys;
}

// Orderings of the same ten letters: the same units in every key.
std::vector<String> anagramKeys(std::size_t count) {
  std::string word = "abcdefghij";
  std::vector<String> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys.emplace_back(word.c_str());
    std::next_permutation(word.begin(), word.end());
  }
  return keys;
}

void addKeys(benchmark::State& state, const std::vector<String>& keys) {
  const String value("v");
  for (auto _ : state) {
    HtmlBuilder builder(String("page.html"));
    for (const String& key : keys) builder.addItem(key, value);
    benchmark::DoNotOptimize(&builder);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv, {"counts"});
  const std::vector<std::size_t> counts = options.counts("counts", {100000, 1000000});
  if (!options.initializeBenchmark()) return 2;

  using Maker = std::vector<String> (*)(std::size_t);
  const std::pair<const char*, Maker> kinds[] = {
      {"numbered", numberedKeys}, {"random", randomKeys}, {"anagrams", anagramKeys}};
  for (std::size_t count : counts) {
    for (const auto& [kind, make] : kinds) {
      const std::string name = std::string("add/") + kind + "/" + std::to_string(count);
      benchmark::RegisterBenchmark(name.c_str(), [keys = make(count)](benchmark::State& state) {
        addKeys(state, keys);
      })->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
