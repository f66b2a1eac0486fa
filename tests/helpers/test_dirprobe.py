"""dirprobe: selected status fields of many files, changed files, and
directory listing with optional status dictionaries."""
import io
import os
import shutil
import sys
import tempfile
import unittest

import dirprobe

OPTIMIZED_TOO = True

Y2040 = 2208988800  # 2040-01-01 00:00:00 UTC


def wrapped_mtime(ns):
    seconds, rest = divmod(ns, 10**9)
    whole = ((seconds & 0xFFFFFFFF) ^ 0x80000000) - 0x80000000
    return whole + (rest // 100) * 100 * 1e-9


class TreeCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dirprobe-")
        self.addCleanup(self.cleanup)

    def cleanup(self):
        for root, dirs, files in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir)

    def make(self, rel, data=b"", mode=None):
        p = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def mkdir(self, rel, mode=None):
        p = os.path.join(self.dir, rel)
        os.makedirs(p, exist_ok=True)
        if mode is not None:
            os.chmod(p, mode)
        return p


class StatFileSeqTest(TreeCase):
    def test_size_or_default(self):
        a = self.make("a", b"12345")
        self.assertEqual(dirprobe.StatFileSeq([a, os.path.join(self.dir, "missing")], 6, -1), [5, -1])

    def test_modes(self):
        cases = [(self.make("rw"), 33206), (self.make("ro", mode=0o444), 33060),
                 (self.mkdir("d"), 16895), (self.mkdir("rod", mode=0o555), 16749),
                 (self.make("owner-ro", mode=0o466), 33060)]
        names = [p for p, _ in cases]
        self.assertEqual(dirprobe.StatFileSeq(names, 0, None), [m for _, m in cases])

    def test_modification_times_wrap_at_32_bits(self):
        cases = [1700000000 * 10**9 + 123456789, Y2040 * 10**9 + 500, 2**31 * 10**9, (2**31 - 1) * 10**9]
        names = []
        for i, ns in enumerate(cases):
            p = self.make("t%d" % i)
            os.utime(p, ns=(ns, ns))
            names.append(p)
        values = dirprobe.StatFileSeq(names, 8, None)
        for ns, value in zip(cases, values):
            self.assertAlmostEqual(value, wrapped_mtime(ns), places=6)
        self.assertLess(values[1], 0)  # 2040
        self.assertLess(values[2], 0)

    def test_tuple_of_fields_and_hidden_flag(self):
        plain = self.make("plain", b"ab")
        hidden = self.make(".secret", b"abc")
        os.utime(plain, ns=(10**18, 10**18))
        result = dirprobe.StatFileSeq((plain, hidden), (0, 8, 6, dirprobe.HIDDEN), "none")
        self.assertEqual(result[0], (33206, wrapped_mtime(10**18), 2, False))
        self.assertEqual(result[1][3], True)
        self.assertEqual(dirprobe.StatFileSeq([os.path.join(self.dir, "no")], (0, 8), "none"), ["none"])

    def test_bytes_names(self):
        p = self.make("\u00e9t\u00e9", b"xyz")
        self.assertEqual(dirprobe.StatFileSeq([p.encode("utf-8")], 6, None), [3])

    def test_undecodable_bytes_are_reported_and_replaced(self):
        saved = sys.stderr
        sys.stderr = io.StringIO()
        try:
            result = dirprobe.StatFileSeq([b"/no/such/\xff"], 6, "default")
            text = sys.stderr.getvalue()
        finally:
            sys.stderr = saved
        self.assertEqual(result, ["default"])
        self.assertIn("UnicodeDecodeError", text)
        self.assertIn("Input string is: b'/no/such/\\xff'\n", text)

    def test_argument_errors(self):
        a = self.make("a")
        cases = [
            ((42, 6, None), TypeError, "file_seq must be a sequence"),
            (({a: 1}, 6, None), TypeError, "file_seq must be a sequence"),
            (([a, 3], 6, None), TypeError, "every element of seq must be a string"),
            (([a], 1, None), IndexError, "Unsupported stat index"),
            (([a], (0, 7), None), IndexError, "Unsupported stat index"),
            (([a], 6.0, None), TypeError, "integer"),
            (([a], "6", None), TypeError, ""),
        ]
        for args, exc, text in cases:
            with self.subTest(args=args):
                with self.assertRaises(exc) as cm:
                    dirprobe.StatFileSeq(*args)
                self.assertIn(text, str(cm.exception))

    def test_module_attributes(self):
        self.assertEqual(dirprobe.HIDDEN, -2)
        self.assertIs(dirprobe.stat, os.stat)
        self.assertIs(dirprobe.lstat, os.lstat)


