"""scripts/discover_pytests.py: the test methods of a file's own test classes,
those they take from a base class of the same file, and those of a mixin
imported by name from a module of the same folder; never the classes a file
imports."""
import os
import shutil
import tempfile
import unittest

import scripts_support  # noqa: F401  (puts scripts/ on the path)
import discover_pytests

SUPPORT = '''
class Chunks:
    def test_part_0(self):
        self.check(0)

    def test_part_1(self):
        self.check(1)


class SharedTest(unittest.TestCase):
    def test_shared(self):
        pass
'''


class TestIdsTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="discover-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.write("demo_support.py", "import unittest\n" + SUPPORT)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w", encoding="utf-8") as f:
            f.write(text)
        return os.path.join(self.dir, name)

    def test_ids(self):
        # (test file text, expected (class, method) pairs)
        cases = [
            ("import unittest\nfrom demo_support import Chunks\n\n"
             "class Lib(Chunks, unittest.TestCase):\n    def check(self, k):\n        pass\n",
             [("Lib", "test_part_0"), ("Lib", "test_part_1")]),
            ("import unittest\nfrom demo_support import Chunks as Parts\n\n"
             "class Lib(Parts, unittest.TestCase):\n    def test_own(self):\n        pass\n",
             [("Lib", "test_own"), ("Lib", "test_part_0"), ("Lib", "test_part_1")]),
            ("import unittest\nfrom demo_support import SharedTest\n", []),
            ("import unittest\n\nclass Base(unittest.TestCase):\n    def test_a(self):\n        pass\n\n"
             "class Derived(Base):\n    def test_b(self):\n        pass\n",
             [("Base", "test_a"), ("Derived", "test_a"), ("Derived", "test_b")]),
            ("import unittest\nfrom missing_support import Chunks\n\n"
             "class Lib(Chunks, unittest.TestCase):\n    def test_own(self):\n        pass\n",
             [("Lib", "test_own")]),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                path = self.write("test_demo.py", text)
                got = sorted((cls, method) for _, cls, method, _ in discover_pytests.test_ids(path))
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
