// Quoting, positions and the nearest name for a check's findings.
#include "render/CheckReport.h"

#include <cpp/text/UTF8Conversion.h>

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

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two adjacent units each cost one.
unsigned editDistance(const cpp::lang::String& a, const cpp::lang::String& b) {
  const unsigned n = a.length();
  const unsigned m = b.length();
  std::vector<unsigned> before(m + 1), previous(m + 1), current(m + 1);
  for (unsigned j = 0; j <= m; ++j) previous[j] = j;
  for (unsigned i = 1; i <= n; ++i) {
    current[0] = i;
    for (unsigned j = 1; j <= m; ++j) {
      const unsigned cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
      unsigned best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1)) {
        best = std::min(best, before[j - 2] + 1);
      }
      current[j] = best;
    }
    before.swap(previous);
    previous.swap(current);
  }
  return previous[m];
}

bool isBlankUnit(unsigned short unit) noexcept {
  return unit == ' ' || unit == '\t';
}

// Whether `a` and `b` differ only by blanks at their start and end.
bool sameButBlanks(const cpp::lang::String& a, const cpp::lang::String& b) noexcept {
  unsigned aFirst = 0, aLast = a.length(), bFirst = 0, bLast = b.length();
  while (aFirst < aLast && isBlankUnit(a.at(aFirst))) ++aFirst;
  while (aLast > aFirst && isBlankUnit(a.at(aLast - 1))) --aLast;
  while (bFirst < bLast && isBlankUnit(b.at(bFirst))) ++bFirst;
  while (bLast > bFirst && isBlankUnit(b.at(bLast - 1))) --bLast;
  if (aLast - aFirst != bLast - bFirst || aLast == aFirst) return false;
  return a.compare(aFirst, aLast - aFirst, b.data() + bFirst, bLast - bFirst) == 0;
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

std::string utf8Of(const cpp::lang::String& text) {
  cpp::text::UTF8Conversion conversion;
  std::string bytes(conversion.getCharCount(text), '\0');
  if (!bytes.empty()) {
    bytes.resize(conversion.toChar(text, &bytes[0], static_cast<unsigned>(bytes.size())));
  }
  return bytes;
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

const cpp::lang::String* nearestName(const cpp::lang::String& name,
                                     const std::vector<const cpp::lang::String*>& candidates) {
  const unsigned length = name.length();
  const unsigned allowed = std::min(length > 4 ? 2u : 1u, length == 0 ? 0u : length - 1);
  const cpp::lang::String* best = nullptr;
  unsigned bestDistance = allowed + 1;
  for (const cpp::lang::String* candidate : candidates) {
    // "[% title %]" for "title": the blanks are the slip.
    if (*candidate != name && sameButBlanks(name, *candidate)) return candidate;
  }
  for (const cpp::lang::String* candidate : candidates) {
    const unsigned other = candidate->length();
    const unsigned gap = other > length ? other - length : length - other;
    if (gap >= bestDistance || *candidate == name) continue;
    const unsigned distance = editDistance(name, *candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace htmlbuilder_detail
