"""Tests of htmlbuild against what a hostile or unusual environment gives it:
output paths that are links, FIFOs or devices, file size limits and signals,
file names that are not UTF-8, and number texts at the edge of JSON.

Environment as for htmlbuild_test.py. Run one case with:
python3 hostile_test.py OutputTargets
"""

import os
import resource
import signal
import stat
import sys
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import PAGE, PAGE_WITHOUT_DATA, ToolCase, run  # noqa: E402


def is_root():
    return os.geteuid() == 0


class OutputTargets(ToolCase):
    def names(self, folder=None):
        return sorted(p.name for p in (folder or self.dir).iterdir())

    def test_links_are_followed_and_their_target_replaced(self):
        # (link, what it points to, the file that gets the page)
        page = self.write("page.html", PAGE)
        (self.dir / "site").mkdir()
        (self.dir / "links").mkdir()
        cases = [
            ("links/rel", "../site/rel.html", "site/rel.html"),
            ("links/abs", str(self.dir / "site" / "abs.html"), "site/abs.html"),
            ("links/hop1", "hop2", "site/chain.html"),
            ("links/dangling", "../site/new.html", "site/new.html"),
        ]
        os.symlink("../site/chain.html", self.dir / "links" / "hop2")
        self.write("site/rel.html", b"old")
        self.write("site/abs.html", b"old")
        self.write("site/chain.html", b"old")
        for link, target, lands in cases:
            os.symlink(target, self.dir / link)
        for link, target, lands in cases:
            with self.subTest(link=link):
                result = run("-o", self.dir / link, page)
                self.assertEqual((result.code, result.err), (0, ""))
                self.assertTrue((self.dir / link).is_symlink())
                self.assertEqual((self.dir / lands).read_bytes(), PAGE_WITHOUT_DATA)
        self.assertEqual(self.names(self.dir / "site"),
                         ["abs.html", "chain.html", "new.html", "rel.html"])
        self.assertEqual(self.names(self.dir / "links"),
                         ["abs", "dangling", "hop1", "hop2", "rel"])

    def test_a_replaced_link_target_keeps_its_permissions(self):
        target = self.write("target.html", b"old")
        target.chmod(0o600)
        os.symlink("target.html", self.dir / "link")
        self.assertEqual(run("-o", self.dir / "link", self.write("p.html", PAGE)).code, 0)
        self.assertEqual(stat.S_IMODE(target.stat().st_mode), 0o600)

    def test_a_loop_of_links_is_an_output_error(self):
        os.symlink("b", self.dir / "a")
        os.symlink("a", self.dir / "b")
        result = run("-o", self.dir / "a", self.write("p.html", PAGE))
        self.assertUsageOrDataError(result, str(self.dir / "a"), "symbolic links")
        self.assertTrue((self.dir / "a").is_symlink())

    def test_a_fifo_is_written_through(self):
        fifo = self.dir / "pipe"
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
        reader.start()
        result = run("-o", fifo, self.write("p.html", PAGE))
        reader.join(timeout=30)
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual(received, [PAGE_WITHOUT_DATA])
        self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))
        self.assertEqual(self.names(), ["p.html", "pipe"])

    @unittest.skipUnless(is_root(), "making device nodes needs root")
    def test_devices_are_written_through_and_their_errors_reported(self):
        # (name, major, minor, expected exit code, fragment of the error)
        cases = [("null", 1, 3, 0, ""), ("full", 1, 7, 2, "No space left on device")]
        page = self.write("p.html", PAGE)
        for name, major, minor, code, reason in cases:
            with self.subTest(device=name):
                node = self.dir / name
                os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(major, minor))
                result = run("-o", node, page)
                self.assertEqual(result.code, code, result.err)
                self.assertIn(reason, result.err)
                if code == 2:
                    self.assertIn(f"cannot write '{node}'", result.err)
                self.assertTrue(stat.S_ISCHR(node.lstat().st_mode))
        self.assertEqual(self.names(), ["full", "null", "p.html"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
