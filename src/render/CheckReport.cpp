// Quoting, positions and the nearest name for a check's findings.
#include "render/CheckReport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace htmlbuilder_detail {

namespace {

std::atomic<std::uint64_t> searchWork{0};

constexpr std::size_t kQuotedBytes = 40;

bool continuesCharacter(unsigned char byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

void appendEscaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '"':
    case '\\':
      out += '\\';
      out += static_cast<char>(byte);
      return;
    default:
      break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
    return;
  }
  out += static_cast<char>(byte);
}

// Optimal string alignment distance (insertions, deletions, substitutions
// and swaps of two adjacent units each cost one), or `limit` + 1 when it is
// more than `limit`. Rows are kept for names of up to kLongest units; longer
// names are never near (their distance counts as over the limit).
constexpr unsigned kLongest = 256;

unsigned editDistance(const cpp::lang::String& a, const cpp::lang::String& b, unsigned limit) {
  const unsigned n = a.length();
  const unsigned m = b.length();
  if (n > kLongest || m > kLongest) return limit + 1;
  unsigned rows[3][kLongest + 1];
  unsigned* before = rows[0];
  unsigned* previous = rows[1];
  unsigned* current = rows[2];
  for (unsigned j = 0; j <= m; ++j) previous[j] = j;
  for (unsigned i = 1; i <= n; ++i) {
    current[0] = i;
    unsigned rowBest = i;
    for (unsigned j = 1; j <= m; ++j) {
      const unsigned cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
      unsigned best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1)) {
        best = std::min(best, before[j - 2] + 1);
      }
      current[j] = best;
      rowBest = std::min(rowBest, best);
    }
    // No later row can come back under the limit once a row and the one
    // before it are over it (a swap reaches back one row only).
    if (rowBest > limit && i > 1 && *std::min_element(previous, previous + m + 1) > limit) {
      return limit + 1;
    }
    unsigned* spare = before;
    before = previous;
    previous = current;
    current = spare;
  }
  return previous[m];
}

// Whether units [from, end) of `a` equal those of `b` from `other` on.
bool sameTail(const cpp::lang::String& a, unsigned from, const cpp::lang::String& b,
              unsigned other) noexcept {
  if (a.length() - from != b.length() - other) return false;
  for (; from < a.length(); ++from, ++other) {
    if (a.at(from) != b.at(other)) return false;
  }
  return true;
}

// Whether two different names are one edit apart (as editDistance counts),
// in one pass.
bool oneEditApart(const cpp::lang::String& a, const cpp::lang::String& b) noexcept {
  const cpp::lang::String& longer = a.length() >= b.length() ? a : b;
  const cpp::lang::String& shorter = a.length() >= b.length() ? b : a;
  if (longer.length() - shorter.length() > 1) return false;
  unsigned i = 0;
  while (i < shorter.length() && longer.at(i) == shorter.at(i)) ++i;
  if (longer.length() != shorter.length()) return sameTail(longer, i + 1, shorter, i);
  if (i == longer.length()) return false;  // the same name
  if (sameTail(longer, i + 1, shorter, i + 1)) return true;
  return i + 1 < longer.length() && longer.at(i) == shorter.at(i + 1) &&
         longer.at(i + 1) == shorter.at(i) && sameTail(longer, i + 2, shorter, i + 2);
}

std::uint64_t unitSet(const cpp::lang::String& name) noexcept {
  std::uint64_t set = 0;
  for (unsigned i = 0; i < name.length(); ++i) set |= std::uint64_t{1} << (name.at(i) % 64);
  return set;
}

