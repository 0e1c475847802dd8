// The size of the pieces a template is read in, for the tests and the fuzz
// target that put tags at the boundaries between them.
#pragma once

#include <cstddef>

namespace testsupport {

// buildHtml reads a template in pieces of this many bytes (after its
// byte-order mark) and recognises a tag only within one piece.
constexpr std::size_t kPiece = 65536;

}  // namespace testsupport
