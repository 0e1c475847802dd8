// TemplateText: a template's bytes as it was read, the one type that holds
// them for every reader (a Template holds one and renders from it; a check
// reads one, a Template's own without copying it). Made by the one piece
// reader (TemplateRead.h), so that every tag lies in the piece it lies in
// when a page is built.
#pragma once

#include <cpp/io/InputStream.h>
#include <cpp/lang/String.h>
#include <htmlbuilder/Template.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace htmlbuilder_detail {

struct TemplateText {
  // The whole template. Its first markLength bytes stand for the byte-order
  // mark: offsets count it, but its bytes are not looked at (zeros here).
  std::string bytes;
  std::size_t markLength = 0;          // 0, 2 or 3
  std::vector<std::size_t> pieceEnds;  // offsets in `bytes`; the first piece starts at markLength

  std::size_t pieceBegin(std::size_t index) const noexcept {
    return index == 0 ? markLength : pieceEnds[index - 1];
  }
  // The bytes after the mark.
  std::size_t contentSize() const noexcept { return bytes.size() - markLength; }
};

// Reads a template from `stream` (from its position to its end) with the
// one piece reader. Throws what the stream throws; std::bad_alloc when
// memory fails (std::length_error for more bytes than memory can address).
TemplateText readTemplateText(cpp::io::InputStream& stream);

// Reads the template file at `path` exactly as buildHtml reads it: one
// open, the mark detected, reads of 65,536 bytes until the size the file had
// when opened is read or a read delivers nothing. Throws
// cpp::lang::Exception (the message buildHtml's error page would carry)
// when the file cannot be opened or read.
TemplateText readTemplateFile(const cpp::lang::String& path);

// The `size` bytes at `bytes`, cut into pieces as a file of those bytes is
// read.
// Example: 70,000 bytes without a mark give pieces ending at 65,536 and 70,000.
TemplateText templateFromBytes(const char* bytes, std::size_t size);

// The bytes and pieces `page` holds, as it was read (no bytes for a
// moved-from Template); no copy. Valid while `page` lives and is not moved
// from. Example: a Template::fromBytes of 70,000 bytes gives pieces ending
// at 65,536 and 70,000.
const TemplateText& textOfTemplate(const htmlbuilder::Template& page) noexcept;

struct EscapePolicy;
// How `page` escapes its values, from the options it was made with (none
// for a moved-from Template). Valid as textOfTemplate's answer is.
const EscapePolicy& policyOfTemplate(const htmlbuilder::Template& page) noexcept;

// What the template check keeps of a Template (defined by the check): the
// findings that its bytes and options decide whatever the data.
struct CheckKept;

// `make(page)`, made on the first call for this Template and kept with it
// for every later call (calls from many threads at once wait for the one
// that makes it; a throw from `make` leaves nothing kept). Null for a
// moved-from Template. Example: the contexts of a layout's placeholders are
// worked out once, not once per page checked against it.
const CheckKept* keptForCheck(const htmlbuilder::Template& page,
                              std::shared_ptr<const CheckKept> (*make)(const htmlbuilder::Template&));

// The line and column of the byte at `offset` (counting the mark), as the
// check counts them: lines end at LF, CRLF and a lone CR; a column is a byte
// that does not continue a UTF-8 sequence. Example: offset 4 of "a\nbc\xC3\xA9d"
// is line 2, column 3.
struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};
TextPosition positionIn(const TemplateText& text, std::size_t offset) noexcept;

}  // namespace htmlbuilder_detail
