#!/usr/bin/python3
"""One blog-like site built by htmlbuild, Hugo and Eleventy, side by side.

  site_peers.py prepare DIR COUNT [--markdown] [--htmlbuild-only]
                                       write the site in each tool's form, and the expected pages;
                                       --markdown: each post a Markdown file with front matter;
                                       --htmlbuild-only: htmlbuild's form alone, and the expected
                                       pages of every 1000th post and the index (for a site too
                                       big for the peers: a million posts)
  site_peers.py check DIR              build once with each tool found; compare with the expected pages
  site_peers.py time DIR RESULT.json   full builds (one core, all cores), a no-op rebuild, one page
                                       changed, peak memory, and each preview server's edit-to-served
                                       and start-to-served times; medians of ROUNDS rounds (default 5), engines alternating

The site: COUNT posts and an index that lists them all. A post is about 4 KB:
a shared layout with a header, a navigation bar and a footer (partials), five
tags and a 2 KB body. Every engine writes the same bytes for every page
(check), so the times compare the same work. Values hold no character that
any escaping changes. Hugo comes from Debian (`hugo`), Eleventy from npm
(bench/site_peers/package.json); an engine that is not installed is skipped
with a note, and so is an engine whose form DIR does not hold. HTMLBUILD
names the htmlbuild binary.

With --markdown each post is a Markdown file with YAML front matter (title,
date, tags) whose body, two paragraphs with an emphasised word, each tool
renders with its own Markdown library (htmlbuild: md4c; Hugo: goldmark;
Eleventy: markdown-it). The pages are then compared with the newlines
between tags of the rendered body removed: where a renderer ends a block
with a line break is all that these renderers may differ in here.
"""
import contextlib
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
ELEVENTY = HERE / "site_peers" / "node_modules" / ".bin" / "eleventy"
GNU_TIME = Path("/usr/bin/time")  # Debian's package time
SITE_NAME = "Bench Site"
WORDS = ("pages of a static site share one layout and differ in their data a title a date "
         "a body of a few paragraphs and a handful of tags").split()

HEADER = f'<header><a class="brand" href="index.html">{SITE_NAME}</a> <span>notes on rendering</span></header>'
NAV = "<nav>" + " ".join(f'<a href="section-{i}.html">Section {i}</a>' for i in range(32)) + "</nav>"
FOOTER = ("<footer><p>" + " ".join(f'<a href="about-{i}.html">About {i}</a>' for i in range(16)) +
          "</p><p>Built for the benchmark, all pages alike in shape</p></footer>")


def post_name(i):
    return f"post-{i:05d}"


def post_data(i, rng):
    body = " ".join(rng.choice(WORDS) for _ in range(330))[:2048]
    return {"title": f"Post {i}", "date": f"2026-{1 + i % 12:02d}-{1 + i % 28:02d}",
            "tags": [f"tag{(i * 7 + k) % 60}" for k in range(5)], "body": body}


# The pages every engine must write: the layout around the page's own part.
def layout(title, content):
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f"<title>{title} | {SITE_NAME}</title>\n</head>\n<body>\n{HEADER}{NAV}<main>\n"
            f"{content}</main>\n{FOOTER}</body>\n</html>\n")


def markdown_body(body):
    """The post's body as Markdown: two paragraphs, the first word emphasised."""
    words = body.split(" ")
    half = len(words) // 2
    return f"*{words[0]}* " + " ".join(words[1:half]) + "\n\n" + " ".join(words[half:]) + "\n"


def rendered_body(body):
    words = body.split(" ")
    half = len(words) // 2
    return (f"<p><em>{words[0]}</em> " + " ".join(words[1:half]) + "</p>\n<p>" +
            " ".join(words[half:]) + "</p>\n")


def post_page(data):
    tags = "".join(f"<li>{t}</li>\n" for t in data["tags"])
    return layout(data["title"], f'<article>\n<h1>{data["title"]}</h1>\n<p class="date">{data["date"]}</p>\n'
                  f'<ul class="tags">\n{tags}</ul>\n<div class="body">{data["body"]}</div>\n</article>\n')


