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
import subprocess
import sys
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from htmlbuild_test import PAGE, PAGE_WITHOUT_DATA, TOOL, Run, ToolCase, run  # noqa: E402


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
                self.assertBuilt(result)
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
        self.assertBuilt(result)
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


class Signals(ToolCase):
    def setUp(self):
        super().setUp()
        self.page = self.write("big.html", b"x" * 300000)
        self.out = self.write("out.html", b"the old page")
        self.before = sorted(p.name for p in self.dir.iterdir())

    def assertOldFileAndNoTemporary(self):
        self.assertEqual(self.out.read_bytes(), b"the old page")
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), self.before)

    def test_a_file_size_limit_is_a_write_error(self):
        # What `ulimit -f 100` does, with the signal's default disposition.
        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (102400, 102400))

        result = run("-o", self.out, self.page, preexec=limit_file_size)
        self.assertUsageOrDataError(result, f"cannot write '{self.out}'", "File too large")
        self.assertOldFileAndNoTemporary()

    def test_standard_output_keeps_a_leading_part_when_a_write_fails(self):
        page_bytes = b"".join(b"%06d\n" % i for i in range(50000))
        page = self.write("numbered.html", page_bytes)
        sink = self.dir / "stdout.txt"

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (102400, 102400))

        with open(sink, "wb") as out:
            done = subprocess.run([TOOL, str(page)], stdout=out, stderr=subprocess.PIPE,
                                  preexec_fn=limit_file_size, timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"cannot write the page to standard output: File too large", done.stderr)
        self.assertEqual(sink.read_bytes(), page_bytes[:102400])

    @unittest.skipUnless("HTMLBUILD_RAISE_HOOK" in os.environ, "needs the preloaded fsync hook")
    def test_a_signal_while_the_file_is_written_removes_it(self):
        names = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGPIPE", "SIGALRM", "SIGUSR1",
                 "SIGUSR2", "SIGXCPU", "SIGABRT", "SIGSEGV", "SIGBUS", "SIGFPE"]
        cwd = self.dir / "cwd"  # where a core file would go
        cwd.mkdir()
        self.before = sorted(p.name for p in self.dir.iterdir())
        for name in names:
            number = getattr(signal, name)
            with self.subTest(signal=name):
                result = self.run_stopped_by(number, cwd, signal.SIG_DFL)
                self.assertEqual(result.code, -number, result.err)
                self.assertOldFileAndNoTemporary()

    @unittest.skipUnless("HTMLBUILD_RAISE_HOOK" in os.environ, "needs the preloaded fsync hook")
    def test_a_signal_the_caller_ignores_stays_ignored(self):
        result = self.run_stopped_by(signal.SIGHUP, self.dir, signal.SIG_IGN)
        self.assertBuilt(result)
        self.assertEqual(self.out.read_bytes(), b"x" * 300000)

    def run_stopped_by(self, number, cwd, disposition):
        def defaults():
            signal.signal(number, disposition)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        env = dict(os.environ, LD_PRELOAD=os.environ["HTMLBUILD_RAISE_HOOK"],
                   HTMLBUILD_RAISE_AT_FSYNC=str(int(number)))
        done = subprocess.run([TOOL, "-o", str(self.out), str(self.page)], capture_output=True,
                              cwd=cwd, env=env, preexec_fn=defaults, timeout=60)
        return Run(done)


