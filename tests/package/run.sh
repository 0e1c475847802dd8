#!/usr/bin/env bash
# Installs the built project into a fresh prefix, then builds a consumer
# against it with find_package (as CMake's default standard and as C++20) and
# with pkg-config (the compiler's default standard, and C++20 with the
# run-time path set as the README shows), and runs each.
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
printf 'T=[%%title%%]\n[%%%%block=rows%%]\n<i>[%%n%%]</i>\n[%%%%end%%]\ndone\n' > "$work/page.html"
expected=$'T=Installed\n<i>1</i>\n<i>2</i>\ndone\n'

# The find_package consumer, once as CMake picks the standard (the package
# asks for C++17 at least) and once as C++20.
for standard in "" 20; do
  quiet cmake -S "$source/tests/package/consumer" -B "$work/consumer$standard" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" ${standard:+-DCMAKE_CXX_STANDARD=$standard}
  quiet cmake --build "$work/consumer$standard"
  got=$("$work/consumer$standard/consumer" "$work/page.html"; echo x)
  [ "${got%x}" == "$expected" ] || { echo "find_package consumer ($standard) printed: ${got%x}"; exit 1; }
done

pcdir=$(dirname "$(find "$prefix" -name htmlbuilder.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs htmlbuilder)
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir htmlbuilder)
# The standard is the application's choice, not the package's.
case " $flags " in *" -std="*) echo "pkg-config flags set a standard: $flags"; exit 1 ;; esac
# shellcheck disable=SC2086
quiet "$cxx" -o "$work/pc-consumer" "$source/tests/package/consumer/main.cpp" $flags
got=$(LD_LIBRARY_PATH=$libdir "$work/pc-consumer" "$work/page.html"; echo x)
[ "${got%x}" == "$expected" ] || { echo "pkg-config consumer printed: ${got%x}"; exit 1; }
# shellcheck disable=SC2086
quiet "$cxx" -std=c++20 -o "$work/pc-consumer20" "$source/tests/package/consumer/main.cpp" $flags \
  -Wl,-rpath,"$libdir"
got=$(env -u LD_LIBRARY_PATH "$work/pc-consumer20" "$work/page.html"; echo x)
[ "${got%x}" == "$expected" ] || { echo "pkg-config C++20 consumer printed: ${got%x}"; exit 1; }
echo "installed package works with find_package and pkg-config, as C++17 and C++20"