def index_page(posts):
    # Every engine lists the posts in file-name order: post-100000 comes before post-10001.
    rows = "".join(f'<li><a href="posts/{post_name(i)}.html">{d["title"]}</a> {d["date"]}</li>\n'
                   for i, d in sorted(enumerate(posts), key=lambda p: post_name(p[0])))
    return layout("Index", f"<h1>All posts</h1>\n<ul>\n{rows}</ul>\n")


# htmlbuild: a manifest with a layout, partials, globbed posts and a listing.
HB_LAYOUT = ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
             f"<title>[%title%] | [%site%]</title>\n</head>\n<body>\n[%header%][%nav%]<main>\n"
             "[%content%]</main>\n[%footer%]</body>\n</html>\n")
HB_POST = ('<article>\n<h1>[%title%]</h1>\n<p class="date">[%date%]</p>\n<ul class="tags">\n'
           "[%%block=tags%]\n<li>[%.%]</li>\n[%%end%]\n</ul>\n"
           '<div class="body">[%body%]</div>\n</article>\n')
HB_INDEX = ("<h1>All posts</h1>\n<ul>\n[%%block=posts%]\n"
            '<li><a href="[%url%]">[%title%]</a> [%date%]</li>\n[%%end%]\n</ul>\n')

# Hugo: one content file per post (front matter only), a base layout with
# partials, a single-page layout and a home page that lists the posts.
HUGO_CONFIG = """baseURL = "/"
title = "%s"
uglyURLs = true
disableHugoGeneratorInject = true
disableKinds = ["taxonomy", "term", "RSS", "sitemap", "robotsTXT", "404", "section"]
""" % SITE_NAME
HUGO_BASEOF = ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
               "<title>{{ .Title }} | {{ site.Title }}</title>\n</head>\n<body>\n"
               '{{ partial "header.html" . }}{{ partial "nav.html" . }}<main>\n'
               '{{ block "main" . }}{{ end }}</main>\n{{ partial "footer.html" . }}</body>\n</html>\n')
HUGO_SINGLE = ('{{ define "main" }}<article>\n<h1>{{ .Title }}</h1>\n'
               '<p class="date">{{ .Params.day }}</p>\n<ul class="tags">\n'
               "{{ range .Params.labels }}<li>{{ . }}</li>\n{{ end }}</ul>\n"
               '<div class="body">{{ .Params.body }}</div>\n</article>\n{{ end }}')
HUGO_INDEX = ('{{ define "main" }}<h1>All posts</h1>\n<ul>\n'
              '{{ range sort (where site.RegularPages "Section" "posts") "File.BaseFileName" }}'
              '<li><a href="{{ strings.TrimPrefix "/" .RelPermalink }}">{{ .Title }}</a> {{ .Params.day }}</li>\n'
              "{{ end }}</ul>\n{{ end }}")

# Eleventy: one template per post (front matter only) in a collection, a
# post layout inside a base layout with includes, and an index template.
ELEVENTY_CONFIG = """export default function (config) {
  config.setUseGitIgnore(false);
  return { dir: { input: "src", output: "_site" }, htmlTemplateEngine: "njk" };
}
"""
ELEVENTY_BASE = ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
                 "<title>{{ title }} | {{ site }}</title>\n</head>\n<body>\n"
                 '{% include "header.njk" %}{% include "nav.njk" %}<main>\n'
                 '{{ content | safe }}</main>\n{% include "footer.njk" %}</body>\n</html>\n')
ELEVENTY_POST = ("---\nlayout: base.njk\n---\n"
                 '<article>\n<h1>{{ title }}</h1>\n<p class="date">{{ day }}</p>\n<ul class="tags">\n'
                 "{% for t in labels %}<li>{{ t }}</li>\n{% endfor %}</ul>\n"
                 '<div class="body">{{ body }}</div>\n</article>\n')
