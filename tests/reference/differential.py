#!/usr/bin/env python3
"""Differential test: renders generated templates through the library (via
reference_driver) and through the reference model, and compares the bytes.

Usage: differential.py --driver PATH [--emulator PROGRAM] [--cases N]
                       [--seed S] [--jobs J] [--keep DIR]
N and S default to $HTMLBUILDER_DIFF_CASES (30000) and $HTMLBUILDER_DIFF_SEED
(1), so that a larger run needs no change to the test:
  HTMLBUILDER_DIFF_CASES=300000 HTMLBUILDER_DIFF_SEED=$RANDOM \
    ctest --test-dir build -R reference.differential --output-on-failure

The cases come from a seeded generator, so a run is repeatable: templates
made of the bytes the rules test, templates made of real tags, templates
around the 65,536-byte piece boundaries (with and without a byte-order
mark), and byte-order marks.
On a mismatch the failing cases are described and, with --keep, written to
DIR as case files the driver can run again. Standard library only.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import refmodel  # noqa: E402
from test_refmodel import CASES as WORKED  # noqa: E402

PIECE = refmodel.PIECE
MARKS = [b"", b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff"]
RULE_BYTES = [b"[", b"%", b"]", b"=", b'"', b"e", b"\r", b"\n", b"\0"]
TEXT = [b"a", b"b", b"k", b" ", b"x", b"rows", b"block", b"end", b"\xc3\xa9", b"\xe9"]
KEYS = [b"", b"a", b"b", b"k", b"n", b"x", b"rows", b"caf\xc3\xa9", b"\xe9", b"a[", b" a"]
NAMES = [b"", b"rows", b"r", b" rows", b"a", b"x"]
VALUES = [b"", b"v", b"VAL", b"[%a%]", b"[%%block=rows%]z[%%end%]", b"caf\xc3\xa9",
          b"\xf0\x9f\x98\x80", b"\xc3(", b"x\0y", b"%]", b"L" * 100]


class Case:
    def __init__(self, kind, template, items, blocks):
        self.kind = kind
        self.template = template
        self.items = items      # [(key, value)]
        self.blocks = blocks    # [(name, [(key, value)])]

    def describe(self, limit=400):
        t = self.template
        shown = repr(t) if len(t) <= limit else (
            f"{len(t)} bytes: {t[:120]!r} ... {t[-(limit - 120):]!r}")
        return (f"kind: {self.kind}\ntemplate: {shown}\nitems: {self.items!r}\n"
                f"blocks: {self.blocks!r}")


# Tag parts ------------------------------------------------------------------

def placeholder(rng):
    key = rng.choice(KEYS + [rng.choice(TEXT)])
    close = rng.choice([b"%]", b"%]", b"%]", b"%", b"%)", b""])
    return b"[%" + key + close


def section_open(rng):
    keyword = rng.choice([b"block", b"block", b"bloc", b"blo", b"b", b"", b"blocks",
                          b"Block", b"block\0x", b"xblock", b"bl ock"])
    name = rng.choice(NAMES)
    quoting = rng.choice(["none", "none", "both", "open", "close", "one", "two"])
    if quoting == "both":
        name = b'"' + name + b'"'
    elif quoting == "open":
        name = b'"' + name
    elif quoting == "close":
        name = name + b'"'
    elif quoting == "one":
        name = b'"'
    elif quoting == "two":
        name = b'""'
    separator = rng.choice([b"=", b"=", b"=", b" ", b"=="])
    close = rng.choice([b"%]\n", b"%]\n", b"%]\r\n", b"%]", b"%", b"%]x", b""])
    return b"[%%" + keyword + separator + name + close


def section_close(rng):
    return rng.choice([b"[%%end%]\n", b"[%%end%]\n", b"[%%end%]\r\n", b"[%%end%]",
                       b"[%%/%]", b"[%%e%]", b"[%%end", b"[%%%]", b"[%%end%]e%]"])


def text(rng, n):
    return b"".join(rng.choice(TEXT + RULE_BYTES) for _ in range(n))


def tag_soup(rng, parts):
    out = []
    for _ in range(parts):
        r = rng.random()
        if r < 0.3:
            out.append(placeholder(rng))
        elif r < 0.45:
            out.append(section_open(rng))
        elif r < 0.6:
            out.append(section_close(rng))
        elif r < 0.7:
            out.append(rng.choice(RULE_BYTES))
        elif r < 0.8:
            out.append(rng.choice([b"\n", b"\r\n"]))
        else:
            out.append(text(rng, rng.randint(1, 6)))
    return b"".join(out)


def section(rng):
    """A well-formed section, maybe with placeholders and odd bits inside."""
    body = tag_soup(rng, rng.randint(0, 4)).replace(b"[%%", b"[%")
    return section_open(rng) + body + section_close(rng)


# Items ----------------------------------------------------------------------

def harvested(template):
    """Keys and names as the template spells them, so that lookups hit."""
    keys, names = [], []
    pos = template.find(b"[%")
    while pos >= 0 and len(keys) < 24:
        close = template.find(b"%", pos + 2)
        if close < 0:
            break
        keys.append(template[pos + 2:close])
        equals = template.find(b"=", pos + 2, close + 40)
        if equals >= 0:
            start = equals + 1 + (template[equals + 1:equals + 2] == b'"')
            end = template.find(b"%", start)
            if end >= 0:
                name = template[start:end]
                names.append(name[:-1] if name.endswith(b'"') else name)
        pos = template.find(b"[%", pos + 2)
    return keys, names


def make_items(rng, keys, count):
    return [(rng.choice(keys), rng.choice(VALUES)) for _ in range(count)]


def make_model(rng, template):
    keys, names = harvested(template)
    keys = keys + KEYS
    names = names + NAMES
    items = make_items(rng, keys, rng.randint(0, 6))
    blocks = []
    for _ in range(rng.choice([0, 1, 1, 2, 3, 4])):
        blocks.append((rng.choice(names), make_items(rng, keys, rng.randint(0, 5))))
    return items, blocks


# Case families ----------------------------------------------------------------

def rule_bytes_case(rng):
    n = rng.randint(0, 60)
    alphabet = RULE_BYTES + [b"[%", b"[%%", b"%]", b"a", b"b", b"block", b"="]
    return b"".join(rng.choice(alphabet) for _ in range(n))


def real_tags_case(rng):
    parts = []
    for _ in range(rng.randint(1, 6)):
        parts.append(section(rng) if rng.random() < 0.4 else tag_soup(rng, rng.randint(1, 5)))
    return rng.choice(MARKS[:2] + [b""] * 4) + b"".join(parts)


def filler(rng, n):
    if rng.random() < 0.7:
        return b"." * n
    # Sparse rule bytes in the filler, so that searches run across it.
    out = bytearray(b"." * n)
    for _ in range(rng.randint(1, 8)):
        if n:
            out[rng.randrange(n)] = rng.choice(b"[%e=\"")
    return bytes(out)


def boundary_case(rng):
    """A tagged stretch placed so that it crosses a piece boundary, or ends
    in the last bytes of a piece."""
    mark = rng.choice(MARKS)
    stretch = section(rng) if rng.random() < 0.6 else tag_soup(rng, rng.randint(1, 4))
    boundary = PIECE * rng.choice([1, 1, 1, 2])
    where = rng.choice(["straddle", "straddle", "end", "before"])
    if where == "straddle":
        offset = rng.randint(0, len(stretch) + 1)
    elif where == "end":
        offset = len(stretch) + rng.randint(0, 12)
    else:
        offset = len(stretch) + rng.randint(13, 64)
    lead = boundary - offset
    head = b""
    if rng.random() < 0.3:
        head = section(rng)
    body = head + filler(rng, max(0, lead - len(head))) + stretch
    tail = b"" if rng.random() < 0.4 else tag_soup(rng, rng.randint(1, 4))
    return mark + body + tail


def long_section_case(rng):
    """A section opened in one piece whose end tag lies in the next."""
    mark = rng.choice(MARKS)
    open_tag = section_open(rng)
    before = PIECE - rng.randint(len(open_tag), len(open_tag) + 200)
    body = b" [%n%] " + filler(rng, rng.randint(0, 300))
    return (mark + filler(rng, before) + open_tag + body + section_close(rng)
            + tag_soup(rng, rng.randint(0, 3)))


def mark_case(rng):
    head = rng.choice([b"\xef\xbb\xbf", b"\xef\xbb", b"\xef", b"\xff\xfe", b"\xfe\xff", b"\xff",
                       b"\xfe", b"\xff\xfe\x00\x00", b"\xef\xbb\xbf\xef\xbb\xbf", b""])
    return head + rng.choice([b"", tag_soup(rng, rng.randint(0, 4))])


FAMILIES = [
    (rule_bytes_case, 30),
    (real_tags_case, 40),
    (boundary_case, 4),
    (long_section_case, 1),
    (mark_case, 5),
]


def generate(rng, count):
    kinds = [f for f, weight in FAMILIES for _ in range(weight)]
    cases = []
    for _ in range(count):
        family = rng.choice(kinds)
        template = family(rng)
        items, blocks = make_model(rng, template)
        cases.append(Case(family.__name__, template, items, blocks))
    return cases


# Running --------------------------------------------------------------------

def hexed(raw):
    return raw.hex() if raw else "-"


def case_lines(case, path):
    lines = [f"case {path}"]
    lines += [f"item {hexed(k)} {hexed(v)}" for k, v in case.items]
    for name, items in case.blocks:
        lines.append(f"block {hexed(name)}")
        lines += [f"bitem {hexed(k)} {hexed(v)}" for k, v in items]
    lines.append("build")
    return lines


def read_pages(stream, count):
    pages = []
    for _ in range(count):
        header = stream.readline().split()
        if len(header) != 2:
            raise RuntimeError("driver output ended early")
        ok, length = int(header[0]), int(header[1])
        page = stream.read(length)
        if len(page) != length or stream.read(1) != b"\n":
            raise RuntimeError("driver output is malformed")
        pages.append((ok, page))
    return pages


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def run_batch(command, cases, first_index, keep):
    """Runs cases through both renderers; returns a list of failure texts."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="htmlbuilder-diff-") as work:
        lines = []
        for i, case in enumerate(cases):
            path = os.path.join(work, f"t{i}.html")
            with open(path, "wb") as f:
                f.write(case.template)
            lines += case_lines(case, path)
        case_file = os.path.join(work, "cases.txt")
        with open(case_file, "w") as f:
            f.write("\n".join(lines) + "\n")
        with subprocess.Popen(command + [case_file], stdout=subprocess.PIPE) as proc:
            pages = read_pages(proc.stdout, len(cases))
            proc.stdout.close()
            if proc.wait() != 0:
                raise RuntimeError(f"driver exited with status {proc.returncode}")
        for i, (case, (ok, page)) in enumerate(zip(cases, pages)):
            expected = refmodel.render(case.template, case.items, case.blocks)
            if ok == 1 and page == expected:
                continue
            at = first_difference(page, expected)
            text = (f"case {first_index + i}: "
                    + ("build failed" if ok != 1 else
                       f"pages differ at byte {at} (library {len(page)} bytes, model "
                       f"{len(expected)} bytes)\n  library: {page[max(0, at - 40):at + 40]!r}\n"
                       f"  model:   {expected[max(0, at - 40):at + 40]!r}")
                    + "\n" + case.describe())
            failures.append(text)
            if keep:
                os.makedirs(keep, exist_ok=True)
                stem = os.path.join(keep, f"case{first_index + i}")
                with open(stem + ".html", "wb") as f:
                    f.write(case.template)
                with open(stem + ".txt", "w") as f:
                    f.write("\n".join(case_lines(case, stem + ".html")) + "\n")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--emulator", help="runs a cross-built driver, e.g. wine")
    parser.add_argument("--cases", type=int,
                        default=int(os.environ.get("HTMLBUILDER_DIFF_CASES", "30000")))
    parser.add_argument("--seed", type=int,
                        default=int(os.environ.get("HTMLBUILDER_DIFF_SEED", "1")))
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--keep", help="directory for the failing cases")
    args = parser.parse_args()

    # The hand-worked pages first, then the generated cases.
    cases = [Case("worked", t, items, blocks) for _, t, items, blocks, _ in WORKED]
    cases += generate(random.Random(args.seed), args.cases)
    batch = max(1, (len(cases) + args.jobs * 4 - 1) // (args.jobs * 4))
    failures = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        command = ([args.emulator] if args.emulator else []) + [args.driver]
        futures = [pool.submit(run_batch, command, cases[i:i + batch], i, args.keep)
                   for i in range(0, len(cases), batch)]
        for future in futures:
            failures += future.result()

    kinds = {}
    for case in cases:
        kinds[case.kind] = kinds.get(case.kind, 0) + 1
    summary = ", ".join(f"{k} {n}" for k, n in sorted(kinds.items()))
    print(f"{len(cases)} cases (seed {args.seed}; {summary}), {len(failures)} mismatches")
    for text in failures[:10]:
        print("\n" + text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
