#!/usr/bin/python3
"""Times Jinja2 on the benchmark's workloads, in a process of its own.

  jinja2_bench.py check DIR OUTDIR WORKLOAD...   write each page to OUTDIR/WORKLOAD.html
  jinja2_bench.py time DIR WORKLOAD...           one JSON line of timings per workload
  jinja2_bench.py peak DIR WORKLOAD              render once; print the length and the
                                                 peak resident KiB from after loading

The template is loaded once and cached, autoescape is off, and the data is
built before timing, as Jinja2's documentation advises for speed. A render
ends with the page as UTF-8 bytes, the form the other engines produce.
"""
import gc
import json
import statistics
import sys
import time

import jinja2


def load(directory, name):
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(f"{directory}/{name}"),
        autoescape=False,
        keep_trailing_newline=True,
        auto_reload=False,
        cache_size=-1,
    )
    template = env.get_template("jinja.tpl")
    with open(f"{directory}/{name}/data.json", encoding="utf-8") as f:
        data = json.load(f)
    context = dict(data["items"])
    context["rows"] = [dict(zip(data["rowKeys"], row)) for row in data["rows"]]
    return template, context


def render(template, context):
    return template.render(context).encode("utf-8")


def timings(template, context, samples=9, target=0.05):
    """Median and minimum seconds per render over batches of about `target` s."""
    start = time.perf_counter()
    render(template, context)
    once = max(time.perf_counter() - start, 1e-7)
    batch = max(1, int(target / once))
    per = []
    for _ in range(samples):
        start = time.perf_counter()
        for _ in range(batch):
            render(template, context)
        per.append((time.perf_counter() - start) / batch)
    return statistics.median(per), min(per), batch


def main(argv):
    command, directory, names = argv[1], argv[2], argv[3:]
    if command == "check":
        out, names = names[0], names[1:]
        for name in names:
            template, context = load(directory, name)
            with open(f"{out}/{name}.html", "wb") as f:
                f.write(render(template, context))
    elif command == "time":
        for name in names:
            template, context = load(directory, name)
            median, best, batch = timings(template, context)
            print(json.dumps({"engine": "jinja2", "workload": name, "median_s": median,
                              "min_s": best, "batch": batch}), flush=True)
    elif command == "peak":
        template, context = load(directory, names[0])
        gc.collect()
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # count the peak resident size afresh
        length = len(render(template, context))
        with open("/proc/self/status") as f:
            peak = next(line.split()[1] for line in f if line.startswith("VmHWM:"))
        print(length)
        print(peak)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
