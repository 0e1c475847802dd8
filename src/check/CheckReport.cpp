// Quoting, positions and the nearest name for a check's findings.
#include "check/CheckReport.h"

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

// The positions of each unit in a name of at most 64 units, as bits: the
// pattern of a bit-parallel edit distance.
class UnitPositions {
 public:
  explicit UnitPositions(const cpp::lang::String& name) : length_(name.length()) {
    for (unsigned i = 0; i < length_; ++i) {
      const unsigned short unit = name.at(i);
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (unit < kAscii) {
        ascii_[unit] |= bit;
        continue;
      }
      unsigned k = 0;
      while (k < others_ && otherUnits_[k] != unit) ++k;
      if (k == others_) otherUnits_[others_++] = unit;
      otherBits_[k] |= bit;
    }
  }
  std::uint64_t of(unsigned short unit) const noexcept {
    if (unit < kAscii) return ascii_[unit];
    for (unsigned k = 0; k < others_; ++k) {
      if (otherUnits_[k] == unit) return otherBits_[k];
    }
    return 0;
  }
  unsigned length() const noexcept { return length_; }

 private:
  static constexpr unsigned kAscii = 128;
  static constexpr unsigned kMost = NameFinder::kLongestNear;
  unsigned length_;
  unsigned others_ = 0;
  std::uint64_t ascii_[kAscii] = {};
  unsigned short otherUnits_[kMost] = {};
  std::uint64_t otherBits_[kMost] = {};
};

// Optimal string alignment distance (insertions, deletions, substitutions
// and swaps of two adjacent units each cost one) between the name of
// `pattern` and `text`: Myers' bit-parallel distance with Hyyro's step for
// swaps, one column of the table per unit of `text`.
unsigned editDistance(const UnitPositions& pattern, const cpp::lang::String& text) noexcept {
  const unsigned m = pattern.length();
  if (m == 0) return text.length();
  const std::uint64_t all = m == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1;
  const std::uint64_t last = std::uint64_t{1} << (m - 1);
  std::uint64_t vp = all;  // vertical deltas of the column: +1, -1
  std::uint64_t vn = 0;
  std::uint64_t d0 = 0;  // the diagonal zero deltas of the last column
  std::uint64_t pmBefore = 0;
  unsigned score = m;
  for (unsigned j = 0; j < text.length(); ++j) {
    const std::uint64_t pm = pattern.of(text.at(j));
    const std::uint64_t swap = (((~d0) & pm) << 1) & pmBefore;
    d0 = ((((pm & vp) + vp) ^ vp) | pm | vn | swap) & all;
    const std::uint64_t hp = (vn | ~(d0 | vp)) & all;
    const std::uint64_t hn = vp & d0;
    if (hp & last) ++score;
    if (hn & last) --score;
    const std::uint64_t shifted = (hp << 1) | 1;
    vn = shifted & d0;
    vp = ((hn << 1) | ~(shifted | d0)) & all;
    pmBefore = pm;
  }
  return score;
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

// The units of `name` without the blanks at its start and end: [first, last).
void trimmedRange(const cpp::lang::String& name, unsigned& first, unsigned& last) noexcept {
  first = 0;
  last = name.length();
  while (first < last && isBlankUnit(name.at(first))) ++first;
  while (last > first && isBlankUnit(name.at(last - 1))) --last;
}

bool sameUnits(const cpp::lang::String& a, unsigned aFirst, const cpp::lang::String& b,
               unsigned bFirst, unsigned count) noexcept {
  for (unsigned k = 0; k < count; ++k) {
    if (a.at(aFirst + k) != b.at(bFirst + k)) return false;
  }
  return true;
}

constexpr std::uint64_t kHashBase = 0x9E3779B97F4A7C15ull;

// Mixes a polynomial hash of units with their count (splitmix64's finish).
std::uint64_t finishHash(std::uint64_t hash, unsigned length) noexcept {
  hash += length * 0xC2B2AE3D27D4EB4Full;
  hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
  hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
  return hash ^ (hash >> 31);
}

// The hash of units [first, last) of `name`.
std::uint64_t rangeHash(const cpp::lang::String& name, unsigned first, unsigned last) noexcept {
  std::uint64_t hash = 0;
  for (unsigned k = first; k < last; ++k) hash = hash * kHashBase + name.at(k) + 1u;
  return finishHash(hash, last - first);
}

// Sets `out` to the hashes of the strings `name` gives with `fewest` to
// `most` (at most two) units deleted: the name itself, each one-unit
// deletion, each two-unit one (a string that deleting equal neighbours
// repeats, once). Equal strings have equal hashes; a name has at most
// NameFinder::kLongestNear units.
void deletionHashes(const cpp::lang::String& name, unsigned fewest, unsigned most,
                    std::vector<std::uint64_t>& out) {
  constexpr unsigned kMost = NameFinder::kLongestNear + 1;
  const unsigned n = name.length();
  std::uint64_t prefix[kMost];  // prefix[k]: the hash of the first k units
  std::uint64_t power[kMost];   // kHashBase to the k
  prefix[0] = 0;
  power[0] = 1;
  for (unsigned k = 0; k < n; ++k) {
    prefix[k + 1] = prefix[k] * kHashBase + name.at(k) + 1u;
    power[k + 1] = power[k] * kHashBase;
  }
  const auto range = [&](unsigned a, unsigned b) { return prefix[b] - prefix[a] * power[b - a]; };
  out.clear();
  if (fewest == 0) out.push_back(finishHash(prefix[n], n));
  if (fewest <= 1 && most >= 1) {
    for (unsigned i = 0; i < n; ++i) {
      // Deleting either of two equal neighbours gives the same string.
      if (i > 0 && name.at(i) == name.at(i - 1)) continue;
      out.push_back(finishHash(range(0, i) * power[n - i - 1] + range(i + 1, n), n - 1));
    }
  }
  if (most >= 2) {
    for (unsigned i = 0; i < n; ++i) {
      if (i > 0 && name.at(i) == name.at(i - 1)) continue;
      for (unsigned j = i + 1; j < n; ++j) {
        if (j > i + 1 && name.at(j) == name.at(j - 1)) continue;
        out.push_back(finishHash(
            range(0, i) * power[n - i - 2] + range(i + 1, j) * power[n - j - 1] + range(j + 1, n),
            n - 2));
      }
    }
  }
}

}  // namespace

