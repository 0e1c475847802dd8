// HtmlBlock: one set of items (key/value Strings) of a page, and KeyMap, the
// hash map that holds them.
#pragma once

#include <htmlbuilder/Export.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <unordered_map>

// The item-key hash: 0xDEADBEEF plus at most 15 code units sampled at an even
// stride, so a long key costs no more than a short one.
// Examples: hashString("") == 0xDEADBEEF; hashString("abc") == 0xDEADC015.
HTMLBUILDER_API unsigned hashString(const cpp::lang::String& key) noexcept;

// KeyMap's hash: every code unit of the key, four at a time, through a
// multiply-and-shift mix and a final avalanche, so that keys which differ
// anywhere (numbered keys "k0" ... "k999999", anagrams) spread over the
// buckets and adding n keys costs O(n). hashString, which samples at most
// 15 units and sums them, stays for callers who use it; the map does not.
// Example: KeyMapHash()("k12") != KeyMapHash()("k21").
//
// Defined in the library, never inline: a caller's getKeyMap().find hashes
// with the same code as the library's addItem, whichever release of the
// library it runs with.
//
// Deliberately not noexcept: the standard library then keeps each key's hash
// in its node, so that a lookup passes over keys of another hash without
// comparing them or hashing them again. (That choice is part of KeyMap's
// node layout: it stays.)
struct HTMLBUILDER_API KeyMapHash {
  std::size_t operator()(const cpp::lang::String& key) const;
};

// Two keys are the same key when they have the same length and the same code
// units, which is when cpp::lang::String::compare gives 0. The units are
// compared here rather than through compare: this runs inline on every
// lookup, compare is a call into the platform library, and an equality test
// can stop at a differing length without ordering the keys. Inline, a pure
// helper no release can change: what makes two keys the same key never
// changes.
struct KeyMapEqual {
  bool operator()(const cpp::lang::String& a, const cpp::lang::String& b) const noexcept {
    const unsigned n = a.length();
    if (n != b.length()) return false;
    const unsigned short* x = a.data();
    const unsigned short* y = b.data();
    for (unsigned i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  }
};

// The items of one block: key to value, one entry per key.
using KeyMap = std::unordered_map<cpp::lang::String, cpp::lang::String, KeyMapHash, KeyMapEqual>;

#if defined(__cpp_char8_t) && defined(__cpp_lib_char8_t)
namespace htmlbuilder::detail {
// What the char8_t overloads of addItem take: text that converts to
// std::u8string_view (u8"" literals, std::u8string, the view itself).
template <typename Utf8>
using IfChar8Text = std::enable_if_t<std::is_convertible_v<const Utf8&, std::u8string_view>>;
// The String of char8_t text: its bytes are the UTF-8 that
// String(std::string_view) decodes. Inline, a pure helper no release can
// change.
inline cpp::lang::String stringOfChar8(std::u8string_view text) {
  return cpp::lang::String(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}
}  // namespace htmlbuilder::detail
#endif

class HtmlBuilder;

// A set of items. Only an HtmlBuilder makes blocks: its top-level items, and
// one block per createHtmlBlock call, which it owns and destroys.
class HTMLBUILDER_API HtmlBlock {
 public:
  // A deep copy; later changes to either block leave the other alone.
  HtmlBlock(const HtmlBlock& other);
  // Replaces this block's items by copies of the other's.
  HtmlBlock& operator=(const HtmlBlock& other);
  ~HtmlBlock();

  // Sets the item `key` to `value`, replacing an earlier value of the same
  // key. Any key and value, the empty ones included, are stored. Strong
  // guarantee: on failure (std::bad_alloc) the block is as it was.
  // Example: addItem("n", "1"); addItem("n", "2") leaves one item n = "2".
  void addItem(const cpp::lang::String& key, const cpp::lang::String& value);
  // The same for NUL-terminated UTF-8 (a null pointer is the empty value, as
  // for String). It is what a string literal chooses over the number
  // overloads (a literal would otherwise convert to bool).
  // Example: addItem("name", "Ann").
  void addItem(const cpp::lang::String& key, const char* value);

  // Sets the item `key` to a number, written as std::to_chars writes it: an
  // integer in decimal digits with a leading "-" when negative; a floating
  // number in the shortest form that reads back as the same value, fixed or
  // with an exponent, whichever is shorter ("0.1", "1e+20", "-0", "inf",
  // "nan"). A float is written as a float, so 0.1f gives "0.1".
  // Examples: addItem("n", 42) gives "42"; addItem("x", 2.5) gives "2.5";
  // addItem("big", 1e21) gives "1e+21".
  void addItem(const cpp::lang::String& key, int value);
  void addItem(const cpp::lang::String& key, long value);
  void addItem(const cpp::lang::String& key, long long value);
  void addItem(const cpp::lang::String& key, unsigned value);
  void addItem(const cpp::lang::String& key, unsigned long value);
  void addItem(const cpp::lang::String& key, unsigned long long value);
  void addItem(const cpp::lang::String& key, float value);
  void addItem(const cpp::lang::String& key, double value);
  // Refused at compile time, as their meaning is not clear: a character
  // (its text or its code?), a bool ("1" or "true"?), a null pointer, and a
  // long double (convert it to double). Write addItem("k", "c"),
  // addItem("k", flag ? "yes" : "no") or addItem("k", int{c}) instead.
  void addItem(const cpp::lang::String& key, char value) = delete;
  void addItem(const cpp::lang::String& key, wchar_t value) = delete;
  void addItem(const cpp::lang::String& key, char16_t value) = delete;
  void addItem(const cpp::lang::String& key, char32_t value) = delete;
  void addItem(const cpp::lang::String& key, bool value) = delete;
  void addItem(const cpp::lang::String& key, std::nullptr_t value) = delete;
  void addItem(const cpp::lang::String& key, long double value) = delete;
#if defined(__cpp_char8_t) && defined(__cpp_lib_char8_t)
  // C++20: UTF-8 text as char8_t (a u8"" literal, std::u8string or
  // std::u8string_view), e.g. addItem("city", u8"Köln"). The bytes are taken
  // as the UTF-8 that String(std::string_view) decodes, and nothing more is
  // done here. A template, so that it is compiled into the caller in every
  // case (a DLL never imports it): the library, built as C++17, has no
  // char8_t functions to offer, and what this forwarder does cannot change.
  template <typename Utf8, typename = htmlbuilder::detail::IfChar8Text<Utf8>>
  void addItem(const cpp::lang::String& key, const Utf8& value) {
    addItem(key, htmlbuilder::detail::stringOfChar8(value));
  }
  void addItem(const cpp::lang::String& key, char8_t value) = delete;
#endif

  // The block's items; the reference stays valid while the block lives and
  // shows later addItem calls. Inline, a pure helper no release can change:
  // the member it shows is part of the block's fixed layout.
  const KeyMap& getKeyMap() const noexcept {
    return keyMap;
  }

 protected:
  HtmlBlock();

 private:
  friend class HtmlBuilder;

  KeyMap keyMap;
};
