"""Tests of the htmlbuild tool, run as a process the way a user runs it.

Environment: HTMLBUILD (the binary), HTMLBUILD_EXAMPLES (the examples
folder); for the Installed case also HTMLBUILD_BUILD_DIR, CMAKE_COMMAND and
HTMLBUILD_MANDIR (CMake's CMAKE_INSTALL_MANDIR).
Run one case with: python3 htmlbuild_test.py Pages
"""

import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = os.environ.get("HTMLBUILD", "htmlbuild")
if os.sep in TOOL:
    TOOL = os.path.abspath(TOOL)  # some tests run in another folder
EXAMPLES = Path(os.environ.get("HTMLBUILD_EXAMPLES", Path(__file__).parents[2] / "examples"))

# A page with top-level items and a block section; the data that fills it.
PAGE = (b"<h1>[%title%]</h1> n=[%n%] f=[%f%] ok=[%ok%] [%missing%]\n"
        b"[%%block=rows%]\n"
        b"<li>[%name%]/[%size%]</li>\n"
        b"[%%end%]\n"
        b"end\n")
DATA = b'{"title": "Files", "n": 2, "f": 1.50, "ok": true, "rows": [{"name": "a", "size": 10}, {"name": "b", "size": -3}]}'
PAGE_OUT = (b"<h1>Files</h1> n=2 f=1.50 ok=true [%missing%]\n"
            b"<li>a/10</li>\n"
            b"<li>b/-3</li>\n"
            b"end\n")
PAGE_WITHOUT_DATA = b"<h1>[%title%]</h1> n=[%n%] f=[%f%] ok=[%ok%] [%missing%]\nend\n"
ERROR_TEMPLATE = b"<p>Error: [%errmsg%]</p>\n"
# What the tool prints besides failures: a finding of the check, and the
# line after a site build.
FINDING_LINE = re.compile(r"^.+:\d+:\d+: (error|warning): .* \[[a-z-]+\]$")
STATISTICS_LINE = re.compile(r"^htmlbuild: \d+ pages? in \d+\.\d\d s: \d+ written, \d+ unchanged, \d+ failed")
ENTITIES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;"}


def html_text(text):
    """`text` as a page shows it: & < > " and ' written as entities."""
    return "".join(ENTITIES.get(c, c) for c in text)


class Run:
    def __init__(self, done):
        self.code = done.returncode
        self.out = done.stdout
        self.err = done.stderr.decode("utf-8", "replace")


def run(*args, stdin=b"", cwd=None, preexec=None):
    done = subprocess.run([TOOL, *map(str, args)], input=stdin, capture_output=True,
                          cwd=cwd, preexec_fn=preexec, timeout=60)
    return Run(done)


class ToolCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="htmlbuild-")
        self.dir = Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def assertBuilt(self, result):
        """Exit 0, and nothing on standard error but the template's findings
        (GNU lines, printed by default) and a build's line of counts."""
        self.assertEqual(result.code, 0, result.err)
        for line in result.err.splitlines():
            self.assertTrue(FINDING_LINE.match(line) or STATISTICS_LINE.match(line), line)

    def assertUsageOrDataError(self, result, *fragments):
        self.assertEqual(result.code, 2, result.err)
        self.assertEqual(result.out, b"")
        for fragment in fragments:
            self.assertIn(fragment, result.err)


