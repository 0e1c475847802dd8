#!/usr/bin/env bash
# Installs the Windows build into a fresh prefix, cross-builds a consumer
# against it with find_package, puts the installed DLLs beside it, as an
# application ships them, and runs it under the emulator (Wine).
# Usage: consume.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE EMULATOR
set -euo pipefail
build=$1 source=$2 toolchain=$3 emulator=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# Runs a step quietly, showing its output only when it fails.
quiet() { "$@" > "$work/step.log" 2>&1 || { cat "$work/step.log"; exit 1; }; }

quiet cmake --install "$build" --prefix "$prefix"
for file in include/htmlbuilder/HtmlBuilder.h include/cpp/lang/String.h \
  bin/libhtmlbuilder.dll bin/libcppplatform.dll lib/libhtmlbuilder.dll.a lib/libcppplatform.dll.a; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

printf 'T=[%%title%%]\n[%%%%block=rows%%]\n<i>[%%n%%]</i>\n[%%%%end%%]\ndone\n' > "$work/page.html"
expected=$'T=Installed\n<i>1</i>\n<i>2</i>\ndone\n'

quiet cmake -S "$source/tests/package/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dhtmlbuilder_DIR="$prefix/lib/cmake/htmlbuilder"
quiet cmake --build "$work/consumer"
cp "$prefix"/bin/*.dll "$work/consumer/"
# stdout is in text mode on Windows: "\n" comes out as "\r\n".
got=$(cd "$work" && "$emulator" consumer/consumer.exe page.html | tr -d '\r'; echo x)
[ "${got%x}" == "$expected" ] || { echo "consumer printed: ${got%x}"; exit 1; }
echo "installed DLLs, import libraries and headers work for a Windows application"
