"""Tests of what fails a site build: an error the check finds in a page's
templates fails that page (its old output stays), warnings do not unless
--strict, and --lenient writes such pages all the same; and of the
suggestions for misspelt manifest members.

Environment as for htmlbuild_test.py, whose helpers these tests share.
Run one case with: python3 errors_test.py BuildErrors
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import site_test  # noqa: E402
from htmlbuild_test import run  # noqa: E402

ERROR = b"<p>[%fotter%]</p>"  # missing-item, an error
WARNING = b"<p>[%title%]</p><!--"  # ends-inside-markup, a warning
GOOD = b"<p>[%title%]</p>"


class BuildErrors(site_test.SiteCase):
    def test_errors_fail_their_page_and_warnings_only_under_strict(self):
        cases = [
            # template, options, exit status, b.html afterwards, a line of standard error
            (ERROR, [], 1, b"old", "htmlbuild: out/b.html: the check found 1 error (--lenient writes the page "
                                   "all the same)"),
            (ERROR, ["--quiet"], 1, b"old", 'b.html:1:4: error: no item "fotter"'),
            (ERROR, ["--lenient"], 0, b"<p>[%fotter%]</p>", 'b.html:1:4: error: no item "fotter"'),
            (WARNING, [], 0, b"<p>T</p><!--", "b.html:1:20: warning: the template ends inside a comment"),
            (WARNING, ["--strict"], 1, b"old", "htmlbuild: out/b.html: --strict: the check found 1 error"),
            (WARNING, ["--lenient", "--strict"], 1, b"old", "--strict: the check found 1 error"),
        ]
        for template, options, code, b_html, line in cases:
            with self.subTest(template=template, options=options):
                path = self.site({"pages": [
                    {"template": "a.html", "data": "d.json", "output": "out/a.html"},
                    {"template": "b.html", "data": "d.json", "output": "out/b.html"},
                ]}, {"site/a.html": GOOD, "site/b.html": template, "site/d.json": '{"title": "T"}',
                     "site/out/a.html": b"old", "site/out/b.html": b"old"})
                result = run("build", *options, path)
                self.assertEqual(result.code, code, result.err)
                self.assertEqual(self.outputs(), {"a.html": b"<p>T</p>", "b.html": b_html})
                self.assertIn(line, result.err)


class ManifestSuggestions(site_test.SiteCase):
    def test_a_misspelt_member_gets_the_nearest_name(self):
        page = {"template": "t.html", "output": "out/a.html"}
        cases = [
            ({"partial": {}, "pages": [page]}, '$.partial: not a member a manifest may have; did you mean "partials"?'),
            ({"pages": [dict(page, contnet="a.md")]},
             '$.pages[0].contnet: not a member a manifest may have; did you mean "content"?'),
            ({"pages": [page], "assets": [{"form": "s", "to": "out/s"}]},
             '$.assets[0].form: not a member a manifest may have; did you mean "from"?'),
            # Case counts as the least of edits: "baseurl" is three from "baseURL".
            ({"pages": [page], "baseurl": "https://example.org/"},
             '$.baseurl: not a member a manifest may have; did you mean "baseURL"?'),
            ({"pages": [page], "BaseUrl": "https://example.org/"},
             '$.BaseUrl: not a member a manifest may have; did you mean "baseURL"?'),
            ({"pages": [dict(page, Paginate_Path="p/{n}.html")]},
             '$.pages[0].Paginate_Path: not a member a manifest may have; did you mean "paginate-path"?'),
            ({"pages": [page], "xyzzy": 1}, "$.xyzzy: not a member a manifest may have\n"),
        ]
        for manifest, fragment in cases:
            with self.subTest(fragment=fragment):
                result = run("build", self.site(manifest, {"site/t.html": b"x"}))
                self.assertUsageOrDataError(result, fragment)


if __name__ == "__main__":
    unittest.main()
