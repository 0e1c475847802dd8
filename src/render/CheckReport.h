// The pieces of a check's report: findings as they are made (a byte
// offset, a severity, a code, a message), names quoted for messages, and the
// line and column of an offset.
#pragma once

#include <htmlbuilder/Check.h>

#include <cpp/lang/String.h>

#include <cstddef>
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
// backslashes escaped, and cut after 40 bytes (at a character's start).
// Example: quoted("a\nb") is "\"a\\nb\"".
std::string quoted(const char* first, const char* last);
std::string quoted(const std::string& bytes);

// The UTF-8 form of `text`.
std::string utf8Of(const cpp::lang::String& text);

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
  unsigned lastColumn_ = 1;
};

// The name among `candidates` closest to `name` by edit distance (an
// adjacent swap counts as one edit), when it is close enough to be a likely
// misspelling: at most one edit for names of up to four units, two for
// longer ones, and fewer edits than the name has units. A candidate that
// differs only by blanks at its ends comes first. Null otherwise.
// Example: nearestName("titel", {"title", "body"}) is "title".
const cpp::lang::String* nearestName(const cpp::lang::String& name,
                                     const std::vector<const cpp::lang::String*>& candidates);

}  // namespace htmlbuilder_detail
