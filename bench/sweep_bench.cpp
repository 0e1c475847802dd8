// Page size and value length, side by side: a page of 40 values (30 in
// element text, 10 in attribute values) whose length sets its size, from 4 KB
// (values of 1 byte) to 42 MB (values of 1 MiB), rendered by Template::render
// (a fresh page, freed), Template::renderTo (one string kept), the contextual
// Template (render), ctemplate into a fresh string and into a reused one, a
// memcpy of the page into a reused buffer, and a memcpy of the values' 16-bit
// units (what a render that reads each value's units moves at least) into
// another. The engines of one length run in
// alternating rounds in one process (bench/Rounds.h); each line printed is a
// JSON object: the length, the page's size, every engine's median time per
// render and the medians of the per-round ratios with their quartiles; a
// last line gives the load average as the run ends.
//
//   sweep_bench [--budget=SECONDS] [--lengths=1,64,...]   (default 2 s a length)
#include "Rounds.h"

#include <ctemplate/template.h>
#include <ctemplate/template_dictionary.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kValues = 40;
constexpr int kInAttributes = 10;

// Text of `length` bytes made of words, nothing any escaper rewrites.
std::string valueText(std::size_t length, int seed) {
  static const char* const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur",
                                      "adipiscing", "elit", "sed", "do", "eiusmod", "tempor"};
  std::string text;
  for (int i = seed; text.size() < length; ++i) {
    text += words[static_cast<unsigned>(i) % 12];
    text += ' ';
  }
  text.resize(length);
  return text;
}

// The template in one syntax: `open` and `close` around each key.
std::string pageTemplate(const char* open, const char* close) {
  std::string t = "<!DOCTYPE html>\n<html><head><title>Sweep</title></head><body>\n";
  for (int i = 0; i < kValues; ++i) {
    const std::string key = std::string(open) + "v" + std::to_string(i) + close;
    if (i < kInAttributes) {
      t += "<p><a class=\"entry\" href=\"/entries/" + std::to_string(i) + "\" title=\"" + key +
           "\">entry " + std::to_string(i) + "</a></p>\n";
    } else {
      t += "<section class=\"entry\"><h2>Entry " + std::to_string(i) + "</h2><p>" + key +
           "</p><footer>posted in the usual place, read by a few</footer></section>\n";
    }
  }
  return t + "</body></html>\n";
}

struct Row {
  std::size_t length = 0;
  std::size_t page = 0;
  std::vector<bench::Rounds> times;
};

void printRow(const Row& row) {
  auto perRender = [&](const char* name) -> const std::vector<double>& {
    for (const bench::Rounds& r : row.times)
      if (r.name == name) return r.perRender;
    std::abort();
  };
  std::printf("{\"length\": %zu, \"page\": %zu, \"times\": {", row.length, row.page);
  for (std::size_t i = 0; i < row.times.size(); ++i) {
    std::printf("%s\"%s\": %.9g", i == 0 ? "" : ", ", row.times[i].name.c_str(),
                bench::spreadOf(row.times[i].perRender).median);
  }
  std::printf("}, \"ratios\": {");
  const char* const pairs[][2] = {{"render", "ctemplate"},
                                  {"renderTo", "ctemplate"},
                                  {"renderTo", "ctemplate reused"},
                                  {"contextual", "render"},
                                  {"renderTo", "memcpy"},
                                  {"renderTo", "units copy"}};
  bool first = true;
  for (const auto& pair : pairs) {
    const bench::Spread s = bench::ratioSpread(perRender(pair[0]), perRender(pair[1]));
    std::printf("%s\"%s / %s\": [%.4f, %.4f, %.4f]", first ? "" : ", ", pair[0], pair[1],
                s.median, s.low, s.high);
    first = false;
  }
  std::printf("}}\n");
  std::fflush(stdout);
}

