"""Tests of content files (Markdown and HTML with front matter) and of the
globs that find them: "content", "**" and {path}.

Environment as for htmlbuild_test.py, whose helpers these tests share.
Run one case with: python3 content_test.py ContentFiles
"""

import json
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import serve_test  # noqa: E402
import site_test  # noqa: E402
from htmlbuild_test import EXAMPLES, run  # noqa: E402

PAGE = (b'<h1>[%title%]</h1><a href="[%link%]">l</a>\n[%%block=tags%]\n<i>[%.%]</i>\n[%%end%]\n'
        b'|[%content%]')


class SiteCase(site_test.SiteCase):
    def build(self, path, *args):
        """Builds quietly, pages with missing items written too (--lenient)."""
        result = run("build", "--quiet", "--lenient", *args, path)
        self.assertEqual((result.code, result.err), (0, ""))
        return self.outputs()

    def one_page(self, name, text):
        """Builds the page of content file `name` (holding `text`) with PAGE; its bytes."""
        return self.site({"pages": [{"template": "t.html", "content": name, "output": "out/p.html"}]},
                         {"site/t.html": PAGE, "site/" + name: text})


class ContentFiles(SiteCase):
    def test_front_matter_becomes_items_and_the_body_content(self):
        cases = [
            # YAML front matter; values are data, escaped by context; the Markdown body is HTML.
            ("a.md", b"---\ntitle: A <b>\nlink: javascript:alert(1)\ntags: [c++, x&y]\n---\n*em*\n",
             b'<h1>A &lt;b&gt;</h1><a href="about:invalid#htmlbuilder">l</a>\n<i>c++</i>\n<i>x&amp;y</i>\n'
             b"|<p><em>em</em></p>\n"),
            # JSON front matter at the top; the rest of its closing line is not the body.
            ("b.md", b'{"title": "B", "link": "/b",\n "tags": ["t"]}\nbody\n',
             b'<h1>B</h1><a href="/b">l</a>\n<i>t</i>\n|<p>body</p>\n'),
            # JSON between "---" lines is YAML too (a flow mapping).
            ("f.md", b'---\n{"title": "F", "tags": ["t"]}\n---\nx\n',
             b'<h1>F</h1><a href="[%link%]">l</a>\n<i>t</i>\n|<p>x</p>\n'),
            # A byte-order mark, CRLF lines, "..." closing the YAML; a member "content" gives way.
            ("c.md", b"\xef\xbb\xbf---\r\ntitle: C\r\ncontent: gone\r\n...\r\nx\r\n",
             b'<h1>C</h1><a href="[%link%]">l</a>\n|<p>x</p>\n'),
            # HTML is taken as it is; no front matter at all is no items.
            ("d.html", b"<p>as <b>is</b></p>\n", b'<h1>[%title%]</h1><a href="[%link%]">l</a>\n|<p>as <b>is</b></p>\n'),
            # GitHub's extensions, and raw HTML in Markdown is the author's.
            ("e.md", b"---\n---\n| a |\n|---|\n| ~~x~~ |\n\n- [x] done\n\nwww.example.com <span>raw</span>\n",
             b'<h1>[%title%]</h1><a href="[%link%]">l</a>\n|<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n'
             b"</thead>\n<tbody>\n<tr>\n<td><del>x</del></td>\n</tr>\n</tbody>\n</table>\n<ul>\n"
             b'<li class="task-list-item"><input type="checkbox" class="task-list-item-checkbox" disabled checked>'
             b'done</li>\n</ul>\n<p><a href="http://www.example.com">www.example.com</a> <span>raw</span></p>\n'),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.build(self.one_page(name, text)), {"p.html": expected})

    def test_errors_name_the_file_line_and_column(self):
        cases = [
            (b"---\ntitle: a\n  x: [\n---\n", "c.md:3:4: malformed YAML front matter: "),
            (b"---\ntitle: a\nmeta:\n  a: 1\n---\n", "c.md:4:3: $.meta: a mapping is not allowed here; "
             "write its members at the top level, or as a list of mappings"),
            # The faults authors make most say what to write instead.
            (b"---\ntitle: Notes: one\n---\n", 'c.md:2:13: malformed YAML front matter: illegal map '
             'value; a value that holds ": " is quoted (title: "Notes: one")'),
            (b"---\nhandle: @me\n---\n", "c.md:2:9: malformed YAML front matter: unknown token; a value "
             "that starts with @ or ` is quoted"),
            (b"---\ntitle: x\n\tdate: y\n---\n", "c.md:3:1: malformed YAML front matter: illegal tab when "
             "looking for indentation; indent with spaces"),
            (b"---\ntags: [a, b\n---\n", "c.md:3:1: malformed YAML front matter: end of sequence flow not "
             "found; a list opened by [ is closed by ]"),
            (b"---\ntitle: 'it's'\n---\n", "c.md:2:12: malformed YAML front matter: end of map not found; "
             "nothing but the line's end follows a closing quote"),
            # Hugo's TOML front matter is refused, not taken as the body.
            (b'+++\ntitle = "x"\n+++\nbody\n', 'c.md:1:1: TOML front matter (between lines "+++") is not '
             'read; write it as YAML between lines "---"'),
            (b"---\nlist:\n  - a: 1\n  - b\n---\n", "c.md:4:5: $.list[1]: a block must be a mapping"),
            (b"---\nnone:\n---\n", "c.md:2:1: $.none: an empty value is not allowed"),
            (b'{"title": "x",\n "a": }\n', "c.md:2:7: malformed JSON: "),
            (b"---\ntitle: x\n", 'c.md:1:1: the front matter opened by "---" has no closing line'),
            # Aliases may not make a short file stand for many values.
            (b"---\nl: &l [" + b",".join([b"a"] * 2000) + b"]\n"
             + b"".join(b"k%d: *l\n" % i for i in range(2000)) + b"---\n",
             "the front matter's aliases stand for too many values"),
        ]
        for text, fragment in cases:
            with self.subTest(fragment=fragment):
                result = run("build", "--quiet", self.one_page("c.md", text))
                self.assertEqual(result.code, 1, result.err)
                self.assertIn("htmlbuild: out/p.html: ", result.err)
                self.assertIn(fragment, result.err)

    def test_a_draft_is_built_with_a_warning_and_fails_under_strict(self):
        warning = ("warning: a draft, built and listed as any page: htmlbuild reads no member for itself; "
                   "keep drafts where no glob looks, such as a hidden folder (posts/.drafts/) [draft-built]")
        cases = [
            # the content file, where the warning points (None: no warning)
            (b"---\ntitle: a\ndraft: true\n---\nx\n", "c.md:3:1: "),
            (b"---\ndraft: yes\n---\n", "c.md:2:1: "),
            (b'{"title": "a",\n  "draft": "on"}\n', "c.md:2:3: "),
            (b"---\ndraft: false\n---\n", None),
            (b"---\ntitle: a\n---\ndraft: true\n", None),  # the body's, not a member
            (b"---\ntitle: a\n---\n \t ", None),  # a draft of the shared data's is none of the file's
        ]
        for text, where in cases:
            with self.subTest(text=text):
                path = self.site({"shared": "s.json",
                                  "pages": [{"template": "t.html", "content": "c.md", "output": "out/p.html"}]},
                                 {"site/t.html": b"[%content%]", "site/c.md": text,
                                  "site/s.json": b'{"draft": "true"}'})
                result = run("build", path)
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(warning in result.err, where is not None, result.err)
                if where is not None:
                    self.assertIn(where + warning, result.err)
                    strict = run("build", "--strict", path)
                    self.assertEqual(strict.code, 1, strict.err)
                    self.assertIn("htmlbuild: out/p.html: --strict: ", strict.err)
                    self.assertIn("c.md is a draft", strict.err)

    def test_posts_in_a_layout_and_listed_by_an_index(self):
        path = self.site({"layout": "l.html", "pages": [
            {"template": "post.html", "content": "posts/*.md", "output": "out/posts/{name}.html"},
            {"template": "index.html", "output": "out/index.html", "collect": {"posts": "posts/*.md"}},
        ]}, {"site/l.html": b"<main>[%content%]</main>", "site/post.html": b"<h1>[%title%]</h1>[%content%]",
             "site/index.html": b"[%%block=posts%]\n<a href=\"[%url%]\">[%title%]</a>\n[%%end%]\n",
             "site/posts/a.md": b"---\ntitle: A&B\n---\n# a\n", "site/posts/b.md": b"---\ntitle: B\n---\nb\n"})
        self.assertEqual(self.build(path), {
            "index.html": b'<main><a href="posts/a.html">A&amp;B</a>\n<a href="posts/b.html">B</a>\n</main>',
            "posts/a.html": b"<main><h1>A&amp;B</h1><h1>a</h1>\n</main>",
            "posts/b.html": b"<main><h1>B</h1><p>b</p>\n</main>",
        })

    def test_manifest_errors_of_content(self):
        cases = [
            ({"content": "a.md", "data": "a.json"}, '$.pages[0]: a page takes "content" or "data", not both'),
            ({"content": "a.json"}, "$.pages[0].content: 'a.json' names no content file (.md or .html)"),
            ({"content": "*.txt"}, "matches no content file (.md or .html): an entry's glob needs a file to "
                                   "make a page of (write a first one, or take the entry out)"),
        ]
        for entry, fragment in cases:
            with self.subTest(entry=entry):
                path = self.site({"pages": [dict(entry, template="t.html", output="out/{name}.html")]},
                                 {"site/t.html": b"x", "site/a.md": b"a", "site/a.json": "{}", "site/a.txt": b""})
                self.assertManifestError(path, fragment)

    def assertManifestError(self, path, *fragments):
        result = run("build", path)
        self.assertUsageOrDataError(result, "site.json: ", *fragments)
        self.assertEqual(self.outputs(), {})


