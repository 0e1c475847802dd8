"""Tests of the site features of htmlbuild build: layouts, partials, globbed
pages, listings, shards, and htmlbuild check SITE.json.

Environment as for htmlbuild_test.py, whose helpers these tests share.
Run one case with: python3 site_features_test.py Layouts
"""

import json
import os
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import site_test  # noqa: E402
from htmlbuild_test import EXAMPLES, run  # noqa: E402


class SiteCase(site_test.SiteCase):
    def build(self, path, *args):
        """Builds quietly (no findings, no counts), pages with errors written too
        (--lenient): the pages are the test's subject."""
        result = run("build", "--quiet", "--lenient", *args, path)
        self.assertEqual((result.code, result.err), (0, ""))
        return self.outputs()

    def assertManifestError(self, path, *fragments):
        """The build stops before it writes anything, with one line naming the manifest."""
        before = self.outputs()
        result = run("build", path)
        self.assertUsageOrDataError(result, "site.json: ", *fragments)
        self.assertEqual(len(result.err.splitlines()), 1, result.err)
        self.assertEqual(self.outputs(), before)


LAYOUT = b"<main>\n[%nav%]|[%title%]\n[%content%]</main>\n"
NAV = b"<nav>[%site%]:[%title%]</nav>"


class Layouts(SiteCase):
    def test_layout_and_partials_wrap_the_page_and_keep_the_escaping_of_values(self):
        manifest = {"layout": "layout.html", "partials": {"nav": "nav.html"}, "shared": "shared.json",
                    "pages": [
                        {"template": "page.html", "data": "a.json", "output": "out/a.html"},
                        {"template": "page.html", "data": "a.json", "output": "out/bare.html", "layout": None},
                        {"template": "page.html", "data": "a.json", "output": "out/other.html",
                         "layout": "other.html", "partials": {"nav": None, "foot": "foot.html"}},
                    ]}
        path = self.site(manifest, {
            "site/layout.html": LAYOUT, "site/nav.html": NAV, "site/other.html": b"{[%content%]}[%foot%][%nav%]",
            "site/foot.html": b"<f>[%title%]</f>", "site/page.html": b"<p>[%title%] [%nav%]</p>\n",
            "site/shared.json": '{"site": "S&P"}', "site/a.json": '{"title": "<A>"}'})
        self.assertEqual(self.build(path), {
            "a.html": b"<main>\n<nav>S&amp;P:&lt;A&gt;</nav>|&lt;A&gt;\n"
                      b"<p>&lt;A&gt; <nav>S&amp;P:&lt;A&gt;</nav></p>\n</main>\n",
            "bare.html": b"<p>&lt;A&gt; <nav>S&amp;P:&lt;A&gt;</nav></p>\n",
            "other.html": b"{<p>&lt;A&gt; [%nav%]</p>\n}<f>&lt;A&gt;</f>[%nav%]",
        })
        # --escape none leaves every value as it is; the rendered parts never change.
        self.assertEqual(self.build(path, "--escape", "none")["bare.html"], b"<p><A> <nav>S&P:<A></nav></p>\n")

    def test_a_data_member_named_like_a_partial_or_content_is_replaced_by_the_render(self):
        # An item, or a list of blocks: the render replaces either whole.
        path = self.site({"layout": "l.html", "partials": {"nav": "nav.html"},
                          "pages": [{"template": "p.html", "data": "a.json", "output": "out/a.html"},
                                    {"template": "q.html", "data": "b.json", "output": "out/b.html"}]},
                         {"site/l.html": b"[%content%]/[%nav%]", "site/nav.html": b"N", "site/p.html": b"P[%nav%]",
                          "site/q.html": b"Q[%nav%]\n[%%block=nav%]\nB[%x%]\n[%%end%]\n",
                          "site/a.json": '{"nav": "<data>", "content": "<data>"}',
                          "site/b.json": '{"nav": [{"x": "1"}], "content": ["c"]}'})
        self.assertEqual(self.build(path), {"a.html": b"PN/N", "b.html": b"QN\n/N"})

    def test_data_named_like_a_part_is_escaped_where_no_render_replaces_it(self):
        # "content" and the partials' names are written raw for the HTML the
        # tool renders into them; data of those names (a JSON page's content,
        # a block's member, a listed JSON file's content) is text all the same.
        # A content file's rendered body stays HTML, in a listing too; a page's
        # own "raw" still makes its data HTML.
        shows = b"[%content%]|[%nav%]|\n[%%block=rows%]\n[%content%]|[%nav%]\n[%%end%]\n"
        listing = b"[%%block=posts%]\n[%content%]|[%nav%]\n[%%end%]\n"
        data = '{"content": "<s>1</s>", "nav": "<s>2</s>", "rows": [{"content": "<s>3</s>", "nav": "<s>4</s>"}]}'
        path = self.site({"partials": {"nav": "nav.html"}, "pages": [
            {"template": "shows.html", "data": "j.json", "output": "out/j.html", "partials": {"nav": None}},
            {"template": "shows.html", "data": "j.json", "output": "out/raw.html", "partials": {"nav": None},
             "raw": ["content"]},
            {"template": "shows.html", "content": "m.md", "output": "out/m.html", "partials": {"nav": None}},
            {"template": "nav.html", "data": "posts/*.json", "output": "out/posts/{name}.html"},
            {"template": "nav.html", "content": "posts/*.md", "output": "out/posts/{name}.html"},
            {"template": "listing.html", "output": "out/list.html", "collect": {"posts": "posts/*"},
             "partials": {"nav": None}}]},
            {"site/shows.html": shows, "site/listing.html": listing, "site/nav.html": b"N", "site/j.json": data,
             "site/m.md": b"---\nnav: <s>2</s>\nrows: [{content: <s>3</s>, nav: <s>4</s>}]\n---\n*md*\n",
             "site/posts/a.md": b"---\nnav: <s>5</s>\n---\n*md*\n",
             "site/posts/b.json": '{"content": "<s>6</s>", "nav": "<s>7</s>"}'})
        outputs = self.build(path)
        text = b"&lt;s&gt;%d&lt;/s&gt;"
        self.assertEqual(outputs["j.html"], b"%s|%s|\n%s|%s\n" % (text % 1, text % 2, text % 3, text % 4))
        self.assertEqual(outputs["raw.html"], b"<s>1</s>|%s|\n<s>3</s>|%s\n" % (text % 2, text % 4))
        self.assertEqual(outputs["m.html"], b"<p><em>md</em></p>\n|%s|\n%s|%s\n" % (text % 2, text % 3, text % 4))
        self.assertEqual(outputs["list.html"], b"<p><em>md</em></p>\n|%s\n%s|%s\n" % (text % 5, text % 6, text % 7))

    def test_strict_checks_layout_and_partials_and_names_each_template(self):
        path = self.site({"layout": "l.html", "partials": {"nav": "nav.html"}, "pages": [
            {"template": "p.html", "data": "a.json", "output": "out/a.html"},
            {"template": "p.html", "data": "a.json", "output": "out/b.html", "layout": "bad.html"},
        ]}, {"site/l.html": b"[%content%][%nav%]\n", "site/bad.html": b"[%content%][%fotter%]\n",
             "site/nav.html": b"[%site%]\n", "site/p.html": b"[%title%]\n",
             "site/a.json": '{"title": "A", "site": "S", "footer": "F"}'})
        result = run("build", "--strict", path)
        self.assertEqual(result.code, 1, result.err)
        # Data that the page, its layout or its partial leaves to the others fails nothing.
        self.assertEqual(self.outputs(), {"a.html": b"A\nS\n\n"})
        self.assertIn(f'{self.dir / "site" / "bad.html"}:1:12: error: no item "fotter"', result.err)
        self.assertIn("htmlbuild: out/b.html: --strict: the check found 1 error or warning", result.err)

    def test_content_or_partial_ending_inside_markup_is_refused_and_exits_2(self):
        # "<img alt=" then the layout's "[%w%]": w would land between the img's attributes.
        path = self.site({"layout": "l.html", "pages": [
            {"template": "p.html", "data": "a.json", "output": "out/a.html"},
            {"template": "p.html", "data": "a.json", "output": "out/bare.html", "layout": None},
            {"template": "ok.html", "data": "a.json", "output": "out/ok.html"},
            {"template": "ok.html", "data": "a.json", "output": "out/nav.html", "partials": {"nav": "p.html"}},
        ]}, {"site/l.html": b"[%content%] [%w%]>", "site/p.html": b"<img src=x alt=",
             "site/ok.html": b"<p>[%w%]</p>[%nav%]", "site/a.json": '{"w": "x onerror=alert(1)"}'})
        # --lenient: ok.html's missing "nav" is a check error, which fails no page then.
        result = run("build", "--quiet", "--lenient", path)
        self.assertEqual(result.code, 2, result.err)
        self.assertIn("out/a.html: contextual escaping refuses the template", result.err)
        self.assertIn("(ends-inside-markup): it ends inside a tag", result.err)
        self.assertIn("out/nav.html:", result.err)
        # A page that is the whole document, and a page that ends in data, are built.
        self.assertEqual(set(self.outputs()), {"bare.html", "ok.html"})
        # A layout that puts the page, or a partial, outside HTML data is refused too.
        for layout in (b"<title>[%content%]</title>", b"<p>[%content%]</p><div class=[%nav%]>"):
            with self.subTest(layout=layout):
                self.write("site/l.html", layout)
                result = run("build", "--quiet", "--lenient", path)
                self.assertEqual(result.code, 2, result.err)
                self.assertIn("(part-outside-data)", result.err)
        self.write("site/l.html", b"[%content%] [%w%]>")
        # The site's check names the refused pages and cannot check them.
        result = run("check", path)
        self.assertEqual(result.code, 2, result.err)
        self.assertIn("out/a.html: contextual escaping refuses the template", result.err)

    def test_manifest_errors_name_the_file_and_the_json_path(self):
        good = {"template": "p.html", "output": "out/a.html"}
        self.write("site/p.html", b"P")
        cases = [
            ({"layout": "none.html", "pages": [good]}, "$.layout: no such file '", "none.html'"),
            ({"pages": [dict(good, layout="none.html")]}, "$.pages[0].layout: no such file"),
            ({"pages": [dict(good, layout=3)]}, "$.pages[0].layout: must be a non-empty string"),
            ({"partials": ["nav.html"], "pages": [good]}, "$.partials: must be an object of NAME: FILE"),
            ({"partials": {"nav": "none.html"}, "pages": [good]}, "$.partials.nav: no such file"),
            ({"pages": [dict(good, partials={"content": "p.html"})]}, '$.pages[0].partials.content: "content" is'),
            ({"pages": [dict(good, partials={"": "p.html"})]}, "$.pages[0].partials[\"\"]: a partial needs a name"),
            ({"pages": [dict(good, collect=["d/*.json"])]}, "$.pages[0].collect: must be an object"),
            ({"pages": [dict(good, collect={"s": ""})]}, "$.pages[0].collect.s: must be a non-empty string"),
        ]
        for manifest, *fragments in cases:
            with self.subTest(manifest=manifest):
                self.assertManifestError(self.site(manifest), *fragments)

    def test_the_example_site_uses_its_layout_and_partial(self):
        site = self.dir / "site"
        shutil.copytree(EXAMPLES / "site", site)
        manifest = json.loads((site / "site.json").read_text())
        self.assertIn("layout", manifest)
        self.assertIn("partials", manifest)
        outputs = self.build(site / "site.json")
        del outputs["static/style.css"]
        for name, page in outputs.items():
            with self.subTest(page=name):
                self.assertTrue(page.startswith(b"<!DOCTYPE html>"), page[:40])
                self.assertIn(b"<nav>", page)
                self.assertNotIn(b"[%", page)
        self.assertEqual(run("check", site / "site.json").code, 0)


