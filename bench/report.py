#!/usr/bin/python3
"""Turns the raw results of bench/run.sh into the Markdown of docs/benchmarks.md.

  report.py RESULTS_DIR > docs/benchmarks.md

RESULTS_DIR holds rounds.jsonl (htmlbuilder_bench run: one JSON line per label,
workload and engine, with the time per render of every round), jinja2.jsonl and
mustache.jsonl (one JSON object per workload), peak.tsv (engine, workload,
max RSS in KiB), machine.txt (a few lines about the machine) and keys.json
(htmlbuilder_keys_bench's JSON); escape.json (escape_bench's Google Benchmark
JSON) and site.json (site_bench.py's times) when the run made them.
"""
import json
import os
import statistics
import sys

ENGINES = ["ours", "template", "cache", "cachecheck", "ctemplate", "kainjow", "jinja2", "mustache.js"]
LABELS = {
    "ours": "buildHtml",
    "template": "Template",
    "cache": "TemplateCache",
    "cachecheck": "TemplateCache, 20 ms checks",
    "ctemplate": "ctemplate",
    "kainjow": "kainjow mustache",
    "jinja2": "Jinja2",
    "mustache.js": "mustache.js",
    "limit": "the limit",
    "limit64k": "the limit in 64 KiB reads",
    "memcpy": "malloc+memcpy",
    "limitreads": "the build's reads",
    "load": "Template::fromFile",
}
LIMITS = ["limit", "limit64k", "memcpy", "limitreads"]
HEADLINE = ["passthrough", "table", "article"]
SIZE_SWEEP = [("size-4K", 4000), ("article", 40000), ("size-400K", 400000), ("size-4M", 4000000),
              ("size-40M", 40000000)]
BLOCK_SWEEP = [("blocks-10", 10), ("blocks-100", 100), ("blocks-1000", 1000), ("table", 10000),
               ("blocks-100000", 100000), ("blocks-1000000", 1000000)]
# The pairs of the ratio tables, with their targets.
PAIRS = [("template", "ctemplate", "table below 0.45, article below 0.4"),
         ("template", "kainjow", ""), ("cache", "ctemplate", ""),
         ("cache", "template", "within 1.1"),
         ("template", "memcpy", "passthrough within 1.2"), ("ours", "ctemplate", ""),
         ("ours", "limitreads", "")]
# cpp::lang::String's inline capacity against memory and time, from a scratch build (see
# the report's text); ctemplate's peak in the same session was 98.5 MiB.
STRING_TRADEOFF = [
    ["24 (kept)", "72 bytes", "115.4 MiB", "115.4 MiB", "940 µs", "6.36 µs", "14.3 ms"],
    ["16", "56 bytes", "100.1 MiB", "100.1 MiB", "866 µs", "6.07 µs", "12.2 ms"],
    ["8", "40 bytes", "98.6 MiB", "98.6 MiB", "825 µs", "5.80 µs", "11.6 ms"],
]

# Peak RSS (KiB) on 100,000 rows of the code before blocks sized their buckets, measured
# with bench/run.sh's peak step on this machine (2026-12-25, median of three runs).
PEAK_BEFORE_KIB = {"ours": 118240, "template": 118248}

# {(label, workload, engine): [seconds per render, one per round]}, filled by load().
ROUNDS = {}


def load(results):
    """{(workload, engine): median seconds}, quiet rounds and the peers' own runs."""
    medians = {}
    with open(os.path.join(results, "rounds.jsonl")) as f:
        for line in f:
            if line.strip():
                r = json.loads(line)
                ROUNDS[(r["label"], r["workload"], r["engine"])] = r["seconds"]
                if r["label"] == "quiet":
                    medians[(r["workload"], r["engine"])] = statistics.median(r["seconds"])
    for name in ("jinja2.jsonl", "mustache.jsonl"):
        path = os.path.join(results, name)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    medians[(r["workload"], r["engine"])] = r["median_s"]
    return medians


def quartiles(sample):
    """The first quartile, the median and the third quartile of `sample`."""
    if len(sample) < 2:
        return sample[0], sample[0], sample[0]
    q = statistics.quantiles(sample, n=4, method="inclusive")
    return q[0], q[1], q[2]


def round_ratio(label, workload, a, b):
    """(q1, median, q3) of the per-round ratios a / b, or None when not both were timed."""
    x, y = ROUNDS.get((label, workload, a)), ROUNDS.get((label, workload, b))
    if not x or not y:
        return None
    return quartiles([p / q for p, q in zip(x, y)])


def fmt_ratio(spread):
    if spread is None:
        return "–"
    low, median, high = spread
    return f"{median:.2f} [{low:.2f}–{high:.2f}]"


