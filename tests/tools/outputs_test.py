"""Tests of where `htmlbuild build` writes: outputs that meet through links
or folders, long output names, signals in the middle of a build on many
threads, incremental builds (only changed pages written, stale outputs
removed, assets copied), and each way a page reaches its file.

Environment as for htmlbuild_test.py. Run one case with:
python3 outputs_test.py SiteOutputs
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import TOOL, Run, ToolCase, run  # noqa: E402


class SiteCase(ToolCase):
    def site(self, pages, files=None, **members):
        for name, data in (files or {}).items():
            self.write(name, data)
        self.write("site/p.html", b"<p>[%t%]</p>\n")
        return self.write("site/site.json", json.dumps(dict(members, pages=pages)))

    def temporaries(self):
        return sorted(str(p) for p in self.dir.rglob("*") if ".tmp" in p.name)


class SiteOutputs(SiteCase):
    def page(self, output, text="x"):
        name = f"site/{abs(hash(output))}.json"
        self.write(name, json.dumps({"t": text}))
        return {"template": "p.html", "data": name[len("site/"):], "output": output}

    def test_outputs_that_meet_through_links_are_a_manifest_error(self):
        # Each case: links to make (link, target, relative to site/), the
        # outputs; the two outputs reach one file once links are followed.
        cases = [
            ("dangling link", [("out/l.html", "real.html")], ["out/l.html", "out/real.html"]),
            ("dangling chain", [("out/a", "b"), ("out/b", "c.html")], ["out/a", "out/c.html"]),
            ("linked folder not made yet", [("out/dir", "made")], ["out/dir/x.html", "out/made/x.html"]),
            ("absolute link", [("out/abs", "@/out/t.html")], ["out/t.html", "out/abs"]),
            ("link then dot-dot", [("out/up", "deep/er")], ["out/up/../x.html", "out/deep/x.html"]),
        ]
        for name, links, outputs in cases:
            with self.subTest(case=name):
                out = self.dir / "site" / "out"
                out.mkdir(parents=True, exist_ok=True)
                for p in list(out.iterdir()):
                    p.unlink() if p.is_symlink() or p.is_file() else None
                for link, target in links:
                    target = target.replace("@", str(self.dir / "site"))
                    os.symlink(target, self.dir / "site" / link)
                (out / "deep" / "er").mkdir(parents=True, exist_ok=True)
                path = self.site([self.page(o, o) for o in outputs])
                before = sorted(str(p) for p in out.rglob("*"))
                result = run("build", "--jobs", "4", path)
                self.assertEqual(result.code, 2, result.err)
                self.assertIn("$.pages[1].output: the same file as $.pages[0].output", result.err)
                self.assertEqual(sorted(str(p) for p in out.rglob("*")), before)

    def test_an_output_that_is_the_folder_of_another_is_a_manifest_error(self):
        for outputs in (["out/a", "out/a/b.html"], ["out/a/b/c.html", "out/a"],
                        ["out/x.html", "out/a/../a/b/c.html", "out/a/b"]):
            with self.subTest(outputs=outputs):
                path = self.site([self.page(o) for o in outputs])
                result = run("build", "--jobs", "8", path)
                self.assertEqual(result.code, 2, result.err)
                self.assertIn("is the folder of", result.err)
                self.assertFalse((self.dir / "site" / "out").exists())

    def test_output_names_up_to_the_longest_a_file_system_takes(self):
        for length in (244, 250, 255):
            name = "n" * (length - 5) + ".html"
            with self.subTest(length=length):
                path = self.site([self.page("out/" + name, str(length))])
                result = run("build", path)
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual((self.dir / "site" / "out" / name).read_bytes(), f"<p>{length}</p>\n".encode())
                single = self.dir / "single" / name
                single.parent.mkdir(exist_ok=True)
                result = run("-o", single, self.dir / "site" / "p.html", "--quiet")
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(single.read_bytes(), b"<p>[%t%]</p>\n")
        self.assertEqual(self.temporaries(), [])


class SiteSignals(SiteCase):
    """A signal in the middle of a build leaves no temporary file behind,
    whether the build makes its pages' files or replaces them."""

    PAGES = 1500

    def test_no_temporary_file_after_a_signal_at_any_thread_count(self):
        files = {"site/big.html": self.body(0)}
        pages = []
        for i in range(self.PAGES):
            files[f"site/d/{i}.json"] = json.dumps({"t": i})
            pages.append({"template": "big.html", "data": f"d/{i}.json", "output": f"out/{i % 16}/{i}.html"})
        path = self.site(pages, files)
        out = self.dir / "site" / "out"
        for replacing in (False, True):
            for jobs in (64, 2):
                stopped = 0
                for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP) * 2:
                    with self.subTest(replacing=replacing, jobs=jobs, signal=number):
                        stopped += self.stop_mid_build(path, out, jobs, number, replacing)
                        self.assertEqual(self.temporaries(), [])
                self.assertGreater(stopped, 0, "no build was stopped mid-way")

    def body(self, version):
        return b"<p>[%t%]</p>\n" + f"<div id={version}>".encode() + b"x" * 40000 + b"</div>\n"

    def stop_mid_build(self, path, out, jobs, number, replacing):
        """Starts a build, signals it once 20 pages are written; true when the
        signal ended it. `replacing`: every page's file is there, with other bytes."""
        if not replacing:
            subprocess.run(["rm", "-rf", str(out)], check=True)
        else:
            if sum(1 for _ in out.rglob("*.html")) < self.PAGES:
                self.assertEqual(run("build", "--quiet", path).code, 0)
            self.version = getattr(self, "version", 0) + 1
            self.write("site/big.html", self.body(self.version))
        start = time.time_ns()
        process = subprocess.Popen([TOOL, "build", "--quiet", "--jobs", str(jobs), str(path)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL) for s in
                                                       (signal.SIGINT, signal.SIGHUP, signal.SIGTERM)])
        deadline = time.monotonic() + 30
        while process.poll() is None and time.monotonic() < deadline:
            if out.exists() and sum(1 for p in out.rglob("*.html") if self.written_since(p, start)) >= 20:
                break
            time.sleep(0.002)
        process.send_signal(number)
        code = process.wait(timeout=60)
        return code == -number

    @staticmethod
    def written_since(path, start):
        try:
            return path.stat().st_mtime_ns >= start
        except FileNotFoundError:  # a temporary, renamed meanwhile
            return False


