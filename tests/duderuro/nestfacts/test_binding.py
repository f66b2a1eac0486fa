"""Importing duderuro.nestfacts binds its neighbours by name and signature
and fails with the binding errors when one does not match: each case runs
in a fresh interpreter whose neighbour is altered before the import. A
module built against the public header (nfprobe) binds nestfacts itself."""
import os
import subprocess
import sys
import textwrap
import unittest

import nfprobe
from duderuro import nestfacts as nf

PRELUDE = textwrap.dedent('''
    import ctypes, sys, warnings
    import duderuro.namefacts, duderuro.recencymap, duderuro.sitememo, duderuro.textkit
    _names = []
    def wrong_capsule(module, entry, signature):
        """Replaces an entry of a module's native table by one of another signature."""
        table = module.__native_table__
        get = ctypes.pythonapi.PyCapsule_GetPointer
        get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
        getname = ctypes.pythonapi.PyCapsule_GetName
        getname.restype, getname.argtypes = ctypes.c_char_p, [ctypes.py_object]
        pointer = get(table[entry], getname(table[entry]))
        new = ctypes.pythonapi.PyCapsule_New
        new.restype, new.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        name = ctypes.create_string_buffer(signature.encode())
        _names.append(name)
        table[entry] = new(pointer, name, None)
    def report(exc):
        print(type(exc).__name__ + ': ' + str(exc))
''')


def run(setup, then='import duderuro.nestfacts; print("imported")'):
    code = PRELUDE + textwrap.dedent(setup) + '\ntry:\n    ' + then + '\nexcept Exception as exc:\n    report(exc)\n'
    env = dict(os.environ, PYTHONWARNINGS='always')
    out = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, env=env, timeout=60)
    return out.stdout.strip().splitlines()[-1] if out.stdout.strip() else out.stderr, out.stderr


class MismatchTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ('del duderuro.namefacts.__native_table__["JoinInfoBytes"]',
             'ImportError: duderuro.namefacts does not export expected C function JoinInfoBytes'),
            ('del duderuro.namefacts.__native_table__["kSetPrefix"]',
             'ImportError: duderuro.namefacts does not export expected C variable kSetPrefix'),
            ('wrong_capsule(duderuro.textkit, "Intern", "PyObject * (PyObject *, int)")',
             'TypeError: C function duderuro.textkit.Intern has wrong signature '
             '(expected PyObject * (PyObject *), got PyObject * (PyObject *, int))'),
            ('duderuro.sitememo.CSiteMemo = 5', 'TypeError: duderuro.sitememo.CSiteMemo is not a type object'),
            ('del duderuro.namefacts.CSingleResolvedInfo',
             "AttributeError: module 'duderuro.namefacts' has no attribute 'CSingleResolvedInfo'"),
            ('import trelbase.destroyable as d\nclass Small: pass\nd.CDestroyable = Small',
             'ValueError: trelbase.destroyable.CDestroyable size changed, may indicate binary incompatibility. '
             'Expected %d from C header, got %d from PyObject' % (destroyable_size(), small_size())),
            ('class Small: pass\nduderuro.recencymap.CRecencyMap = Small',
             'ValueError: duderuro.recencymap.CRecencyMap size changed, may indicate binary incompatibility. '
             'Expected %d from C header, got %d from PyObject' % (duderuro_size('CRecencyMap'), small_size())),
            ('class NoTable:\n    __slots__ = %r\nduderuro.recencymap.CRecencyMap = NoTable'
             % (tuple('abcdefghij'[:slots_for(duderuro_size('CRecencyMap'))]),),
             'RuntimeError: invalid vtable found for imported type'),
        ]
        for setup, expected in cases:
            with self.subTest(setup=setup):
                last, _ = run(setup)
                self.assertEqual(last, expected)

    def test_larger_class_only_warns(self):
        setup = '''
            import duderuro.recencymap as rm
            class Larger:
                __slots__ = %r
            Larger.__vtable__ = rm.CRecencyMap.__vtable__
            rm.CRecencyMap = Larger
        ''' % (tuple('abcdefghij'[:slots_for(duderuro_size('CRecencyMap')) + 2]),)
        last, err = run(setup)
        self.assertEqual(last, 'imported')
        self.assertIn('duderuro.recencymap.CRecencyMap size changed', err)

    def test_failed_import_can_be_retried(self):
        setup = '''
            table = duderuro.namefacts.__native_table__
            saved = table.pop("JoinInfoBytes")
            try:
                import duderuro.nestfacts
            except ImportError as exc:
                print('first:', exc)
            print('kept:', 'duderuro.nestfacts' in sys.modules)
            table["JoinInfoBytes"] = saved
        '''
        code_then = 'import duderuro.nestfacts as nf; print("imported", nf.CNestFacts.__name__)'
        out = subprocess.run([sys.executable, '-c', PRELUDE + textwrap.dedent(setup) + code_then],
                             capture_output=True, text=True, timeout=60)
        lines = out.stdout.strip().splitlines()
        self.assertEqual(lines, ['first: duderuro.namefacts does not export expected C function JoinInfoBytes',
                                 'kept: False', 'imported CNestFacts'], out.stderr)


def duderuro_size(name):
    import duderuro.recencymap as rm
    return nfprobe_sizes_of_recencymap()[name]


def nfprobe_sizes_of_recencymap():
    import duderuro.recencymap as rm
    return {'CRecencyMap': rm.CRecencyMap.__basicsize__}


def destroyable_size():
    from trelbase.destroyable import CDestroyable
    return CDestroyable.__basicsize__


def slots_for(size):
    """The number of slots a plain class needs for objects of `size` bytes."""
    class Empty:
        __slots__ = ()
    return (size - Empty.__basicsize__) // 8


def small_size():
    class Small:
        pass
    return Small.__basicsize__


class HeaderTest(unittest.TestCase):
    def test_layout_sizes(self):
        for name, size in nfprobe.LayoutSizes().items():
            self.assertEqual(getattr(nf, name).__basicsize__, size, name)

    def test_native_table_through_the_binder(self):
        from nestfacts_support import loc, record
        self.assertIsInstance(nfprobe.EmptyFrozenset(), frozenset)
        self.assertEqual(nfprobe.NestFactsKey(loc(), 'A', None, None, None), nf.NestFactsKey(loc(), 'A', None, None,
                                                                                             None))
        r = record()
        results = []
        for merge in (nfprobe.MergeNestFactsSeq, nf.MergeNestFactsSeq):
            try:
                results.append(merge(r, [], []))
            except Exception as exc:  # the entry and the function fail alike
                results.append(type(exc))
        self.assertEqual(results[0], results[1])


if __name__ == '__main__':
    unittest.main()
