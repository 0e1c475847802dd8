"""Tests of htmlbuild's manual page, tools/htmlbuild.1: that it keeps up with
the tool, and that it renders cleanly.

The commands, their long options, the values of their choice options and the
manifest members are read from the tool's own --help texts, so a command or
option added without a word in the page fails here.

Environment as for htmlbuild_test.py (HTMLBUILD); HTMLBUILD_MANPAGE for the
page (default: tools/htmlbuild.1 of this source tree).
Run one case with: python3 manpage_test.py ManPage
"""

import os
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import run  # noqa: E402

MANPAGE = Path(os.environ.get("HTMLBUILD_MANPAGE", Path(__file__).parents[2] / "tools" / "htmlbuild.1"))

# "  htmlbuild build SITE.json   every page..." in the list of commands.
COMMAND_LINE = re.compile(r"^\s+htmlbuild ([a-z]+)\b")
# An option line of a --help: "  -j,--jobs N:UINT ...", "  --strict   ...".
OPTION_LINE = re.compile(r"^\s+(-[^\s]+)(?:\s+(\S+))?")
LONG_OPTION = re.compile(r"--[a-z][a-z-]*")
# The values of a choice option, as CLI11 prints them: "MODE:{html,none}".
CHOICES = re.compile(r":\{([^}]*)\}")
# A manifest member in build --help: '"pages": [PAGE, ...]'.
MANIFEST_MEMBER = re.compile(r'"([a-z-]+)":')


def page_text():
    """The page's source with roff's escapes read as the characters they
    print (\\- as -, \\(dq as "), font changes dropped."""
    text = MANPAGE.read_text(encoding="utf-8")
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\(dq", '"').replace("\\(aq", "'").replace("\\&", "")
    return text


def help_text(*command):
    done = run(*command, "--help")
    if done.code != 0:
        raise AssertionError(f"htmlbuild {' '.join(command)} --help: exit {done.code}: {done.err}")
    return done.out.decode("utf-8")


def commands():
    """The commands the tool's --help lists, but help itself."""
    words = [m.group(1) for line in help_text().splitlines() if (m := COMMAND_LINE.match(line))]
    return sorted(set(words) - {"help"})


def options_section(help_output):
    """The lines of a --help from "Options:" to the first line that is not
    indented (the footer)."""
    lines = help_output.splitlines()
    start = lines.index("Options:") + 1
    section = []
    for line in lines[start:]:
        if line and not line[0].isspace():
            break
        section.append(line)
    return section


def named_in(text, word):
    """Whether `word` stands in `text` as a word of its own (not as part of a
    longer option or name)."""
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text) is not None


class ManPage(unittest.TestCase):
    """Every command, option, choice and manifest member is in the page."""

    def setUp(self):
        self.text = page_text()

    def test_every_command_has_its_entry(self):
        found = commands()
        self.assertIn("build", found)  # the list was read
        for command in found:
            with self.subTest(command=command):
                self.assertTrue(f'.BI "htmlbuild {command} "' in self.text,
                                f"htmlbuild {command} has no entry under COMMANDS in {MANPAGE}")

    def test_every_option_and_choice_is_named(self):
        for command in [None, *commands()]:
            args = [command] if command else []
            for line in options_section(help_text(*args)):
                match = OPTION_LINE.match(line)
                if not match:
                    continue
                for option in LONG_OPTION.findall(match.group(1)):
                    with self.subTest(command=command, option=option):
                        self.assertTrue(named_in(self.text, option), f"{option} is not in {MANPAGE}")
                # A choice option's values each head a paragraph (.B value).
                for choices in CHOICES.findall(match.group(2) or ""):
                    for choice in choices.split(","):
                        with self.subTest(command=command, choice=choice):
                            heads = re.search(rf"(?m)^\.B[RI]? {re.escape(choice)}\b", self.text)
                            self.assertTrue(heads, f"the value {choice} is not in {MANPAGE}")

    def test_every_manifest_member_is_named(self):
        members = set(MANIFEST_MEMBER.findall(help_text("build")))
        self.assertIn("pages", members)
        for member in sorted(members):
            with self.subTest(member=member):
                # In a bold heading line of MANIFEST, not only in the example.
                heading = re.search(rf'(?m)^\.B[RI]? .*"{re.escape(member)}"', self.text)
                self.assertTrue(heading, f'the member "{member}" is not in {MANPAGE}')


class ManPageRenders(unittest.TestCase):
    """The page renders with groff's man macros, and man reads it, with no
    warning."""

    def setUp(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed (Debian: groff-base); the page was not rendered")

    def render(self, command, env=None):
        done = subprocess.run(command, capture_output=True, timeout=60, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.decode("utf-8", "replace"), "")
        return done.stdout.decode("utf-8")

    def test_groff_renders_without_warnings(self):
        text = self.render(["groff", "-man", "-Tutf8", "-ww", "-z", str(MANPAGE)])
        self.assertEqual(text, "")  # -z: warnings only, no output
        text = self.render(["groff", "-man", "-Tutf8", "-ww", "-P-c", "-P-b", "-P-u", str(MANPAGE)])
        for heading in ["NAME", "SYNOPSIS", "COMMANDS", "OPTIONS", "MANIFEST", "EXIT STATUS"]:
            self.assertRegex(text, rf"(?m)^{heading}$")

    def test_man_reads_the_page(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed (Debian: man-db); only groff rendered the page")
        env = {**os.environ, "MANWIDTH": "80", "MANPAGER": "cat", "LC_ALL": "C.UTF-8"}
        text = self.render(["man", "--warnings", "-l", str(MANPAGE)], env)
        self.assertIn("htmlbuild - build HTML pages from templates and JSON data", text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
