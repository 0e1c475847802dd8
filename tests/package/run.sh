#!/usr/bin/env bash
# Installs the built project into a fresh prefix, then builds a consumer
# against it with find_package (as CMake's default standard and as C++20) and
# with pkg-config (the compiler's default standard, and C++20 with the
# run-time path set as the README shows), and runs each. A static build
# (BUILD_SHARED_LIBS=OFF) is consumed the same ways, and the programs then
# need no shared htmlbuilder library. A shared build is also run linked with
# --as-needed, from its prefix and from the prefix moved elsewhere.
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
for document in LICENSE README.md api.md language.md security.md tool.md; do
  [ -f "$prefix/share/doc/htmlbuilder/$document" ] || { echo "$document not installed"; exit 1; }
done
static=no
[ -n "$(find "$prefix" -name 'libhtmlbuilder.a')" ] && static=yes

# check_program PROGRAM: a shared build's program calls KeyMap's hash in the
# library (it holds no copy of its own, so its lookups and the library's
# agree in every release); a static build's program needs no shared library
# of ours.
check_program() {
  if [ $static = yes ]; then
    if grep -Eq 'NEEDED.*(htmlbuilder|cppplatform)' <<< "$(readelf -d "$1")"; then
      echo "$1 needs a shared library of the static build"; exit 1
    fi
  else
    local undefined
    undefined=$(nm -C --undefined-only "$1")
    grep -Fq 'KeyMapHash::operator()(cpp::lang::String const&) const' <<< "$undefined" ||
      { echo "$1 does not take KeyMap's hash from the library"; exit 1; }
  fi
}
printf 'T=[%%title%%]\n[%%%%block=rows%%]\n<i>[%%n%%]</i>\n[%%%%end%%]\ndone\n' > "$work/page.html"
expected=$'T=Installed\n<i>1</i>\n<i>2</i>\ndone\n'

# The find_package consumer, once as CMake picks the standard (the package
# asks for C++17 at least) and once as C++20.
for standard in "" 20; do
  quiet cmake -S "$source/tests/package/consumer" -B "$work/consumer$standard" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" ${standard:+-DCMAKE_CXX_STANDARD=$standard}
  quiet cmake --build "$work/consumer$standard"
  check_program "$work/consumer$standard/consumer"
  got=$("$work/consumer$standard/consumer" "$work/page.html"; echo x)
  [ "${got%x}" == "$expected" ] || { echo "find_package consumer ($standard) printed: ${got%x}"; exit 1; }
done

pcdir=$(dirname "$(find "$prefix" -name htmlbuilder.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs htmlbuilder)
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir htmlbuilder)
# libdir and includedir are plain absolute paths under the prefix.
for dir in "$libdir" "$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=includedir htmlbuilder)"; do
  case "$dir" in "$prefix"/*) ;; *) echo "pkg-config names $dir, outside $prefix"; exit 1 ;; esac
  case "$dir" in *//* | */../* | */./* | */) echo "pkg-config names $dir, not a clean path"; exit 1 ;; esac
  [ -d "$dir" ] || { echo "pkg-config names $dir, which is not a folder"; exit 1; }
done
[ "$libdir/pkgconfig" == "$pcdir" ] || { echo "libdir $libdir does not hold $pcdir"; exit 1; }
if [ $static = yes ]; then
  case " $flags " in *" -DHTMLBUILDER_STATIC "*) ;; *) echo "static build without -DHTMLBUILDER_STATIC: $flags"; exit 1 ;; esac
fi
# The standard is the application's choice, not the package's.
case " $flags " in *" -std="*) echo "pkg-config flags set a standard: $flags"; exit 1 ;; esac
# shellcheck disable=SC2086
quiet "$cxx" -o "$work/pc-consumer" "$source/tests/package/consumer/main.cpp" $flags
check_program "$work/pc-consumer"
got=$(LD_LIBRARY_PATH=$libdir "$work/pc-consumer" "$work/page.html"; echo x)
[ "${got%x}" == "$expected" ] || { echo "pkg-config consumer printed: ${got%x}"; exit 1; }
# shellcheck disable=SC2086
quiet "$cxx" -std=c++20 -o "$work/pc-consumer20" "$source/tests/package/consumer/main.cpp" $flags \
  -Wl,-rpath,"$libdir"
got=$(env -u LD_LIBRARY_PATH "$work/pc-consumer20" "$work/page.html"; echo x)
[ "${got%x}" == "$expected" ] || { echo "pkg-config C++20 consumer printed: ${got%x}"; exit 1; }
# Linked with --as-needed and calling HtmlBuilder alone, a program needs only
# libhtmlbuilder, which must find libcppplatform by its own run path: beside
# it ($ORIGIN), so that a moved prefix works too.
if [ $static = no ]; then
  runpath=$(readelf -d "$libdir/libhtmlbuilder.so.1" | sed -nE 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]/\2/p')
  [ "$runpath" == '$ORIGIN' ] || { echo "libhtmlbuilder.so.1's run path is '$runpath', not \$ORIGIN"; exit 1; }
  mkdir -p "$prefix/bin"
  # shellcheck disable=SC2016,SC2086
  for rpath in "$libdir" '$ORIGIN/../'"${libdir#"$prefix"/}"; do
    quiet "$cxx" -o "$prefix/bin/as-needed" "$source/tests/package/as-needed/main.cpp" $flags \
      -Wl,--as-needed -Wl,-rpath,"$rpath"
    if grep -q 'NEEDED.*cppplatform' <<< "$(readelf -d "$prefix/bin/as-needed")"; then
      echo "the --as-needed program still names libcppplatform: it proves nothing"; exit 1
    fi
    got=$(env -u LD_LIBRARY_PATH "$prefix/bin/as-needed" 2>&1) ||
      { echo "the --as-needed program (run path $rpath) failed: $got"; exit 1; }
  done
  # The whole prefix moved: the program finds libhtmlbuilder relative to
  # itself, and libhtmlbuilder its sibling relative to itself.
  mv "$prefix" "$work/moved"
  got=$(env -u LD_LIBRARY_PATH "$work/moved/bin/as-needed" 2>&1) ||
    { echo "the --as-needed program failed in the moved prefix: $got"; exit 1; }
  grep -q 'no template path' <<< "$got" || { echo "the --as-needed program printed: $got"; exit 1; }
fi
echo "installed package ($([ $static = yes ] && echo static || echo shared)) works with find_package and pkg-config, as C++17 and C++20"
