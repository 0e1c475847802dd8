"""Tests of htmlbuild serve through HTTP: what it serves, what it refuses,
what it rebuilds when a file changes, and how it stops.

Every server listens on 127.0.0.1 on a port the system picks (--port 0);
its address is read from its standard error. Every wait is bounded.
Environment as for htmlbuild_test.py.
Run one case with: python3 serve_test.py ServeRequests
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import TOOL, ToolCase  # noqa: E402

PAGE = b"<!DOCTYPE html>\n<html><body><h1>[%title%]</h1><p>[%site%]</p></body></html>\n"
SECRET = b"top secret, never served"
START_LIMIT = 20  # seconds for the first build and the address
CHANGE_LIMIT = 10  # seconds for a change to show
BUILD_LINE = re.compile(r"^htmlbuild: \d+ pages? in ")  # the line after each build


class Server:
    """A running `htmlbuild serve`, its standard error gathered by a thread."""

    def __init__(self, manifest, *args):
        self.process = subprocess.Popen([TOOL, "serve", "--port", "0", *args, str(manifest)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        line = self.wait_for_line(re.compile(r"http://127\.0\.0\.1:(\d+)/"), START_LIMIT)
        if line is None:
            self.stop()
            raise AssertionError("no address on standard error: " + self.err())
        self.port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", line).group(1))

    def _read(self):
        for raw in self.process.stderr:
            self.lines.append(raw.decode("utf-8", "replace"))

    def err(self):
        return "".join(self.lines)

    def wait_for_line(self, pattern, limit):
        deadline = time.monotonic() + limit
        seen = 0
        while time.monotonic() < deadline:
            for line in self.lines[seen:]:
                if pattern.search(line):
                    return line
            seen = len(self.lines)
            if self.process.poll() is not None and seen == len(self.lines):
                return None
            time.sleep(0.02)
        return None

    def get(self, path, method="GET"):
        """(status, headers, body) of a request for `path`, sent as it is."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.putrequest(method, path, skip_accept_encoding=True)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def raw(self, request):
        """The status line and body of a request written byte for byte."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
            try:
                connection.sendall(request)
            except ConnectionResetError:
                pass  # answered and closed before all was sent
            data = b""
            while True:
                head, _, body = data.partition(b"\r\n\r\n")
                length = re.search(rb"\r\nContent-Length: (\d+)", head, re.IGNORECASE)
                if length and len(body) >= int(length.group(1)):
                    break
                try:
                    chunk = connection.recv(65536)
                except (socket.timeout, ConnectionResetError):
                    break
                if not chunk:
                    break
                data += chunk
            return data.split(b"\r\n", 1)[0], data.partition(b"\r\n\r\n")[2]

    def wait_for_body(self, path, wanted, unwanted=None, limit=CHANGE_LIMIT):
        """The body of `path` once it holds `wanted` (bytes), and not
        `unwanted`, within `limit` seconds."""
        deadline = time.monotonic() + limit
        body = b""
        while time.monotonic() < deadline:
            _, _, body = self.get(path)
            if wanted in body and (unwanted is None or unwanted not in body):
                return body
            time.sleep(0.05)
        raise AssertionError(f"{path} never held {wanted!r} without {unwanted!r}; "
                             f"last body: {body[:400]!r}\n{self.err()}")

    def events(self, path, since):
        """An open event stream for the page at `path`."""
        return EventStream(self.port, path, since)

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)
            raise AssertionError("the server did not stop on " + str(sig))
        self.reader.join(timeout=5)
        self.process.stderr.close()
        return code


class EventStream:
    """GET /__htmlbuild/events, read as it comes."""

    def __init__(self, port, path, since):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        query = urllib.parse.urlencode({"page": path, "since": since})
        self.connection.request("GET", "/__htmlbuild/events?" + query)
        self.sock = self.connection.sock  # the response takes it when the stream closes after
        self.response = self.connection.getresponse()
        self.status = self.response.status
        self.type = self.response.getheader("Content-Type", "")
        self.text = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while True:
                chunk = self.response.read1(4096)
                if not chunk:
                    break
                self.text += chunk
        except (OSError, ValueError, AttributeError, http.client.HTTPException):
            pass  # closed by close()

    def reloaded_within(self, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if b"data: reload" in self.text:
                return True
            time.sleep(0.02)
        return False

    def close(self):
        # Shut down first: the reading thread holds the response's buffer.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(timeout=5)
        self.connection.close()


def generation_of(body):
    """The generation the page's reload script waits after."""
    found = re.search(rb"since=(\d+)", body)
    return int(found.group(1)) if found else None


class ServeCase(ToolCase):
    def setUp(self):
        super().setUp()
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop(signal.SIGKILL)
        super().tearDown()

    def site(self, pages=None, **members):
        """A site of two pages under out/ (or `pages`), their data in d/."""
        self.write("t/page.html", PAGE)
        self.write("shared.json", '{"site": "Shared"}')
        self.write("d/a.json", '{"title": "Alpha"}')
        self.write("d/b.json", '{"title": "Beta"}')
        manifest = {"shared": "shared.json", **members, "pages": pages or [
            {"template": "t/page.html", "data": "d/a.json", "output": "out/index.html"},
            {"template": "t/page.html", "data": "d/b.json", "output": "out/sub/b.html"},
        ]}
        return self.write("site.json", json.dumps(manifest))

    def serve(self, manifest, *args):
        server = Server(manifest, *args)
        self.servers.append(server)
        return server


