// Allocation-failure injection for tests: replaces the global operator new
// family and, through the linker's --wrap, the malloc and free that the
// library's own objects call, so that the Nth allocation from a point on
// fails, and counts the blocks still live.
#pragma once

namespace testsupport {
namespace alloc {

enum class Mode {
  Once,       // only the Nth allocation fails
  FromThenOn  // the Nth and every later allocation fail
};

// From now on, the nth allocation (1 = the next one) fails as `mode` says:
// operator new throws std::bad_alloc, the nothrow forms and malloc give null.
void arm(unsigned long n, Mode mode) noexcept;
// Stops failing; returns whether a failure was injected since arm().
bool disarm() noexcept;
// Allocations seen since arm() (failed ones included).
unsigned long seen() noexcept;

// Blocks from operator new, and from the wrapped malloc, not yet released.
long long liveNewBlocks() noexcept;
long long liveMallocBlocks() noexcept;

}  // namespace alloc
}  // namespace testsupport
