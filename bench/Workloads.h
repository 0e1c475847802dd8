// The benchmark's workloads: one page described as data (top-level items and
// the rows of one section), the same template written in each engine's
// syntax, and the page every engine must produce.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

using Item = std::pair<std::string, std::string>;

// The keys of a row, in the order of the row's values.
extern const char* const kRowKeys[5];

struct Workload {
  std::string name;
  std::vector<Item> items;                     // top-level items, all UTF-8
  std::vector<std::vector<std::string>> rows;  // the section "rows": kRowKeys values
  std::string ours;                            // "[%key%]", "[%%block=rows%]"
  std::string ctemplate;                       // "{{key}}", "{{#rows}}"
  std::string mustache;                        // "{{{key}}}", "{{#rows}}"
  std::string jinja;                           // "{{ key }}", "{% for r in rows %}"
  std::string expected;                        // the page
};

// Every workload name the benchmark knows, headline workloads first.
std::vector<std::string> workloadNames();

// The workload `name` (see workloadNames()); deterministic. Throws
// std::invalid_argument for an unknown name.
Workload makeWorkload(const std::string& name);

// Writes `w` under dir/<name>/: ours.tpl, ctemplate.tpl, mustache.tpl,
// jinja.tpl, data.json (items and rows) and expected.html.
void writeWorkload(const Workload& w, const std::string& dir);

// The file of one engine's template for `name` under `dir`.
std::string templatePath(const std::string& dir, const std::string& name, const char* engine);

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace bench
