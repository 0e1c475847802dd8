// One build of the library, wrapped for bench/ab.sh: compiled together with
// the library's sources into a plugin whose only visible symbols are the
// C functions below, so that two builds (the code before a change and after
// it) can be loaded into one process and timed in the same rounds.
#include "Fill.h"
#include "Workloads.h"

#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using cpp::lang::String;

// The benchmark's model of `w` and a way to render it.
struct Engine {
  Engine(const bench::Workload& w, const std::string& dir, bool useTemplate)
      : path(bench::toString(bench::templatePath(dir, w.name, "ours"))), builder(path) {
    bench::fill(builder, w);
    if (useTemplate) {
      loaded = std::make_unique<htmlbuilder::Template>(htmlbuilder::Template::fromFile(path));
    }
  }

  char* render(int* length) const {
    return loaded ? loaded->render(builder, length, nullptr) : builder.buildHtml(length, nullptr);
  }

  String path;
  HtmlBuilder builder;
  std::unique_ptr<htmlbuilder::Template> loaded;
};

}  // namespace

// `engine` ("template" or "ours", which is buildHtml) for the workload
// `name` whose files lie under `dir`; null for an unknown engine.
extern "C" __attribute__((visibility("default"))) void* ab_make(const char* engine,
                                                                const char* name, const char* dir) {
  const bool useTemplate = std::strcmp(engine, "template") == 0;
  if (!useTemplate && std::strcmp(engine, "ours") != 0) return nullptr;
  return new Engine(bench::makeWorkload(name), dir, useTemplate);
}

// One render; returns the page from malloc and its length.
extern "C" __attribute__((visibility("default"))) char* ab_render(void* engine, int* length) {
  return static_cast<Engine*>(engine)->render(length);
}

extern "C" __attribute__((visibility("default"))) void ab_drop(void* engine) {
  delete static_cast<Engine*>(engine);
}
