"""Importing duderuro.nestfacts: its constants, its classes in set-up order
with their bases, and the outside modules its body keeps."""
import unittest

from duderuro import nestfacts as nf
from trelbase.destroyable import CDestroyable


class ConstantsTest(unittest.TestCase):
    def test_attributes(self):
        self.assertEqual((nf.kFileDoesNotExistMtime, nf.kFileModifiedInMemoryMtime), (0.0, -1.0))
        self.assertIs(type(nf.kFileDoesNotExistMtime), float)
        self.assertIs(nf.kVerifyScopesWritten, False)
        self.assertEqual(nf.kClassInstSuffix, ':')

    def test_c_level_constants_are_not_attributes(self):
        for name in ('kFileWaitingForInspectMtime', 'kFileMtimeNotSpecified', 'kNoChange', 'kInfoChanged',
                     'kIncompleteChanged', 'kEmptyFrozenset'):
            self.assertFalse(hasattr(nf, name), name)

    def test_isbasestring(self):
        from trelbase import objtools
        self.assertEqual([objtools.isbasestring(v) for v in ('x', type('S', (str,), {})('y'), b'x', None)],
                         [True, True, False, False])

    def test_reimport_gives_the_same_module(self):
        import importlib
        again = importlib.import_module('duderuro.nestfacts')
        self.assertIs(again, nf)
        self.assertIs(again.CNestFacts, nf.CNestFacts)


class ClassesTest(unittest.TestCase):
    def test_bases(self):
        cases = [
            ('CNestFactsKey', object), ('CNestFacts', object), ('CScopeDependantCache', object),
            ('CInfoCache', CDestroyable), ('CNestFactsSerializer', object), ('_CSerializedRecord', object),
            ('_CKeyedUsageDictByLocScope', CDestroyable), ('_CSerializedRecordStore', CDestroyable),
            ('_CCrossFileData', CDestroyable), ('_CPerFileEntry', object), ('CInfoCacheImpl', nf.CInfoCache),
        ]
        for name, base in cases:
            with self.subTest(name):
                cls = getattr(nf, name)
                self.assertIs(cls.__base__, base)
                self.assertIn('__vtable__', cls.__dict__)

    def test_class_constants(self):
        impl = nf.CInfoCacheImpl
        self.assertEqual((impl.kMergedInfoTrimCount, impl.kSerializeRecordScopeTrimCount,
                          impl.kCrossDataScopeTrimCount, impl.kMaxForAllScopeRead), (2000, 2000, 2000, 50))
        self.assertEqual(impl.kSignals, ['scopes-modified', 'needs-scan-added'])
        self.assertEqual(nf.CInfoCache.kSignals, impl.kSignals)
        self.assertIsNot(nf.CInfoCache.kSignals, impl.kSignals)
        for cls in (nf._CKeyedUsageDictByLocScope, nf._CSerializedRecordStore):
            self.assertEqual(cls.kSignals, ['loc-added', 'loc-removed'])

    def test_handler_records_are_not_published(self):
        self.assertFalse([n for n in dir(nf) if 'cb_loc_removed' in n])

    def test_functions(self):
        for name in ('CreateImplicitImportsInfo', 'NestFactsKey', 'MergeNestFactsSeq'):
            self.assertTrue(callable(getattr(nf, name)), name)

    def test_native_table(self):
        self.assertEqual(sorted(nf.__native_table__),
                         ['BeginSliceWrites', 'EndSliceWrites', 'MergeNestFactsSeq', 'NestFactsKey', 'NewSteppedRead',
                          'NewSteppedWrite', 'SteppedReadStep', 'SteppedWriteStep', 'kEmptyFrozenset'])

    def test_kept_modules(self):
        import trelutils.invoketools
        import viewtools.panelkit
        self.assertIs(nf.panelkit, viewtools.panelkit)
        self.assertIs(nf.invoketools, trelutils.invoketools)
        for name in ('sys', 'typing', 'collections', 'itertools', 'singleton', 'location', 'destroyable',
                     'factvault', 'recencymap', 'octetpool', 'sitememo', 'namefacts', '_quickpath', 'textkit',
                     'objtools', 'reflect', 'trelutils', 'trelbase'):
            self.assertTrue(hasattr(nf, name), name)


if __name__ == '__main__':
    unittest.main()
