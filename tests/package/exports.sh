#!/usr/bin/env bash
# Fails when a shared library exports a symbol outside its public API, or
# lacks one of the names given as required.
# Usage: exports.sh LIBRARY PATTERN [REQUIRED...]
#   PATTERN: extended regex over demangled names; REQUIRED: demangled names.
set -euo pipefail
library=$1 allowed=$2
shift 2
names=$(nm -DC --defined-only "$library" | cut -d' ' -f3- |
  sed -E 's/^(typeinfo name for|typeinfo for|vtable for) //')
extra=$(printf '%s\n' "$names" | grep -Ev "^($allowed)" || true)
if [ -n "$extra" ]; then
  echo "$library exports symbols outside its API:"
  echo "$extra"
  exit 1
fi
for required in "$@"; do
  printf '%s\n' "$names" | grep -Fxq -- "$required" || { echo "$library does not export: $required"; exit 1; }
done
echo "$library exports its API only"
