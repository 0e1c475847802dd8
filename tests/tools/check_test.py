"""Tests of htmlbuild's template checks: `htmlbuild check`, `htmlbuild keys`,
--strict, --no-error-page and the reason of a failed build, run as a process.

Environment as for htmlbuild_test.py (HTMLBUILD); docs/language.md for the Readme case.
Run one case with: python3 check_test.py CheckCommand
"""

import json
import os
import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import ERROR_TEMPLATE, ToolCase, run  # noqa: E402

LANGUAGE_DOC = Path(os.environ.get("HTMLBUILD_LANGUAGE_DOC", Path(__file__).parents[2] / "docs" / "language.md"))

# A template with two errors and a warning, and the data it is meant for.
MISTAKES = (b"<h1>[%titel%]</h1>\n"
            b"<p>[%body%</p>\n"
            b"[%%block=posts%]\n"
            b"<li>[% name %]</li>\n"
            b"[%%end%]\n"
            b"end\n")
DATA = b'{"title": "Hi", "body": "Text", "posts": [{"name": "Ann"}]}'
SOUND = (b"<h1>[%title%]</h1>\n[%%block=posts%]\n<li>[%name%]</li>\n[%%end%]\nend\n")
GNU_LINE = re.compile(r"^(?P<file>.+):(?P<line>\d+):(?P<column>\d+): "
                      r"(?P<severity>error|warning|note): (?P<message>.+) \[(?P<code>[a-z-]+)\]$")


def parse_lines(text):
    """The GNU lines of `text` as dicts; fails on any other line."""
    found = []
    for line in text.splitlines():
        match = GNU_LINE.match(line)
        if match is None:
            raise AssertionError(f"not a FILE:LINE:COL: severity: message [code] line: {line!r}")
        found.append(match.groupdict())
    return found


