"""The base order of library classes against the runtime's: for classes
whose bases all stand in the same module, fAllBaseDetailsList names the
classes of __mro__[1:] in order (object and other modules' classes left out)
and fImmediateBaseList follows __bases__; with the builtins file known,
object too, and for classes without bases as well."""
import unittest

from duderuro import namefacts as nf
from duderuro import reasonnotes as rn

import source_records
from reasonnotes_support import LIBRARY_SAMPLE, builtins_engine, library_classes


def same_module_bases(cls, node):
    """Whether every base of the class is `object` or a class of its module
    written by its plain name."""
    texts = [getattr(b, 'id', None) for b in node.bases]
    if node.keywords or len(texts) != len(cls.__bases__):
        return False
    for text, base in zip(texts, cls.__bases__):
        if text != base.__name__:
            return False
        if base is not object and base.__module__ != cls.__module__:
            return False
    return all(c is object or c.__module__ == cls.__module__ for c in cls.__mro__)


def depth_first(cls):
    out = []
    for base in cls.__bases__:
        for c in [base] + depth_first(base):
            if c not in out:
                out.append(c)
    return out


class MroOracleTest(unittest.TestCase):
    def each_class(self, with_memo=False):
        """(module name, class, its ast node, a details store of its module,
        the module's location) of each class of the sample's modules that
        import here."""
        for module_name in LIBRARY_SAMPLE:
            try:
                path, source, classes = library_classes(module_name)
            except ImportError:
                continue
            loc, recs = source_records.records_for_source(path, source)
            store = rn._CDetailsStoreImpl(builtins_engine(recs, with_memo=with_memo), None)
            try:
                for cls, node in classes:
                    yield module_name, cls, node, store, loc
            finally:
                store.destroy()

    def test_search_order_follows_the_runtime(self):
        checked = diamonds = 0
        for module_name, cls, node, store, loc in self.each_class():
            if not same_module_bases(cls, node):
                continue
            with self.subTest(module=module_name, cls=cls.__name__):
                d = store.GetDetails(nf.Scope(loc, cls.__name__), None)
                self.assertIsNotNone(d)
                expected = [c.__name__ + '|0|' for c in cls.__mro__[1:] if c is not object]
                got = [b.fDefinedScopeName for b in d.fAllBaseDetailsList if b.fDefinedScopeName != 'object|0|']
                self.assertEqual(got, expected)
                self.assertTrue(d.fAllBasesResolved)
                self.assertEqual([t for t, _ in d.fImmediateBaseList], [b.__name__ for b in cls.__bases__])
                self.assertEqual([b.fDefinedScopeName for _, b in d.fImmediateBaseList],
                                 [b.__name__ + '|0|' for b in cls.__bases__])
                checked += 1
                diamonds += depth_first(cls) != list(cls.__mro__[1:])
        self.assertGreater(checked, 100)
        # The sample holds hierarchies where C3 and a depth-first walk differ.
        self.assertGreater(diamonds, 0)

    def test_with_the_builtins_known_object_ends_every_order(self):
        # Classes without bases too: the whole __mro__[1:], object last.
        checked = without_bases = 0
        for module_name, cls, node, store, loc in self.each_class(with_memo=True):
            if (node.bases or node.keywords) and not same_module_bases(cls, node):
                continue
            with self.subTest(module=module_name, cls=cls.__name__):
                d = store.GetDetails(nf.Scope(loc, cls.__name__), None)
                self.assertEqual([b.fDefinedScopeName for b in d.fAllBaseDetailsList],
                                 [c.__name__ + '|0|' for c in cls.__mro__[1:]])
                self.assertTrue(d.fAllBasesResolved)
                self.assertEqual([b.fDefinedScopeName for _, b in d.fImmediateBaseList],
                                 [b.__name__ + '|0|' for b in cls.__bases__])
                checked += 1
                without_bases += not node.bases
        self.assertGreater(checked, 120)
        self.assertGreater(without_bases, 20)


if __name__ == '__main__':
    unittest.main()
