"""CScopeDependantCache: lookups and stores with their index, invalidation,
trimming on the virtual main loop (three quarters of the trim count, one
scheduled trim, the critical message at twice the count), the three
class-wide change signals, destroy, the validity checks and the argument
checks."""
import contextlib
import gc
import io
import random
import unittest
from unittest import mock

import nfcalls
import nfprobe
from duderuro import analysis, manager
from duderuro import nestfacts as nf
from nestfacts_support import loc, subclass_loc
from viewtools import panelkit

OPTIMIZED_TOO = True

A = loc('/src/a.py')
B = loc('/src/b.py')


class CacheTestCase(unittest.TestCase):
    def setUp(self):
        panelkit.reset()
        self.addCleanup(panelkit.reset)

    def cache(self, name='t', size=0, *args):
        c = nf.CScopeDependantCache(name, size, *args)
        self.addCleanup(c.destroy)
        return c

    def index(self, c):
        return {l: {s: set(keys) for s, keys in d.items()} for l, d in c._fCacheKeysForLoc.items()}


class StoreAndLookupTest(CacheTestCase):
    def test_fields_after_construction(self):
        c = self.cache('merged', 2000, True, 1)
        self.assertEqual((c.fName, c._fTrimCount, c.fModified, c._fTrackIncompleteChanges),
                         ('merged', 2000, False, True))
        self.assertEqual((c._fCache.length(), c._fCacheKeysForLoc), (0, {}))
        self.assertIsNone(c._CScopeDependantCache__fIdleTrimTag)
        self.assertIsNone(c.fLogIfInKeyRepr)
        self.assertIs(c._fEnableValidityChecks, False)
        classes = [cls for cls, _ in c._CScopeDependantCache__fClassConnList]
        self.assertEqual(classes, [manager.CAnalysisFactory, analysis.CDuDeruroAnalysis, nf.CInfoCache])
        self.assertEqual(self.cache(None, 5, False)._CScopeDependantCache__fClassConnList, [])

    def test_miss_and_hit(self):
        c = self.cache()
        miss = c.LookupInCache('k')
        self.assertEqual(miss, (None, frozenset()))
        self.assertIs(miss[1], nfprobe.EmptyFrozenset())
        self.assertFalse(c.fModified)
        c.AddToCache('k', 1, [(A, 'C')])
        c.AddToCache('j', 2, {(A, 'D'): 1.0})
        self.assertTrue(c.fModified)
        self.assertEqual(c._fCache.keys(), ['j', 'k'])
        entry = c.LookupInCache('k')
        self.assertEqual(entry, (1, frozenset({(A, 'C')})))
        self.assertIs(c.LookupInCache('k'), entry)
        self.assertEqual(c._fCache.keys(), ['k', 'j'])
        self.assertEqual(nfcalls.LookupInCache(c, 'j'), (2, frozenset({(A, 'D')})))

    def test_same_entry_again_only_moves_it(self):
        c = self.cache()
        c.AddToCache('k', 1, [(A, 'C')])
        c.AddToCache('j', 2, [(A, 'C')])
        c.fLogIfInKeyRepr = 'k'
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            c.AddToCache('k', 1, frozenset({(A, 'C')}))
        self.assertEqual(out.getvalue(), '')
        self.assertEqual(c._fCache.keys(), ['k', 'j'])
        with contextlib.redirect_stdout(out):
            c.AddToCache('k', 3, [(A, 'C')])
        self.assertEqual(out.getvalue(), "Setting key in t cache: 'k'\n")
        with contextlib.redirect_stdout(out):
            c.Clear()
        self.assertEqual(out.getvalue(), "Setting key in t cache: 'k'\nClearing t cache that contains 'k'\n")

    def test_fewer_scopes_leave_the_index(self):
        c = self.cache()
        c.AddToCache('k', 1, [(A, 'C'), (A, 'D'), (B, '*')])
        c.AddToCache('j', 1, [(A, 'C')])
        c.AddToCache('k', 1, [(A, 'C')])
        self.assertEqual(self.index(c), {A: {'C': {'k', 'j'}}})
        c.RemoveFromCache('k')
        c.RemoveFromCache('missing')
        self.assertEqual(self.index(c), {A: {'C': {'j'}}})

    def test_malformed_scope_pairs_store_nothing(self):
        c = self.cache()
        c.AddToCache('old', 1, [(A, 'C')])
        for scopes, error in (([(A, 'C'), 'C'], TypeError), ([(A, 'C'), (A,)], ValueError),
                              ([(A, 'C', 'x')], ValueError), (5, TypeError)):
            with self.subTest(scopes=scopes):
                with self.assertRaises(error):
                    c.AddToCache('new', 2, scopes)
                with self.assertRaises(error):
                    c.AddToCache('old', 2, scopes)
                self.assertEqual(c._fCache.items(), [('old', (1, frozenset({(A, 'C')})))])
                self.assertEqual(self.index(c), {A: {'C': {'old'}}})

    def test_argument_checks(self):
        c = self.cache()
        with self.assertRaisesRegex(TypeError, "Argument 'scope_name_set' has incorrect type"):
            c.GetDependentKeys(A, ['C'])
        with self.assertRaisesRegex(TypeError, "Argument 'invalidated_keys' has incorrect type"):
            c.InvalidateScopes(A, {'C'}, [])
        with self.assertRaisesRegex(TypeError, "Argument 'changed_dict' has incorrect type"):
            c.InvalidateScopesInChangedDict([], None)
        with self.assertRaisesRegex(TypeError, 'Expected str, got int'):
            nf.CScopeDependantCache(5, 10)
        with self.assertRaises(TypeError):
            nf.CScopeDependantCache('t', 'ten')
        with self.assertRaisesRegex(NotImplementedError, '__del__'):
            del c._fEnableValidityChecks
        c.fLogIfInKeyRepr = 'x'
        del c.fLogIfInKeyRepr
        self.assertIsNone(c.fLogIfInKeyRepr)
        with self.assertRaises(TypeError):
            c.fLogIfInKeyRepr = 5