class Globs(SiteCase):
    def test_a_globbed_page_is_one_page_per_data_file_in_name_order(self):
        path = self.site({"pages": [
            {"template": "post.html", "data": "posts/*.json", "output": "out/p/{name}/{name}.html"},
            {"template": "post.html", "data": "posts/b*.json", "output": "out/b-{name}.txt"},
        ]}, {"site/post.html": b"[%title%]", "site/posts/b.json": '{"title": "B"}',
             "site/posts/a.json": '{"title": "A"}', "site/posts/bz.json": '{"title": "BZ"}',
             "site/posts/notes.txt": "not data", "site/posts/c.json.bak": "{}"})
        self.assertEqual(self.build(path), {
            "p/a/a.html": b"A", "p/b/b.html": b"B", "p/bz/bz.html": b"BZ", "b-b.txt": b"B", "b-bz.txt": b"BZ"})

    def test_a_glob_in_one_folder_takes_its_files_and_links_to_files_only(self):
        path = self.site({"pages": [{"template": "post.html", "data": "posts/*.json", "output": "out/{name}.html"}]},
                         {"site/post.html": b"[%title%]", "site/posts/b.json": '{"title": "B"}',
                          "site/posts/.a.json": '{"title": "hidden"}', "site/posts/sub/c.json": '{"title": "C"}',
                          "site/real/d.json": '{"title": "D"}'})
        posts = self.dir / "site" / "posts"
        (posts / "sub.json").mkdir()  # a folder named like a match
        os.symlink("../real", posts / "dir.json")  # a link to a folder
        os.symlink("gone.json", posts / "dangling.json")
        os.symlink("b.json", posts / "link.json")  # a link to a file inside
        if hasattr(os, "mkfifo"):
            os.mkfifo(posts / "fifo.json")
        self.assertEqual(self.build(path), {".a.html": b"hidden", "b.html": b"B", "link.html": b"B"})

    def test_glob_errors(self):
        self.write("site/p.html", b"P")
        self.write("site/d/a.json", b"{}")
        cases = [
            ({"template": "p.html", "data": "d/*.json", "output": "out/x.html"},
             "$.pages[0].output: a page whose data is a glob needs {name} in its output"),
            ({"template": "p.html", "data": "d/*.xml", "output": "out/{name}.html"},
             "$.pages[0].data: '", "d/*.xml' matches no file"),
            # Folders may hold '*' (content_test.py), a page's template may not.
            ({"template": "*.html", "data": "d/*.json", "output": "out/{name}.html"},
             "$.pages[0].template: '*.html' is a glob; a page entry names one template"),
            ({"template": "p.html", "layout": "l*.html", "output": "out/x.html"},
             "$.pages[0].layout: 'l*.html' is a glob; a layout or a partial names one template"),
            ({"template": "p.html", "partials": {"nav": "n*.html"}, "output": "out/x.html"},
             "$.pages[0].partials.nav: 'n*.html' is a glob; a layout or a partial names one template"),
            # An output names a file: "out/" wrote a file named out.
            ({"template": "p.html", "output": "out/"},
             "$.pages[0].output: 'out/' ends in '/': an output names the file to write"),
            ({"template": "p.html", "data": "d/*.json", "output": "out/{name}/"},
             "$.pages[0].output: 'out/{name}/' ends in '/'"),
        ]
        for page, *fragments in cases:
            with self.subTest(page=page):
                self.assertManifestError(self.site({"pages": [page]}), *fragments)

    def test_two_globbed_pages_writing_one_file_are_refused_naming_the_data(self):
        path = self.site({"pages": [{"template": "p.html", "data": "d/*.json", "output": "out/{name}.html"},
                                    {"template": "p.html", "data": "d/*.json", "output": "out/{name}.html"}]},
                         {"site/p.html": b"P", "site/d/a.json": "{}"})
        self.assertManifestError(path, "$.pages[1].output: the same file as $.pages[0].output")
        # Two files of one glob: the message names both, not only the entry.
        for glob, files in [("d/*", ["d/a.html", "d/a.md"]), ("d/**/*.md", ["d/a.md", "d/x/a.md"])]:
            with self.subTest(glob=glob):
                shutil.rmtree(self.dir / "site", ignore_errors=True)
                path = self.site({"pages": [{"template": "p.html", "content": glob, "output": "out/{name}.html"}]},
                                 {"site/p.html": b"P", **{"site/" + name: b"---\nt: 1\n---\n" for name in files}})
                self.assertManifestError(path, "$.pages[0].output: the same file as $.pages[0].output ('out/a.html'"
                                               ", the pages of '", f"{files[0]}' and '", f"{files[1]}')")


