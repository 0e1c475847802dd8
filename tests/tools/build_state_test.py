"""Tests of rebuilds through the build state: whatever input changed (or an
output, or the state itself), a rebuild rewrites exactly the pages whose
bytes change and leaves the tree a clean build makes; a rebuild with nothing
changed reads no content file.

Environment as for htmlbuild_test.py (HTMLBUILD_WRITE_HOOK for the reads).
Run one case with: python3 build_state_test.py Rebuilds
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import ToolCase, run  # noqa: E402

# Files written by a build of this tool's own earlier than the inputs count
# as unsettled for a short while: the fixture waits this long before the
# first build, so that the state vouches for every page.
SETTLE = 0.25

POSTS = {
    "a": ("2026-01-01", "first"),
    "b": ("2026-01-02", "second"),
    "c": ("2026-01-03", "third"),
    "d": ("2026-01-04", "fourth"),
}


def post(title, date, note, body):
    return f"---\ntitle: {title}\ndate: \"{date}\"\nnote: {note}\n---\n{body}\n"


class StateCase(ToolCase):
    def blog(self, root, sort=True):
        """A blog: sorted posts with neighbours, an index listing them."""
        posts = {"template": "post.html", "content": "posts/*.md", "output": "out/posts/{name}.html"}
        index = {"template": "index.html", "data": "index.json", "output": "out/index.html",
                 "collect": {"posts": "posts/*.md"}}
        if sort:
            posts["sort"] = "date"
            index["sort"] = "-date"
        files = {
            "site.json": json.dumps({"layout": "layout.html", "partials": {"nav": "nav.html"},
                                     "shared": "shared.json", "pages": [posts, index]}),
            "layout.html": "<title>[%title%] | [%site%]</title>[%nav%]<main>[%content%]</main>\n",
            "nav.html": "<nav>[%site%] <a href=\"[%root%]/index.html\">home</a></nav>",
            "post.html": ("<h1>[%title%]</h1><p>[%date%] [%note%]</p>[%content%]" +
                          ("<a href=\"[%prev_url%]\">[%prev_title%]</a>"
                           "<a href=\"[%next_url%]\">[%next_title%]</a>\n" if sort else "\n")),
            "index.html": ("<p>[%intro%]</p><ul>\n[%%block=posts%]\n"
                           "<li><a href=\"[%url%]\">[%title%]</a> [%date%]</li>\n[%%end%]\n</ul>\n"),
            "index.json": json.dumps({"title": "Index", "intro": "hello"}),
            "shared.json": json.dumps({"site": "Blog"}),
        }
        for name, (date, note) in POSTS.items():
            files[f"posts/{name}.md"] = post(f"Post {name}", date, note, f"Body of *{name}*.")
        for name, text in files.items():
            self.write(f"{root}/{name}", text)
        return self.dir / root / "site.json"

    def outputs(self, root):
        out = self.dir / root / "out"
        return {str(p.relative_to(out)): p for p in out.rglob("*") if p.is_file()}

    def stamps(self, root):
        return {name: (p.stat().st_ino, p.stat().st_mtime_ns) for name, p in self.outputs(root).items()}

    def build(self, path, *args):
        result = run("build", *args, path)
        self.assertEqual(result.code, 0, result.err)
        self.assertNotIn("warning", result.err)
        return result

    def assert_as_a_clean_build(self, root):
        """The outputs under `root` are those a first build of its inputs writes."""
        clean = self.dir / "clean"
        shutil.rmtree(clean, ignore_errors=True)
        shutil.copytree(self.dir / root, clean,
                        ignore=lambda folder, names: [n for n in names if n == "out" or n.startswith(".")])
        self.build(clean / "site.json")
        want = {name: p.read_bytes() for name, p in self.outputs("clean").items()}
        self.assertEqual({name: p.read_bytes() for name, p in self.outputs(root).items()}, want)


def edit(path, old, new):
    text = path.read_text()
    assert old in text, (path, old)
    path.write_text(text.replace(old, new, 1))


def same_size_same_time(path, old, new):
    """Changes `old` to `new` (as long) in place, and gives the file its times back."""
    assert len(old) == len(new)
    before = path.stat()
    edit(path, old, new)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def state_file(site):
    return site.parent / ".site.json.htmlbuild-outputs.state"


class Rebuilds(StateCase):
    def test_each_change_rewrites_exactly_the_pages_it_changes(self):
        # Each case: what changes (given the site's folder), the outputs
        # rewritten or new, the outputs removed.
        posts = ["posts/a.html", "posts/b.html", "posts/c.html", "posts/d.html"]
        everything = set(posts) | {"index.html"}

        def other_manifests_state(site):
            other = self.blog("other")
            self.build(other)
            shutil.copyfile(state_file(other), state_file(site))

        cases = [
            ("content body", lambda s: edit(s / "posts/b.md", "Body of", "The body of"), {"posts/b.html"}, set()),
            ("value the listing shows", lambda s: edit(s / "posts/b.md", "Post b", "Post B"),
             {"posts/a.html", "posts/b.html", "posts/c.html", "index.html"}, set()),
            ("value the listing does not show", lambda s: edit(s / "posts/b.md", "second", "2nd"),
             {"posts/b.html"}, set()),
            ("template", lambda s: edit(s / "post.html", "<h1>", "<h1 class=t>"), set(posts), set()),
            ("partial", lambda s: edit(s / "nav.html", "home", "start"), everything, set()),
            ("layout", lambda s: edit(s / "layout.html", "<main>", "<main id=m>"), everything, set()),
            ("shared data", lambda s: edit(s / "shared.json", "Blog", "Log"), everything, set()),
            ("manifest", lambda s: edit(s / "site.json", '"sort": "date"', '"sort": "-date"'),
             set(posts), set()),
            ("data file", lambda s: edit(s / "index.json", "hello", "welcome"), {"index.html"}, set()),
            ("deleted post", lambda s: (s / "posts/d.md").unlink(), {"posts/c.html", "index.html"},
             {"posts/d.html"}),
            ("new post", lambda s: (s / "posts/e.md").write_text(post("Post e", "2026-01-05", "fifth", "E.")),
             {"posts/d.html", "posts/e.html", "index.html"}, set()),
            ("output edited by hand", lambda s: (s / "out/posts/a.html").write_text("mine"),
             {"posts/a.html"}, set()),
            ("output removed", lambda s: (s / "out/posts/a.html").unlink(), {"posts/a.html"}, set()),
            ("same size, same time", lambda s: same_size_same_time(s / "posts/c.md", "third", "THIRD"),
             {"posts/c.html"}, set()),
            # A state that cannot be trusted, beside a change it does not know of.
            ("state corrupted", lambda s: (
                edit(s / "posts/b.md", "Body of", "The body of"),
                state_file(s / "site.json").write_bytes(
                    state_file(s / "site.json").read_bytes().replace(b"Post", b"Pots"))),
             {"posts/b.html"}, set()),
            ("state truncated", lambda s: (
                edit(s / "posts/b.md", "Body of", "The body of"),
                state_file(s / "site.json").write_bytes(state_file(s / "site.json").read_bytes()[:-3])),
             {"posts/b.html"}, set()),
            ("state of another manifest", lambda s: (
                other_manifests_state(s / "site.json"), edit(s / "posts/b.md", "Body of", "The body of")),
             {"posts/b.html"}, set()),
        ]
        for name, change, rewritten, removed in cases:
            with self.subTest(case=name):
                shutil.rmtree(self.dir, ignore_errors=True)
                self.dir.mkdir()
                site = self.blog("site")
                time.sleep(SETTLE)
                self.build(site)
                before = self.stamps("site")
                change(site.parent)
                self.build(site, "--jobs", "3")
                after = self.stamps("site")
                self.assertEqual({n for n in after if before.get(n) != after[n]}, rewritten)
                self.assertEqual(set(before) - set(after), removed)
                self.assert_as_a_clean_build("site")
                # And the state it leaves serves the next build as well.
                self.assertIn(" 0 written,", self.build(site).err)

    def test_a_build_killed_midway_leaves_no_state_that_skips_a_changed_page(self):
        site = self.blog("site")
        for i in range(400):
            self.write(f"site/posts/p{i:03d}.md", post(f"P {i}", f"2025-01-{1 + i % 28:02d}", "n", "x " * 400))
        time.sleep(SETTLE)
        self.build(site)
        for round_number, delay in enumerate((0.02, 0.05, 0.1)):
            with self.subTest(delay=delay):
                for i in range(0, 400, 3):
                    edit(site.parent / f"posts/p{i:03d}.md", "note: n", f"note: n{round_number}")
                edit(site.parent / "posts/b.md", "Post b", f"Post b{round_number}")
                build = subprocess.Popen([os.environ.get("HTMLBUILD", "htmlbuild"), "build", "--quiet",
                                          "--jobs", "2", str(site)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(delay)
                build.kill()
                build.wait(timeout=60)
                self.build(site)
                self.assert_as_a_clean_build("site")

    def test_shards_keep_states_of_their_own(self):
        site = self.blog("site")
        time.sleep(SETTLE)
        for k in (1, 2):
            self.build(site, "--shard", f"{k}/2", "--sync")
        self.assertTrue(all((site.parent / f".site.json.htmlbuild-outputs.{k}-of-2.state").is_file()
                            for k in (1, 2)))
        edit(site.parent / "posts/c.md", "Post c", "Post C")
        for k in (2, 1):
            self.build(site, "--shard", f"{k}/2")
        self.assert_as_a_clean_build("site")

    def test_a_build_after_serve_wrote_pages_is_a_clean_one(self):
        from serve_test import Server  # noqa: E402
        site = self.blog("site")
        time.sleep(SETTLE)
        self.build(site)
        edit(site.parent / "posts/b.md", "Post b", "Post B")
        server = Server(site)
        try:
            status, _, body = server.get("/posts/a.html")
            self.assertEqual(status, 200)
            self.assertIn(b"Post B", body)
        finally:
            server.stop(signal.SIGTERM)
        edit(site.parent / "posts/c.md", "Body of", "The body of")
        self.build(site)
        self.assert_as_a_clean_build("site")

    def test_a_page_that_fails_is_built_again_until_it_builds(self):
        site = self.blog("site")
        time.sleep(SETTLE)
        self.build(site)
        edit(site.parent / "posts/b.md", "title: Post b", "title: [Post b")  # bad YAML
        self.assertEqual(run("build", site).code, 1)
        edit(site.parent / "posts/b.md", "title: [Post b", "title: Post b")
        time.sleep(SETTLE)
        result = self.build(site)
        self.assertIn(" 0 failed", result.err)
        self.assert_as_a_clean_build("site")

    def test_options_that_change_pages_are_not_taken_from_another_builds_state(self):
        # A template with an error: --lenient writes its page, a build without fails it.
        site = self.blog("site")
        edit(site.parent / "index.json", '"intro": "hello"', '"intro": "hello", "extra": "x"')
        edit(site.parent / "index.html", "[%intro%]", "[%intro%][%missing%]")
        time.sleep(SETTLE)
        self.assertEqual(run("build", "--lenient", "--quiet", site).code, 0)
        self.assertEqual(run("build", site).code, 1)
        self.assertEqual(run("build", "--lenient", "--quiet", site).code, 0)


@unittest.skipUnless(os.environ.get("HTMLBUILD_WRITE_HOOK"), "needs the write hook")
class UnchangedReads(StateCase):
    def reads(self, path, *args):
        log = self.dir / "reads.log"
        log.unlink(missing_ok=True)
        env = dict(os.environ, LD_PRELOAD=os.environ["HTMLBUILD_WRITE_HOOK"], HTMLBUILD_READ_LOG=str(log))
        done = subprocess.run([os.environ.get("HTMLBUILD", "htmlbuild"), "build", *args, str(path)],
                              capture_output=True, env=env, cwd=path.parent)
        self.assertEqual(done.returncode, 0, done.stderr)
        folder = str(path.parent) + "/"
        return sorted(line.removeprefix(folder) for line in log.read_text().splitlines()
                      if line.endswith(".md"))

    def test_a_rebuild_reads_only_the_content_files_that_changed(self):
        site = self.blog("site", sort=False)  # sorting reads every post's front matter
        time.sleep(SETTLE)
        self.assertEqual(set(self.reads(site)), {f"posts/{name}.md" for name in POSTS})
        self.assertEqual(self.reads(site), [])
        edit(site.parent / "posts/c.md", "Post c", "Post C")
        self.assertEqual(set(self.reads(site, "--jobs", "2")), {"posts/c.md"})
        self.assert_as_a_clean_build("site")


if __name__ == "__main__":
    unittest.main()
