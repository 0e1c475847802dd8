// Quoting, positions and the nearest name for a check's findings.
#include "render/CheckReport.h"

#include <algorithm>
#include <cstdio>

namespace htmlbuilder_detail {

namespace {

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

}  // namespace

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
  unsigned column = 1;
  // Findings come in order: on the line of the last one, count on from it.
  if (line == lastLine_ && offset >= lastOffset_ && lastOffset_ >= start) {
    start = lastOffset_;
    column = lastColumn_;
  }
  for (std::size_t i = start; i < offset; ++i) {
    if (!continuesCharacter(static_cast<unsigned char>(bytes_[i]))) ++column;
  }
  lastLine_ = line;
  lastOffset_ = offset;
  lastColumn_ = column;
  finding.line = static_cast<unsigned>(line);
  finding.column = column;
}

NameFinder::NameFinder(std::vector<const cpp::lang::String*> candidates)
    : names_(std::move(candidates)) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const cpp::lang::String& name = *names_[i];
    byLength_[name.length()].push_back(Candidate{&name, unitSet(name), i});
    cpp::lang::String key = trimmed(name);
    if (!key.isEmpty()) byTrimmed_[std::move(key)].push_back(i);
  }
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
  const std::uint64_t units = unitSet(name);
  const Candidate* best = nullptr;
  unsigned bestDistance = allowed + 1;
  for (unsigned other = length > allowed ? length - allowed : 0; other <= length + allowed;
       ++other) {
    const auto bucket = byLength_.find(other);
    if (bucket == byLength_.end()) continue;
    const unsigned gap = other > length ? other - length : length - other;
    for (const Candidate& candidate : bucket->second) {
      // Wanted: nearer than the best so far, or as near and earlier in the
      // list. Each bucket is in list order.
      const bool earlier = best != nullptr && candidate.index < best->index;
      const unsigned reach = earlier ? bestDistance : bestDistance - 1;
      if (reach == 0) {
        if (best != nullptr && !earlier) break;
        continue;
      }
      if (gap > reach) continue;
      // One edit adds or removes at most one unit of each set.
      if (bitCount(units ^ candidate.units) > 2 * reach || *candidate.name == name) continue;
      const unsigned distance = editDistance(name, *candidate.name, reach);
      if (distance <= reach) {
        best = &candidate;
        bestDistance = distance;
      }
    }
  }
  return best != nullptr ? best->name : nullptr;
}

}  // namespace htmlbuilder_detail