class InvalidationTest(CacheTestCase):
    def filled(self, c=None):
        c = self.cache() if c is None else c
        c.AddToCache('c', 1, [(A, 'C')])
        c.AddToCache('d', 2, [(A, 'D')])
        c.AddToCache('all', 3, [(A, '*')])
        c.AddToCache('both', 4, [(A, 'C'), (B, 'E')])
        c.AddToCache('e', 5, [(B, 'E')])
        return c

    def test_dependent_keys(self):
        c = self.filled()
        self.assertEqual(c.GetDependentKeys(A, {'C'}), {'c', 'both', 'all'})
        self.assertEqual(c.GetDependentKeys(A, {'*'}), {'c', 'd', 'all', 'both'})
        self.assertEqual(c.GetDependentKeys(B, set()), set())
        self.assertEqual(c.GetDependentKeys(loc('/src/none.py'), None), set())
        with self.assertRaises(TypeError):
            c.GetDependentKeys(A, None)

    def test_one_scope(self):
        c = self.filled()
        dropped = set()
        c.InvalidateScopes(A, {'C', 'unknown'}, dropped)
        self.assertEqual(dropped, {'c', 'both'})
        self.assertEqual(sorted(c._fCache.keys()), ['all', 'd', 'e'])
        self.assertEqual(self.index(c), {A: {'D': {'d'}, '*': {'all'}}, B: {'E': {'e'}}})

    def test_every_scope_of_a_file(self):
        c = self.filled()
        dropped = set()
        c.InvalidateScopes(A, {'*'}, dropped)
        self.assertEqual(dropped, {'c', 'd', 'all', 'both'})
        self.assertEqual(c._fCache.keys(), ['e'])
        self.assertEqual(self.index(c), {B: {'E': {'e'}}})

    def test_changed_dict(self):
        c = self.filled()
        c.InvalidateScopesInChangedDict({B: {'E'}, loc('/src/none.py'): None}, None)
        self.assertEqual(sorted(c._fCache.keys()), ['all', 'c', 'd'])
        with self.assertRaisesRegex(TypeError, 'Expected set, got list'):
            c.InvalidateScopesInChangedDict({A: ['C']}, None)
        with self.assertRaises(AttributeError):
            c.InvalidateScopesInChangedDict(None, None)
        self.assertEqual(sorted(c._fCache.keys()), ['all', 'c', 'd'])

    def test_changed_dict_pairs_are_taken_before_the_first_invalidation(self):
        # An invalidation that changes the dict (here a subclass's) leaves the
        # pairs visited as they were at the call.
        seen = []

        class Changing(nf.CScopeDependantCache):
            def InvalidateScopes(self, l, names, keys):
                seen.append((l, set(names)))
                changed.clear()
                changed[loc('/src/late.py')] = {'L'}
                return nf.CScopeDependantCache.InvalidateScopes(self, l, names, keys)

        c = Changing('t', 0)
        self.addCleanup(c.destroy)
        self.filled(c)
        changed = {A: {'C'}, B: {'E'}}
        c.InvalidateScopesInChangedDict(changed, None)
        self.assertEqual(seen, [(A, {'C'}), (B, {'E'})])
        self.assertEqual(sorted(c._fCache.keys()), ['all', 'd'])