Row run(std::size_t length, double budget, const std::string& dir) {
  std::vector<std::string> values;
  for (int i = 0; i < kValues; ++i) values.push_back(valueText(length, i));
  const std::string ours = pageTemplate("[%", "%]");
  const std::string theirs = pageTemplate("{{", "}}");
  const std::string ctPath = dir + "/sweep.tpl";
  std::FILE* file = std::fopen(ctPath.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(theirs.data(), 1, theirs.size(), file);
  std::fclose(file);

  const htmlbuilder::Template plain = htmlbuilder::Template::fromBytes(ours.data(), ours.size());
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::contextual;
  const htmlbuilder::Template contextual =
      htmlbuilder::Template::fromBytes(ours.data(), ours.size(), options);
  HtmlBuilder builder(cpp::lang::String("sweep.html"));
  ctemplate::TemplateDictionary dict("sweep");
  for (int i = 0; i < kValues; ++i) {
    const std::string key = "v" + std::to_string(i);
    const std::string& value = values[static_cast<std::size_t>(i)];
    builder.addItem(cpp::lang::String(key.c_str()), cpp::lang::String(value.c_str()));
    dict.SetValue(key, value);
  }
  ctemplate::Template* ct = ctemplate::Template::GetTemplate(ctPath, ctemplate::DO_NOT_STRIP);
  if (ct == nullptr) std::abort();

  std::string expected;
  if (!plain.renderTo(builder, expected)) std::abort();
  std::string reused, ctReused, check;
  char* copy = static_cast<char*>(std::malloc(expected.size()));
  std::vector<cpp::lang::String> units;
  std::size_t unitBytes = 0;
  for (const std::string& value : values) {
    units.emplace_back(value.c_str());
    unitBytes += 2 * std::size_t{units.back().length()};
  }
  char* unitCopy = static_cast<char*>(std::malloc(unitBytes));
  ct->Expand(&check, &dict);
  std::string escaped;
  contextual.renderTo(builder, escaped);
  if (check != expected || escaped != expected) {
    std::fprintf(stderr, "length %zu: the engines' pages differ\n", length);
    std::exit(1);
  }

  const std::vector<bench::Timed> engines = {
      {"render",
       [&] {
         int n = 0;
         std::free(plain.render(builder, &n, nullptr));
         return static_cast<std::size_t>(n);
       }},
      {"renderTo",
       [&] {
         plain.renderTo(builder, reused);
         return reused.size();
       }},
      {"contextual",
       [&] {
         int n = 0;
         std::free(contextual.render(builder, &n, nullptr));
         return static_cast<std::size_t>(n);
       }},
      {"ctemplate",
       [&] {
         std::string out;
         ct->Expand(&out, &dict);
         return out.size();
       }},
      {"ctemplate reused",
       [&] {
         ctReused.clear();
         ct->Expand(&ctReused, &dict);
         return ctReused.size();
       }},
      {"memcpy",
       [&] {
         std::memcpy(copy, expected.data(), expected.size());
         return static_cast<std::size_t>(copy[expected.size() / 2]);
       }},
      {"units copy",
       [&] {
         char* at = unitCopy;
         for (const cpp::lang::String& value : units) {
           const std::size_t bytes = 2 * std::size_t{value.length()};
           std::memcpy(at, value.data(), bytes);
           at += bytes;
         }
         return static_cast<std::size_t>(unitCopy[unitBytes / 2]);
       }},
  };
  bench::RoundPlan plan;
  plan.batchSeconds = 0.01;
  plan.budgetSeconds = budget;
  Row row{length, expected.size(), bench::timeInRounds(engines, plan)};
  std::free(copy);
  std::free(unitCopy);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  double budget = 2;
  std::vector<std::size_t> lengths = {1,    8,    24,    40,    64,     128,    256,    512,
                                      1024, 2048, 4096,  16384, 65536, 262144, 1048576};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--budget=", 9) == 0) {
      budget = std::atof(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--lengths=", 10) == 0) {
      lengths.clear();
      for (const char* at = argv[i] + 10; *at != '\0';) {
        char* end = nullptr;
        lengths.push_back(std::strtoull(at, &end, 10));
        if (end == at || (*end != ',' && *end != '\0')) return 2;
        at = *end == ',' ? end + 1 : end;
      }
    } else {
      std::fprintf(stderr, "usage: sweep_bench [--budget=SECONDS] [--lengths=1,64,...]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/sweep-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  for (const std::size_t length : lengths) printRow(run(length, budget, dir));
  // The machine's load as the run ends (Linux), for the report.
  if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
    double one = 0, five = 0, fifteen = 0;
    if (std::fscanf(load, "%lf %lf %lf", &one, &five, &fifteen) == 3) {
      std::printf("{\"loadavg\": [%.2f, %.2f, %.2f]}\n", one, five, fifteen);
    }
    std::fclose(load);
  }
  return 0;
}
