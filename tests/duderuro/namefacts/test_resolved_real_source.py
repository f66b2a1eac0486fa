"""Resolved-symbol records on real source: every class scope that symtable
finds in a sample of standard-library modules, as a class record and as an
instance record: its defined name, its interned class scope and the class
names it matches."""
import symtable
import unittest

from duderuro import namefacts as nf
from namefacts_support import sample_sources, scope_paths
from trelbase.location import CreateFromName


class ClassRecordsTest(unittest.TestCase):

    def test_every_class_scope(self):
        checked = 0
        for file_name, source in sample_sources():
            loc = CreateFromName(file_name)
            top = symtable.symtable(source, file_name, "exec")
            for path, kind in scope_paths(top, typed=True):
                if kind != "class":
                    continue
                plain = ".".join(path)
                indexed = ".".join(name + "|0|" for name in path)
                with self.subTest(file=file_name, cls=plain):
                    cls = nf.CreateSingleResolvedForClass(loc, indexed)
                    scope = nf.Scope(loc, plain)
                    self.assertEqual(cls.GetDefinedScopeName(), indexed)
                    self.assertIs(cls.GetClassScope(), scope)
                    # A given name may leave out the leaf's index; the parts before the leaf are
                    # compared as written, so a nested class is named with its parents' indices.
                    given = ".".join([name + "|0|" for name in path[:-1]] + [path[-1]])
                    self.assertTrue(cls.ClassNameMatches(given))
                    self.assertTrue(cls.IsClass(given, True))
                    self.assertIs(cls.ClassNameMatches(plain), len(path) == 1)
                    self.assertEqual(cls.scope_name, ".".join(name + "|0|" for name in path[:-1]))
                    inst = nf.CreateSingleResolvedForInstance(loc, indexed)
                    self.assertIs(inst.GetClassScope(), scope)
                    self.assertEqual(inst.GetInstanceName(), indexed + ":")
                    self.assertTrue(inst.IsInstance(cls_name=given))
                checked += 1
        self.assertGreater(checked, 150)


if __name__ == "__main__":
    unittest.main()
