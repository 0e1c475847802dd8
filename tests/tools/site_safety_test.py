"""Tests that `htmlbuild build` touches only what its own manifest makes:
the record of earlier outputs belongs to one manifest and names only its
outputs, a data file's name never moves a page, no output or asset copy
lands on an input, abandoned temporaries are swept, and messages stay
short and true while files change.

Environment as for htmlbuild_test.py. Run one case with:
python3 site_safety_test.py StaleOutputs
"""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import TOOL, ToolCase, run  # noqa: E402

# Its pages have no data: their [%t%] stays, an error written all the same (--lenient).
PAGE = b"<p>[%t%]</p>\n"


def tree(folder):
    """Every file under `folder` with its bytes and time: what a refused
    build must leave as it was."""
    return {str(p.relative_to(folder)): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in sorted(Path(folder).rglob("*")) if p.is_file() and not p.is_symlink()}


def record_line(path):
    """A record's entry for the file at `path`, as a build writes it."""
    st = os.stat(path)
    return f"{st.st_dev} {st.st_ino} {st.st_mtime_ns} {st.st_size} {os.path.realpath(path)}\0"


def record(manifest, *files):
    """A record of `files` that names `manifest` as its own."""
    return ("htmlbuild-outputs 2\0" + os.path.realpath(manifest) + "\0"
            + "".join(record_line(f) for f in files)).encode()


class SafetyCase(ToolCase):
    def site(self, root, pages, files=None, manifest="site.json", **members):
        root = self.dir / root
        root.mkdir(parents=True, exist_ok=True)
        for name, data in (files or {}).items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data if isinstance(data, bytes) else data.encode())
        (root / "p.html").write_bytes(PAGE)
        path = root / manifest
        path.write_text(json.dumps(dict(members, pages=pages)))
        return path

    def built(self, path):
        result = run("build", "--lenient", "--quiet", path)
        self.assertEqual(result.code, 0, result.err)
        return result


def pages(*names):
    return [{"template": "p.html", "output": f"out/{n}.html"} for n in names]