class SignalTest(CacheTestCase):
    def emit_all(self):
        """The three signals, each from a new instance of its class."""
        info_cache = nf.CInfoCache()
        info_cache.emit('scopes-modified', info_cache, {A: {'C'}}, {})
        analysis.CDuDeruroAnalysis(A).LogicalsModified({'D'})
        manager.CAnalysisFactory().ImportResolutionChanged()

    def test_each_signal(self):
        for what, fire, left in [
            ('scopes-modified', lambda: nf.CInfoCache().emit('scopes-modified', None, {A: {'C'}}, {B: {'E'}}),
             ['all', 'd', 'e']),
            ('scope-logicals-modified', lambda: analysis.CDuDeruroAnalysis(A).LogicalsModified({'D'}),
             ['all', 'c', 'e']),
            ('import-resolution-changed', lambda: manager.CAnalysisFactory().ImportResolutionChanged(), []),
        ]:
            with self.subTest(what):
                c = self.cache()
                for k, scopes in (('c', [(A, 'C')]), ('d', [(A, 'D')]), ('all', [(A, '*')]), ('e', [(B, 'E')])):
                    c.AddToCache(k, 1, scopes)
                fire()
                self.assertEqual(sorted(c._fCache.keys()), left)
                c.destroy()

    def test_incomplete_changes_only_when_tracked(self):
        for track, left in ((False, ['c']), (True, [])):
            with self.subTest(track=track):
                c = self.cache('t', 0, True, track)
                c.AddToCache('c', 1, [(A, 'C')])
                nf.CInfoCache().emit('scopes-modified', None, {}, {A: {'C'}})
                self.assertEqual(c._fCache.keys(), left)

    def test_destroyed_cache_hears_nothing(self):
        c = self.cache()
        c.AddToCache('k', 1, [(A, 'C'), (A, 'D')])
        c.destroy()
        self.assertEqual(c._fCache.length(), 0)
        c.AddToCache('k', 1, [(A, 'C'), (A, 'D')])
        self.emit_all()
        self.assertEqual(c._fCache.keys(), ['k'])
        c.destroy()
        self.assertEqual(c._fCache.length(), 0)
        self.assertEqual(len(c._CScopeDependantCache__fClassConnList), 3)

    def test_unwatched_cache_hears_nothing(self):
        c = self.cache('t', 0, False)
        c.AddToCache('k', 1, [(A, 'C'), (A, 'D')])
        self.emit_all()
        self.assertEqual(c._fCache.keys(), ['k'])

    def test_a_cache_that_keeps_nothing_checks_the_changes_and_a_subclass_still_hears_them(self):
        # Whether the cache keeps entries or not, the handler refuses what the
        # invalidation refuses, in the order of the pairs, and a subclass's
        # own invalidation is called with each changed dict.
        handler = '_CScopeDependantCache__CB_NestFactsModified'
        S = subclass_loc('/src/s.py')
        for filled in (False, True):
            for track in (False, True):
                with self.subTest(filled=filled, track=track):
                    c = self.cache('t', 0, True, track)
                    if filled:
                        c.AddToCache('k', 1, [(B, 'C')])
                    for changed, incomplete, raised in [
                            ({A: ['C']}, {}, 'Expected set, got list'),
                            ({A: {'C'}, B: 3}, {}, 'Expected set, got int'),
                            ({S: {'C'}, A: ['C']}, {}, 'Expected set, got list'),
                            ({A: {'C'}}, {A: ['C']}, 'Expected set, got list' if track else None),
                            ({A: {'C'}}, [], 'Expected dict, got list' if track else None),
                            ({A: None, S: {'C'}}, {}, None)]:
                        if raised is None:
                            getattr(c, handler)(None, changed, incomplete)
                        else:
                            with self.assertRaisesRegex(TypeError, raised):
                                getattr(c, handler)(None, changed, incomplete)
                    self.assertEqual(c._fCache.keys(), ['k'] if filled else [])
        calls = []

        class Logged(nf.CScopeDependantCache):
            def InvalidateScopesInChangedDict(self, changed_dict, invalidated_keys=None):
                calls.append(dict(changed_dict))
                return nf.CScopeDependantCache.InvalidateScopesInChangedDict(self, changed_dict, invalidated_keys)

        c = Logged('t', 0, True, True)
        self.addCleanup(c.destroy)
        nf.CInfoCache().emit('scopes-modified', None, {A: {'C'}}, {B: {'D'}})
        self.assertEqual(calls, [{A: {'C'}}, {B: {'D'}}])

    def test_handler_argument_checks(self):
        c = self.cache()
        with self.assertRaisesRegex(TypeError, 'Expected dict, got list'):
            c._CScopeDependantCache__CB_NestFactsModified(None, [], {})
        with self.assertRaisesRegex(TypeError, 'Expected set, got list'):
            c._CScopeDependantCache__CB_ScopeLogicalsModified(analysis.CDuDeruroAnalysis(A), ['C'])