def fmt_time(seconds):
    if seconds is None:
        return "–"
    us = seconds * 1e6
    if us >= 10000:
        return f"{us / 1000:,.1f} ms"
    if us >= 100:
        return f"{us:,.0f} µs"
    return f"{us:.1f} µs"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "–"
    return f"{a / b:.2f}"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|---" * len(header) + "|"]
    out += ["| " + " | ".join(row) + " |" for row in rows]
    return out


def ratios(label, workloads):
    """The per-round ratios of PAIRS on `workloads` under `label`."""
    header = ["workload"] + [f"{LABELS[a]} vs {LABELS[b]}" + (f" ({t})" if t else "")
                             for a, b, t in PAIRS]
    return table(header, [[w] + [fmt_ratio(round_ratio(label, w, a, b)) for a, b, _ in PAIRS]
                          for w in workloads])


def headline(medians):
    engines = ENGINES + LIMITS
    out = table(["workload"] + [LABELS[e] for e in engines],
                [[w] + [fmt_time(medians.get((w, e))) for e in engines] for w in HEADLINE])
    out += ["", "Ratios of htmlbuilder's times to the others' (below 1: htmlbuilder is faster): the",
            "median of the per-round ratios, and in brackets their first and third quartiles, with",
            "the targets:", ""]
    out += ratios("quiet", HEADLINE)
    if any(label == "load" for label, _, _ in ROUNDS):
        out += ["", "The same while `bench/memory_load` streams over 1 GiB on the neighbouring core",
                "(every pass misses every cache, so the two share the last-level cache and the",
                "memory bus as on a busy server):", ""]
        out += ratios("load", HEADLINE)
    return out


def build_html(medians):
    """buildHtml on every workload, against its reads and ctemplate."""
    rows = []
    for w, _ in SIZE_SWEEP + BLOCK_SWEEP + [("passthrough", 0)]:
        if any(r[0] == w for r in rows) or (w, "ours") not in medians:
            continue
        ours, reads = medians.get((w, "ours")), medians.get((w, "limitreads"))
        alone = ours - reads if ours is not None and reads is not None else None
        rows.append([w, fmt_time(ours), fmt_time(reads), fmt_ratio(round_ratio("quiet", w, "ours", "limitreads")),
                     fmt_time(alone), fmt_ratio(round_ratio("quiet", w, "ours", "ctemplate"))])
    return table(["workload", "buildHtml", "the build's reads", "ratio to the reads",
                  "less the reads (estimate)", "ratio to ctemplate"], rows)


def sweep(medians, points, unit, per):
    engines = ["ours", "template", "load", "ctemplate", "kainjow", "jinja2", "mustache.js", "memcpy"]
    rows = []
    previous = {}
    for w, n in points:
        row = [w, f"{n:,}"] + [fmt_time(medians.get((w, e))) for e in engines]
        for e in ("template", "ctemplate", "memcpy"):
            t = medians.get((w, e))
            each = f"{t / n * 1e9:.3g} ns" if t else "–"
            growth = f" (× {t / n / previous[e]:.2f})" if t and previous.get(e) else ""
            row.append(each + growth)
            previous[e] = t / n if t else None
        row.append(fmt_ratio(round_ratio("quiet", w, "template", "ctemplate")))
        rows.append(row)
    return table(["workload", unit] + [LABELS[e] for e in engines] +
                 [f"{LABELS[e]} per {per} (× the step before)" for e in ("template", "ctemplate", "memcpy")] +
                 ["Template vs ctemplate"], rows)


# bench/ab.sh, the code before against the change: both libraries in one process, alternating rounds
# (workload, engine): (before s, after s, q1, median, q3 of the per-round ratios after/before).
SIDE_BY_SIDE = {
    ("passthrough", "template"): (9.42e-05, 9.31e-05, 0.958, 0.990, 1.027),
    ("passthrough", "ours"): (0.0002014, 0.0002022, 0.965, 1.002, 1.023),
    ("table", "template"): (0.0008722, 0.0007465, 0.833, 0.879, 0.982),
    ("table", "ours"): (0.0007498, 0.0006294, 0.692, 0.838, 0.929),
    ("article", "template"): (4.7e-06, 4.5e-06, 0.871, 0.939, 1.020),
    ("article", "ours"): (1.35e-05, 1.37e-05, 0.952, 0.974, 1.043),
    ("size-4K", "template"): (6e-07, 7e-07, 0.860, 0.918, 0.945),
    ("size-4K", "ours"): (6.2e-06, 6e-06, 0.955, 0.981, 1.028),
    ("size-400K", "template"): (3.04e-05, 2.95e-05, 0.874, 1.010, 1.085),
    ("size-400K", "ours"): (9.02e-05, 8.83e-05, 0.963, 0.988, 1.033),
    ("size-4M", "template"): (0.0003512, 0.0003388, 0.851, 0.934, 1.037),
    ("size-4M", "ours"): (0.0009699, 0.0009525, 0.911, 0.962, 1.025),
    ("blocks-10", "template"): (1.3e-06, 1.2e-06, 0.908, 0.926, 0.952),
    ("blocks-10", "ours"): (8e-06, 8e-06, 0.978, 0.988, 0.997),
    ("blocks-100", "template"): (6.5e-06, 5.9e-06, 0.918, 0.925, 0.980),
    ("blocks-100", "ours"): (1.32e-05, 1.28e-05, 0.946, 0.985, 1.008),
    ("blocks-1000", "template"): (8.8e-05, 6.93e-05, 0.802, 0.840, 0.901),
    ("blocks-1000", "ours"): (7.88e-05, 6.79e-05, 0.824, 0.856, 0.922),
    ("blocks-100000", "template"): (0.01039, 0.007025, 0.631, 0.692, 0.773),
    ("blocks-100000", "ours"): (0.01938, 0.01247, 0.559, 0.650, 0.766),
}
SIDE_BY_SIDE_RUN = ("Before: main at fe5224c (2026-12-25), after: the change; 31 rounds of about 20 ms "
                    "per engine, on one core of a shared machine with a load average near 35.")


