// memory_load: keeps the memory system busy for a benchmark run beside it.
// Streams over a buffer (1 GiB by default), adding one to every 64-bit word,
// again and again until SECONDS have passed: every pass misses every cache
// level, so the caches and the memory bus are shared as on a loaded server.
//
//   memory_load SECONDS [MEBIBYTES]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: memory_load SECONDS [MEBIBYTES]\n", stderr);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const std::size_t mebibytes = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  std::vector<std::uint64_t> words(mebibytes * (1u << 20) / sizeof(std::uint64_t), 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t passes = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (std::uint64_t& word : words) word += 1;
    ++passes;
  }
  std::printf("memory_load: %llu passes over %zu MiB\n", static_cast<unsigned long long>(passes),
              mebibytes);
  return words[passes % words.size()] == 0;
}
