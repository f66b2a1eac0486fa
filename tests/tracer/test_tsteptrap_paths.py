"""Canonical path names through the module, with real files."""
import os
import shutil
import tempfile
import unittest

import tracer_support

tsteptrap = tracer_support.load()


class CanonicalNamesTest(unittest.TestCase):

    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="tracer_canon_"))
        self.old_cwd = os.getcwd()

    def tearDown(self):
        os.chdir(self.old_cwd)
        shutil.rmtree(self.dir)

    def touch(self, name):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("x = 1\n")
        return path

    def test_register_then_lookup(self):
        src = self.touch("mod.py")
        self.assertEqual(tsteptrap.lookup_canonical_pathname(src), None)
        self.assertEqual(tsteptrap.register_canonical_pathname(src), (src, 1))
        self.assertEqual(tsteptrap.register_canonical_pathname(src), (src, 0))
        self.assertEqual(tsteptrap.lookup_canonical_pathname(src + "c"), src)
        self.assertEqual(tsteptrap.lookup_canonical_pathname(os.path.join(self.dir, ".", "mod.py")), src)

    def test_same_file_under_other_names(self):
        src = self.touch("real.py")
        link = os.path.join(self.dir, "link.py")
        os.link(src, link)
        tsteptrap.register_canonical_pathname(src)
        self.assertEqual(tsteptrap.register_canonical_pathname(link), (src, 1))
        self.assertEqual(tsteptrap.lookup_canonical_pathname(link), src)

    def test_relative_names_use_the_current_directory(self):
        self.touch("rel.py")
        os.chdir(self.dir)
        self.assertEqual(tsteptrap.register_canonical_pathname("sub/../rel.py"), (os.path.join(self.dir, "rel.py"), 1))

    def test_checksums(self):
        a = self.touch("a.py")
        b = self.touch("b.py")
        out = tracer_support.Collector()
        tsteptrap.set_dprintf_file(out, -1, 0)
        tsteptrap.set_dprintf_mask(0x02)
        tsteptrap.register_canonical_pathname(a, "c1")
        tsteptrap.register_canonical_pathname(b, "c1")
        self.assertTrue("Duplicate files for checksum: canonical = '%s'; other = '%s'\n" % (a, b) in out.text())
        missing = os.path.join(self.dir, "missing.py")
        self.assertEqual(tsteptrap.lookup_canonical_pathname(missing, "c1"), a)
        self.assertEqual(tsteptrap.lookup_canonical_pathname(missing, None), None)
        self.assertEqual(tsteptrap.lookup_canonical_pathname(missing, "c2"), None)


if __name__ == "__main__":
    unittest.main()
