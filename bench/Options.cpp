// Options: splitting a benchmark's command line into its own options and the rest.
#include "Options.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace bench {

// The parts keep their order and their blanks: "a,,b" gives {"a", "b"}, and "" gives an empty
// vector.
std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> parts;
  std::stringstream in(list);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

Options::Options(int argc, char** argv, std::initializer_list<const char*> known, int first) {
  rest_.push_back(argv[0]);
  for (int i = first; i < argc; ++i) {
    bool taken = false;
    for (const char* name : known) {
      const std::size_t length = std::strlen(name);
      // The first two tests prove that argv[i] has at least 2 + length characters, so the index
      // after them stays within the string. Asking for '=' there keeps a known "count" from taking
      // "--counts=5".
      if (std::strncmp(argv[i], "--", 2) == 0 && std::strncmp(argv[i] + 2, name, length) == 0 &&
          argv[i][2 + length] == '=') {
        // The value starts after "--", the name and '=': for "--counts=10" length is 6 and the
        // value begins at index 9. A repeated option overwrites the earlier value.
        values_[name] = argv[i] + 3 + length;
        taken = true;
        break;
      }
    }
    if (!taken) rest_.push_back(argv[i]);
  }
}

std::string Options::text(const char* name, const std::string& fallback) const {
  const auto found = values_.find(name);
  return found == values_.end() ? fallback : found->second;
}

double Options::number(const char* name, double fallback) const {
  const auto found = values_.find(name);
  return found == values_.end() ? fallback : std::strtod(found->second.c_str(), nullptr);
}

std::vector<std::string> Options::list(const char* name, std::vector<std::string> fallback) const {
  const auto found = values_.find(name);
  return found == values_.end() ? fallback : splitList(found->second);
}

std::vector<std::size_t> Options::counts(const char* name,
                                         std::vector<std::size_t> fallback) const {
  // Only an absent option gives the fallback; "--counts=" was given, so it yields an empty vector.
  if (!has(name)) return fallback;
  std::vector<std::size_t> counts;
  for (const std::string& part : list(name, {})) {
    counts.push_back(std::strtoull(part.c_str(), nullptr, 10));
  }
  return counts;
}

bool Options::initializeBenchmark() {
  int count = static_cast<int>(rest_.size());
  // Initialize removes the flags it knows from the array and lowers count, so whatever then
  // follows the program name is unrecognized.
  benchmark::Initialize(&count, rest_.data());
  return !benchmark::ReportUnrecognizedArguments(count, rest_.data());
}

}  // namespace bench