class NewAndReplacedFiles(SiteCase):
    """Each way a page reaches its file leaves it whole under its own name:
    an unnamed file linked in (a new file), a temporary renamed over it (a
    replaced file, or no unnamed files on this file system, or a file made
    at the name meanwhile)."""

    HOOK = os.environ.get("HTMLBUILD_WRITE_HOOK")
    BODY = "x" * 300000  # many writes per file
    PAGES = {"fresh/a.html": "a", "fresh/deep/b.html": "b", "kept/new.html": "n",
             "kept/old.html": "o", "kept/same.html": "s"}

    def page_bytes(self, text):
        return f"<p>{text}</p>\n{self.BODY}\n".encode()

    def build(self, env):
        """Builds over out/kept/ holding old.html (other bytes, mode 0600),
        same.html (its page's bytes) and mine.txt; returns the result and
        {page: "linkat" or "rename"} as traced, or None without strace."""
        out = self.dir / "site" / "out"
        shutil.rmtree(out, ignore_errors=True)
        self.write("site/out/kept/old.html", b"old bytes")
        os.chmod(out / "kept" / "old.html", 0o600)
        self.same_inode = os.stat(self.write("site/out/kept/same.html", self.page_bytes("s"))).st_ino
        self.write("site/out/kept/mine.txt", b"the user's")
        files = {f"site/d/{i}.json": json.dumps({"t": t}) for i, t in enumerate(self.PAGES.values())}
        files["site/big.html"] = "<p>[%t%]</p>\n" + self.BODY + "\n"
        pages = [{"template": "big.html", "data": f"d/{i}.json", "output": f"out/{name}"}
                 for i, name in enumerate(self.PAGES)]
        path = self.site(pages, files)
        command = [TOOL, "build", "--jobs", "4", str(path)]
        trace = self.dir / "trace"
        if shutil.which("strace"):
            command = ["strace", "-ff", "-qq", "-e", "trace=linkat,rename", "-o", str(trace)] + command
        done = subprocess.run(command, capture_output=True, timeout=60, env=dict(os.environ, **env),
                              preexec_fn=lambda: os.umask(0o027))
        result = Run(done)
        if b"ptrace" in done.stderr:
            self.skipTest("strace cannot trace here")
        if not shutil.which("strace"):
            return result, None
        calls = {}
        for part in self.dir.glob("trace.*"):
            for call, target in re.findall(r'^(linkat|rename)\(.*"([^"]+)"[^"]*\) = 0$',
                                           part.read_text(), re.M):
                if Path(target).is_relative_to(out):
                    calls[str(Path(target).relative_to(out))] = call
            part.unlink()
        return result, calls

    def test_new_and_replaced_pages_are_whole_and_named_as_their_outputs(self):
        cases = [
            ("unnamed files", {}, "linkat"),
            ("unnamed files linked by their /proc names", {"HTMLBUILD_NO_EMPTY_PATH": "1"},
             "linkat"),
            ("no unnamed files", {"HTMLBUILD_NO_TMPFILE": "1"}, "rename"),
            ("a file made meanwhile", {"HTMLBUILD_LINK_RACE": "1"}, "rename"),
        ]
        for name, env, new_files_by in cases:
            if env and not self.HOOK:
                continue  # needs the preloaded write hook (not under the sanitizers)
            with self.subTest(case=name):
                hook = {"LD_PRELOAD": self.HOOK} if env else {}
                kept = self.dir / "site" / "out" / "kept"
                result, calls = self.build(dict(env, **hook))
                self.assertIn("4 written, 1 unchanged, 0 failed", result.err)
                out = self.dir / "site" / "out"
                self.assertEqual(sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file()),
                                 sorted(list(self.PAGES) + ["kept/mine.txt"]))
                for page, text in self.PAGES.items():
                    self.assertEqual((out / page).read_bytes(), self.page_bytes(text), page)
                written = [page for page in self.PAGES if page != "kept/same.html"]
                modes = {page: os.stat(out / page).st_mode & 0o777 for page in written}
                self.assertEqual(modes, dict.fromkeys(written, 0o640) | {"kept/old.html": 0o600})
                self.assertEqual(os.stat(kept / "same.html").st_ino, self.same_inode)
                self.assertEqual((kept / "mine.txt").read_bytes(), b"the user's")
                if calls is not None:
                    new = {"fresh/a.html", "fresh/deep/b.html", "kept/new.html"}
                    self.assertEqual(calls, dict.fromkeys(new, new_files_by) | {"kept/old.html": "rename"})


