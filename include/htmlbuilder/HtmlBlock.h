// HtmlBlock: one set of items (key/value Strings) of a page, and KeyMap, the
// hash map that holds them.
#pragma once

#include <cpp/lang/String.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// KeyMap's hash: every code unit of the key, four at a time, through a
// multiply-and-shift mix and a final avalanche, so that keys which differ
// anywhere (numbered keys "k0" ... "k999999", anagrams) spread over the
// buckets and adding n keys costs O(n). hashString, which samples at most
// 15 units and sums them, stays for callers who use it; the map no longer
// does. Example: KeyMapHash()("k12") != KeyMapHash()("k21").
//
// Deliberately not noexcept: the standard library then keeps each key's hash
// in its node, so that a lookup passes over keys of another hash without
// comparing them or hashing them again.
struct KeyMapHash {
  std::size_t operator()(const cpp::lang::String& key) const {
    const unsigned short* units = key.data();
    const unsigned n = key.length();
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ n;
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) hash = mix(hash, load4(units + i));
    std::uint64_t tail = 0;
    for (unsigned k = 0; i + k < n; ++k) tail |= std::uint64_t{units[i + k]} << (16 * k);
    hash = mix(hash, tail);
    hash ^= hash >> 33;  // the last step of MurmurHash3's fmix64
    hash *= 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
  }

 private:
  static std::uint64_t load4(const unsigned short* units) noexcept {
    std::uint64_t word;
    std::memcpy(&word, units, sizeof word);
    return word;
  }
  static std::uint64_t mix(std::uint64_t hash, std::uint64_t word) noexcept {
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    return hash ^ (hash >> 32);
  }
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
