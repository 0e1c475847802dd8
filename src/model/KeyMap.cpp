// The two item-key hashes, defined here only, so that every user of a
// KeyMap (the library and the applications that search getKeyMap()) hashes
// with one and the same code.
#include <htmlbuilder/HtmlBlock.h>

#include <cstdint>
#include <cstring>

namespace {

std::uint64_t load4(const unsigned short* units) noexcept {
  std::uint64_t word;
  std::memcpy(&word, units, sizeof word);
  return word;
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t word) noexcept {
  hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
  return hash ^ (hash >> 32);
}

}  // namespace

unsigned hashString(const cpp::lang::String& key) noexcept {
  const unsigned n = key.length();
  unsigned sum = 0xDEADBEEFu;
  if (n == 0) return sum;
  const unsigned stride = n / 16 + 1;
  const unsigned limit = n - stride;
  for (unsigned index = 0; index <= limit; index += stride) sum += key.at(index);
  return sum;
}

std::size_t KeyMapHash::operator()(const cpp::lang::String& key) const {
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
