"""Tests of sorted sets and listings: "sort", "limit", "paginate", the
neighbours of a page (prev_url, prev_title, next_url, next_title), the
listing page's own block (current), root and "baseURL" (abs_url).

Environment as for htmlbuild_test.py, whose helpers these tests share.
Run one case with: python3 listings_test.py SortedSets
"""

import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import site_test  # noqa: E402
from htmlbuild_test import run  # noqa: E402

POST = b"[%title%]|[%root%]|[%prev_url%]:[%prev_title%]|[%next_url%]:[%next_title%]"
INDEX = (b"[%root%] [%page_number%]/[%page_count%] ([%prev_page_url%]) ([%next_page_url%])\n"
         b"[%%block=posts%]\n[%url%]\n[%%end%]\n")


def post(title, date):
    return f"---\ntitle: {title}\ndate: {date}\n---\n".encode()


class SiteCase(site_test.SiteCase):
    def build(self, manifest, files):
        shutil.rmtree(self.dir / "site", ignore_errors=True)
        result = run("build", "--quiet", self.site(manifest, files))
        self.assertEqual((result.code, result.err), (0, ""))
        return self.outputs()


class SortedSets(SiteCase):
    def test_sort_orders_a_set_and_gives_each_page_its_neighbours(self):
        # Numbers as numbers, ISO 8601 as text; ties by path; a page without the item last.
        # A set that mixes numbers and text is ordered as text, one order for every pair.
        cases = [
            ("-date", {"a": "2024-01-02", "b": "2024-01-10", "c": "2023-12-31T23:59", "d": None},
             ["b", "a", "c", "d"]),
            ("date", {"a": "2024-01-02", "b": "2024-01-02", "c": "2023-12-31"}, ["c", "a", "b"]),
            ("n", {"a": "10", "b": "9", "c": "-1.5", "d": "9.25"}, ["c", "b", "d", "a"]),
            ("n", {"a": "10", "b": "9", "c": "x"}, ["a", "b", "c"]),
            ("date", {"a": "2025", "b": "2024-05-01", "c": "10", "d": "9"}, ["c", "b", "a", "d"]),
            # Times with a zone offset as the times they name (09:00Z, 09:20Z, 14:15Z), among UTC ones.
            ("date", {"a": "2027-01-02T10:00:00+01:00", "b": "2027-01-02T09:30:00Z",
                      "c": "2027-01-02 09:15:00 -0500", "d": "2027-01-02T14:50+05:30", "e": "2027-01-02"},
             ["e", "a", "d", "b", "c"]),
            # Across a day and a year: 2026-12-31T23:30Z, then 2027-01-01T00:10Z.
            ("-date", {"a": "2027-01-01T01:00:00+01:30", "b": "2027-01-01T00:10:00Z"}, ["b", "a"]),
        ]
        for sort, dates, order in cases:
            with self.subTest(sort=sort):
                key = sort.lstrip("-")
                files = {"site/post.html": POST}
                for name, value in dates.items():
                    front = f"title: T{name}\n" + (f"{key}: {value}\n" if value else "")
                    files[f"site/posts/{name}.md"] = f"---\n{front}---\n".encode()
                outputs = self.build({"pages": [{"template": "post.html", "content": "posts/*.md",
                                                 "output": "out/{name}.html", "sort": sort}]}, files)
                expected = {}
                for at, name in enumerate(order):
                    prev = f"{order[at - 1]}.html:T{order[at - 1]}" if at > 0 else ":"
                    after = f"{order[at + 1]}.html:T{order[at + 1]}" if at + 1 < len(order) else ":"
                    expected[f"{name}.html"] = f"T{name}|.|{prev}|{after}".encode()
                self.assertEqual(outputs, expected)

    def test_a_page_lists_its_own_set_marked_current_with_root_and_absolute_urls(self):
        files = {"site/post.html": b"[%root%]\n[%%block=posts%]\n[%current%] [%url%] [%abs_url%]\n[%%end%]\n",
                 "site/posts/a.md": post("A", "2024-01-01"), "site/posts/deep/b.md": post("B", "2024-02-01")}
        outputs = self.build({"baseURL": "https://example.org/blog", "pages": [
            {"template": "post.html", "content": "posts/**/*.md", "output": "out/{path}/{name}.html",
             "sort": "-date", "collect": {"posts": "posts/**/*.md"}}]}, files)
        self.assertEqual(outputs, {
            "a.html": b".\n deep/b.html https://example.org/blog/deep/b.html\n"
                      b"current a.html https://example.org/blog/a.html\n",
            "deep/b.html": b"..\ncurrent b.html https://example.org/blog/deep/b.html\n"
                           b" ../a.html https://example.org/blog/a.html\n"})

    def test_a_base_url_is_an_http_address_that_a_path_can_follow(self):
        # A path after a query or a fragment is no page's address; a scheme
        # other than http(s) is none a feed or a sitemap can give.
        files = {"site/t.html": b"x", "site/a.json": "{}"}
        for base in ["https://example.org/blog?lang=en", "https://example.org/#top", "javascript:alert(1)//",
                     "/blog/", "//example.org/", "https:///blog/", "https://example.org/my blog/",
                     "https://example.org/\"<b>"]:
            with self.subTest(base=base):
                path = self.site({"baseURL": base, "pages": [
                    {"template": "t.html", "output": "out/index.html", "collect": {"posts": "a.json"}}]}, files)
                self.assertUsageOrDataError(run("build", path), "site.json: $.baseURL: must be an http or https "
                                                                "address without a query or fragment")

    def test_limit_and_paginate_a_listing(self):
        files = {"site/post.html": b"[%title%]", "site/index.html": INDEX}
        for n in range(1, 6):
            files[f"site/posts/p{n}.md"] = post(f"P{n}", f"2024-0{n}-01")
        cases = [
            ({"sort": "-date", "limit": 3}, {"index.html": b". 1/1 () ()\nposts/p5.html\nposts/p4.html\nposts/p3.html\n"}),
            ({"sort": "date", "paginate": 2}, {
                "index.html": b". 1/3 () (page/2/index.html)\nposts/p1.html\nposts/p2.html\n",
                "page/2/index.html": b"../.. 2/3 (../../index.html) (../3/index.html)\n"
                                     b"../../posts/p3.html\n../../posts/p4.html\n",
                "page/3/index.html": b"../.. 3/3 (../2/index.html) ()\n../../posts/p5.html\n"}),
            ({"sort": "-date", "limit": 3, "paginate": 2, "paginate-path": "{n}.html"}, {
                "index.html": b". 1/2 () (2.html)\nposts/p5.html\nposts/p4.html\n",
                "2.html": b". 2/2 (index.html) ()\nposts/p3.html\n"}),
        ]
        for members, expected in cases:
            with self.subTest(members=members):
                index = dict(members, template="index.html", output="out/index.html",
                             collect={"posts": "posts/*.md"})
                outputs = self.build({"pages": [
                    {"template": "post.html", "content": "posts/*.md", "output": "out/posts/{name}.html"},
                    index]}, files)
                self.assertEqual({k: v for k, v in outputs.items() if not k.startswith("posts/")}, expected)

    def test_group_writes_a_page_per_value_of_a_list(self):
        files = {"site/post.html": b"[%date%]",
                 "site/tag.html": b"[%group%] [%page_number%]/[%page_count%]\n[%%block=posts%]\n[%url%]\n[%%end%]\n",
                 "site/posts/a.md": b"---\ndate: 1\ntags: [C++, news]\n---\n",
                 "site/posts/b.md": b"---\ndate: 2\ntags: [news, c]\n---\n",
                 "site/posts/c.md": b"---\ndate: 3\ntags: News\n---\n",
                 "site/posts/d.md": b"---\ndate: 4\n---\n"}
        outputs = self.build({"pages": [
            {"template": "post.html", "content": "posts/*.md", "output": "out/posts/{name}.html"},
            {"template": "tag.html", "output": "out/tags/{group}.html", "collect": {"posts": "posts/*.md"},
             "group": "tags", "sort": "-date", "limit": 2}]}, files)
        # Values of one file name ("C++", "c") share a page, shown as first met in the
        # listing's order; "limit" is per group.
        self.assertEqual({k: v for k, v in outputs.items() if k.startswith("tags/")}, {
            "tags/c.html": b"c 1/1\n../posts/b.html\n../posts/a.html\n",
            "tags/news.html": b"News 1/1\n../posts/c.html\n../posts/b.html\n"})

    def test_a_large_set_is_ordered_as_a_small_one(self):
        # Enough posts that their values are read on several threads: the
        # order, the neighbours and the groups are those of one by one.
        count = 600
        files = {"site/post.html": b"[%prev_title%]|[%next_title%]",
                 "site/index.html": b"[%%block=posts%]\n[%title%],\n[%%end%]\n",
                 "site/tag.html": b"[%%block=posts%]\n[%title%],\n[%%end%]\n"}
        dates = {n: f"2024-{n % 12 + 1:02}-{n % 28 + 1:02}" for n in range(count)}
        for n in range(count):
            files[f"site/posts/p{n:03}.md"] = (f"---\ntitle: P{n}\ndate: {dates[n]}\n"
                                               f"tags: [t{n % 3}]\n---\n").encode()
        outputs = self.build({"pages": [
            {"template": "post.html", "content": "posts/*.md", "output": "out/posts/{name}.html", "sort": "date"},
            {"template": "index.html", "output": "out/index.html", "collect": {"posts": "posts/*.md"},
             "sort": "-date"},
            {"template": "tag.html", "output": "out/tags/{group}.html", "collect": {"posts": "posts/*.md"},
             "group": "tags", "sort": "date"}]}, files)
        order = sorted(range(count), key=lambda n: (dates[n], f"p{n:03}"))
        newest = sorted(range(count), key=lambda n: dates[n], reverse=True)  # ties by path still
        self.assertEqual(outputs["index.html"], "".join(f"P{n},\n" for n in newest).encode())
        for tag in range(3):
            self.assertEqual(outputs[f"tags/t{tag}.html"],
                             "".join(f"P{n},\n" for n in order if n % 3 == tag).encode())
        for at, n in enumerate(order):
            prev = f"P{order[at - 1]}" if at > 0 else ""
            after = f"P{order[at + 1]}" if at + 1 < count else ""
            self.assertEqual(outputs[f"posts/p{n:03}.html"], f"{prev}|{after}".encode())

    def test_a_sort_by_an_item_no_page_has_is_refused_with_the_nearest_name(self):
        posts = {"template": "t.html", "content": "posts/*.md", "output": "out/{name}.html"}
        index = {"template": "t.html", "output": "out/index.html", "collect": {"posts": "posts/*.md"}}
        files = {"site/t.html": b"[%title%]", "site/posts/a.md": b"---\ntitle: A\ndate: 1\n---\n",
                 "site/posts/b.md": b"---\ntitle: B\ndate: 2\n---\n"}
        cases = [
            ([dict(posts, sort="-dtae")], '$.pages[0].sort: no page has the item "dtae" to sort by; '
                                          'did you mean "date"?'),
            ([posts, dict(index, sort="titel")], '$.pages[1].sort: no page has the item "titel" to sort by; '
                                                 'did you mean "title"?'),
            ([posts, dict(index, sort="-date")], None),  # the index's own page has no date: a set of one
        ]
        for pages, fragment in cases:
            with self.subTest(fragment=fragment):
                result = run("build", "--lenient", self.site({"pages": pages}, files))
                if fragment is None:
                    self.assertEqual(result.code, 0, result.err)
                else:
                    self.assertUsageOrDataError(result, "site.json: " + fragment)

    def test_a_group_member_no_page_has_is_warned_of_with_the_nearest_name(self):
        # No group page at all, built without a word, was all a misspelt
        # "group" gave; a site may have no tags yet, so the build goes on.
        files = {"site/post.html": b"[%title%]", "site/index.html": b"[%%block=posts%]\n[%title%]\n[%%end%]\n",
                 "site/posts/a.md": b"---\ntitle: A\ntags: [x]\n---\n"}
        path = self.site({"pages": [
            {"template": "post.html", "content": "posts/*.md", "output": "out/posts/{name}.html"},
            {"template": "index.html", "output": "out/tags/{group}.html", "collect": {"posts": "posts/*.md"},
             "group": "tag"},
            {"template": "index.html", "output": "out/series/{group}.html", "collect": {"posts": "posts/*.md"},
             "group": "series"}]}, files)
        for command in (["build"], ["check"]):
            with self.subTest(command=command):
                result = run(*command, path)
                self.assertEqual(result.code, 0, result.err)
                self.assertIn('htmlbuild: warning: $.pages[1].group: no page it lists has the item "tag"; '
                              'did you mean "tags"?\n', result.err)
                self.assertIn('htmlbuild: warning: $.pages[2].group: no page it lists has the item "series"\n',
                              result.err)
        self.assertNotIn("warning", run("build", "--quiet", path).err)

    def test_manifest_errors_of_sort_limit_and_paginate(self):
        page = {"template": "t.html", "output": "out/a.html"}
        listing = dict(page, collect={"posts": "a.json"})
        cases = [
            (dict(page, sort="-"), '$.pages[1].sort: must name an item, e.g. "-date"'),
            (dict(page, limit=2), '$.pages[1]: "limit", "paginate", "paginate-path" and "group" are for a page '
                                  'with "collect"'),
            (dict(listing, group="tags"), "$.pages[1].output: a grouped page needs {group} in its output"),
            (dict(listing, paginate=0), "$.pages[1].paginate: must be a whole number of at least 1"),
            (dict(listing, limit="3"), "$.pages[1].limit: must be a whole number of at least 1"),
            (dict(listing, paginate=2, collect={"a": "a.json", "b": "a.json"}),
             "$.pages[1].paginate: a paginated page lists one section"),
            (dict(listing, paginate=2, **{"paginate-path": "p.html"}), "$.pages[1].paginate-path: must hold {n}"),
        ]
        for entry, fragment in cases:
            with self.subTest(fragment=fragment):
                path = self.site({"pages": [{"template": "t.html", "data": "a.json", "output": "out/p.html"}, entry]},
                                 {"site/t.html": b"x", "site/a.json": "{}"})
                result = run("build", path)
                self.assertUsageOrDataError(result, "site.json: " + fragment)


if __name__ == "__main__":
    unittest.main()
