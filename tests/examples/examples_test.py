"""The README's C++ examples: run as a user runs them, and shown as they are.

Environment: LIST_FILES and ESCAPE_TEXT (the built examples), SOURCE_DIR.
Run one case with: python3 examples_test.py Examples
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("SOURCE_DIR", Path(__file__).parents[2]))


class Examples(unittest.TestCase):
    def test_file_list_shows_the_names_a_user_chose_as_text(self):
        with tempfile.TemporaryDirectory(prefix="list-files-") as parent:
            folder = Path(parent) / "a&b"
            folder.mkdir()
            # A file name holds no "/", so no "</script>": an <img> runs script too.
            for name in ("<img src=x onerror=alert(1)>", "C++ & templates.txt", "it's.txt"):
                (folder / name).write_bytes(b"")
            done = subprocess.run([os.environ["LIST_FILES"], str(SOURCE / "examples" / "list.html"),
                                   str(folder)], capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        page = done.stdout.decode()
        self.assertIn("<li>&lt;img src=x onerror=alert(1)&gt;</li>\n"
                      "<li>C++ &amp; templates.txt</li>\n"
                      "<li>it&#39;s.txt</li>\n", page)
        self.assertIn("<h1>Files in " + str(Path(parent) / "a&amp;b") + "</h1>", page)
        self.assertNotIn("<img", page)

    def test_escape_text_prints_what_its_comments_say(self):
        done = subprocess.run([os.environ["ESCAPE_TEXT"]], capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"34 units; C++ &amp; templates; it&#39;s\n")


class Readme(unittest.TestCase):
    def test_shown_examples_are_the_built_files(self):
        # A code block right after "<!-- examples/NAME -->" shows that file whole.
        readme = (SOURCE / "README.md").read_text(encoding="utf-8")
        shown = re.findall(r"<!-- (examples/[\w./-]+) -->\n```\w*\n(.*?)```\n", readme, re.S)
        self.assertTrue(shown, "no example marked in the README")
        for name, code in shown:
            with self.subTest(example=name):
                self.assertEqual(code, (SOURCE / name).read_text(encoding="utf-8"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
