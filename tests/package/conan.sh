#!/usr/bin/env bash
# The Conan 2 recipe (conanfile.py).
#   conan.sh sources SOURCE_DIR CXX: the files the recipe exports are enough
#     to configure, build and install the library with the recipe's options
#     (needs no Conan: the list is read from the recipe's text).
#   conan.sh create SOURCE_DIR CXX: `conan create` from the checkout, shared
#     and static, each with its consumer (tests/package/conan), with the
#     compiler of a detected profile (CXX is not used); exits 77 (skipped)
#     when conan is not on PATH. Nothing comes from a remote.
set -euo pipefail
mode=$1 source=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quiet() { "$@" > "$work/step.log" 2>&1 || { cat "$work/step.log"; exit 1; }; }

if [ "$mode" = sources ]; then
  mkdir "$work/export"
  # Each pattern of exports_sources, copied as Conan copies it.
  python3 - "$source/conanfile.py" "$source" "$work/export" <<'PY'
import ast, fnmatch, os, shutil, sys
recipe, source, export = sys.argv[1:]
tree = ast.parse(open(recipe).read())
patterns = next(ast.literal_eval(node.value) for node in ast.walk(tree)
                if isinstance(node, ast.Assign) and any(getattr(t, "id", "") == "exports_sources" for t in node.targets))
files = []
for folder, subfolders, names in os.walk(source):
    subfolders[:] = [d for d in subfolders if d != ".git" and not (folder == source and d.startswith("build"))]
    files += [os.path.relpath(os.path.join(folder, name), source) for name in names]
for pattern in patterns:
    # Conan's patterns are fnmatch patterns of relative paths: "*" crosses "/".
    matches = [path for path in files if fnmatch.fnmatch(path, pattern)]
    if not matches:
        sys.exit(f"exports_sources pattern {pattern} matches nothing")
    for path in matches:
        target = os.path.join(export, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, path), target)
PY
  quiet cmake -S "$work/export" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DHTMLBUILDER_TEST=OFF -DHTMLBUILDER_TOOLS=OFF -DHTMLBUILDER_INSTALL=ON
  quiet cmake --build "$work/build" -j 2
  quiet cmake --install "$work/build" --prefix "$work/prefix"
  [ -f "$work/prefix/include/htmlbuilder/HtmlBuilder.h" ] || { echo "no headers installed"; exit 1; }
  echo "the recipe's exported files build and install the library"
  exit 0
fi

command -v conan > /dev/null || { echo "conan is not on PATH: skipped"; exit 77; }
export CONAN_HOME=$work/conan-home
quiet conan profile detect
for shared in True False; do
  quiet conan create "$source" --test-folder="$source/tests/package/conan" \
    -o "htmlbuilder/*:shared=$shared" -s build_type=Release
done
echo "conan create builds the package, shared and static, and its consumer runs"
