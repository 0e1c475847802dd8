#!/usr/bin/env bash
# Runs every test of a build directory (default: build) under valgrind
# memcheck, except the script-driven ones (packaging, htmlbuild's Python
# driver, the Python reference-model tests, the README's programs run by a
# CMake script, the browser tests run by node). Any memory error or
# definite/indirect leak fails its test and the run; the reports of the
# failed tests are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/install-deps.sh valgrind

# nouserintercepts: the allocation-failure test replaces operator new itself,
# and valgrind must leave that replacement in place.
options="--error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite,indirect"
options+=" --soname-synonyms=somalloc=nouserintercepts"
# fair-sched: valgrind runs one thread at a time, and by default a busy
# thread may keep the turn, so a test whose writer thread races 16 readers
# can starve the writer for as long as the readers loop.
options+=" --fair-sched=yes"
rm -f "$dir"/Testing/Temporary/MemoryChecker.*.log
if ! ctest --test-dir "$dir" -T memcheck -j "$jobs" --output-on-failure -E '^(package|htmlbuild|reference|readme|browser)\.' \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite "MemoryCheckCommandOptions=$options"; then
  for log in $(grep -l -E 'ERROR SUMMARY: [1-9]|Process terminating' "$dir"/Testing/Temporary/MemoryChecker.*.log); do
    printf '\n--- %s\n' "$log"
    cat "$log"
  done
  exit 1
fi