def side_by_side():
    if not SIDE_BY_SIDE:
        return []
    rows = [[w, LABELS[e], fmt_time(b), fmt_time(a), f"{m:.3f} [{lo:.3f}–{hi:.3f}]"]
            for (w, e), (b, a, lo, m, hi) in SIDE_BY_SIDE.items()]
    return ["## This code against the code before it", "",
            "`bash bench/ab.sh` compiles the library at an earlier commit and the library as it is,",
            "each into a plugin of its own (its objects named by their path in the tree, so that both",
            "plugins link them in the same order and lay their code out alike), loads both into one",
            "process and times them in the same alternating rounds, so that the machine's drift",
            "falls on both. " + SIDE_BY_SIDE_RUN, ""
            ] + table(["workload", "engine", "before", "after", "after / before, per round"],
                      rows) + [""]


def peaks(results):
    path = os.path.join(results, "peak.tsv")
    table = {}
    with open(path) as f:
        for line in f:
            engine, workload, kib = line.split()
            table[(engine, workload)] = int(kib)
    out = ["| engine | peak RSS, 100,000 rows | peak RSS, no rows | difference | "
           "100,000 rows before the bucket sizing | change |", "|---|---|---|---|---|---|"]
    for e in ["ours", "template", "ctemplate", "kainjow", "jinja2", "mustache.js"]:
        full, empty = table.get((e, "blocks-100000")), table.get((e, "blocks-0"))
        if full is None or empty is None:
            continue
        before = PEAK_BEFORE_KIB.get(e)
        then = f"{before / 1024:,.1f} MiB | {full / before - 1:+.1%}" if before else "| "
        out.append(f"| {LABELS[e]} | {full / 1024:,.1f} MiB | {empty / 1024:,.1f} MiB | "
                   f"{(full - empty) / 1024:,.1f} MiB | {then} |")
    return out


def fmt_short(seconds):
    """fmt_time, in ns below a microsecond."""
    if seconds is not None and seconds < 1e-6:
        return f"{seconds * 1e9:.1f} ns"
    return fmt_time(seconds)


def optional_json(results, name):
    """The JSON document `name` of the results, or None when the run made none."""
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def escaping(results):
    runs = benchmark_medians(results, "escape.json")
    if runs is None:
        return []
    medians = {(name, kind, int(size)): seconds for (name, kind, size), seconds in runs.items()}
    sizes = sorted({size for (_, _, size) in medians})
    out = ["## HTML escaping", "",
           "`escapeHtmlUtf8` into a buffer against `memcpy` of the same bytes, and `escapeHtml` of a",
           "`cpp::lang::String` against a copy of the String (`escape_bench`, pinned to one core).",
           "The text is prose with non-ASCII letters and none of the five characters; \"1 in 100\"",
           "has every hundredth byte replaced by `&`.", "",
           "| form | text | " + " | ".join(f"{n:,} B" for n in sizes) + " |",
           "|---" * (len(sizes) + 2) + "|"]
    for form, label in (("bytes", "UTF-8 bytes"), ("string", "String")):
        copy = [medians.get((f"copy-{form}", "none", n)) for n in sizes]
        none = [medians.get((f"escape-{form}", "none", n)) for n in sizes]
        some = [medians.get((f"escape-{form}", "1pct", n)) for n in sizes]
        out.append(f"| {label} | a plain copy | " + " | ".join(fmt_short(t) for t in copy) + " |")
        out.append(f"| {label} | escaped, none to replace | " +
                   " | ".join(f"{fmt_short(t)} (× {ratio(t, c)})" for t, c in zip(none, copy)) + " |")
        out.append(f"| {label} | escaped, 1 in 100 | " + " | ".join(fmt_short(t) for t in some) + " |")
    out += ["", "(× r): the escape's time over the plain copy's. A String is escaped in two passes, a",
            "search and then a copy, since a String has no room to fill; bytes are copied while they",
            "are searched.", ""]
    return out


