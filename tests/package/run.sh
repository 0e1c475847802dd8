#!/usr/bin/env bash
# Installs the built project into a fresh prefix, then builds a consumer
# against it twice, with find_package and with pkg-config, and runs both.
# Usage: run.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# Runs a step quietly, showing its output only when it fails.
quiet() { "$@" > "$work/step.log" 2>&1 || { cat "$work/step.log"; exit 1; }; }

quiet cmake --install "$build" --prefix "$prefix"
[ -f "$prefix/share/htmlbuilder/builderr_en.template" ] || { echo "error template not installed"; exit 1; }
printf 'T=[%%title%%]\n[%%%%block=rows%%]\n<[%%n%%]>\n[%%%%end%%]\ndone\n' > "$work/page.html"
expected=$'T=Installed\n<1>\n<2>\ndone\n'

quiet cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx"
quiet cmake --build "$work/consumer"
got=$("$work/consumer/consumer" "$work/page.html"; echo x)
[ "${got%x}" == "$expected" ] || { echo "find_package consumer printed: ${got%x}"; exit 1; }

pcdir=$(dirname "$(find "$prefix" -name htmlbuilder.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs htmlbuilder)
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir htmlbuilder)
# shellcheck disable=SC2086
quiet "$cxx" -o "$work/pc-consumer" "$source/tests/package/consumer/main.cpp" $flags
got=$(LD_LIBRARY_PATH=$libdir "$work/pc-consumer" "$work/page.html"; echo x)
[ "${got%x}" == "$expected" ] || { echo "pkg-config consumer printed: ${got%x}"; exit 1; }
echo "installed package works with find_package and pkg-config"