class Pages(ToolCase):
    def test_page_from_a_data_file(self):
        result = run(self.write("page.html", PAGE), self.write("data.json", DATA))
        self.assertBuilt(result)
        self.assertEqual(result.out, PAGE_OUT)

    def test_data_from_standard_input(self):
        result = run(self.write("page.html", PAGE), "-", stdin=DATA)
        self.assertBuilt(result)
        self.assertEqual(result.out, PAGE_OUT)

    def test_without_data_the_template_is_copied(self):
        result = run(self.write("page.html", PAGE))
        self.assertEqual(result.code, 0)
        self.assertEqual(result.out, PAGE_WITHOUT_DATA)

    def test_values_keep_their_json_text(self):
        # Numbers as written (no 1.5 for 1.50, no 100.0 for 1E2), booleans as
        # true/false, escapes decoded to UTF-8, NUL bytes kept; with HTML
        # escaping off, so that the value is seen as the data gives it.
        cases = [
            ('1.50', b"1.50"), ('1E2', b"1E2"), ('-0.0', b"-0.0"), ('0', b"0"),
            ('-12', b"-12"), ('18446744073709551615', b"18446744073709551615"),
            ('123456789012345678901234567890', b"123456789012345678901234567890"),
            ('true', b"true"), ('false', b"false"), ('""', b""),
            ('"caf\\u00e9 \\ud83d\\ude00"', "café 😀".encode()),
            ('"a\\u0000b"', b"a\x00b"), ('"<b>&amp;</b>"', b"<b>&amp;</b>"),
        ]
        page = self.write("v.html", b"[[%v%]]")
        for text, expected in cases:
            with self.subTest(text=text):
                result = run("--escape", "none", page, "-", stdin=('{"v": %s}' % text).encode())
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(result.out, b"[" + expected + b"]")

    def test_non_ascii_keys_values_and_block_names(self):
        page = self.write("u.html", "Grüße [%größe%]\n[%%block=zeilen·ü%]\n<i>[%名前%]</i>\n[%%end%]\n")
        data = '{"größe": "groß", "zeilen·ü": [{"名前": "日本"}, {"名前": "Ελλάδα"}]}'
        result = run(page, "-", stdin=data.encode())
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(result.out.decode(), "Grüße groß\n<i>日本</i>\n<i>Ελλάδα</i>\n")

    def test_blocks_follow_array_order_and_a_repeated_name_keeps_the_last(self):
        page = self.write("r.html", b"[%t%]\n[%%block=r%]\n[%k%]\n[%%end%]\n")
        data = b'{"t": "first", "r": [{"k": "x"}], "t": "second", "r": [{"k": "1"}, {"k": "2", "k": "3"}, {}]}'
        result = run(page, "-", stdin=data)
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(result.out, b"second\n1\n3\n[%k%]\n")

    def test_a_list_of_plain_values_gives_one_block_per_value_in_the_item_dot(self):
        page = self.write("tags.html", b"<ul>\n[%%block=tags%]\n<li>[%.%]</li>\n[%%end%]\n</ul>\n")
        data = b'{"tags": ["a&b", 1.50, true, "", "caf\xc3\xa9"], "none": []}'
        result = run(page, "-", stdin=data)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual(result.out, b"<ul>\n<li>a&amp;b</li>\n<li>1.50</li>\n<li>true</li>\n<li></li>\n"
                                     b"<li>caf\xc3\xa9</li>\n</ul>\n")
        self.assertEqual(run("--raw", ".", page, "-", stdin=b'{"tags": ["<b>"]}').out, b"<ul>\n<li><b></li>\n</ul>\n")
        checked = run("check", page, self.write("d.json", b'{"tags": ["x"]}'))
        self.assertEqual((checked.code, checked.out), (0, b""))

    def test_examples_render(self):
        for name in ("files", "welcome"):
            with self.subTest(example=name):
                result = run(EXAMPLES / f"{name}.html", EXAMPLES / f"{name}.json",
                             "--data-dir", EXAMPLES / "data")
                self.assertBuilt(result)
                self.assertTrue(result.out.startswith(b"<!DOCTYPE html>"))
                self.assertNotIn(b"[%", result.out)
        welcome = run(EXAMPLES / "welcome.html", EXAMPLES / "welcome.json").out.decode()
        self.assertIn("ようこそ", welcome)
        self.assertIn("😀", welcome)

    def test_data_files_merge_in_order_later_members_winning(self):
        page = self.write("page.html", b"[%a%] [%b%] [%c%]\n[%%block=r%]\n[%x%]\n[%%end%]\n")
        one = self.write("one.json", '{"a": "1a", "b": "1b", "r": [{"x": "1"}]}')
        two = self.write("two.json", '{"b": "2b", "c": "2c"}')
        three = self.write("three.json", '{"c": "3c", "r": [{"x": "3"}, {"x": "4"}]}')
        cases = [([one], b"1a 1b [%c%]\n1\n"), ([one, two], b"1a 2b 2c\n1\n"),
                 ([one, two, three], b"1a 2b 3c\n3\n4\n"), ([three, two, one], b"1a 1b 2c\n1\n"),
                 ([one, "-"], b"1a 1b std\n1\n")]
        for files, expected in cases:
            with self.subTest(files=files):
                result = run("--quiet", page, *files, stdin=b'{"c": "std"}')
                self.assertEqual((result.code, result.err), (0, ""))
                self.assertEqual(result.out, expected)
        self.assertUsageOrDataError(run(page, "-", "-"), "standard input")
        self.assertUsageOrDataError(run(page, one, self.write("bad.json", "{")), "bad.json:1:2")

    def test_a_manifest_given_as_the_template_hints_at_build(self):
        manifest = self.write("site.json", '{"pages": []}')
        result = run("--quiet", manifest)
        self.assertEqual(result.code, 0)
        self.assertEqual(result.out, b'{"pages": []}')
        self.assertIn("is a site manifest", result.err)
        self.assertIn(f"htmlbuild build {manifest}", result.err)
        self.assertEqual(run("--quiet", self.write("data.json", '{"pages": 1, "x": 2}')).err.count("manifest"), 1)
        self.assertEqual(run("--quiet", self.write("list.json", '[1]')).err, "")
        self.write(".json", '{"pages": []}')  # no name before the extension: a template
        self.assertEqual(run("--quiet", ".json", cwd=self.dir).err, "")

    def test_help_and_version(self):
        help_run = run("--help")
        self.assertEqual(help_run.code, 0)
        for word in (b"TEMPLATE", b"DATA", b"--output", b"--data-dir", b"--lang", b"--escape",
                     b"--raw"):
            self.assertIn(word, help_run.out)
        # The commands come first, before the options of a single page.
        text = help_run.out.decode()
        commands = [text.index(f"htmlbuild {c}") for c in ("build", "check", "keys", "help")]
        self.assertLess(max(commands), text.index("--output"))
        # `help` is the help, not a template named help (there is none here).
        self.assertEqual((run("help", cwd=self.dir).code, run("help", cwd=self.dir).out), (0, help_run.out))
        self.assertIn(b"htmlbuild build", run("help", "build").out)
        self.assertIn(b"--format", run("help", "check").out)
        self.assertEqual(run("help", "nothing").code, 2)
        version = run("--version")
        self.assertEqual(version.code, 0)
        self.assertRegex(version.out.decode(), r"^htmlbuild \d+\.\d+\.\d+\n$")

    def test_standard_output_that_cannot_be_written(self):
        page = self.write("page.html", PAGE)
        with open("/dev/full", "wb") as full:
            done = subprocess.run([TOOL, str(page)], stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"standard output", done.stderr)