std::string quoted(const char* first, const char* last) {
  const char* shown = last;
  const char* lineEnd = std::find(first, last, '\n');
  if (lineEnd != last && lineEnd + 1 != last) {
    shown = lineEnd + 1;  // one line at most: a run past a missing "%]" stays short
  }
  if (static_cast<std::size_t>(shown - first) > kQuotedBytes) {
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

std::uint64_t NameFinder::HashTable::build(const std::vector<std::uint64_t>& hashes,
                                           const std::vector<std::size_t>& ends) {
  std::size_t slots = 1;
  while (slots < hashes.size()) slots *= 2;
  mask = slots - 1;
  // Counted, then filed from the back, each slot's start moving down from
  // its end: each slot's candidates in list order.
  starts.assign(slots + 1, 0);
  for (const std::uint64_t hash : hashes) ++starts[hash & mask];
  for (std::size_t s = 0; s < slots; ++s) starts[s + 1] += starts[s];
  filed.resize(hashes.size());
  std::size_t k = hashes.size();
  for (std::size_t i = ends.size(); i-- > 0;) {
    const std::size_t first = i == 0 ? 0 : ends[i - 1];
    while (k > first) {
      --k;
      filed[--starts[hashes[k] & mask]] = static_cast<std::uint32_t>(i);
    }
  }
  return hashes.size() + ends.size();
}

NameFinder::NameFinder(std::vector<const cpp::lang::String*> candidates)
    : names_(std::move(candidates)), metBy_(names_.size(), 0) {
  units_.reserve(names_.size());
  std::vector<std::uint64_t> trimmed;
  std::vector<std::size_t> trimmedEnds;
  trimmed.reserve(names_.size());
  for (const cpp::lang::String* name : names_) {
    units_.push_back(unitSet(*name));
    unsigned first = 0;
    unsigned last = 0;
    trimmedRange(*name, first, last);
    if (first != last) trimmed.push_back(rangeHash(*name, first, last));
    if (first != 0 || last != name->length()) blankEnds_ = true;
    trimmedEnds.push_back(trimmed.size());
  }
  work_ += trimmedTable_.build(trimmed, trimmedEnds);
  buildDeletions(nearTable_, 1);
}

void NameFinder::buildDeletions(HashTable& table, unsigned most) const {
  // Counted first: a name of n units gives at most 1 + n + n(n-1)/2 strings.
  std::size_t mostStrings = 0;
  for (const cpp::lang::String* name : names_) {
    const std::size_t n = name->length();
    if (n <= kLongestNear) mostStrings += 1 + n + (most > 1 ? n * (n - 1) / 2 : 0);
  }
  std::vector<std::uint64_t> deletions;
  deletions.reserve(mostStrings);
  std::vector<std::size_t> ends;
  ends.reserve(names_.size());
  for (const cpp::lang::String* name : names_) {
    if (name->length() <= kLongestNear) {
      deletionHashes(*name, 0, most, variants_);
      deletions.insert(deletions.end(), variants_.begin(), variants_.end());
    }
    ends.push_back(deletions.size());
  }
  work_ += table.build(deletions, ends);
}

// "[% title %]" for "title": the blanks are the slip.
const cpp::lang::String* NameFinder::sameButBlanks(const cpp::lang::String& name) const {
  unsigned first = 0;
  unsigned last = 0;
  trimmedRange(name, first, last);
  // Names alike but for blanks: one of them has blanks at its ends.
  const bool blanks = first != 0 || last != name.length();
  if (first == last || names_.empty() || !(blanks || blankEnds_)) return nullptr;
  const std::uint64_t hash = rangeHash(name, first, last);
  for (const std::uint32_t* p = trimmedTable_.begin(hash); p != trimmedTable_.end(hash); ++p) {
    const cpp::lang::String& candidate = *names_[*p];
    unsigned cFirst = 0;
    unsigned cLast = 0;
    trimmedRange(candidate, cFirst, cLast);
    if (cLast - cFirst == last - first && sameUnits(candidate, cFirst, name, first, last - first) &&
        candidate != name) {
      return &candidate;
    }
  }
  return nullptr;
}

bool NameFinder::gather(const HashTable& table, const std::vector<std::uint64_t>& hashes,
                        std::size_t& filingsRead) const {
  // The slots lie anywhere in a large table: ask for them all at once.
  for (const std::uint64_t hash : hashes) __builtin_prefetch(&table.starts[hash & table.mask]);
  // Past the bound of filings whatever is met on the way: the filings
  // themselves need not be read.
  std::size_t filings = 0;
  for (const std::uint64_t hash : hashes) {
    filings += static_cast<std::size_t>(table.end(hash) - table.begin(hash));
  }
  if (filingsRead + filings > kMostFilings) {
    filingsRead += filings;
    return false;
  }
  for (const std::uint64_t hash : hashes) {
    const std::uint32_t* first = table.begin(hash);
    const std::uint32_t* last = table.end(hash);
    filingsRead += static_cast<std::size_t>(last - first);
    if (filingsRead > kMostFilings) return false;
    for (; first != last; ++first) {
      if (metBy_[*first] == lookups_) continue;
      metBy_[*first] = lookups_;
      candidates_.push_back(*first);
    }
    if (candidates_.size() > kMostCandidates) return false;
  }
  return true;
}

const cpp::lang::String* NameFinder::nearest(const cpp::lang::String& name) const {
  if (const cpp::lang::String* same = sameButBlanks(name)) return same;
  const unsigned length = name.length();
  const unsigned allowed = std::min(length > 4 ? 2u : 1u, length == 0 ? 0u : length - 1);
  if (allowed == 0 || length > kLongestNear || names_.empty()) return nullptr;

  if (++lookups_ == 0) {  // wrapped: no candidate may look met
    std::fill(metBy_.begin(), metBy_.end(), 0);
    lookups_ = 1;
  }
  candidates_.clear();
  std::size_t filingsRead = 0;
  std::size_t variantsMade = 0;
  const auto finish = [&](const cpp::lang::String* found) {
    work_ += variantsMade + filingsRead + candidates_.size();
    return found;
  };

  // Within one edit: at most one unit deleted on each side. The first such
  // candidate in list order is the nearest.
  deletionHashes(name, 0, 1, variants_);
  variantsMade += variants_.size();
  if (!gather(nearTable_, variants_, filingsRead)) return finish(nullptr);
  std::uint32_t best = static_cast<std::uint32_t>(names_.size());
  for (const std::uint32_t i : candidates_) {
    if (i < best && oneEditApart(name, *names_[i])) best = i;
  }
  if (best != names_.size()) return finish(names_[best]);
  if (allowed < 2) return finish(nullptr);

  // Within two edits: up to two units deleted on each side. None is one
  // edit away, so the first two edits away is the nearest. Most lookups
  // end above, so the table of two deletions is made on first need.
  if (fullTable_.starts.empty()) buildDeletions(fullTable_, 2);
  deletionHashes(name, 0, 2, variants_);
  variantsMade += variants_.size();
  if (!gather(fullTable_, variants_, filingsRead)) return finish(nullptr);
  const std::uint64_t units = unitSet(name);
  const UnitPositions pattern(name);
  for (const std::uint32_t i : candidates_) {
    const cpp::lang::String& candidate = *names_[i];
    const unsigned other = candidate.length();
    const unsigned gap = other > length ? other - length : length - other;
    // One edit adds or removes at most one unit of each set.
    if (i > best || gap > 2 || bitCount(units ^ units_[i]) > 4) continue;
    if (editDistance(pattern, candidate) == 2) best = i;
  }
  return finish(best == names_.size() ? nullptr : names_[best]);
}

}  // namespace htmlbuilder_detail