class LinksThatFail(SiteCase):
    """A page whose new file cannot be linked in (here: a folder appears at
    its name just before) fails, named with why, while the others of the
    same build are written; nothing of it is left anywhere."""

    HOOK = os.environ.get("HTMLBUILD_WRITE_HOOK")

    @unittest.skipUnless(HOOK, "needs HTMLBUILD_WRITE_HOOK")
    def test_each_page_fails_alone_and_the_others_are_written(self):
        names = [f"n{i}" for i in range(40)]
        files = {f"site/d/{name}.json": json.dumps({"t": name}) for name in names}
        pages = [{"template": "p.html", "data": f"d/{name}.json", "output": f"out/{name}.html"}
                 for name in names]
        path = self.site(pages, files)
        env = dict(os.environ, LD_PRELOAD=self.HOOK, HTMLBUILD_LINK_RACE="folder")
        done = subprocess.run([TOOL, "build", "--jobs", "4", str(path)], capture_output=True,
                              timeout=60, env=env)
        result = Run(done)
        self.assertEqual(result.code, 1, result.err)
        self.assertIn("0 written, 0 unchanged, 40 failed", result.err)
        for name in names:
            self.assertIn(f"htmlbuild: out/{name}.html: cannot replace", result.err)
        out = self.dir / "site" / "out"
        self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(f"{n}.html" for n in names))
        self.assertTrue(all((out / f"{n}.html").is_dir() for n in names))
        self.assertEqual(self.temporaries(), [])
        # The next build (no race) writes them all once the folders are gone.
        for name in names:
            (out / f"{name}.html").rmdir()
        again = run("build", path)
        self.assertIn("40 written, 0 unchanged, 0 failed", again.err)
        self.assertEqual((out / "n7.html").read_bytes(), b"<p>n7</p>\n")