class FailedBuild(ToolCase):
    def test_a_template_contextual_escaping_refuses_writes_nothing_and_names_the_code(self):
        self.write("p.html", b"<p>\n<a href=\"[%s%]:[%w%]\">x</a>\n")
        out = self.dir / "out.html"
        result = run(self.dir / "p.html", "-o", out, "-", stdin=b'{"s": "javascript", "w": "f()"}')
        self.assertUsageOrDataError(result, "(value-in-url-scheme)", "line 2, column 15", "nothing was written")
        self.assertFalse(out.exists())
        # Without contextual escaping the same template builds.
        result = run("--escape", "html", self.dir / "p.html", "-", stdin=b'{"s": "a", "w": "b"}')
        self.assertEqual((result.code, result.out), (0, b'<p>\n<a href="a:b">x</a>\n'))

    def test_without_data_dir_the_page_is_the_bare_message(self):
        data_dir = self.dir / "data"
        self.write("data/builderr_en.template", ERROR_TEMPLATE)
        missing = self.dir / "missing.html"
        result = run(missing, "-", stdin=b'{"x": "y"}')
        self.assertEqual(result.code, 1)
        self.assertEqual(result.out.decode(), f"cannot open '{missing}': No such file or directory")
        self.assertEqual(result.err.count("\n"), 1, result.err)
        self.assertIn("failed", result.err)
        self.assertTrue(data_dir.is_dir())

    def test_with_data_dir_the_page_is_the_error_template(self):
        self.write("data/builderr_en.template", ERROR_TEMPLATE)
        self.write("data/builderr_de.template", b"<p>Fehler: [%errmsg%]</p>\n")
        missing = self.dir / "missing.html"
        for lang, prefix in ((None, "Error"), ("en", "Error"), ("de", "Fehler")):
            with self.subTest(lang=lang):
                extra = ["--lang", lang] if lang else []
                result = run("--data-dir", self.dir / "data", *extra, missing)
                self.assertEqual(result.code, 1)
                message = html_text(f"cannot open '{missing}': No such file or directory")
                self.assertEqual(result.out.decode(), f"<p>{prefix}: {message}</p>\n")
                self.assertEqual(result.err.count("\n"), 1, result.err)

    def test_missing_error_template_gives_the_bare_message_of_that_failure(self):
        (self.dir / "data").mkdir()
        result = run("--data-dir", self.dir / "data", "--lang", "fr", self.dir / "missing.html")
        self.assertEqual(result.code, 1)
        self.assertIn(b"builderr_fr.template", result.out)
        self.assertNotIn(b"missing.html", result.out)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_template_that_cannot_be_read_is_opened_once(self):
        # The error page comes from the reason already known, not from a
        # second build that opens the template again.
        self.write("data/builderr_en.template", ERROR_TEMPLATE)
        missing = self.dir / "missing.html"
        trace = self.dir / "trace"
        result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, TOOL,
                                 "--data-dir", self.dir / "data", missing],
                                capture_output=True, timeout=60)
        if result.returncode != 1 and b"ptrace" in result.stderr:
            self.skipTest("strace cannot trace here")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stdout.startswith(b"<p>Error: cannot open"), result.stdout)
        opens = [line for line in trace.read_text().splitlines() if f'"{missing}"' in line]
        self.assertEqual(len(opens), 1, opens)

    def test_the_error_page_goes_to_the_output_file(self):
        self.write("data/builderr_en.template", ERROR_TEMPLATE)
        out = self.write("out.html", b"old")
        result = run("-o", out, "--data-dir", self.dir / "data", self.dir / "missing.html")
        self.assertEqual((result.code, result.out), (1, b""))
        self.assertTrue(out.read_bytes().startswith(b"<p>Error: cannot open"))


