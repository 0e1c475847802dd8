#!/usr/bin/env bash
# Benchmarks htmlbuilder against ctemplate, kainjow mustache, Jinja2,
# mustache.js and the limit (reading the template into a fresh buffer), times
# adding many keys of different kinds, HTML escaping against a plain copy, and
# a site of 10,000 pages built by `htmlbuild build` against one htmlbuild run
# per page, and writes the tables of medians and ratios to docs/benchmarks.md.
# The in-process engines are timed in alternating rounds in one process (see
# bench/Rounds.h), quiet and beside bench/memory_load on a neighbouring core.
#
#   bash bench/run.sh          the full run, a few minutes
#   bash bench/run.sh --smoke  build, check that every engine writes the same pages, time briefly
#
# Installs what is missing first (Debian, as root or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=full
[ "${1:-}" = "--smoke" ] && mode=smoke

bash scripts/install-deps.sh cmake ninja-build g++ pkg-config libbenchmark-dev libctemplate-dev \
  libkainjow-mustache-dev python3 python3-jinja2 node-mustache

step() { printf '\n=== %s\n' "$*"; }

build=build-bench
bin=$build/bench/htmlbuilder_bench
work=$build/workloads
results=$build/results
python=/usr/bin/python3  # Debian's, which has python3-jinja2
node=$(command -v node || command -v nodejs)
# Every timed process on the same core: the last one, or BENCH_CPU.
core=${BENCH_CPU:-$(($(nproc) - 1))}
pin=()
command -v taskset > /dev/null && pin=(taskset -c "$core")

step "build the benchmark"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHTMLBUILDER_BENCH=ON \
  -DHTMLBUILDER_TEST=OFF -DHTMLBUILDER_INSTALL=OFF > /dev/null
cmake --build "$build" -j "${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}"

rm -rf "$work" "$results"
mkdir -p "$results/pages/jinja2" "$results/pages/mustache.js"
"$bin" prepare "$work"
workloads=$(ls "$work")
# The million rows and the 40 MB page are for ours, ctemplate and the copy
# only, and not in the smoke run: their models take gigabytes.
small=$(echo "$workloads" | grep -vxF -e blocks-1000000 -e size-40M)

step "every engine writes the same pages"
if [ "$mode" = "smoke" ]; then
  # shellcheck disable=SC2086
  "$bin" check "$work" $small
else
  "$bin" check "$work"
fi
# shellcheck disable=SC2086
"$python" bench/peers/jinja2_bench.py check "$work" "$results/pages/jinja2" $small
# shellcheck disable=SC2086
"$node" bench/peers/mustache_bench.js check "$work" "$results/pages/mustache.js" $small
for engine in jinja2 mustache.js; do
  for w in $small; do
    cmp "$results/pages/$engine/$w.html" "$work/$w/expected.html" ||
      { echo "$engine: $w differs from the expected page" >&2; exit 1; }
  done
  echo "$engine: the same pages"
done
keys_bin=$build/bench/htmlbuilder_keys_bench
tags_bin=$build/bench/htmlbuilder_tags_bench
site=$build/site
escape_bin=$build/bench/escape_bench
tool=$build/tools/htmlbuild
"$escape_bin" check
if [ "$mode" = "smoke" ]; then
  step "engines in alternating rounds, a quick run"
  "$bin" run "$work" --only=table,article --budget=0.2 --batch=0.002 --out="$results/rounds.jsonl"
  step "contextual escaping, a quick run"
  "$build/bench/contextual_bench" 1
  step "value lengths, a quick run"
  "$build/bench/sweep_bench" --budget=0.05 --lengths=1,512,65536
  step "adding keys, a quick run"
  "$keys_bin" --counts=10000 --benchmark_min_time=0.01
  step "open section tags against plain text, a quick run"
  "$tags_bin" --megabytes=1 --benchmark_min_time=0.01
  "$python" bench/site_bench.py "$tool" "$site" 200 --smoke
  # The site of the comparison with Hugo and Eleventy, small: every page as
  # expected (each peer too, where it is installed).
  "$python" bench/site_peers.py prepare "$build/site-peers" 30
  HTMLBUILD=$tool "$python" bench/site_peers.py check "$build/site-peers"
  "$python" bench/site_peers.py prepare "$build/site-peers" 30 --markdown
  HTMLBUILD=$tool "$python" bench/site_peers.py check "$build/site-peers"
  # htmlbuild's form alone, as for a million posts: the sampled pages as expected.
  "$python" bench/site_peers.py prepare "$build/site-peers" 2001 --markdown --htmlbuild-only
  HTMLBUILD=$tool "$python" bench/site_peers.py check "$build/site-peers"
  step "smoke run passed"
  exit 0
fi

timed=$(echo "$workloads" | grep -vxF blocks-0 | paste -sd, -)
headline=passthrough,table,article

step "in-process engines in alternating rounds, one process"
"${pin[@]}" "$bin" run "$work" --only="$timed" --label=quiet --out="$results/rounds.jsonl"

step "the headline workloads beside a memory load on another core"
# memory_load streams over 1 GiB until it is stopped (or 600 s pass).
load_core=$(( core > 0 ? core - 1 : 1 ))
taskset -c "$load_core" "$build/bench/memory_load" 600 > /dev/null &
load_pid=$!
sleep 1
"${pin[@]}" "$bin" run "$work" --only="$headline" --label=load --out="$results/rounds.jsonl"
kill "$load_pid"
wait "$load_pid" 2> /dev/null || true

