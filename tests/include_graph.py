"""Fails when a source folder includes a folder above it.

The library's folders go one way, check -> render -> escape -> text, with
model (and the platform, included as <cpp/...>) below them all; the tool's
go cli -> serve -> site -> page -> files. A file may include its own folder
and any folder below it. Usage: include_graph.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

# Each tree: where it is, how its includes are spelled, its folders from the
# bottom up.
TREES = [
    ("src", "", ["model", "text", "escape", "render", "check"]),
    ("tools/htmlbuild", "htmlbuild/", ["files", "page", "site", "serve", "cli"]),
]

def back_includes(root):
    """(file, line number, included folder) for each include of a higher folder."""
    found = []
    for tree, prefix, order in TREES:
        rank = {folder: i for i, folder in enumerate(order)}
        include = re.compile(r'\s*#\s*include\s+"' + re.escape(prefix) + r'([A-Za-z_]+)/')
        for folder in order:
            for path in sorted((root / tree / folder).rglob("*")):
                if path.suffix not in (".h", ".cpp"):
                    continue
                for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                    match = include.match(line)
                    if match is None:
                        continue
                    target = match.group(1)
                    if target != folder and rank.get(target, len(order)) >= rank[folder]:
                        found.append((path.relative_to(root).as_posix(), number, target))
    return found


def main():
    root = Path(sys.argv[1])
    found = back_includes(root)
    for file, number, target in found:
        print(f"{file}:{number}: includes {target}/, a folder above its own")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
