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

// The in-process engines: "ours" (buildHtml), "template" (a Template read
// once, rendered per page), "cache" (rendering through a TemplateCache),
// "ctemplate", "kainjow"; the floors "limit" and "limit64k" (reading the
// template into a fresh page buffer at once, or in reads of 64 KiB),
// "memcpy" (malloc a page and memcpy the page, held in memory, into it)
// and "limitreads" (the stream calls of a build alone); and "load"
// (Template::fromFile alone).
std::vector<std::string> engineNames();

// Whether `engine`'s page is the template itself, whatever the data: the
// floors and "load", which are checked only where the page is the template.
// Example: pageIsTemplate("limit") is true, pageIsTemplate("memcpy") false.
bool pageIsTemplate(const std::string& engine);

// `engines` set up for `w`, whose templates lie under `dir` (see
// writeWorkload): templates parsed and data built, as each engine's users
// would do once before rendering many pages. Ours share one builder.
std::vector<std::unique_ptr<Engine>> makeEngines(const std::vector<std::string>& engines,
                                                 const Workload& w, const std::string& dir);

}  // namespace bench