class FewDescriptors(SiteCase):
    """A build that may open few files at once writes every page all the
    same: a folder per page (as pretty URLs make) and many pages in one."""

    def test_every_page_is_written_under_a_low_limit_of_open_files(self):
        import resource
        names = [f"p{i}" for i in range(300)]
        files = {f"site/d/{name}.json": json.dumps({"t": name}) for name in names}
        pages = [{"template": "p.html", "data": f"d/{name}.json", "output": output}
                 for name in names for output in (f"out/{name}/index.html", f"out/all/{name}.html")]
        path = self.site(pages, files)
        done = subprocess.run([TOOL, "build", "--jobs", "4", str(path)], capture_output=True,
                              timeout=60,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64)))
        result = Run(done)
        self.assertEqual(result.code, 0, result.err)
        self.assertIn("600 written, 0 unchanged, 0 failed", result.err)
        out = self.dir / "site" / "out"
        for name in names:
            for page in (out / name / "index.html", out / "all" / f"{name}.html"):
                self.assertEqual(page.read_bytes(), f"<p>{name}</p>\n".encode())


class Flush(SiteCase):
    """A build flushes its files to disk (syncfs) only when asked, --sync."""

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_sync_flushes_once_and_a_build_without_it_never(self):
        path = self.site([{"template": "p.html", "output": f"out/{n}.html"} for n in "ab"])
        for args, calls in (([], 0), (["--sync"], 1)):
            with self.subTest(args=args):
                shutil.rmtree(self.dir / "site" / "out", ignore_errors=True)
                trace = self.dir / "trace"
                result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=syncfs,sync,fsync", "-o", trace,
                                         TOOL, "build", "--quiet", "--lenient", *args, path],
                                        capture_output=True, timeout=60)
                if result.returncode != 0 and b"ptrace" in result.stderr:
                    self.skipTest("strace cannot trace here")
                self.assertEqual(result.returncode, 0, result.stderr)
                # A call another thread's event interrupts is written as two lines,
                # "<unfinished ...>" and "<... resumed>": count its first.
                lines = [line for line in trace.read_text().splitlines()
                         if "sync" in line and "resumed>" not in line]
                self.assertEqual(len(lines), calls, lines)


