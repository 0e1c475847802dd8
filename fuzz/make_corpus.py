#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus into fuzz/corpus/.

Each seed is a template from the test suite, wrapped in the target's input
layout (flags, shift, recipe, template) in a few variants: as it is, behind a
byte-order mark, straddling the first 65,536-byte piece boundary, and once at
the start and again across a boundary. Rerun after adding templates; file names are stable.
"""
import hashlib
import os
import sys

TEMPLATES = [
    b"plain <b>text</b>\n",
    b"Hi [%name%]!",
    b"a[%x%]b",
    b"a[%x%)b",
    b"a[%x%",
    b"a[%x [%y%] b",
    b"[[%x%]",
    b"[ %x%]",
    b"ab[",
    b"[%a[%b%]",
    b"[%a%[%b%]",
    b"[%a%][%b%]",
    b"x[%%]y",
    b"[%caf\xc3\xa9%]",
    b"a\0[%k%]\0",
    b"\xef\xbb\xbfhi [%a%]",
    b"\xff\xfeh\0",
    b"a\xef\xbb\xbf",
    b"T=[%title%]\n[%%block=rows%]\n<[%n%]>\n[%%end%]\ndone\n",
    b"Files:\n[%%block=rows%]\n- [%name%] ([%size%])\n[%%end%]\nDone\n",
    b"[%%=rows%]x[%%end%]",
    b"[%%b=rows%]x[%%end%]",
    b"[%%bloc=rows%]x[%%end%]",
    b"[%%blocks=rows%]x[%%end%]",
    b"[%%Block=rows%]x[%%end%]",
    b"[%%block rows%]",
    b'[%%block="rows"%]x[%%end%]',
    b'[%%block="rows%]x[%%end%]',
    b'[%%block=rows"%]x[%%end%]',
    b"[%%block= rows%]x[%%end%]",
    b"[%%block=%]x[%%end%]",
    b'[%%block=""%]x[%%end%]',
    b'[%%block="%]x[%%end%]',
    b"before [%%block=rows",
    b"a[%%block=rows%][%%end%]b",
    b"[%%block=rows%]x[%%end%]\n",
    b"[%%block=rows%]body[%%/%]skipped e%]after",
    b"[%%block=rows%]\n[%a%[%b%]\n[%%end%]\n",
    b"[%%block=rows%]\n[%a%][%b%] [%missing%] [%open\n[%%end%]\n",
    b"[%%block=rows%]\r\n<[%n%]>\r\n[%%end%]\r\nafter\r\n",
    b"[%%block=a%]x[%%block=b%]y[%%end%]z[%%end%]",
    b"[%%block\0x=rows%]x[%%end%]",
    b"[%%block=rows%]x[%n%]\n[%%end%][%%block=rows%]y[%n%]\n[%%end%]",
    b"[%%block=x[%%end%]",
    b"[%%block=rows%]last[%n%",
    b"A\n[%%block=rows]\n<x>\nB\n",
    b"A[%%block=rows%)x<[%n%]>[%%end%)yB",
    b"A[%%block=rows%][%n%]|[%%end%]|B",
    b"[%%block=rows%]x[%%end%][%n%]",
    b"A[%%block=rows%]x[%zz%[%%end%]yB",
    b"A[%%block=rows%]x<[%[%%end%]yB",
    b"A[%%block=rows%]x<[%n%]>abc",
    b"A[%%block=rows%]x<[%n%]>abcd",
    b"A[%%block=rows%]x<[%n%]>[%%e%]xyz",
    b"A[%%block=rows%]x<[%n%]>abcdefgh[%",
    b"A[%%block=rows%]x<[%n%]>[%%en",
    b"A[%%block=\"",
    b"A[%%",
    b"[%%block=rows%]\n[%n%]:[%v%]:[%e%]:[%zz%]\n[%%end%]\n",
    b"A\n[%%block=rows%]\n<[%n%]>\n[%%/section%]\nB\n",
    # Contextual escaping: refused places, pending "$" and "&", URLs judged whole.
    b'<a href="[%s%]:[%w%]">x</a><a href="javascript:f([%v%])">y</a>',
    b"<script>x=`$[%v%]{1}`; y=`$[%v%]`</script>",
    b'<b onclick="x=`&[%v%]`">&[%n%]</b><iframe srcdoc="<p>&[%v%]"></iframe>',
    b'<script src="[%v%]"></script><img srcset="[%v%] 1x, a.png 2x">'
    b'<meta http-equiv=refresh content="0;url=/x?[%v%]">',
    b'[%%block=rows%]\n:[%v%]<a href="java[%%end%]">',
]

# The example pages and the shipped error template, as they are.
FILES = ["examples/files.html", "examples/welcome.html", "data/builderr_en.template"]


def recipe():
    """Top-level items for the first keys, then blocks that know every key."""
    ops = bytearray()
    for key in range(6):
        ops += bytes([0, key, key + 1])
    for name in range(1, 4):
        ops += bytes([4, name, name])
        ops += bytes([4, name, name + 5])
    ops += bytes([1, 0])  # a block under the empty name
    return bytes(ops)


def seeds(template):
    r = recipe()
    yield bytes([0, 0, 0]) + template
    yield bytes([0, 0, len(r)]) + r + template
    yield bytes([1, 0, len(r)]) + r + template
    for shift in sorted({2, 5, 9, min(255, len(template) // 2)}):
        yield bytes([4, shift, len(r)]) + r + template
    yield bytes([8, 7, len(r)]) + r + template
    yield bytes([14, 3, len(r)]) + r + template


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "corpus")
    os.makedirs(out, exist_ok=True)
    templates = list(TEMPLATES)
    for name in FILES:
        with open(os.path.join(here, "..", name), "rb") as f:
            templates.append(f.read())
    count = 0
    for template in templates:
        for seed in seeds(template):
            name = "seed-" + hashlib.sha1(seed).hexdigest()[:16]
            with open(os.path.join(out, name), "wb") as f:
                f.write(seed)
            count += 1
    print(f"wrote {count} seeds to {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