class DataErrors(ToolCase):
    def test_values_the_rules_refuse_are_named_by_their_path(self):
        cases = [
            ('null', "$:", "top level must be an object"),
            ('[{"a": 1}]', "$:", "top level must be an object"),
            ('"text"', "$:", "top level must be an object"),
            ('{"a": null}', "$.a:", "null"),
            ('{"a b": null}', '$["a b"]:', "null"),
            ('{"meta": {"a": 1}}', "$.meta:", "object"),
            ('{"rows": [{}, []]}', "$.rows[1]:", "a block must be an object, as the list's first"),
            ('{"rows": [[1]]}', "$.rows[0]:", "a block must be an object or a string, number or boolean, not an array"),
            ('{"rows": [1, null]}', "$.rows[1]:", "as the list's first member is, not null"),
            ('{"rows": [{"a": 1}, "x"]}', "$.rows[1]:", "a block must be an object, as the list's first member is, not a string"),
            ('{"rows": ["x", true, {"a": 1}]}', "$.rows[2]:", "a block must be a string, number or boolean, as the list's first member is, not an object"),
            ('{"rows": [{"x": null}]}', "$.rows[0].x:", "null"),
            ('{"rows": [{"a": 1}, {"b": 2, "x": [1]}]}', "$.rows[1].x:", "array"),
            ('{"rows": [{"x": {"y": 1}}]}', "$.rows[0].x:", "object"),
        ]
        page = self.write("page.html", PAGE)
        for text, path, reason in cases:
            with self.subTest(data=text):
                data = self.write("bad.json", text)
                self.assertUsageOrDataError(run(page, data), f"{data}: {path}", reason)

    def test_malformed_json_shows_file_line_and_column(self):
        cases = [
            (b'{\n  "a": 1\n  "b": 2\n}', 3, 5),
            (b'{\r  "a": 1\r  "b": 2\r}', 3, 5),  # a lone CR ends a line
            (b'{\r\n  "a": 1\r\n  "b": 2\r\n}', 3, 5),  # CRLF is one line end
            (b'{\r\n"a": 1\r\r  "b"}', 4, 5),
            (b'{"a": tru}', 1, 10),
            ('{"é": x}'.encode(), 1, 7),  # columns count characters
            (b'\xef\xbb\xbf{"a" 1}', 1, 6),  # the byte-order mark is not a column
            (b'{"a": 1,}', 1, 9),
            (b'{"a": 1} {}', 1, 10),
            (b'{"a": 1e}', 1, 9),  # a number cut short
            (b'', 1, 1),
            (b'{\n"a": "\xff"}', 2, 7),  # not UTF-8
        ]
        page = self.write("page.html", PAGE)
        for text, line, column in cases:
            with self.subTest(data=text):
                data = self.write("bad.json", text)
                self.assertUsageOrDataError(run(page, data),
                                            f"{data}:{line}:{column}: malformed JSON: ")

    def test_malformed_standard_input_is_named(self):
        result = run(self.write("page.html", PAGE), "-", stdin=b'{"a":')
        self.assertUsageOrDataError(result, "<stdin>:1:6: malformed JSON")

    def test_data_that_cannot_be_read(self):
        page = self.write("page.html", PAGE)
        missing = self.dir / "missing.json"
        self.assertUsageOrDataError(run(page, missing), str(missing), "No such file")
        self.assertUsageOrDataError(run(page, self.dir), str(self.dir), "directory")

    def test_usage_errors(self):
        page = self.write("page.html", PAGE)
        cases = [
            [], [page, "a.json", "extra"], ["--frobnicate", page], [page, "-o"],
            ["--lang", "../x", page], ["--lang", "x/y", page], ["--lang", "", page],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertUsageOrDataError(run(*args))


class OutputFile(ToolCase):
    def files(self):
        return sorted(p.name for p in self.dir.iterdir())

    def test_writes_the_page_to_the_file_only(self):
        out = self.dir / "site" / "index.html"
        out.parent.mkdir()
        result = run("-o", out, self.write("page.html", PAGE), "-", stdin=DATA)
        self.assertBuilt(result)
        self.assertEqual(result.out, b"")
        self.assertEqual(out.read_bytes(), PAGE_OUT)
        self.assertEqual(sorted(p.name for p in out.parent.iterdir()), ["index.html"])

    def test_a_relative_output_file_in_the_working_folder(self):
        self.write("page.html", PAGE)
        result = run("--output", "out.html", "page.html", cwd=self.dir)
        self.assertEqual(result.code, 0, result.err)
        self.assertTrue((self.dir / "out.html").is_file())

    def test_failed_runs_keep_an_existing_file(self):
        page = self.write("page.html", PAGE)
        cases = {
            "data error": [page, self.write("null.json", '{"a": null}')],
            "malformed JSON": [page, self.write("bad.json", '{"a": ')],
            "missing data": [page, self.dir / "missing.json"],
            "usage error": [page, "--lang", "a/b"],
        }
        out = self.write("out.html", b"the old page")
        before = self.files()
        for name, args in cases.items():
            with self.subTest(case=name):
                self.assertUsageOrDataError(run("-o", out, *args))
                self.assertEqual(out.read_bytes(), b"the old page")
                self.assertEqual(self.files(), before)

    def test_a_write_that_fails_half_way_leaves_the_old_file_and_no_temporary(self):
        # The file size limit makes the write fail after 100 bytes.
        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

        page = self.write("big.html", b"x" * 100000)
        out = self.write("out.html", b"the old page")
        before = self.files()
        result = run("-o", out, page, preexec=limit_file_size)
        self.assertUsageOrDataError(result, str(out))
        self.assertEqual(out.read_bytes(), b"the old page")
        self.assertEqual(self.files(), before)

    def test_an_output_that_cannot_be_replaced(self):
        page = self.write("page.html", PAGE)
        folder = self.dir / "a-folder"
        folder.mkdir()
        before = self.files()
        self.assertUsageOrDataError(run("-o", folder, page), str(folder))
        self.assertEqual(self.files(), before)
        self.assertEqual(list(folder.iterdir()), [])
        self.assertUsageOrDataError(run("-o", self.dir / "no" / "such" / "x.html", page), "no/such")

    def test_permissions_of_new_and_replaced_files(self):
        page = self.write("page.html", PAGE)
        new = self.dir / "new.html"
        result = run("-o", new, page, preexec=lambda: os.umask(0o027))
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(stat.S_IMODE(new.stat().st_mode), 0o640)
        old = self.write("old.html", b"old")
        old.chmod(0o604)
        self.assertEqual(run("-o", old, page).code, 0)
        self.assertEqual(stat.S_IMODE(old.stat().st_mode), 0o604)
        self.assertEqual(old.read_bytes(), PAGE_WITHOUT_DATA)


class Installed(ToolCase):
    """The installed binary runs from its prefix with no library path set, and
    its manual page and the documents its --help names are installed with it."""

    def install(self):
        """Installs the build into a fresh prefix; returns the prefix."""
        build = os.environ["HTMLBUILD_BUILD_DIR"]
        cmake = os.environ.get("CMAKE_COMMAND", "cmake")
        prefix = self.dir / "prefix"
        done = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return prefix

    def test_installed_tool_finds_its_libraries(self):
        tool = self.install() / "bin" / "htmlbuild"
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        done = subprocess.run([str(tool), str(self.write("page.html", PAGE)), "-"], input=DATA,
                              capture_output=True, env=env, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, PAGE_OUT)

    def test_manual_page_is_installed(self):
        prefix = self.install()
        mandir = Path(os.environ.get("HTMLBUILD_MANDIR", "share/man"))
        installed = (mandir if mandir.is_absolute() else prefix / mandir) / "man1" / "htmlbuild.1"
        source = Path(__file__).parents[2] / "tools" / "htmlbuild.1"
        self.assertTrue(installed.is_file(), f"no manual page at {installed}")
        self.assertEqual(installed.read_bytes(), source.read_bytes())

    def test_help_names_installed_documents(self):
        prefix = self.install()
        docdir = Path(os.environ.get("HTMLBUILD_DOCDIR", "share/doc/htmlbuilder"))
        help_text = run("--help").out.decode()
        self.assertIn(f" in {docdir} of the install", help_text.replace("\n", " "))
        named = set(re.findall(r"\b[a-z]+\.md\b", help_text))
        self.assertTrue({"tool.md", "language.md", "security.md"} <= named, help_text)
        installed = docdir if docdir.is_absolute() else prefix / docdir
        for document in named:
            self.assertTrue((installed / document).is_file(), f"--help names {document}, not installed")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