class Incremental(SiteCase):
    """Rebuilds write only what changed, and clean up after themselves."""

    def stamps(self, folder):
        return {str(p.relative_to(folder)): (p.stat().st_ino, p.stat().st_mtime_ns)
                for p in sorted(folder.rglob("*")) if p.is_file()}

    def counts(self, result):
        self.assertEqual(result.code, 0, result.err)
        last = result.err.splitlines()[-1]
        self.assertRegex(last, r"^htmlbuild: \d+ pages? in \d+\.\d\d s: ")
        return last.split(": ", 2)[2]

    def test_only_pages_whose_bytes_change_are_written(self):
        pages = [{"template": "p.html", "data": f"d/{i}.json", "output": f"out/{i}.html"} for i in range(6)]
        files = {f"site/d/{i}.json": json.dumps({"t": i}) for i in range(6)}
        path = self.site(pages, files)
        out = self.dir / "site" / "out"
        self.assertEqual(self.counts(run("build", path)), "6 written, 0 unchanged, 0 failed")
        first = self.stamps(out)
        time.sleep(0.01)
        for jobs in ("1", "4"):
            self.assertEqual(self.counts(run("build", "--jobs", jobs, path)), "0 written, 6 unchanged, 0 failed")
            self.assertEqual(self.stamps(out), first)
        self.write("site/d/3.json", json.dumps({"t": "three"}))
        self.write("site/out/5.html", b"edited by hand")
        self.assertEqual(self.counts(run("build", path)), "2 written, 4 unchanged, 0 failed")
        second = self.stamps(out)
        self.assertEqual({k for k in first if first[k] != second[k]}, {"3.html", "5.html"})
        self.assertEqual((out / "3.html").read_bytes(), b"<p>three</p>\n")
        self.assertEqual((out / "5.html").read_bytes(), b"<p>5</p>\n")
        self.assertEqual(run("build", "--quiet", path).err, "")

    def test_outputs_of_pages_no_longer_listed_are_removed_and_nothing_else(self):
        # Pages without data, their [%t%] missing: written all the same (--lenient).
        pages = [{"template": "p.html", "output": f"out/{name}.html"} for name in ("a", "b", "c", "d")]
        path = self.site(pages)
        self.assertEqual(run("build", "--quiet", "--lenient", path).code, 0)
        self.assertTrue((self.dir / "site" / ".site.json.htmlbuild-outputs").is_file())
        mine = self.write("site/out/mine.html", b"the user's")
        self.write("site/out/c.html", b"edited since")  # no longer the file the tool wrote
        path = self.site(pages[:1])
        result = run("build", "--lenient", path)
        self.assertIn("0 written, 1 unchanged, 0 failed, 2 old outputs removed", result.err)
        self.assertEqual(sorted(p.name for p in (self.dir / "site" / "out").iterdir()),
                         ["a.html", "c.html", "mine.html"])
        self.assertEqual(mine.read_bytes(), b"the user's")
        # An old output where a new page's folder goes is removed first.
        path = self.site([{"template": "p.html", "output": "out/a.html/index.html"}])
        self.assertEqual(self.counts(run("build", "--lenient", path)), "1 written, 0 unchanged, 0 failed, 1 old output removed")
        self.assertEqual((self.dir / "site" / "out" / "a.html" / "index.html").read_bytes(), b"<p>[%t%]</p>\n")
        # A page that fails keeps its output, and the output stays the tool's.
        path = self.site([{"template": "none.html", "output": "out/a.html/index.html"}])
        self.assertEqual(run("build", "--quiet", "--lenient", path).code, 1)
        self.assertTrue((self.dir / "site" / "out" / "a.html" / "index.html").exists())
        self.assertEqual(run("build", "--quiet", "--lenient", path).code, 1)
        self.assertTrue((self.dir / "site" / "out" / "a.html" / "index.html").exists())

    def test_assets_are_copied_when_they_change(self):
        self.write("site/static/css/site.css", b"body {}")
        self.write("site/static/logo.svg", b"<svg/>")
        path = self.site([{"template": "p.html", "output": "out/index.html"}],
                         assets=[{"from": "static", "to": "out/static"}])
        out = self.dir / "site" / "out" / "static"
        self.assertEqual(self.counts(run("build", "--lenient", path)), "1 written, 0 unchanged, 0 failed, 2 assets copied")
        copied = self.stamps(out)
        self.assertEqual((out / "css" / "site.css").read_bytes(), b"body {}")
        self.assertEqual(os.stat(out / "logo.svg").st_mtime_ns,
                         os.stat(self.dir / "site" / "static" / "logo.svg").st_mtime_ns)
        self.assertNotIn("assets copied", self.counts(run("build", "--lenient", path)))
        self.assertEqual(self.stamps(out), copied)
        self.write("site/static/css/site.css", b"body { margin: 0 }")
        (self.dir / "site" / "static" / "logo.svg").unlink()
        result = self.counts(run("build", "--lenient", path))
        self.assertIn("1 old output removed, 1 asset copied", result)
        self.assertEqual(sorted(self.stamps(out)), ["css/site.css"])
        self.assertEqual((out / "css" / "site.css").read_bytes(), b"body { margin: 0 }")

    def test_bad_asset_members_are_manifest_errors(self):
        for assets, fragment in ((3, "$.assets: must be an array"), ([{"from": "x"}], "$.assets[0]: needs"),
                                 ([{"from": "x", "to": "y", "too": 1}], "$.assets[0].too: not a member")):
            with self.subTest(assets=assets):
                result = run("build", self.site([], assets=assets))
                self.assertEqual(result.code, 2, result.err)
                self.assertIn(fragment, result.err)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
