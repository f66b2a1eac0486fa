"""CChangeFinder: the whole-list pass, the incremental pass over edits,
scope indexes of repeated definitions, the finder's state between calls and
the error texts."""
import unittest

from duderuro import stmtspan as ss
from duderuro import suitestash as st
from suitestash_support import apply_edit, named, records, scope_names


def names_by_line(lst):
    return {r.fFirstLine: (r.fScopeName, r.fLocalScopeName) for r in lst}


def idle_state(finder):
    return (finder._fCurrentClassChanges, finder._fCurrentFunctionChanges, finder._fCurrentContentsChanges,
            finder._fScopesSeen, finder._fEndIndexForScopesSeen, finder._fNextChangeIndex,
            finder._fLastProcessedIndex, finder._fLastAddedScopeIndentLevel)


IDLE = (None, None, None, None, 0, -1, -1, -1)


class WholeList(unittest.TestCase):

    def test_empty_list(self):
        finder = st.CChangeFinder([])
        self.assertEqual(finder.FindChanges([], []), ({''}, set(), set()))
        self.assertEqual(idle_state(finder), IDLE)

    def test_first_read(self):
        lst, finder, result = named('def f():\n    pass\ndef f():\n    pass\nclass C:\n    def m(self):\n'
                                    '        pass\n')
        self.assertEqual(result, ({'', 'f|0|', 'f|1|', 'C|0|', 'C|0|.m|0|'}, {'C|0|'},
                                  {'f|0|', 'f|1|', 'C|0|.m|0|'}))
        self.assertEqual(names_by_line(lst), {
            1: ('', 'f|0|'), 2: ('f|0|', None), 3: ('', 'f|1|'), 4: ('f|1|', None), 5: ('', 'C|0|'),
            6: ('C|0|', 'm|0|'), 7: ('C|0|.m|0|', None)})
        self.assertEqual(idle_state(finder), IDLE)

    def test_naming_table(self):
        src = ('class C:\n'               # 1
               '    def a(self):\n'       # 2
               '        if x:\n'          # 3
               '            y = 1\n'      # 4
               '        z = 2\n'          # 5
               '        # at a\n'         # 6
               '# margin\n'               # 7
               '    def b(self):\n'       # 8
               '        pass\n'           # 9
               '    w = 3\n'              # 10
               'v = 4\n'                  # 11
               'async def a():\n'         # 12
               '    class a:\n'           # 13
               '        def a(self): pass\n'  # 14
               '        def a(self): pass\n'  # 15
               '# the end\n')             # 16
        lst, _, result = named(src)
        want = {1: ('', 'C|0|'), 2: ('C|0|', 'a|0|'), 3: ('C|0|.a|0|', None), 4: ('C|0|.a|0|', None),
                5: ('C|0|.a|0|', None), 6: ('C|0|.a|0|', None), 7: ('C|0|', None), 8: ('C|0|', 'b|0|'),
                9: ('C|0|.b|0|', None), 10: ('C|0|', None), 11: ('', None), 12: ('', 'a|0|'),
                13: ('a|0|', 'a|0|'), 14: ('a|0|.a|0|', 'a|0|'), 15: ('a|0|.a|0|', 'a|1|'), 16: ('', None)}
        self.assertEqual(names_by_line(lst), want)
        self.assertEqual(result[1], {'C|0|', 'a|0|.a|0|'})
        self.assertEqual(result[2], {'C|0|.a|0|', 'C|0|.b|0|', 'a|0|', 'a|0|.a|0|.a|0|', 'a|0|.a|0|.a|1|'})

    def test_same_length_other_records_takes_whole_list(self):
        lst = records('def f():\n    pass\nx = 1\n')
        finder = st.CChangeFinder(lst)
        stranger = records('a = 1\nb = 2\nc = 3\n')
        result = finder.FindChanges(stranger, [])
        self.assertEqual(result, ({'', 'f|0|'}, set(), {'f|0|'}))
        self.assertEqual([r.fScopeName for r in lst], ['', 'f|0|', ''])

    def test_names_already_indexed_are_numbered_again(self):
        lst, finder, _ = named('def f():\n    pass\ndef f():\n    pass\ndef f():\n    pass\n')
        result = finder.FindChanges(list(lst), [])
        self.assertEqual([r.fLocalScopeName for r in lst[::2]], ['f|0|', 'f|1|', 'f|2|'])
        self.assertEqual([r.fScopeName for r in lst[1::2]], ['f|0|', 'f|1|', 'f|2|'])
        self.assertEqual(result, ({'', 'f|0|', 'f|1|', 'f|2|'}, set(), {'f|0|', 'f|1|', 'f|2|'}))
        # A stale index is replaced by the count of earlier definitions.
        lst[2].SetLocalScopeName('f|7|')
        finder.FindChanges(list(lst), [])
        self.assertEqual([r.fLocalScopeName for r in lst[::2]], ['f|0|', 'f|1|', 'f|2|'])

    def test_returned_sets_are_the_callers(self):
        lst, finder, first = named('def f():\n    pass\n')
        kept = [set(s) for s in first]
        second = finder.FindChanges(list(lst), [])
        self.assertEqual([set(s) for s in first], kept)
        for a, b in zip(first, second):
            self.assertIsNot(a, b)


