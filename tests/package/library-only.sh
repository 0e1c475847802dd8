#!/usr/bin/env bash
# The library alone needs a compiler and CMake: with GoogleTest, nlohmann-json,
# CLI11, libmicrohttpd and pkg-config's packages hidden from CMake, the install
# recipe of docs/api.md configures (leaving out the tests and the tool, in one
# line that says so), builds and installs the library. Asked for explicitly,
# the tests or the tool stop the configure instead.
# Usage: library-only.sh SOURCE_DIR CXX MAKE_PROGRAM
set -euo pipefail
source=$1 cxx=$2 make_program=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/no-pc"
# CMAKE_IGNORE_PREFIX_PATH, which hides the system's prefixes, is CMake 3.23's.
version=$(cmake --version | sed -n 's/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
read -r major minor <<< "$version"
if [ "$major" -lt 3 ] || { [ "$major" -eq 3 ] && [ "$minor" -lt 23 ]; }; then
  echo "CMake $major.$minor cannot hide the system's packages: skipped"; exit 77
fi
# The system's prefixes are ignored by every find_ call, and pkg-config
# searches an empty folder. The compiler and Ninja are named outright.
hidden() {
  PKG_CONFIG_LIBDIR=$work/no-pc PKG_CONFIG_PATH='' cmake "$@" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_MAKE_PROGRAM="$make_program" '-DCMAKE_IGNORE_PREFIX_PATH=/usr;/usr/local;/'
}
quiet() { "$@" > "$work/step.log" 2>&1 || { cat "$work/step.log"; exit 1; }; }

quiet hidden -S "$source" -B "$work/build" -G Ninja
lines=$(grep -c '^-- htmlbuilder: building without' "$work/step.log" || true)
[ "$lines" == 1 ] || { echo "expected one line on what was left out:"; cat "$work/step.log"; exit 1; }
grep -Eq 'the htmlbuild tool \(nlohmann_json, CLI11, [^)]+ not found\) and the tests \(GoogleTest not found\)' \
  "$work/step.log" || { echo "the line does not say what was left out and why:"; cat "$work/step.log"; exit 1; }
quiet cmake --build "$work/build" -j 2
quiet ctest --test-dir "$work/build"
quiet cmake --install "$work/build" --prefix "$work/prefix"
for file in include/htmlbuilder/HtmlBuilder.h include/htmlbuilder/Template.h \
            lib/cmake/htmlbuilder/htmlbuilder-config.cmake; do
  [ -f "$work/prefix/$file" ] || { echo "the install lacks $file"; exit 1; }
done
[ -n "$(find "$work/prefix" -name 'libhtmlbuilder.so*')" ] || { echo "no libhtmlbuilder installed"; exit 1; }
[ ! -e "$work/prefix/bin/htmlbuild" ] || { echo "htmlbuild installed without its libraries"; exit 1; }

# Asked for, a part whose dependencies are missing is an error that names one.
for part in "TEST=ON -DHTMLBUILDER_TOOLS=OFF:GTest" "TOOLS=ON -DHTMLBUILDER_TEST=OFF:nlohmann_json"; do
  # shellcheck disable=SC2086
  if hidden -S "$source" -B "$work/build-${part%%=*}" -G Ninja -DHTMLBUILDER_${part%:*} \
       > "$work/step.log" 2>&1; then
    echo "-DHTMLBUILDER_${part%:*} configured without its dependencies"; exit 1
  fi
  grep -q "${part#*:}" "$work/step.log" || { echo "the error does not name ${part#*:}:"; cat "$work/step.log"; exit 1; }
done
echo "the library alone configures, builds and installs with the tests' and the tool's packages hidden"
