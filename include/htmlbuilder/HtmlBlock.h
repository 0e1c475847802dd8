// HtmlBlock: one set of items (key/value Strings) of a page, and KeyMap, the
// hash map that holds them.
#pragma once

#include <cpp/lang/String.h>

#include <cstddef>
#include <unordered_map>

#if defined(_WIN32)
#if defined(HTMLBUILDER_BUILDING)
#define HTMLBUILDER_API __declspec(dllexport)
#else
#define HTMLBUILDER_API __declspec(dllimport)
#endif
#else
#define HTMLBUILDER_API __attribute__((visibility("default")))
#endif

// The item-key hash: 0xDEADBEEF plus at most 15 code units sampled at an even
// stride, so a long key costs no more than a short one.
// Examples: hashString("") == 0xDEADBEEF; hashString("abc") == 0xDEADC015.
inline unsigned hashString(const cpp::lang::String& key) noexcept {
  const unsigned n = key.length();
  unsigned sum = 0xDEADBEEFu;
  if (n == 0) return sum;
  const unsigned stride = n / 16 + 1;
  const unsigned limit = n - stride;
  for (unsigned index = 0; index <= limit; index += stride) sum += key.at(index);
  return sum;
}

// Deliberately not noexcept: the standard library then keeps each key's hash
// in its node, so that a lookup passes over keys of another hash without
// comparing them or hashing them again.
struct KeyMapHash {
  std::size_t operator()(const cpp::lang::String& key) const { return hashString(key); }
};

// Two keys are the same key when they have the same length and the same code
// units, which is when cpp::lang::String::compare gives 0. The units are
// compared here rather than through compare: this runs inline on every
// lookup, compare is a call into the platform library, and an equality test
// can stop at a differing length without ordering the keys.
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

  // The block's items; the reference stays valid while the block lives and
  // shows later addItem calls.
  const KeyMap& getKeyMap() const noexcept { return keyMap; }

 protected:
  HtmlBlock();

 private:
  friend class HtmlBuilder;

  KeyMap keyMap;
};
