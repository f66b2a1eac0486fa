"""The module duderuro.nestwalker: its classes and attributes, the scan
states and their published variables, one module object per process, and
imports that fail in fresh interpreters."""
import ctypes
import sys
import unittest

from duderuro import nestwalker as nw
from trelbase.destroyable import CDestroyable
from nestwalker_support import run_python

STATES = [('kReadyToScan', 'ready-to-scan'), ('kWaitingForData', 'waiting-for-data'),
          ('kFinishedScanning', 'finished'), ('kTimedOut', 'timed-out'), ('kScanAbandoned', 'scan-abandoned')]

CLASSES = [('CScanner', CDestroyable), ('_CScopeStackItem', object), ('CSuiteStash', CDestroyable),
           ('_CPerFileInfo', CDestroyable), ('_CScannerBase', 'CScanner'),
           ('CSingleScopePrimaryScanner', '_CScannerBase'), ('_CScopeBodyFinder', CDestroyable),
           ('CWholeFilePrimaryScanner', '_CScannerBase'), ('_CSharedObjectsForSecondaryScanners', object),
           ('CSingleScopeSecondaryScanner', '_CScannerBase'), ('CWholeFileSecondaryScanner', '_CScannerBase')]


def read_variable(name):
    """The object a published variable holds now, through its capsule."""
    capsule = nw.__native_table__[name]
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype = ctypes.c_char_p
    get_name.argtypes = [ctypes.py_object]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.POINTER(ctypes.py_object)
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    self_name = get_name(capsule)
    return get_pointer(capsule, self_name)[0]


class States(unittest.TestCase):

    def test_reprs_and_identity(self):
        for name, text in STATES:
            with self.subTest(name):
                state = getattr(nw, name)
                self.assertIsInstance(state, nw.CNamedConstant)
                self.assertEqual(repr(state), text)
                self.assertEqual('%s' % state, text)
                self.assertIsNot(nw.CNamedConstant(text), state)
                self.assertIs(read_variable(name), state)

    def test_table_holds_only_the_states(self):
        self.assertEqual(sorted(nw.__native_table__), sorted(name for name, _ in STATES))

    def test_variables_are_none_before_the_body_runs(self):
        # A module imported by the body reads the variables while the set-up runs.
        result = run_python("""
            import sys, types, ctypes
            seen = []
            class Finder:
                def find_spec(self, name, path=None, target=None):
                    nw = sys.modules.get('duderuro.nestwalker')
                    if name == 'singleton' and nw is not None:
                        cap = nw.__native_table__['kTimedOut']
                        ctypes.pythonapi.PyCapsule_GetName.restype = ctypes.c_char_p
                        ctypes.pythonapi.PyCapsule_GetName.argtypes = [ctypes.py_object]
                        get = ctypes.pythonapi.PyCapsule_GetPointer
                        get.restype = ctypes.POINTER(ctypes.py_object)
                        get.argtypes = [ctypes.py_object, ctypes.c_char_p]
                        seen.append(get(cap, ctypes.pythonapi.PyCapsule_GetName(cap))[0])
                    return None
            sys.modules.pop('singleton', None)
            sys.meta_path.insert(0, Finder())
            import duderuro.nestwalker as nw
            print(seen[-1:], nw.kTimedOut)
        """)
        self.assertEqual(result.stdout.strip(), '[None] timed-out', result.stderr)


class Contents(unittest.TestCase):

    def test_classes_in_order_with_their_bases(self):
        names = [name for name, _ in CLASSES]
        attrs = [a for a in vars(nw) if a in names]
        self.assertEqual(attrs, names)
        for name, base in CLASSES:
            with self.subTest(name):
                base = getattr(nw, base) if isinstance(base, str) else base
                self.assertIs(getattr(nw, name).__bases__[0], base)

    def test_imported_modules(self):
        import collections, itertools, time, typing
        import duderuro, singleton, trelbase
        from duderuro import _quickpath, suitestash, utils
        from trelutils import invoketools
        from viewtools import panelkit
        for attr, module in [('typing', typing), ('collections', collections), ('itertools', itertools),
                             ('time', time), ('singleton', singleton), ('panelkit', panelkit),
                             ('suitestash', suitestash), ('utils', utils), ('_quickpath', _quickpath),
                             ('duderuro', duderuro), ('trelbase', trelbase), ('invoketools', invoketools)]:
            with self.subTest(attr):
                self.assertIs(getattr(nw, attr), module)

    def test_private_values_are_not_attributes(self):
        for name in ('_kNotYetFetched', '_kUnsetLogical', '_gStackItemFreeList'):
            self.assertFalse(hasattr(nw, name), name)

    def test_docstrings(self):
        self.assertEqual(nw.CSingleScopeSecondaryScanner._SaveDerivedInfoDict.__doc__,
                         'Save everything in fDerivedInfoDict to the info cache')

    def test_cache_size_on_the_class(self):
        self.assertEqual(nw.CSuiteStash.kCacheSize, 500)

    def test_scanners_answer_scan_and_set_scan_state(self):
        for name in ('_CScannerBase', 'CSingleScopePrimaryScanner', 'CWholeFilePrimaryScanner',
                     'CSingleScopeSecondaryScanner', 'CWholeFileSecondaryScanner'):
            with self.subTest(name):
                cls = getattr(nw, name)
                self.assertTrue(callable(cls.Scan))
                self.assertTrue(callable(cls._SetScanState))

    def test_item_handlers_of_an_unconstructed_scanner_raise(self):
        cases = [(nw.CSingleScopeSecondaryScanner, '_ScanCalledName', ('f', b':C()', None)),
                 (nw.CSingleScopeSecondaryScanner, '_ScanSubscriptTarget', ('x[0]', b':n0', None))]
        for cls, op, args in cases:
            with self.subTest(op):
                obj = cls.__new__(cls)
                with self.assertRaises(AttributeError):
                    getattr(obj, op)(*args)


