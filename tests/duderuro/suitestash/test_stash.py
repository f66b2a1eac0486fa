"""CSuiteStash: bodies and defining lines by scope name, the cache and its
keys, Clear, the error texts, and GetFullNameForScopeDef."""
import unittest

from duderuro import suitestash as st
from suitestash_support import named, records

SRC = '''import os
class C:
    x = 1

    def f(self):
        # inner
        y = 2
# margin
        @dec
        def g():
            return 3
        return y

    def h(self):
        pass


class E:
z = 0
def last():
    a = 1
    b = 2
'''


def lines_of(body):
    return [r.fFirstLine for r in body]


class Bodies(unittest.TestCase):

    def setUp(self):
        self.lst, _, _ = named(SRC)
        self.stash = st.CSuiteStash(self.lst)

    def test_bodies_table(self):
        cases = [
            # name, without comments, with comments
            ('', [1, 2, 18, 19, 20], [1, 2, 4, 6, 8, 13, 16, 17, 18, 19, 20]),
            (b'', [1, 2, 18, 19, 20], [1, 2, 4, 6, 8, 13, 16, 17, 18, 19, 20]),
            ('C', [3, 5, 14], [3, 4, 5, 6, 8, 13, 14, 16, 17]),
            ('C.f', [7, 9, 10, 12], [6, 7, 8, 9, 10, 12, 13]),
            (b'C|0|.f|0|', [7, 9, 10, 12], [6, 7, 8, 9, 10, 12, 13]),
            ('C.f.g', [11], [11]),
            ('C.h', [15], [15, 16, 17]),
            ('E', [], []),
            ('last', [21, 22], [21, 22]),
        ]
        for name, plain, with_comments in cases:
            with self.subTest(name=name):
                self.assertEqual(lines_of(self.stash.GetBodyOfScope(name)), plain)
                self.assertEqual(lines_of(self.stash.GetBodyOfScope(name, True)), with_comments)
                self.assertEqual(lines_of(self.stash.GetBodyOfScope(name, include_comments=0)), plain)

    def test_defining_lines(self):
        cases = [('C', 2), ('C.f', 5), ('C|0|.f|0|.g', 10), (b'C.h|0|', 14), ('last', 20), ('E', 18)]
        for name, line in cases:
            with self.subTest(name=name):
                self.assertEqual(self.stash.GetScopeDef(name).fFirstLine, line)
        for name in ('', b''):
            self.assertIsNone(self.stash.GetScopeDef(name))
            self.assertIsNone(self.stash._FindScopeDef(name))

    def test_same_list_under_both_spellings_until_cleared(self):
        body = self.stash.GetBodyOfScope('C.f')
        self.assertIs(self.stash.GetBodyOfScope('C|0|.f|0|'), body)
        self.assertIsNot(self.stash.GetBodyOfScope('C.f', True), body)
        self.stash.Clear(['C.f'])
        self.assertIs(self.stash.GetBodyOfScope('C.f'), body)
        self.stash.Clear(['C|0|.f|0|'])
        again = self.stash.GetBodyOfScope('C.f')
        self.assertIsNot(again, body)
        self.assertEqual(again, body)

    def test_lookup_climbs_and_caches_the_chain(self):
        self.stash.GetBodyOfScope('C.f.g')
        self.assertEqual(set(self.stash._fSuiteStash), {'', 'C|0|', 'C|0|.f|0|', 'C|0|.f|0|.g|0|'})
        self.assertEqual(set(self.stash._fScopeDefCache), {'', 'C|0|', 'C|0|.f|0|', 'C|0|.f|0|.g|0|'})
        self.assertIsNone(self.stash._fScopeDefCache[''])
        self.assertEqual(self.stash._fScopeBodyWithCommentsCache, {})
        self.assertEqual(self.stash._fScopeDefCache['C|0|.f|0|'].fFirstLine, 5)

    def test_clear_table(self):
        cases = [
            (['a|0|', '*', 'b|0|'], set()),
            ([b'*'], set()),
            (['C|0|'], {'', 'C|0|.f|0|'}),
            (('C|0|.f|0|', ''), {'C|0|'}),
            (['x'], {'', 'C|0|', 'C|0|.f|0|'}),
            (['**'], {'', 'C|0|', 'C|0|.f|0|'}),
            (iter(['C']), {'', 'C|0|', 'C|0|.f|0|'}),
        ]
        for names, left in cases:
            with self.subTest(names=names):
                self.stash.Clear()
                self.stash.GetBodyOfScope('C.f')
                self.stash.GetBodyOfScope('C.f', True)
                self.stash.Clear(names)
                self.assertEqual(set(self.stash._fSuiteStash), left)
                self.assertEqual(set(self.stash._fScopeDefCache), left)
                self.assertEqual(set(self.stash._fScopeBodyWithCommentsCache), left & {'C|0|.f|0|'})

    def test_clear_without_arguments_forgets_everything(self):
        self.stash.GetBodyOfScope('C.f.g', True)
        self.stash.Clear()
        self.assertEqual((self.stash._fSuiteStash, self.stash._fScopeBodyWithCommentsCache,
                          self.stash._fScopeDefCache), ({}, {}, {}))

    def test_missing_scopes(self):
        cases = [('X', "'X|0|'"), ('X.y', "'X|0|'"), ('C.zz', "'C|0|.zz|0|'"), ('C|1|', "'C|1|'"),
                 ('C.f.g.h', "'C|0|.f|0|.g|0|.h|0|'"), ('C.x', "'C|0|.x|0|'")]
        for name, shown in cases:
            with self.subTest(name=name):
                for call in (self.stash.GetBodyOfScope, self.stash.GetScopeDef):
                    with self.assertRaises(KeyError) as cm:
                        call(name)
                    self.assertEqual(cm.exception.args, ('No logical found for scope name: ' + shown,))
        self.assertNotIn('C|0|.zz|0|', self.stash._fSuiteStash)
        self.assertIn('C|0|', self.stash._fSuiteStash)

    def test_find_body_of_scope_def_refusals(self):
        assignment = self.lst[2]
        with self.assertRaises(ValueError) as cm:
            self.stash._FindBodyOfScopeDef(assignment, False)
        self.assertEqual(str(cm.exception), 'logical must start a scope: %r' % (assignment,))
        removed = self.lst.pop(4)
        with self.assertRaises(IndexError) as cm:
            self.stash._FindBodyOfScopeDef(removed, True)
        self.assertEqual(str(cm.exception), 'scope defining logical is not in logical list')
        with self.assertRaises(TypeError):
            self.stash._FindBodyOfScopeDef(None)

    def test_find_body_computes_anew_each_time(self):
        a = self.stash._FindBodyOfScopeDef(self.lst[1], False)
        b = self.stash._FindBodyOfScopeDef(self.lst[1], False)
        self.assertEqual(lines_of(a), [3, 5, 14])
        self.assertIsNot(a, b)
        self.assertEqual(self.stash._fSuiteStash, {})