class StaleOutputs(SafetyCase):
    """A build removes outputs of pages no longer listed, and nothing else."""

    def test_a_record_line_edited_by_hand_is_read_as_it_always_was(self):
        # The tool writes one space after each number; other blanks and signs
        # name the same file, and a line missing a number is no record.
        cases = [("as written", "{d} {i} {m} {s} {p}", True), ("two spaces", "{d}  {i} {m} {s} {p}", True),
                 ("a plus sign", "+{d} {i} {m} {s} {p}", True), ("a tab", "{d}\t{i} {m} {s} {p}", True),
                 ("a number missing", "{d} {i} {m} {p}", False)]
        for name, form, followed in cases:
            with self.subTest(line=name):
                d = name.replace(" ", "-")
                manifest = self.site(d, pages("a", "old"))
                self.built(manifest)
                old = self.dir / d / "out" / "old.html"
                st = os.stat(old)
                line = form.format(d=st.st_dev, i=st.st_ino, m=st.st_mtime_ns, s=st.st_size, p=os.path.realpath(old))
                (self.dir / d / ".site.json.htmlbuild-outputs").write_bytes(
                    ("htmlbuild-outputs 2\0" + os.path.realpath(manifest) + "\0" + line + "\0").encode())
                self.site(d, pages("a"))
                result = run("build", "--lenient", manifest)
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(old.exists(), not followed, result.err)
                self.assertEqual("holds a line that is no record of a file" in result.err, not followed, result.err)

    def test_a_build_removes_only_what_its_own_manifest_wrote(self):
        # Each case: a name, and a step that sets up the second build and
        # returns (manifest to build, files that must survive, warning or None).
        def copied_site(d):
            first = self.site(f"{d}/site", pages("a", "b"))
            self.built(first)
            shutil.copytree(self.dir / d / "site", self.dir / d / "copy", symlinks=True)
            second = self.site(f"{d}/copy", pages("a"))
            return second, [f"{d}/site/out/a.html", f"{d}/site/out/b.html", f"{d}/copy/out/b.html"], \
                "is the record of another manifest"

        def two_manifests(d):
            one = self.site(d, pages("a"), manifest="one.json")
            two = self.site(d, pages("b"), manifest="two.json")
            self.built(one)
            self.built(two)
            return one, [f"{d}/out/a.html", f"{d}/out/b.html"], None

        def hand_written_outside(d):
            manifest = self.site(f"{d}/site", pages("a"))
            self.built(manifest)
            victim = self.write(f"{d}/victim.txt", b"the user's")
            (self.dir / d / "site" / ".htmlbuild-outputs").write_text(record_line(victim))
            (self.dir / d / "site" / ".site.json.htmlbuild-outputs").write_bytes(record(manifest, victim))
            return manifest, [f"{d}/victim.txt"], "outside the site's output folders"

        def naming_an_input(d):
            manifest = self.site(d, [{"template": "p.html", "output": "index.html"}])
            self.built(manifest)
            self.site(d, [{"template": "p.html", "output": "other.html"}])
            lines = record(manifest, self.dir / d / "p.html", manifest)
            (self.dir / d / ".htmlbuild-outputs").write_bytes(lines.split(b"\0", 2)[2])
            (self.dir / d / ".site.json.htmlbuild-outputs").write_bytes(lines)
            return manifest, [f"{d}/p.html", f"{d}/site.json"], "a file the site reads"

        def naming_another_record(d):
            one = self.site(d, [{"template": "p.html", "output": "index.html"}], manifest="one.json")
            two = self.site(d, [{"template": "p.html", "output": "two.html"}], manifest="two.json")
            self.built(one)
            self.built(two)
            theirs = self.dir / d / ".two.json.htmlbuild-outputs"
            (self.dir / d / ".one.json.htmlbuild-outputs").write_bytes(record(one, theirs))
            return one, [f"{d}/.two.json.htmlbuild-outputs"], "is a build's record"

        def not_parsed(d):
            manifest = self.site(d, pages("a", "b"))
            self.built(manifest)
            (self.dir / d / ".site.json.htmlbuild-outputs").write_bytes(b"\xff garbage\0")
            self.site(d, pages("a"))
            return manifest, [f"{d}/out/b.html"], "is not a record this htmlbuild wrote"

        def older_record(d):
            # An older build's record, shared by every manifest of the folder.
            manifest = self.site(d, pages("a", "old"))
            self.built(manifest)
            (self.dir / d / ".site.json.htmlbuild-outputs").unlink()
            (self.dir / d / ".htmlbuild-outputs").write_text(record_line(self.dir / d / "out/old.html"))
            self.site(d, pages("a"))
            return manifest, [f"{d}/out/old.html"], "an older build's record"

        for step in (copied_site, two_manifests, hand_written_outside, naming_an_input,
                     naming_another_record, not_parsed, older_record):
            with self.subTest(case=step.__name__):
                manifest, kept, warning = step(step.__name__)
                result = run("build", "--lenient", manifest)
                self.assertEqual(result.code, 0, result.err)
                for name in kept:
                    self.assertTrue((self.dir / name).is_file(), f"{name} removed: {result.err}")
                self.assertNotIn("removed", result.err.splitlines()[-1])
                if warning:
                    self.assertIn(f"htmlbuild: warning: '", result.err)
                    self.assertIn(warning, result.err)
                    self.assertIn("nothing it names is removed", result.err)
                else:
                    self.assertNotIn("warning", result.err)
                # The record written now is followed by the next build.
                self.assertNotIn("warning", run("build", "--lenient", manifest).err)

    def test_each_manifest_keeps_its_own_record_and_removes_its_own_stale_pages(self):
        one = self.site("s", pages("a", "b"), manifest="one.json")
        two = self.site("s", pages("c"), manifest="two.json")
        self.built(one)
        self.built(two)
        self.site("s", pages("a"), manifest="one.json")
        result = run("build", "--lenient", one)
        self.assertIn("1 old output removed", result.err)
        out = self.dir / "s" / "out"
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["a.html", "c.html"])
        self.assertEqual(sorted(p.name for p in (self.dir / "s").glob(".*")),
                         [".one.json.htmlbuild-outputs", ".one.json.htmlbuild-outputs.state",
                          ".two.json.htmlbuild-outputs", ".two.json.htmlbuild-outputs.state"])

    def test_each_shard_records_and_removes_its_own_outputs(self):
        names = [f"p{i}" for i in range(12)]
        path = self.site("s", pages(*names))
        for k in (1, 2, 3):
            self.assertEqual(run("build", "--lenient", "--quiet", "--shard", f"{k}/3", path).code, 0)
        self.assertEqual(sorted(p.name for p in (self.dir / "s").glob(".*")),
                         [f".site.json.htmlbuild-outputs.{k}-of-3{state}" for k in (1, 2, 3)
                          for state in ("", ".state")])
        self.site("s", pages("kept"))  # the others gone: each shard removes its own alone
        result = run("build", "--lenient", "--shard", "2/3", path)
        self.assertNotIn("warning", result.err)
        out = self.dir / "s" / "out"
        left = sorted(p.stem for p in out.iterdir() if p.stem != "kept")
        self.assertIn(f"{len(names) - len(left)} old output", result.err)
        self.assertTrue(0 < len(left) < len(names), left)
        for k in (1, 3):
            run("build", "--lenient", "--shard", f"{k}/3", path)
        self.assertEqual([p.name for p in out.iterdir()], ["kept.html"])


