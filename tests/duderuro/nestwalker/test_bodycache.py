"""CSuiteStash of nestwalker: bodies read through the registered analysis,
hits and misses, comments stripped on request, a moved definition, and
entries dropped when their scope changes."""
import unittest

from duderuro import nestfacts
from duderuro import nestwalker as nw
from nestwalker_support import Environment, first_text, records

TEXT = """\
import os
# about C
class C:
    # in C
    x = 1

    def m(self):
        return 2
y = 3
"""


class BodyCache(unittest.TestCase):

    def setUp(self):
        self.env = Environment()
        self.loc = self.env.write('mod.py', TEXT)
        self.ana = self.env.analysis(self.loc)
        self.stash = nw.CSuiteStash()

    def tearDown(self):
        self.stash.destroy()
        self.env.close()

    def texts(self, body):
        return [first_text(r) for r in body]

    def test_bodies_by_scope_name(self):
        cases = [
            ('', True, ['import os', '# about C', 'class C :', 'y = 3']),
            ('', False, ['import os', 'class C :', 'y = 3']),
            ('C', True, ['# in C', 'x = 1', '', 'def m ( self ) :']),
            ('C|0|', False, ['x = 1', '', 'def m ( self ) :']),
            ('C.m', True, ['return 2']),
        ]
        for scope, comments, want in cases:
            with self.subTest(scope=scope, comments=comments):
                self.assertEqual(self.texts(self.stash.GetBody(self.loc, scope, comments)), want)

    def test_unknown_files_and_scopes(self):
        other = self.env.write('other.py', 'x = 1\n')
        self.assertIsNone(self.stash.GetBody(other, ''))  # no analysis registered
        self.assertIsNone(self.stash.GetBody(self.loc, 'D'))
        self.assertIsNone(self.stash.GetBody(self.loc, 'D', create=False))

    def test_hit_returns_the_stored_list_itself(self):
        first = self.stash.GetBody(self.loc, 'C')
        reads = self.ana.fUpdateCount
        self.assertIs(self.stash.GetBody(self.loc, 'C'), first)
        self.assertEqual(self.ana.fUpdateCount, reads)
        stripped = [self.stash.GetBody(self.loc, 'C', False) for _ in range(2)]
        self.assertIsNot(stripped[0], stripped[1])
        self.assertIsNot(stripped[0], first)
        self.assertEqual(stripped[0], stripped[1])
        self.assertIn('blank line', [r.fType for r in stripped[0]])
        self.assertIn('comment', [r.fType for r in first])

    def test_miss_without_create_changes_nothing(self):
        self.assertIsNone(self.stash.GetBody(self.loc, 'C', True, False))
        self.assertEqual(self.ana.fUpdateCount, 0)
        body = self.stash.GetBody(self.loc, 'C', True, True)
        self.assertIsNotNone(body)
        self.assertIs(self.stash.GetBody(self.loc, 'C', True, False), body)

    def test_stored_bodies_and_none(self):
        mine = ['a', 'b']
        self.assertIsNone(self.stash.SetScopeBodyInCache(self.loc, 'Z', mine))
        self.assertIs(self.stash.GetBody(self.loc, 'Z', True, False), mine)
        self.stash.SetScopeBodyInCache(self.loc, 'C', None)
        self.assertIsNone(self.stash.GetBody(self.loc, 'C', True, False))

    def test_lines_not_available_yet(self):
        from trelbase import location
        remote = location.CreateFromUrl('remote://host/mod.py')
        ana = self.env.analysis(remote)
        self.assertIsNone(self.stash.GetBody(remote, ''))
        ana.fLogicalCache.DeliverText('x = 1\n')
        self.assertEqual(self.texts(self.stash.GetBody(remote, '')), ['x = 1'])

    def test_moved_definition(self):
        # The analysis answers a record whose first line falls on another
        # record of the current list.
        self.ana.UpdateFromCache()
        current = self.ana._GetScopeDefForFullName('C')
        self.assertEqual(self.texts(self.stash._FindScope(self.loc, 'C'))[:2], ['# in C', 'x = 1'])
        stale = records('\n' * 4 + 'class C:\n    pass\n')[4]
        self.assertEqual((first_text(stale), stale.fFirstLine), ('class C :', 5))
        self.assertNotEqual(current.fFirstLine, 5)
        self.ana._GetScopeDefForFullName = lambda name: stale
        self.assertIsNone(self.stash._FindScope(self.loc, 'C'))
        self.assertIsNone(self.stash.GetBody(self.loc, 'C'))

    def test_entries_go_when_their_scope_changes(self):
        cases = [
            ('analysis names the scope', lambda: self.ana.LogicalsModified({'C'}), True),
            ('analysis names every scope', lambda: self.ana.LogicalsModified({'*'}), True),
            ('analysis names another scope', lambda: self.ana.LogicalsModified({'D'}), False),
            ('info cache names the scope', lambda: nestfacts.CInfoCache().emit(
                'scopes-modified', None, {self.loc: {'C'}}, {}), True),
        ]
        for what, change, dropped in cases:
            with self.subTest(what):
                first = self.stash.GetBody(self.loc, 'C')
                reads = self.ana.fUpdateCount
                change()
                again = self.stash.GetBody(self.loc, 'C')
                self.assertEqual(again is not first, dropped)
                self.assertEqual(self.ana.fUpdateCount > reads, dropped)
                self.assertEqual(self.texts(again), self.texts(first))

    def test_strip_comments(self):
        body = self.stash.GetBody(self.loc, '')
        self.assertEqual(self.texts(self.stash._StripComments(body)), ['import os', 'class C :', 'y = 3'])
        self.assertEqual(self.stash._StripComments(()), [])

    def test_argument_counts(self):
        self.assertRaises(TypeError, self.stash.GetBody, self.loc)
        self.assertRaises(TypeError, self.stash.GetBody, self.loc, '', True, True, 1)
        self.assertRaises(TypeError, self.stash.SetScopeBodyInCache, self.loc, '')
        self.assertRaises(TypeError, nw.CSuiteStash, 1)

    def test_cache_size_read_through_the_instance(self):
        class Small(nw.CSuiteStash):
            kCacheSize = 3

        small = Small()
        self.assertEqual(small._fScopeDependantCache.fName, '_fScopeDependantCache')
        self.assertEqual(small._fScopeDependantCache._fTrimCount, 3)
        self.assertEqual(self.stash._fScopeDependantCache._fTrimCount, 500)
        small.destroy()

    def test_override_of_find_scope_is_used(self):
        class Stash(nw.CSuiteStash):
            def _FindScope(self, loc, scope_name):
                return ['found', scope_name]

        stash = Stash()
        self.assertEqual(stash.GetBody(self.loc, 'anything'), ['found', 'anything'])
        stash.destroy()

    def test_destroy_destroys_the_underlying_cache(self):
        cache = self.stash._fScopeDependantCache
        self.stash.GetBody(self.loc, 'C')
        self.assertIsNotNone(cache.LookupInCache((self.loc, 'C'))[0])
        self.stash.destroy()
        self.assertIsNone(cache.LookupInCache((self.loc, 'C'))[0])


if __name__ == '__main__':
    unittest.main()