class Listings(SiteCase):
    FILES = {
        "site/post.html": b"[%title%]",
        "site/index.html": b"[%%block=posts%]\n<a href=\"[%url%]\">[%title%] [%n%] [%tags%]</a>\n[%%end%]\n",
        "site/posts/b.json": '{"title": "B & b", "n": 2, "tags": ["x"], "url": "mine"}',
        "site/posts/a.json": '{"title": "A", "n": 1.0}',
    }

    def test_a_listing_has_a_block_per_listed_page_with_its_values_and_relative_url(self):
        path = self.site({"pages": [
            {"template": "post.html", "data": "posts/*.json", "output": "out/posts/{name}.html"},
            {"template": "index.html", "output": "out/index.html", "collect": {"posts": "posts/*.json"}},
            {"template": "index.html", "output": "out/deep/er/index.html", "collect": {"posts": "posts/b.json"}},
            {"template": "index.html", "output": "out/posts/all.html", "collect": {"posts": "posts/a*"}},
        ]}, self.FILES)
        outputs = self.build(path)
        self.assertEqual(outputs["index.html"], b'<a href="posts/a.html">A 1.0 [%tags%]</a>\n'
                                                b'<a href="posts/b.html">B &amp; b 2 [%tags%]</a>\n')
        self.assertEqual(outputs["deep/er/index.html"], b'<a href="../../posts/b.html">B &amp; b 2 [%tags%]</a>\n')
        self.assertEqual(outputs["posts/all.html"], b'<a href="a.html">A 1.0 [%tags%]</a>\n')

    def test_a_listing_reaches_the_partials_and_the_layout_that_show_it(self):
        files = dict(self.FILES, **{"site/nav.html": b"[%%block=posts%]\n[[%url%]]\n[%%end%]\n",
                                    "site/l.html": b"[%nav%]{[%content%]}[%%block=posts%]\n([%n%])\n[%%end%]\n"})
        path = self.site({"layout": "l.html", "partials": {"nav": "nav.html"}, "pages": [
            {"template": "post.html", "data": "posts/*.json", "output": "out/posts/{name}.html"},
            {"template": "index.html", "output": "out/index.html", "collect": {"posts": "posts/*.json"}},
        ]}, files)
        self.assertEqual(self.build(path)["index.html"],
                         b'[posts/a.html]\n[posts/b.html]\n{<a href="posts/a.html">A 1.0 [%tags%]</a>\n'
                         b'<a href="posts/b.html">B &amp; b 2 [%tags%]</a>\n}(1.0)\n(2)\n')

    def test_listings_of_the_same_files_each_show_what_their_own_templates_use(self):
        # The build keeps of each listed file only what a listing's templates show.
        files = dict(self.FILES, **{"site/titles.html": b"[%%block=posts%]\n[%title%];\n[%%end%]\n",
                                    "site/numbers.html": b"[%%block=posts%]\n[%n%]:[%url%];\n[%%end%]\n",
                                    "site/none.html": b"[%%block=posts%]\n-\n[%%end%]\n"})
        path = self.site({"pages": [
            {"template": "post.html", "data": "posts/*.json", "output": "out/posts/{name}.html"},
            {"template": "titles.html", "output": "out/titles.html", "collect": {"posts": "posts/*.json"}},
            {"template": "numbers.html", "output": "out/numbers.html", "collect": {"posts": "posts/*.json"}},
            {"template": "none.html", "output": "out/none.html", "collect": {"posts": "posts/*.json"}},
        ]}, files)
        outputs = self.build(path)
        self.assertEqual(outputs["titles.html"], b"A;\nB &amp; b;\n")
        self.assertEqual(outputs["numbers.html"], b"1.0:posts/a.html;\n2:posts/b.html;\n")
        self.assertEqual(outputs["none.html"], b"-\n-\n")

    def test_a_listing_shows_the_listed_files_own_items_not_the_shared_data_of_their_pages(self):
        # The posts' pages read their files before the listing does; what the
        # listing shows must not take the shared data their pages add.
        files = dict(self.FILES, **{"site/more.json": '{"title": "shared", "extra": "E"}',
                                    "site/extra.html": b"[%%block=posts%]\n[%title%]:[%extra%];\n[%%end%]\n"})
        path = self.site({"pages": [
            {"template": "post.html", "data": "posts/*.json", "output": "out/posts/{name}.html",
             "shared": "more.json"},
            {"template": "extra.html", "output": "out/index.html", "collect": {"posts": "posts/*.json"}},
        ]}, files)
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                outputs = self.build(path, "--jobs", jobs)
                self.assertEqual(outputs["index.html"], b"A:[%extra%];\nB &amp; b:[%extra%];\n")
                self.assertEqual(outputs["posts/a.html"], b"A")

    def test_listings_see_every_page_of_the_site_in_each_shard(self):
        pages = [{"template": "post.html", "data": "posts/*.json", "output": "out/posts/{name}.html"},
                 {"template": "index.html", "output": "out/index.html", "collect": {"posts": "posts/*.json"}}]
        path = self.site({"pages": pages}, self.FILES)
        whole = self.build(path)
        shutil.rmtree(self.dir / "site" / "out")
        for k in (1, 2, 3):
            self.build(path, "--shard", f"{k}/3")
        self.assertEqual(self.outputs(), whole)

    def test_listing_errors(self):
        def manifest(collect):
            index = {"template": "index.html", "output": "out/index.html", "collect": collect}
            return {"pages": [{"template": "post.html", "data": "posts/*.json", "output": "out/{name}.html"}, index]}
        self.write("site/orphan.json", "{}")
        # A page may list the set it belongs to (content_test.py, SortedSets).
        cases = [
            (manifest({"posts": "posts/*.xml"}), "$.pages[1].collect.posts: '",
             "matches no file: a listing needs a page to list (write a first one, or take the listing out)"),
            (manifest({"posts": "orphan.json"}), "$.pages[1].collect.posts: '", "orphan.json' is no page's data"),
        ]
        for text, *fragments in cases:
            with self.subTest(manifest=text):
                self.assertManifestError(self.site(text, self.FILES), *fragments)

    def test_a_listed_data_file_that_breaks_the_rules_fails_the_listing_page(self):
        path = self.site({"pages": [
            {"template": "post.html", "data": "posts/*.json", "output": "out/posts/{name}.html"},
            {"template": "index.html", "output": "out/index.html", "collect": {"posts": "posts/*.json"}},
        ]}, dict(self.FILES, **{"site/posts/c.json": '{"title": null}'}))
        result = run("build", "--quiet", path)
        self.assertEqual(result.code, 1)
        lines = result.err.splitlines()
        self.assertEqual(len(lines), 2, result.err)
        self.assertIn("out/posts/c.html: ", lines[0])
        self.assertIn("out/index.html: ", lines[1])
        self.assertIn("c.json: $.title: null", lines[1])


