"""Tests that content files, ** globs, listings and `htmlbuild init` keep to
what the site itself makes: hostile front matter is refused in bounded time
and memory, the outputs of patterns stay in their folders and are removed
as theirs, URLs made from file names work, and init never overwrites.

Environment as for htmlbuild_test.py. Run one case with:
python3 content_safety_test.py FrontMatterBounds
"""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import serve_test  # noqa: E402
from htmlbuild_test import TOOL, ToolCase, run  # noqa: E402

PAGE = b"<title>[%title%]</title>\n[%content%]\n"


class ContentCase(ToolCase):
    def site(self, pages, files, **members):
        """site/site.json with `pages` and `files` (name: bytes or text)."""
        for name, data in files.items():
            self.write("site/" + name, data if isinstance(data, bytes) else data.encode())
        return self.write("site/site.json", json.dumps(dict(members, pages=pages)))


class FrontMatterBounds(ContentCase):
    """Hostile front matter: refused with its file, line and column, soon."""

    def test_hostile_front_matter_is_refused_in_bounded_time(self):
        big = b"y" * 100_000
        cases = [  # name, front matter, fragment of the message
            # One long value named by many aliases: bytes, not only values, count.
            ("long value aliased", b"t: &a " + big + b"\nl:\n" + b"- *a\n" * 2000,
             "a.md:2:4: $: the front matter's aliases stand for too many values"),
            ("aliased in blocks", b"t: &a " + big + b"\nl:\n" + b"- {k: *a}\n" * 2000,
             "the front matter's aliases stand for too many values"),
            ("not UTF-8 value", b"title: ok\nt: a\xff\xfeb\n", "a.md:3:4: $: a name or value that is not UTF-8 text"),
            ("not UTF-8 name", b"title: ok\n\xc0\xaf: a\n", "a.md:3:1: $: a name or value that is not UTF-8"),
            ("surrogate in a block", b"l:\n  - {a: \xed\xa0\x80}\n", "a.md:3:9: $: a name or value that is not"),
            # YAML allows no control character but tab and line ends; yaml-cpp turned a NUL into others.
            ("NUL in a value", b"title: a\x00b\n", "a.md:2:9: malformed YAML front matter: the control character U+0000"),
            ("escape in a list", b"title: ok\nl: [a\x1bb]\n", "a.md:3:6: malformed YAML front matter: the control character U+001B"),
            ("C1 in a block", b"title: ok\nl:\n  - {a: \xc2\x9b}\n", "a.md:4:9: malformed YAML front matter: the control character U+009B"),
            # yaml-cpp takes an unclosed quote to the end of the text, lines after it too.
            ("unclosed double quote", b'title: "abc\ndate: 1', "a.md:2:8: $: a quoted value is not closed"),
            ("unclosed single quote", b"title: ok\nt: 'x\nl: [a]", "a.md:3:4: $: a quoted value is not closed"),
            ("deep flow nesting", b"x: " + b"[" * 100_000 + b"]" * 100_000,
             "malformed YAML front matter: nested "),
            ("deep block nesting", b"".join(b" " * i + b"- \n" for i in range(3000)),
             "malformed YAML front matter: nested "),
        ]
        for name, front, fragment in cases:
            with self.subTest(case=name):
                path = self.site([{"template": "t.html", "content": "a.md", "output": "out/a.html"}],
                                 {"t.html": PAGE, "a.md": b"---\n" + front + b"\n---\nbody\n"})
                started = time.monotonic()
                result = run("build", "--quiet", path)
                self.assertLess(time.monotonic() - started, 30)
                self.assertEqual(result.code, 1, result.err)
                self.assertIn(fragment, result.err)
                self.assertNotIn("json.exception", result.err)
                self.assertFalse((self.dir / "site" / "out" / "a.html").exists())

    def test_utf8_and_aliases_within_the_bound_are_values(self):
        front = b"t: &a \xc3\xa9\xf0\x9f\x98\x80\ntitle: *a\nl: [*a, *a]\nq: \"it's\"\nk: |+\n  kept\n\n"
        path = self.site([{"template": "t.html", "content": "a.md", "output": "out/a.html"}],
                         {"t.html": b"[%title%]\n[%%block=l%]\n[%.%]\n[%%end%]\n[%q%]<[%k%]>\n",
                          "a.md": b"---\n" + front + b"---\n"})
        result = run("build", "--quiet", path)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual((self.dir / "site/out/a.html").read_bytes(), "é😀\né😀\né😀\nit&#39;s<kept>\n".encode())