class RawFileNames(ToolCase):
    """File names that are not UTF-8 reach the file they name."""

    def raw(self, name):
        return os.fsencode(self.dir) + b"/" + name

    def run_raw(self, *args):
        done = subprocess.run([os.fsencode(TOOL), *args], capture_output=True, timeout=60)
        return Run(done)

    def test_template_data_and_output_names_keep_their_bytes(self):
        page = self.raw(b"lat\xe9.html")
        data = self.raw(b"d\xff.json")
        out = self.raw(b"o\xed\xb2\x80.html")
        Path(os.fsdecode(page)).write_bytes(b"[%v%]")
        Path(os.fsdecode(data)).write_bytes(b'{"v": "ok"}')
        result = self.run_raw(b"-o", out, page, data)
        self.assertBuilt(result)
        self.assertEqual(Path(os.fsdecode(out)).read_bytes(), b"ok")

    def test_messages_show_the_bytes_of_a_name_as_escapes(self):
        page = self.raw(b"p.html")
        Path(os.fsdecode(page)).write_bytes(b"[%v%]")
        shown = os.fsencode(self.dir).decode() + "/"
        cases = [
            ([page, self.raw(b"d\xff.json")], f"cannot read {shown}d\\xFF.json: No such file"),
            ([b"-o", self.raw(b"n\xe9/o.html"), page], f"'{shown}n\\xE9/': No such file"),
            ([self.raw(b"gone\xe9.html")], f"the build of '{shown}gone\\xE9.html' failed"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                result = self.run_raw(*args)
                self.assertIn(fragment, result.err)

    def test_the_error_template_is_found_in_a_raw_data_dir(self):
        data_dir = self.raw(b"data\xe9")
        os.mkdir(data_dir)
        Path(os.fsdecode(data_dir + b"/builderr_en.template")).write_bytes(b"E: [%errmsg%]")
        result = self.run_raw(b"--data-dir", data_dir, self.raw(b"gone\xe9.html"))
        self.assertEqual(result.code, 1, result.err)
        shown = os.fsencode(self.dir) + b"/gone\\xE9.html"
        # The error template shows the message as HTML text: ' is &#39;.
        self.assertEqual(result.out,
                         b"E: cannot open &#39;" + shown + b"&#39;: No such file or directory")


class NumberTexts(ToolCase):
    def test_numbers_keep_their_text_at_any_size(self):
        big = "9" * 401
        cases = [
            ('-0', "-0"), ('1e400', "1e400"), ('-1e400', "-1e400"), ('1E+999', "1E+999"),
            (big, big), ('-' + big + '.5e-3', '-' + big + '.5e-3'), ('1.50', "1.50"),
            ('0.0e-0', "0.0e-0"), ('-9223372036854775809', "-9223372036854775809"),
        ]
        page = self.write("n.html", b"[[%v%]]")
        for text, expected in cases:
            with self.subTest(text=text[:20]):
                result = run(page, "-", stdin=('{"v": %s}' % text).encode())
                self.assertBuilt(result)
                self.assertEqual(result.out.decode(), "[" + expected + "]")

    def test_each_number_gets_its_own_text_among_strings_and_blocks(self):
        # Digits, quotes and escapes inside strings are no numbers. Escaping
        # is off, so that the values are seen as the data gives them.
        data = ('\ufeff{"s": "a\\"1e400 -0\\\\", "a": -0, "rows": [{"x": 1e400, "y": "2"},'
                ' {"x":-1.0E-0}], "b": 1e999}')
        page = self.write("p.html", b"[%s%]|[%a%]|[%b%]\n[%%block=rows%]\n[%x%],[%y%];\n[%%end%]\n")
        result = run("--escape", "none", page, "-", stdin=data.encode())
        self.assertBuilt(result)
        self.assertEqual(result.out.decode(), 'a"1e400 -0\\|-0|1e999\n1e400,2;\n-1.0E-0,[%y%];\n')

    def test_a_number_out_of_place_is_still_an_error_at_its_place(self):
        cases = [
            (b'[1e400 1]', ": $: the top level must be an object"),
            (b'{"a": [{"x": 1}, 1e400]}', ": $.a[1]: a block must be an object, as the list's first member is, not a number"),
            (b'{"a": 1e}', ":1:9: malformed JSON: syntax error"),
            (b'{1e400: 1}', ":1:6: malformed JSON: syntax error while parsing object key"),
            (b'{"a": 1e400x}', ":1:12: malformed JSON: syntax error"),
        ]
        page = self.write("p.html", PAGE)
        for text, fragment in cases:
            with self.subTest(data=text):
                data = self.write("bad.json", text)
                self.assertUsageOrDataError(run(page, data), f"{data}{fragment}")

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=1)
