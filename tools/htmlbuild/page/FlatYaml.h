// A fast reader of the YAML most front matter is written in: one mapping of
// plain names to scalars (plain, "double" or 'single' quoted) and to lists
// of scalars, in flow form ([a, "b"]) or block form (lines "- a"), with
// blank lines and comment lines between the members:
//
//   title: "Hello, world"
//   date: 2024-05-01
//   tags: [c++, html]
//   authors:
//     - Ann
//     - Bob
//
// Anything else (nesting, escapes, multi-line scalars, anchors, tags, block
// scalars, null values, a repeated name, ...) it declines, and the caller
// hands the text to yaml-cpp. What it reads, it reads as yaml-cpp does: the
// same names and scalar texts (a test holds the two equal on a table and
// on random text).
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace htmlbuild {

// Reads `yaml` into `members` (a JSON object: each scalar a string, each
// list an array of strings) and returns true, or returns false with
// `members` unspecified when `yaml` is not in the flat form above, or is
// not UTF-8. Example: "t: A\ntags: [x, 'y']\n" gives {"t": "A", "tags":
// ["x", "y"]}; "t: *ref\n" gives false.
bool readFlatYaml(std::string_view yaml, nlohmann::json& members);

}  // namespace htmlbuild
