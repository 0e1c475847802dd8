// OutputBuffer: growth, UTF-8 appends and handing the page over.
#include "text/OutputBuffer.h"

#include <cpp/text/UTF8Conversion.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// Blocks from this size on are taken whole 2 MiB pages at a time, aligned,
// and marked so that the kernel may back them with huge pages: a fresh page
// of many megabytes then costs one fault per 2 MiB instead of one per 4 KiB.
constexpr std::uint32_t kHugePage = std::uint32_t{2} << 20;

// A block of at least `bytes` bytes from malloc (posix_memalign for a large
// one, which free releases alike); `bytes` becomes the block's usable size.
char* allocateBlock(std::uint32_t& bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugePage) {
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

// Values up to this many units are first tried as ASCII in place.
constexpr std::uint32_t kShortValue = 256;

constexpr char kPageTooLong[] = "the page would be longer than 2147483647 bytes";

}  // namespace

PageTooLongError::PageTooLongError()
    : cpp::lang::Exception(cpp::lang::String(kPageTooLong)), std::length_error(kPageTooLong) {}

OutputBuffer::OutputBuffer(std::string& page) : target(&page) {
  adoptTarget(0);
}

OutputBuffer::~OutputBuffer() {
  if (target == nullptr) std::free(storageBegin);
}

void OutputBuffer::adoptTarget(std::uint32_t used) {
  // Filling the string to its capacity sets only the bytes past its old
  // length: for a string that held the last page, a little slack.
  target->resize(target->capacity());
  const std::size_t usable = std::min<std::size_t>(target->size(), kMaxStorage);
  storageBegin = &(*target)[0];
  contentEnd = storageBegin + used;
  storageEnd = storageBegin + (usable & ~std::size_t{7});
  blockEnd = storageBegin + usable;
}

void OutputBuffer::allocateInTarget(std::uint32_t bytes) {
  const std::uint32_t used = size();
  const std::uint32_t held = static_cast<std::uint32_t>(blockEnd - storageBegin);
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
  adoptTarget(used);
  storageEnd = storageBegin + bytes;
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

namespace {

// Writes the bytes of `n` units (at least 1) that are all below 0x80 to
// `out`, and says whether they were; what it writes otherwise is of no use.
// Loads of 8 units, the last of which may overlap the one before, cover
// the units, so nothing past them is read or written.
inline bool narrowAscii(const unsigned short* units, std::uint32_t n, char* out) noexcept {
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (std::uint32_t i = 0;; i += 8) {
      if (i > n - 8) i = n - 8;
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(eight, high), zero)) != 0xFFFF) {
        return false;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight, eight));
      if (i == n - 8) return true;
    }
  }
#endif
  unsigned bits = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    bits |= units[i];
    out[i] = static_cast<char>(units[i]);
  }
  return bits < 0x80;
}

// Writes the UTF-8 form of the `n` units at `units` to `out`, which has room
// for 3 bytes per unit, and its byte count to `count`; false, with `out`
// of no use, when a unit is a surrogate (the conversion pairs those).
inline bool encodeWithoutSurrogates(const unsigned short* units, std::uint32_t n, char* out,
                                    std::uint32_t& count) noexcept {
  char* o = out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned u = units[i];
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return false;
    } else {
      o = putUtf8Unit(u, o);
    }
  }
  count = static_cast<std::uint32_t>(o - out);
  return true;
}

}  // namespace

template <typename Write>
void OutputBuffer::commitWritten(std::uint32_t count, Write write) {
  if (count > room()) {
    const std::uintptr_t before = reinterpret_cast<std::uintptr_t>(storageBegin);
    growFor(count);
    if (reinterpret_cast<std::uintptr_t>(storageBegin) != before) write();
  }
  contentEnd += count;
}

void OutputBuffer::appendUtf8Converted(const cpp::lang::String& s) {
  const std::uint32_t length = s.length();
  if (length == 0) return;
  const std::uint32_t blockRoom = static_cast<std::uint32_t>(blockEnd - contentEnd);
  // Most values are short and ASCII: one byte per unit, no conversion needed.
  if (length <= kShortValue && length <= blockRoom && narrowAscii(s.data(), length, contentEnd)) {
    commitWritten(length, [&] { narrowAscii(s.data(), length, contentEnd); });
    return;
  }
  // A short value with letters past ASCII but no surrogate: encoded here,
  // as the conversion would, in one pass.
  std::uint32_t count = 0;
  if (length <= kShortValue && length <= blockRoom / 3 &&
      encodeWithoutSurrogates(s.data(), length, contentEnd, count)) {
    commitWritten(count, [&] { encodeWithoutSurrogates(s.data(), length, contentEnd, count); });
    return;
  }
  const cpp::text::UTF8Conversion conversion;
  if (blockRoom / 3 < length) {
    const std::uint32_t count = conversion.getCharCount(s);
    if (count > room()) growFor(count);
    contentEnd += conversion.toChar(s, contentEnd, room());
    return;
  }
  // No unit takes more than 3 bytes, so the block has room for the bytes
  // whatever they count: one pass writes and counts them.
  count = conversion.toChar(s, contentEnd, blockRoom);
  commitWritten(count, [&] { conversion.toChar(s, contentEnd, room()); });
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
