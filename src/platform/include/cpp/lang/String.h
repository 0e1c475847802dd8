// cpp::lang::String: a sequence of 16-bit code units with a length.
//
// Text given as bytes is decoded from UTF-8; text given as code units is
// taken as it is. Strings of up to kInlineCapacity units live inside the
// object, so short keys and names never touch the heap. A std::string or
// std::string_view converts implicitly, and toUtf8() gives the UTF-8 bytes
// back:
//
//   const std::string name = "caf\xC3\xA9";
//   const String s = name;              // 4 units: c, a, f, U+00E9
//   const std::string back = s.toUtf8();  // == name
#pragma once

#include <cpp/Export.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace cpp {
namespace lang {

// Where a string's out-of-line storage comes from. A null allocator (the
// default) means the global operator new / delete.
class CPP_API IAllocator {
 public:
  virtual ~IAllocator();
  virtual void* allocate(std::size_t bytes) = 0;
  virtual void deallocate(void* block) = 0;
};

class CPP_API String {
 public:
  static constexpr unsigned kInlineCapacity = 24;

  explicit String(IAllocator* allocator = nullptr) noexcept;
  // Decodes NUL-terminated UTF-8, e.g. String("caf\xC3\xA9").length() == 4.
  String(const char* utf8);  // NOLINT(google-explicit-constructor): literals read naturally
  // Decodes `count` bytes of UTF-8 (NUL bytes included).
  String(const char* utf8, unsigned count);
  // Decode all of `utf8`, NUL bytes included, as assign(bytes, count) does;
  // e.g. String(std::string("a\0b", 3)).length() == 3. Throw
  // std::length_error for more than 0xFFFFFFFF bytes.
  String(const std::string& utf8);  // NOLINT(google-explicit-constructor): a string is a String
  String(std::string_view utf8);    // NOLINT(google-explicit-constructor)
  // A copy takes the source's allocator, then assign(source, 0, 0xFFFFFFFF).
  String(const String& other);
  String(String&& other) noexcept;
  ~String();

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;

  // Replaces the content by `count` units of `source` from `position`; a
  // count running past the end means "to the end".
  // Example: s.assign(String("hello"), 1, 3) gives "ell".
  String& assign(const String& source, unsigned position, unsigned count);
  // Replaces the content by NUL-terminated 16-bit text.
  String& assign(const unsigned short* units);
  // Replaces the content by `count` 16-bit units (NUL units included).
  String& assign(const unsigned short* units, unsigned count);
  // Replaces the content by `count` bytes decoded as UTF-8. ASCII gives one
  // unit per byte, a valid multi-byte sequence one unit (two for characters
  // beyond U+FFFF, as a surrogate pair), and every byte of an invalid
  // sequence one unit of its own value. Example: assign("\xC3\xA9", 2)
  // gives the single unit 0x00E9; assign("\xC3(", 2) gives 0x00C3, 0x0028.
  String& assign(const char* bytes, unsigned count);

  // Appends `count` units.
  String& append(const unsigned short* units, unsigned count);
  String& append(const String& other) { return append(other.data(), other.length()); }

  // Orders code unit by code unit; a proper prefix orders first. Returns a
  // negative number, 0 or a positive number.
  int compare(const String& other) const noexcept;
  // Compares units [position, position + count) of this string with
  // `otherLength` units of `other`, clamping the range to this string.
  int compare(unsigned position, unsigned count, const unsigned short* other,
              unsigned otherLength) const noexcept;

  // The code unit at `index`; `index` must be below length().
  unsigned short at(unsigned index) const noexcept { return data_[index]; }
  unsigned length() const noexcept { return length_; }
  bool isEmpty() const noexcept { return length_ == 0; }
  // The units, not NUL-terminated; valid until the string changes.
  const unsigned short* data() const noexcept { return data_; }
  IAllocator* getAllocator() const noexcept { return allocator_; }

  // The UTF-8 form, as a page shows it: a surrogate pair becomes one 4-byte
  // sequence, an unpaired surrogate U+FFFD, a NUL unit a NUL byte. Example:
  // String("caf\xC3\xA9").toUtf8() == "caf\xC3\xA9". Bytes that were not valid
  // UTF-8 when decoded do not come back as they were: String("\xFF") holds
  // the unit 0x00FF, whose UTF-8 form is C3 BF.
  std::string toUtf8() const;

  void swap(String& other) noexcept;

  friend bool operator==(const String& a, const String& b) noexcept { return a.compare(b) == 0; }
  friend bool operator!=(const String& a, const String& b) noexcept { return !(a == b); }
  friend bool operator<(const String& a, const String& b) noexcept { return a.compare(b) < 0; }

 private:
  bool isInline() const noexcept { return data_ == inline_; }
  // Makes room for `count` units, discarding the content when
  // `keepContent` is false. Leaves the string unchanged on failure.
  unsigned short* reserveUnits(unsigned count, bool keepContent);
  void release() noexcept;

  unsigned short* data_;
  unsigned length_;
  unsigned capacity_;
  IAllocator* allocator_;
  unsigned short inline_[kInlineCapacity];
};

}  // namespace lang
}  // namespace cpp