ELEVENTY_INDEX = ('---\nlayout: base.njk\ntitle: Index\npermalink: index.html\n---\n<h1>All posts</h1>\n<ul>\n'
                  '{% for p in collections.post | sort(false, false, "fileSlug") %}'
                  '<li><a href="{{ p.url | replace("/", "", 1) }}">{{ p.data.title }}</a> {{ p.data.day }}</li>\n'
                  "{% endfor %}</ul>\n")


# The Markdown form: each tool's post template shows the rendered body.
HB_POST_MD = HB_POST.replace("[%body%]", "[%content%]")
HUGO_SINGLE_MD = HUGO_SINGLE.replace("{{ .Params.body }}", "{{ .Content }}")
ELEVENTY_POST_MD = ELEVENTY_POST.replace("{{ body }}", "{{ content | safe }}")
# Markdown posts are Markdown only, not templates first.
ELEVENTY_CONFIG_MD = ELEVENTY_CONFIG.replace('htmlTemplateEngine: "njk"',
                                             'htmlTemplateEngine: "njk", markdownTemplateEngine: false')


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def front_matter(data, extra):
    fields = {"title": data["title"], "day": data["date"], "labels": data["tags"], "body": data["body"], **extra}
    return "---\n" + "".join(f"{k}: {json.dumps(v)}\n" for k, v in fields.items()) + "---\n"


def markdown_post(data, extra, names=("day", "labels")):
    """Hugo and Eleventy keep "date" and "tags" for themselves: their posts say day and labels."""
    fields = {"title": data["title"], names[0]: data["date"], names[1]: data["tags"], **extra}
    return ("---\n" + "".join(f"{k}: {json.dumps(v)}\n" for k, v in fields.items()) + "---\n" +
            markdown_body(data["body"]))


def is_markdown(root):
    return (root / "markdown").exists()


def write_post(root, i, data, only_htmlbuild=False):
    """The post's data in each tool's form (htmlbuild's alone, and a sample
    of the expected pages, if `only_htmlbuild`)."""
    name = post_name(i)
    expected = not only_htmlbuild or i % 1000 == 0
    if is_markdown(root):
        eleventy = {"layout": "post.njk", "tags": "post", "permalink": f"posts/{name}.html"}
        write(root / "hb" / "posts" / f"{name}.md", markdown_post(data, {}, ("date", "tags")))
        if expected:
            write(root / "expected" / "posts" / f"{name}.html",
                  post_page(dict(data, body=rendered_body(data["body"]))))
        if only_htmlbuild:
            return
        write(root / "hugo" / "content" / "posts" / f"{name}.md", markdown_post(data, {}))
        write(root / "eleventy" / "src" / "posts" / f"{name}.md", markdown_post(data, eleventy))
        return
    write(root / "hb" / "posts" / f"{name}.json", json.dumps(data))
    if expected:
        write(root / "expected" / "posts" / f"{name}.html", post_page(data))
    if only_htmlbuild:
        return
    write(root / "hugo" / "content" / "posts" / f"{name}.html", front_matter(data, {}))
    write(root / "eleventy" / "src" / "posts" / f"{name}.njk",
          front_matter(data, {"layout": "post.njk", "tags": "post", "permalink": f"posts/{name}.html"}))


