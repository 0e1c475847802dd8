#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) in
# build-fuzz/ and runs it for a while.
# Usage: scripts/fuzz.sh [SECONDS] [WORKERS]   (defaults: 60 s, up to 4)
# The committed corpus (fuzz/corpus, fuzz/regressions) is read, never
# written; new inputs collect in build-fuzz/corpus, and a crashing input is
# saved in fuzz/crashes/. Once the fault is fixed, move that input into
# fuzz/regressions/ so that the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cores=$(nproc 2>/dev/null || echo 2)
workers=${2:-$((cores < 4 ? cores : 4))}

bash scripts/install-deps.sh cmake ninja-build clang libclang-rt-14-dev

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DHTMLBUILDER_FUZZ=ON -DHTMLBUILDER_TEST=OFF -DHTMLBUILDER_INSTALL=OFF > /dev/null
cmake --build build-fuzz --target build_fuzzer

mkdir -p build-fuzz/corpus fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build-fuzz/fuzz/build_fuzzer -max_total_time="$seconds" -fork="$workers" -max_len=2048 \
  -timeout=20 -dict=fuzz/template.dict -artifact_prefix=fuzz/crashes/ -print_final_stats=1 \
  build-fuzz/corpus fuzz/corpus fuzz/regressions
