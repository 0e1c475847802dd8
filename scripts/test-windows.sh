#!/usr/bin/env bash
# Cross-builds the project for 32-bit Windows (MinGW-w64) in build-win32/
# and runs its tests under Wine, in a fresh Wine prefix inside the build
# folder, without a display. Installs what is missing first (Debian, as root
# or with sudo), the i386 architecture for wine32 included.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=build-win32

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture (for wine32)"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # The same lock as install-deps.sh: dpkg must not change under apt.
  (
    flock 9
    $sudo dpkg --add-architecture i386
  ) 9> /tmp/htmlbuilder-apt.lock
fi
bash scripts/install-deps.sh cmake ninja-build g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
  googletest wine wine32:i386

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-i686.cmake" -DHTMLBUILDER_TEST=ON -DHTMLBUILDER_TOOLS=OFF > /dev/null
cmake --build "$build" -j "$jobs"

# Console programs need no display; without one Wine opens no windows. No
# Mono or Gecko: wineboot would offer to download them.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$PWD/$build/wineprefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One Wine server, and one set of Wine's own services, for the whole run.
# They start here, not under the first test: they would hold that test's
# output pipe open.
wineserver -p
trap 'wineserver -k || true' EXIT
wineboot --init > /dev/null 2>&1
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 120
