// ab_bench: one library build against another in one process. Loads two
// plugins made by bench/ab.sh (the code before a change and after it), and
// times their renders of each workload in alternating rounds (see Rounds.h),
// after checking that both write the expected page.
//
//   ab_bench BEFORE.so AFTER.so DIR [--only=W1,W2] [--engines=template,ours]
//            [--budget=SECONDS] [--batch=SECONDS]
//
// For each workload and engine it prints both medians and the median of the
// per-round ratios after / before with its quartiles.
#include "../Options.h"
#include "../Rounds.h"
#include "../Workloads.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The C functions of one plugin (see Plugin.cpp).
struct Plugin {
  explicit Plugin(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    make = reinterpret_cast<Make>(dlsym(handle, "ab_make"));
    render = reinterpret_cast<Render>(dlsym(handle, "ab_render"));
    drop = reinterpret_cast<Drop>(dlsym(handle, "ab_drop"));
    if (make == nullptr || render == nullptr || drop == nullptr) {
      throw std::runtime_error(std::string(path) + " is not an ab_bench plugin");
    }
  }

  using Make = void* (*)(const char*, const char*, const char*);
  using Render = char* (*)(void*, int*);
  using Drop = void (*)(void*);
  void* handle = nullptr;
  Make make = nullptr;
  Render render = nullptr;
  Drop drop = nullptr;
};

// One plugin's engine for one workload, dropped at the end of its scope.
class Engine {
 public:
  Engine(const Plugin& plugin, const std::string& engine, const std::string& name,
         const std::string& dir)
      : plugin_(plugin), engine_(plugin.make(engine.c_str(), name.c_str(), dir.c_str())) {
    if (engine_ == nullptr) throw std::runtime_error("unknown engine " + engine);
  }
  ~Engine() { plugin_.drop(engine_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::string page() const {
    int length = 0;
    char* page = plugin_.render(engine_, &length);
    std::string bytes(page, static_cast<std::size_t>(length));
    std::free(page);
    return bytes;
  }
  std::size_t renderOnce() const {
    int length = 0;
    std::free(plugin_.render(engine_, &length));
    return static_cast<std::size_t>(length);
  }

 private:
  const Plugin& plugin_;
  void* engine_;
};

int compare(const Plugin& before, const Plugin& after, const std::string& dir,
            const bench::Options& options) {
  bench::RoundPlan plan;
  plan.budgetSeconds = options.number("budget", 4);
  plan.batchSeconds = options.number("batch", plan.batchSeconds);
  const std::vector<std::string> workloads =
      options.list("only", {"passthrough", "table", "article", "size-4K", "size-400K", "size-4M",
                            "blocks-10", "blocks-100", "blocks-1000", "blocks-100000"});
  for (const std::string& name : workloads) {
    const std::string expected = bench::makeWorkload(name).expected;
    for (const std::string& engine : options.list("engines", {"template", "ours"})) {
      const Engine a(before, engine, name, dir);
      const Engine b(after, engine, name, dir);
      if (a.page() != expected || b.page() != expected) {
        std::fprintf(stderr, "%s/%s: a page differs from the expected one\n", name.c_str(),
                     engine.c_str());
        return 1;
      }
      const std::vector<bench::Rounds> times = bench::timeInRounds(
          {{"before", [&a] { return a.renderOnce(); }}, {"after", [&b] { return b.renderOnce(); }}},
          plan);
      const bench::Spread s = bench::ratioSpread(times[1].perRender, times[0].perRender);
      std::printf(
          "%-14s %-9s before %10.1f us  after %10.1f us  after/before %.3f [%.3f-%.3f]  %zu "
          "rounds\n",
          name.c_str(), engine.c_str(), bench::spreadOf(times[0].perRender).median * 1e6,
          bench::spreadOf(times[1].perRender).median * 1e6, s.median, s.low, s.high,
          times[0].perRender.size());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs(
        "usage: ab_bench BEFORE.so AFTER.so DIR [--only=W1,W2] [--engines=E1,E2]\n"
        "                [--budget=SECONDS] [--batch=SECONDS]\n",
        stderr);
    return 2;
  }
  try {
    const bench::Options options(argc, argv, {"only", "engines", "budget", "batch"}, 4);
    if (options.rest().size() > 1) {
      std::fprintf(stderr, "ab_bench: unknown argument %s\n", options.rest()[1]);
      return 2;
    }
    const Plugin before(argv[1]);
    const Plugin after(argv[2]);
    return compare(before, after, argv[3], options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ab_bench: %s\n", failure.what());
    return 1;
  }
}