class TrimTest(CacheTestCase):
    def fill(self, c, count, start=0):
        for i in range(start, start + count):
            c.AddToCache(i, i, [(A, 'S%d' % (i % 7))])

    def test_trim_to_three_quarters(self):
        c = self.cache('t', 2000)
        self.fill(c, 1999)
        c.Trim()
        self.assertEqual(c._fCache.length(), 1999)
        self.fill(c, 1, 1999)
        c.LookupInCache(0)
        nfcalls.CacheTrim(c, -1)
        self.assertEqual(c._fCache.length(), 1500)
        self.assertEqual(set(c._fCache.keys()), {0} | set(range(501, 2000)))
        self.assertEqual(set().union(*[set(keys) for keys in c._fCacheKeysForLoc[A].values()]),
                         set(c._fCache.keys()))
        c.Trim(8)
        self.assertEqual(c._fCache.length(), 6)
        c.Trim(None)
        self.assertEqual(c._fCache.length(), 6)
        with self.assertRaises(TypeError):
            c.Trim('8')

    def test_one_idle_trim(self):
        c = self.cache('t', 2000)
        self.fill(c, 2000)
        self.assertEqual(panelkit.pending_idle(), [])
        self.fill(c, 1, 2000)
        pending = panelkit.pending_idle()
        self.assertEqual(len(pending), 1)
        self.assertEqual(c._CScopeDependantCache__fIdleTrimTag, pending[0][0])
        self.fill(c, 10, 2001)
        c.AddToCache(5, 'changed', [(A, 'X')])
        self.assertEqual(len(panelkit.pending_idle()), 1)
        self.assertEqual(panelkit.run_idle(), 1)
        self.assertEqual(c._fCache.length(), 1500)
        self.assertIsNone(c._CScopeDependantCache__fIdleTrimTag)
        self.assertEqual(panelkit.pending_idle(), [])
        self.assertEqual(panelkit.run_idle(), 0)

    def test_critical_message_at_twice_the_count(self):
        c = self.cache('big', 10)
        messages = []
        with mock.patch.object(nf, 'CriticalLog', lambda msg, *args: messages.append(msg % args)):
            self.fill(c, 19)
            self.assertEqual(messages, [])
            self.fill(c, 1, 19)
            self.assertEqual(messages, ['CScopeDependantCache(big has > 2 * trim count items'])
            self.fill(c, 2, 20)
            self.assertEqual(len(messages), 3)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.fill(c, 1, 30)
        self.assertEqual(out.getvalue(), 'CScopeDependantCache(big has > 2 * trim count items\n')
        self.assertEqual(len(panelkit.pending_idle()), 1)
        panelkit.run_idle()
        self.assertEqual(c._fCache.length(), 7)

    def test_clear_cancels_the_trim(self):
        c = self.cache('t', 4)
        self.fill(c, 5)
        tag = c._CScopeDependantCache__fIdleTrimTag
        self.assertIsNotNone(tag)
        c.Clear()
        self.assertEqual((c._fCache.length(), c._fCacheKeysForLoc), (0, {}))
        self.assertIsNone(c._CScopeDependantCache__fIdleTrimTag)
        self.assertEqual(panelkit.pending_idle(), [])
        self.fill(c, 5)
        self.assertEqual(len(panelkit.pending_idle()), 1)
        self.assertNotEqual(c._CScopeDependantCache__fIdleTrimTag, tag)

    def test_unbounded_cache(self):
        for size in (0, -1):
            with self.subTest(size=size):
                c = self.cache('t', size)
                self.fill(c, 50)
                self.assertEqual(panelkit.pending_idle(), [])
                c.Trim()
                self.assertEqual((c._fCache.length(), c._fCacheKeysForLoc), (0, {}))

    def test_idle_trim_runs_a_subclass_trim(self):
        calls = []

        class Logged(nf.CScopeDependantCache):
            def Trim(self, count=-1):
                calls.append(count)
                return nf.CScopeDependantCache.Trim(self, count)

        c = Logged('t', 4, False)
        self.fill(c, 5)
        panelkit.run_idle()
        self.assertEqual(calls, [-1])
        self.assertEqual(c._fCache.length(), 3)
        nfcalls.CacheTrim(c, 2)
        self.assertEqual(calls, [-1, 2])