class Incremental(unittest.TestCase):

    def edit(self, old, new, keep_prefix=None):
        lst, finder, _ = named(old)
        added, removed = apply_edit(lst, new, keep_prefix)
        result = finder.FindChanges(added, removed)
        fresh, _, _ = named(new)
        self.assertEqual(scope_names(lst, True), scope_names(fresh, True))
        self.assertEqual(idle_state(finder), IDLE)
        return lst, result

    def test_edit_table(self):
        cls = 'class K:\n    def a(self):\n        x = 1\n\n    def b(self):\n        y = 2\n'
        cases = [
            ('character typed in a statement', 'def f():\n    x = 1\n    y = 2\n', 'def f():\n    x = 12\n    y = 2\n',
             ({'f|0|'}, set(), set()), None),
            ('rename', 'def f():\n    x = 1\n    y = 2\nz = 3\n', 'def g():\n    x = 1\n    y = 2\nz = 3\n',
             ({'', 'f|0|', 'g|0|'}, set(), {'f|0|', 'g|0|'}), None),
            ('def inserted above the same name', 'def f():\n    x = 1\n',
             'def f():\n    y = 2\ndef f():\n    x = 1\n',
             ({'', 'f|0|', 'f|1|'}, set(), {'f|0|', 'f|1|'}), 0),
            ('class removed with its body', 'class A:\n    def m(self):\n        pass\nx = 1\n', 'x = 1\n',
             ({'', 'A|0|', 'A|0|.m|0|'}, {'A|0|'}, {'A|0|.m|0|'}), None),
            # The blank line taken out was in the first method.
            ('margin comment between methods', cls, cls.replace('\n\n', '\n# note\n'),
             ({'K|0|', 'K|0|.a|0|'}, set(), set()), None),
            ('def line of a method renamed', cls, cls.replace('def b', 'def c'),
             ({'K|0|', 'K|0|.b|0|', 'K|0|.c|0|'}, set(), {'K|0|.b|0|', 'K|0|.c|0|'}), None),
            ('duplicate removed renumbers the rest', 'def f():\n    pass\ndef f():\n    pass\ndef f():\n    x = 1\n',
             'def f():\n    pass\ndef f():\n    x = 1\n',
             ({'', 'f|0|', 'f|1|', 'f|2|'}, set(), {'f|0|', 'f|1|', 'f|2|'}), 0),
        ]
        for what, old, new, want, keep_prefix in cases:
            with self.subTest(what=what):
                _, result = self.edit(old, new, keep_prefix)
                self.assertEqual(result, want)

    def test_old_names_of_moved_and_renumbered_scopes_are_reported(self):
        cases = [
            # The method of the renumbered class: its old full name and the
            # old scope of its body are gone.
            ('class A:\n    pass\nclass A:\n    def m(self):\n        x = 1\n',
             'class A:\n    def m(self):\n        x = 1\n', 0,
             ({'', 'A|0|', 'A|1|', 'A|0|.m|0|', 'A|1|.m|0|'}, {'A|0|', 'A|1|'}, {'A|0|.m|0|', 'A|1|.m|0|'})),
            # A method reached by the forward scan moves into the class above
            # and gets the next index there.
            ('class A:\n    def r(self):\n        pass\nclass B:\n    x = 1\n    def r(self):\n        pass\n',
             'class A:\n    def r(self):\n        pass\n    x = 1\n    def r(self):\n        pass\n', None,
             ({'', 'A|0|', 'B|0|', 'B|0|.r|0|', 'A|0|.r|1|'}, {'B|0|'},
              {'B|0|.r|0|', 'B|0|.r|1|', 'A|0|.r|1|'})),
        ]
        for old, new, keep_prefix, want in cases:
            with self.subTest(new=new):
                _, result = self.edit(old, new, keep_prefix)
                self.assertEqual(result, want)

    def test_rename_moves_the_body(self):
        lst, _ = self.edit('def f():\n    x = 1\n\n    y = 2\nz = 3\n', 'def g():\n    x = 1\n\n    y = 2\nz = 3\n')
        self.assertEqual(names_by_line(lst), {1: ('', 'g|0|'), 2: ('g|0|', None), 3: ('g|0|', None),
                                              4: ('g|0|', None), 5: ('', None)})

    def test_inserted_duplicate_renumbers_the_old_body(self):
        lst, _ = self.edit('def f():\n    x = 1\n    def g():\n        pass\nq = 1\n',
                           'def f():\n    y = 2\ndef f():\n    x = 1\n    def g():\n        pass\nq = 1\n', 0)
        self.assertEqual([r.fScopeName for r in lst], ['', 'f|0|', '', 'f|1|', 'f|1|', 'f|1|.g|0|', ''])
        self.assertEqual([r.fLocalScopeName for r in lst], ['f|0|', None, 'f|1|', None, 'g|0|', None, None])

    def test_comment_runs(self):
        method = 'class K:\n    def a(self):\n        x = 1\n    def b(self):\n        y = 2\n'
        cases = [
            ('margin comment before the next method', method.replace('    def b', '# c\n    def b'), 4, 'K|0|'),
            ('deeper comment keeps the scope above',
             method.replace('    def b', '            # deep\n# c\n    def b'), 4, 'K|0|.a|0|'),
            ('dedented comment on the last line', method + '# last\n', 6, ''),
            ('run to the end of the file', method + '# one\n\n# two\n', 6, 'K|0|.b|0|'),
        ]
        for what, new, line, want in cases:
            with self.subTest(what=what):
                lst, _ = self.edit(method, new)
                self.assertEqual(names_by_line(lst)[line][0], want)

    def test_removed_lines_report_their_old_scopes(self):
        _, result = self.edit('class A:\n    def m(self):\n        pass\n    x = 1\n', 'class A:\n    x = 1\n')
        self.assertEqual(result, ({'A|0|', 'A|0|.m|0|'}, set(), {'A|0|.m|0|'}))