def post(title, tags=()):
    return f"---\ntitle: {title}\ntags: [{', '.join(tags)}]\n---\nbody\n"


class PatternOutputs(ContentCase):
    """The pages of a glob, a group or a paginated listing stay in the folder
    their pattern names, and are removed as theirs when their set shrinks."""

    def files_under(self, folder):
        root = self.dir / folder
        return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())

    def test_stale_pages_of_a_pattern_are_removed_as_the_set_shrinks(self):
        listing = b"[%%block=posts%]\n[%title%]\n[%%end%]\n"
        posts = {"posts/a.md": post("A", ["x"]), "posts/2024/b.md": post("B", ["y"]),
                 "posts/2024/c.md": post("C", ["x"])}
        listed = {"template": "t.html", "content": "posts/**/*.md", "output": "../pub/p/{path}/{name}.html"}
        cases = [  # name, the manifest's pages (its folder site/src), outputs under site/ left after b.md goes
            ("{path} in an output beside the manifest's folder",
             [{"template": "t.html", "content": "posts/**/*.md", "output": "../pub/{path}/{name}/index.html"}],
             ["pub/2024/c/index.html", "pub/a/index.html"]),
            ("{path} first in the output",
             [{"template": "t.html", "content": "posts/**/*.md", "output": "{path}/{name}.html"}],
             ["src/2024/c.html", "src/a.html"]),
            ("a paginated listing's later pages",
             [listed, {"template": "l.html", "output": "../pub/index.html", "collect": {"posts": "posts/**/*.md"},
                       "paginate": 1}],
             ["pub/index.html", "pub/p/2024/c.html", "pub/p/a.html", "pub/page/2/index.html"]),
            ("a group's pages",
             [listed, {"template": "l.html", "output": "../pub/tags/{group}.html",
                       "collect": {"posts": "posts/**/*.md"}, "group": "tags"}],
             ["pub/p/2024/c.html", "pub/p/a.html", "pub/tags/x.html"]),
        ]
        for name, pages, left in cases:
            with self.subTest(case=name):
                site = self.dir / "site"
                shutil.rmtree(site, ignore_errors=True)
                files = dict(posts, **{"t.html": PAGE, "l.html": listing})
                path = self.site([], {"src/" + k: v for k, v in files.items()})
                path.unlink()
                manifest = self.write("site/src/site.json", json.dumps({"pages": pages}))
                first = run("build", "--quiet", manifest)
                self.assertEqual((first.code, first.err), (0, ""))
                (site / "src/posts/2024/b.md").unlink()
                second = run("build", manifest)
                self.assertEqual(second.code, 0, second.err)
                self.assertNotIn("warning", second.err)
                self.assertRegex(second.err, r"[12] old outputs? removed")
                sources = set(files) | {"site.json"}
                self.assertEqual([f for f in self.files_under("site") if not f.startswith("src/.")
                                  and f[len("src/"):] not in sources], left)

    def test_a_later_page_outside_the_first_pages_folder_is_refused(self):
        for pattern in ("../p{n}.html", str(self.dir / "p{n}.html"), "page/../../{n}/index.html"):
            with self.subTest(pattern=pattern):
                path = self.site([{"template": "t.html", "content": "posts/*.md", "output": "out/{name}.html"},
                                  {"template": "t.html", "output": "out/index.html", "paginate": 1,
                                   "collect": {"posts": "posts/*.md"}, "paginate-path": pattern}],
                                 {"t.html": PAGE, "posts/a.md": post("A"), "posts/b.md": post("B")})
                result = run("build", "--lenient", path)
                self.assertEqual(result.code, 2, result.err)
                self.assertIn("$.pages[1].paginate-path: must stay in the first page's folder", result.err)
                self.assertFalse((self.dir / "site" / "out").exists())

    def test_a_name_that_reads_as_a_field_stays_a_name(self):
        path = self.site([{"template": "t.html", "content": "posts/**/*.md", "output": "out/{path}/{name}/index.html"}],
                         {"t.html": PAGE, "posts/{path}.md": post("P"), "posts/{name}/x.md": post("X")})
        result = run("build", "--quiet", path)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual(self.files_under("site/out"), ["{name}/x/index.html", "{path}/index.html"])

    def test_an_output_that_a_glob_of_the_site_would_read_is_refused(self):
        page = {"template": "t.html", "content": "pages/**/*.html"}
        cases = [  # name, pages, assets, links (name, target), what the message names
            ("beside its content", [dict(page, output="pages/{name}-x.html")], [], [],
             "$.pages[0].output: 'pages/a-x.html', which $.pages[0].content"),
            ("in a folder the glob walks", [dict(page, output="pages/gen/{path}/{name}.html")], [], [],
             "$.pages[0].output: 'pages/gen/a.html', which $.pages[0].content"),
            ("through a link into it", [dict(page, output="pub/{name}.2.html")], [], [("pub", "pages")],
             "$.pages[0].output: 'pub/a.2.html', which $.pages[0].content"),
            ("a data glob", [{"template": "t.html", "data": "d/*.json", "output": "d/{name}.x.json"}], [], [],
             "$.pages[0].output: 'd/a.x.json', which $.pages[0].data"),
            ("a listing's glob", [dict(page, output="out/{name}.html"),
                                  {"template": "t.html", "output": "pages/list.html",
                                   "collect": {"p": "pages/*.html"}}], [], [],
             "$.pages[1].output: 'pages/list.html', which $.pages[0].content"),
            ("an asset copy", [dict(page, output="out/{name}.html")], [{"from": "static", "to": "pages/s"}], [],
             "static/b.html' would be copied to"),
        ]
        for name, pages, assets, links, fragment in cases:
            with self.subTest(case=name):
                site = self.dir / "site"
                shutil.rmtree(site, ignore_errors=True)
                path = self.site(pages, {"t.html": PAGE, "pages/a.html": "<p>a</p>", "d/a.json": '{"title": "a"}',
                                         "static/b.html": "<p>b</p>"}, assets=assets)
                for link, target in links:
                    os.symlink(target, site / link)
                before = self.files_under("site")
                result = run("build", "--lenient", path)
                self.assertEqual(result.code, 2, result.err)
                self.assertIn(fragment, result.err)
                self.assertIn("the next build would read it as a page", result.err)
                self.assertEqual(self.files_under("site"), before)
        # Outputs the globs do not match are written as ever.
        path = self.site([dict(page, output="pages/{name}.txt")], {})
        result = run("build", "--quiet", "--lenient", path)
        self.assertEqual((result.code, result.err), (0, ""))

    def test_a_group_whose_page_meets_another_page_is_named(self):
        path = self.site([{"template": "t.html", "content": "posts/*.md", "output": "out/p/{name}.html"},
                          {"template": "t.html", "output": "out/index.html"},
                          {"template": "t.html", "output": "out/{group}.html", "collect": {"p": "posts/*.md"},
                           "group": "tags"}],
                         {"t.html": PAGE, "posts/a.md": post("A", ["Index"])})
        result = run("build", "--lenient", path)
        self.assertEqual(result.code, 2, result.err)
        self.assertIn("$.pages[2].output: the same file as $.pages[1].output ('", result.err)
        self.assertIn("out/index.html', the page of the group 'Index')", result.err)
        self.assertFalse((self.dir / "site" / "out").exists())
        # A value's control bytes are shown as escapes, never sent to the terminal.
        self.write("site/posts/a.md", b'{"title": "A", "tags": ["Index\\u001b\\u0007"]}\n')
        result = run("build", "--lenient", path)
        self.assertIn("out/index.html', the page of the group 'Index\\x1B\\x07')", result.err)

    def test_a_pattern_moved_to_a_subfolder_removes_its_old_pages(self):
        files = {"t.html": PAGE, "posts/a.md": post("A")}
        for output in ("out/{name}.html", "out/posts/{name}.html"):
            path = self.site([{"template": "t.html", "content": "posts/*.md", "output": output}], files)
            result = run("build", "--lenient", path)
            self.assertEqual(result.code, 0, result.err)
            self.assertNotIn("warning", result.err)
        self.assertIn("1 old output removed", result.err)
        self.assertEqual(self.files_under("site/out"), ["posts/a.html"])

    def test_a_link_out_of_a_globbed_or_asset_folder_is_not_followed(self):
        secret = self.write("outside/secret.md", b"---\ntitle: secret\n---\nthe machine's own\n")
        path = self.site([{"template": "t.html", "content": "posts/**/*.md", "output": "out/{path}/{name}.html"},
                          {"template": "t.html", "data": "d/*.json", "output": "out/d/{name}.html"}],
                         {"t.html": PAGE, "posts/a.md": post("A"), "posts/real/r.md": post("R"),
                          "d/a.json": '{"title": "a"}', "static/ok.css": "ok"},
                         assets=[{"from": "static", "to": "out/static"}])
        site = self.dir / "site"
        os.symlink(secret, site / "posts" / "leak.md")
        os.symlink(self.write("outside/s.json", '{"title": "secret"}'), site / "d" / "leak.json")
        os.symlink(secret, site / "static" / "leak.css")
        os.symlink("real/r.md", site / "posts" / "inside.md")  # a link within the folder is taken
        result = run("build", "--quiet", "--lenient", path)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual(self.files_under("site/out"), ["a.html", "d/a.html", "inside.html", "real/r.html",
                                                        "static/ok.css"])