step "adding 100,000 and 1,000,000 keys: numbered, random, anagrams"
"${pin[@]}" "$keys_bin" --benchmark_repetitions=3 --benchmark_min_time=0.5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$results/keys.json" \
  --benchmark_out_format=json 2> /dev/null | grep -E '_median' || true

step "10 MB of unclosed section openings against 10 MB of plain text"
"${pin[@]}" "$tags_bin" --benchmark_repetitions=5 --benchmark_min_time=0.5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$results/tags.json" \
  --benchmark_out_format=json 2> /dev/null | grep -E '_median' || true

step "Jinja2 and mustache.js, each in its own process"
peers_timed=$(echo "$small" | grep -vxF blocks-0)
# shellcheck disable=SC2086
"${pin[@]}" "$python" bench/peers/jinja2_bench.py time "$work" $peers_timed | tee "$results/jinja2.jsonl"
# shellcheck disable=SC2086
"${pin[@]}" "$node" bench/peers/mustache_bench.js time "$work" $peers_timed | tee "$results/mustache.jsonl"

step "HTML escaping against a plain copy of the same text"
"${pin[@]}" "$escape_bin" --benchmark_repetitions=5 --benchmark_min_time=0.2 \
  --benchmark_report_aggregates_only=true --benchmark_out="$results/escape.json" \
  --benchmark_out_format=json 2> /dev/null | grep -E '_median' || true

step "contextual escaping against no escaping and ctemplate's AUTOESCAPE, one process"
"${pin[@]}" "$build/bench/contextual_bench" 21 | tee "$results/contextual.txt"

step "value lengths 1 to 1M: render, renderTo, contextual, ctemplate and a copy, one process"
"${pin[@]}" "$build/bench/sweep_bench" | tee "$results/sweep.jsonl"

step "a site of 10,000 pages: htmlbuild build against one htmlbuild run per page"
"$python" bench/site_bench.py "$tool" "$site" 10000 "$results/site.json"
rm -rf "$site"

step "one site built by htmlbuild, Hugo and Eleventy: builds, rebuilds, preview servers"
# Hugo from Debian, Eleventy from npm (bench/site_peers/package-lock.json);
# either is skipped with a note when it cannot be installed.
bash scripts/install-deps.sh hugo || echo "hugo could not be installed; the site comparison skips it"
# GNU time measures each build's peak memory there (bench/site_peers.py).
bash scripts/install-deps.sh time || echo "time could not be installed; peak memory is each child's rusage"
(cd bench/site_peers && npm ci --no-audit --no-fund > /dev/null) ||
  echo "Eleventy could not be installed; the site comparison skips it"
peers=$build/site-peers
"$python" bench/site_peers.py prepare "$peers" 10000
HTMLBUILD=$tool "$python" bench/site_peers.py check "$peers"
HTMLBUILD=$tool "$python" bench/site_peers.py time "$peers" "$results/site_peers.json" |
  tee "$results/site_peers.log"
# The same blog with Markdown posts, each tool's own Markdown renderer.
"$python" bench/site_peers.py prepare "$peers" 10001 --markdown
HTMLBUILD=$tool "$python" bench/site_peers.py check "$peers"
HTMLBUILD=$tool "$python" bench/site_peers.py time "$peers" "$results/site_peers_markdown.json" |
  tee "$results/site_peers_markdown.log"
rm -rf "$peers"

step "peak memory, one process per engine"
# Each process prints the page's length, then its peak resident size in KiB
# from the moment its data is built (what loading left behind is released
# and the count restarted through /proc/self/clear_refs).
peak() {  # ENGINE WORKLOAD COMMAND...
  local engine=$1 workload=$2
  shift 2
  printf '%s\t%s\t%s\n' "$engine" "$workload" "$("$@" | sed -n 2p)" >> "$results/peak.tsv"
}
: > "$results/peak.tsv"
for w in blocks-100000 blocks-0; do
  for engine in ours template ctemplate kainjow; do
    peak "$engine" "$w" "$bin" peak "$engine" "$work" "$w"
  done
  peak jinja2 "$w" "$python" bench/peers/jinja2_bench.py peak "$work" "$w"
  peak mustache.js "$w" "$node" --expose-gc bench/peers/mustache_bench.js peak "$work" "$w"
done
cat "$results/peak.tsv"

step "report"
{
  echo "CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores"
  echo "Memory: $(free -g | awk '/^Mem:/ {print $2}') GiB; kernel $(uname -r); $(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "Compiler: $(g++ --version | head -1), build type RelWithDebInfo (-O2)"
  echo "Peers: $(dpkg-query -W -f='${Package} ${Version}, ' libctemplate-dev libkainjow-mustache-dev python3-jinja2 node-mustache | sed 's/, $//'); Python $("$python" -c 'import platform; print(platform.python_version())'), Node.js $("$node" --version)"
  echo "Run: $(date -u '+%Y-%m-%d %H:%M UTC'), timed processes pinned to core $core, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
} > "$results/machine.txt"
mkdir -p docs
"$python" bench/report.py "$results" > docs/benchmarks.md
cat docs/benchmarks.md
