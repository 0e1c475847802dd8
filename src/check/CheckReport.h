// The pieces of a check's report: findings as they are made (a byte
// offset, a severity, a code, a message), names quoted for messages, and the
// line and column of an offset.
#pragma once

#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBlock.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace htmlbuilder_detail {

// A finding before its line and column are known.
struct RawFinding {
  std::size_t offset;
  htmlbuilder::Severity severity;
  const char* code;
  std::string message;
};

// The bytes [first, last) in double quotes, with control bytes, quotes and
// backslashes escaped, and cut after the first line break and after 40
// bytes (at a character's start).
// Example: quoted("a\nb") is "\"a\\n...\"", quoted("a\n") is "\"a\\n\"".
std::string quoted(const char* first, const char* last);
std::string quoted(const std::string& bytes);

// A byte as the messages name it: '<' for printable ASCII, "a line feed",
// "a carriage return", "a blank", "a tab", or "the byte 0x07".
std::string byteName(char byte);

// Lines and columns of the offsets of one file (see Check.h: Positions).
class LineIndex {
 public:
  LineIndex(const std::string& bytes, std::size_t markLength);
  // Sets the line and column of `finding.offset`; cheapest when the
  // offsets come in order.
  void locate(htmlbuilder::Finding& finding);

 private:
  const std::string& bytes_;
  std::size_t markLength_;
  std::vector<std::size_t> lineStarts_;
  std::size_t lastLine_ = 0;  // the last offset located, its line and column
  std::size_t lastOffset_ = 0;
  std::uint64_t lastColumn_ = 1;
};

// The column of `last` on a line where `first` is at column `column`:
// each byte from `first` up to `last` that starts a character adds one.
// Example: columnAfter(1, "a\xC3\xA9b", end) is 4 when end is the "b"+1.
std::uint64_t columnAfter(std::uint64_t column, const char* first, const char* last) noexcept;

// A hash of all of a name's units (FNV-1a), for tables of names that may
// share the item hash's few sampled units ("x12345", "x12354").
struct NameHash {
  std::size_t operator()(const cpp::lang::String& name) const noexcept {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned i = 0; i < name.length(); ++i) hash = (hash ^ name.at(i)) * 1099511628211ull;
    return static_cast<std::size_t>(hash);
  }
};

// Finds, among a fixed list of candidate names, the one closest to a name
// by edit distance (an adjacent swap counts as one edit), when it is close
// enough to be a likely misspelling: at most one edit for names of up to
// four units, two for longer ones, and fewer edits than the name has units.
// A candidate that differs only by blanks at its ends comes first.
//
// Made once per list, so that each lookup costs about the same whatever the
// list's size: every candidate is filed under each string it gives with up
// to two units deleted (two names within two edits give a common string
// so; within one edit, one with at most one deletion each), and a lookup
// weighs only the candidates filed under the strings the name gives: first
// those within one deletion, then, when none is one edit away, those within
// two. Names of more than kLongestNear units are never near, and a lookup
// that meets more than kMostCandidates different candidates, or reads more
// than kMostFilings filings, makes no suggestion (a list of near-anagrams or
// of names that differ in one unit only: past that, any one is a guess).
// Example: NameFinder({"title", "body"}).nearest("titel") is "title".
//
// A finder keeps scratch space for its lookups: one finder serves one
// thread at a time.
class NameFinder {
 public:
  static constexpr unsigned kLongestNear = 40;
  static constexpr std::size_t kMostCandidates = 64;
  static constexpr std::size_t kMostFilings = 1024;

  explicit NameFinder(std::vector<const cpp::lang::String*> candidates);

  // The nearest candidate, or null; the first in list order among equals.
  const cpp::lang::String* nearest(const cpp::lang::String& name) const;

  // The work done so far: one unit per string filed, per variant made, per
  // filing read and per candidate met, so that a check can tell what its
  // searches cost against the size of its input.
  std::uint64_t work() const noexcept { return work_; }

 private:
  // Candidate indexes by the hash of the strings they give: slot s holds
  // filed[starts[s], starts[s + 1]), in list order, the candidates filed
  // under the strings whose hash ends in s.
  struct HashTable {
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> filed;
    std::uint64_t mask = 0;

    // Files candidate i under each hash in hashes[ends[i - 1], ends[i]);
    // returns the work done.
    std::uint64_t build(const std::vector<std::uint64_t>& hashes,
                        const std::vector<std::size_t>& ends);
    const std::uint32_t* begin(std::uint64_t hash) const {
      return filed.data() + starts[hash & mask];
    }
    const std::uint32_t* end(std::uint64_t hash) const {
      return filed.data() + starts[(hash & mask) + 1];
    }
  };

  // Files every candidate in `table` under the strings it gives with up to
  // `most` units deleted.
  void buildDeletions(HashTable& table, unsigned most) const;
  // Adds the candidates filed in `table` under `hashes` to candidates_ (each
  // once); false past the bounds.
  bool gather(const HashTable& table, const std::vector<std::uint64_t>& hashes,
              std::size_t& filingsRead) const;
  const cpp::lang::String* sameButBlanks(const cpp::lang::String& name) const;

  std::vector<const cpp::lang::String*> names_;
  std::vector<std::uint64_t> units_;  // per candidate: bit (unit % 64) for each unit
  HashTable trimmedTable_;            // each name without the blanks at its ends
  HashTable nearTable_;               // no unit or one unit deleted
  mutable HashTable fullTable_;       // up to two units deleted, made on first need
  bool blankEnds_ = false;            // whether a candidate has blanks at an end
  // Lookup scratch: the candidates met, and per candidate the lookup that
  // last met it.
  mutable std::vector<std::uint32_t> candidates_;
  mutable std::vector<std::uint32_t> metBy_;
  mutable std::uint32_t lookups_ = 0;
  mutable std::vector<std::uint64_t> variants_;
  mutable std::uint64_t work_ = 0;
};

}  // namespace htmlbuilder_detail