def prepare(root, count, markdown=False, only_htmlbuild=False):
    if root.exists():
        shutil.rmtree(root)
    if markdown:
        write(root / "markdown", "")
    rng = random.Random(2026)
    posts = []  # what the index shows of each post
    for i in range(count):
        data = post_data(i, rng)
        write_post(root, i, data, only_htmlbuild)
        posts.append({"title": data["title"], "date": data["date"]})
    write(root / "expected" / "index.html", index_page(posts))
    hb = root / "hb"
    write(hb / "layout.html", HB_LAYOUT)
    write(hb / "post.html", HB_POST_MD if markdown else HB_POST)
    write(hb / "index.html", HB_INDEX)
    for name, text in (("header", HEADER), ("nav", NAV), ("footer", FOOTER)):
        write(hb / "partials" / f"{name}.html", text)
        if not only_htmlbuild:
            write(root / "hugo" / "layouts" / "partials" / f"{name}.html", text)
            write(root / "eleventy" / "src" / "_includes" / f"{name}.njk", text)
    write(hb / "shared.json", json.dumps({"site": SITE_NAME}))
    write(hb / "index.json", json.dumps({"title": "Index"}))
    manifest = {
        "layout": "layout.html", "shared": "shared.json",
        "partials": {"header": "partials/header.html", "nav": "partials/nav.html",
                     "footer": "partials/footer.html"},
        "pages": [{"template": "post.html", "data": "posts/*.json", "output": "out/posts/{name}.html"},
                  {"template": "index.html", "data": "index.json", "output": "out/index.html",
                   "collect": {"posts": "posts/*.json"}}]}
    if markdown:
        posts_page = manifest["pages"][0]
        del posts_page["data"]
        posts_page["content"] = "posts/*.md"
        manifest["pages"][1]["collect"]["posts"] = "posts/*.md"
    write(hb / "site.json", json.dumps(manifest, indent=1))
    (root / "count").write_text(str(count))
    if only_htmlbuild:
        return
    hugo = root / "hugo"
    write(hugo / "hugo.toml", HUGO_CONFIG)
    write(hugo / "layouts" / "_default" / "baseof.html", HUGO_BASEOF)
    write(hugo / "layouts" / "_default" / "single.html", HUGO_SINGLE_MD if markdown else HUGO_SINGLE)
    write(hugo / "layouts" / "index.html", HUGO_INDEX)
    write(hugo / "content" / "_index.html", '---\ntitle: "Index"\n---\n')
    eleventy = root / "eleventy"
    write(eleventy / "eleventy.config.mjs", ELEVENTY_CONFIG_MD if markdown else ELEVENTY_CONFIG)
    write(eleventy / "src" / "_includes" / "base.njk", ELEVENTY_BASE)
    write(eleventy / "src" / "_includes" / "post.njk", ELEVENTY_POST_MD if markdown else ELEVENTY_POST)
    write(eleventy / "src" / "_data" / "site.json", json.dumps(SITE_NAME))
    write(eleventy / "src" / "index.njk", ELEVENTY_INDEX)


