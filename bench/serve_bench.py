#!/usr/bin/python3
"""`htmlbuild serve` on a site of many pages: how soon an edit is served.

  serve_bench.py TOOL DIR [COUNT] [ROUNDS]

Prepares the site of site_bench.py (COUNT pages, default 10,000, one
template shared by all) plus an index page listing them all ("collect"),
starts `htmlbuild serve` on 127.0.0.1, then in each round
  - edits one page's data file and times until that page, and the index
    listing it, are served changed;
  - edits the template every page uses (the site's layout) and times until
    the rebuild of every page is reported, and until the first and the last
    page are served changed.
Prints the medians and the spread over the rounds, in milliseconds. The
times include the watcher's settling (the wait for a file being written to
go quiet).
"""
import json
import signal
import statistics
import sys
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from serve_site import add_pages, start  # noqa: E402
from site_bench import prepare  # noqa: E402

LIMIT = 30  # seconds any one change may take before the run fails


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as response:
        return response.read()


def until(condition, lines):
    """Milliseconds until `condition()` holds; exits, with the server's
    standard error (`lines`), after LIMIT seconds."""
    start_time = time.monotonic()
    while not condition():
        if time.monotonic() - start_time > LIMIT:
            sys.exit("a change took too long: " + "".join(lines))
        time.sleep(0.002)
    return (time.monotonic() - start_time) * 1000


def summary(name, values):
    low, high = min(values), max(values)
    print(f"{name}: median {statistics.median(values):.0f} ms (min {low:.0f}, max {high:.0f}, "
          f"{len(values)} rounds)")


def main():
    tool, root = sys.argv[1], Path(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    pages = prepare(root, count)
    add_pages(root, {"t/index.html": "<h1>[%site%]</h1>\n<ul>\n[%%block=pages%]\n"
                                     "<li>[%title%]</li>\n[%%end%]\n</ul>\n"},
              [{"template": "t/index.html", "output": "out/index.html",
                "collect": {"pages": "d/*.json"}}])
    server, url, lines = start(tool, root / "site.json", wait=300)
    print(f"{count + 1} pages; first build: {lines[0].strip()}")
    template = (root / "t" / "page.html").read_text()
    middle, last = pages[count // 2], pages[-1]
    page_edit, listing_edit, layout_built, layout_served = [], [], [], []
    try:
        for n in range(rounds):
            data_file = root / middle["data"]
            data = json.loads(data_file.read_text())
            data["title"] = f"Edited {n}"
            page_url = url + middle["output"][len("out/"):]
            started = time.monotonic()
            data_file.write_text(json.dumps(data))
            page_edit.append(until(lambda: f"Edited {n}".encode() in fetch(page_url), lines))
            until(lambda: f"<li>Edited {n}</li>".encode() in fetch(url), lines)
            listing_edit.append((time.monotonic() - started) * 1000)
            time.sleep(0.3)

            marker = f"<!-- layout {n} -->"
            seen = len(lines)
            (root / "t" / "page.html").write_text(template + marker + "\n")
            written = time.monotonic()
            first_url = url + pages[0]["output"][len("out/"):]
            last_url = url + last["output"][len("out/"):]
            served = until(lambda: marker.encode() in fetch(first_url) and
                           marker.encode() in fetch(last_url), lines)
            until(lambda: any(line.startswith(f"htmlbuild: {count} pages in ")
                              for line in lines[seen:]), lines)
            layout_served.append(served)
            layout_built.append((time.monotonic() - written) * 1000)
            time.sleep(0.3)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)
    summary("page edit to page served", page_edit)
    summary(f"page edit to the index listing {count} pages served changed", listing_edit)
    summary(f"layout edit to first and last of {count} pages served", layout_served)
    summary(f"layout edit to the rebuild of {count} pages reported", layout_built)
    print("".join(lines[-3:]), end="")


if __name__ == "__main__":
    main()
