// A hook into the system's read(): runs an action just before a chosen
// piece read of one file, so that a test can change the file between the
// moment its size was asked and the reads.
#pragma once

#include "support/Piece.h"

#include <functional>
#include <string>

namespace testsupport {
namespace readhook {

// Before the `nth` read (1 = the first) of a whole piece (kPiece bytes; the
// byte-order mark check asks for fewer and is not counted) from the
// file at `path`, runs `action` once. Replaces an earlier arming.
void arm(const std::string& path, int nth, std::function<void()> action);
// Forgets the arming; returns whether the action ran.
bool disarm();

}  // namespace readhook
}  // namespace testsupport