class ContentGlobs(SiteCase):
    def test_double_star_finds_subfolders_and_path_names_them(self):
        files = {"site/t.html": b"[%title%]", "site/posts/a.md": b"---\ntitle: a\n---\n",
                 "site/posts/2024/b.md": b"---\ntitle: b\n---\n", "site/posts/2024/05/c.html": b"{\"title\": \"c\"}\n",
                 "site/posts/2024/img.png": b"\x89PNG", "site/posts/.git/x.md": b"---\ntitle: no\n---\n",
                 "site/d/x/one.json": '{"title": "1"}',
                 "site/d/y/two.json": '{"title": "2"}', "site/d/three.json": '{"title": "3"}'}
        cases = [
            # "**" enters no hidden folder (posts/.git); other files than .md and .html are no pages.
            ({"content": "posts/**/*", "output": "out/{path}/{name}.html"},
             {"a.html": b"a", "2024/b.html": b"b", "2024/05/c.html": b"c"}),
            ({"content": "posts/*/*.md", "output": "out/{path}-{name}.html"}, {"2024-b.html": b"b"}),
            ({"data": "d/*/*.json", "output": "out/{path}/{name}.html"}, {"x/one.html": b"1", "y/two.html": b"2"}),
            ({"data": "d/**/*.json", "output": "out//{path}//{name}.html"},
             {"three.html": b"3", "x/one.html": b"1", "y/two.html": b"2"}),
        ]
        for entry, expected in cases:
            with self.subTest(entry=entry):
                for old in (self.dir / "site").glob(".*htmlbuild-outputs*"):
                    old.unlink()
                shutil.rmtree(self.dir / "site" / "out", ignore_errors=True)
                path = self.site({"pages": [dict(entry, template="t.html")]}, files)
                self.assertEqual(self.build(path), expected)