class OnePerProcess(unittest.TestCase):

    def test_import_after_removal_gives_the_same_module(self):
        before = (nw, nw.kTimedOut, nw.kReadyToScan, nw.CSingleScopePrimaryScanner, nw.CNamedConstant)
        del sys.modules['duderuro.nestwalker']
        try:
            import duderuro.nestwalker as again
            import importlib
            self.assertIs(importlib.import_module('duderuro.nestwalker'), again)
        finally:
            sys.modules['duderuro.nestwalker'] = nw
        after = (again, again.kTimedOut, again.kReadyToScan, again.CSingleScopePrimaryScanner,
                 again.CNamedConstant)
        for a, b in zip(before, after):
            self.assertIs(a, b)

    def test_other_modules_still_refuse_a_second_object(self):
        result = run_python("""
            import importlib.util
            import duderuro.suitestash
            spec = importlib.util.find_spec('duderuro.suitestash')
            try:
                spec.loader.exec_module(importlib.util.module_from_spec(spec))
            except RuntimeError as e:
                print(e)
        """)
        self.assertIn("Re-initialisation is not supported.", result.stdout, result.stderr)


class FailedImports(unittest.TestCase):

    def test_a_provider_lacking_a_name_fails_then_a_retry_runs_the_whole_set_up(self):
        cases = [('duderuro.stmtspan', 'kComment', 'C variable'),
                 ('duderuro.namefacts', 'EnsureScopeNameIndicies', 'C function'),
                 ('duderuro._quickpath', 'GetTokenType', 'C function')]
        for module, name, what in cases:
            with self.subTest(name):
                result = run_python("""
                    import sys, importlib
                    import %(module)s as provider
                    table = provider.__native_table__
                    saved = table.pop(%(name)r)
                    try:
                        import duderuro.nestwalker
                    except ImportError as e:
                        print('failed:', e)
                    table[%(name)r] = saved
                    sys.modules.pop('duderuro.nestwalker', None)
                    nw = importlib.import_module('duderuro.nestwalker')
                    print(repr(nw.kFinishedScanning), nw.CSuiteStash.kCacheSize)
                """ % {'module': module, 'name': name})
                self.assertIn('failed: %s does not export expected %s %s' % (module, what, name), result.stdout,
                              result.stderr)
                self.assertIn('finished 500', result.stdout, result.stderr)

    def test_a_missing_outside_module_fails_with_its_import_error(self):
        for module in ('singleton', 'viewtools', 'trelutils.invoketools'):
            with self.subTest(module):
                result = run_python("""
                    import sys
                    sys.modules[%r] = None
                    try:
                        import duderuro.nestwalker
                    except ImportError as e:
                        print('failed:', isinstance(e, ImportError))
                """ % module)
                self.assertIn('failed: True', result.stdout, result.stderr)

    def test_a_missing_builtin_is_a_name_error(self):
        result = run_python("""
            import builtins
            import duderuro.suitestash, duderuro.stmtspan
            del builtins.reversed
            try:
                import duderuro.nestwalker
            except NameError as e:
                print(e)
        """)
        self.assertIn("name 'reversed' is not defined", result.stdout, result.stderr)

    def test_create_logical_of_another_type_is_a_type_error(self):
        result = run_python("""
            from duderuro import stmtspan
            stmtspan.CreateLogical = lambda *a, **k: 5
            try:
                import duderuro.nestwalker
            except TypeError as e:
                print('failed:', e)
        """)
        self.assertIn('failed: Expected CStmtSpan, got int', result.stdout, result.stderr)


if __name__ == '__main__':
    unittest.main()
