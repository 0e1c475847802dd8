// cpp::lang::String: small-string storage, UTF-8 decoding and ordering.
#include <cpp/lang/String.h>

#include "Utf8Decoding.h"

#include <cpp/text/UTF8Conversion.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace cpp {
namespace lang {

// Holds text as UTF-16 units, in an inline array while they fit and otherwise in a block from the
// string's allocator, or from operator new when that is null. Byte input goes through widenAscii
// and, from the first non-ASCII byte on, decodeUtf8; unit input is copied as it is. Growth goes
// through reserveUnits, and assign and append fill a second String and swap it in when unit input
// needs a larger block. The data pointer, capacity and allocator belong together, so release,
// reserveUnits and swap keep them in step.
IAllocator::~IAllocator() = default;

namespace {

inline bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

namespace detail {

// Writes at most one unit per input byte, so `out` needs room for `count` units. A byte that
// starts no valid sequence becomes invalidByteBase plus its value: 0xE9 gives 0x00E9 with base 0
// and 0xDCE9 with base 0xDC00.
unsigned decodeUtf8(const unsigned char* p, unsigned count, unsigned short* out,
                    unsigned short invalidByteBase) {
  const unsigned char* const end = p + count;
  unsigned short* o = out;
  while (p != end) {
    const unsigned c = *p;
    if (c < 0x80) {
      *o++ = static_cast<unsigned short>(c);
      ++p;
      continue;
    }
    const std::ptrdiff_t left = end - p;
    // Lead bytes C0 and C1 are left out because they could only encode values below 0x80, which
    // take one byte.
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && isContinuation(p[1])) {
      *o++ = static_cast<unsigned short>(((c & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
      continue;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && isContinuation(p[1]) && isContinuation(p[2])) {
      const unsigned cp = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      // Refuses overlong forms and encoded surrogates: E0 80 80 would give 0 and ED A0 80 would
      // give 0xD800.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        *o++ = static_cast<unsigned short>(cp);
        p += 3;
        continue;
      }
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && isContinuation(p[1]) && isContinuation(p[2]) &&
        isContinuation(p[3])) {
      const unsigned cp =
          ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        // F0 9F 98 80 is U+1F600: v is 0xF600, its upper ten bits 0x3D and its lower ten 0x200,
        // giving the pair D83D DE00.
        const unsigned v = cp - 0x10000;
        *o++ = static_cast<unsigned short>(0xD800 | (v >> 10));
        *o++ = static_cast<unsigned short>(0xDC00 | (v & 0x3FF));
        p += 4;
        continue;
      }
    }
    // Not a valid sequence: the byte is kept, as its own unit.
    *o++ = static_cast<unsigned short>(invalidByteBase + c);
    // Only one byte is passed over, so a valid character right after a broken sequence is still
    // decoded: E9 41 gives a unit for E9 and then 'A'.
    ++p;
  }
  return static_cast<unsigned>(o - out);
}

}  // namespace detail

namespace {

// The number of leading bytes of [p, p + count) below 0x80, each written to
// `out` as one unit. Keys and names are nearly always ASCII throughout.
unsigned widenAscii(const unsigned char* p, unsigned count, unsigned short* out) {
  unsigned i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, p + i, sizeof eight);
    // The mask picks the top bit of each of the eight bytes. A block with any of them set is left
    // to the loop below, which still takes the ASCII bytes ahead of the first other one.
    if ((eight & 0x8080808080808080ull) != 0) break;
    for (unsigned k = 0; k < 8; ++k) out[i + k] = p[i + k];
  }
  for (; i < count && p[i] < 0x80; ++i) out[i] = p[i];
  return i;
}

// Orders by unit value, and a prefix comes before the longer string. This is not code point order:
// U+1F600 starts with the unit 0xD83D and so sorts before U+FFFD.
int compareUnits(const unsigned short* a, unsigned aLength, const unsigned short* b,
                 unsigned bLength) noexcept {
  const unsigned n = aLength < bLength ? aLength : bLength;
  for (unsigned i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

// `size` as a count of bytes or units; a String holds at most 0xFFFFFFFF.
unsigned checkedCount(std::size_t size) {
  if constexpr (sizeof(std::size_t) > sizeof(unsigned)) {
    if (size > 0xFFFFFFFFu) throw std::length_error("string too long");
  }
  return static_cast<unsigned>(size);
}

unsigned unitLength(const unsigned short* units) {
  unsigned n = 0;
  while (units[n] != 0) ++n;
  return n;
}

}  // namespace

String::String(IAllocator* allocator) noexcept
    : data_(inline_), length_(0), capacity_(kInlineCapacity), allocator_(allocator) {}

String::String(const char* utf8) : String() {
  if (utf8 != nullptr) assign(utf8, static_cast<unsigned>(std::strlen(utf8)));
}

String::String(const char* utf8, unsigned count) : String() {
  assign(utf8, count);
}

String::String(const std::string& utf8) : String(std::string_view(utf8)) {}

String::String(std::string_view utf8) : String() {
  assign(utf8.data(), checkedCount(utf8.size()));
}

// The copy shares the allocator of `other`, whereas copy assignment keeps the allocator the target
// already has.
String::String(const String& other) : String(other.allocator_) {
  assign(other, 0, 0xFFFFFFFFu);
}

String::String(String&& other) noexcept : String(other.allocator_) {
  swap(other);
}

String::~String() {
  release();
}

String& String::operator=(const String& other) {
  if (this != &other) assign(other, 0, 0xFFFFFFFFu);
  return *this;
}

// The old content ends up in `moved` and is freed there with its own allocator; `other` is left
// empty, and this string takes over its allocator.
String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    String moved(std::move(other));
    swap(moved);
  }
  return *this;
}

