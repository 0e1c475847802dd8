// Which wider vector instructions the processor running us has, asked once.
#pragma once

// Where paths of 256-bit vectors are built: GCC or Clang on x86-64, not on
// Windows, where GCC does not keep the stack aligned for 32-byte vectors.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(_WIN32)
#define HTMLBUILDER_AVX2_PATHS 1

namespace htmlbuilder_detail {

// Whether the processor has AVX2 (asked at the first call).
inline bool hasAvx2() noexcept {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
}

}  // namespace htmlbuilder_detail
#endif
