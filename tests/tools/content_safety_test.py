"""Tests that content files, ** globs, listings and `htmlbuild init` keep to
what the site itself makes: hostile front matter is refused in bounded time
and memory, the outputs of patterns stay in their folders and are removed
as theirs, URLs made from file names work, and init never overwrites.

Environment as for htmlbuild_test.py. Run one case with:
python3 content_safety_test.py FrontMatterBounds
"""

import json
import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import ToolCase, run  # noqa: E402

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
        front = b"t: &a \xc3\xa9\xf0\x9f\x98\x80\ntitle: *a\nl: [*a, *a]\n"
        path = self.site([{"template": "t.html", "content": "a.md", "output": "out/a.html"}],
                         {"t.html": b"[%title%]\n[%%block=l%]\n[%.%]\n[%%end%]\n", "a.md": b"---\n" + front + b"---\n"})
        result = run("build", "--quiet", path)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual((self.dir / "site/out/a.html").read_bytes(), "é😀\né😀\né😀\n".encode())


if __name__ == "__main__":
    unittest.main()