class ToolUrls(ContentCase):
    """URLs the tool makes from file names lead to those files, and are no
    other scheme's."""

    def test_urls_from_file_names_lead_to_the_pages(self):
        cases = [  # the post's file name; its URL from a page beside it (site/out/p/)
            ("re:work.md", "./re:work.html"),
            ("javascript:alert(1).md", "./javascript:alert(1).html"),
            ("50% off? #1.md", "50%25%20off%3F%20%231.html"),
            ('q"<b>.md', "q%22%3Cb%3E.html"),
            ("plain-é.md", "plain-é.html"),
            ("lat\udce9.md", "lat%E9.html"),  # a Latin-1 byte, no UTF-8: as it is on disk
        ]
        listing = b'[%%block=posts%]\n<a href="[%url%]">[%title%]</a> <a href="[%abs_url%]">a</a>\n[%%end%]\n'
        post_page = b'<a href="[%prev_url%]">p</a><a href="[%next_url%]">n</a>\n'
        files = {"t.html": post_page, "l.html": listing}
        for i, (name, _) in enumerate(cases):
            files["posts/" + name] = f"---\ntitle: T{i}\ndate: {i}\n---\nb\n"
        files = {k: v for k, v in files.items() if "\udce9" not in k}
        (self.dir / "site" / "posts").mkdir(parents=True, exist_ok=True)
        (self.dir / "site" / "posts" / cases[-1][0]).write_text("---\ntitle: T5\ndate: 5\n---\nb\n")
        path = self.site([{"template": "t.html", "content": "posts/*.md", "output": "out/p/{name}.html", "sort": "date"},
                          {"template": "l.html", "output": "out/index.html", "collect": {"posts": "posts/*.md"},
                           "sort": "date"}],
                         files, baseURL="https://example.org/")
        result = run("build", "--quiet", path)
        self.assertEqual((result.code, result.err), (0, ""))
        out = self.dir / "site" / "out"
        index = (out / "index.html").read_text(errors="surrogateescape")
        for i, (name, url) in enumerate(cases):
            with self.subTest(name=name):
                below = "p/" + url.removeprefix("./")  # from the index, a folder up: no ':' in its first step
                self.assertIn(f'<a href="{below}">T{i}</a> <a href="https://example.org/{below}">a</a>', index)
                if i > 0:  # the neighbours' links, beside each other
                    before = (out / "p" / (cases[i - 1][0][:-3] + ".html")).read_text(errors="surrogateescape")
                    after = (out / "p" / (name[:-3] + ".html")).read_text(errors="surrogateescape")
                    self.assertIn(f'<a href="{url}">n</a>', before)
                    self.assertIn(f'<a href="{cases[i - 1][1]}">p</a>', after)

