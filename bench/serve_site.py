"""What the benchmarks of `htmlbuild serve` share: a site's pages added to
its manifest, and the server started on 127.0.0.1.

  add_pages(root, {"t.html": "<h1>[%title%]</h1>"},
            [{"template": "t.html", "data": "a.json", "output": "out/index.html"}])
  server, url, lines = start(tool, root / "site.json", wait=60)
  # url is "http://127.0.0.1:PORT/"; lines fills with the server's standard error
"""
import json
import re
import subprocess
import sys
import threading
import time


def add_pages(root, files, pages, assets=()):
    """Writes `files` (a path under `root` -> its text) and adds `pages` and
    `assets` to root/site.json, which is made when there is none."""
    for name, text in files.items():
        (root / name).write_text(text)
    manifest_path = root / "site.json"
    manifest = json.loads(manifest_path.read_text()) if manifest_path.exists() else {}
    manifest.setdefault("pages", []).extend(pages)
    if assets:
        manifest.setdefault("assets", []).extend(assets)
    manifest_path.write_text(json.dumps(manifest))


def start(tool, manifest, wait):
    """Starts `tool serve --port 0 manifest`: (the process, its address
    "http://127.0.0.1:PORT/", the list its standard error's lines are added
    to as they come). Exits when no address is printed within `wait` seconds."""
    server = subprocess.Popen([tool, "serve", "--port", "0", str(manifest)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    threading.Thread(target=lambda: lines.extend(server.stderr), daemon=True).start()
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        for line in lines:
            found = re.search(r"http://127\.0\.0\.1:\d+/", line)
            if found:
                return server, found.group(0), lines
        time.sleep(0.05)
    server.kill()
    sys.exit("no address from the server:\n" + "".join(lines))
