// The replaced operator new family and the wrapped malloc/free behind
// FailingAllocator.h. Link with -Wl,--wrap=malloc,--wrap=free.
#include "faults/FailingAllocator.h"

#include <atomic>
#include <cstddef>
#include <new>

extern "C" {
// With --wrap=malloc the linker sends calls of malloc to __wrap_malloc and binds __real_malloc to
// the real one; free goes the same way. The names must match exactly, hence extern "C".
void* __real_malloc(std::size_t size);
void __real_free(void* block);
void* __wrap_malloc(std::size_t size);
void __wrap_free(void* block);
}

namespace testsupport {
namespace alloc {

namespace {

// Constant initial values set these up before any constructor runs, which matters because operator
// new can be called during static initialization.
std::atomic<bool> armed{false};
std::atomic<bool> fired{false};
std::atomic<unsigned long> target{0};
std::atomic<unsigned long> counted{0};
std::atomic<Mode> mode{Mode::Once};
// The two live counts run whether armed or not and arm does not reset them, so a leak shows as a
// difference between two readings.
std::atomic<long long> liveNew{0};
std::atomic<long long> liveMalloc{0};

// Counts one allocation and tells whether it is to fail.
bool shouldFail() noexcept {
  // Allocations made while disarmed are not numbered, so seen() covers armed ones only.
  if (!armed.load(std::memory_order_relaxed)) return false;
  const unsigned long n = counted.fetch_add(1) + 1;
  const unsigned long at = target.load();
  // Numbers start at 1. With a target of 3, Mode::Once fails the third allocation alone, and the
  // other branch fails the third and those after it.
  const bool fail = mode.load() == Mode::Once ? n == at : n >= at;
  if (fail) fired.store(true);
  return fail;
}

void* allocateNew(std::size_t size) noexcept {
  if (shouldFail()) return nullptr;
  // Calls the real malloc, or one new would be counted as a malloc too. Size 0 becomes 1 because
  // malloc(0) may return null, which here means failure.
  void* block = __real_malloc(size != 0 ? size : 1);
  if (block != nullptr) liveNew.fetch_add(1);
  return block;
}

void releaseNew(void* block) noexcept {
  if (block == nullptr) return;
  liveNew.fetch_sub(1);
  __real_free(block);
}

}  // namespace

// Starts the numbering afresh. The switch is set last, once count, target and mode are in place.
void arm(unsigned long n, Mode m) noexcept {
  counted.store(0);
  target.store(n);
  mode.store(m);
  fired.store(false);
  armed.store(true);
}

// Tells whether a failure was dealt out since arm. The count is kept, so seen() can still be read
// afterwards.
bool disarm() noexcept {
  armed.store(false);
  return fired.load();
}

unsigned long seen() noexcept {
  return counted.load();
}

long long liveNewBlocks() noexcept {
  return liveNew.load();
}

long long liveMallocBlocks() noexcept {
  return liveMalloc.load();
}

}  // namespace alloc
}  // namespace testsupport

using testsupport::alloc::allocateNew;
using testsupport::alloc::releaseNew;

extern "C" void* __wrap_malloc(std::size_t size) {
  if (testsupport::alloc::shouldFail()) return nullptr;
  void* block = __real_malloc(size);
  // Only blocks really handed out are counted, to match __wrap_free, which leaves null uncounted.
  if (block != nullptr) testsupport::alloc::liveMalloc.fetch_add(1);
  return block;
}

extern "C" void __wrap_free(void* block) {
  if (block != nullptr) testsupport::alloc::liveMalloc.fetch_sub(1);
  __real_free(block);
}

void* operator new(std::size_t size) {
  void* block = allocateNew(size);
  // The throwing forms may not return null, so a failure becomes bad_alloc here, while the nothrow
  // forms below pass the null on.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* operator new[](std::size_t size) {
  void* block = allocateNew(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateNew(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateNew(size);
}

// All the delete forms end in releaseNew, so whichever one the compiler picks, liveNew drops by
// one for each block. The size given to some of them is not needed.
void operator delete(void* block) noexcept {
  releaseNew(block);
}

void operator delete[](void* block) noexcept {
  releaseNew(block);
}

void operator delete(void* block, std::size_t) noexcept {
  releaseNew(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  releaseNew(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  releaseNew(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
  releaseNew(block);
}
