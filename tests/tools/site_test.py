"""Tests of htmlbuild's value escaping and of whole sites (htmlbuild build).

Environment as for htmlbuild_test.py, whose helpers these tests share.
Run one case with: python3 site_test.py Escaping
"""

import json
import os
import pty
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import ERROR_TEMPLATE, EXAMPLES, TOOL, ToolCase, html_text, run  # noqa: E402

# Every special in a top-level item and in a block member.
MARKUP_PAGE = b"<p title=\"[%t%]\">[%body%]</p>\n[%%block=r%]\n<li>[%name%]|[%body%]</li>\n[%%end%]\n"
MARKUP_DATA = ('{"t": "Tom & \\"Ann\\" <3 \'x\'", "body": "<b>bold</b>",'
               ' "r": [{"name": "<script>alert(1)</script>", "body": "<i>it</i>"}]}')


def page(t, body, name, row_body):
    return (f'<p title="{t}">{body}</p>\n<li>{name}|{row_body}</li>\n').encode()


class Escaping(ToolCase):
    def test_escaping_modes_and_raw_keys(self):
        t = "Tom & \"Ann\" <3 'x'"
        name = "<script>alert(1)</script>"
        escaped = page(html_text(t), html_text("<b>bold</b>"), html_text(name), html_text("<i>it</i>"))
        raw_body = page(html_text(t), "<b>bold</b>", html_text(name), "<i>it</i>")
        raw_all = page(t, "<b>bold</b>", name, "<i>it</i>")
        cases = [
            ([], escaped),
            (["--escape", "html"], escaped),
            (["--escape", "none"], raw_all),
            (["--raw", "body"], raw_body),
            (["--raw=body", "--raw", "t", "--raw", "name"], raw_all),
            (["--escape", "none", "--raw", "body"], raw_all),
        ]
        template = self.write("page.html", MARKUP_PAGE)
        data = self.write("data.json", MARKUP_DATA)
        for args, expected in cases:
            with self.subTest(args=args):
                result = run(*args, template, data)
                self.assertBuilt(result)
                self.assertEqual(result.out, expected)

    def test_html_mode_writes_a_value_as_escape_html_makes_it(self):
        # The five as entities and every other byte as it is: a carriage
        # return too (contextual escaping writes it as &#13;).
        template = self.write("page.html", b"<p title=\"[%t%]\">[%t%]</p>\n")
        data = self.write("data.json", b'{"t": "a\\r\\nb<\\"&\\u00e9"}')
        for mode, value in (("html", b"a\r\nb&lt;&quot;&amp;\xc3\xa9"),
                            ("contextual", b"a&#13;\nb&lt;&quot;&amp;\xc3\xa9")):
            with self.subTest(escape=mode):
                result = run("--escape", mode, template, data)
                self.assertBuilt(result)
                self.assertEqual(result.out, b'<p title="' + value + b'">' + value + b"</p>\n")

    def test_a_raw_key_that_the_template_does_not_use_is_a_warning(self):
        # Worded as the site build words it, with the near key a block uses.
        template = self.write("page.html", MARKUP_PAGE)
        data = self.write("data.json", MARKUP_DATA)
        cases = [
            (["--raw", "missing"], ['htmlbuild: warning: --raw "missing" is used by no template']),
            (["--raw", "nmae", "--raw", "body"],
             ['htmlbuild: warning: --raw "nmae" is used by no template; did you mean "name"?']),
            (["--quiet", "--raw", "missing"], []),
        ]
        for args, warnings in cases:
            with self.subTest(args=args):
                result = run("--escape", "html", *args, template, data)
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual([line for line in result.err.splitlines() if "warning" in line],
                                 warnings)
        result = run("--escape", "html", "--raw", "missing", template, data)
        self.assertEqual(result.out, run("--escape", "html", template, data).out)

    def test_keys_block_names_and_template_text_are_never_escaped(self):
        template = self.write("k.html", b"<h1>[%a<b%]</h1>\n[%%block=x&y%]\n<[%k\"%]>\n[%%end%]\n")
        data = self.write("k.json", '{"a<b": "1 < 2", "x&y": [{"k\\"": "\'"}]}')
        result = run("--escape", "html", template, data)
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(result.out, b"<h1>1 &lt; 2</h1>\n<&#39;>\n")

    def test_file_list_example_with_a_hostile_name(self):
        data = self.write("files.json", '{"title": "Files", "folder": "/srv", "count": 1, '
                          '"checked": "today", "files": [{"name": "<script>alert(1)</script>", '
                          '"size": 1, "shared": false}]}')
        result = run(EXAMPLES / "files.html", data)
        self.assertEqual(result.code, 0, result.err)
        self.assertIn(b"<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>", result.out)
        self.assertNotIn(b"<script>", result.out)

    def test_bad_escape_modes(self):
        template = self.write("page.html", MARKUP_PAGE)
        for args in (["--escape", "xml"], ["--escape"], ["--raw"]):
            with self.subTest(args=args):
                self.assertUsageOrDataError(run(*args, template))


