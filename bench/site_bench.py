#!/usr/bin/python3
"""A site of many pages from one template: `htmlbuild build` against running
htmlbuild once per page, on one core and on all of them.

  site_bench.py TOOL DIR COUNT RESULT.json   prepare, check, time; write RESULT.json
  site_bench.py TOOL DIR COUNT --smoke       prepare and check only

The site (DIR/site.json) has COUNT pages, each with its own data file and a
shared one; every output is written and flushed as -o writes it. The check
compares each page that the site build wrote with the page that htmlbuild
writes for it alone.
"""
import json
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# The page template (once the example site's): its bytes are the workload,
# so an edit there changes what this bench measures.
TEMPLATE = Path(__file__).resolve().parent / "site_page.html"

PROSE = ("Pages of a static site share one template and differ in their data: a title, "
         "a date, a body of a few paragraphs & a handful of tags. ")


def prepare(root, count):
    if root.exists():
        shutil.rmtree(root)
    (root / "d").mkdir(parents=True)
    (root / "t").mkdir()
    shutil.copyfile(TEMPLATE, root / "t" / "page.html")
    shared = {"site": "Bench & Co", "footer": "Built by htmlbuild",
              "menu": [{"href": f"/section{i}.html", "text": f"Section {i}"} for i in range(8)]}
    (root / "shared.json").write_text(json.dumps(shared), encoding="utf-8")
    pages = []
    for i in range(count):
        data = {"title": f"Page {i} <{i % 7}>", "date": f"2026-{1 + i % 12:02d}-{1 + i % 28:02d}",
                "body": PROSE * (8 + i % 5), "tags": [{"tag": f"tag{(i + k) % 50}"} for k in range(4)]}
        (root / "d" / f"{i}.json").write_text(json.dumps(data), encoding="utf-8")
        pages.append({"template": "t/page.html", "data": f"d/{i}.json",
                      "output": f"out/{i % 100}/{i}.html"})
    manifest = {"shared": "shared.json", "pages": pages}
    (root / "site.json").write_text(json.dumps(manifest), encoding="utf-8")
    return pages


def build_site(tool, root, jobs, pin=None):
    command = [tool, "build", "--jobs", str(jobs), str(root / "site.json")]
    if pin is not None:
        command = ["taskset", "-c", str(pin)] + command
    done = subprocess.run(command, capture_output=True)
    if done.returncode != 0:
        sys.exit(f"site build failed: {done.stderr.decode()}")


def merged_data(root, page, shared):
    data = dict(shared)
    data.update(json.loads((root / page["data"]).read_text(encoding="utf-8")))
    return data


def single_inputs(root, pages):
    """Per page, a data file with the shared data merged in, for one run each."""
    shared = json.loads((root / "shared.json").read_text(encoding="utf-8"))
    folder = root / "single"
    folder.mkdir(exist_ok=True)
    inputs = []
    for i, page in enumerate(pages):
        path = folder / f"{i}.json"
        path.write_text(json.dumps(merged_data(root, page, shared)), encoding="utf-8")
        inputs.append((str(root / page["template"]), str(path), str(root / "single-out" / f"{i}.html")))
    (root / "single-out").mkdir(exist_ok=True)
    return inputs


def run_singles(tool, inputs, workers):
    def one(job):
        template, data, output = job
        done = subprocess.run([tool, "-o", output, template, data], capture_output=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.decode())
    if workers == 1:
        for job in inputs:
            one(job)
    else:
        with ThreadPoolExecutor(workers) as pool:
            list(pool.map(one, inputs))


def check(tool, root, pages, inputs):
    build_site(tool, root, os.cpu_count())
    run_singles(tool, inputs, os.cpu_count())
    for i, page in enumerate(pages):
        site = (root / page["output"]).read_bytes()
        alone = Path(inputs[i][2]).read_bytes()
        if site != alone:
            sys.exit(f"page {i}: the site build and htmlbuild alone differ")
    print(f"site: {len(pages)} pages, each the same as htmlbuild writes it alone")


def timed(action, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    tool, root, count, result = argv[1], Path(argv[2]), int(argv[3]), argv[4]
    pages = prepare(root, count)
    inputs = single_inputs(root, pages)
    check(tool, root, pages, inputs)
    if result == "--smoke":
        return
    cores = os.cpu_count()
    last = cores - 1
    times = {
        "site_1": timed(lambda: build_site(tool, root, 1, pin=last), 3),
        "site_all": timed(lambda: build_site(tool, root, cores), 3),
    }
    # One process per page: pinned to one core (children inherit the mask),
    # then as many at once as there are cores.
    os.sched_setaffinity(0, {last})
    times["single_1"] = timed(lambda: run_singles(tool, inputs, 1), 1)
    os.sched_setaffinity(0, set(range(cores)))
    times["single_all"] = timed(lambda: run_singles(tool, inputs, cores), 1)
    report = {"pages": count, "cores": cores, "seconds": times}
    Path(result).write_text(json.dumps(report, indent=1), encoding="utf-8")
    for name, seconds in times.items():
        print(f"{name}: {seconds:.2f} s, {count / seconds:,.0f} pages/s")


if __name__ == "__main__":
    main(sys.argv)