class Shards(SiteCase):
    def test_the_shards_split_the_pages_stably_and_cover_them_once(self):
        pages = [{"template": "p.html", "output": f"out/{i}.html"} for i in range(30)]
        path = self.site({"pages": pages}, {"site/p.html": b"P"})
        seen = {}
        for k in (1, 2, 3):
            shutil.rmtree(self.dir / "site" / "out", ignore_errors=True)
            seen[k] = set(self.build(path, "--shard", f"{k}/3"))
            self.assertTrue(seen[k], k)
        self.assertEqual(sorted(seen[1] | seen[2] | seen[3]), sorted(f"{i}.html" for i in range(30)))
        self.assertEqual(len(seen[1]) + len(seen[2]) + len(seen[3]), 30)
        # Another page in the manifest moves no page to another shard.
        self.site({"pages": pages + [{"template": "p.html", "output": "out/new.html"}]})
        shutil.rmtree(self.dir / "site" / "out")
        self.assertEqual(set(self.build(path, "--shard", "2/3")) - {"new.html"}, seen[2])
        self.assertEqual(set(self.build(path, "--shard", "1/1")) - {"new.html"}, {f"{i}.html" for i in range(30)})

    def test_bad_shard_arguments(self):
        path = self.site({"pages": [{"template": "p.html", "output": "out/a.html"}]}, {"site/p.html": b"P"})
        for shard in ("0/3", "4/3", "3", "1/0", "-1/3", "a/b", "1/3/4", "", "1/99999999999"):
            with self.subTest(shard=shard):
                result = run("build", "--shard", shard, path)
                self.assertUsageOrDataError(result, "--shard")
                self.assertEqual(self.outputs(), {})