class State(unittest.TestCase):

    def test_recursive_call_is_refused_and_outer_completes(self):
        lst = records('def f():\n    pass\n')
        finder = st.CChangeFinder(lst)
        original = ss.IsScopeStartLogical
        errors = []

        def reenter(logical):
            if not errors:
                try:
                    finder.FindChanges([], [])
                except ValueError as e:
                    errors.append(str(e))
            return original(logical)

        ss.IsScopeStartLogical = reenter
        try:
            result = finder.FindChanges(list(lst), [])
        finally:
            ss.IsScopeStartLogical = original
        self.assertEqual(errors, ['FindChanges cannot be called recursively'])
        self.assertEqual(result, ({'', 'f|0|'}, set(), {'f|0|'}))

    def test_setters_and_kind_tests_replaced_at_run_time_are_the_ones_called(self):
        # The record class's setters and stmtspan's kind tests are found by
        # name at each call: what replaces them is called, and so are they
        # again once they are back.
        src = 'class C:\n    def m(self):\n        pass\n'
        calls = []
        cls = ss.CStmtSpan
        originals = {name: getattr(cls, name) for name in ('SetScopeName', 'SetLocalScopeName')}

        def spy(name):
            def setter(record, scope_name):
                calls.append((name, record.fFirstLine, scope_name))
                return originals[name](record, scope_name)
            return setter

        for name in originals:
            setattr(cls, name, spy(name))
        try:
            lst, _, result = named(src)
        finally:
            for name, method in originals.items():
                setattr(cls, name, method)
        self.assertEqual(sorted(calls), [('SetLocalScopeName', 1, 'C|0|'), ('SetLocalScopeName', 2, 'm|0|'),
                                         ('SetScopeName', 1, ''), ('SetScopeName', 2, 'C|0|'),
                                         ('SetScopeName', 3, 'C|0|.m|0|')])
        self.assertEqual(names_by_line(lst), names_by_line(named(src)[0]))
        kinds = []
        original = ss.IsWhitespaceLogical
        ss.IsWhitespaceLogical = lambda logical: kinds.append(logical.fFirstLine) or original(logical)
        try:
            named(src)
        finally:
            ss.IsWhitespaceLogical = original
        self.assertEqual(sorted(set(kinds)), [1, 2, 3])
        calls.clear()
        named(src)
        self.assertEqual(calls, [])

    def test_the_leaf_index_test_replaced_at_run_time_is_the_one_called(self):
        # A list named again: each def's local name already carries its
        # index and is counted by its bare name, as namefacts'
        # LeafScopeNameHasIndex, found by name at each call, says.
        from duderuro import namefacts
        src = ('def f():\n    pass\ndef f():\n    pass\nclass C:\n    def m[T](self):\n        pass\n'
               '    def m(self):\n        pass\n')
        first, _, _ = named(src)
        expected = names_by_line(first)
        self.assertEqual([expected[n][1] for n in (1, 3, 6, 8)], ['f|0|', 'f|1|', 'm|0|', 'm|1|'])
        original = namefacts.LeafScopeNameHasIndex
        asked = []

        def spy(name):
            asked.append(name)
            return original(name)

        for replacement, same in ((spy, True), (lambda name: False, False), (original, True)):
            with self.subTest(replacement=replacement):
                namefacts.LeafScopeNameHasIndex = replacement
                try:
                    st.CChangeFinder(first).FindChanges(list(first), [])
                    renamed = names_by_line(first)
                except AssertionError:
                    # With checks on, an index is appended to a leaf that has one.
                    renamed = None
                finally:
                    namefacts.LeafScopeNameHasIndex = original
                self.assertEqual(renamed == expected, same)
                if not same:
                    # Named again as it was, for the next replacement.
                    first, _, _ = named(src)
        self.assertTrue({'f|0|', 'f|1|', 'm|0|', 'm|1|'} <= set(asked))

    def test_failures_leave_the_finder_ready(self):
        old = 'def f():\n    x = 1\n'
        stranger = records('y = 2\n')[0]
        cases = [
            ('removed record of another type', lambda lst: ([], [object()]), TypeError, None),
            ('added record not in the list', lambda lst: ([stranger], []), ValueError,
             'added logical is not in logical list: %r' % (stranger,)),
            ('removed list not a list', lambda lst: ([], (1,)), TypeError, None),
        ]
        for what, args, error, text in cases:
            with self.subTest(what=what):
                lst, finder, _ = named(old)
                before = scope_names(lst)
                with self.assertRaises(error) as cm:
                    finder.FindChanges(*args(lst))
                if text is not None:
                    self.assertEqual(str(cm.exception), text)
                self.assertEqual(idle_state(finder), IDLE)
                self.assertEqual(scope_names(lst), before)
                added, removed = apply_edit(lst, 'def g():\n    x = 1\n')
                self.assertEqual(finder.FindChanges(added, removed), ({'', 'f|0|', 'g|0|'}, set(),
                                                                      {'f|0|', 'g|0|'}))

    def test_construction_and_destroy(self):
        class MyList(list):
            pass
        with self.assertRaises(TypeError) as cm:
            st.CChangeFinder(MyList())
        self.assertEqual(str(cm.exception), 'Expected list, got MyList')
        fresh = st.CChangeFinder.__new__(st.CChangeFinder)
        self.assertEqual(idle_state(fresh)[:4], (None,) * 4)
        self.assertEqual(idle_state(fresh)[4:], (0, 0, 0, 0))
        lst = records('x = 1\n')
        finder = st.CChangeFinder(lst)
        self.assertIs(finder._fLogicalList, lst)
        self.assertEqual(idle_state(finder), IDLE)
        finder.destroy()
        self.assertIsNone(finder._fLogicalList)
        with self.assertRaises(TypeError):
            finder.FindChanges([], [])
        with self.assertRaises(TypeError):
            st.CChangeFinder(None).FindChanges([], [])
        with self.assertRaises(TypeError):
            type('Sub', (st.CChangeFinder,), {})

    def test_argument_types(self):
        finder = st.CChangeFinder(records('x = 1\n'))
        for args in ((('a',), []), ([], 'b'), ([],)):
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    finder.FindChanges(*args)
        self.assertEqual(idle_state(finder), IDLE)


