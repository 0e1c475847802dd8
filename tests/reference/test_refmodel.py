#!/usr/bin/env python3
"""Checks the reference model on hand-worked pages, so that the differential
test compares the library with a model that is itself known to be right."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from refmodel import PIECE, render  # noqa: E402

ROWS = [("rows", [(b"name", b"a.txt"), (b"size", b"12")]), ("rows", [(b"name", b"b.txt")])]
ROWS = [(n.encode(), items) for n, items in ROWS]

# (what, template, items, blocks, page)
CASES = [
    ("no tags", b"plain\n", [], [], b"plain\n"),
    ("empty", b"", [], [], b""),
    ("only a mark", b"\xef\xbb\xbf", [], [], b""),
    ("UTF-16 mark, rest raw", b"\xff\xfeh\0", [], [], b"h\0"),
    ("replaced", b"Hi [%n%]!", [(b"n", b"Ann")], [], b"Hi Ann!"),
    ("unknown key copied", b"Hi [%n%]!", [], [], b"Hi [%n%]!"),
    ("empty value drops the tag", b"a[%x%]b", [(b"x", b"")], [], b"ab"),
    ("byte after % dropped", b"a[%x%)b", [(b"x", b"1")], [], b"a1b"),
    ("unterminated", b"a[%x [%y%] b", [(b"y", b"Y")], [], b"a[%x [%y%] b"),
    ("[ then [%", b"[[%x%]", [(b"x", b"1")], [], b"[1"),
    ("next tag right after", b"[%a%[%b%]", [(b"a", b"A"), (b"b", b"B")], [], b"A%b%]"),
    ("later item wins", b"[%a%]", [(b"a", b"1"), (b"a", b"2")], [], b"2"),
    ("value in UTF-8", b"[%a%]", [(b"a", b"caf\xc3\xa9")], [], b"caf\xc3\xa9"),
    ("invalid byte as a character", b"[%a%]", [(b"a", b"\xe9")], [], b"\xc3\xa9"),
    ("decoded keys match", b"[%\xe9%]", [(b"\xc3\xa9", b"ok")], [], b"ok"),
    ("worked example",
     b"Files:\n[%%block=rows%]\n- [%name%] ([%size%])\n[%%end%]\nDone\n",
     [(b"size", b"99")], ROWS,
     b"Files:\n- a.txt (12)\n- b.txt ([%size%])\nDone\n"),
    ("short keywords", b"[%%=rows%]\n<[%name%]>\n[%%end%]\n[%%b=rows%]\nx\n[%%end%]\n", [],
     ROWS, b"<a.txt>\n<b.txt>\nx\nx\n"),
    ("one byte after each tag is skipped", b"a[%%block=rows%]xy[%%end%]zb", [], ROWS, b"ayyb"),
    ("keyword too long is a placeholder", b"[%%blocks=rows%]", [], ROWS, b"[%%blocks=rows%]"),
    ("keyword case matters", b"[%%Block=rows%]", [], ROWS, b"[%%Block=rows%]"),
    ("keyword then NUL", b"[%%block\0z=rows%]\nx[%%end%]", [], ROWS, b"xx"),
    ("no = in the piece: empty key", b"[%%block rows%]", [(b"", b"K")], [], b"Klock rows%]"),
    ("quoted name", b'[%%block="rows"%]\nx[%%end%]', [], ROWS, b"xx"),
    ("opening quote only", b'[%%block="rows%]\nx[%%end%]', [], ROWS, b"xx"),
    ("closing quote only", b'[%%block=rows"%]\nx[%%end%]', [], ROWS, b"xx"),
    ("blank belongs to the name", b"[%%block= rows%]\nx[%%end%]", [], ROWS, b""),
    ("empty name", b'[%%block="%]\nx[%%end%]', [], [(b"", [])], b"x"),
    ("name never closed", b"ab[%%block=rows", [], ROWS, b"ab"),
    ("no blocks", b"a[%%block=none%]\nx\n[%%end%]\nb", [], ROWS, b"ab"),
    ("empty body", b"a[%%block=rows%][%%end%]\nb", [], ROWS, b"ab"),
    ("end tag without e", b"[%%block=rows%]\nx[%%/%]y e%]\nz", [], ROWS, b"xxz"),
    ("body uses only its block", b"[%%block=rows%]\n[%size%];[%%end%]", [(b"size", b"99")],
     ROWS, b"12;[%size%];"),
    ("body [%a%[%b%]", b"[%%block=r%]\n[%a%[%b%]\n[%%end%]\n", [], [(b"r", [(b"a", b"A")])],
     b"A%b%]\n"),
    ("body ends on a closing %", b"[%%block=r%]\n<[%a%[%%end%]\nafter text", [],
     [(b"r", [(b"a", b"A")])], b"<Aafter text"),
    ("CRLF line ends", b"[%%block=r%]\r\nx\r\n[%%end%]\r\nafter", [], [(b"r", []), (b"r", [])],
     b"\nx\r\n\nx\r\n\nafter"),
    ("end tag in the last nine bytes", b"[%%block=r%]\nx[%%end%]\n", [], [(b"r", [])], b"x"),
    ("sections do not nest", b"[%%block=r%]\na[%%block=q%]\nb[%%end%]\nc[%%end%]\n", [],
     [(b"r", [])], b"ac[%%end%]\n"),
]


class Model(unittest.TestCase):
    def test_worked_pages(self):
        for what, template, items, blocks, page in CASES:
            with self.subTest(what):
                self.assertEqual(render(template, items, blocks), page)

    def test_tags_are_recognised_within_one_piece(self):
        fill = b"." * (PIECE - 3)
        self.assertEqual(render(fill + b"[%a%]x", [(b"a", b"A")]), fill + b"[%a%]x")
        fill = b"." * (PIECE - 5)
        self.assertEqual(render(fill + b"[%a%]x", [(b"a", b"A")]), fill + b"Ax")
        # The mark is not counted: the pieces start after it.
        self.assertEqual(render(b"\xef\xbb\xbf" + fill + b"[%a%]x", [(b"a", b"A")]), fill + b"Ax")

    def test_section_cut_by_the_piece_end(self):
        fill = b"." * (PIECE - 30)
        template = fill + b"[%%block=r%]\n<[%a%]>" + b"." * 10 + b"[%a%]|[%%end%]z"
        blocks = [(b"r", [(b"a", b"1")]), (b"r", [(b"a", b"2")])]
        # First piece: the body up to the piece end, once per block; second
        # piece: the rest at the top level, with no item a.
        self.assertEqual(render(template, [], blocks),
                         fill + b"<1>" + b"." * 10 + b"<2>" + b"." * 10 + b"[%a%]|[%%end%]z")
        # A "[" in the last nine bytes ends the body, and the rest is lost.
        fill = b"." * (PIECE - 20)
        template = fill + b"[%%block=r%]\n<[%a%]>" + b"[%a%]|"
        self.assertEqual(render(template, [], blocks), fill + b"<<" + b"[%a%]|")


if __name__ == "__main__":
    unittest.main()