class UnreadableFolders(ContentCase):
    """A glob whose walk cannot read a folder fails the site: it never passes
    for the files it reached, whose outputs would make the others stale."""

    HOOK = os.environ.get("HTMLBUILD_WRITE_HOOK")

    @unittest.skipUnless(HOOK, "needs HTMLBUILD_WRITE_HOOK")
    def test_an_unreadable_folder_fails_the_build_and_removes_nothing(self):
        files = {"t.html": PAGE, "p/a.md": "---\ntitle: A\n---\na\n",
                 "p/sub/b.md": "---\ntitle: B\n---\nb\n"}
        for member in ("content", "collect"):
            with self.subTest(member=member):
                if member == "content":
                    pages = [{"template": "t.html", "content": "p/**/*.md",
                              "output": "out/{path}/{name}.html"}]
                    kept = self.dir / "site/out/sub/b.html"
                else:
                    pages = [{"template": "t.html", "content": "p/**/*.md",
                              "output": "out/{path}/{name}.html"},
                             {"template": "i.html", "output": "out/index.html",
                              "collect": {"posts": "p/**/*.md"}}]
                    files["i.html"] = b"[%%block=posts%]\n[%title%]\n[%%end%]\n"
                    kept = self.dir / "site/out/index.html"
                path = self.site(pages, files)
                self.assertEqual(run("build", path).code, 0)
                before = kept.read_bytes()
                done = subprocess.run([TOOL, "build", str(path)], capture_output=True, timeout=60,
                                      env=dict(os.environ, LD_PRELOAD=self.HOOK,
                                               HTMLBUILD_UNREADABLE_FOLDER="sub"))
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(b"cannot read every folder of", done.stderr)
                self.assertEqual(kept.read_bytes(), before)
                shutil.rmtree(self.dir / "site")


