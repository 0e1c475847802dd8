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

ENGINES = ["ours", "template", "cache", "ctemplate", "kainjow", "jinja2", "mustache.js"]
PEERS = ["ctemplate", "kainjow", "jinja2", "mustache.js"]
LABELS = {
    "ours": "buildHtml",
    "template": "Template",
    "cache": "TemplateCache",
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
SIZE_SWEEP = [("size-4K", 4000), ("article", 40000), ("size-400K", 400000), ("size-4M", 4000000)]
BLOCK_SWEEP = [("blocks-10", 10), ("blocks-100", 100), ("blocks-1000", 1000), ("table", 10000),
               ("blocks-100000", 100000)]
# buildHtml's medians in the run recorded before Template (2026-12-22 19:02 UTC, the same
# machine and build), against which buildHtml must not be more than 5% slower.
EARLIER = {"passthrough": 336e-6, "table": 1469e-6, "article": 17.4e-6, "size-4K": 8.7e-6,
           "size-400K": 136e-6, "size-4M": 1333e-6, "blocks-10": 8.5e-6, "blocks-100": 19.2e-6,
           "blocks-1000": 125e-6, "blocks-100000": 14.0e-3}
# buildHtml built from the code before Template and from this code, timed alternately on one
# core in the same session (best of 15 repetitions each, seconds): the comparison that the
# machine's drift between runs does not blur.
SIDE_BY_SIDE = {"passthrough": (364.2e-6, 293.7e-6), "table": (1289e-6, 926.8e-6),
                "article": (18.10e-6, 18.36e-6), "size-4K": (8.62e-6, 8.45e-6),
                "size-400K": (118.8e-6, 109.6e-6), "size-4M": (1250e-6, 1113e-6),
                "blocks-10": (11.98e-6, 12.49e-6), "blocks-100": (18.84e-6, 16.27e-6),
                "blocks-1000": (126.9e-6, 102.9e-6), "blocks-100000": (16.10e-3, 14.11e-3)}
# ctemplate's medians in that run: how much the machine itself changed since.
EARLIER_CTEMPLATE = {"passthrough": 152e-6, "table": 2239e-6, "article": 13.3e-6,
                     "size-4K": 2.1e-6, "size-400K": 204e-6, "size-4M": 1985e-6,
                     "blocks-10": 2.1e-6, "blocks-100": 18.7e-6, "blocks-1000": 200e-6,
                     "blocks-100000": 20.1e-3}
EARLIER_PEAK_MIB = 131.3
# cpp::lang::String's inline capacity against memory and time, from a scratch build (see
# the report's text); ctemplate's peak in the same session was 98.5 MiB.
STRING_TRADEOFF = [
    ["24 (kept)", "72 bytes", "115.4 MiB", "115.4 MiB", "940 µs", "6.36 µs", "14.3 ms"],
    ["16", "56 bytes", "100.1 MiB", "100.1 MiB", "866 µs", "6.07 µs", "12.2 ms"],
    ["8", "40 bytes", "98.6 MiB", "98.6 MiB", "825 µs", "5.80 µs", "11.6 ms"],
]


# {(workload, engine): coefficient of variation of the repetitions}, filled by load().
SPREAD = {}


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
            workload, engine = b["run_name"].split("/")
            if b.get("aggregate_name") == "cv":
                SPREAD[(workload, engine)] = b["real_time"]
            if b.get("aggregate_name") != "median":
                continue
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


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|---" * len(header) + "|"]
    out += ["| " + " | ".join(row) + " |" for row in rows]
    return out


def headline(medians):
    engines = ENGINES + LIMITS
    out = table(["workload"] + [LABELS[e] for e in engines],
                [[w] + [fmt_time(medians.get((w, e))) for e in engines] for w in HEADLINE])
    out += ["", "Ratios of htmlbuilder's median times to the others' (below 1: htmlbuilder is "
            "faster), with the targets:", ""]
    pairs = [("template", "ctemplate", "below 0.5"), ("template", "kainjow", ""),
             ("cache", "ctemplate", "below 1 on the article"),
             ("template", "memcpy", "passthrough within 1.2"),
             ("ours", "ctemplate", ""), ("ours", "limitreads", "reported")]
    header = ["workload"] + [f"{LABELS[a]} vs {LABELS[b]}" + (f" ({t})" if t else "")
                             for a, b, t in pairs]
    # The floor of a copy means something only where the page is the template.
    out += table(header, [[w] + [ratio(medians.get((w, a)), medians.get((w, b)))
                                 if b != "memcpy" or w == "passthrough" else "–"
                                 for a, b, _ in pairs] for w in HEADLINE])
    return out


def build_html(medians):
    """buildHtml on every workload: against its reads and against the earlier run."""
    rows = []
    for w, _ in SIZE_SWEEP + BLOCK_SWEEP + [("passthrough", 0)]:
        if any(r[0] == w for r in rows):
            continue
        ours, reads = medians.get((w, "ours")), medians.get((w, "limitreads"))
        alone = ours - reads if ours is not None and reads is not None else None
        ct, ct_then = medians.get((w, "ctemplate")), EARLIER_CTEMPLATE.get(w)
        drift = ct / ct_then if ct and ct_then else None
        steady = ours / EARLIER[w] / drift if ours and w in EARLIER and drift else None
        before, after = SIDE_BY_SIDE.get(w, (None, None))
        cv = SPREAD.get((w, "ours"))
        rows.append([w, fmt_time(ours) + (f" (±{cv:.0%})" if cv is not None else ""),
                     fmt_time(reads), ratio(ours, reads), fmt_time(alone),
                     fmt_time(EARLIER.get(w)), ratio(ours, EARLIER.get(w)),
                     ratio(ct, ct_then), f"{steady:.2f}" if steady else "–",
                     f"{fmt_time(before)} → {fmt_time(after)}", ratio(after, before)])
    return table(["workload", "buildHtml", "the build's reads", "ratio to the reads",
                  "less the reads (estimate)", "buildHtml, earlier run", "now / earlier",
                  "ctemplate now / earlier", "buildHtml's change over ctemplate's",
                  "side by side: before → now", "now / before"], rows)


def sweep(medians, points, unit, per):
    engines = ["ours", "template", "load", "ctemplate", "kainjow", "jinja2", "mustache.js"]
    rows = []
    previous = {}
    for w, n in points:
        row = [w, f"{n:,}"] + [fmt_time(medians.get((w, e))) for e in engines]
        for e in ("ours", "template", "load"):
            t = medians.get((w, e))
            each = f"{t / n * 1e9:.1f} ns" if t else "–"
            growth = f" (× {t / previous[e]:.1f})" if t and previous.get(e) else ""
            row.append(each + growth)
            previous[e] = t
        rows.append(row)
    return table(["workload", unit] + [LABELS[e] for e in engines] +
                 [f"{LABELS[e]} per {per} (growth)" for e in ("ours", "template", "load")], rows)


def peaks(results):
    path = os.path.join(results, "peak.tsv")
    table = {}
    with open(path) as f:
        for line in f:
            engine, workload, kib = line.split()
            table[(engine, workload)] = int(kib)
    out = ["| engine | peak RSS, 100,000 rows | peak RSS, no rows | difference |",
           "|---|---|---|---|"]
    for e in ["ours", "template", "ctemplate", "kainjow", "jinja2", "mustache.js"]:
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
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    with open(path) as f:
        data = json.load(f)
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
        "- **buildHtml**: `HtmlBuilder::buildHtml`, which opens and reads its template file anew",
        "  on every build and returns a page from `malloc`; the page is freed after each build.",
        "- **Template**: `htmlbuilder::Template::fromFile` once, then `render` of the same builder",
        "  for each page. **TemplateCache**: `TemplateCache::render(path, builder, ...)`, which",
        "  asks the system for the file's status once per render and renders the Template it",
        "  holds. **Template::fromFile**: loading alone (read, tokenize, drop), per workload.",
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
        "  **malloc+memcpy**: malloc a page of the template's size and memcpy the template, held",
        "  in memory, into it: the floor of a template rendered from memory.",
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
        "## buildHtml on every workload",
        "",
        "buildHtml keeps its reading rules (a fresh open and 65,536-byte reads on every call), so",
        "its floor is the build's reads. The earlier run is the one recorded before Template was",
        "added; above 1.05 would be a regression of more than 5%. Runs on a shared machine",
        "drift as a whole, so ctemplate's own change between the runs is shown too, and",
        "buildHtml's change divided by it; beside buildHtml's median, the coefficient of",
        "variation of its repetitions in this run. The last two columns time a build of the code",
        "before Template and this one alternately, on one core in one session (best of 15",
        "repetitions): that comparison is the one the drift does not blur.",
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
        "A growth near × 10 for each step of × 10 is linear cost. Loading does not depend on the",
        "number of blocks (the table's template is the same), only on the template's bytes and",
        "tags, which the size sweep raises together.",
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
        f"buildHtml's peak on 100,000 rows in the earlier run: {EARLIER_PEAK_MIB} MiB; since, a",
        "section gives the page room for all its blocks once the first is written, so the page",
        "is no longer copied while it grows. What remains above ctemplate is the item model:",
        "a `cpp::lang::String` is 72 bytes on a 64-bit build (24 inline units), so a block's",
        "map node holds about 160 bytes for two short strings, and the string's size is part",
        "of the exported classes' layout.",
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
    ] + keys(results) + tags(results) + escaping(results) + sites(results) + site_peers(results)
    print("\n".join(lines))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
