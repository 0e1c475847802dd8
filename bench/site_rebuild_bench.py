#!/usr/bin/python3
"""Full builds and rebuilds of one site by `htmlbuild build`, for one or more
builds of the tool side by side (alternating rounds in one process):

  site_rebuild_bench.py DIR COUNT ROUNDS TOOL [TOOL...]

For each tool and round: a full build into an empty output folder on one core
and on all cores, a rebuild with nothing changed, a rebuild after one data
file changed, and one after the template every page uses changed (every
page's file replaced), all on all cores. Prints, per measure, each tool's median time
and the files it rewrote (new inodes), and the median of the per-round ratios
of each tool to the first with their spread (min-max).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from site_bench import prepare  # noqa: E402


def build(tool, root, jobs, pin=None):
    command = [tool, "build", "--quiet", "--jobs", str(jobs), str(root / "site.json")]
    if "--quiet" in command and b"--quiet" not in subprocess.run([tool, "build", "--help"],
                                                                  capture_output=True).stdout:
        command.remove("--quiet")
    if pin is not None:
        command = ["taskset", "-c", str(pin)] + command
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{tool}: the build failed: {done.stderr.decode()}")
    return seconds


def inodes(out):
    return {str(p): p.stat().st_ino for p in out.rglob("*.html")}


def rewritten(before, after):
    return sum(1 for k, v in after.items() if before.get(k) != v)


def one_round(tool, root, cores, page, edit):
    out = root / "out"
    results = {}
    for name, jobs, pin in (("full, 1 core", 1, cores - 1), ("full, all cores", cores, None)):
        shutil.rmtree(out, ignore_errors=True)
        (root / ".site.json.htmlbuild-outputs").unlink(missing_ok=True)  # the build's record
        results[name] = (build(tool, root, jobs, pin), None)
    before = inodes(out)
    seconds = build(tool, root, cores)
    after = inodes(out)
    results["no-op rebuild"] = (seconds, rewritten(before, after))
    data = json.loads(page.read_text(encoding="utf-8"))
    data["title"] = f"Page 7, edit {edit}"
    page.write_text(json.dumps(data), encoding="utf-8")
    before = after
    seconds = build(tool, root, cores)
    after = inodes(out)
    results["one page changed"] = (seconds, rewritten(before, after))
    template = root / "t" / "page.html"
    text = template.read_text(encoding="utf-8")
    template.write_text(text.split("<!-- edit")[0] + f"<!-- edit {edit} -->\n", encoding="utf-8")
    seconds = build(tool, root, cores)
    results["every page replaced"] = (seconds, rewritten(after, inodes(out)))
    return results


def main(argv):
    if len(argv) < 5:
        sys.exit(__doc__)
    root, count, rounds, tools = Path(argv[1]), int(argv[2]), int(argv[3]), argv[4:]
    prepare(root, count)
    cores = os.cpu_count()
    page = root / "d" / "7.json"
    runs = {tool: [] for tool in tools}
    edits = 0
    for r in range(rounds):
        for tool in (tools if r % 2 == 0 else list(reversed(tools))):
            edits += 1
            runs[tool].append(one_round(tool, root, cores, page, edits))
    print(f"{count} pages, {cores} cores, {rounds} rounds; median seconds (files rewritten)")
    for measure in runs[tools[0]][0]:
        cells = []
        for tool in tools:
            seconds = statistics.median(r[measure][0] for r in runs[tool])
            files = runs[tool][-1][measure][1]
            cells.append(f"{seconds:7.2f} s" + (f" ({files} files)" if files is not None else ""))
        line = f"{measure:18} " + " | ".join(cells)
        for tool in tools[1:]:
            ratios = [b[measure][0] / a[measure][0] for a, b in zip(runs[tools[0]], runs[tool])]
            line += (f" | ratio {statistics.median(ratios):.3f}"
                     f" ({min(ratios):.3f}-{max(ratios):.3f})")
        print(line)


if __name__ == "__main__":
    main(sys.argv)
