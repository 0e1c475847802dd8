// A template's bytes as a check reads them: the byte-order mark's place,
// then the pieces that a build's reads deliver, in which tags are
// recognised. Read by the same code as buildHtml and Template (TemplateRead.h).
#pragma once

#include <cpp/lang/String.h>
#include <htmlbuilder/Template.h>

#include <cstddef>
#include <string>
#include <vector>

namespace htmlbuilder_detail {

struct TemplateText {
  // The whole template. Its first markLength bytes stand for the byte-order
  // mark: offsets count it, but its bytes are not looked at (a file's are
  // zeros here).
  std::string bytes;
  std::size_t markLength = 0;          // 0, 2 or 3
  std::vector<std::size_t> pieceEnds;  // offsets in `bytes`; the first piece starts at markLength

  std::size_t pieceBegin(std::size_t index) const noexcept {
    return index == 0 ? markLength : pieceEnds[index - 1];
  }
};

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

// The bytes and pieces of `page` as it was read (nothing for a moved-from
// Template). Example: a Template::fromBytes of 70,000 bytes gives pieces
// ending at 65,536 and 70,000.
TemplateText textOfTemplate(const htmlbuilder::Template& page);

}  // namespace htmlbuilder_detail
