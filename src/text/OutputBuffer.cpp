// OutputBuffer: growth, UTF-8 appends and handing the page over.
#include "text/OutputBuffer.h"

#include "text/AsciiRuns.h"
#include "text/CpuFeatures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace htmlbuilder_detail {

namespace {

constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;

// n rounded up to a multiple of 8, checked against the 32-bit count limit.
std::uint32_t roundUp8(std::uint64_t n) {
  const std::uint64_t rounded = (n + 7) & ~std::uint64_t{7};
  if (rounded > kMaxCount) throw std::length_error("page buffer larger than 4 GiB");
  return static_cast<std::uint32_t>(rounded);
}

// Blocks from kHugeBlock on are taken whole 2 MiB pages at a time, aligned,
// and marked so that the kernel may back them with huge pages: a fresh page
// of many megabytes then costs one fault per 2 MiB instead of one per 4 KiB.
// Below it, glibc's malloc keeps a freed block for the next (its mmap
// threshold follows the largest block freed, up to 32 MiB on 64-bit),
// so a page of steady size reuses memory already faulted in, which no fresh
// huge page can beat; from it on malloc maps every block afresh anyway.
constexpr std::uint32_t kHugePage = std::uint32_t{2} << 20;
constexpr std::uint32_t kHugeBlock = sizeof(void*) == 8 ? std::uint32_t{32} << 20 : kHugePage;

// A block of at least `bytes` bytes from malloc (posix_memalign for a large
// one, which free releases alike); `bytes` becomes the block's usable size.
char* allocateBlock(std::uint32_t& bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugeBlock) {
    const std::uint64_t whole =
        (std::uint64_t{bytes} + kHugePage - 1) & ~std::uint64_t{kHugePage - 1};
    void* block = nullptr;
    if (whole <= OutputBuffer::kMaxStorage &&
        posix_memalign(&block, kHugePage, static_cast<std::size_t>(whole)) == 0) {
      // Only a hint: where huge pages are off or refused, the block is plain memory.
      ::madvise(block, static_cast<std::size_t>(whole), MADV_HUGEPAGE);
      bytes = static_cast<std::uint32_t>(whole);
      return static_cast<char*>(block);
    }
  }
#endif
  // At least one byte, so that a zero-capacity block is never a null block.
  void* block = std::malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<char*>(block);
}

constexpr char kPageTooLong[] = "the page would be longer than 2147483647 bytes";

}  // namespace

PageTooLongError::PageTooLongError()
    : cpp::lang::Exception(cpp::lang::String(kPageTooLong)), std::length_error(kPageTooLong) {}

OutputBuffer::OutputBuffer(std::string& page) : target(&page) {
  // The string's bytes, whatever they hold, are the first block: a string
  // that held the last page fits the next one of that size as it is.
  const std::size_t usable = std::min<std::size_t>(page.size(), kMaxStorage);
  storageBegin = contentEnd = &page[0];
  storageEnd = storageBegin + (usable & ~std::size_t{7});
  blockEnd = storageBegin + usable;
}

OutputBuffer::~OutputBuffer() {
  if (target == nullptr) std::free(storageBegin);
}

void OutputBuffer::allocateInTarget(std::uint32_t bytes) {
  const std::uint32_t used = size();
  const std::uint32_t held = static_cast<std::uint32_t>(blockEnd - storageBegin);
  if (bytes <= target->capacity()) {
    // Within the capacity: no allocation, the content stays where it is,
    // and only the bytes added are set.
    target->resize(bytes);
    storageEnd = blockEnd = storageBegin + bytes;
    return;
  }
  // As a malloc block: an eighth more for a first page, half more to grow.
  const std::uint64_t wanted =
      used == 0 ? std::uint64_t{bytes} + bytes / 8 : std::uint64_t{held} + held / 2;
  const std::uint64_t larger =
      std::max<std::uint64_t>(std::min<std::uint64_t>(wanted, OutputBuffer::kMaxStorage), bytes);
  target->resize(used);  // so that growing copies the content alone
  try {
    target->resize(static_cast<std::size_t>(larger));
  } catch (...) {
    target->resize(held);  // within the capacity it kept: no allocation
    throw;
  }
  storageBegin = &(*target)[0];
  contentEnd = storageBegin + used;
  storageEnd = storageBegin + bytes;
  blockEnd = storageBegin + larger;
}

