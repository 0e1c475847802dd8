#!/usr/bin/env bash
# Times the library as it is against the library at an earlier commit, in one
# process and the same rounds: each is compiled with the benchmark's model
# into a plugin (bench/ab/Plugin.cpp) whose only visible symbols are its C
# entry points, and bench/ab/main.cpp loads both and alternates them.
#
#   bash bench/ab.sh BASE_COMMIT [AFTER_COMMIT] [ab_bench options: --only=W1,W2 --engines=template,ours ...]
#
# Without AFTER_COMMIT the working tree is the code after.
#
# Needs the workloads of bench/run.sh (build-bench/workloads; made here if
# missing). Prints, per workload and engine, both medians and the median of
# the per-round ratios now / before with its quartiles.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { sed -n 2,13p "$0"; exit 2; }
base=$(git rev-parse --verify "$1^{commit}")
shift
after=
if [ $# -ge 1 ] && [ "${1#--}" = "$1" ]; then
  after=$(git rev-parse --verify "$1^{commit}")
  shift
fi
out=build-ab
jobs=${BENCH_JOBS:-6}
flags=(-O2 -g -std=c++17 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden
       -DHTMLBUILDER_BUILDING -DCPP_PLATFORM_BUILDING)

# plugin SOURCE_TREE NAME: build/NAME.so from the library's sources in SOURCE_TREE.
plugin() {
  local tree=$1 name=$2 objects=$out/$2-objects
  mkdir -p "$objects"
  # Every library source of the tree, in whichever folders that tree keeps them.
  local sources
  mapfile -t sources < <(find "$tree/src" -name '*.cpp' | sort)
  sources+=(bench/ab/Plugin.cpp bench/Workloads.cpp)
  # Objects are named by their path inside the tree, so that both plugins
  # link them in the same order: code laid out alike in both, not shifted
  # by where each tree lies.
  printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c \
    'g++ "$@" -c {} -o "'"$objects"'/$(echo {} | sed "s|^'"$tree"'/||" | tr / _).o"' _ "${flags[@]}" \
    -I"$tree/include" -I"$tree/src" -I"$tree/src/platform/include" -Ibench
  printf '{ global: ab_*; local: *; };\n' > "$out/plugin.map"
  g++ -shared -Wl,-Bsymbolic -Wl,--version-script="$out/plugin.map" -o "$out/$name.so" \
    "$objects"/*.o
}

rm -rf "$out/before-src" "$out/after-src" "$out"/*-objects
mkdir -p "$out/before-src"
git archive "$base" include src | tar -x -C "$out/before-src"
plugin "$out/before-src" before
if [ -n "$after" ]; then
  mkdir -p "$out/after-src"
  git archive "$after" include src | tar -x -C "$out/after-src"
  plugin "$out/after-src" after
else
  plugin "$PWD" after
fi
g++ "${flags[@]}" bench/ab/main.cpp bench/Options.cpp bench/Rounds.cpp bench/Workloads.cpp \
  -lbenchmark -ldl -o "$out/ab_bench"
work=build-bench/workloads
[ -d "$work/table" ] || { mkdir -p "$work" && build-bench/bench/htmlbuilder_bench prepare "$work"; }
echo "before: $base ($(git log -1 --format=%s "$base" | cut -c1-60))"
if [ -n "$after" ]; then
  echo "after:  $after ($(git log -1 --format=%s "$after" | cut -c1-60))"
else
  echo "after:  the working tree"
fi
pin=()
command -v taskset > /dev/null && pin=(taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}")
"${pin[@]}" "$out/ab_bench" "$out/before.so" "$out/after.so" "$work" "$@"