class StarterSite(SiteCase):
    def test_init_writes_the_example_site_which_builds_and_refuses_a_folder_in_use(self):
        folder = self.dir / "new" / "blog"
        result = run("init", folder)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertIn(f"htmlbuild build {folder / 'site.json'}", result.out.decode())
        written = {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}
        source = EXAMPLES / "site"
        expected = {str(p.relative_to(source)): p.read_bytes() for p in source.rglob("*")
                    if p.is_file() and "out" not in p.relative_to(source).parts and not p.name.startswith(".")}
        self.assertEqual(written, expected)
        built = run("build", folder / "site.json")
        self.assertEqual(built.code, 0, built.err)
        (folder / "posts" / "mine.md").write_bytes(b"mine")
        again = run("init", folder)
        self.assertUsageOrDataError(again, "is not an empty folder")
        self.assertEqual((folder / "posts" / "mine.md").read_bytes(), b"mine")


class ServeContent(serve_test.ServeCase):
    def test_serve_renders_markdown_and_finds_a_post_in_a_new_folder(self):
        self.write("t.html", b"<!DOCTYPE html><html><body><h1>[%title%]</h1>[%content%]</body></html>")
        self.write("index.md", b"---\ntitle: Top\n---\n")  # so that out/ is the folder served
        self.write("posts/2026/a.md", b"---\ntitle: A <1>\n---\n*one*\n")
        manifest = self.write("site.json", json.dumps({"pages": [
            {"template": "t.html", "content": "index.md", "output": "out/index.html"},
            # No file lies in posts/ itself: the glob's folders are watched all the same.
            {"template": "t.html", "content": "posts/**/*.md", "output": "out/{path}/{name}.html"}]}))
        for args in ([], ["--poll"]):
            with self.subTest(args=args):
                shutil.rmtree(self.dir / "posts" / "2027", ignore_errors=True)
                server = self.serve(manifest, *args)
                server.wait_for_body("/2026/a.html", b"<h1>A &lt;1&gt;</h1><p><em>one</em></p>")
                self.write("posts/2027/b.md", b"---\ntitle: B\n---\n~~two~~\n")
                server.wait_for_body("/2027/b.html", b"<h1>B</h1><p><del>two</del></p>")
                server.stop()


if __name__ == "__main__":
    unittest.main()