PAGE = b"<h1>[%title%]</h1>\n<p>[%site%] / [%who%]</p>\n[%%block=links%]\n<a>[%text%]</a>\n[%%end%]\n"


class SiteCase(ToolCase):
    """A site in the test's folder: site/site.json, its files, and its outputs under site/out."""

    def site(self, manifest, files=None):
        for name, data in (files or {}).items():
            self.write(name, data)
        return self.write("site/site.json", json.dumps(manifest))

    def outputs(self):
        out = self.dir / "site" / "out"
        if not out.exists():
            return {}
        return {str(p.relative_to(out)): p.read_bytes() for p in sorted(out.rglob("*")) if p.is_file()}


class Site(SiteCase):
    """htmlbuild build SITE: many pages from one manifest."""

    @unittest.skipUnless(hasattr(os, "sched_setaffinity"), "no CPU affinity here")
    def test_default_jobs_follow_the_cpus_the_process_may_use(self):
        one_cpu = {min(os.sched_getaffinity(0))}
        for command in ("build", "serve"):
            with self.subTest(command=command):
                pinned = run(command, "--help", preexec=lambda: os.sched_setaffinity(0, one_cpu))
                self.assertEqual(pinned.code, 0, pinned.err)
                self.assertIn(b"the cores this process may use, 1)", pinned.out)

    def test_shared_data_overrides_and_folders(self):
        manifest = {"data-dir": "errors", "lang": "en", "shared": "shared.json", "pages": [
            {"template": "t/page.html", "data": "d/a.json", "output": "out/a.html"},
            {"template": "t/page.html", "output": "out/deep/er/b.html", "lang": "de"},
            {"template": "t/page.html", "data": "d/c.json", "output": "out/c.html",
             "shared": "other.json", "data-dir": "elsewhere"},
        ]}
        path = self.site(manifest, {
            "site/t/page.html": PAGE,
            "site/shared.json": '{"site": "S&P", "who": "nobody", "links": [{"text": "home"}]}',
            "site/other.json": '{"site": "Other"}',
            "site/d/a.json": '{"title": "A <1>", "who": "ann", "links": [{"text": "x"}, {"text": "y"}]}',
            "site/d/c.json": '{"title": "C"}',
        })
        result = run("build", "--lenient", path, cwd=self.dir)  # b's title is missing
        self.assertBuilt(result)
        self.assertEqual(result.out, b"")
        self.assertEqual(self.outputs(), {
            "a.html": b"<h1>A &lt;1&gt;</h1>\n<p>S&amp;P / ann</p>\n<a>x</a>\n<a>y</a>\n",
            "deep/er/b.html": b"<h1>[%title%]</h1>\n<p>S&amp;P / nobody</p>\n<a>home</a>\n",
            "c.html": b"<h1>C</h1>\n<p>Other / [%who%]</p>\n",
        })

    def test_the_example_site(self):
        site = self.dir / "site"
        shutil.copytree(EXAMPLES / "site", site)
        result = run("build", site / "site.json")
        self.assertBuilt(result)
        self.assertEqual(sorted(self.outputs()), [
            "about.html", "files/index.html", "index.html", "page/2/index.html", "posts/2026/escaping.html",
            "posts/2026/hello.html", "posts/2027/new-year.html", "static/style.css", "tags/escaping.html",
            "tags/news.html", "tags/safety.html", "tags/start.html"])
        files = self.outputs()["files/index.html"]
        self.assertIn(b"<td>&lt;script&gt;alert(1)&lt;/script&gt;.html</td>", files)
        self.assertIn(b"<title>Files \xc2\xb7 Tools &amp; Templates</title>", files)
        self.assertIn(b'<link rel="stylesheet" href="../static/style.css">', files)
        # Front matter is escaped, the Markdown body is HTML; the newest post first.
        post = self.outputs()["posts/2026/escaping.html"]
        self.assertIn(b"<h1>Values are escaped &lt;script&gt;</h1>", post)
        self.assertIn(b"<p>The title of this post holds a <code>&lt;script&gt;</code> tag", post)
        self.assertIn(b'<a href="../2027/new-year.html">A new year</a> <a href="hello.html">Hello, world</a>', post)
        self.assertIn(b'<li><a href="posts/2027/new-year.html">A new year</a>', self.outputs()["index.html"])

    def test_escaping_options_apply_to_every_page(self):
        path = self.site({"pages": [{"template": "p.html", "data": "a.json", "output": "out/a.html"}]},
                         {"site/p.html": b"[%t%]|[%body%]", "site/a.json": '{"t": "<t>", "body": "<b>"}'})
        cases = [([], b"&lt;t&gt;|&lt;b&gt;"), (["--raw", "body"], b"&lt;t&gt;|<b>"),
                 (["--escape", "none"], b"<t>|<b>")]
        for args, expected in cases:
            with self.subTest(args=args):
                result = run("build", *args, path)
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(self.outputs(), {"a.html": expected})

    def test_a_failing_page_keeps_its_old_output_and_the_others_are_written(self):
        manifest = {"data-dir": "errors", "pages": [
            {"template": "page.html", "data": "a.json", "output": "out/a.html"},
            {"template": "missing.html", "data": "a.json", "output": "out/b.html"},
            {"template": "page.html", "data": "bad.json", "output": "out/c.html"},
            {"template": "page.html", "data": "a.json", "output": "out/d.html"},
        ]}
        path = self.site(manifest, {
            "site/page.html": b"[%title%]", "site/a.json": '{"title": "A"}',
            "site/bad.json": '{"title": ', "site/errors/builderr_en.template": ERROR_TEMPLATE,
            "site/out/b.html": b"old b",
        })
        result = run("build", "--jobs", "3", path)
        self.assertEqual(result.code, 1, result.err)
        self.assertEqual(self.outputs(), {"a.html": b"A", "b.html": b"old b", "d.html": b"A"})
        lines = result.err.splitlines()
        missing = self.dir / "site" / "missing.html"
        self.assertEqual(len(lines), 3, result.err)
        self.assertRegex(lines[2], r"^htmlbuild: 4 pages in \d+\.\d\d s: 2 written, 0 unchanged, 2 failed$")
        self.assertEqual(lines[0], f"htmlbuild: out/b.html: cannot open '{missing}': No such file or directory")
        self.assertTrue(lines[1].startswith(
            f"htmlbuild: out/c.html: {self.dir / 'site' / 'bad.json'}:1:11: malformed JSON: "), lines[1])
        self.assertEqual([p.name for p in (self.dir / "site" / "out").iterdir() if p.name.startswith(".")], [])

    def test_strict_fails_each_page_whose_template_the_check_faults(self):
        manifest = {"pages": [
            {"template": "good.html", "data": "a.json", "output": "out/a.html"},
            {"template": "typo.html", "data": "a.json", "output": "out/b.html"},
            {"template": "good.html", "data": "none.json", "output": "out/c.html"},
            {"template": "missing.html", "output": "out/d.html"},
        ]}
        path = self.site(manifest, {
            "site/good.html": b"<p>[%title%]</p>\n", "site/typo.html": b"<p>[%titel%]</p>\n",
            "site/a.json": '{"title": "A"}', "site/none.json": "{}", "site/out/b.html": b"old b",
        })
        result = run("build", "--strict", "--jobs", "2", path)
        self.assertEqual(result.code, 1, result.err)
        self.assertEqual(self.outputs(), {"a.html": b"<p>A</p>\n", "b.html": b"old b"})
        site = self.dir / "site"
        self.assertEqual(result.err.splitlines()[:-1], [
            f'{site / "typo.html"}:1:4: error: no item "titel": the tag stays in the page as written; '
            'did you mean "title"? [missing-item]',
            "htmlbuild: out/b.html: --strict: the check found 1 error or warning",
            f'{site / "good.html"}:1:4: error: no item "title": the tag stays in the page as written [missing-item]',
            "htmlbuild: out/c.html: --strict: the check found 1 error or warning",
            f"htmlbuild: out/d.html: cannot open '{site / 'missing.html'}': No such file or directory",
        ])
        self.assertIn("4 pages in", result.err.splitlines()[-1])
        # With --lenient instead the same site writes the pages as they come.
        self.assertEqual(run("build", "--lenient", path).code, 1)
        self.assertEqual(self.outputs()["b.html"], b"<p>[%titel%]</p>\n")

    def test_strict_holds_context_findings_only_against_contextual_pages(self):
        # One template whose body leaves an attribute open, on a contextual
        # page and on one that escapes as HTML text: only the first stops.
        manifest = {"pages": [
            {"template": "open.html", "data": "r.json", "output": "out/a.html"},
            {"template": "open.html", "data": "r.json", "output": "out/b.html", "escape": "html"},
        ]}
        path = self.site(manifest, {
            "site/open.html": b'[%%block=r%]\n<b title="[%n%]\n[%%end%]\n">\n',
            "site/r.json": '{"r": [{"n": "x"}]}',
        })
        result = run("build", "--strict", path)
        self.assertEqual(result.code, 1, result.err)
        self.assertEqual(self.outputs(), {"b.html": b'<b title="x\n">\n'})
        self.assertIn("htmlbuild: out/a.html: --strict: the check found 1 error or warning", result.err)
        self.assertNotIn("out/b.html: --strict", result.err)

    def test_template_findings_are_printed_once_and_with_lenient_the_pages_written(self):
        pages = [{"template": "t.html", "data": f"{i}.json", "output": f"out/{i}.html"} for i in range(3)]
        files = {f"site/{i}.json": '{"title": "T"}' for i in range(3)}
        path = self.site({"pages": pages}, dict(files, **{"site/t.html": b"<h1>[%title%]</h1>[%fotter%]\n<ul>li>\n"}))
        result = run("build", "--lenient", "--jobs", "3", path)
        self.assertEqual(result.code, 0, result.err)
        lines = result.err.splitlines()
        template = self.dir / "site" / "t.html"
        self.assertTrue(lines[0].startswith(f'{template}:1:19: error: no item "fotter"'), lines[0])
        self.assertEqual(len([l for l in lines if "fotter" in l]), 1, result.err)
        self.assertIn("3 written", lines[-1])
        self.assertEqual(self.outputs()["2.html"], b"<h1>T</h1>[%fotter%]\n<ul>li>\n")
        self.assertEqual(run("build", "--lenient", "--quiet", path).err, "")

    def test_an_output_that_cannot_be_written_is_a_failure_of_its_page(self):
        path = self.site({"pages": [
            {"template": "p.html", "output": "out/folder"},
            {"template": "p.html", "output": "out/file/x.html"},
            {"template": "p.html", "output": "out/ok.html"},
        ]}, {"site/p.html": b"P", "site/out/file": b"a file", "site/out/folder/keep": b"k"})
        result = run("build", path)
        self.assertEqual(result.code, 1)
        self.assertEqual(len(result.err.splitlines()), 3, result.err)
        self.assertIn("out/folder: ", result.err)
        self.assertIn("out/file/x.html: cannot make the folder", result.err)
        self.assertEqual(self.outputs(), {"file": b"a file", "folder/keep": b"k", "ok.html": b"P"})

    def test_manifest_errors_write_nothing(self):
        good = {"template": "p.html", "output": "out/new.html"}
        cases = [
            ("malformed", '{"pages": [', "site.json:1:12: malformed JSON"),
            ("not an object", "[]", "$: the manifest must be an object"),
            ("no pages", "{}", '$: a manifest needs "pages"'),
            ("pages not an array", {"pages": {}}, "$.pages: must be an array"),
            ("page not an object", {"pages": [good, "p.html"]}, "$.pages[1]: a page must be an object"),
            ("no template", {"pages": [{"output": "out/x.html"}]}, '$.pages[0]: a page needs "template"'),
            ("no output", {"pages": [{"template": "p.html"}]}, '$.pages[0]: a page needs "output"'),
            ("empty path", {"pages": [dict(good, data="")]}, "$.pages[0].data: must be a non-empty string"),
            ("not a string", {"pages": [dict(good, output=3)]}, "$.pages[0].output: must be a non-empty"),
            ("unknown member", {"pages": [good], "share": "s.json"}, "$.share: not a member"),
            ("unknown page member", {"pages": [dict(good, outptu="x")]}, "$.pages[0].outptu: not a member"),
            ("bad language", {"lang": "../x", "pages": [good]}, "$.lang: '../x' is not a language tag"),
            ("bad page language", {"pages": [dict(good, lang="a/b")]}, "$.pages[0].lang:"),
            ("data-dir not a string", {"data-dir": 1, "pages": [good]}, '$["data-dir"]: must be'),
            ("same output twice", {"pages": [good, dict(good, output="out/../out/new.html")]},
             "$.pages[1].output: the same file as $.pages[0].output"),
            ("output over the data", {"pages": [good, dict(good, data="a.json", output="a.json")]},
             "$.pages[1].output: the same file as the data file"),
            ("output over a template", {"pages": [good, dict(good, output="./p.html")]},
             "$.pages[1].output: the same file as the template"),
            ("output over the manifest", {"pages": [dict(good, output="site.json")]},
             "$.pages[0].output: the same file as the manifest"),
            ("output on the build's record", {"pages": [dict(good, output=".htmlbuild-outputs")]},
             "$.pages[0].output: the build's record of its outputs"),
            ("output on a shard's record", {"pages": [dict(good, output="out/../.htmlbuild-outputs.2-of-3")]},
             "$.pages[0].output: the build's record of its outputs"),
            ("output on this manifest's record", {"pages": [dict(good, output=".site.json.htmlbuild-outputs")]},
             "$.pages[0].output: the build's record of its outputs"),
            ("output on another manifest's shard record",
             {"pages": [dict(good, output=".other.json.htmlbuild-outputs.1-of-2")]},
             "$.pages[0].output: the build's record of its outputs"),
            ("missing shared", {"shared": "none.json", "pages": [good]}, "none.json: No such file"),
            ("malformed shared", {"pages": [dict(good, shared="bad.json")]}, "bad.json:1:2: malformed JSON"),
            ("shared breaks the data rules", {"shared": "null.json", "pages": [good]}, "null.json: $.a: null"),
        ]
        self.write("site/p.html", b"P")
        self.write("site/a.json", b"{}")
        self.write("site/bad.json", b"{]")
        self.write("site/null.json", b'{"a": null}')
        old = self.write("site/out/old.html", b"old")
        for name, manifest, fragment in cases:
            with self.subTest(case=name):
                text = manifest if isinstance(manifest, str) else json.dumps(manifest)
                path = self.write("site/site.json", text)
                result = run("build", path)
                self.assertUsageOrDataError(result, fragment)
                self.assertEqual(len(result.err.splitlines()), 1, result.err)
                self.assertEqual(sorted(p.name for p in old.parent.iterdir()), ["old.html"])
                self.assertEqual(self.dir.joinpath("site", "p.html").read_bytes(), b"P")
                self.assertEqual(self.dir.joinpath("site", "a.json").read_bytes(), b"{}")
        self.assertUsageOrDataError(run("build", self.dir / "none.json"), "cannot read")

    def test_usage_errors(self):
        path = self.site({"pages": []})
        for args in ([], ["--jobs", "0", path], ["--jobs", "x", path], [path, "extra"]):
            with self.subTest(args=args):
                self.assertUsageOrDataError(run("build", *args))
        self.assertEqual(run("build", path).code, 0)
        help_run = run("build", "--help")
        self.assertEqual(help_run.code, 0)
        for word in (b"SITE", b"--jobs", b"--escape", b"--raw", b"data-dir", b"shared"):
            self.assertIn(word, help_run.out)
        self.assertIn(b"htmlbuild build", run("--help").out)

    def test_one_and_eight_threads_give_the_pages_of_single_runs(self):
        pages, files = [], {"site/page.html": PAGE, "site/shared.json": '{"site": "S"}'}
        for i in range(40):
            files[f"site/d/{i}.json"] = json.dumps(
                {"title": f"<{i}>", "links": [{"text": f"{i}&{k}"} for k in range(i % 4)]})
            pages.append({"template": "page.html", "data": f"d/{i}.json", "output": f"out/{i % 5}/{i}.html"})
        path = self.site({"shared": "shared.json", "pages": pages}, files)
        built = {}
        for jobs in ("1", "8"):
            result = run("build", "--lenient", "--jobs", jobs, path)
            self.assertBuilt(result)
            built[jobs] = self.outputs()
            shutil.rmtree(self.dir / "site" / "out")
        self.assertEqual(built["1"], built["8"])
        self.assertEqual(len(built["1"]), 40)
        for i in (0, 7, 39):
            data = json.loads(files[f"site/d/{i}.json"])
            single = run(self.write("single.html", PAGE), "-", stdin=json.dumps(dict(data, site="S")).encode())
            self.assertEqual(built["8"][f"{i % 5}/{i}.html"], single.out)

    def test_progress_line_only_on_a_terminal(self):
        path = self.site({"pages": [{"template": "p.html", "output": f"out/{i}.html"} for i in range(3)]},
                         {"site/p.html": b"P"})
        primary, secondary = pty.openpty()
        try:
            done = subprocess.run([TOOL, "build", str(path)], stderr=secondary,
                                  stdout=subprocess.PIPE, timeout=60)
            os.close(secondary)
            secondary = None
            shown = b""
            while True:
                try:
                    chunk = os.read(primary, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            os.close(primary)
            if secondary is not None:
                os.close(secondary)
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"htmlbuild: 3 of 3 pages, 0 failed", shown)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