class DataNames(SafetyCase):
    """{name} is a data file's name; it never moves a page out of its folder."""

    def test_a_data_file_name_that_would_move_a_page_is_refused(self):
        cases = [  # data file name, output pattern, what {name} is shown as
            ("...json", "out/{name}/index.html", "'..'"),
            ("..json", "out/{name}/index.html", "'.'"),
            ("a\\b.json", "out/{name}.html", "'a\\b'"),
            ("a\nb.json", "out/{name}.html", "'a\\x0Ab'"),
            ("a\x7fb.json", "out/{name}.html", "'a\\x7Fb'"),
            ("fine.json", "out/{name}/../../index.html", "outside"),
        ]
        for name, output, shown in cases:
            with self.subTest(name=name, output=output):
                root = self.dir / "site"
                shutil.rmtree(root, ignore_errors=True)
                path = self.site("site", [{"template": "p.html", "data": "d/*.json", "output": output}],
                                 {"index.html": b"the user's own", "d/ok.json": b'{"t": 1}',
                                  f"d/{name}": b'{"t": 2}'})
                before = tree(root)
                result = run("build", "--lenient", path)
                self.assertEqual(result.code, 2, result.err)
                self.assertIn("$.pages[0]", result.err)
                self.assertIn("the data file '", result.err)
                self.assertIn(shown, result.err)
                self.assertEqual(tree(root), before)

    def test_names_with_dots_are_pages_all_the_same(self):
        path = self.site("site", [{"template": "p.html", "data": "d/*.json", "output": "out/{name}.html"}],
                         {"d/a.b.json": b'{"t": 1}', "d/.hidden.json": b'{"t": 2}', "d/...x.json": b'{"t": 3}'})
        self.built(path)
        self.assertEqual(sorted(p.name for p in (self.dir / "site" / "out").iterdir()),
                         ["...x.html", ".hidden.html", "a.b.html"])