class Engine:
    """How one tool builds the site, where it writes, and how it serves."""

    def __init__(self, name, folder, output, build, serve=None):
        self.name, self.folder, self.output = name, folder, output
        self.build_command, self.serve_command = build, serve

    def build(self, root, cores=None):
        command = list(self.build_command)
        if cores is not None:
            command = ["taskset", "-c", cores] + command
        # A child's ru_maxrss starts from this process's size at the fork, so
        # a build smaller than this script would show the script's size:
        # GNU time, small itself, measures the build instead.
        peak_file = root.resolve() / ".peak-rss"  # the build runs in a folder below
        if GNU_TIME.exists():
            command = [str(GNU_TIME), "-f", "%M", "-o", str(peak_file)] + command
        start = time.perf_counter()
        process = subprocess.Popen(command, cwd=root / self.folder, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        errors = process.stderr.read().decode(errors="replace")
        process.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{self.name}: the build failed:\n{errors}")
        if GNU_TIME.exists():
            return seconds, int(peak_file.read_text().split()[-1]) / 1024.0  # MiB
        return seconds, usage.ru_maxrss / 1024.0  # MiB; at least this script's size


def engines(root):
    found = []
    tool = os.environ.get("HTMLBUILD")
    if tool and Path(tool).exists():
        tool = str(Path(tool).resolve())
        found.append(Engine("htmlbuild", "hb", "out", [tool, "build", "--quiet", "site.json"],
                            [tool, "serve", "site.json", "--port", "0"]))
    else:
        print("htmlbuild: HTMLBUILD names no binary; skipped")
    if shutil.which("hugo"):
        found.append(Engine("Hugo", "hugo", "public", ["hugo", "--quiet"],
                            ["hugo", "server", "--port", "0", "--bind", "127.0.0.1", "--disableLiveReload"]))
    else:
        print("Hugo: not installed (Debian's package hugo); skipped")
    if ELEVENTY.exists():
        found.append(Engine("Eleventy", "eleventy", "_site", [str(ELEVENTY), "--quiet"],
                            [str(ELEVENTY), "--serve", "--incremental", "--quiet"]))
    else:
        print("Eleventy: not installed (npm ci in bench/site_peers); skipped")
    for engine in [e for e in found if not (root / e.folder).exists()]:
        print(f"{engine.name}: no site in its form here (prepared --htmlbuild-only); skipped")
        found.remove(engine)
    return found


def normal(root, page):
    """A page as compared: in the Markdown form, its body's newlines between tags removed."""
    if not is_markdown(root):
        return page
    start = page.find(b'<div class="body">')
    end = page.find(b"</div>", start)
    if start < 0 or end < 0:
        return page
    return page[:start] + page[start:end].replace(b">\n<", b"><") + page[end:]


def compare(root, engine):
    expected = root / "expected"
    written = root / engine.folder / engine.output
    bad = 0
    for page in sorted(expected.rglob("*.html")):
        relative = page.relative_to(expected)
        mine = written / relative
        if not mine.exists() or normal(root, mine.read_bytes()) != normal(root, page.read_bytes()):
            bad += 1
            if bad <= 3:
                print(f"{engine.name}: {relative} differs from the expected page")
    return bad


def check(root):
    ok = True
    for engine in engines(root):
        engine.build(root)
        bad = compare(root, engine)
        count = sum(1 for _ in (root / "expected").rglob("*.html"))
        print(f"{engine.name}: {count - bad} of {count} pages as expected")
        ok = ok and bad == 0
    if not ok:
        sys.exit(1)


# Timing. Every round runs each engine once per measure, the engines in
# turn, so that a slow spell of the shared machine falls on all of them; a
# ratio is taken within a round and the median of the rounds' ratios is
# reported with its range.

def snapshot(folder):
    """Each output's identity and time: a rewritten file changes one of them."""
    return {p: (s.st_ino, s.st_mtime_ns) for p in folder.rglob("*.html") for s in [p.stat()]}


def rewritten(before, after):
    return sum(1 for p, v in after.items() if before.get(p) != v)


def edit_post(root, engine, i, title):
    """Gives post `i` a new title in `engine`'s own form of the site: its
    file's title line (its "title" member in htmlbuild's JSON form) rewritten,
    the rest as it was."""
    name = post_name(i)
    folder = root / engine.folder
    posts = {"hb": folder / "posts", "hugo": folder / "content" / "posts",
             "eleventy": folder / "src" / "posts"}[engine.folder]
    if not is_markdown(root) and engine.folder == "hb":
        path = posts / f"{name}.json"
        data = json.loads(path.read_text(encoding="utf-8"))
        data["title"] = title
        write(path, json.dumps(data))
        return
    suffix = ".md" if is_markdown(root) else {"hugo": ".html", "eleventy": ".njk"}[engine.folder]
    path = posts / f"{name}{suffix}"
    lines = path.read_text(encoding="utf-8").split("\n")
    lines[1] = f"title: {json.dumps(title)}"  # after the front matter's "---"
    write(path, "\n".join(lines))


def layout_file(root, engine):
    return {"hb": root / "hb" / "layout.html", "hugo": root / "hugo" / "layouts" / "_default" / "baseof.html",
            "eleventy": root / "eleventy" / "src" / "_includes" / "base.njk"}[engine.folder]


def edit_layout(root, engine, marker):
    """Marks the layout's <main> with `marker`; returns the layout's text before."""
    path = layout_file(root, engine)
    text = path.read_text(encoding="utf-8")
    path.write_text(text.replace("<main>\n", f'<main id="{marker}">\n', 1), encoding="utf-8")
    return text


def build_measures(root, engine, count, last_core, round_number):
    out = root / engine.folder / engine.output
    figures = {}
    shutil.rmtree(out, ignore_errors=True)
    figures["full_1"], _ = engine.build(root, cores=str(last_core))
    shutil.rmtree(out, ignore_errors=True)
    figures["full_all"], figures["rss_mib"] = engine.build(root)
    before = snapshot(out)
    figures["noop"], _ = engine.build(root)
    figures["noop_files"] = rewritten(before, snapshot(out))
    before = snapshot(out)
    edit_post(root, engine, count // 2, f"Post {count // 2} edited {round_number}")
    figures["one"], _ = engine.build(root)
    figures["one_files"] = rewritten(before, snapshot(out))
    edit_post(root, engine, count // 2, f"Post {count // 2}")
    return figures


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as response:
            return response.read().decode("utf-8", errors="replace")
    except OSError:
        return None


def wait_for(condition, limit):
    """Seconds until condition() holds, polling every 10 ms; None past `limit` seconds."""
    start = time.perf_counter()
    while time.perf_counter() - start < limit:
        if condition():
            return time.perf_counter() - start
        time.sleep(0.01)
    return None


@contextlib.contextmanager
def launched(root, engine, log_name):
    """The engine's preview server started on a free port, its output in root/log_name:
    yields its base URL and the time.perf_counter() it was started at; stopped (its
    whole session) at the end."""
    port = free_port()
    command = list(engine.serve_command)
    if engine.folder in ("hb", "hugo"):
        command[command.index("0")] = str(port)
    else:
        command.append(f"--port={port}")
    with open(root / log_name, "w") as log:
        started = time.perf_counter()
        process = subprocess.Popen(command, cwd=root / engine.folder, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            yield f"http://127.0.0.1:{port}", started
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def first_post_prefix(base):
    """Where the server at `base` serves the site ("/" or "/out/") once it serves post 0;
    None before."""
    for candidate in ("/", "/out/"):
        page = fetch(f"{base}{candidate}posts/{post_name(0)}.html")
        if page and "Post 0" in page:
            return candidate
    return None


def serve_measures(root, engine, count, round_number):
    """Edit-to-served times of the engine's preview server (None: not within 60 s)."""
    with launched(root, engine, f"serve-{engine.folder}.log") as (base, _):
        prefix = None
        def ready():
            nonlocal prefix
            prefix = first_post_prefix(base)
            return prefix is not None
        if wait_for(ready, 120) is None:
            return {"page_edit": None, "listing": None, "layout_edit": None}
        figures = {}
        i = count // 3
        title = f"Served {round_number} {i}"
        edit_post(root, engine, i, title)
        start = time.perf_counter()
        page = f"{base}{prefix}posts/{post_name(i)}.html"
        figures["page_edit"] = wait_for(lambda: title in (fetch(page) or ""), 60)
        index = f"{base}{prefix}index.html"
        figures["listing"] = wait_for(lambda: title in (fetch(index) or ""), 60)
        if figures["listing"] is not None:
            figures["listing"] += figures["page_edit"] or 0
        marker = f"mark-{round_number}-{int(time.time())}"
        sample = [f"{base}{prefix}index.html"] + [
            f"{base}{prefix}posts/{post_name(k)}.html" for k in range(0, count, max(1, count // 19))]
        layout_text = edit_layout(root, engine, marker)
        pending = set(sample)
        def all_marked():
            for url in list(pending):
                if marker in (fetch(url) or ""):
                    pending.discard(url)
            return not pending
        figures["layout_edit"] = wait_for(all_marked, 60)
        edit_post(root, engine, i, f"Post {i}")
        layout_file(root, engine).write_text(layout_text, encoding="utf-8")
        return figures


def start_measures(root, engine):
    """Seconds from starting the engine's preview server to the first post served, with
    the output of a build just made ("start") and with none ("start_clean"); None when
    not within 120 s."""
    figures = {}
    engine.build(root)  # the output up to date: what a start after a build finds
    for key, clean in (("start", False), ("start_clean", True)):
        if clean:
            shutil.rmtree(root / engine.folder / engine.output, ignore_errors=True)
        with launched(root, engine, f"start-{engine.folder}.log") as (base, started):
            served = wait_for(lambda: first_post_prefix(base) is not None, 120) is not None
            figures[key] = (time.perf_counter() - started) if served else None
    engine.build(root)  # the output back for the next measures
    return figures


def run(root, result, found):
    count = int((root / "count").read_text())
    rounds = int(os.environ.get("ROUNDS", "5"))
    last_core = os.cpu_count() - 1
    per_round = []
    for r in range(rounds):
        figures = {}
        order = found if r % 2 == 0 else list(reversed(found))
        for engine in order:
            figures[engine.name] = build_measures(root, engine, count, last_core, r)
        for engine in order:
            figures[engine.name].update(serve_measures(root, engine, count, r))
        for engine in order:
            figures[engine.name].update(start_measures(root, engine))
        per_round.append(figures)
        print(f"round {r + 1} of {rounds}: " + "; ".join(
            f"{name} full {f['full_all']:.2f} s" for name, f in figures.items()), flush=True)
    report = {"posts": count, "pages": count + 1, "cores": os.cpu_count(), "rounds": per_round}
    result.write_text(json.dumps(report, indent=1), encoding="utf-8")
    print(table(report))


MEASURES = [("full_1", "full build, 1 core (s)"), ("full_all", "full build, all cores (s)"),
            ("noop", "no-op rebuild (s)"), ("noop_files", "no-op rebuild: files rewritten"),
            ("one", "one page changed (s)"), ("one_files", "one page changed: files rewritten"),
            ("rss_mib", "peak RSS, full build (MiB)"), ("page_edit", "serve: page edit to page served (s)"),
            ("listing", "serve: page edit to listing served (s)"),
            ("layout_edit", "serve: layout edit to pages served (s)"),
            ("start", "serve: start to first page served (s)"),
            ("start_clean", "serve: start without output to first page served (s)")]


def cell(values, unit=""):
    """The median of `values` and their range; "none" when no round gave one."""
    values = [v for v in values if v is not None]
    if not values:
        return "none"
    median = statistics.median(values)
    whole = all(isinstance(v, int) for v in values)
    text = (f"{median:,.0f}" if whole or median >= 100 else f"{median:.2f}") + unit
    return text if min(values) == max(values) else f"{text} ({min(values):.2f}-{max(values):.2f})"


def table(report):
    rounds = report["rounds"]
    names = list(rounds[0].keys())
    lines = [f"Site of {report['pages']:,} pages ({report['posts']:,} posts and an index listing them), "
             f"{len(rounds)} rounds on {report['cores']} cores, medians with the range of the rounds; "
             "ratios are htmlbuild's over the peer's, taken within each round.", "",
             "| | " + " | ".join(names) + " | " + " | ".join(f"ratio to {n}" for n in names[1:]) + " |",
             "|---|" + "---|" * (2 * len(names) - 1)]
    for key, label in MEASURES:
        row = [cell([r[n].get(key) for r in rounds]) for n in names]
        ratios = []
        for peer in names[1:]:
            if names[0] != "htmlbuild" or key.endswith("_files"):
                ratios.append("")
                continue
            values = [r[names[0]][key] / r[peer][key] for r in rounds
                      if r[names[0]].get(key) is not None and r[peer].get(key)]
            ratios.append(cell(values, "x") if values else "")
        lines.append(f"| {label} | " + " | ".join(row + ratios) + " |")
    return "\n".join(lines) + "\n"


def main(argv):
    flags = set(argv[4:])
    if (len(argv) >= 4 and argv[1] == "prepare" and len(flags) == len(argv) - 4 and
            flags <= {"--markdown", "--htmlbuild-only"}):
        prepare(Path(argv[2]), int(argv[3]), markdown="--markdown" in flags,
                only_htmlbuild="--htmlbuild-only" in flags)
    elif len(argv) == 3 and argv[1] == "check":
        check(Path(argv[2]))
    elif len(argv) == 4 and argv[1] == "time":
        run(Path(argv[2]), Path(argv[3]), engines(Path(argv[2])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
