"""Name records and URL terms on real source: the scopes that symtable finds
in a sample of standard-library modules, interned through Scope, and the
encoded URL of every standard-library file."""
import os
import symtable
import sysconfig
import unittest

from duderuro import namefacts as nf
from namefacts_support import sample_sources, scope_paths
from trelbase.location import CreateFromName

ALLOWED = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._/~+!%")


def stdlib_files():
    root = sysconfig.get_paths()["stdlib"]
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            yield os.path.join(folder, name)


class SymtableScopesTest(unittest.TestCase):

    def test_every_scope_is_one_record_following_the_nesting(self):
        checked = 0
        for file_name, source in sample_sources():
            loc = CreateFromName(file_name)
            top = symtable.symtable(source, file_name, "exec")
            kept = []  # records stay alive, so identity is meaningful
            for path in scope_paths(top):
                plain = ".".join(path)
                indexed = ".".join(name + "|0|" for name in path)
                with self.subTest(file=file_name, scope=plain):
                    s = nf.Scope(loc, plain)
                    kept.append(s)
                    self.assertIs(nf.Scope(loc, indexed), s)
                    self.assertEqual(s.name, indexed)
                    chain = []
                    parent = s.Parent()
                    while parent is not None:
                        chain.append(parent)
                        parent = parent.Parent()
                    expected = [nf.Scope(loc, ".".join(path[:n])) for n in range(len(path) - 1, -1, -1)]
                    self.assertEqual(len(chain), len(expected))
                    for got, want in zip(chain, expected):
                        self.assertIs(got, want)
                    self.assertTrue(chain[-1].IsTopLevelModule())
                    self.assertEqual(s.LeafName(), path[-1])
                checked += 1
        self.assertGreater(checked, 500)


class UrlTermsTest(unittest.TestCase):

    def check_round_trip(self, url):
        encoded = nf.EncodeUrl(url)
        self.assertLessEqual(set(encoded), ALLOWED, url)
        self.assertEqual(nf.DecodeUrl(encoded), url.encode(), url)
        popped, rest = nf.PopLeadingPrefixes(b":u" + encoded + b" :cC()")
        self.assertEqual((popped, rest), ([b":u" + encoded], b":cC()"), url)

    def test_every_standard_library_file(self):
        count = 0
        for path in stdlib_files():
            self.check_round_trip(CreateFromName(path).fUrl)
            self.check_round_trip("file://" + path)
            count += 1
        self.assertGreater(count, 1000)

    def test_paths_with_blanks_tildes_colons_and_non_ascii(self):
        count = 0
        for n, path in enumerate(stdlib_files()):
            if n % 7:
                continue
            head, tail = os.path.split(path)
            for changed in (os.path.join(head, "a b " + tail), os.path.join(head + "~old", tail),
                            os.path.join(head, "C:" + tail), os.path.join(head, "é ü:ß~" + tail),
                            os.path.join(head, "%41+!" + tail)):
                self.check_round_trip("file://" + changed)
                self.check_round_trip("file:" + changed)
            count += 1
        self.assertGreater(count, 100)


if __name__ == "__main__":
    unittest.main()
