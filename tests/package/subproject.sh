#!/usr/bin/env bash
# Builds an application that holds htmlbuilder as a subproject, once through
# add_subdirectory of the source tree and once through FetchContent of an
# archive of it (a local file: no network), and runs it. Inside another
# project htmlbuilder builds the library alone: no tests, no tool.
# Usage: subproject.sh SOURCE_DIR CXX
set -euo pipefail
source=$1 cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quiet() { "$@" > "$work/step.log" 2>&1 || { cat "$work/step.log"; exit 1; }; }

# The archive: the source tree as a release holds it, without builds or Git.
tar -C "$source" --exclude=./.git --exclude='./build*' --exclude=./out --exclude=node_modules \
  -czf "$work/htmlbuilder.tar.gz" .
printf 'T=[%%title%%]\n[%%%%block=rows%%]\n<i>[%%n%%]</i>\n[%%%%end%%]\ndone\n' > "$work/page.html"
expected=$'T=Installed\n<i>1</i>\n<i>2</i>\ndone\n'

for how in add_subdirectory FetchContent; do
  build=$work/$how
  # The add_subdirectory build also asks for htmlbuilder's install rules.
  install=$([ $how = add_subdirectory ] && echo ON || echo OFF)
  quiet cmake -S "$source/tests/package/subproject" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DHTMLBUILDER_INSTALL=$install -DHTMLBUILDER_HOW=$how -DHTMLBUILDER_SOURCE="$source" -DHTMLBUILDER_ARCHIVE="$work/htmlbuilder.tar.gz"
  quiet cmake --build "$build" -j 2
  got=$("$build/consumer" "$work/page.html"; echo x)
  [ "${got%x}" == "$expected" ] || { echo "$how: the program printed ${got%x}"; exit 1; }
  [ -z "$(find "$build" -name htmlbuild -type f)" ] || { echo "$how: the tool was built"; exit 1; }
  tests=$(ctest --test-dir "$build" -N | grep -c 'Test *#' || true)
  [ "$tests" == 0 ] || { echo "$how: $tests tests of htmlbuilder were registered"; exit 1; }
  # The parent's cache keeps its own choice of library kind.
  if grep -q '^BUILD_SHARED_LIBS' "$build/CMakeCache.txt"; then
    echo "$how: a BUILD_SHARED_LIBS cache entry was made for the parent"; exit 1
  fi
  quiet cmake --install "$build" --prefix "$work/prefix-$how"
  mkdir -p "$work/prefix-$how"
  libraries=$(find "$work/prefix-$how" -name 'libhtmlbuilder.so*' | wc -l)
  if [ $install = ON ] && [ "$libraries" == 0 ]; then echo "$how: HTMLBUILDER_INSTALL=ON installed no library"; exit 1; fi
  if [ $install = OFF ] && [ "$libraries" != 0 ]; then echo "$how: the subproject installed itself"; exit 1; fi
done
echo "htmlbuilder builds inside another project through add_subdirectory and FetchContent"
