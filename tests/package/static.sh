#!/usr/bin/env bash
# Builds the libraries as static ones (BUILD_SHARED_LIBS=OFF) from the
# source, then runs the package test on that build: installed, consumed
# through find_package and pkg-config, the programs needing no shared
# library of ours.
# Usage: static.sh SOURCE_DIR CXX
set -euo pipefail
source=$1 cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DBUILD_SHARED_LIBS=OFF -DHTMLBUILDER_TEST=OFF -DHTMLBUILDER_TOOLS=OFF > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j 2 > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
for library in htmlbuilder cppplatform; do
  [ -f "$work/build/$([ $library = cppplatform ] && echo src/platform/)lib$library.a" ] ||
    { echo "BUILD_SHARED_LIBS=OFF made no static lib$library.a"; exit 1; }
done
exec bash "$source/tests/package/run.sh" "$work/build" "$source" "$cxx"
