"""Tests of docs/tutorial.md: every step under examples/tutorial builds the
pages of its expected/ folder, and every file the tutorial shows is the
step's file.

Environment as for htmlbuild_test.py. Run with: python3 tutorial_test.py Tutorial
"""

import re
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import EXAMPLES, ToolCase, run  # noqa: E402

TUTORIAL = Path(__file__).parents[2] / "docs" / "tutorial.md"
STEPS = EXAMPLES / "tutorial"
# "`examples/tutorial/1-layout/site.json`:" then a fenced block.
SHOWN_FILE = re.compile(r"^`(examples/tutorial/[^`]+)`:\n\n```[a-z]*\n(.*?)^```$", re.M | re.S)


def files_under(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


class Tutorial(ToolCase):
    def test_every_step_builds_the_pages_it_expects(self):
        steps = sorted(p for p in STEPS.iterdir() if p.is_dir())
        self.assertGreaterEqual(len(steps), 4)
        for step in steps:
            with self.subTest(step=step.name):
                site = self.dir / step.name
                shutil.copytree(step, site, ignore=shutil.ignore_patterns("expected", "out", ".*"))
                result = run("build", site / "site.json")
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(files_under(site / "out"), files_under(step / "expected"))

    def test_the_files_it_shows_are_those_of_the_steps(self):
        shown = SHOWN_FILE.findall(TUTORIAL.read_text(encoding="utf-8"))
        self.assertGreater(len(shown), 10)
        for path, text in shown:
            with self.subTest(path=path):
                self.assertEqual((EXAMPLES.parent / path).read_text(encoding="utf-8"), text)


if __name__ == "__main__":
    unittest.main()