class InputsAndOutputs(SafetyCase):
    """No page output and no asset copy lands on a file the site reads."""

    def test_an_output_or_copy_on_an_input_is_refused_before_anything_is_written(self):
        page = {"template": "p.html", "output": "out/index.html"}
        cases = [  # name, files, pages, assets, links (name, target), fragment
            ("page on an asset", {"static/a.css": "a"}, [dict(page, output="static/a.css")],
             [{"from": "static", "to": "out/static"}], [], "the same file as the asset file"),
            ("copy on the manifest", {"cfg/site.json": "{}"}, [page], [{"from": "cfg", "to": "."}], [],
             "would be copied over the manifest"),
            ("copy on a template", {"cfg/p.html": "x"}, [page], [{"from": "cfg", "to": "."}], [],
             "would be copied over the template"),
            ("copy on a data file", {"cfg/d/a.json": "{}", "d/a.json": "{}"}, [dict(page, data="d/a.json")],
             [{"from": "cfg", "to": "."}], [], "would be copied over the data file"),
            ("copy on a layout", {"cfg/t/l.html": "x", "t/l.html": "[%content%]"}, [dict(page, layout="t/l.html")],
             [{"from": "cfg", "to": "."}], [], "would be copied over the layout"),
            ("copy on another asset", {"out/s/s/a.css": "a", "out/s/a.css": "b"}, [page],
             [{"from": "out/s", "to": "out"}], [], "would be copied over the asset file"),
            ("copy on a page's output", {"cfg/out/index.html": "x"}, [page], [{"from": "cfg", "to": "."}], [],
             "would be copied over $.pages[0].output"),
            ("copy on the build's record", {"cfg/.site.json.htmlbuild-outputs": "x"}, [page],
             [{"from": "cfg", "to": "."}], [], "would be copied over the build's record"),
            ("folder into itself", {"static/a.css": "a"}, [page], [{"from": "static", "to": "static/copy"}], [],
             "\"to\" is inside \"from\""),
            ("folder onto itself", {"static/a.css": "a"}, [page], [{"from": "static", "to": "./static"}], [],
             "\"to\" is inside \"from\""),
            ("into itself through a link", {"static/a.css": "a"}, [page], [{"from": "static", "to": "pub/x"}],
             [("pub", "static")], "\"to\" is inside \"from\""),
        ]
        for name, files, site_pages, assets, links, fragment in cases:
            with self.subTest(case=name):
                root = self.dir / "site"
                shutil.rmtree(root, ignore_errors=True)
                path = self.site("site", site_pages, files, assets=assets)
                for link, target in links:
                    os.symlink(target, root / link)
                before = tree(root)
                result = run("build", "--lenient", path)
                self.assertEqual(result.code, 2, result.err)
                self.assertIn(fragment, result.err)
                self.assertEqual(tree(root), before)
                self.assertFalse((root / "out" / "index.html").exists())


