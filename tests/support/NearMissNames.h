// Names that are hard on a "did you mean" search: anagrams of one word, and
// numbered names that differ in one letter. Shared by the tests that bound
// the check's work and by the benchmark that times it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// `count` distinct arrangements of "abcdefgh", from the `skip`th on.
inline std::vector<std::string> anagrams(std::size_t skip, std::size_t count) {
  std::string word = "abcdefgh";
  std::vector<std::string> out;
  for (std::size_t i = 0; out.size() < count; ++i) {
    if (i >= skip) out.push_back(word);
    std::next_permutation(word.begin(), word.end());
  }
  return out;
}

// `count` names `letter` followed by six digits: "k000000", "k000001", ...
inline std::vector<std::string> numbered(char letter, std::size_t count) {
  std::vector<std::string> out;
  char name[32];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "%c%06zu", letter, i);
    out.emplace_back(name);
  }
  return out;
}

}  // namespace testsupport
