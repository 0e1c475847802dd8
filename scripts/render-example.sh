#!/usr/bin/env bash
# Renders an example page with htmlbuild to standard output: installs what
# is missing (Debian, as root or with sudo), builds the tool in
# build-example/, then builds the page. Everything else goes to standard
# error, so the output is the page alone. `files` prints the page of the
# README's first program: examples/files.json holds that program's data (a
# test checks that the two agree).
# Usage: render-example.sh [files|welcome]   (default: files)
set -euo pipefail
cd "$(dirname "$0")/.."
example=${1:-files}
[ -f "examples/$example.html" ] || { echo "no example named '$example'" >&2; exit 2; }
jobs=$(nproc 2>/dev/null || echo 2)
{
  bash scripts/install-deps.sh cmake ninja-build g++ pkg-config nlohmann-json3-dev libcli11-dev libmicrohttpd-dev \
    libmd4c-html0-dev libyaml-cpp-dev
  cmake -S . -B build-example -G Ninja -DCMAKE_BUILD_TYPE=Release -DHTMLBUILDER_TEST=OFF > /dev/null
  cmake --build build-example -j "$jobs" --target htmlbuild
} >&2
exec build-example/tools/htmlbuild --data-dir data \
  "examples/$example.html" "examples/$example.json"
