#!/usr/bin/python3
"""Turns the raw results of bench/run.sh into the Markdown of docs/benchmarks.md.

  report.py RESULTS_DIR > docs/benchmarks.md

RESULTS_DIR holds inprocess-WORKLOAD.json (Google Benchmark's JSON), jinja2.jsonl and
mustache.jsonl (one JSON object per workload), peak.tsv (engine, workload,
max RSS in KiB), machine.txt (a few lines about the machine) and keys.json
(htmlbuilder_keys_bench's JSON); escape.json (escape_bench's Google Benchmark
JSON) and site.json (site_bench.py's times) when the run made them.
"""
import json
import os
import sys

ENGINES = ["ours", "ctemplate", "kainjow", "jinja2", "mustache.js"]
PEERS = ENGINES[1:]
LABELS = {
    "ours": "htmlbuilder",
    "ctemplate": "ctemplate",
    "kainjow": "kainjow mustache",
    "jinja2": "Jinja2",
    "mustache.js": "mustache.js",
    "limit": "the limit",
    "limit64k": "the limit in 64 KiB reads",
    "limitreads": "the build's reads",
}
LIMITS = ["limit", "limit64k", "limitreads"]
HEADLINE = ["passthrough", "table", "article"]
SIZE_SWEEP = [("size-4K", 4000), ("article", 40000), ("size-400K", 400000), ("size-4M", 4000000)]
BLOCK_SWEEP = [("blocks-10", 10), ("blocks-100", 100), ("blocks-1000", 1000), ("table", 10000),
               ("blocks-100000", 100000)]


def load(results):
    """{(workload, engine): median seconds}"""
    medians = {}
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    for name in sorted(os.listdir(results)):
        if not (name.startswith("inprocess-") and name.endswith(".json")):
            continue
        with open(os.path.join(results, name)) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            workload, engine = b["run_name"].split("/")
            medians[(workload, engine)] = b["real_time"] * scale[b["time_unit"]]
    for name in ("jinja2.jsonl", "mustache.jsonl"):
        with open(os.path.join(results, name)) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    medians[(r["workload"], r["engine"])] = r["median_s"]
    return medians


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


def headline(medians):
    limits = LIMITS
    out = ["| workload | " + " | ".join(LABELS[e] for e in ENGINES + limits) + " |",
           "|---" * (len(ENGINES) + len(limits) + 1) + "|"]
    for w in HEADLINE:
        cells = [fmt_time(medians.get((w, e))) for e in ENGINES + limits]
        out.append(f"| {w} | " + " | ".join(cells) + " |")
    out += ["", "Ratios, htmlbuilder's median time over the other's (below 1: htmlbuilder is faster):",
            "", "| workload | " + " | ".join(f"vs {LABELS[e]}" for e in PEERS + limits) + " |",
            "|---" * (len(PEERS) + len(limits) + 1) + "|"]
    for w in HEADLINE:
        ours = medians.get((w, "ours"))
        cells = [ratio(ours, medians.get((w, e))) for e in PEERS + limits]
        out.append(f"| {w} | " + " | ".join(cells) + " |")
    in_process = ["ctemplate", "kainjow"]
    out += ["", "Expansion alone: htmlbuilder's median less the build's reads (a difference of two",
            "medians, so an estimate), against the in-process peers, which read nothing while they",
            "render:", "",
            "| workload | htmlbuilder less its reads | " +
            " | ".join(f"vs {LABELS[e]}" for e in in_process) + " |",
            "|---" * (len(in_process) + 2) + "|"]
    for w in HEADLINE:
        ours, reads = medians.get((w, "ours")), medians.get((w, "limitreads"))
        alone = ours - reads if ours is not None and reads is not None else None
        cells = [ratio(alone, medians.get((w, e))) for e in in_process]
        out.append(f"| {w} | {fmt_time(alone)} | " + " | ".join(cells) + " |")
    return out