# The ratios of the value-length sweep, with their targets.
LENGTH_PAIRS = [("render / ctemplate", "at most 0.7"), ("renderTo / ctemplate", "at most 0.5"),
                ("renderTo / ctemplate reused", ""), ("contextual / render", "at most 1.3"),
                ("renderTo / memcpy", "within 3 from 1 MB"), ("renderTo / units copy", "")]


def lengths(results):
    """bench/sweep_bench's table: page size set by the values' length."""
    path = os.path.join(results, "sweep.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        rows = [json.loads(line) for line in f if line.strip()]
    load = next((r["loadavg"] for r in rows if "loadavg" in r), None)
    rows = [r for r in rows if "length" in r]
    engines = ["render", "renderTo", "contextual", "ctemplate", "ctemplate reused", "memcpy", "units copy"]
    out = ["## Value length", "",
           "A page of 40 values (30 in element text, 10 in attribute values) whose length sets the",
           "page's size, from values of 1 byte (a 4 KB page) to values of 1 MiB (42 MB), nothing in",
           "them to escape (`sweep_bench`: the engines of one length in alternating batches of",
           "about 10 ms in one process; the median of the per-round ratios, quartiles in",
           "brackets). **render**: `Template::render`, the page freed; **renderTo**: into one",
           "`std::string` kept from render to render; **contextual**: `render` of the same",
           "template made with `Escaping::contextual`; **ctemplate**: `Expand` into a fresh",
           "string, and into one string cleared and reused; **memcpy**: the page copied into one",
           "buffer kept from copy to copy; **units copy**: the values' 16-bit units (twice the",
           "values' bytes) copied into one buffer kept likewise, which is what a render that reads",
           "each value's units must at least move." +
           (f" Load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} as the sweep ended." if load else ""), ""]
    out += table(["value length", "page"] + engines,
                 [[f"{r['length']:,}", f"{r['page']:,}"] + [fmt_time(r["times"].get(e)) for e in engines]
                  for r in rows])
    out += [""]
    out += table(["value length"] + [name + (f" ({target})" if target else "") for name, target in LENGTH_PAIRS],
                 [[f"{r['length']:,}"] + [fmt_ratio((r["ratios"][n][1], r["ratios"][n][0], r["ratios"][n][2]))
                                          if n in r["ratios"] else "–"
                                          for n, _ in LENGTH_PAIRS] for r in rows])
    return out + [""]


def contextual(results):
    path = os.path.join(results, "contextual.txt")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = [line.split(None, 1) for line in f if line.strip()]
    return ["## Contextual escaping", "",
            "A Template made with `Escaping::contextual` against the same Template without escaping,",
            "and against ctemplate with `{{%AUTOESCAPE context=\"HTML\"}}`, on values with nothing to",
            "escape (`contextual_bench`: the four engines in alternating batches of about 20 ms in",
            "one process, 21 rounds; the median of the per-round ratios, min-max in parentheses).",
            "A value its context keeps whole is checked and written in one pass: short ASCII values",
            "16 or 24 units at a time, each unit against the few the context rewrites; longer ones 32",
            "at a time, or 64 by a table lookup on each byte's halves where the processor has AVX2.", ""] + \
        [f"- **{name}**: {rest.strip()}" for name, rest in lines] + [""]


def sites(results):
    data = optional_json(results, "site.json")
    if data is None:
        return []
    pages, cores, t = data["pages"], data["cores"], data["seconds"]
    rate = lambda s: f"{pages / s:,.0f} pages/s ({s:.2f} s)"
    return ["## Whole sites", "",
            f"A site of {pages:,} pages from one template, each with its own data file and a shared",
            "one, every page written and flushed to disk as `-o` writes it (`bench/site_bench.py`).",
            "`htmlbuild build` renders the manifest in one process; \"one run per page\" starts",
            "`htmlbuild -o` for each page from a Python driver, one at a time on one core, or as",
            f"many at once as there are cores ({cores}). Before timing, every page of the site build",
            "is checked against the page that htmlbuild writes for it alone.", "",
            "| | one core | all cores |", "|---|---|---|",
            f"| htmlbuild build | {rate(t['site_1'])} | {rate(t['site_all'])} |",
            f"| one run per page | {rate(t['single_1'])} | {rate(t['single_all'])} |",
            f"| speed-up of the site build | × {t['single_1'] / t['site_1']:.1f} | "
            f"× {t['single_all'] / t['site_all']:.1f} |", "",
            "Each page's write is flushed to disk before it is renamed into place, so on one core",
            "the site build waits for the disk most of the time; threads overlap those waits.", ""
            ] + SITE_REBUILDS + PREVIEW_SERVER


# Measured once by bench/site_rebuild_bench.py (two tool builds side by side), not by run.sh.
SITE_REBUILDS = """
### Full builds and rebuilds

The same 10,000-page site, built by the tool as it was before incremental builds
(every page fsynced and renamed, signal handlers installed per page) and as it is
now (pages compared before they are written, one `syncfs` at the end, handlers
installed once), in alternating rounds in one process (`python3
bench/site_rebuild_bench.py DIR 10000 5 OLD NEW`; 5 rounds, medians, the ratio is
the median of per-round ratios of new to old with its spread). "Full" builds into
an empty output folder (one core pinned with `taskset`, or all 15); the rebuilds run
on all cores. Files rewritten are counted by inode.

| | before | now | now / before |
|---|---|---|---|
| full build, 1 core | 30.92 s | 2.30 s | 0.061 (0.038-0.134) |
| full build, all cores | 3.99 s | 0.91 s | 0.227 (0.198-0.448) |
| no-op rebuild: time / files rewritten | 2.78 s / 10,000 | 0.48 s / 0 | 0.164 (0.115-0.249) |
| one page changed: time / files rewritten | 3.56 s / 10,000 | 0.50 s / 1 | 0.175 (0.095-0.203) |

The new runs pass `--quiet`, which skips the check of each page; with the check on
(the default), a full build on all cores took 1.13-1.29 s in three runs. Peak RSS is
27 MiB either way. On a 201-page site the build now makes 159 `rt_sigaction` calls
(4,995 before), no failing `readlink` (2,616), and one `syncfs` instead of 201
`fsync`s (strace -c, --jobs 4).
""".split("\n")

# Measured by bench/serve_bench.py, not by run.sh.
PREVIEW_SERVER = """
## Preview server

`bench/serve_bench.py TOOL DIR 10000 7` serves the site above (10,000 pages from one
template, plus an index page that lists them all with `"collect"`: 10,001 pages) with
`htmlbuild serve` and times, over 7 rounds: an edit of one page's data file until that
page is served changed, and until the index is served with the new title; an edit of
the template all 10,000 pages use (the site's layout) until the first and the last of
them are served changed, and until the rebuild's line of counts is printed. The times
include the watcher's 40 ms wait for a file being written to go quiet. Two runs on the
shared 15-core machine (load average 25-34), Release build:

| | median | min | max | earlier run: median (min-max) |
|---|---|---|---|---|
| page edit to page served | 45 ms | 43 ms | 723 ms | 42 ms (41-827) |
| page edit to the index listing 10,000 pages served changed | 324 ms | 314 ms | 1,150 ms | 519 ms (465-1,340) |
| layout edit to first and last of 10,000 pages served | 1,440 ms | 702 ms | 1,612 ms | 1,209 ms (878-1,463) |
| layout edit to the rebuild of 10,000 pages reported | 1,486 ms | 731 ms | 1,639 ms | 1,221 ms (903-1,596) |

The index is never stale: every round saw it change. Its rebuild reads the 10,000
listed data files again (most of the 0.29-0.56 s the two pages take). The layout edit
rewrites 10,000 files: the same work as `htmlbuild build` after the edit (1.3-2.0 s
from a fresh process in the same minutes), mostly kernel time creating and renaming
files; on this machine its time follows the load more than anything in the server.
""".split("\n")


def site_peers(results):
    data = optional_json(results, "site_peers.json")
    if data is None:
        return []
    import site_peers  # beside this file
    return ["## A site against Hugo and Eleventy", "",
            "The same blog-like site in each tool's own form (`bench/site_peers.py`): posts of",
            "about 4 KB with a shared layout, header, navigation and footer, five tags and a 2 KB",
            "body, and an index listing every post. Before timing, every page each tool writes is",
            "compared with the expected bytes. Each round runs every measure for each tool in turn",
            "(the order reversed every other round); \"one page changed\" edits one post's title,",
            "which its page and the index show. The preview servers are polled every 10 ms over",
            "HTTP until the edit shows: the page, then the index, and for a layout edit a sample of",
            "20 pages spread over the site; \"none\" means not within 60 s. Hugo serves from memory;",
            "Eleventy runs with `--serve --incremental`.", "",
            site_peers.table(data)]


KEY_KINDS = ["numbered", "random", "anagrams"]


def benchmark_medians(results, name):
    """Google Benchmark's medians in results/name, keyed by the parts of each run's
    name split at "/", in seconds; None when the file is not there."""
    data = optional_json(results, name)
    if data is None:
        return None
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    return {tuple(b["run_name"].split("/")): b["real_time"] * scale[b["time_unit"]]
            for b in data["benchmarks"] if b.get("aggregate_name") == "median"}


def keys(results):
    """The table of keys.json (add/KIND/COUNT medians), or nothing without it."""
    runs = benchmark_medians(results, "keys.json")
    if runs is None:
        return []
    medians = {(kind, int(count)): seconds for (_, kind, count), seconds in runs.items()}
    out = ["## Adding keys", "",
           "`HtmlBuilder::addItem` of distinct keys into one builder: numbered (`k0`, `k1`, ...),",
           "twelve random letters and digits, and orderings of the same ten letters. Keys that look",
           "alike must cost what random ones do.", "",
           "| keys | " + " | ".join(KEY_KINDS) + " | numbered over random |",
           "|---" * (len(KEY_KINDS) + 2) + "|"]
    for count in sorted({c for _, c in medians}):
        cells = [fmt_time(medians.get((k, count))) for k in KEY_KINDS]
        out.append(f"| {count:,} | " + " | ".join(cells) + " | " +
                   ratio(medians.get(("numbered", count)), medians.get(("random", count))) + " |")
    return out + [""]


def tags(results):
    """The table of tags.json (build/KIND/SIZE medians), or nothing without it."""
    runs = benchmark_medians(results, "tags.json")
    if runs is None:
        return []
    medians = {kind: (size, seconds) for (_, kind, size), seconds in runs.items()}
    if not {"plain", "placeholders", "open-sections"} <= medians.keys():
        return []
    size = medians["plain"][0]
    plain, tags_, opens = (medians[k][1] for k in ("plain", "placeholders", "open-sections"))
    return ["## Tags that never close", "",
            f"`buildHtml` of {size} of `[%%` (section openings without an `=`, each of which",
            "searches its piece for one) against the same size of plain text (no tag: read",
            "straight into the page) and of `[%k%]` without an item (a tag every 5 bytes):", "",
            "| template | time | over plain text | over placeholders |", "|---|---|---|---|",
            f"| plain text | {fmt_time(plain)} | | |",
            f"| `[%k%]` repeated | {fmt_time(tags_)} | {ratio(tags_, plain)} | |",
            f"| `[%%` repeated | {fmt_time(opens)} | {ratio(opens, plain)} | {ratio(opens, tags_)} |",
            ""]


def main(results):
    medians = load(results)
    with open(os.path.join(results, "machine.txt")) as f:
        machine = [line.rstrip("\n") for line in f if line.strip()]
    lines = [
        "# Benchmarks",
        "",
        "htmlbuilder against the template engines a user would pick instead, on one machine in one",
        "run of `bash bench/run.sh`, which wrote this file. The machine is shared, so the in-process",
        "engines are timed in rounds within one process: in each round every engine renders one",
        "batch of about 20 ms (or one page, when that takes longer), the engines taking turns in an",
        "order that rotates from round to round, so that whatever else the machine does falls on",
        "all of them alike. A time is the median over the rounds of the time per render (wall",
        "clock; lower is better); a ratio is the median of the per-round ratios, with their first",
        "and third quartiles in brackets.",
        "",
        "## Machine",
        "",
    ] + [f"- {m}" for m in machine] + [
        "",
        "## Engines and workloads",
        "",
        "- **buildHtml**: `HtmlBuilder::buildHtml`, which opens and reads its template file anew",
        "  on every build and returns a page from `malloc`; the page is freed after each build.",
        "- **Template**: `htmlbuilder::Template::fromFile` once, then `render` of the same builder",
        "  for each page. **TemplateCache**: `TemplateCache::render(path, builder, ...)` with its",
        "  defaults, the path named in full as a server names it, so that the cache watches the",
        "  file (one `epoll_wait` per render) and renders the Template it holds; **TemplateCache,",
        "  20 ms checks**: the same with `setCheckInterval(20 ms)` (one status call per 20 ms).",
        "  **Template::fromFile**: loading alone (read, tokenize, drop), per workload.",
        "- **ctemplate** and **kainjow mustache**, in the same process and the same rounds:",
        "  the template parsed once and cached, the dictionary or data built once, no escaping",
        "  (ctemplate has none without modifiers; mustache uses `{{{x}}}` and an identity escape).",
        "- **Jinja2** (Python) and **mustache.js** (Node.js), each in its own process, timed by",
        "  its own clock (`time.perf_counter`, `process.hrtime`) over batches of renders: the",
        "  template loaded once and cached, autoescape off, the data built before timing, and",
        "  the page encoded to UTF-8 bytes as part of each render.",
        "- **the limit**: open the template file, read all of it straight into a fresh buffer of",
        "  the page's size in one read, close it. No renderer that reads its template can do less",
        "  for a page that is mostly template text; the peers, which keep the parsed template in",
        "  memory, can. **The limit in 64 KiB reads** does the same in reads of 65,536 bytes, the",
        "  pieces within which a template's tags must lie and which htmlbuilder reads one by one.",
        "  **The build's reads** makes exactly the stream calls of a build (open, size, byte-order",
        "  mark check, seek, reads of 65,536 bytes, close), each read into one chunk on the stack,",
        "  and nothing else: what reading the template anew costs a build before any expansion.",
        "  **malloc+memcpy**: malloc a buffer of the page's size and memcpy the page, held in",
        "  memory, into it: the floor of any renderer that hands over a fresh page.",
        "",
        "Every engine gets the same data and writes the same page: the run checks each page",
        "byte for byte against the expected one before it times anything.",
        "",
        "- passthrough: a 4 MiB page of paragraphs without tags;",
        "- table: a title and one section of 10,000 rows of 5 placeholders (a 1 MB page);",
        "- article: about 40 KB of text with 270 top-level placeholders (300 distinct items);",
        "- the size sweep keeps the article's density from 4 KB to 40 MB; the block sweep runs the",
        "  table from 10 to 1,000,000 rows (a 90 MB page). The 40 MB page and the million rows",
        "  are timed for buildHtml, Template, ctemplate and the copy only: the other engines'",
        "  models would take gigabytes, or their renders minutes.",
        "",
        "## Headline",
        "",
    ] + headline(medians) + [
        "",
        "## buildHtml on every workload",
        "",
        "buildHtml keeps its reading rules (a fresh open and 65,536-byte reads on every call), so",
        "its floor is the build's reads.",
        "",
    ] + build_html(medians) + [
        "",
        "## Scaling",
        "",
        "Template size (article-like text, one placeholder per 130 bytes):",
        "",
    ] + sweep(medians, SIZE_SWEEP, "bytes", "byte") + [
        "",
        "Number of blocks (the table's section):",
        "",
    ] + sweep(medians, BLOCK_SWEEP, "blocks", "block") + [
        "",
        "The cost per row or byte is shown with its growth over the step before (× 1 is linear",
        "cost; the target is at most × 1.5 from 100,000 to 1,000,000 rows and from 4 MB to 40 MB).",
        "malloc+memcpy shows what the memory system itself charges for a fresh page of that size.",
        "",
        "## Where htmlbuilder's time goes",
        "",
        "- A Template holds its bytes and a list of steps (text runs, placeholders, sections) per",
        "  65,536-byte piece; a render replays the steps. Its distinct keys are made once when it",
        "  is loaded; each render walks the item map once and probes a table of those keys (or,",
        "  for a map much larger than the template's keys, asks the map for each key), so every",
        "  key is found once per render however often the page writes it. A section body does",
        "  the same once per block, and after its first block gives the page room for all",
        "  the others, so a long table is not copied as it grows.",
        "- A long table is bound by memory latency: each block's map entries are the first",
        "  touch of their cache lines. The section loop asks for the memory of the block eight",
        "  ahead (a fixed 1 KiB from the block on, where its entries were allocated, without",
        "  loading the block itself), which hides most of that wait, and most of the wait that",
        "  a neighbour streaming through memory adds.",
        "- TemplateCache's check. Asking for a file's status at every render (`stat`: converting",
        "  the path, an allocation, the path walk and the call) cost 1.5x a Template's time on the",
        "  article; the `stat` itself, with the kernel's path walk, is most of that (perf: a fifth",
        "  of the cache's render in the kernel, the conversion and allocation 3%). `statx` with a",
        "  minimal mask costs what `stat` does here; `fstatat` against a held folder saves the walk",
        "  but would miss a folder on the way replaced. A path named in full on Linux is now",
        "  watched (inotify on the file and each folder on its way, drained only after `epoll_wait`",
        "  with no wait says an event came: 116 ns against 600-780 ns for `stat` in a loop), and",
        "  each thread serves the most recently used watched template from a memo of its own,",
        "  without the lock. Alternating runs of the code before (main at b784340) and after",
        "  (`htmlbuilder_bench run $PWD/build-bench/workloads --only=article",
        "  --engines=template,cache,cachecheck,ctemplate --budget=8`, the per-round ratio's median",
        "  and quartiles): TemplateCache / Template before 1.531 [1.522-1.541], 1.514 [1.508-1.518],",
        "  1.532 [1.528-1.540]; after 1.069 [1.060-1.076], 1.061 [1.057-1.065], 1.064",
        "  [1.060-1.069]; with 20 ms checks before 0.991-1.026, after 1.017-1.024. Beside",
        "  `memory_load`: 1.070-1.075. A path that cannot be watched (through a symbolic link)",
        "  still asks at every render: 1.54x. Eight threads on one cache: 2.7 µs a render per",
        "  thread against 2.5 µs on one (Template: 2.2 and 2.1); before the memo, 8.5 µs against 2.6.",
        "- A render starts its page in one block, the size of the template's last page or of",
        "  the template, the larger (`renderTo` grows the caller's string to it once): one malloc",
        "  per page, no copy as it grows, and the block freed is the one the next render takes,",
        "  so glibc's heap does not shrink and regrow at every render. A page of 32 MiB or more",
        "  is a 2 MiB-aligned block marked for huge pages: there malloc maps every block afresh,",
        "  and the kernel faults it in 2 MiB at a time. Without that a fresh 90 MB page (a",
        "  million rows) cost 22,000 faults per render, and per-row cost at a million rows was",
        "  4.6 times that at 100,000. Below 32 MiB the memory malloc reuses is faster than fresh",
        "  huge pages (4 MiB: 226 µs against 309 µs per render).",
        "- A value's units are narrowed to bytes 64 (AVX2) or 32 at a time while they are ASCII; a",
        "  value of 16 to 63 units in a few fixed steps of 16, tested for ASCII once; an",
        "  escaping template checks each run against the units its context rewrites as it copies",
        "  it, for values of any length.",
        "- On the article the walk over the item map and the values' UTF-8 writing are each",
        "  about a third of a render; copying the text is a seventh.",
        "- Every build opens, sizes, reads and closes its template: five system calls for a page",
        "  under 64 KiB, the byte-order-mark check included, and one more for each further 64 KiB.",
        "  What they cost is the column of the build's reads; for a small page they are nearly half",
        "  of the time, and the peers, which keep their parsed template in memory, pay none.",
        "- Text is never scanned twice: a 64 KiB chunk without tags is read straight into the",
        "  page and only searched for \"[\". The gap between the two limits is the cost of the",
        "  65,536-byte reads that the template format prescribes.",
        "- A section body is split into text and placeholders once, then written for each block.",
        "- The item hash sums a few sampled code units, so numbered keys such as `k12` and `k21`",
        "  share a hash. A build that looks up many top-level keys first builds a table of its own,",
        "  in which a key of up to seven ASCII characters is its own tag: one probe, no comparison.",
        "  Walking the item map to fill that table is bound by memory latency; on the article the",
        "  table and the lookups are about a fifth of the time.",
        "- The page grows geometrically behind the capacities that the growth rule gives, so a",
        "  page is copied a bounded number of times however many values it receives.",
        "",
        "## Peak memory",
        "",
        "A block of up to 8 items keeps no bucket array (its items share the map's own bucket),",
        "and a block is given the buckets of the block before it under the same name; before,",
        "every block had a 13-bucket array of 112 bytes. A row of five items now takes 944 bytes",
        "of heap: the block (64) and five map nodes of 176.",
        "",
        "What htmlbuilder holds above ctemplate is the item model: a `cpp::lang::String` is 72",
        "bytes on a 64-bit build (24 inline units), so a block's map node takes 176 bytes of heap",
        "for two short strings, and the string's size and the map's node are part of the exported",
        "classes' layout.",
        "",
        "Peak resident set size of a process that holds the table's data and renders it once,",
        "with 100,000 rows and with none; the difference is what the data and the page take.",
        "Each process counts its peak afresh once its data is built (Linux's",
        "`/proc/self/clear_refs`), so what loading the data left behind is not counted.",
        "",
    ] + peaks(results) + [        "",
        "The trade-off of a smaller inline capacity, measured on a scratch build that changed",
        "only `String::kInlineCapacity` (not kept: `HtmlBuilder` holds a String by value and the",
        "map's node type is in the public header, so the exported classes' layout would change).",
        "Peak RSS on 100,000 rows; times are the Template's, best of 15 repetitions on one",
        "core of a shared machine, the three builds timed one after the other:",
        "",
    ] + table(["inline units", "sizeof(String)", "peak, buildHtml", "peak, Template",
               "table", "article", "blocks-100000"],
              STRING_TRADEOFF) + [
        "",
        "Eight inline units would bring the peak to ctemplate's and make rendering the table",
        "an eighth to a fifth faster (fewer cache lines per entry), though values longer than",
        "eight units (most dates, names and kinds here) would then take an allocation each.",
        "The layout is kept: the capacity stays at 24.",
        "",
    ] + side_by_side() + lengths(results) + keys(results) + tags(results) + escaping(results) + \
        contextual(results) + sites(results) + \
        site_peers(results)
    print("\n".join(lines))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
