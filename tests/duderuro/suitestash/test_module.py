"""The module duderuro.suitestash: what it holds, loading it twice, the
built-in names it needs, and the functions it finds by name at each call
(this file also runs under python -O)."""
import unittest

from duderuro import _quickpath, namefacts, stmtspan, textkit
from duderuro import suitestash as st
import trelbase
from suitestash_support import named, records, run_python

OPTIMIZED_TOO = True


class Contents(unittest.TestCase):

    def test_attributes(self):
        self.assertIs(st._quickpath, _quickpath)
        self.assertIs(st.stmtspan, stmtspan)
        self.assertIs(st.namefacts, namefacts)
        self.assertIs(st.textkit, textkit)
        self.assertIs(st.trelbase, trelbase)
        self.assertFalse(hasattr(st, '__native_table__') and st.__native_table__)
        from trelbase.destroyable import CDestroyable
        for cls in (st.CSuiteStash, st.CChangeFinder):
            self.assertTrue(issubclass(cls, CDestroyable))
        self.assertEqual(st.CSuiteStash.Clear.__text_signature__, '($self, scope_names=...)')

    def test_second_import_and_reinitialisation(self):
        result = run_python("""
            import importlib, importlib.util
            import duderuro.suitestash as a
            assert importlib.import_module("duderuro.suitestash") is a
            spec = importlib.util.find_spec("duderuro.suitestash")
            try:
                spec.loader.exec_module(importlib.util.module_from_spec(spec))
            except RuntimeError as e:
                print(e)
        """)
        self.assertIn("Module 'suitestash' has already been imported. Re-initialisation is not supported.",
                      result.stdout, result.stderr)

    def test_missing_builtin_fails_the_load(self):
        for name in ('range', 'enumerate', 'IndexError'):
            with self.subTest(name=name):
                result = run_python("""
                    import builtins
                    import duderuro.stmtspan, duderuro.namefacts
                    del builtins.%s
                    try:
                        import duderuro.suitestash
                    except NameError as e:
                        print(e)
                """ % name)
                self.assertIn("name '%s' is not defined" % name, result.stdout, result.stderr)


class CalledByName(unittest.TestCase):
    """The neighbours' functions are looked up when they are needed."""

    def swap(self, module, name, replacement):
        original = getattr(module, name)
        setattr(module, name, replacement)
        self.addCleanup(setattr, module, name, original)
        return original

    def test_missing_function_fails_only_the_call(self):
        lst, finder, _ = named('def f():\n    pass\n')
        stash = st.CSuiteStash(lst)
        self.swap(_quickpath, 'FindIndexOfLogical', None)
        del _quickpath.FindIndexOfLogical
        with self.assertRaises(AttributeError):
            stash.GetBodyOfScope('f')
        self.assertEqual([r.fFirstLine for r in stash.GetBodyOfScope('')], [1])

    def spy(self, module, name):
        """Replaces a function by one that notes the first line of each
        record it is given; returns the notes."""
        seen = []
        original = getattr(module, name)

        def noting(logical):
            seen.append(logical.fFirstLine)
            return original(logical)

        self.swap(module, name, noting)
        return seen

    def test_replaced_kind_test_is_used(self):
        lst, _, _ = named('def f():\n    pass\nx = 1\n')
        stash = st.CSuiteStash(lst)
        seen = self.spy(stmtspan, 'IsWhitespaceLogical')
        self.assertEqual([r.fFirstLine for r in stash.GetBodyOfScope('')], [1, 3])
        self.assertEqual(seen, [1, 2, 3])

    def test_full_name_found_in_the_module(self):
        lst = records('class C:\n    def f(self):\n        pass\n')
        finder = st.CChangeFinder(lst)
        calls = self.spy(st, 'GetFullNameForScopeDef')
        finder.FindChanges(list(lst), [])
        added = records('class C:\n    def f(self):\n        y = 2\n')[2]
        lst[2] = added
        finder.FindChanges([added], [])
        self.assertEqual(calls, [2])
        self.assertEqual(added.fScopeName, 'C|0|.f|0|')


class ListChangedUnderfoot(unittest.TestCase):
    """A kind test that empties the list while a pass runs: the pass fails
    with IndexError instead of reading records that are gone."""

    def test_passes_fail_cleanly(self):
        text = 'class C:\n    def f(self):\n        x = 1\n\n    # c\n    y = 2\n'
        original = stmtspan.IsWhitespaceLogical
        cases = [
            ('body', lambda lst, finder, stash: stash.GetBodyOfScope('C', True)),
            ('edit', lambda lst, finder, stash: finder.FindChanges([lst[2]], [])),
            ('whole list', lambda lst, finder, stash: finder.FindChanges(list(lst), [])),
        ]
        for what, call in cases:
            if what == 'whole list' and not __debug__:
                # The line being read is finished; then the pass reads the
                # length anew and finds the list empty.
                lst, finder, _ = named(text)
                stmtspan.IsWhitespaceLogical = lambda logical: lst.clear() or original(logical)
                try:
                    self.assertEqual(finder.FindChanges(list(lst), []), ({'', 'C|0|'}, {'C|0|'}, set()))
                finally:
                    stmtspan.IsWhitespaceLogical = original
                continue
            with self.subTest(what=what):
                lst, finder, _ = named(text)
                stash = st.CSuiteStash(lst)

                def emptying(logical):
                    del lst[:]
                    return original(logical)

                stmtspan.IsWhitespaceLogical = emptying
                try:
                    with self.assertRaises(IndexError):
                        call(lst, finder, stash)
                finally:
                    stmtspan.IsWhitespaceLogical = original
                self.assertIsNone(finder._fCurrentContentsChanges)


class QuickpathSearches(unittest.TestCase):

    def test_find_index_of_logical_is_by_identity(self):
        lst = records('x = 1\ny = 2\n')
        twin = lst[1].Copy()
        cases = [(lst, lst[0], 0), (lst, lst[1], 1), (lst, twin, -1), ([], lst[0], -1), ([1, lst[1]], lst[1], 1)]
        for where, what, want in cases:
            with self.subTest(want=want):
                self.assertEqual(_quickpath.FindIndexOfLogical(where, what), want)

    def test_index_for_lineno(self):
        lst = records('x = (1,\n     2)\n\ndef f():\n    """a\n    b"""\n')
        self.assertEqual([(r.fFirstLine, r.fLineCount) for r in lst], [(1, 2), (3, 1), (4, 1), (5, 2)])
        cases = [(0, -1), (1, 0), (2, 0), (3, 1), (4, 2), (5, 3), (6, 3), (7, -1), (-5, -1)]
        for lineno, want in cases:
            with self.subTest(lineno=lineno):
                self.assertEqual(_quickpath.IndexForLineno(lst, lineno), want)
        self.assertEqual(_quickpath.IndexForLineno([], 1), -1)

    def test_list_arguments_must_be_lists(self):
        lst = records('x = 1\n')
        for call in (lambda: _quickpath.FindIndexOfLogical(tuple(lst), lst[0]),
                     lambda: _quickpath.FindIndexOfLogical(None, lst[0]),
                     lambda: _quickpath.IndexForLineno(tuple(lst), 1),
                     lambda: _quickpath.IndexForLineno(lst, 'x')):
            with self.assertRaises(TypeError):
                call()
        with self.assertRaises(AttributeError):
            _quickpath.IndexForLineno([object()], 1)


if __name__ == '__main__':
    unittest.main()
