"""Tests of htmlbuild's value escaping and of whole sites (htmlbuild build).

Environment as for htmlbuild_test.py, whose helpers these tests share.
Run one case with: python3 site_test.py Escaping
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import EXAMPLES, ToolCase, html_text, run  # noqa: E402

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
            (["--raw", "missing"], escaped),
            (["--escape", "none", "--raw", "body"], raw_all),
        ]
        template = self.write("page.html", MARKUP_PAGE)
        data = self.write("data.json", MARKUP_DATA)
        for args, expected in cases:
            with self.subTest(args=args):
                result = run(*args, template, data)
                self.assertEqual((result.code, result.err), (0, ""))
                self.assertEqual(result.out, expected)

    def test_keys_block_names_and_template_text_are_never_escaped(self):
        template = self.write("k.html", b"<h1>[%a<b%]</h1>\n[%%block=x&y%]\n<[%k\"%]>\n[%%end%]\n")
        data = self.write("k.json", '{"a<b": "1 < 2", "x&y": [{"k\\"": "\'"}]}')
        result = run(template, data)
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
