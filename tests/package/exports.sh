#!/usr/bin/env bash
# Fails when a shared library exports a symbol outside its public API.
# Usage: exports.sh LIBRARY PATTERN   (PATTERN: extended regex over demangled names)
set -euo pipefail
library=$1 allowed=$2
extra=$(nm -DC --defined-only "$library" | cut -d' ' -f3- |
  sed -E 's/^(typeinfo name for|typeinfo for|vtable for) //' | grep -Ev "^($allowed)" || true)
if [ -n "$extra" ]; then
  echo "$library exports symbols outside its API:"
  echo "$extra"
  exit 1
fi
echo "$library exports its API only"