def sweep(medians, points, unit, per):
    out = ["| workload | " + unit + " | " + " | ".join(LABELS[e] for e in ENGINES) +
           f" | htmlbuilder per {per} | growth of htmlbuilder's time |",
           "|---" * (len(ENGINES) + 4) + "|"]
    previous = None
    for w, n in points:
        ours = medians.get((w, "ours"))
        cells = [fmt_time(medians.get((w, e))) for e in ENGINES]
        each = f"{ours / n * 1e9:.1f} ns" if ours else "–"
        growth = f"× {ours / previous:.1f}" if ours and previous else ""
        out.append(f"| {w} | {n:,} | " + " | ".join(cells) + f" | {each} | {growth} |")
        previous = ours
    return out


def peaks(results):
    path = os.path.join(results, "peak.tsv")
    table = {}
    with open(path) as f:
        for line in f:
            engine, workload, kib = line.split()
            table[(engine, workload)] = int(kib)
    out = ["| engine | peak RSS, 100,000 rows | peak RSS, no rows | difference |",
           "|---|---|---|---|"]
    for e in ENGINES:
        full, empty = table.get((e, "blocks-100000")), table.get((e, "blocks-0"))
        if full is None or empty is None:
            continue
        out.append(f"| {LABELS[e]} | {full / 1024:,.1f} MiB | {empty / 1024:,.1f} MiB | "
                   f"{(full - empty) / 1024:,.1f} MiB |")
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
    data = optional_json(results, "escape.json")
    if data is None:
        return []
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name, kind, size = b["run_name"].split("/")
            medians[(name, kind, int(size))] = b["real_time"] * scale[b["time_unit"]]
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
            "the site build waits for the disk most of the time; threads overlap those waits.", ""]
KEY_KINDS = ["numbered", "random", "anagrams"]


def keys(results):
    """The table of keys.json (add/KIND/COUNT medians), or nothing without it."""
    path = os.path.join(results, "keys.json")
    if not os.path.exists(path):
        return []
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    with open(path) as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            _, kind, count = b["run_name"].split("/")
            medians[(kind, int(count))] = b["real_time"] * scale[b["time_unit"]]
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
    path = os.path.join(results, "tags.json")
    if not os.path.exists(path):
        return []
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    with open(path) as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            _, kind, size = b["run_name"].split("/")
            medians[kind] = (size, b["real_time"] * scale[b["time_unit"]])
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
        "run of `bash bench/run.sh`, which wrote this file. Times are medians of the engine's own",
        "repetitions (wall clock); lower is better. The in-process engines run one process per",
        "workload, so that one workload's allocations do not shape another's.",
        "",
        "## Machine",
        "",
    ] + [f"- {m}" for m in machine] + [
        "",
        "## Engines and workloads",
        "",
        "- **htmlbuilder**: `HtmlBuilder::buildHtml`, which opens and reads its template file anew",
        "  on every build and returns a page from `malloc`; the page is freed after each build.",
        "- **ctemplate** and **kainjow mustache**, in the same process through Google Benchmark:",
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
        "",
        "Every engine gets the same data and writes the same page: the run checks each page",
        "byte for byte against the expected one before it times anything.",
        "",
        "- passthrough: a 4 MiB page of paragraphs without tags;",
        "- table: a title and one section of 10,000 rows of 5 placeholders (a 1 MB page);",
        "- article: about 40 KB of text with 270 top-level placeholders (300 distinct items);",
        "- the size sweep keeps the article's density from 4 KB to 4 MB; the block sweep runs the",
        "  table from 10 to 100,000 rows.",
        "",
        "## Headline",
        "",
    ] + headline(medians) + [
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
        "A growth near × 10 for each step of × 10 is linear cost.",
        "",
        "## Where htmlbuilder's time goes",
        "",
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
        "Peak resident set size of a process that holds the table's data and renders it once,",
        "with 100,000 rows and with none; the difference is what the data and the page take.",
        "Each process counts its peak afresh once its data is built (Linux's",
        "`/proc/self/clear_refs`), so what loading the data left behind is not counted.",
        "",
    ] + peaks(results) + [""] + keys(results) + tags(results) + escaping(results) + sites(results)
    print("\n".join(lines))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