class CheckCommand(ToolCase):
    def test_exit_status_follows_the_worst_finding(self):
        cases = [
            ("sound", SOUND, [], 0),
            ("sound with its data", SOUND, [DATA], 0),
            ("only a note (the data has an unused item)", SOUND,
             [b'{"title": "t", "zebra": "z", "posts": [{"name": "n"}]}'], 0),
            ("a warning only", b"[% title %]\n", [], 1),
            ("errors", MISTAKES, [], 1),
            ("errors against data", MISTAKES, [DATA], 1),
        ]
        for name, page, data, code in cases:
            with self.subTest(case=name):
                args = [self.write("page.html", page)]
                args += [self.write("data.json", d) for d in data]
                result = run("check", *args)
                self.assertEqual(result.code, code, result.out + result.err.encode())
                self.assertEqual(result.err, "")
                parse_lines(result.out.decode())

    def test_a_manifest_is_a_name_with_the_json_extension(self):
        # As a template "[% title %]" gives a warning (1); as a manifest it is malformed (2).
        cases = [("site.json", 2), ("t/a.b.json", 2), (".json", 1), ("t/.json", 1),
                 ("site.json.html", 1), ("json", 1)]
        for name, code in cases:
            with self.subTest(name=name):
                self.write(name, b"[% title %]\n")
                self.assertEqual(run("check", name, cwd=self.dir).code, code)

    def test_escape_and_raw_check_for_the_escaping_the_page_is_built_with(self):
        # A placeholder as a tag name: a warning about contextual escaping only.
        page = self.write("page.html", b"<[%t%]>\n")
        cases = [([], 1), (["--escape", "contextual"], 1), (["--escape", "none"], 0),
                 (["--escape", "html"], 0), (["--raw", "t"], 0), (["--raw", "u"], 1)]
        for options, code in cases:
            with self.subTest(options=options):
                result = run("check", *options, page)
                self.assertEqual(result.code, code, result.out)
                self.assertEqual("filtered-placeholder" in result.out.decode(), code == 1)
        self.assertEqual(run("check", "--escape", "nothing", page).code, 2)

    def test_gnu_lines_name_file_line_column_severity_and_code(self):
        page = self.write("page.html", MISTAKES)
        result = run("check", page, self.write("data.json", DATA))
        found = [(f["file"], int(f["line"]), int(f["column"]), f["severity"], f["code"])
                 for f in parse_lines(result.out.decode())]
        self.assertEqual(found, [
            (str(page), 1, 5, "error", "missing-item"),
            (str(page), 1, 5, "note", "unused-item"),
            (str(page), 2, 4, "error", "missing-bracket"),
            (str(page), 4, 5, "warning", "blank-in-key"),
            (str(page), 4, 5, "error", "missing-block-item"),
            (str(page), 4, 5, "note", "unused-block-item"),
        ])
        self.assertIn("'<' is dropped", result.out.decode())
        self.assertIn('did you mean "title"?', result.out.decode())

    def test_json_holds_the_same_findings(self):
        page = self.write("page.html", MISTAKES)
        gnu = parse_lines(run("check", page).out.decode())
        result = run("check", "--format", "json", page)
        self.assertEqual(result.code, 1)
        report = json.loads(result.out)
        self.assertEqual(report["file"], str(page))
        self.assertEqual((report["errors"], report["warnings"], report["notes"]), (1, 1, 0))
        self.assertEqual(
            [(f["line"], f["column"], f["severity"], f["code"], f["message"]) for f in report["findings"]],
            [(int(f["line"]), int(f["column"]), f["severity"], f["code"], f["message"]) for f in gnu])
        self.assertEqual(report["findings"][0]["offset"], 22)

    def test_usage_data_and_read_errors_are_exit_2(self):
        page = self.write("page.html", SOUND)
        missing = self.dir / "missing.html"
        cases = [
            (["check"], "TEMPLATE"),
            (["check", "--format", "xml", page], "--format"),
            (["check", page, self.write("bad.json", b'{"a": null}')], "$.a"),
            (["check", page, self.dir / "none.json"], "none.json"),
            (["check", missing], f"cannot open '{missing}'"),
            (["keys"], "TEMPLATE"),
            (["keys", missing], f"cannot open '{missing}'"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                self.assertUsageOrDataError(run(*args), reason)


class KeysCommand(ToolCase):
    def test_keys_sections_and_their_keys_in_order_of_use(self):
        page = self.write("page.html", b"[%title%][%n%]\n[%%block=rows%]\n[%name%][%size%]\n[%%end%]\n"
                                       b"[%%block=rows%]\n[%name%][%date%]\n[%%end%]\n[%title%]\nend\n")
        result = run("keys", page)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual(json.loads(result.out), {
            "keys": ["title", "n"],
            "sections": [{"name": "rows", "keys": ["name", "size", "date"]}],
        })


class Strict(ToolCase):
    def test_a_finding_stops_the_build_and_leaves_the_file_alone(self):
        page = self.write("page.html", MISTAKES)
        data = self.write("data.json", DATA)
        out = self.write("out.html", b"the old page")
        for extra in ([], ["-o", out]):
            with self.subTest(output=extra):
                result = run("--strict", *extra, page, data)
                self.assertEqual((result.code, result.out), (1, b""))
                self.assertEqual(out.read_bytes(), b"the old page")
                lines = [line for line in result.err.splitlines() if GNU_LINE.match(line)]
                self.assertEqual(len(lines), 4, result.err)  # errors and warnings, no notes
                self.assertIn("nothing was written", result.err)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["data.json", "out.html", "page.html"])

    def test_a_clean_check_builds_the_page(self):
        out = self.dir / "out.html"
        result = run("--strict", "-o", out, self.write("page.html", SOUND), self.write("d.json", DATA))
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual(out.read_bytes(), b"<h1>Hi</h1>\n<li>Ann</li>\nend\n")

    def test_context_findings_stop_a_build_only_under_contextual_escaping(self):
        # A body that leaves an attribute open: an error about contextual
        # escaping, which --escape none and html do not do.
        page = self.write("page.html", b'[%%block=r%]\n<b title="[%n%]\n[%%end%]\n">\n')
        data = self.write("d.json", b'{"r": [{"n": "a"}, {"n": "b"}]}')
        for mode, code in (("contextual", 1), ("html", 0), ("none", 0)):
            with self.subTest(escape=mode):
                result = run("--strict", "--escape", mode, page, data)
                self.assertEqual(result.code, code, result.err)
                self.assertEqual("section-changes-context" in result.err, code == 1, result.err)

    def test_an_unreadable_template_is_named(self):
        missing = self.dir / "missing.html"
        result = run("--strict", missing)
        self.assertEqual((result.code, result.out), (1, b""))
        self.assertIn(f"cannot open '{missing}'", result.err)


class NoErrorPage(ToolCase):
    def test_a_failed_build_writes_nothing_and_says_why(self):
        self.write("data/builderr_en.template", ERROR_TEMPLATE)
        missing = self.dir / "missing.html"
        out = self.write("out.html", b"the old page")
        for extra in ([], ["-o", out], ["--data-dir", self.dir / "data", "-o", out]):
            with self.subTest(args=extra):
                result = run("--no-error-page", *extra, missing)
                self.assertEqual((result.code, result.out), (1, b""))
                self.assertEqual(out.read_bytes(), b"the old page")
                self.assertIn(f"failed: cannot open '{missing}': No such file or directory",
                              result.err)
                self.assertEqual(result.err.count("\n"), 1, result.err)

    def test_without_it_the_reason_still_goes_to_standard_error(self):
        self.write("data/builderr_en.template", ERROR_TEMPLATE)
        missing = self.dir / "missing.html"
        result = run("--data-dir", self.dir / "data", missing)
        self.assertEqual(result.code, 1)
        self.assertTrue(result.out.startswith(b"<p>Error: cannot open"))
        self.assertIn(f"failed: cannot open '{missing}'", result.err)
        self.assertIn("the error page was written instead", result.err)


class Readme(ToolCase):
    """The documented example of a check prints exactly what docs/language.md shows."""

    def section(self):
        text = LANGUAGE_DOC.read_text(encoding="utf-8")
        start = text.index("## Template mistakes\n")
        end = text.find("\n## ", start + 1)
        return text[start:end if end != -1 else len(text)]

    def blocks(self):
        return re.findall(r"^```[a-z]*\n(.*?)^```$", self.section(), re.M | re.S)

    def test_the_page_is_built_and_the_findings_printed(self):
        template, data = self.blocks()[:2]
        # The lines of the page, quoted between the data and the command.
        between = self.section().split("```")[4]
        page = "".join(line + "\n" for line in re.findall(r"`([^`]+)`", between))
        args = [self.write("page.html", template), self.write("data.json", data)]
        result = run(*args)
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(result.out.decode(), page)
        # The errors and warnings of the check, in its own words; --quiet silences them.
        checked = run("check", *args).out.decode().splitlines()
        self.assertEqual(result.err.splitlines(), [l for l in checked if ": note: " not in l])
        self.assertEqual(run("--quiet", *args).err, "")

    def test_the_example_prints_what_the_readme_shows(self):
        template, data, command, output = self.blocks()[:4]
        self.write("page.html", template)
        self.write("data.json", data)
        words = command.split()
        self.assertEqual(words[0], "htmlbuild")
        result = run(*words[1:], cwd=self.dir)
        self.assertEqual((result.code, result.err), (1, ""))
        self.assertEqual(result.out.decode(), output)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