class Construction(unittest.TestCase):

    def test_empty_list(self):
        stash = st.CSuiteStash([])
        self.assertEqual(stash.GetBodyOfScope(''), [])
        self.assertEqual(stash.GetBodyOfScope('', True), [])
        with self.assertRaises(KeyError):
            stash.GetBodyOfScope('f')

    def test_refused_lists(self):
        class MyList(list):
            pass
        for arg, shown in ((MyList(), 'MyList'), ((), 'tuple'), ('x', 'str')):
            with self.subTest(arg=arg):
                with self.assertRaises(TypeError) as cm:
                    st.CSuiteStash(arg)
                self.assertEqual(str(cm.exception), 'Expected list, got %s' % shown)
        for args in ((), ([], [])):
            with self.assertRaises(TypeError):
                st.CSuiteStash(*args)

    def test_none_fails_when_a_body_is_needed(self):
        stash = st.CSuiteStash(None)
        self.assertIsNone(stash.GetScopeDef(''))
        with self.assertRaises(TypeError):
            stash.GetBodyOfScope('')
        self.assertEqual(stash._fSuiteStash, {})

    def test_fields_before_and_after_construction(self):
        fresh = st.CSuiteStash.__new__(st.CSuiteStash)
        self.assertEqual((fresh._fLogicalList, fresh._fSuiteStash, fresh._fScopeBodyWithCommentsCache,
                          fresh._fScopeDefCache), (None, None, None, None))
        lst = records('x = 1\n')
        stash = st.CSuiteStash(lst)
        self.assertIs(stash._fLogicalList, lst)
        with self.assertRaises(AttributeError):
            stash._fSuiteStash = {}

    def test_final_class(self):
        with self.assertRaises(TypeError):
            type('Sub', (st.CSuiteStash,), {})

    def test_destroy(self):
        lst, _, _ = named('def f():\n    pass\n')
        stash = st.CSuiteStash(lst)
        self.assertEqual(lines_of(stash.GetBodyOfScope('f')), [2])
        seen = []
        stash.connect('destroy', lambda obj: seen.append(obj))
        stash.destroy()
        self.assertEqual(seen, [stash])
        self.assertTrue(stash.destroyed())
        self.assertIs(stash._fLogicalList, lst)
        for call in (lambda: stash.GetBodyOfScope(''), lambda: stash.GetScopeDef('f'),
                     lambda: stash.Clear(), lambda: stash.GetBodyOfScope('f', True)):
            with self.assertRaises(AttributeError):
                call()

    def test_wrong_names(self):
        stash = st.CSuiteStash([])
        for bad in (1, None, 2.5):
            with self.subTest(bad=bad):
                with self.assertRaises((TypeError, ValueError)):
                    stash.GetBodyOfScope(bad)
        with self.assertRaises(TypeError):
            stash.Clear(3)


class FullNames(unittest.TestCase):

    def test_table(self):
        lst, _, _ = named('class C:\n    def f(self):\n        def g():\n            pass\nasync def h():\n    pass\n')
        cases = [(None, ''), (lst[0], 'C|0|'), (lst[1], 'C|0|.f|0|'), (lst[2], 'C|0|.f|0|.g|0|'), (lst[4], 'h|0|')]
        for logical, want in cases:
            with self.subTest(want=want):
                self.assertEqual(st.GetFullNameForScopeDef(logical), want)

    def test_wrong_type(self):
        with self.assertRaises(TypeError):
            st.GetFullNameForScopeDef('C')


if __name__ == '__main__':
    unittest.main()