unsigned bitCount(std::uint64_t bits) noexcept {
  unsigned count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

bool isBlankUnit(unsigned short unit) noexcept {
  return unit == ' ' || unit == '\t';
}

// `name` without the blanks at its start and end.
cpp::lang::String trimmed(const cpp::lang::String& name) {
  unsigned first = 0;
  unsigned last = name.length();
  while (first < last && isBlankUnit(name.at(first))) ++first;
  while (last > first && isBlankUnit(name.at(last - 1))) --last;
  cpp::lang::String out;
  if (first != 0 || last != name.length()) return out.assign(name, first, last - first);
  return name;
}

// How many strings a name of `length` units gives with `fewest` to `most`
// (at most two) units deleted, counting repeats.
std::size_t deletionCount(std::size_t length, unsigned fewest, unsigned most) noexcept {
  std::size_t count = 0;
  if (fewest == 0) count += 1;
  if (fewest <= 1 && most >= 1) count += length;
  if (most >= 2 && length >= 2) count += length * (length - 1) / 2;
  return count;
}

// Calls `visit` with the hash of each string `name` gives with `fewest` to
// `most` (at most two) units deleted: the name itself, each one-unit
// deletion, each two-unit one. Equal strings have equal hashes (a
// polynomial over the units, mixed with the length); a name has at most
// NameFinder::kLongestNear units.
template <typename Visit>
void forEachDeletion(const cpp::lang::String& name, unsigned fewest, unsigned most,
                     const Visit& visit) {
  constexpr std::uint64_t kBase = 0x9E3779B97F4A7C15ull;
  constexpr unsigned kMost = NameFinder::kLongestNear + 1;
  const unsigned n = name.length();
  std::uint64_t prefix[kMost];  // prefix[k]: the hash of the first k units
  std::uint64_t power[kMost];   // kBase to the k
  prefix[0] = 0;
  power[0] = 1;
  for (unsigned k = 0; k < n; ++k) {
    prefix[k + 1] = prefix[k] * kBase + name.at(k) + 1u;
    power[k + 1] = power[k] * kBase;
  }
  const auto range = [&](unsigned a, unsigned b) { return prefix[b] - prefix[a] * power[b - a]; };
  const auto finish = [](std::uint64_t hash, unsigned length) {
    hash += length * 0xC2B2AE3D27D4EB4Full;  // splitmix64's finish
    hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
    return hash ^ (hash >> 31);
  };
  if (fewest == 0) visit(finish(prefix[n], n));
  if (fewest <= 1 && most >= 1) {
    for (unsigned i = 0; i < n; ++i) {
      visit(finish(range(0, i) * power[n - i - 1] + range(i + 1, n), n - 1));
    }
  }
  if (most < 2) return;
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned j = i + 1; j < n; ++j) {
      visit(finish(
          range(0, i) * power[n - i - 2] + range(i + 1, j) * power[n - j - 1] + range(j + 1, n),
          n - 2));
    }
  }
}

void sortUnique(std::vector<std::uint32_t>& indexes) {
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
}

}  // namespace

std::uint64_t nameSearchWork() noexcept {
  return searchWork.load(std::memory_order_relaxed);
}

void addNameSearchWork(std::uint64_t units) noexcept {
  searchWork.fetch_add(units, std::memory_order_relaxed);
}

std::string quoted(const char* first, const char* last) {
  const char* shown = last;
  if (static_cast<std::size_t>(last - first) > kQuotedBytes) {
    shown = first + kQuotedBytes;
    while (shown != first && continuesCharacter(static_cast<unsigned char>(*shown))) --shown;
  }
  std::string out = "\"";
  for (const char* p = first; p != shown; ++p) appendEscaped(out, static_cast<unsigned char>(*p));
  if (shown != last) out += "...";
  out += '"';
  return out;
}

std::string quoted(const std::string& bytes) {
  return quoted(bytes.data(), bytes.data() + bytes.size());
}

std::string byteName(char byte) {
  switch (byte) {
    case '\n':
      return "a line feed";
    case '\r':
      return "a carriage return";
    case ' ':
      return "a blank";
    case '\t':
      return "a tab";
    default:
      break;
  }
  const auto value = static_cast<unsigned char>(byte);
  if (value > 0x20 && value < 0x7F) return std::string("'") + byte + "'";
  char hex[16];
  std::snprintf(hex, sizeof hex, "the byte 0x%02X", value);
  return hex;
}

std::uint64_t columnAfter(std::uint64_t column, const char* first, const char* last) noexcept {
  for (const char* p = first; p != last; ++p) {
    if (!continuesCharacter(static_cast<unsigned char>(*p))) ++column;
  }
  return column;
}

LineIndex::LineIndex(const std::string& bytes, std::size_t markLength)
    : bytes_(bytes), markLength_(markLength) {
  lineStarts_.push_back(0);
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = bytes[i];
    if (byte == '\n' || (byte == '\r' && (i + 1 == size || bytes[i + 1] != '\n'))) {
      lineStarts_.push_back(i + 1);
    }
  }
}

void LineIndex::locate(htmlbuilder::Finding& finding) {
  const std::size_t offset = std::min(finding.offset, bytes_.size());
  const auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(next - lineStarts_.begin());
  std::size_t start = lineStarts_[line - 1];
  if (line == 1) start = std::min(std::max(start, markLength_), offset);
  std::uint64_t column = 1;
  // Findings come in order: on the line of the last one, count on from it.
  if (line == lastLine_ && offset >= lastOffset_ && lastOffset_ >= start) {
    start = lastOffset_;
    column = lastColumn_;
  }
  column = columnAfter(column, bytes_.data() + start, bytes_.data() + offset);
  lastLine_ = line;
  lastOffset_ = offset;
  lastColumn_ = column;
  finding.line = line;
  finding.column = column;
}