class ServeRequests(ServeCase):
    """What is served, and what is refused."""

    def test_pages_are_served_with_the_reload_script_and_the_files_on_disk_keep_none(self):
        server = self.serve(self.site())
        status, headers, body = server.get("/")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertIn(b"<h1>Alpha</h1><p>Shared</p>", body)
        self.assertIn(b"/__htmlbuild/events?page=/index.html&since=", body)
        # The script goes before </body>, and only into served pages.
        self.assertLess(body.index(b"<script>"), body.index(b"</body>"))
        on_disk = (self.dir / "out/index.html").read_bytes()
        self.assertNotIn(b"<script", on_disk)
        self.assertEqual(server.get("/index.html")[2], body)
        self.assertIn(b"<h1>Beta</h1>", server.get("/sub/b.html")[2])
        status, headers, _ = server.get("/sub")
        self.assertEqual((status, headers.get("Location")), (301, "/sub/"))

    def test_asset_copies_are_served_as_they_are_and_nothing_the_build_did_not_write(self):
        self.write("static/style.css", "h1 { color: red }")
        manifest = self.site(assets=[{"from": "static", "to": "out"}])
        self.write("out/by-hand.css", "h1 { color: blue }")
        server = self.serve(manifest)
        status, headers, body = server.get("/style.css")
        self.assertEqual((status, body), (200, b"h1 { color: red }"))
        self.assertTrue(headers["Content-Type"].startswith("text/css"))
        for path in ("/by-hand.css", "/missing.html", "/__htmlbuild/other"):
            with self.subTest(path=path):
                self.assertEqual(server.get(path)[0], 404)

    def test_only_a_root_inside_the_manifests_folder_or_one_named_is_served(self):
        # The manifest in site/; outputs outside it need --root, and even
        # then only the outputs are served from it.
        self.write("site/t/page.html", PAGE)
        self.write("site/d/a.json", '{"title": "Alpha"}')
        self.write("secret.txt", SECRET)
        elsewhere = self.dir / "elsewhere"
        cases = [
            ("absolute", str(elsewhere / "x.html"), elsewhere, "/x.html"),
            ("parent", "../x.html", self.dir, "/x.html"),
        ]
        for name, output, root, url in cases:
            with self.subTest(case=name):
                manifest = self.write("site/site.json", json.dumps({"pages": [
                    {"template": "t/page.html", "data": "d/a.json", "output": output}]}))
                result = subprocess.run([TOOL, "serve", "--port", "0", str(manifest)],
                                        capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"--root", result.stderr)
                server = self.serve(manifest, "--root", str(root))
                self.assertIn(b"serving " + str(root).encode(), server.err().encode())
                self.assertIn(b"<h1>Alpha</h1>", server.wait_for_body(url, b"Alpha"))
                for path in ("/secret.txt", "/site/site.json", "/site/t/page.html", "/etc/passwd",
                             "/site/.site.json.htmlbuild-outputs"):
                    status, _, body = server.get(path)
                    self.assertEqual(status, 404, path)
                    self.assertNotIn(SECRET, body)
                server.stop()

    def test_hostile_request_paths_get_400_or_404_and_no_file_outside(self):
        manifest = self.site()
        self.write("secret.txt", SECRET)
        outside = self.dir / "secret.txt"
        os.symlink(outside, self.dir / "out-link")
        server = self.serve(manifest)
        os.symlink(outside, self.dir / "out/leak.html")
        os.symlink(self.dir, self.dir / "out/up")
        cases = [
            ("/../secret.txt", 400),
            ("/sub/../../secret.txt", 400),
            ("/%2e%2e/secret.txt", 400),
            ("/%2E%2E%2Fsecret.txt", 400),
            ("/sub/..%2f..%2fsecret.txt", 400),
            ("/.%2e/secret.txt", 400),
            ("/..%5csecret.txt", 400),
            ("/%5C..%5Csecret.txt", 400),
            ("/index.html%00.css", 400),
            ("/%00", 400),
            ("/leak.html", 404),        # a link to a file outside
            ("/up/secret.txt", 404),    # through a link to a folder outside
            ("/up/", 404),
            ("//secret.txt", 404),
            ("/" + str(outside), 404),
            ("/%252e%252e/secret.txt", 404),  # decoded once only
        ]
        for path, status in cases:
            with self.subTest(path=path):
                got, _, body = server.get(path)
                self.assertEqual(got, status)
                self.assertNotIn(SECRET, body)
        raw_cases = [
            # A raw NUL ends the path where the HTTP library reads it.
            (b"GET /secret.txt\x00/../index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404),
            (b"GET ../secret.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
            (b"GET http://127.0.0.1/../secret.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
            (b"GET /" + b"a" * 100_000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414),
            (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"a" * 100_000 + b"\r\n\r\n", 431),
            (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Many: a\r\n" * 10_000 + b"\r\n", 431),
            # Another site's name for this machine (DNS rebinding), or none.
            (b"GET / HTTP/1.1\r\nHost: attacker.example:%d\r\n\r\n" % server.port, 400),
            (b"GET / HTTP/1.1\r\nHost: 127.0.0.1.attacker.example\r\n\r\n", 400),
            (b"GET / HTTP/1.0\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nHost: LOCALHOST:%d\r\n\r\n" % server.port, 200),
            (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200),
        ]
        for request, status in raw_cases:
            with self.subTest(request=request[:60]):
                line, body = server.raw(request)
                self.assertRegex(line, rb"^HTTP/1\.[01] " + str(status).encode() + rb" ")
                self.assertNotIn(SECRET, body)
        # Still serving after all that.
        self.assertEqual(server.get("/")[0], 200)

    def test_the_sites_own_files_are_never_served_from_a_shared_folder(self):
        # Outputs beside the manifest: the folder served holds the inputs too.
        manifest = self.site(pages=[
            {"template": "t/page.html", "data": "d/a.json", "output": "index.html"},
        ])
        self.write("site.json~", "an editor's backup")
        self.write("notes.txt", SECRET)
        server = self.serve(manifest)
        self.assertIn(b"Alpha", server.get("/")[2])
        self.assertTrue((self.dir / ".site.json.htmlbuild-outputs").exists())
        for path in ("/site.json", "/t/page.html", "/d/a.json", "/shared.json", "/site.json~",
                     "/.site.json.htmlbuild-outputs", "/notes.txt"):
            with self.subTest(path=path):
                self.assertEqual(server.get(path)[0], 404)

    def test_usage_and_manifest_errors_stop_before_serving(self):
        bad = self.write("bad.json", '{"pages": [{"template": "t.html"}]}')
        result = subprocess.run([TOOL, "serve", "--port", "0", str(bad)], capture_output=True,
                                timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"a page needs \"output\"", result.stderr)
        for args in (["--port", "70000"], ["--port", "x"], []):
            with self.subTest(args=args):
                result = subprocess.run([TOOL, "serve", *args], capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 2)

    def test_a_port_in_use_is_an_error(self):
        manifest = self.site()
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            result = subprocess.run([TOOL, "serve", "--port", str(port), str(manifest)],
                                    capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"cannot listen", result.stderr)


class ServeRebuilds(ServeCase):
    """What a changed file rebuilds, and which pages are told to reload."""

    def check_data_edit(self, *args):
        server = self.serve(self.site(), *args)
        body = server.get("/")[2]
        since = generation_of(body)
        changed = server.events("/index.html", since)
        unchanged = server.events("/sub/b.html", generation_of(server.get("/sub/b.html")[2]))
        try:
            self.assertEqual(changed.status, 200)
            self.assertTrue(changed.type.startswith("text/event-stream"))
            self.write("d/a.json", '{"title": "Alpha two"}')
            server.wait_for_body("/", b"<h1>Alpha two</h1>")
            self.assertTrue(changed.reloaded_within(CHANGE_LIMIT), changed.text)
            # The other page did not change: no reload for it.
            self.assertFalse(unchanged.reloaded_within(0.5), unchanged.text)
        finally:
            changed.close()
            unchanged.close()
        # A stream opened after the change, for the generation before it,
        # is told at once.
        late = server.events("/index.html", since)
        try:
            self.assertTrue(late.reloaded_within(CHANGE_LIMIT))
        finally:
            late.close()
        return server

    def test_a_data_edit_rebuilds_and_reloads_that_page_only(self):
        server = self.check_data_edit()
        self.assertIn("inotify", server.err())

    def test_polling_sees_the_edit_too(self):
        server = self.check_data_edit("--poll")
        self.assertIn("polling", server.err())

    def test_an_edit_saved_by_rename_is_seen(self):
        server = self.serve(self.site())
        self.write("d/.a.json.swp", '{"title": "Renamed"}')
        os.replace(self.dir / "d/.a.json.swp", self.dir / "d/a.json")
        server.wait_for_body("/", b"<h1>Renamed</h1>")

    def test_a_file_written_slowly_in_place_is_read_once_closed(self):
        server = self.serve(self.site())
        with open(self.dir / "d/a.json", "w") as data:  # emptied now
            deadline = time.monotonic() + 0.4
            while time.monotonic() < deadline:
                self.assertNotIn(b"htmlbuild-problem", server.get("/")[2])
                time.sleep(0.02)
            data.write('{"title": "Slow"}')
        server.wait_for_body("/", b"<h1>Slow</h1>")
        self.assertNotIn("malformed", server.err())

    def test_a_template_rewritten_with_its_old_size_time_and_inode_is_read_again(self):
        # As `cp -p` or `tar` leave it: only the watcher can tell.
        for args in ([], ["--poll"]):
            with self.subTest(args=args):
                server = self.serve(self.site(), *args)
                server.wait_for_body("/", b"<h1>Alpha</h1>")
                template = self.dir / "t/page.html"
                before = template.stat()
                for heading in (b"h2", b"h3"):  # the second from a template held by then
                    with open(template, "r+b") as rewritten:
                        rewritten.write(PAGE.replace(b"h1>", heading + b">"))
                    os.utime(template, ns=(before.st_atime_ns, before.st_mtime_ns))
                    after = template.stat()
                    self.assertEqual((after.st_size, after.st_mtime_ns, after.st_ino),
                                     (before.st_size, before.st_mtime_ns, before.st_ino))
                    server.wait_for_body("/", b"<%s>Alpha</%s>" % (heading, heading))
                server.stop()

    def test_outputs_removed_while_serving_come_back(self):
        self.write("static/style.css", "h1 { color: red }")
        server = self.serve(self.site(assets=[{"from": "static", "to": "out/static"}]))
        out = self.dir / "out"
        # One page, one asset copy: made again for the request.
        (out / "sub/b.html").unlink()
        (out / "static/style.css").unlink()
        self.assertIn(b"<h1>Beta</h1>", server.get("/sub/b.html")[2])
        self.assertEqual(server.get("/static/style.css")[:3:2], (200, b"h1 { color: red }"))
        # The whole folder: the site built again, with no request too.
        shutil.rmtree(out)
        deadline = time.monotonic() + CHANGE_LIMIT
        # The assets are copied after the pages: waited for too.
        while not ((out / "sub/b.html").exists() and (out / "static/style.css").exists()) \
                and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue((out / "sub/b.html").exists(), server.err())
        self.assertTrue((out / "static/style.css").exists(), server.err())
        shutil.rmtree(out)
        status, _, body = server.get("/")
        self.assertEqual(status, 200, server.err())
        self.assertIn(b"<h1>Alpha</h1>", body)
        self.assertEqual(server.get("/missing.html")[0], 404)

    def test_shared_data_template_and_manifest_edits(self):
        server = self.serve(self.site())
        self.write("shared.json", '{"site": "Shared two"}')
        server.wait_for_body("/", b"<p>Shared two</p>")
        server.wait_for_body("/sub/b.html", b"<p>Shared two</p>")
        self.write("t/page.html", PAGE.replace(b"<h1>", b"<h1 class=\"t\">"))
        server.wait_for_body("/sub/b.html", b"<h1 class=\"t\">Beta</h1>")
        # A page added to the manifest is built and served.
        self.write("d/c.json", '{"title": "Gamma"}')
        manifest = json.loads((self.dir / "site.json").read_text())
        manifest["pages"].append({"template": "t/page.html", "data": "d/c.json",
                                  "output": "out/c.html"})
        self.write("site.json", json.dumps(manifest))
        server.wait_for_body("/c.html", b"<h1 class=\"t\">Gamma</h1>")

    def test_template_errors_show_over_the_last_good_page_until_mended(self):
        server = self.serve(self.site())
        since = generation_of(server.get("/")[2])
        stream = server.events("/index.html", since)
        try:
            self.write("t/page.html", b"<html><body>\n<h1>[%title</h1></body></html>\n")
            body = server.wait_for_body("/", b"htmlbuild-problem")
            self.assertTrue(stream.reloaded_within(CHANGE_LIMIT))
        finally:
            stream.close()
        self.assertIn(b"<h1>Alpha</h1>", body, server.err())  # the last good page, beneath
        self.assertRegex(body, rb"t/page\.html:2:5: error: [^\n]*\[unclosed-tag\]")
        self.assertIn(b"<h1>Alpha</h1>", (self.dir / "out/index.html").read_bytes())
        self.write("t/page.html", PAGE.replace(b"<h1>", b"<h1 id=\"ok\">"))
        server.wait_for_body("/", b"<h1 id=\"ok\">Alpha</h1>", b"htmlbuild-problem")

    def test_template_errors_are_those_of_the_pages_escaping(self):
        # A body that leaves an attribute open is an error of contextual
        # escaping only: --escape none and html build the page.
        self.site()
        self.write("t/page.html", b'<body>[%%block=r%]\n<b title="[%n%]\n[%%end%]\n">[%title%]</body>\n')
        for mode, refused in (("contextual", True), ("none", False), ("html", False)):
            with self.subTest(escape=mode):
                server = self.serve(self.dir / "site.json", "--escape", mode)
                status, _, body = server.get("/")
                self.assertEqual(b"section-changes-context" in body, refused, body[:400])
                self.assertEqual(status, 500 if refused else 200)
                if not refused:
                    self.assertIn(b"Alpha", body)
                server.stop()
                shutil.rmtree(self.dir / "out", ignore_errors=True)

    def test_the_builds_warnings_are_printed(self):
        # A record the build does not follow is said, as `build` says it.
        manifest = self.site()
        self.write(".site.json.htmlbuild-outputs", b"\xff garbage\0")
        server = self.serve(manifest)
        self.assertIsNotNone(server.wait_for_line(
            re.compile(r"^htmlbuild: warning: .*is not a record this htmlbuild wrote: nothing"),
            CHANGE_LIMIT), server.err())

    def test_the_box_says_which_page_is_beneath_it(self):
        last_good = b"the last good page is beneath"
        with_errors = b"built with the errors below; the page beneath has them"
        last_build = b"beneath is its last build, which had errors too"
        server = self.serve(self.site())
        # A misspelt key builds the page with the error: the new page is beneath.
        self.write("t/page.html", PAGE.replace(b"[%title%]", b"[%tilte%]"))
        body = server.wait_for_body("/", with_errors)
        self.assertNotIn(last_good, body)
        self.assertIn(b"tilte", body)
        # Data that cannot be read keeps that page, which is not a good one.
        self.write("d/a.json", '{"title": ')
        body = server.wait_for_body("/", last_build)
        self.assertNotIn(last_good, body)
        # Mended, then broken again: now the page beneath is the last good one.
        self.write("t/page.html", PAGE)
        self.write("d/a.json", '{"title": "Good"}')
        server.wait_for_body("/", b"<h1>Good</h1>", b"htmlbuild-problem")
        self.write("d/a.json", '{"title": ')
        body = server.wait_for_body("/", last_good)
        self.assertIn(b"<h1>Good</h1>", body)

    def test_a_failed_page_and_a_broken_manifest_show_their_reasons(self):
        server = self.serve(self.site())
        self.write("d/a.json", '{"title": ')
        body = server.wait_for_body("/", b"htmlbuild-problem")
        self.assertIn(b"<h1>Alpha</h1>", body)
        self.assertIn(b"a.json:1:11: malformed JSON", body)
        self.assertNotIn(b"htmlbuild-problem", server.get("/sub/b.html")[2])
        self.write("d/a.json", '{"title": "Mended"}')
        server.wait_for_body("/", b"<h1>Mended</h1>", b"htmlbuild-problem")

        self.write("site.json", '{"pages": 3}')
        body = server.wait_for_body("/sub/b.html", b"htmlbuild-problem")
        self.assertIn(b"$.pages: must be an array of pages", body)
        self.assertIn(b"<h1>Beta</h1>", body)
        self.assertIsNotNone(server.wait_for_line(re.compile("must be an array"), CHANGE_LIMIT))
        self.site()
        server.wait_for_body("/sub/b.html", b"<h1>Beta</h1>", b"htmlbuild-problem")

    def test_its_own_outputs_and_their_new_folders_start_no_rebuild(self):
        # The first build makes out/ and pages/ beside the manifest, a watched
        # folder; a rebuild for them could read an edit made meanwhile half
        # written.
        server = self.serve(self.site(pages=[
            {"template": "t/page.html", "data": "d/a.json", "output": "out/index.html"},
            {"template": "t/page.html", "data": "d/b.json", "output": "pages/b.html"},
        ]))
        time.sleep(0.5)  # such a rebuild starts within 0.1 s; this only gives it room
        self.write("d/a.json", '{"title": "Alpha two"}')
        server.wait_for_body("/out/index.html", b"<h1>Alpha two</h1>")
        self.assertIsNotNone(server.wait_for_line(re.compile(r"1 page in .*1 written"), CHANGE_LIMIT))
        builds = [line for line in server.lines if BUILD_LINE.match(line)]
        self.assertEqual(len(builds), 2, server.err())

    def test_unused_raw_keys_are_told_again_when_they_change(self):
        manifest = self.site(raw=["body"])
        self.write("t/page.html", "<h1>[%title%]</h1>[%body%]")
        server = self.serve(manifest)
        unused = re.compile(r"warning: raw key .* is used by no template")
        self.assertIsNone(server.wait_for_line(unused, 0))
        self.write("t/page.html", "<h1>[%title%]</h1><p>one</p>")
        self.assertIsNotNone(server.wait_for_line(re.compile('raw key "body" is used by no'),
                                                  CHANGE_LIMIT), server.err())
        self.write("t/page.html", "<h1>[%title%]</h1><p>two</p>")  # the same keys unused
        server.wait_for_body("/", b"<p>two</p>")
        data = json.loads(manifest.read_text())
        data["raw"] = ["tilte"]
        self.write("site.json", json.dumps(data))
        self.assertIsNotNone(server.wait_for_line(re.compile('"tilte" .*did you mean "title"'),
                                                  CHANGE_LIMIT), server.err())
        warnings = [line for line in server.lines if unused.search(line)]
        self.assertEqual(len(warnings), 2, server.err())

    def test_a_page_that_never_built_shows_its_reason_alone(self):
        manifest = self.site()
        self.write("d/a.json", "[1, 2]")
        server = self.serve(manifest)
        status, _, body = server.get("/")
        self.assertEqual(status, 500)
        self.assertIn(b"htmlbuild-problem", body)
        self.assertIn(b"could not be built, and no earlier output", body)
        self.assertNotIn(b"beneath", body)
        self.assertIn(b"/__htmlbuild/events?page=/index.html", body)
        self.write("d/a.json", '{"title": "Built"}')
        server.wait_for_body("/", b"<h1>Built</h1>")


class ServeSiteFeatures(ServeCase):
    """Layouts, globbed pages and listings: what a change feeds is rebuilt,
    and a listing is never stale."""

    def test_layout_edits_listed_pages_and_new_data_files(self):
        self.write("t/layout.html", "<!DOCTYPE html>\n<html><body>[%content%]</body></html>\n")
        self.write("t/post.html", "<h1>[%title%]</h1>\n")
        self.write("t/index.html", "<ul>\n[%%block=posts%]\n<li>[%title%]</li>\n[%%end%]\n</ul>\n")
        self.write("posts/a.json", '{"title": "Alpha"}')
        self.write("posts/b.json", '{"title": "Beta"}')
        manifest = self.write("site.json", json.dumps({"layout": "t/layout.html", "pages": [
            {"template": "t/post.html", "data": "posts/*.json", "output": "out/{name}.html"},
            {"template": "t/index.html", "output": "out/index.html",
             "collect": {"posts": "posts/*.json"}},
        ]}))
        server = self.serve(manifest)
        server.wait_for_body("/", b"<li>Alpha</li>")
        self.write("posts/a.json", '{"title": "Alpha two"}')
        server.wait_for_body("/a.html", b"<h1>Alpha two</h1>")
        server.wait_for_body("/", b"<li>Alpha two</li>")  # the listing follows
        self.write("t/layout.html", "<!DOCTYPE html>\n<html><body><main>[%content%]</main></body></html>\n")
        for path in ("/", "/a.html", "/b.html"):
            with self.subTest(path=path):
                server.wait_for_body(path, b"<main>")
        self.write("posts/c.json", '{"title": "Gamma"}')
        server.wait_for_body("/c.html", b"<h1>Gamma</h1>")
        server.wait_for_body("/", b"<li>Gamma</li>")
        # A layout with an error: every page keeps its last good output.
        self.write("t/layout.html", "<html><body>\n[%content</body></html>\n")
        for path in ("/", "/a.html"):
            with self.subTest(path=path):
                body = server.wait_for_body(path, b"htmlbuild-problem")
                self.assertIn(b"<main>", body)
                self.assertRegex(body, rb"t/layout\.html:2:1: error: [^\n]*\[unclosed-tag\]")


    def test_a_removed_data_file_takes_its_page_away(self):
        # Its pattern no longer matches it: the manifest is read again, the
        # page answers 404 and the listing drops it.
        self.write("t/post.html", "<!DOCTYPE html><body><h1>[%title%]</h1></body>\n")
        self.write("t/index.html", "<ul>\n[%%block=posts%]\n<li>[%title%]</li>\n[%%end%]\n</ul>\n")
        manifest = self.write("site.json", json.dumps({"pages": [
            {"template": "t/post.html", "data": "posts/*.json", "output": "out/{name}.html"},
            {"template": "t/index.html", "output": "out/index.html",
             "collect": {"posts": "posts/*.json"}},
        ]}))
        for method in ((), ("--poll",)):
            with self.subTest(method=method):
                for name in ("a", "b", "c"):
                    self.write(f"posts/{name}.json", json.dumps({"title": name.upper() + "-post"}))
                server = self.serve(manifest, *method)
                server.wait_for_body("/", b"<li>C-post</li>")
                # A page that had a problem loses it with the page.
                self.write("posts/c.json", '{"title": ')
                server.wait_for_body("/c.html", b"htmlbuild-problem")
                for name in ("b", "c"):
                    (self.dir / f"posts/{name}.json").unlink()
                server.wait_for_body("/", b"<li>A-post</li>", b"<li>B-post</li>")
                for path in ("/b.html", "/c.html"):
                    status, _, body = server.get(path)
                    self.assertEqual((status, body), (404, b"not found\n"), server.err())
                self.assertFalse((self.dir / "out/b.html").exists())
                self.assertEqual(server.get("/a.html")[0], 200)
                server.stop()

    def test_served_pages_are_escaped_as_a_build_escapes_them(self):
        self.write("t/p.html", "<p title=\"[%t%]\">[%t%]</p>\n")
        self.write("d/a.json", '{"t": "<i onclick=x>"}')
        manifest = self.write("site.json", json.dumps({"pages": [
            {"template": "t/p.html", "data": "d/a.json", "output": "out/index.html"},
            {"template": "t/p.html", "data": "d/a.json", "output": "out/raw.html", "raw": ["t", "nope"]},
        ]}))
        server = self.serve(manifest)
        escaped = server.wait_for_body("/", b"<p title=")
        self.assertIn(b"&lt;i onclick=x&gt;</p>", escaped)
        self.assertNotIn(b"<i onclick", escaped)
        self.assertIn(b">&lt;i", (self.dir / "out/index.html").read_bytes())
        self.assertIn(b"><i onclick=x></p>", server.wait_for_body("/raw.html", b"<p title="))
        self.assertIn('htmlbuild: warning: raw key "nope" is used by no template', server.err())


RELOAD_SCRIPT = re.compile(rb"<script>/\* added by htmlbuild serve \*/.*?</script>\n", re.S)


def tree(folder):
    """Every file under `folder` but a build's record, by its path with '/'."""
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and "htmlbuild-outputs" not in p.name}


class ServeListings(ServeCase):
    """Sorted sets, neighbours, paged listings and group pages stay as a
    clean build makes them, whatever a post's edit changes of their order,
    their members or their count."""

    POST = ("<!DOCTYPE html><body><h1>[%title%]</h1>[%content%]"
            "<a href=\"[%prev_url%]\">[%prev_title%]</a><a href=\"[%next_url%]\">[%next_title%]</a>"
            "</body>\n")
    LISTING = ("<!DOCTYPE html><body>[%page_number%]/[%page_count%] "
               "<a href=\"[%prev_page_url%]\"></a><a href=\"[%next_page_url%]\"></a>\n"
               "[%%block=posts%]\n<li><a href=\"[%url%]\">[%title%]</a> [%summary%]</li>\n"
               "[%%end%]\n</body>\n")

    @staticmethod
    def post(title, date, tags, summary="s"):
        front = f"title: {title}\nsummary: {summary}\ntags: [{', '.join(tags)}]\n"
        if date:
            front += f"date: {date}\n"
        return f"---\n{front}---\nBody of *{title}*.\n"

    def served_matches_a_clean_build(self, server, source):
        """Waits until every page a clean build of `source` writes is served
        with those bytes, and nothing else the server wrote is; the
        difference last seen otherwise."""
        clean = self.dir / "clean"
        shutil.rmtree(clean, ignore_errors=True)
        shutil.copytree(source, clean, ignore=shutil.ignore_patterns("out", ".*htmlbuild-outputs*"))
        built = subprocess.run([TOOL, "build", "--quiet", str(clean / "site.json")],
                               capture_output=True, timeout=60)
        self.assertEqual(built.returncode, 0, built.stderr)
        expected = tree(clean / "out")
        deadline = time.monotonic() + CHANGE_LIMIT
        while True:
            served = {}
            for name in set(expected) | set(tree(source / "out")):
                status, _, body = server.get("/" + name)
                served[name] = RELOAD_SCRIPT.sub(b"", body) if status == 200 else status
            differing = sorted(name for name in served if served[name] != expected.get(name, 404))
            if not differing or time.monotonic() > deadline:
                return {name: (served[name], expected.get(name, 404)) for name in differing}
            time.sleep(0.05)

    def test_each_edit_of_a_post_serves_what_a_clean_build_writes(self):
        site = self.dir / "site"
        self.write("site/t/post.html", self.POST)
        self.write("site/t/listing.html", self.LISTING)
        self.write("site/t/tag.html", self.LISTING.replace("<body>", "<body>[%group%] "))
        posts = {"a": ("Alpha", "2024-01-01", ["news"]), "b": ("Beta", "2024-02-01", ["news", "rare"]),
                 "c": ("Gamma", "2024-03-01", ["tips"]), "d": ("Delta", "2024-04-01", ["news"])}
        for name, (title, date, tags) in posts.items():
            self.write(f"site/posts/{name}.md", self.post(title, date, tags))
        manifest = self.write("site/site.json", json.dumps({"pages": [
            {"template": "t/post.html", "content": "posts/*.md", "output": "out/posts/{name}.html",
             "sort": "-date"},
            {"template": "t/listing.html", "output": "out/index.html", "collect": {"posts": "posts/*.md"},
             "sort": "-date", "paginate": 2},
            {"template": "t/tag.html", "output": "out/tags/{group}.html",
             "collect": {"posts": "posts/*.md"}, "group": "tags", "sort": "date"},
        ]}))
        originals = {path: path.read_bytes() for path in (site / "posts").iterdir()}
        for method in ((), ("--poll",)):
            with self.subTest(method=method):
                for path in (site / "posts").iterdir():
                    path.unlink()
                for path, data in originals.items():
                    path.write_bytes(data)
                server = self.serve(manifest, *method)
                self.check_edits(server, site)
                server.stop()

    def test_a_layout_edit_of_a_large_site_serves_each_page_once_rebuilt(self):
        # Large enough to be rebuilt in turns: a page asked for before its
        # turn waits for it, and is served rebuilt.
        site = self.dir / "site"
        self.write("site/t/post.html", "<h1>[%title%]</h1>[%content%]")
        self.write("site/t/index.html", "[%%block=posts%]\n<li>[%title%]</li>\n[%%end%]\n")
        self.write("site/t/layout.html", "<!DOCTYPE html><body class=old>[%content%]</body>\n")
        count = 5000
        for i in range(count):
            self.write(f"site/posts/p{i:04}.md", f"---\ntitle: Post {i}\n---\nBody {i}.\n")
        manifest = self.write("site/site.json", json.dumps({"layout": "t/layout.html", "pages": [
            {"template": "t/post.html", "content": "posts/*.md", "output": "out/posts/{name}.html"},
            {"template": "t/index.html", "output": "out/index.html", "collect": {"posts": "posts/*.md"}},
        ]}))
        server = self.serve(manifest)
        last = f"/posts/p{count - 1:04}.html"
        server.wait_for_body(last, b"class=old")
        self.write("site/t/layout.html", "<!DOCTYPE html><body class=new>[%content%]</body>\n")
        server.wait_for_body("/posts/p0000.html", b"class=new")
        for path in (last, "/index.html", f"/posts/p{count // 2:04}.html"):
            status, _, body = server.get(path)
            self.assertEqual((status, b"class=new" in body), (200, True), path)
        self.assertEqual(self.served_matches_a_clean_build(server, site), {}, server.err())

    def check_edits(self, server, site):
        self.assertEqual(self.served_matches_a_clean_build(server, site), {})
        edits = [
            ("a date that moves a post", "b", self.post("Beta", "2024-05-01", ["news", "rare"])),
            ("a title its neighbours show", "c", self.post("Gamma two", "2024-03-01", ["tips"])),
            ("a listed key", "d", self.post("Delta", "2024-04-01", ["news"], summary="new summary")),
            ("a new tag", "a", self.post("Alpha", "2024-01-01", ["news", "fresh"])),
            ("the last post of a tag leaves it", "b", self.post("Beta", "2024-05-01", ["news"])),
            ("the sort key removed", "c", self.post("Gamma two", None, ["tips"])),
            ("a new post adds a listing page", "e", self.post("Epsilon", "2024-06-01", ["tips"])),
            ("a post removed", "a", None),
            ("a post back with another date", "a", self.post("Alpha", "2023-01-01", ["news"])),
            ("the folder of posts replaced, a listed key changed", "d/",
             self.post("Delta", "2024-04-01", ["news"], summary="summary of a new folder")),
        ]
        for what, name, text in edits:
            with self.subTest(edit=what):
                path = site / "posts" / f"{name.rstrip('/')}.md"
                if name.endswith("/"):
                    # A copy edited beside it, then renamed over it.
                    shutil.copytree(site / "posts", site / "posts.new")
                    (site / "posts.new" / path.name).write_text(text)
                    (site / "posts").rename(site / "posts.old")
                    (site / "posts.new").rename(site / "posts")
                    shutil.rmtree(site / "posts.old")
                elif text is None:
                    path.unlink()
                else:
                    path.write_text(text)
                self.assertEqual(self.served_matches_a_clean_build(server, site), {}, server.err())


class ServeAssets(ServeCase):
    """Files of an "assets" folder: copied when they change, as a build
    copies them, and every open page reloaded."""

    def asset_site(self):
        self.write("static/style.css", "h1 { color: red }")
        self.write("static/img/logo.svg", "<svg/>")
        return self.site(assets=[{"from": "static", "to": "out/static"}])

    def open_streams(self, server):
        return [server.events(path, generation_of(server.get(path)[2]))
                for path in ("/index.html", "/sub/b.html")]

    def test_changed_and_new_assets_are_copied_and_every_open_page_reloads(self):
        for args in ([], ["--poll"]):
            with self.subTest(args=args):
                server = self.serve(self.asset_site(), *args)
                self.assertEqual(server.get("/static/style.css")[2], b"h1 { color: red }")
                logo = (self.dir / "out/static/img/logo.svg").stat()
                streams = self.open_streams(server)
                try:
                    self.write("static/style.css", "h1 { color: blue }")
                    server.wait_for_body("/static/style.css", b"blue")
                    for stream in streams:
                        self.assertTrue(stream.reloaded_within(CHANGE_LIMIT), stream.text)
                finally:
                    for stream in streams:
                        stream.close()
                # A new file, and one in a new subfolder.
                self.write("static/app.js", "go()")
                server.wait_for_body("/static/app.js", b"go()")
                self.write("static/fonts/a.woff2", "font")
                server.wait_for_body("/static/fonts/a.woff2", b"font")
                # Only what changed was copied; no page was built for it.
                now = (self.dir / "out/static/img/logo.svg").stat()
                self.assertEqual((now.st_ino, now.st_mtime_ns), (logo.st_ino, logo.st_mtime_ns))
                builds = [line for line in server.lines if BUILD_LINE.match(line)]
                self.assertEqual(len(builds), 1, server.err())
                self.assertIsNotNone(server.wait_for_line(re.compile("1 asset copied"), CHANGE_LIMIT))
                server.stop()

    def test_a_removed_assets_copy_goes_unless_it_was_changed_since(self):
        server = self.serve(self.asset_site())
        self.write("static/new.txt", "copied while serving")  # recorded by the server's copy
        server.wait_for_body("/static/new.txt", b"copied while serving")
        self.write("out/static/style.css", "edited by hand")  # no longer the tool's copy
        for name in ("style.css", "img/logo.svg", "new.txt"):
            (self.dir / "static" / name).unlink()
        deadline = time.monotonic() + CHANGE_LIMIT
        gone = ("/static/img/logo.svg", "/static/new.txt")
        while any(server.get(path)[0] != 404 for path in gone) and time.monotonic() < deadline:
            time.sleep(0.05)
        for path in gone:
            self.assertEqual(server.get(path)[0], 404, server.err())
        # Left on disk, but no longer the tool's copy: not served.
        self.assertEqual((self.dir / "out/static/style.css").read_bytes(), b"edited by hand")
        self.assertEqual(server.get("/static/style.css")[0], 404)
        self.assertIsNotNone(server.wait_for_line(re.compile(r"old outputs? removed"), CHANGE_LIMIT))


def proc_status(pid, field):
    """A number from /proc/PID/status: "VmRSS" (KiB), "Threads"."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


class ServeLoad(ServeCase):
    """Open pages, slow clients and large files: pages are still answered,
    and memory stays bounded. Modest counts; bench/serve_load.py measures
    the full ones."""

    def connections(self, server, count, first):
        """`count` connections that have sent `first` and nothing more."""
        sockets = []
        for _ in range(count):
            connection = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            connection.sendall(first)
            sockets.append(connection)
        return sockets

    def test_open_event_streams_and_slow_clients_leave_pages_answered(self):
        server = self.serve(self.site())
        since = generation_of(server.get("/")[2])
        cases = [
            ("event streams", 200, b"GET /__htmlbuild/events?page=/index.html&since=%d HTTP/1.1\r\n"
                                   b"Host: 127.0.0.1\r\n\r\n" % since),
            ("slow clients", 100, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a\r\n"),
        ]
        for name, count, first in cases:
            with self.subTest(case=name):
                held = self.connections(server, count, first)
                try:
                    if name == "event streams":  # open, and no thread each
                        for connection in held:
                            self.assertIn(b" 200 ", connection.recv(4096).split(b"\r\n")[0])
                        self.assertLess(proc_status(server.process.pid, "Threads"), count // 4)
                    for round in range(3):
                        for connection in held:
                            if name == "slow clients":
                                connection.sendall(b"X-Slow-%d: a\r\n" % round)
                        status, _, body = server.get("/sub/b.html")
                        self.assertEqual(status, 200)
                        self.assertIn(b"<h1>Beta</h1>", body)
                    if name == "event streams":  # each open, and told of a change
                        self.write("d/a.json", '{"title": "Changed"}')
                        for connection in held:
                            text = b""
                            deadline = time.monotonic() + CHANGE_LIMIT
                            while b"data: reload" not in text and time.monotonic() < deadline:
                                chunk = connection.recv(4096)
                                if not chunk:
                                    break
                                text += chunk
                            self.assertIn(b"data: reload", text)
                finally:
                    for connection in held:
                        connection.close()

    def test_files_are_sent_from_disk_with_ranges_and_head(self):
        size = 32 << 20
        self.write("static/big.bin", b"")
        with open(self.dir / "static/big.bin", "r+b") as big:
            big.truncate(size)
            big.seek(1000)
            big.write(b"0123456789")
        server = self.serve(self.site(assets=[{"from": "static", "to": "out/static"}]))
        cases = [
            ("bytes=1000-1009", 206, b"0123456789", f"bytes 1000-1009/{size}"),
            ("bytes=1005-", 206, None, f"bytes 1005-{size - 1}/{size}"),
            (f"bytes=-{size - 1000}", 206, None, f"bytes 1000-{size - 1}/{size}"),
            (f"bytes={size}-", 416, None, f"bytes */{size}"),
            ("bytes=0-1,5-6", 200, None, None),  # several ranges: the whole file
        ]
        for spec, status, body, content_range in cases:
            with self.subTest(range=spec):
                connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                connection.request("GET", "/static/big.bin", headers={"Range": spec})
                response = connection.getresponse()
                data = response.read()
                connection.close()
                self.assertEqual(response.status, status)
                self.assertEqual(response.getheader("Content-Range"), content_range)
                if body is not None:
                    self.assertEqual(data, body)
                if status == 206:
                    self.assertEqual(len(data), int(content_range.split("-")[1].split("/")[0]) -
                                     int(content_range.split()[1].split("-")[0]) + 1)
        status, headers, body = server.get("/static/big.bin", "HEAD")
        self.assertEqual((status, headers["Content-Length"], body), (200, str(size), b""))
        # Readers that stall: the server holds no copy of the file for them.
        before = proc_status(server.process.pid, "VmRSS")
        held = self.connections(server, 10, b"GET /static/big.bin HTTP/1.1\r\n"
                                             b"Host: 127.0.0.1\r\n\r\n")
        try:
            for connection in held:
                connection.recv(65536)
            time.sleep(0.5)
            grown_mib = (proc_status(server.process.pid, "VmRSS") - before) / 1024
            self.assertLess(grown_mib, 10 * size / (1 << 20) / 4, "files held in memory")
            self.assertEqual(server.get("/")[0], 200)
        finally:
            for connection in held:
                connection.close()


class ServeStops(ServeCase):
    """Ctrl-C and SIGTERM stop the server cleanly, open streams and all."""

    def test_sigint_and_sigterm_stop_it_with_status_0(self):
        # With an event stream and an idle keep-alive connection open (as a
        # browser leaves them), and at once after the address is printed.
        cases = [(signal.SIGINT, True), (signal.SIGTERM, True), (signal.SIGHUP, True),
                 (signal.SIGTERM, False)]
        for sig, streaming in cases:
            with self.subTest(signal=sig, streaming=streaming):
                server = Server(self.site())
                stream = idle = None
                if streaming:
                    stream = server.events("/index.html", generation_of(server.get("/")[2]))
                    idle = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                    idle.request("HEAD", "/")
                    idle.getresponse().read()
                try:
                    started = time.monotonic()
                    self.assertEqual(server.stop(sig), 0, server.err())
                    # Well within the seconds these once held it (the
                    # benchmark measures how soon: a few hundredths).
                    self.assertLess(time.monotonic() - started, 1.5)
                finally:
                    if stream:
                        stream.close()
                        idle.close()
                self.assertIn("htmlbuild: stopped", server.err())
                leftovers = [p.name for p in (self.dir / "out").iterdir() if p.name.startswith(".")]
                self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