class ValidityTest(CacheTestCase):
    def test_random_operations_keep_the_invariants(self):
        c = self.cache('v', 12)
        c._fEnableValidityChecks = True
        rnd = random.Random(7)
        locs = [A, B]
        for step in range(600):
            op = rnd.randrange(6)
            k = rnd.randrange(30)
            if op <= 1:
                scopes = {(rnd.choice(locs), rnd.choice(['C', 'D', '*', ''])) for _ in range(rnd.randrange(4))}
                c.AddToCache(k, rnd.randrange(3), scopes)
            elif op == 2:
                c.RemoveFromCache(k)
            elif op == 3:
                c.InvalidateScopes(rnd.choice(locs), {rnd.choice(['C', 'D', '*'])}, set())
            elif op == 4:
                c.InvalidateScopesInChangedDict({rnd.choice(locs): {'D'}}, None)
            elif step % 50 == 0:
                panelkit.run_idle()
                c.Trim(rnd.randrange(1, 20))
            for key, (value, scopes) in c._fCache.items():
                for l, s in scopes:
                    self.assertIn(key, c._fCacheKeysForLoc[l][s])
            for d in c._fCacheKeysForLoc.values():
                for keys in d.values():
                    self.assertTrue(keys)
                    for key in keys:
                        self.assertIsNot(c._fCache.get(key, None, False), None)
        c.Clear()

    def test_broken_index_is_reported(self):
        c = self.cache('v')
        c._fEnableValidityChecks = True
        c.AddToCache('k', 1, [(A, 'C')])
        c._fCacheKeysForLoc.clear()
        if __debug__:
            with self.assertRaisesRegex(AssertionError, r'^v cache -- no loc_dict: file:///src/a.py$'):
                c.AddToCache('j', 1, [(A, 'C')])
        else:
            c.AddToCache('j', 1, [(A, 'C')])
        c._fEnableValidityChecks = False
        c.AddToCache('i', 1, [(A, 'C')])


class CollectorTest(CacheTestCase):
    def test_keys_and_scopes_that_hold_no_cycle_are_out_of_the_collectors_way(self):
        sub = subclass_loc()
        c = self.cache()
        for key, scopes, key_tracked, scopes_tracked in [
                ((A, 'C', ()), [(A, 'C')], False, False),
                ((A, 'D', (B,)), {(A, 'D'), (B, 'D')}, True, False),
                ((A, 'E', ()), frozenset({(A, 'E')}), False, False),
                ('k', [(sub, 'C')], False, True),
                ((sub, 'C', ()), [(A, 'F'), (sub, 'F')], True, True)]:
            with self.subTest(key=key, scopes=scopes):
                c.AddToCache(key, [key], scopes)
                stored, = [k for k in c._fCache.keys() if k == key]
                value, kept = c.LookupInCache(key)
                self.assertEqual(kept, frozenset(scopes))
                self.assertIs(gc.is_tracked(stored), key_tracked)
                self.assertIs(gc.is_tracked(kept), scopes_tracked)
                self.assertTrue(all(gc.is_tracked(pair) is (pair[0] is sub) for pair in kept))
                # The value may form cycles: it stays the collector's.
                self.assertTrue(gc.is_tracked(value))
                # The entry's item in the map and its key sets in the index
                # follow the key.
                entry = c.LookupInCache(key)
                items = [r for r in gc.get_referrers(entry) if type(r).__name__ == '_CRecencyMapItem']
                self.assertEqual(len(items), 1 if key_tracked else 0)
                self.assertEqual({gc.is_tracked(c._fCacheKeysForLoc[l][s]) for l, s in kept}, {key_tracked})

    def test_a_key_set_takes_a_key_the_collector_follows(self):
        c = self.cache()
        c.AddToCache((A, 'C', ()), 1, [(A, 'C')])
        keys = c._fCacheKeysForLoc[A]['C']
        self.assertFalse(gc.is_tracked(keys))
        tracked = (A, 'C', (B,))
        c.AddToCache(tracked, 2, [(A, 'C')])
        self.assertTrue(gc.is_tracked(keys))
        self.assertEqual(keys, {(A, 'C', ()), tracked})


if __name__ == '__main__':
    unittest.main()
