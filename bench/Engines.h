// The engines the benchmark runs in its own process: ours, the in-process
// peers, and the limit (reading the template into a fresh page buffer).
#pragma once

#include "Workloads.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class Engine {
 public:
  virtual ~Engine() = default;
  // The page, for checking.
  virtual std::string render() = 0;
  // Renders the page and discards it; returns its length. The timed call.
  virtual std::size_t renderOnce() = 0;
};

// The in-process engines: "ours", "ctemplate", "kainjow", and "limit" and
// "limit64k" (reading the template into a fresh page buffer at once, or in
// reads of 64 KiB), and "limitreads" (the stream calls of a build alone).
std::vector<std::string> engineNames();

// `engine` set up for `w`, whose templates lie under `dir` (see
// writeWorkload): templates parsed and data built, as each engine's users
// would do once before rendering many pages.
std::unique_ptr<Engine> makeEngine(const std::string& engine, const Workload& w,
                                   const std::string& dir);

}  // namespace bench