void String::release() noexcept {
  if (!isInline()) {
    if (allocator_ != nullptr) {
      allocator_->deallocate(data_);
    } else {
      ::operator delete(data_);
    }
  }
  data_ = inline_;
  capacity_ = kInlineCapacity;
  length_ = 0;
}

unsigned short* String::reserveUnits(unsigned count, bool keepContent) {
  if (count <= capacity_) return data_;
  // Doubling keeps repeated appends cheap. When the doubled value wraps past 32 bits it is no
  // longer larger than capacity_, and the exact count is used instead.
  unsigned wanted = capacity_ * 2 > capacity_ ? capacity_ * 2 : count;
  if (wanted < count) wanted = count;
  // Only a 32-bit size_t can overflow here.
  const std::uint64_t wantedBytes = std::uint64_t{wanted} * sizeof(unsigned short);
  if (wantedBytes != static_cast<std::size_t>(wantedBytes))
    throw std::length_error("string too long");
  const std::size_t bytes = static_cast<std::size_t>(wantedBytes);
  void* block = allocator_ != nullptr ? allocator_->allocate(bytes) : ::operator new(bytes);
  if (block == nullptr) throw std::bad_alloc();
  unsigned short* units = static_cast<unsigned short*>(block);
  const unsigned keep = keepContent ? length_ : 0;
  if (keep != 0) std::memcpy(units, data_, keep * sizeof(unsigned short));
  // The old block goes only after the allocation has succeeded and the kept units are copied, so a
  // throw above leaves the string as it was. release also resets length_, which is why `keep` was
  // saved first.
  release();
  data_ = units;
  capacity_ = wanted;
  length_ = keep;
  return data_;
}

String& String::assign(const String& source, unsigned position, unsigned count) {
  if (position > source.length_) position = source.length_;
  // Compared against the remainder rather than as position + count, which could wrap; callers pass
  // 0xFFFFFFFF to mean the rest.
  if (count > source.length_ - position) count = source.length_ - position;
  return assign(source.data_ + position, count);
}

String& String::assign(const unsigned short* units) {
  return assign(units, units == nullptr ? 0 : unitLength(units));
}

