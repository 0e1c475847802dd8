#!/usr/bin/python3
"""`htmlbuild serve` on a large site made by site_peers.py (`prepare DIR COUNT
--markdown`): how soon it serves, what it holds, and how soon each kind of
edit is served.

  serve_scale.py TOOL DIR [LIMIT]

Starts `TOOL serve` in DIR/hb on 127.0.0.1 and samples its resident memory
every 100 ms. Measures the time to the address printed and to the first post
served, then three edits in turn, each timed from the file's write until
the server serves it (none when not within LIMIT seconds, default 60):
  - post: a word of one post's body, until that post shows it, and until
    the server tells the page's reload (its event stream says "reload");
  - title: that post's title (the index lists it), until the post and the
    index show it;
  - layout: the layout every page uses, until the index and 19 posts
    spread over the site show it (first and last of them), and until the
    server says it rebuilt every page (the build's own time).
Prints one line per figure, with the memory held after each step and the
peak; the site's files are put back as they were at the end.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path


def post_name(i):
    return f"post-{i:05d}"


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as response:
            return response.read().decode("utf-8", errors="replace")
    except OSError:
        return None


def wait_for(condition, limit, every=0.01):
    """Seconds until condition() holds; None past `limit` seconds."""
    start = time.perf_counter()
    while time.perf_counter() - start < limit:
        if condition():
            return time.perf_counter() - start
        time.sleep(every)
    return None


class Memory:
    """The resident memory of a process, sampled every 100 ms on a thread."""

    def __init__(self, pid):
        self.status = Path(f"/proc/{pid}/status")
        self.now_kib = 0
        self.peak_kib = 0
        self.running = True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def read(self):
        try:
            text = self.status.read_text()
        except OSError:
            return
        for line in text.splitlines():
            if line.startswith("VmRSS:"):
                self.now_kib = int(line.split()[1])
            elif line.startswith("VmHWM:"):
                self.peak_kib = int(line.split()[1])

    def sample(self):
        while self.running:
            self.read()
            time.sleep(0.1)

    def mib(self):
        self.read()
        return self.now_kib / 1024.0, self.peak_kib / 1024.0


def main():
    tool, root = str(Path(sys.argv[1]).resolve()), Path(sys.argv[2])
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    count = int((root / "count").read_text())
    site = root / "hb"
    with socket_port() as port:
        pass
    log_path = root / "serve-scale.log"
    log = open(log_path, "w")
    started = time.perf_counter()
    process = subprocess.Popen([tool, "serve", "site.json", "--port", str(port)], cwd=site,
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    memory = Memory(process.pid)
    base = f"http://127.0.0.1:{port}"  # the folder served is out/
    i = count // 3
    post = site / "posts" / f"{post_name(i)}.md"
    layout = site / "layout.html"
    post_text, layout_text = post.read_text(), layout.read_text()
    figures = []

    def figure(name, seconds):
        now, peak = memory.mib()
        shown = "none" if seconds is None else f"{seconds:.2f} s"
        figures.append((name, seconds))
        print(f"{name}: {shown}; RSS {now:.0f} MiB, peak {peak:.0f} MiB", flush=True)

    try:
        def listening():
            return re.search(r"serving .* at http://", log_path.read_text()) is not None
        figure("start: listening", wait_for(listening, 600, 0.05))
        page = f"{base}/posts/{post_name(0)}.html"
        first = wait_for(lambda: "Post 0<" in (fetch(page) or ""), 600, 0.05)
        figure("start: first post served", None if first is None else time.perf_counter() - started)

        mine = f"{base}/posts/{post_name(i)}.html"
        index = f"{base}/index.html"
        marker = f"edited{int(time.time())}"
        stream = reload_stream(port, f"/posts/{post_name(i)}.html", fetch(mine) or "")
        post.write_text(post_text.replace("\n---\n", f"\n---\n{marker} ", 1))
        edited = time.perf_counter()
        figure("post edit: post served", wait_for(lambda: marker in (fetch(mine) or ""), limit))
        told = stream.wait(max(0.0, limit - (time.perf_counter() - edited)))
        figure("post edit: its reload told", None if told is None else told - edited)

        title = f"Retitled {int(time.time())}"
        lines = post.read_text().split("\n")
        lines[1] = f'title: "{title}"'
        post.write_text("\n".join(lines))
        edited = time.perf_counter()
        figure("title edit: post served", wait_for(lambda: title in (fetch(mine) or ""), limit))
        shown = wait_for(lambda: title in (fetch(index) or ""),
                         max(0.0, limit - (time.perf_counter() - edited)), 0.2)
        figure("title edit: index served", None if shown is None else time.perf_counter() - edited)

        mark = f"mark{int(time.time())}"
        sample = [index] + [f"{base}/posts/{post_name(k)}.html"
                            for k in range(0, count, max(1, count // 19))]
        layout.write_text(layout_text.replace("<main>\n", f'<main id="{mark}">\n', 1))
        edited = time.perf_counter()
        pending = list(sample[1:])
        first_seen = None

        def marked():
            nonlocal first_seen
            for url in list(pending):
                if mark in (fetch(url) or ""):
                    pending.remove(url)
                    if first_seen is None:
                        first_seen = time.perf_counter() - edited
            return not pending
        every = wait_for(marked, limit, 0.05)
        figure("layout edit: first post served", first_seen)
        figure("layout edit: 19 posts served", None if every is None else time.perf_counter() - edited)
        left = max(0.0, limit - (time.perf_counter() - edited))
        shown = wait_for(lambda: mark in (fetch(index) or ""), left, 0.2)
        figure("layout edit: index served", None if shown is None else time.perf_counter() - edited)
        left = max(0.0, limit - (time.perf_counter() - edited))
        builds = []

        def rebuilt():
            builds[:] = re.findall(rf"htmlbuild: {count + 1} pages in ([0-9.]+) s", log_path.read_text())
            return len(builds) > 1  # the first build's line, then the rebuild's
        done = wait_for(rebuilt, left, 0.2)
        figure("layout edit: every page rebuilt", None if done is None else float(builds[-1]))
    finally:
        post.write_text(post_text)
        layout.write_text(layout_text)
        memory.running = False
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        log.close()


class reload_stream:
    """The server's event stream for the page at `path` (its reload script's,
    from the page's `body`), read on a thread until it says "reload"."""

    def __init__(self, port, path, body):
        import socket
        since = re.search(r"since=(\d+)", body)
        self.told = None
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.connection.sendall(
            (f"GET /__htmlbuild/events?page={urllib.parse.quote(path, safe='')}"
             f"&since={since.group(1) if since else 0} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").encode())
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        data = b""
        try:
            while b"data: reload" not in data:
                chunk = self.connection.recv(4096)
                if not chunk:
                    return
                data += chunk
            self.told = time.perf_counter()
        except OSError:
            return

    def wait(self, limit):
        """When the reload was told (perf_counter), or None within `limit` seconds."""
        self.thread.join(limit)
        self.connection.close()
        return self.told


class socket_port:
    """A free TCP port on 127.0.0.1 (released at the end of the with block)."""

    def __enter__(self):
        import socket
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        return self.socket.getsockname()[1]

    def __exit__(self, *exc):
        self.socket.close()


if __name__ == "__main__":
    main()
