// OutputBuffer: growth, UTF-8 appends and handing the page over.
#include "render/OutputBuffer.h"

#include <cpp/text/UTF8Conversion.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace htmlbuilder_detail {

namespace {

constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;

// n rounded up to a multiple of 8, checked against the 32-bit count limit.
std::uint32_t roundUp8(std::uint64_t n) {
  const std::uint64_t rounded = (n + 7) & ~std::uint64_t{7};
  if (rounded > kMaxCount) throw std::length_error("page buffer larger than 4 GiB");
  return static_cast<std::uint32_t>(rounded);
}

char* allocateBlock(std::uint32_t bytes) {
  // At least one byte, so that a zero-capacity block is never a null block.
  void* block = std::malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<char*>(block);
}

constexpr char kPageTooLong[] = "the page would be longer than 2147483647 bytes";

}  // namespace

PageTooLongError::PageTooLongError()
    : cpp::lang::Exception(cpp::lang::String(kPageTooLong)), std::length_error(kPageTooLong) {}

OutputBuffer::~OutputBuffer() {
  std::free(storageBegin);
}

void OutputBuffer::allocate(std::uint32_t n) {
  const std::uint32_t bytes = roundUp8(n);
  const std::uint32_t held = static_cast<std::uint32_t>(blockEnd - storageBegin);
  if (storageBegin != nullptr && bytes <= held) {
    storageEnd = storageBegin + bytes;
    return;
  }
  // A first block is what was asked for (the template's size, say); a block
  // that must move grows by at least half, up to the most a page can use.
  std::uint32_t blockBytes = bytes;
  if (storageBegin != nullptr) {
    const std::uint64_t larger = std::min<std::uint64_t>(std::uint64_t{held} + held / 2, OutputBuffer::kMaxStorage);
    if (larger > blockBytes) blockBytes = roundUp8(larger);
  }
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

void OutputBuffer::appendUtf8(const cpp::lang::String& s) {
  const std::uint32_t length = s.length();
  if (length == 0) return;
  const cpp::text::UTF8Conversion conversion;
  const std::uint32_t blockRoom = static_cast<std::uint32_t>(blockEnd - contentEnd);
  if (blockRoom / 3 < length) {
    const std::uint32_t count = conversion.getCharCount(s);
    if (count > room()) growFor(count);
    contentEnd += conversion.toChar(s, contentEnd, room());
    return;
  }
  // No unit takes more than 3 bytes, so the block has room for the bytes
  // whatever they count: one pass writes and counts them. The capacity then
  // grows as if they had been counted first; should the block move, the
  // bytes are written again behind the content it kept.
  const std::uint32_t count = conversion.toChar(s, contentEnd, blockRoom);
  if (count > room()) {
    const std::uintptr_t before = reinterpret_cast<std::uintptr_t>(storageBegin);
    growFor(count);
    if (reinterpret_cast<std::uintptr_t>(storageBegin) != before) {
      conversion.toChar(s, contentEnd, room());
    }
  }
  contentEnd += count;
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
