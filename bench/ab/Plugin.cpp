// One build of the library, wrapped for bench/ab.sh: compiled together with
// the library's sources into a plugin whose only visible symbols are the
// C functions below, so that two builds (the code before a change and after
// it) can be loaded into one process and timed in the same rounds.
#include "Workloads.h"

#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using cpp::lang::String;

String toString(const std::string& utf8) {
  return String(utf8.data(), static_cast<unsigned>(utf8.size()));
}

// The benchmark's model of `w` and a way to render it.
struct Engine {
  Engine(const bench::Workload& w, const std::string& dir, bool useTemplate)
      : path(toString(bench::templatePath(dir, w.name, "ours"))), builder(path) {
    for (const bench::Item& item : w.items) {
      builder.addItem(toString(item.first), toString(item.second));
    }
    const String rows("rows");
    String keys[5];
    for (int i = 0; i < 5; ++i) keys[i] = String(bench::kRowKeys[i]);
    for (const std::vector<std::string>& row : w.rows) {
      HtmlBlock* block = builder.createHtmlBlock(rows);
      for (int i = 0; i < 5; ++i) block->addItem(keys[i], toString(row[i]));
    }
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
