#!/usr/bin/env bash
# Builds the project and runs every test suite: the normal build (with the
# packaging test), a build with AddressSanitizer and UBSan, the normal build
# again under valgrind, and a build with ThreadSanitizer.
# Installs what is missing first (Debian, as root or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh cmake ninja-build g++ pkg-config libgtest-dev
# The htmlbuild tool's JSON and argument parsers, HTTP server, Markdown
# renderer and YAML parser, Python and strace for its tests, and groff and
# man to render its manual page in them.
bash scripts/install-deps.sh nlohmann-json3-dev libcli11-dev libmicrohttpd-dev libmd4c-html0-dev \
  libyaml-cpp-dev python3 strace groff-base man-db
# Chromium and puppeteer-core for the tests that run in a browser.
bash scripts/install-browser.sh

# Every part is required here: a missing dependency stops the configure.
parts=(-DHTMLBUILDER_TEST=ON -DHTMLBUILDER_TOOLS=ON)
step() { printf '\n=== %s\n' "$*"; }

step "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${parts[@]}" > /dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHTMLBUILDER_SANITIZE=ON "${parts[@]}" > /dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

step "valgrind memcheck over the test suite"
bash scripts/memcheck.sh build

step "ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHTMLBUILDER_SANITIZE_THREAD=ON "${parts[@]}" > /dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -j "$jobs" --output-on-failure -E '^package\.'

step "32-bit Windows cross build, tests under Wine"
bash scripts/test-windows.sh

step "fuzzing for a minute (clang, libFuzzer)"
bash scripts/fuzz.sh 60

step "benchmark smoke run: it builds, and every engine writes the same pages"
bash bench/run.sh --smoke

step "all suites passed"
