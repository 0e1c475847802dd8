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
            (ERROR, [], 1, b"old", "the check found 1 error (--lenient writes the page all the same); an item "
                                   "that only some pages have takes a default in the manifest's \"shared\" data"),
            (b"<p>[%titel%]</p>", [], 1, b"old", "the check found 1 error (--lenient writes the page all the same)\n"),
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

    def test_an_item_the_tool_gives_says_what_gives_it(self):
        listing = b"[%%block=posts%]\n[%X%]\n[%%end%]\n"
        cases = [
            # the page's template, whether it lists the posts, the line the build prints
            (listing.replace(b"X", b"abs_url"), True,
             'error: no block "posts" has the item "abs_url": the tag stays in every repetition as written; '
             '"abs_url" is given to a listing\'s blocks by a "baseURL" in the manifest [missing-block-item]'),
            (listing.replace(b"X", b"root"), True, '"root" is a page\'s item (a block does not see it)'),
            (b"[%prev_url%]", False, '"prev_url" is given to the pages of an entry with "sort" [missing-item]'),
            (b"[%page_count%]", False, '"page_count" is given to a page with "collect" [missing-item]'),
            (b"[%url%]", True, '"url" is given to a listing\'s blocks (a page with "collect") [missing-item]'),
            (b"[%group%]", True, '"group" is given to the pages of an entry with "group" [missing-item]'),
        ]
        for template, lists, line in cases:
            with self.subTest(template=template):
                page = {"template": "t.html", "output": "out/index.html"}
                if lists:
                    page["collect"] = {"posts": "posts/*.md"}
                path = self.site({"pages": [page, {"template": "p.html", "content": "posts/*.md",
                                                   "output": "out/posts/{name}.html"}]},
                                 {"site/t.html": template, "site/p.html": b"[%title%]",
                                  "site/posts/a.md": b"---\ntitle: A\n---\n"})
                result = run("build", path)
                self.assertEqual(result.code, 1, result.err)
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

    def test_a_folder_given_as_the_manifest_names_the_one_in_it(self):
        self.site({"pages": []})
        (self.dir / "empty").mkdir()
        cases = [("site", "it is a folder; name the site's manifest, "), ("empty", "(a .json file)")]
        for folder, fragment in cases:
            for command in ("build", "serve"):
                with self.subTest(folder=folder, command=command):
                    result = run(command, self.dir / folder)
                    self.assertUsageOrDataError(result, f"cannot read {self.dir / folder}: ", fragment)
        self.assertIn(str(self.dir / "site" / "site.json"), run("build", self.dir / "site").err)


if __name__ == "__main__":
    unittest.main()
