// Options: the benchmarks' command lines, read in one way. Each program names
// its own "--name=value" options; whatever else is on the line is left for
// Google Benchmark (or, without it, reported as unknown).
//
//   bench::Options options(argc, argv, {"counts"});
//   const auto counts = options.counts("counts", {100000, 1000000});
//   if (!options.initializeBenchmark()) return 2;
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

class Options {
 public:
  // Reads argv[first, argc): "--NAME=VALUE" for a NAME in `known` is this
  // program's option; every other argument is kept, in order, in rest().
  Options(int argc, char** argv, std::initializer_list<const char*> known, int first = 1);

  // Whether the option was given.
  bool has(const char* name) const { return values_.count(name) != 0; }
  // The option's text, or `fallback` when it was not given.
  std::string text(const char* name, const std::string& fallback) const;
  // The option as a number; `fallback` when it was not given.
  double number(const char* name, double fallback) const;
  // A comma-separated option as its parts, empty parts dropped.
  // Example: "--only=table,article" gives {"table", "article"}.
  std::vector<std::string> list(const char* name, std::vector<std::string> fallback) const;
  // A comma-separated option as counts. Example: "--counts=10,20" gives {10, 20}.
  std::vector<std::size_t> counts(const char* name, std::vector<std::size_t> fallback) const;

  // The arguments that are not this program's options, program name first.
  std::vector<char*>& rest() { return rest_; }
  const std::vector<char*>& rest() const { return rest_; }
  // Hands rest() to Google Benchmark; false (after it has said which) when
  // some argument is neither this program's nor the benchmark library's.
  bool initializeBenchmark();

 private:
  std::map<std::string, std::string> values_;
  std::vector<char*> rest_;
};

// `list` split at commas, empty parts dropped.
std::vector<std::string> splitList(const std::string& list);

}  // namespace bench