# Values that each mode writes differently, in text, an attribute and a URL.
ESCAPE_PAGE = b'<a title="[%t%]" href="[%u%]">[%t%]</a><b>[%body%]</b>\n'
ESCAPE_DATA = '{"t": "\\"<i>\' & x", "u": "javascript:alert(1)", "body": "<em>B</em>"}'
MODES = [None, "contextual", "html", "none"]


class ManifestEscaping(SiteCase):
    def single(self, *options):
        """The page as the single-page tool writes it with `options`: what a site page must match."""
        result = run(*options, self.dir / "site/p.html", self.dir / "site/a.json")
        self.assertEqual(result.code, 0, result.err)
        return result.out

    def page(self, name, **members):
        page = {"template": "p.html", "data": "a.json", "output": f"out/{name}.html"}
        page.update(members)
        return page

    def escaping_site(self, top, pages):
        manifest = dict(top, pages=pages)
        return self.site(manifest, {"site/p.html": ESCAPE_PAGE, "site/a.json": ESCAPE_DATA})

    def test_each_mode_of_the_site_and_of_a_page_writes_as_the_single_page_tool(self):
        for site_mode in MODES:
            with self.subTest(site=site_mode):
                shutil.rmtree(self.dir / "site", ignore_errors=True)
                top = {} if site_mode is None else {"escape": site_mode}
                pages = [self.page(f"p{index}", **({} if mode is None else {"escape": mode}))
                         for index, mode in enumerate(MODES)]
                outputs = self.build(self.escaping_site(top, pages))
                for index, mode in enumerate(MODES):
                    # A page's own mode replaces the site's; neither means contextual.
                    wanted = mode or site_mode or "contextual"
                    self.assertEqual(outputs[f"p{index}.html"], self.single("--escape", wanted),
                                     f"page mode {mode}")
        self.assertNotEqual(self.single("--escape", "html"), self.single("--escape", "contextual"))
        self.assertNotEqual(self.single("--escape", "html"), self.single("--escape", "none"))

    def test_raw_keys_of_the_site_are_replaced_by_a_page_s_own(self):
        path = self.escaping_site({"escape": "html", "raw": ["body"]}, [
            self.page("site"), self.page("own", raw=["t"]), self.page("none", raw=[]),
            self.page("contextual", escape="contextual")])
        outputs = self.build(path)
        self.assertEqual(outputs["site.html"], self.single("--escape", "html", "--raw", "body"))
        self.assertEqual(outputs["own.html"], self.single("--escape", "html", "--raw", "t"))
        self.assertEqual(outputs["none.html"], self.single("--escape", "html"))
        self.assertEqual(outputs["contextual.html"], self.single("--raw", "body"))
        self.assertIn(b"<b><em>B</em></b>", outputs["contextual.html"])

    def test_command_line_flags_override_the_manifest_for_every_page(self):
        path = self.escaping_site({"escape": "none", "raw": ["t"]}, [
            self.page("site"), self.page("own", escape="html", raw=["body"])])
        for flags in (["--escape", "html"], ["--escape", "contextual", "--raw", "body"],
                      ["--raw", "t", "--raw", "body"]):
            with self.subTest(flags=flags):
                outputs = self.build(path, *flags)
                # What the command line leaves unsaid comes from each page's manifest.
                for name, page_flags in (("site", ["--escape", "none", "--raw", "t"]),
                                         ("own", ["--escape", "html", "--raw", "body"])):
                    mode = flags[flags.index("--escape") + 1] if "--escape" in flags else page_flags[1]
                    raws = flags if "--raw" in flags else page_flags
                    expected = ["--escape", mode]
                    for index, flag in enumerate(raws):
                        if flag == "--raw":
                            expected += ["--raw", raws[index + 1]]
                    self.assertEqual(outputs[f"{name}.html"], self.single(*expected), name)

    def test_wrong_escape_or_raw_members_are_manifest_errors(self):
        cases = [
            ({"escape": "htm"}, [], "$.escape: 'htm' is not contextual, html or none"),
            ({"escape": True}, [], "$.escape: must be a non-empty string"),
            ({"raw": "body"}, [], "$.raw: must be an array of key names"),
            ({"raw": ["body", ""]}, [], "$.raw[1]: must be a non-empty string"),
            ({}, [{"escape": None}], "$.pages[0].escape: must be a non-empty string"),
            ({}, [{"raw": [3]}], "$.pages[0].raw[0]: must be a non-empty string"),
            ({}, [{"raw": {"t": True}}], "$.pages[0].raw: must be an array of key names"),
        ]
        for top, page_members, fragment in cases:
            with self.subTest(fragment=fragment):
                pages = [self.page("a", **(page_members[0] if page_members else {}))]
                path = self.escaping_site(top, pages)
                self.assertManifestError(path, fragment)
                check = run("check", path)
                self.assertUsageOrDataError(check, fragment)

    def test_a_raw_key_no_template_of_its_pages_uses_is_warned_once(self):
        manifest = {"raw": ["bdoy", "nav", "body"], "partials": {"nav": "nav.html"}, "layout": "l.html",
                    "pages": [self.page("a"), self.page("b"),
                              # "foot" is used by a layout, but not by the one of the page it is raw on.
                              self.page("c", layout=None, raw=["foot"]),
                              self.page("d", layout="l2.html", raw=[])]}
        path = self.site(manifest, {
            "site/p.html": ESCAPE_PAGE, "site/a.json": ESCAPE_DATA, "site/nav.html": b"<nav>[%t%]</nav>",
            "site/l.html": b"[%nav%][%content%]", "site/l2.html": b"[%content%][%foot%]"})
        result = run("build", "--lenient", path)  # page d misses "foot"
        self.assertEqual(result.code, 0, result.err)
        warnings = [line for line in result.err.splitlines() if "is used by no template" in line]
        self.assertEqual(warnings, ['htmlbuild: warning: raw key "bdoy" is used by no template; '
                                    'did you mean "body"?',
                                    'htmlbuild: warning: raw key "foot" is used by no template'])
        check = run("check", path)
        self.assertEqual([line for line in check.err.splitlines() if "warning" in line], warnings)
        # A --raw key is named as the flag; --quiet keeps it quiet.
        flagged = run("build", "--lenient", "--raw", "tt", path)
        self.assertIn('htmlbuild: warning: --raw "tt" is used by no template', flagged.err)
        self.assertEqual(flagged.err.count("is used by no template"), 1, flagged.err)
        self.assertEqual(run("build", "--lenient", "--quiet", "--raw", "tt", path).err, "")
        # Keys every page uses warn of nothing.
        manifest["raw"] = ["body"]
        manifest["pages"] = manifest["pages"][:2]
        path = self.site(manifest)
        self.assertNotIn("warning", run("build", "--lenient", path).err)


