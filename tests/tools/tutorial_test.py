"""Tests of docs/tutorial.md: every step under examples/tutorial builds the
pages of its expected/ folder, and every file the tutorial shows is the
step's file.

Environment as for htmlbuild_test.py. Run with: python3 tutorial_test.py Tutorial
"""

import re
import shutil
import sys
import unittest
import urllib.parse
import xml.dom.minidom
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import EXAMPLES, ToolCase, run  # noqa: E402
from serve_test import Server  # noqa: E402

TUTORIAL = Path(__file__).parents[2] / "docs" / "tutorial.md"
STEPS = EXAMPLES / "tutorial"
# "`examples/tutorial/1-layout/site.json`:" then a fenced block.
SHOWN_FILE = re.compile(r"^`(examples/tutorial/[^`]+)`:\n\n```[a-z]*\n(.*?)^```$", re.M | re.S)

# What a step's copy leaves out: what a build of it wrote (a hidden folder
# of drafts is the step's own).
RECORDS = shutil.ignore_patterns("expected", "out", ".*htmlbuild-outputs*")
# A shell block: commands, each followed by the lines "# ..." it prints.
SHELL_BLOCK = re.compile(r"^```sh\n(.*?)^```$", re.M | re.S)


def shown_commands():
    """Each `htmlbuild ...` line of the tutorial's shell blocks: its words
    and the lines shown after it."""
    commands = []
    for block in SHELL_BLOCK.findall(TUTORIAL.read_text(encoding="utf-8")):
        for line in block.splitlines():
            if line.startswith("htmlbuild "):
                commands.append((line.split()[1:], []))
            elif line.startswith("# ") and commands:
                commands[-1][1].append(line[2:])
    return commands


def line_pattern(shown):
    """A shown line as a pattern: "/…/" stands for the folders before a
    path, "0.00 s" for any time, port 8000 for the one picked, and a
    closing " ..." for the rest of the line."""
    rest = shown.endswith(" ...")
    text = re.escape(shown[:-4] if rest else shown)
    text = text.replace(re.escape("/…/"), "/.+/").replace(re.escape("0.00 s"), r"\d+\.\d\d s")
    text = text.replace(re.escape("127.0.0.1:8000/"), r"127\.0\.0\.1:\d+/")
    return re.compile(text + (r"( .*)?" if rest else "") + "$")


def broken_links(out):
    """The relative links and sources of the pages under `out` that reach no
    file there, as "page: link": none, so the site works from any folder,
    under a sub-path or opened from disk."""
    broken = []
    for page in sorted(out.rglob("*.html")):
        for link in re.findall(r'(?:href|src)="([^"#?]+)', page.read_text(encoding="utf-8")):
            if re.match(r"^[a-z][a-z0-9+.-]*:", link):
                continue  # absolute: https:, about:invalid
            if not (page.parent / urllib.parse.unquote(link)).resolve().is_file():
                broken.append(f"{page.relative_to(out)}: {link}")
    return broken


def files_under(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


class Tutorial(ToolCase):
    def test_every_step_builds_the_pages_it_expects(self):
        steps = sorted(p for p in STEPS.iterdir() if p.is_dir())
        self.assertGreaterEqual(len(steps), 4)
        for step in steps:
            with self.subTest(step=step.name):
                site = self.dir / step.name
                shutil.copytree(step, site, ignore=RECORDS)
                result = run("build", site / "site.json")
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(files_under(site / "out"), files_under(step / "expected"))
                for feed in (site / "out").rglob("*.xml"):
                    xml.dom.minidom.parse(str(feed))  # well-formed: no HTML left unescaped
                if (site / "out" / "index.html").exists():  # steps 1 and 2 link to the index to come
                    self.assertEqual(broken_links(site / "out"), [])

    def test_the_files_it_shows_are_those_of_the_steps(self):
        shown = SHOWN_FILE.findall(TUTORIAL.read_text(encoding="utf-8"))
        self.assertGreater(len(shown), 10)
        for path, text in shown:
            with self.subTest(path=path):
                self.assertEqual((EXAMPLES.parent / path).read_text(encoding="utf-8"), text)

    def test_its_commands_print_what_it_shows(self):
        # Run from a folder holding the steps where the repository has them.
        shutil.copytree(STEPS, self.dir / "examples" / "tutorial", ignore=RECORDS)
        commands = shown_commands()
        self.assertTrue(any(words[0] == "serve" for words, _ in commands))
        for words, shown in commands:
            with self.subTest(command=" ".join(words)):
                self.assertTrue(shown, "no output shown")
                if words[0] == "serve":
                    server = Server(self.dir / words[-1], *words[1:-1])
                    try:
                        for line in shown:  # each, in order, among the server's lines
                            self.assertIsNotNone(server.wait_for_line(line_pattern(line), 10),
                                                 server.err())
                    finally:
                        server.stop()
                    continue
                result = run(*words, cwd=self.dir)
                self.assertEqual(result.code, 0, result.err)
                printed = (result.out.decode() + result.err).splitlines()
                self.assertEqual(len(printed), len(shown), result.err)
                for line, pattern in zip(printed, map(line_pattern, shown)):
                    self.assertRegex(line, pattern)


if __name__ == "__main__":
    unittest.main()