class Temporaries(SafetyCase):
    """A build sweeps the temporaries of builds killed outright, and only those."""

    def test_abandoned_temporaries_of_the_tools_pattern_are_removed_from_output_folders(self):
        path = self.site("site", pages("a"), {"static/s.css": "s", "d/a.json": "{}"},
                         assets=[{"from": "static", "to": "out/static"}])
        self.built(path)
        out = self.dir / "site" / "out"
        abandoned = [out / ".a.html.tmp-AbC123", out / ".gone.html.tmp-zz9900",
                     out / "static" / ".s.css.tmp-Q1w2E3",
                     self.dir / "site" / "..site.json.htmlbuild-outputs.tmp-R3c0rd"]
        kept = [out / ".a.html.tmp-AbC12", out / "a.html.tmp-AbC123", out / ".tmp-AbC123",
                out / ".a.html.tmp-AbC12!", out / ".a.html.tmp-AbC1234",
                self.dir / "site" / "d" / ".a.json.tmp-AbC123",  # a folder the build only reads
                self.dir / "site" / ".p.html.tmp-AbC123"]  # beside the record, not the record's
        for name in abandoned + kept:
            name.write_bytes(b"half a page")
        held = out / ".a.html.tmp-Held00"
        held.write_bytes(b"being written")
        os.symlink("a.html", out / ".l.html.tmp-Link00")
        with open(held, "rb") as writer:
            fcntl.flock(writer, fcntl.LOCK_EX)  # as a running build holds its own
            result = run("build", "--lenient", path)
        self.assertEqual(result.code, 0, result.err)
        self.assertIn(", 4 abandoned temporary files removed", result.err)
        self.assertEqual([p for p in abandoned if p.exists()], [])
        self.assertEqual([p for p in kept + [held] if not p.exists()], [])
        self.assertTrue((out / ".l.html.tmp-Link00").is_symlink())
        self.assertEqual((out / "a.html").read_bytes(), PAGE)

    def test_builds_at_once_never_sweep_each_others_temporaries(self):
        # Each round changes every page, so each is replaced through a named
        # temporary while the other build sweeps the folder.
        files = {f"d/{i}.json": json.dumps({"t": 0}) for i in range(150)}
        path = self.site("site", [{"template": "p.html", "data": "d/*.json", "output": "out/{name}.html"}], files)
        self.built(path)
        for round in range(1, 6):
            for i in range(150):
                (self.dir / "site" / "d" / f"{i}.json").write_text(json.dumps({"t": round}))
            builds = [subprocess.Popen([TOOL, "build", "--quiet", "--jobs", "4", str(path)],
                                       stderr=subprocess.PIPE) for _ in range(3)]
            for build in builds:
                _, err = build.communicate(timeout=60)
                self.assertEqual(build.returncode, 0, err.decode())
            self.assertEqual((self.dir / "site" / "out" / "7.html").read_bytes(), f"<p>{round}</p>\n".encode())


class Messages(SafetyCase):
    """A message quotes a bounded part of a data file, and only a file that
    really is malformed is called so."""

    def test_a_message_quotes_at_most_a_short_part_of_the_data(self):
        huge = 1_000_000
        cases = [  # data, what the message still says
            ('{"t": "' + "x" * huge, "missing closing quote; last read: '\"" + "x" * 79 + "...'"),
            ('{"' + "k" * huge + '": null}', '$["' + "k" * 80 + '..."]: null is not allowed'),
            ('{"rows": [{"' + "é" * huge + '": [1]}]}', '$.rows[0]["' + "é" * 40 + '..."]: a block item'),
            ('{"t": 1, "' + "n" * 200 + '": {}}', '$["' + "n" * 80 + '..."]: an object is not allowed'),
        ]
        for data, fragment in cases:
            with self.subTest(fragment=fragment[:30]):
                self.write("site/d/a.json", data)
                path = self.site("site", [{"template": "p.html", "data": "d/a.json", "output": "out/a.html"}])
                for result in (run("build", "--lenient", path), run(self.dir / "site" / "p.html", self.dir / "site" / "d" / "a.json")):
                    self.assertNotEqual(result.code, 0)
                    self.assertIn(fragment, result.err)
                    self.assertLess(max(len(line.encode()) for line in result.err.splitlines()), 400)

    def test_a_data_file_saved_in_place_during_the_read_is_never_called_malformed(self):
        # An editor's save in place, caught in the middle: the file is empty
        # or cut short when the tool starts, and whole 20 ms later.
        path = self.site("site", [{"template": "p.html", "data": "d/a.json", "output": "out/a.html"}],
                         {"d/a.json": '{"t": "' + "v" * 4000 + '"}'})
        data = self.dir / "site" / "d" / "a.json"
        whole = data.read_bytes()
        for cut in (0, 1, 2000, len(whole) - 1) * 3:
            with self.subTest(cut=cut):
                with open(data, "r+b") as f:
                    f.truncate(cut)
                args = ["build", "--quiet", path] if cut % 2 else [self.dir / "site" / "p.html", data]
                tool = subprocess.Popen([TOOL, *map(str, args)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
                time.sleep(0.02)
                with open(data, "r+b") as f:
                    f.seek(cut)
                    f.write(whole[cut:])
                _, err = tool.communicate(timeout=60)
                self.assertEqual(tool.returncode, 0, err.decode())
                self.assertNotIn(b"malformed", err)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
