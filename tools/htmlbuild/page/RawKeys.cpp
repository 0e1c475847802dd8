// The unused raw key warning and its suggestion of a near key.
#include "htmlbuild/page/RawKeys.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace htmlbuild {

namespace {

// The edit distance of `a` and `b` (insertions, deletions, substitutions).
std::size_t editDistance(const std::string& a, const std::string& b) {
  // One row of the edit table is kept: after pass i, row[j] is the distance from the first i bytes
  // of `a` to the first j of `b`. It starts as pass 0, j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Here row[j] is still the previous pass's value and row[j - 1] already this one's. Swapped
      // letters cost two: "bdoy" to "body" is 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Bytes outside A to Z stay, so UTF-8 sequences are kept whole.
std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string nearestName(const std::string& key, const std::set<std::string>& used) {
  const std::string* best = nullptr;
  // An exclusive bound: "ab" gets 2, so one edit at most, and an empty key gets 0, which nothing
  // beats.
  std::size_t bestDistance = std::min<std::size_t>(3, key.size());
  // Case costs nothing: "baseurl" is three edits from "baseURL" but meant it.
  const std::string lowerKey = asciiLower(key);
  for (const std::string& candidate : used) {
    const std::size_t distance = editDistance(lowerKey, asciiLower(candidate));
    // Strictly less, so on a tie the first name in set order stays.
    if (distance < bestDistance) {
      best = &candidate;
      bestDistance = distance;
    }
  }
  return best ? "; did you mean \"" + *best + "\"?" : "";
}

std::set<std::string> usedKeys(const htmlbuilder::TemplateKeys& keys) {
  std::set<std::string> used(keys.keys.begin(), keys.keys.end());
  for (const htmlbuilder::SectionKeys& section : keys.sections) {
    used.insert(section.keys.begin(), section.keys.end());
  }
  return used;
}

std::string unusedRawKeyWarning(const std::string& key, bool fromCommandLine,
                                const std::set<std::string>& used) {
  // The leading std::string makes each + a concatenation, not pointer arithmetic.
  return std::string("htmlbuild: warning: ") + (fromCommandLine ? "--raw" : "raw key") + " \"" +
         key + "\" is used by no template" + nearestName(key, used) + "\n";
}

}  // namespace htmlbuild