class Operations(unittest.TestCase):
    """The operations of one call, driven from Python between _PrepareForFind
    and _Clear."""

    def setUp(self):
        self.lst, self.finder, _ = named('class C:\n    def f(self):\n        pass\n    def f(self):\n'
                                         '        pass\nclass D:\n    def f(self):\n        pass\n')
        self.finder._PrepareForFind()

    def tearDown(self):
        self.finder._Clear()

    def test_leaf_with_index(self):
        rec = records('def f():\n    pass\n')
        bare, plain = rec[0], rec[1]
        indexed = records('def f():\n    pass\n')[0]
        indexed.SetLocalScopeName('f|3|')
        cases = [(bare, -1, None), (plain, 0, None), (bare, 2, 'f|2|'), (bare, 0, 'f|0|'), (indexed, 1, 'f|1|')]
        for logical, index, want in cases:
            with self.subTest(index=index, want=want):
                self.assertEqual(self.finder._GetLeafScopeWithIndex(logical, index), want)
        self.assertIs(self.finder._GetLeafScopeWithIndex(indexed, 3), indexed.fLocalScopeName)

    def test_registration(self):
        f1, f2, f3 = self.lst[1], self.lst[3], self.lst[6]
        register = self.finder._UpdateScopesSeenWithStartScopeLogical
        self.assertEqual([register(f1, 'C|0|', False), register(f2, 'C|0|', False), register(f3, 'D|0|', False)],
                         [0, 1, 0])
        self.assertEqual(self.finder._fScopesSeen, {'C|0|.f': 1, 'D|0|.f': 0})
        self.assertEqual(register(f1, 'C|0|', True), 0)
        self.assertEqual(self.finder._fScopesSeen['C|0|.f|0|'], 0)

    def test_update_scopes_seen_bounds(self):
        self.finder._UpdateScopesSeen(0)
        self.assertEqual(self.finder._fEndIndexForScopesSeen, 0)
        self.finder._UpdateScopesSeen(100)
        self.assertEqual(self.finder._fEndIndexForScopesSeen, len(self.lst))
        self.assertEqual(self.finder._fScopesSeen, {'C': 0, 'C|0|.f': 1, 'D': 0, 'D|0|.f': 0})
        self.assertEqual(self.finder._fCurrentFunctionChanges, set())

    def test_update_scopes_seen_renumbers_and_propagates(self):
        # An added f before the existing ones: they move up one index.
        new = records('class C:\n    def f(self):\n        x = 1\n')
        self.lst[1:1] = new[1:]
        for r in new[1:]:
            r.SetScopeName('C|0|.f|0|' if r.fLocalScopeName is None else 'C|0|')
        new[1].SetLocalScopeName('f|0|')
        self.finder._UpdateScopesSeen(len(self.lst))
        self.assertEqual([(r.fScopeName, r.fLocalScopeName) for r in self.lst[:7]], [
            ('', 'C|0|'), ('C|0|', 'f|0|'), ('C|0|.f|0|', None), ('C|0|', 'f|1|'), ('C|0|.f|1|', None),
            ('C|0|', 'f|2|'), ('C|0|.f|2|', None)])
        self.assertEqual(self.finder._fCurrentFunctionChanges, {'C|0|.f|0|', 'C|0|.f|1|', 'C|0|.f|2|'})

    def test_set_names_pair(self):
        line = self.lst[2]
        with self.assertRaises(ValueError):
            self.finder._SetLogicalScopeNames(line, 2, ('a', 'b', 'c'))
        self.assertFalse(self.finder._SetLogicalScopeNames(line, 2, ('C|0|.f|0|', None)))
        self.assertTrue(self.finder._SetLogicalScopeNames(line, 2, ['C|0|.f|9|', None]))
        self.assertEqual(line.fScopeName, 'C|0|.f|9|')
        self.assertTrue(self.finder._SetLogicalScopeNames(self.lst[1], 1, ('C|0|', 'f|5|')))
        self.assertEqual(self.finder._fCurrentFunctionChanges, {'C|0|.f|5|'})
        self.assertEqual(self.finder._fCurrentContentsChanges, {'C|0|'})

    def test_logical_in_scope_changed(self):
        self.finder._LogicalInScopeChanged(self.lst[1], 'C|0|', 'X|0|', 'g|0|')
        self.finder._LogicalInScopeChanged(self.lst[0], '')
        self.finder._LogicalInScopeChanged(self.lst[2], 'C|0|.f|0|', None, 'zz')
        self.assertEqual(self.finder._fCurrentContentsChanges, {'C|0|', 'X|0|', '', 'C|0|.f|0|'})
        self.assertEqual(self.finder._fCurrentFunctionChanges, {'C|0|.f|0|', 'X|0|.g|0|'})
        self.assertEqual(self.finder._fCurrentClassChanges, {'C|0|'})

    def test_outside_a_call(self):
        self.finder._Clear()
        with self.assertRaises(AttributeError):
            self.finder._LogicalInScopeChanged(self.lst[0], '')
        with self.assertRaises(TypeError):
            self.finder._UpdateScopesSeenWithStartScopeLogical(self.lst[0], '', True)
        self.assertTrue(self.finder._DbgAssertScopeNamesCorrect())

    def test_wrong_argument_types(self):
        calls = [
            lambda: self.finder._GetLeafScopeWithIndex('x', 0),
            lambda: self.finder._GetLeafScopeWithIndex(self.lst[0], 'x'),
            lambda: self.finder._UpdateContainingScope(self.lst[0], 0, 1),
            lambda: self.finder._UpdateLogicalScopeName(self.lst[0], 0, b'x'),
            lambda: self.finder._ProcessRemovedLogicals((1,)),
            lambda: self.finder._ProcessAddedLogicals([], (1,)),
            lambda: self.finder._SetLogicalScopeNames(None, 0, ('', None)),
        ]
        for call in calls:
            with self.assertRaises(TypeError):
                call()


if __name__ == '__main__':
    unittest.main()