String& String::assign(const unsigned short* units, unsigned count) {
  if (count <= capacity_) {
    // Also right when `units` lies inside this string.
    if (count != 0) std::memmove(data_, units, count * sizeof(unsigned short));
  } else {
    // `units` may point into this string's own storage, so the copy is made before swap hands the
    // old block to `fresh` to free.
    String fresh(allocator_);
    std::memcpy(fresh.reserveUnits(count, false), units, count * sizeof(unsigned short));
    fresh.length_ = count;
    swap(fresh);
    return *this;
  }
  length_ = count;
  return *this;
}

String& String::assign(const char* bytes, unsigned count) {
  if (count == 0 || bytes == nullptr) {
    // Storage is kept for later use; only the length drops.
    length_ = 0;
    return *this;
  }
  // One unit per byte is the upper bound, so reserving `count` units covers any decoding. The old
  // content is about to be overwritten and is not carried over.
  unsigned short* out = count <= capacity_ ? data_ : reserveUnits(count, false);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned ascii = widenAscii(p, count, out);
  length_ =
      ascii == count ? count : ascii + detail::decodeUtf8(p + ascii, count - ascii, out + ascii, 0);
  return *this;
}

String& String::append(const unsigned short* units, unsigned count) {
  if (count == 0) return *this;
  if (count > 0xFFFFFFFFu - length_) throw std::length_error("string too long");
  if (length_ + count > capacity_) {
    String fresh(allocator_);
    // reserveUnits leaves the length at 0 here, so it is set by hand once both parts are in place.
    // Appending a string to itself works because the old block lives until after the copies.
    unsigned short* out = fresh.reserveUnits(length_ + count, false);
    std::memcpy(out, data_, length_ * sizeof(unsigned short));
    std::memcpy(out + length_, units, count * sizeof(unsigned short));
    fresh.length_ = length_ + count;
    swap(fresh);
    return *this;
  }
  std::memmove(data_ + length_, units, count * sizeof(unsigned short));
  length_ += count;
  return *this;
}

std::string String::toUtf8() const {
  const cpp::text::UTF8Conversion conversion;
  // Two passes: the first sizes the buffer, the second fills it and returns the count that is
  // kept.
  std::string bytes(conversion.getCharCount(*this), '\0');
  if (!bytes.empty())
    bytes.resize(conversion.toChar(*this, &bytes[0], static_cast<unsigned>(bytes.size())));
  return bytes;
}

int String::compare(const String& other) const noexcept {
  return compareUnits(data_, length_, other.data_, other.length_);
}

int String::compare(unsigned position, unsigned count, const unsigned short* other,
                    unsigned otherLength) const noexcept {
  // A range reaching past the end is cut short, so a position beyond the end compares as an empty
  // string.
  if (position > length_) position = length_;
  if (count > length_ - position) count = length_ - position;
  return compareUnits(data_ + position, count, other, otherLength);
}

void String::swap(String& other) noexcept {
  if (this == &other) return;
  const bool thisInline = isInline();
  const bool otherInline = other.isInline();
  // Inline units cannot change hands by pointer, so they are copied, with this string's set aside
  // before being overwritten. Each data_ must end up at its own object's array or at the other's
  // block.
  unsigned short saved[kInlineCapacity];
  if (thisInline) std::memcpy(saved, inline_, length_ * sizeof(unsigned short));
  if (otherInline) {
    std::memcpy(inline_, other.inline_, other.length_ * sizeof(unsigned short));
  }
  unsigned short* const thisData = thisInline ? nullptr : data_;
  unsigned short* const otherData = otherInline ? nullptr : other.data_;
  data_ = otherInline ? inline_ : otherData;
  if (thisInline) {
    std::memcpy(other.inline_, saved, length_ * sizeof(unsigned short));
    other.data_ = other.inline_;
  } else {
    other.data_ = thisData;
  }
  // The lengths are swapped last because the copies above still need the old ones. The allocator
  // travels with its block, so that release gives the memory back where it came from.
  std::swap(length_, other.length_);
  std::swap(capacity_, other.capacity_);
  std::swap(allocator_, other.allocator_);
}

}  // namespace lang
}  // namespace cpp