void OutputBuffer::allocate(std::uint32_t n) {
  const std::uint32_t bytes = roundUp8(n);
  const std::uint32_t held = static_cast<std::uint32_t>(blockEnd - storageBegin);
  if (storageBegin != nullptr && bytes <= held) {
    storageEnd = storageBegin + bytes;
    return;
  }
  if (target != nullptr) {
    allocateInTarget(bytes);
    return;
  }
  // A first block has an eighth more than was asked for (the template's
  // size, say), so that a page a little longer than its template is never
  // copied; a block that must move grows by at least half. Neither goes
  // past the most a page can use.
  const std::uint64_t wanted =
      storageBegin == nullptr ? std::uint64_t{bytes} + bytes / 8 : std::uint64_t{held} + held / 2;
  const std::uint64_t larger = std::min<std::uint64_t>(wanted, OutputBuffer::kMaxStorage);
  std::uint32_t blockBytes = larger > bytes ? roundUp8(larger) : bytes;
  char* block = allocateBlock(blockBytes);
  const std::uint32_t used = size();
  if (used != 0) std::memcpy(block, storageBegin, used);
  std::free(storageBegin);
  storageBegin = block;
  contentEnd = block + used;
  storageEnd = block + bytes;
  blockEnd = block + blockBytes;
}

void OutputBuffer::reserve(std::uint32_t n) {
  if (storageBegin == nullptr) {
    allocate(n);
  } else {
    grow(n);
  }
}

void OutputBuffer::grow(std::uint32_t n) {
  if (n <= capacity()) return;
  if (storageBegin == nullptr) {
    reserve(n);
    return;
  }
  allocate(n);
}

void OutputBuffer::growFor(std::uint32_t needed) {
  if (std::uint64_t{size()} + needed > kMaxStorage) throw PageTooLongError();
  std::uint64_t amount = std::uint64_t{capacity()} + 2 * std::uint64_t{needed};
  if (amount > kMaxStorage) amount = kMaxStorage;  // more could never be used
  grow(static_cast<std::uint32_t>(amount));
}

std::uint64_t utf8Count(const unsigned short* units, std::uint32_t n) noexcept {
  std::uint64_t bytes = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

#if defined(HTMLBUILDER_AVX2_PATHS)
namespace {

HTMLBUILDER_AVX2 std::uint32_t narrowAsciiAvx2(const unsigned short* units, std::uint32_t n,
                                                char* out) noexcept {
  return walkUnitsAvx2(units, n, out, AnyAsciiBytes());
}

}  // namespace

std::uint32_t narrowAsciiWide(const unsigned short* units, std::uint32_t n, char* out) noexcept {
  return hasAvx2() ? narrowAsciiAvx2(units, n, out) : 0;
}
#else
std::uint32_t narrowAsciiWide(const unsigned short*, std::uint32_t, char*) noexcept {
  return 0;
}
#endif

char* OutputBuffer::countPast(char* written, std::uint64_t more) {
  const std::uint32_t kept = size();
  const std::uint64_t total = static_cast<std::uint64_t>(written - contentEnd) + more;
  if (total <= room()) return written;
  if (kept + total > kMaxStorage) throw PageTooLongError();
  const std::uint64_t amount =
      std::min<std::uint64_t>(std::uint64_t{capacity()} + 2 * total, kMaxStorage);
  const std::uint32_t pending = static_cast<std::uint32_t>(written - contentEnd);
  contentEnd = written;  // so that a block that moves takes them along
  try {
    grow(static_cast<std::uint32_t>(amount));
  } catch (...) {
    contentEnd = storageBegin + kept;
    throw;
  }
  contentEnd = storageBegin + kept;
  return contentEnd + pending;
}

void OutputBuffer::appendUtf8Converted(const cpp::lang::String& s) {
  const std::uint32_t n = s.length();
  // Where the capacity holds the value whatever it turns out to be.
  if (n >= 16 && room() / 3 >= n) {
    if (n >= 64) {
      appendLongUtf8(s.data(), n);
      return;
    }
#if defined(__SSE2__)
    if (narrowShortSse2(s.data(), n, contentEnd)) {
      contentEnd += n;
      return;
    }
#endif
  }
  appendUnits(s.data(), n, KeepAllUnits());
}

void OutputBuffer::appendLongUtf8(const unsigned short* units, std::uint32_t n) {
  // Straight to the wide narrowing, while the units are ASCII: no test on
  // their way but the room. The capacity holds the value whatever it turns
  // out to be, so counting it in two parts grows nothing. What is left
  // starts after an ASCII unit, so no surrogate pair is split.
  const std::uint32_t narrowed = narrowAsciiWide(units, n, contentEnd);
  contentEnd += narrowed;
  if (narrowed != n) appendUnits(units + narrowed, n - narrowed, KeepAllUnits());
}

void OutputBuffer::finish() {
  const std::uint32_t length = size();
  if (length > static_cast<std::uint32_t>(INT_MAX)) throw PageTooLongError();
  target->resize(length);
}

char* OutputBuffer::detach(int* outLength) {
  const std::uint32_t length = size();
  if (length > static_cast<std::uint32_t>(INT_MAX)) throw PageTooLongError();
  if (outLength != nullptr) *outLength = static_cast<int>(length);
  if (room() == 0) growFor(1);  // asks for capacity + 2
  *contentEnd = '\0';
  char* page = storageBegin;
  storageBegin = contentEnd = storageEnd = blockEnd = nullptr;
  return page;
}

}  // namespace htmlbuilder_detail