class SiteCheck(SiteCase):
    def test_every_page_layout_and_partial_is_checked_against_its_data(self):
        path = self.site({"layout": "l.html", "partials": {"nav": "nav.html"}, "shared": "shared.json", "pages": [
            {"template": "p.html", "data": "a.json", "output": "out/a.html"},
            {"template": "p.html", "data": "b.json", "output": "out/b.html"},
            {"template": "good.html", "data": "a.json", "output": "out/c.html"},
        ]}, {"site/l.html": b"[%content%][%fotter%]\n", "site/nav.html": b"[%site%]\n",
             "site/p.html": b"[%nav%][%title%]\n", "site/good.html": b"[%nav%][%title%][%site%]\n",
             "site/shared.json": '{"site": "S", "footer": "F"}', "site/a.json": '{"title": "A"}',
             "site/b.json": '{"titel": "B"}'})
        result = run("check", path)
        self.assertEqual(result.code, 1, result.err)
        site = self.dir / "site"
        lines = result.out.decode().splitlines()
        errors = [line for line in lines if ": note: " not in line]
        # The layout's finding is printed once, though three pages share it.
        self.assertEqual(errors, [
            f'{site / "l.html"}:1:12: error: no item "fotter": the tag stays in the page as written; '
            f'did you mean "footer"? [missing-item]',
            f'{site / "p.html"}:1:8: error: no item "title": the tag stays in the page as written; '
            f'did you mean "titel"? [missing-item]',
        ], result.out.decode())
        self.assertEqual(result.err, "")
        # Mended, the site checks clean; its notes do not fail it.
        self.write("site/l.html", b"[%content%][%footer%]\n")
        self.write("site/b.json", '{"title": "B"}')
        clean = run("check", path)
        self.assertEqual((clean.code, clean.err), (0, ""), clean.out)

    def test_escape_and_raw_override_the_manifest_as_for_a_build(self):
        path = self.site({"escape": "none",
                          "pages": [{"template": "p.html", "data": "p.json", "output": "out/p.html"}]},
                         {"site/p.html": b"<[%t%]>\n", "site/p.json": '{"t": "b"}'})
        cases = [([], 0), (["--escape", "contextual"], 1), (["--escape", "contextual", "--raw", "t"], 0)]
        for options, code in cases:
            with self.subTest(options=options):
                result = run("check", *options, path)
                self.assertEqual(result.code, code, result.out + result.err.encode())
                self.assertEqual("[filtered-placeholder]" in result.out.decode(), code == 1)

    def test_a_page_that_cannot_be_checked_is_named_and_the_others_are_checked(self):
        path = self.site({"pages": [
            {"template": "missing.html", "output": "out/a.html"},
            {"template": "p.html", "data": "bad.json", "output": "out/b.html"},
            {"template": "p.html", "output": "out/c.html"},
        ]}, {"site/p.html": b"[%x%]\n", "site/bad.json": "{"})
        result = run("check", path)
        self.assertEqual(result.code, 2)
        self.assertIn("htmlbuild: out/a.html: cannot open", result.err)
        self.assertIn("htmlbuild: out/b.html: ", result.err)
        self.assertIn(f'{self.dir / "site" / "p.html"}:1:1: error: no item "x"', result.out.decode())

    def test_a_manifest_error_is_a_usage_error(self):
        self.assertUsageOrDataError(run("check", self.site({"pages": 1})), "$.pages: must be an array")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