class InitNeverOverwrites(ContentCase):
    """htmlbuild init makes every file new: one that appears meanwhile stays."""

    HOOK = os.environ.get("HTMLBUILD_WRITE_HOOK")

    @unittest.skipUnless(HOOK, "needs HTMLBUILD_WRITE_HOOK")
    def test_a_file_made_meanwhile_is_never_overwritten(self):
        # The hook makes another process's file at each name just before
        # htmlbuild makes it (by a link or an exclusive open).
        folder = self.dir / "blog"
        done = subprocess.run([TOOL, "init", str(folder)], capture_output=True, timeout=60,
                              env=dict(os.environ, LD_PRELOAD=self.HOOK, HTMLBUILD_LINK_RACE="1",
                                       HTMLBUILD_CREATE_RACE="1"))
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"htmlbuild: init: cannot write ", done.stderr)
        self.assertIn(b"File exists", done.stderr)
        files = [p for p in folder.rglob("*") if p.is_file()]
        self.assertEqual(len(files), 1)
        self.assertEqual(files[0].read_bytes(), b"another process's file\n")

    def test_a_name_that_is_a_file_or_a_dangling_link_is_refused(self):
        (self.dir / "file").write_bytes(b"mine")
        os.symlink(self.dir / "nowhere", self.dir / "dangling")
        for name in ("file", "dangling"):
            with self.subTest(name=name):
                result = run("init", self.dir / name)
                self.assertEqual(result.code, 2, result.err)
        self.assertEqual((self.dir / "file").read_bytes(), b"mine")
        self.assertFalse((self.dir / "nowhere").exists())


class ServeRemovals(serve_test.ServeCase):
    """serve: a post removed takes its page, and the listing pages it made
    needed, away (404), as a build does."""

    def test_a_removed_post_answers_404_and_the_listing_shrinks(self):
        self.write("t.html", b"<p>[%title%]</p>\n")
        self.write("l.html", b"[%%block=posts%]\n<a href=\"[%url%]\">[%title%]</a>\n[%%end%]\n[%page_count%]\n")
        for i in range(1, 4):
            self.write(f"posts/p{i}.md", f"---\ntitle: T{i}\n---\nb\n".encode())
        manifest = self.write("site.json", json.dumps({"pages": [
            {"template": "t.html", "content": "posts/*.md", "output": "out/posts/{name}.html"},
            {"template": "l.html", "output": "out/index.html", "collect": {"posts": "posts/*.md"}, "paginate": 1}]}))
        for args in ([], ["--poll"]):
            with self.subTest(args=args):
                self.write("posts/p3.md", b"---\ntitle: T3\n---\nb\n")
                server = self.serve(manifest, *args)
                server.wait_for_body("/page/3/index.html", b"T3")
                (self.dir / "posts" / "p3.md").unlink()
                server.wait_for_body("/", b"\n2\n")
                for path in ("/posts/p3.html", "/page/3/index.html"):
                    self.assertEqual(server.get(path)[0], 404, path)
                self.assertNotIn(b"htmlbuild-problem", server.get("/")[2])
                server.stop()

    def test_the_last_post_removed_answers_404_though_its_glob_then_matches_nothing(self):
        # A glob that matches nothing leaves the manifest unusable: the last
        # good site stays served, but not the pages whose own file is gone.
        self.write("t.html", b"<p>[%title%]</p>\n")
        self.write("posts/only.md", b"---\ntitle: Only\n---\nb\n")
        self.write("about.md", b"---\ntitle: About\n---\nb\n")
        manifest = self.write("site.json", json.dumps({"pages": [
            {"template": "t.html", "content": "posts/*.md", "output": "out/posts/{name}.html"},
            {"template": "t.html", "content": "about.md", "output": "out/about.html"}]}))
        server = self.serve(manifest)
        server.wait_for_body("/posts/only.html", b"Only")
        (self.dir / "posts" / "only.md").unlink()
        server.wait_for_body("/about.html", b"the manifest cannot be used")
        self.assertEqual(server.get("/posts/only.html")[0], 404)
        self.assertEqual(server.get("/about.html")[0], 200)
        self.write("posts/only.md", b"---\ntitle: Back\n---\nb\n")
        server.wait_for_body("/posts/only.html", b"Back", unwanted=b"htmlbuild-problem")
        server.stop()


if __name__ == "__main__":
    unittest.main()