void NameFinder::DeletionTable::build(const std::vector<const cpp::lang::String*>& names,
                                      unsigned fewest, unsigned most) {
  std::size_t filings = 0;
  for (const cpp::lang::String* name : names) {
    if (name->length() <= kLongestNear) filings += deletionCount(name->length(), fewest, most);
  }
  std::size_t slots = 1;
  while (slots < filings) slots *= 2;
  mask = slots - 1;
  // Counted, then filed: each slot's candidates in list order.
  starts.assign(slots + 1, 0);
  for (const cpp::lang::String* name : names) {
    if (name->length() > kLongestNear) continue;
    forEachDeletion(*name, fewest, most, [&](std::uint64_t hash) { ++starts[(hash & mask) + 1]; });
  }
  for (std::size_t s = 0; s < slots; ++s) starts[s + 1] += starts[s];
  filed.resize(filings);
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i]->length() > kLongestNear) continue;
    forEachDeletion(*names[i], fewest, most, [&](std::uint64_t hash) {
      filed[next[hash & mask]++] = static_cast<std::uint32_t>(i);
    });
  }
  addNameSearchWork(filings + names.size());
}

bool NameFinder::DeletionTable::collect(std::uint64_t hash, std::vector<std::uint32_t>& out,
                                        std::size_t limit) const {
  const std::size_t slot = static_cast<std::size_t>(hash & mask);
  const std::uint32_t* first = filed.data() + starts[slot];
  const std::uint32_t* last = filed.data() + starts[slot + 1];
  if (out.size() + static_cast<std::size_t>(last - first) > limit) return false;
  out.insert(out.end(), first, last);
  return true;
}

NameFinder::NameFinder(std::vector<const cpp::lang::String*> candidates)
    : names_(std::move(candidates)) {
  units_.reserve(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const cpp::lang::String& name = *names_[i];
    units_.push_back(unitSet(name));
    cpp::lang::String key = trimmed(name);
    if (!key.isEmpty()) byTrimmed_[std::move(key)].push_back(i);
  }
  nearTable_.build(names_, 0, 1);
  farTable_.build(names_, 2, 2);
}

const cpp::lang::String* NameFinder::nearest(const cpp::lang::String& name) const {
  // "[% title %]" for "title": the blanks are the slip.
  const auto same = byTrimmed_.find(trimmed(name));
  if (same != byTrimmed_.end()) {
    for (std::size_t i : same->second) {
      if (*names_[i] != name) return names_[i];
    }
  }
  const unsigned length = name.length();
  const unsigned allowed = std::min(length > 4 ? 2u : 1u, length == 0 ? 0u : length - 1);
  if (allowed == 0 || length > kLongestNear || names_.empty()) return nullptr;

  const std::uint64_t units = unitSet(name);
  std::uint32_t best = 0;
  unsigned bestDistance = allowed + 1;
  // Takes the nearest of `indexes` (sorted), the first in list order among
  // equals, skipping those in `done` (sorted).
  const auto weigh = [&](const std::vector<std::uint32_t>& indexes,
                         const std::vector<std::uint32_t>& done) {
    for (const std::uint32_t i : indexes) {
      if (std::binary_search(done.begin(), done.end(), i)) continue;
      const cpp::lang::String& candidate = *names_[i];
      const unsigned other = candidate.length();
      const unsigned gap = other > length ? other - length : length - other;
      const bool earlier = i < best;
      const unsigned reach = earlier ? bestDistance : bestDistance - 1;
      // One edit adds or removes at most one unit of each set.
      if (reach == 0 || gap > reach || bitCount(units ^ units_[i]) > 2 * reach ||
          candidate == name) {
        continue;
      }
      const unsigned distance = editDistance(name, candidate, reach);
      if (distance <= reach) {
        best = i;
        bestDistance = distance;
      }
    }
  };
  // Gathers the candidates filed in `table` under the strings the name
  // gives with `fewest` to `most` units deleted; false past the bound.
  std::size_t work = 0;
  const auto gather = [&](const DeletionTable& table, unsigned fewest, unsigned most,
                          std::vector<std::uint32_t>& out) {
    bool within = true;
    forEachDeletion(name, fewest, most, [&](std::uint64_t hash) {
      if (within) within = table.collect(hash, out, kMostCandidates);
    });
    work += deletionCount(length, fewest, most) + out.size();
    sortUnique(out);
    return within;
  };

  // Within one edit: at most one unit deleted on each side. The first such
  // candidate in list order is the nearest.
  std::vector<std::uint32_t> near;
  bool within = gather(nearTable_, 0, 1, near);
  if (within) {
    for (const std::uint32_t i : near) {
      if (oneEditApart(name, *names_[i])) {
        addNameSearchWork(work);
        return names_[i];
      }
    }
  }
  if (within && allowed == 2) {
    // Within two edits: up to two units deleted on each side.
    std::vector<std::uint32_t> far;
    within = gather(nearTable_, 2, 2, far) && gather(farTable_, 0, 2, far);
    if (within) {
      weigh(near, {});
      weigh(far, near);
    }
  }
  addNameSearchWork(work);
  if (!within || bestDistance > allowed) return nullptr;
  return names_[best];
}

}  // namespace htmlbuilder_detail