class StatAndCompareTest(TreeCase):
    def test_changed_files_only(self):
        a = self.make("a", b"1")
        b = self.make("b", b"22")
        c = self.make("c", b"333")
        missing = os.path.join(self.dir, "missing")
        result = dirprobe.StatAndCompareFileSeq([a, b, c, missing], 6, -1, [1, 5, 3, 7])
        self.assertEqual(result, [(b, 2, 5), (missing, -1, 7)])

    def test_short_old_list_compares_with_the_default(self):
        a = self.make("a")
        b = self.make("b")
        os.utime(b, (1000, 1000))
        old = dirprobe.StatFileSeq([a], 8, 0.0)
        self.assertEqual(dirprobe.StatAndCompareFileSeq([a, b], 8, 0.0, old), [(b, 1000.0, 0.0)])
        self.assertEqual(dirprobe.StatAndCompareFileSeq([a, b], 8, 1000.0, old), [])

    def test_errors(self):
        a = self.make("a")

        class Angry:
            def __ne__(self, other):
                raise ValueError("no comparing")

        with self.assertRaisesRegex(TypeError, "old_val_seq must be a sequence"):
            dirprobe.StatAndCompareFileSeq([a], 6, None, 5)
        with self.assertRaisesRegex(TypeError, "file_seq must be a sequence"):
            dirprobe.StatAndCompareFileSeq(None, 6, None, [])
        with self.assertRaisesRegex(ValueError, "no comparing"):
            dirprobe.StatAndCompareFileSeq([a], 6, None, [Angry()])


class ListFilesAndDirsTest(TreeCase):
    def test_missing_and_empty_folders(self):
        with self.assertRaises(OSError):
            dirprobe.ListFilesAndDirs(os.path.join(self.dir, "nope"), 1, 1)
        with self.assertRaises(OSError):
            dirprobe.ListFilesAndDirs(self.make("file"), 0, 0)
        self.assertEqual(dirprobe.ListFilesAndDirs(self.mkdir("empty"), 1, 1), ([], []))

    def test_recursion_is_depth_first(self):
        for rel in ("f1", "A/fa", "A/A1/fa1", "B/fb", "C/C1/C2/fc"):
            self.make(rel)
        files, dirs = dirprobe.ListFilesAndDirs(self.dir, 1, 0)
        j = lambda *p: os.path.join(self.dir, *p)
        self.assertCountEqual(files, [j("f1"), j("A/fa"), j("A/A1/fa1"), j("B/fb"), j("C/C1/C2/fc")])
        self.assertCountEqual(dirs, [j("A"), j("A/A1"), j("B"), j("C"), j("C/C1"), j("C/C1/C2")])
        self.assertEqual(dirs[dirs.index(j("A")) + 1], j("A/A1"))
        self.assertEqual(dirs[dirs.index(j("C")) + 1:dirs.index(j("C")) + 3], [j("C/C1"), j("C/C1/C2")])
        files, dirs = dirprobe.ListFilesAndDirs(self.dir, 0, 0)
        self.assertEqual((sorted(files), sorted(dirs)), ([j("f1")], [j("A"), j("B"), j("C")]))

    def test_hidden_entries_and_status_dictionary(self):
        self.make(".hidden", b"123")
        self.make("Shown.TXT", b"12345")
        self.make(".hdir/inner")
        files, dirs = dirprobe.ListFilesAndDirs(self.dir, 1, 0)
        self.assertEqual(files, [os.path.join(self.dir, "Shown.TXT")])
        self.assertEqual(dirs, [])
        stats = {}
        files, dirs = dirprobe.ListFilesAndDirs(self.dir, 1, 1, stats, dirprobe.HIDDEN)
        self.assertEqual(len(files), 3)
        self.assertEqual(stats, {os.path.join(self.dir, ".hidden").lower(): True,
                                 os.path.join(self.dir, "shown.txt").lower(): False,
                                 os.path.join(self.dir, ".hdir").lower(): True,
                                 os.path.join(self.dir, ".hdir", "inner").lower(): False})
        sizes = {}
        dirprobe.ListFilesAndDirs(self.dir, 0, 1, sizes, (6, 0))
        self.assertEqual(sizes[os.path.join(self.dir, "shown.txt")], (5, 33206))
        untouched = {}
        dirprobe.ListFilesAndDirs(self.dir, 0, 1, untouched)
        self.assertEqual(untouched, {})

    def test_link_cycle_is_not_followed(self):
        self.make("sub/f")
        os.symlink("..", os.path.join(self.dir, "sub", "up"))
        files, dirs = dirprobe.ListFilesAndDirs(self.dir, 1, 0)
        self.assertEqual(files, [os.path.join(self.dir, "sub", "f")])
        self.assertCountEqual(dirs, [os.path.join(self.dir, "sub"), os.path.join(self.dir, "sub", "up")])

    def test_argument_errors(self):
        with self.assertRaisesRegex(TypeError, "pathname must be an unicode instance"):
            dirprobe.ListFilesAndDirs(42, 0, 0)
        with self.assertRaisesRegex(IndexError, "Unsupported stat index"):
            dirprobe.ListFilesAndDirs(self.dir, 0, 0, {}, 3)
        self.make("x")
        files, _ = dirprobe.ListFilesAndDirs(self.dir.encode(), 0, 0)
        self.assertEqual(files, [os.path.join(self.dir, "x")])


if __name__ == "__main__":
    unittest.main()
