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
# A here-string, not a pipe: grep -q stops reading at the first match, and
# the writer of a pipe would then die of SIGPIPE and fail the pipeline.
for required in "$@"; do
  grep -Fxq -- "$required" <<< "$names" || { echo "$library does not export: $required"; exit 1; }
done
echo "$library exports its API only"
