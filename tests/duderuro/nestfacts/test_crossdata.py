"""_CCrossFileData: info keys and needs-scan keys indexed by described and
scanned file, `needs-scan-keys-updated`, key queries, records with parked
transient ones, dependent scans, trimming and clearing."""
import gc
import inspect
import sys
import unittest
import weakref

from duderuro import nestfacts as nf
from nestfacts_support import key, loc

OPTIMIZED_TOO = True

A = loc('/src/a.py')
B = loc('/src/b.py')


class RecordingInfoCache(nf.CInfoCache):
    def __init__(self):
        nf.CInfoCache.__init__(self)
        self.discarded = []

    def MaybeDiscardPerFile(self, loc):
        self.discarded.append(loc)
        return True


def k(for_scope='C', scan=':primary', for_loc=A, scanned_loc=None, scanned_scope=None):
    return key(for_scope, scan, for_loc=for_loc, scanned_loc=scanned_loc, scanned_scope=scanned_scope)


def rec(the_key, disk_mtime=2.0, seen=None):
    r = nf.CNestFacts(the_key, b'', disk_mtime, False)
    r.scope_seen_dict = seen
    return r


def by_dict(d):
    return {l: {s: set(keys) for s, keys in inner.items()} for l, inner in d.items()}


class CrossTestCase(unittest.TestCase):
    def data(self, trim_count=2000):
        self.info_cache = RecordingInfoCache()
        x = nf._CCrossFileData(self.info_cache, trim_count)
        self.updates = []
        x.connect('needs-scan-keys-updated', lambda o, added, removed: self.updates.append((o, added, removed)))
        self.addCleanup(x.destroy)
        return x

    def with_keys(self, x, *keys):
        for the_key in keys:
            x.AddInfoKey(the_key)
        return keys


class ConstructionTest(CrossTestCase):
    def test_fields(self):
        x = self.data(123)
        self.assertIs(x._fInfoCache, self.info_cache)
        self.assertEqual(x._fActiveScopeTrimCount, 123)
        for name in ('_fAllInfoKeys', '_fAllNeedsScanInfoKeys'):
            self.assertEqual(getattr(x, name), set())
        for name in ('_fInfoKeysByScannedLoc', '_fInfoKeysByForLoc', '_fNeedsScanInfoKeyByScannedLoc',
                     '_fNeedsScanInfoKeyByForLoc'):
            self.assertEqual(getattr(x, name), {})
        scans = x._fDependentScans
        self.assertEqual((scans.fName, scans._fTrimCount), ('_CCrossFileData._fDependentScans', -1))
        self.assertEqual(scans._CScopeDependantCache__fClassConnList, [])
        self.assertIsInstance(x._fInfoDictByScope, nf._CKeyedUsageDictByLocScope)
        self.assertIsNot(x._fInfoDictByScope, x._fTrimmedTransientInfoDict)
        self.assertIsNone(nf._CCrossFileData(None, 5)._fInfoCache)
        with self.assertRaises(TypeError):
            nf._CCrossFileData(object(), 5)

    def test_loc_removed_of_both_dicts_reaches_the_info_cache(self):
        x = self.data()
        one, two = self.with_keys(x, k('C'), k('D', for_loc=B))
        x.UpdateExistingSourceInfo(one, rec(one))
        x.UpdateExistingSourceInfo(one, None)
        x._fTrimmedTransientInfoDict.SetValue(two, rec(two, 1.0))
        x.UpdateExistingSourceInfo(two, None)
        self.assertEqual(self.info_cache.discarded, [A, B])


class KeysTest(CrossTestCase):
    def test_info_keys_indexed_both_ways(self):
        x = self.data()
        a = k('C', scanned_loc=B, scanned_scope='S')
        x.AddInfoKey(a)
        x.AddInfoKey(a)
        self.assertEqual(x._fAllInfoKeys, {a})
        self.assertEqual(by_dict(x._fInfoKeysByForLoc), {A: {'C': {a}}})
        self.assertEqual(by_dict(x._fInfoKeysByScannedLoc), {B: {'S': {a}}})
        self.assertIs(x.GetForLocDict(A), x._fInfoKeysByForLoc[A])
        self.assertIsNone(x.GetForLocDict(B))

    def test_key_sets_of_the_by_dicts_stay_out_of_the_collector_unless_a_key_may_hold_anything(self):
        class Key(nf.CNestFactsKey):
            pass

        x = self.data()
        plain = k('C', scanned_loc=B, scanned_scope='S')
        x.AddInfoKey(plain)
        x.AddNeedsScanInfoKey(plain)
        by_dicts = ('_fInfoKeysByForLoc', '_fInfoKeysByScannedLoc', '_fNeedsScanInfoKeyByForLoc',
                    '_fNeedsScanInfoKeyByScannedLoc')
        sets = [keys for name in by_dicts for inner in getattr(x, name).values() for keys in inner.values()]
        self.assertEqual(len(sets), 4)
        self.assertEqual([gc.is_tracked(keys) for keys in sets], [False] * 4)
        # A subclass key may lead anywhere: its sets go back to the collector.
        odd = Key(A, 'C', ':primary', A, 'C')
        x.AddInfoKey(odd)
        for_set = x._fInfoKeysByForLoc[A]['C']
        self.assertEqual(for_set, {plain, odd})
        self.assertTrue(gc.is_tracked(for_set))
        self.assertFalse(gc.is_tracked(x._fInfoKeysByScannedLoc[B]['S']))

    def test_a_files_dict_of_key_sets_stays_out_of_the_collector_while_its_sets_do(self):
        class Key(nf.CNestFactsKey):
            pass

        by_dicts = ('_fInfoKeysByForLoc', '_fInfoKeysByScannedLoc', '_fNeedsScanInfoKeyByForLoc',
                    '_fNeedsScanInfoKeyByScannedLoc')
        x = nf._CCrossFileData(None, 2000)
        for scope in ('C', 'D'):
            plain = k(scope, scanned_loc=B, scanned_scope='S' + scope)
            x.AddInfoKey(plain)
            x.AddNeedsScanInfoKey(plain)
        inner = [d for name in by_dicts for d in getattr(x, name).values()]
        self.assertEqual(len(inner), 4)
        self.assertEqual([gc.is_tracked(d) for d in inner], [False] * 4)
        # A key set back in the collector's lists takes its file's dict with
        # it, so that a cycle through the set is still collected.
        odd = Key(A, 'C', ':primary', A, 'C')
        odd.payload = payload = Marker()
        payload.data = x
        x.AddInfoKey(odd)
        self.assertTrue(gc.is_tracked(x._fInfoKeysByForLoc[A]))
        self.assertTrue(gc.is_tracked(x._fInfoKeysByScannedLoc[A]))
        self.assertFalse(gc.is_tracked(x._fInfoKeysByScannedLoc[B]))
        gone = weakref.ref(payload)
        del x, odd, payload, inner
        gc.collect()
        self.assertIsNone(gone())

    def test_the_sets_of_every_key_stay_out_of_the_collector_unless_a_key_may_hold_anything(self):
        class Key(nf.CNestFactsKey):
            pass

        class Payload:
            pass

        for name, add in (('_fAllInfoKeys', lambda x, key: x.AddInfoKey(key)),
                          ('_fAllNeedsScanInfoKeys',
                           lambda x, key: (x.AddInfoKey(key), x.AddNeedsScanInfoKey(key)))):
            with self.subTest(name):
                # Without a cleanup that holds it: the collector alone frees it.
                x = nf._CCrossFileData(None, 2000)
                add(x, k('C', scanned_loc=B, scanned_scope='S'))
                self.assertFalse(gc.is_tracked(getattr(x, name)))
                # A subclass key may lead back to the data: the set goes back
                # to the collector, which then frees that cycle.
                odd = Key(A, 'D', ':primary', A, 'D')
                odd.payload = payload = Payload()
                payload.data = x
                add(x, odd)
                self.assertIn(odd, getattr(x, name))
                self.assertTrue(gc.is_tracked(getattr(x, name)))
                gone = weakref.ref(payload)
                del x, odd, payload
                gc.collect()
                self.assertIsNone(gone())

    def test_needs_scan_marks(self):
        x = self.data()
        a, b = self.with_keys(x, k('C'), k('D'))
        stranger = k('E')
        self.assertIs(x.AddNeedsScanInfoKey(stranger), False)
        self.assertEqual((x._fAllNeedsScanInfoKeys, x._fNeedsScanInfoKeyByForLoc), (set(), {}))
        self.assertIs(x.AddNeedsScanInfoKey(a), True)
        self.assertIs(x.AddNeedsScanInfoKey(a, True), False)
        self.assertEqual(self.updates, [])
        self.assertIs(x.AddNeedsScanInfoKey(b, True), True)
        self.assertEqual(self.updates, [(x, {b}, None)])
        self.assertEqual(by_dict(x._fNeedsScanInfoKeyByForLoc), {A: {'C': {a}, 'D': {b}}})
        self.assertEqual(by_dict(x._fNeedsScanInfoKeyByScannedLoc), {A: {'C': {a}, 'D': {b}}})

    def test_needs_scan_sets(self):
        x = self.data()
        a, b, c = self.with_keys(x, k('C'), k('D'), k('E'))
        x.AddNeedsScanInfoKeySet({a, b, k('X')})
        self.assertEqual(self.updates, [(x, {a, b}, None)])
        x.AddNeedsScanInfoKeySet({a})
        self.assertEqual(self.updates[-1], (x, set(), None))
        del self.updates[:]
        x.RemoveNeedsScanInfoKeySet({c})
        self.assertEqual(self.updates, [])
        x.RemoveNeedsScanInfoKeySet({a, c})
        self.assertEqual(self.updates, [(x, None, {a})])
        x.RemoveNeedsScanInfoKey(a)
        x.RemoveNeedsScanInfoKey(b)
        self.assertEqual(self.updates[-1], (x, None, {b}))
        self.assertEqual((x._fAllNeedsScanInfoKeys, x._fNeedsScanInfoKeyByForLoc,
                          x._fNeedsScanInfoKeyByScannedLoc), (set(), {}, {}))

    def test_remove_marked_key(self):
        x = self.data()
        a, b = self.with_keys(x, k('C'), k('C', ':derived'))
        x.UpdateExistingSourceInfo(a, rec(a, seen={(B, 'E'): 2.0}))
        x.AddNeedsScanInfoKey(a)
        seen = []

        def check(o, added, removed):
            seen.append((a in o._fAllInfoKeys, o.LookupExistingSourceInfo(a), o.GetDependentScanKeys(B, {'E'})))
        x.connect('needs-scan-keys-updated', check)
        x.RemoveInfoKey(a)
        self.assertEqual(seen, [(True, None, set())])
        self.assertEqual(self.updates, [(x, None, {a})])
        self.assertEqual(x._fAllInfoKeys, {b})
        self.assertEqual(by_dict(x._fInfoKeysByForLoc), {A: {'C': {b}}})
        x.RemoveInfoKey(b)
        self.assertEqual((x._fInfoKeysByForLoc, x._fInfoKeysByScannedLoc), ({}, {}))
        self.assertEqual(len(self.updates), 1)

    def test_remove_key_set(self):
        x = self.data()
        a, b, c = self.with_keys(x, k('C'), k('D'), k('E', for_loc=B))
        for the_key in (a, b):
            x.UpdateExistingSourceInfo(the_key, rec(the_key, seen={(B, 'E'): 2.0}))
        x.AddNeedsScanInfoKeySet({a, c})
        del self.updates[:]
        x.RemoveInfoKeySet({a, b, c})
        self.assertEqual(self.updates, [(x, None, {a, c})])
        self.assertEqual((x._fAllInfoKeys, x._fInfoKeysByForLoc, x._fInfoKeysByScannedLoc), (set(), {}, {}))
        self.assertEqual((x.GetInfoCountForScope(A, '*'), x.GetDependentScanKeys(B, {'*'})), (0, set()))

    def test_remove_unknown_key(self):
        x = self.data()
        if __debug__:
            with self.assertRaises(AssertionError):
                x.RemoveInfoKey(k('C'))
        else:
            x.RemoveInfoKey(k('C'))
            self.assertEqual((x._fAllInfoKeys, self.updates), (set(), []))

    def test_invalidate_for_scanned_loc(self):
        x = self.data()
        a, b, c = self.with_keys(x, k('C', scanned_loc=B, scanned_scope='S'), k('D', scanned_loc=B, scanned_scope='T'),
                                 k('E'))
        x.InvalidateForScannedLoc(B, {'S'})
        self.assertEqual(x._fAllNeedsScanInfoKeys, {a})
        x.InvalidateForScannedLoc(B)
        self.assertEqual((x._fAllNeedsScanInfoKeys, self.updates), ({a, b}, []))


class QueryTest(CrossTestCase):
    def test_queries(self):
        x = self.data()
        p, d, e, f = self.with_keys(x, k('C', ':p'), k('C', ':d', scanned_loc=B, scanned_scope='S'), k('D', ':p'),
                                    k('E', ':d', for_loc=B))
        x.AddNeedsScanInfoKeySet({d, f})
        cases = [
            (x.GetInfoKeysByForLoc, (A,), {p, d, e}),
            (x.GetInfoKeysByForLoc, (A, {'C', 'missing'}), {p, d}),
            (x.GetInfoKeysByForLoc, (A, {'C', '*'}), {p, d, e}),
            (x.GetInfoKeysByForLoc, (A, None, {':d'}), {d}),
            (x.GetInfoKeysByForLoc, (A, {'C'}, {':x', '*'}), {p, d}),
            (x.GetInfoKeysByForLoc, (loc('/src/none.py'),), set()),
            (x.GetScannedLocInfoKeys, (B,), {d, f}),
            (x.GetScannedLocInfoKeys, (B, {'S'}), {d}),
            (x.GetScannedLocNeedsScanInfoKeys, (B,), {d, f}),
            (x.GetForLocNeedsScanInfoKeys, (A,), {d}),
            (x.GetForLocNeedsScanInfoKeys, (A, {'D'}), set()),
        ]
        for query, args, expected in cases:
            with self.subTest(query=query.__name__, args=args):
                self.assertEqual(query(*args), expected)
        self.assertEqual(x._GetInfoKeys(x._fInfoKeysByForLoc, A, None, {':p'}), {p, e})
        self.assertEqual(x._GetInfoKeyCount(x._fInfoKeysByForLoc, A, None, {':p'}), 2)
        self.assertEqual(x._GetInfoKeyCount(x._fInfoKeysByForLoc, A), 3)
        self.assertEqual(x._GetSingleScopeKeySetCount({p, d}, {':d'}), 1)
        self.assertEqual(x._GetSingleScopeKeySetCount({p, d}, None), 2)
        keys = set()
        x._AddKeysFromSingleScopeKeySet(keys, {p, d}, {':p'})
        self.assertEqual(keys, {p})

    def test_location_checked_under_assertions(self):
        x = self.data()
        if __debug__:
            with self.assertRaises(AssertionError):
                x.GetInfoKeysByForLoc('file:///src/a.py')
        else:
            self.assertEqual(x.GetInfoKeysByForLoc('file:///src/a.py'), set())

    def test_by_dict_edits(self):
        x = self.data()
        d = {}
        x._AddToByDict(d, A, 'C', 1)
        x._AddToByDict(d, A, 'D', 2)
        x._DiscardFromByDict(d, A, 'C', 1)
        self.assertEqual(d, {A: {'D': {2}}})
        x._DiscardFromByDict(d, B, 'C', 1)
        x._DiscardFromByDict(d, A, 'D', 2)
        self.assertEqual(d, {})


class SignatureTest(unittest.TestCase):
    def test_defaults_as_the_methods_show_them(self):
        C = nf._CCrossFileData
        cases = [
            (C.AddNeedsScanInfoKey, '(self, /, key, emit_signal=False)'),
            (C.InvalidateForScannedLoc, '(self, /, loc, scope_names=None)'),
            (C.GetScannedLocInfoKeys, '(self, /, loc, scope_names=None, scan_names=None)'),
            (C._GetInfoKeyCount, '(self, /, by_dict, loc, scope_names=None, scan_names=None)'),
            (C.GetInfoCountForScope, '(self, /, loc, scope, include_trimmed=True)'),
            (C.Trim, '(self, /, count=-1)'),
        ]
        for method, text in cases:
            with self.subTest(method=method.__name__):
                self.assertEqual(str(inspect.signature(method)), text)


class RecordsTest(CrossTestCase):
    def test_records_and_dependent_scans(self):
        x = self.data()
        a, b = self.with_keys(x, k('C'), k('C', ':derived'))
        first = rec(a, seen={(B, 'E'): 2.0})
        self.assertIsNone(x.UpdateExistingSourceInfo(a, first))
        self.assertEqual(x.GetDependentScanKeys(B, {'E'}), {a})
        second = rec(a)
        self.assertIs(x.UpdateExistingSourceInfo(a, second), first)
        self.assertEqual(x.GetDependentScanKeys(B, {'E'}), set())
        x.UpdateExistingSourceInfo(b, rec(b, seen={(B, '*'): 2.0}))
        self.assertEqual(x.GetDependentScanKeys(B, {'anything'}), {b})
        self.assertIs(x.LookupExistingSourceInfo(a), second)
        self.assertEqual(x.GetInfoDictForScope(A, 'C'), {a: second, b: x.LookupExistingSourceInfo(b)})
        self.assertEqual((x.GetInfoCountForScope(A, 'C'), x.GetInfoCountForScope(A, '*')), (2, 2))
        self.assertEqual(x.GetScopesWithExistingInfo(A), {'C'})
        if __debug__:
            with self.assertRaises(AssertionError):
                x.UpdateExistingSourceInfo(k('X'), rec(k('X')))

    def test_trim_parks_transient_records(self):
        x = self.data(8)
        keys = [k('S%d' % i) for i in range(8)]
        self.with_keys(x, *keys)
        for i, the_key in enumerate(keys):
            x.UpdateExistingSourceInfo(the_key, rec(the_key, 1.0 if i == 0 else 2.0, seen={(B, 'E'): 2.0}))
        x.AddNeedsScanInfoKeySet({keys[0], keys[1]})
        del self.updates[:]
        for i in range(2, 8):
            x.GetInfoDictForScope(A, 'S%d' % i)  # S0 and S1 left least recently used
        x.Trim(9)
        self.assertEqual(x._fInfoDictByScope.Length(), 8)
        x.Trim()
        self.assertEqual(x._fInfoDictByScope.Length(), 6)
        self.assertEqual([u[2] for u in self.updates], [{keys[1]}])
        parked = keys[0]
        self.assertEqual(x._fAllInfoKeys, set(keys) - {keys[1]})
        self.assertIn(parked, x._fAllNeedsScanInfoKeys)
        self.assertIsNotNone(x.LookupExistingSourceInfo(parked))
        self.assertEqual(x.GetDependentScanKeys(B, {'E'}), set(keys) - {keys[1]})
        self.assertIsNone(x.GetInfoDictForScope(A, 'S0'))
        self.assertEqual((x.GetInfoCountForScope(A, 'S0'), x.GetInfoCountForScope(A, 'S0', False)), (1, 0))
        self.assertEqual(x.GetScopesWithExistingInfo(A, False), {'S%d' % i for i in range(2, 8)})
        self.assertIn('S0', x.GetScopesWithExistingInfo(A))
        old = x.LookupExistingSourceInfo(parked)
        self.assertIs(x.UpdateExistingSourceInfo(parked, rec(parked)), old)
        self.assertEqual(x._fTrimmedTransientInfoDict.Length(), 0)
        x.Trim(0)
        self.assertEqual(x._fInfoDictByScope.Length(), 0)

    def test_pop_parked_records(self):
        x = self.data(1)
        (a,) = self.with_keys(x, k('C'))
        x.UpdateExistingSourceInfo(a, rec(a, 1.0))
        x.Trim()
        self.assertEqual(self.info_cache.discarded, [A])
        parked = x.PopTrimmedTransientInfoDictForScope(A, 'C')
        self.assertEqual(list(parked), [a])
        self.assertIsNone(x.PopTrimmedTransientInfoDictForScope(A, 'C'))
        self.assertEqual(x._fAllInfoKeys, {a})

    def test_clear(self):
        x = self.data()
        a, b = self.with_keys(x, k('C'), k('D'))
        x.UpdateExistingSourceInfo(a, rec(a, seen={(B, 'E'): 2.0}))
        x._fTrimmedTransientInfoDict.SetValue(b, rec(b, 1.0))
        x.AddNeedsScanInfoKeySet({a})
        del self.updates[:]
        x.Clear()
        self.assertEqual(self.updates, [])
        for name in ('_fAllInfoKeys', '_fAllNeedsScanInfoKeys', '_fInfoKeysByScannedLoc', '_fInfoKeysByForLoc',
                     '_fNeedsScanInfoKeyByScannedLoc', '_fNeedsScanInfoKeyByForLoc'):
            self.assertFalse(getattr(x, name), name)
        self.assertEqual((x._fInfoDictByScope.Length(), x._fTrimmedTransientInfoDict.Length(),
                          x._fDependentScans._fCache.length()), (0, 0, 0))


class Marker:
    """An object a weak reference can watch."""


class RecordTrackingTest(CrossTestCase):
    """A stored record that holds nothing a cycle could pass through leaves the
    collector's lists; whatever could reach one of its dicts brings it back,
    and a cycle made through it afterwards is collected."""

    def stored(self, x, the_key, record):
        x.AddInfoKey(the_key)
        x.UpdateExistingSourceInfo(the_key, record)
        return record

    def test_which_stored_records_leave_the_collector(self):
        class Sub(nf.CNestFacts):
            pass

        kept = {}

        def plain(r):
            pass

        def with_domains(r):
            r._domains = {'n': b'd'}

        def container_value(r):
            r.type_equivs = {'n': [b'x']}

        def dict_held_elsewhere(r):
            kept['held'] = r.type_equivs

        def with_scopes_seen(r):
            r.scope_seen_dict = {(B, 'E'): 2.0}

        cases = [
            ('plain record', nf.CNestFacts, plain, False),
            ('dicts of bytes', nf.CNestFacts, with_domains, False),
            ('a dict holding a container', nf.CNestFacts, container_value, True),
            ('a dict also held elsewhere', nf.CNestFacts, dict_held_elsewhere, True),
            ('scopes seen shared with the dependent scans', nf.CNestFacts, with_scopes_seen, True),
            ('a subclass record', Sub, plain, True),
        ]
        x = self.data()
        for n, (label, cls, prepare, tracked) in enumerate(cases):
            with self.subTest(label):
                the_key = k('S%d' % n)
                r = cls(the_key, b'', 2.0, False)
                prepare(r)
                self.stored(x, the_key, r)
                self.assertIs(gc.is_tracked(r), tracked)
                self.assertIs(x.LookupExistingSourceInfo(the_key), r)
        # A copy with a set of names holds a mutable set: it stays in.
        copy_key = k('Copied')
        self.stored(x, copy_key, nf.CNestFacts(copy_key, b'', 2.0, False).Copy(import_all_set={'a'}))
        self.assertTrue(gc.is_tracked(x.LookupExistingSourceInfo(copy_key)))

    def test_access_brings_the_record_back(self):
        accesses = [
            ('reading a dict', lambda r: r.type_equivs),
            ('reading a text', lambda r: r.for_scope),
            ('setting a dict', lambda r: setattr(r, '_domains', {})),
            ('a method call', lambda r: r.GetInfoBytes('n')),
            ('a merge into it', lambda r: nf.MergeNestFactsSeq(r, [], [])),
        ]
        x = self.data()
        for n, (label, access) in enumerate(accesses):
            with self.subTest(label):
                the_key = k('S%d' % n)
                r = self.stored(x, the_key, nf.CNestFacts(the_key, b'', 2.0, False))
                self.assertFalse(gc.is_tracked(r))
                access(r)
                self.assertTrue(gc.is_tracked(r))

    def test_the_group_of_a_stored_record_leaves_the_collector_with_it(self):
        def items_tracked():
            return sum(type(o).__name__ == '_CRecencyMapItem' for o in gc.get_objects())

        x = self.data()
        gc.collect()
        before = items_tracked()
        plain = self.stored(x, k('P'), nf.CNestFacts(k('P'), b'', 2.0, False))
        group = x.GetInfoDictForScope(A, 'P')
        self.assertEqual(list(group.values()), [plain])
        self.assertFalse(gc.is_tracked(group))
        self.assertEqual(items_tracked(), before)
        # A record that stays in puts every group (and its item) back in,
        # for good: a cycle through it is collected only when the
        # collector sees its neighbours' links.
        held = nf.CNestFacts(k('H'), b'', 2.0, False)
        held.type_equivs = {'n': [b'x']}
        self.stored(x, k('H'), held)
        self.assertTrue(gc.is_tracked(x.GetInfoDictForScope(A, 'H')))
        self.assertTrue(gc.is_tracked(group))
        self.assertEqual(items_tracked(), before + 2)
        self.stored(x, k('Q'), nf.CNestFacts(k('Q'), b'', 2.0, False))
        self.assertTrue(gc.is_tracked(x.GetInfoDictForScope(A, 'Q')))
        self.assertEqual(items_tracked(), before + 3)

    def test_the_groups_map_leaves_the_collector_while_every_group_does(self):
        def map_dict(x):
            m = x._fInfoDictByScope._fRecencyMap
            d, = [o for o in gc.get_referents(m) if type(o) is dict]
            return d

        x = nf._CCrossFileData(None, 2000)
        for scope in ('P', 'Q'):
            self.stored(x, k(scope), nf.CNestFacts(k(scope), b'', 2.0, False))
        self.assertFalse(gc.is_tracked(map_dict(x)))
        # An end of the map read from Python puts the dict back.
        self.assertIsNotNone(x._fInfoDictByScope._fRecencyMap._fFirst)
        self.assertTrue(gc.is_tracked(map_dict(x)))
        self.stored(x, k('R'), nf.CNestFacts(k('R'), b'', 2.0, False))
        self.assertTrue(gc.is_tracked(map_dict(x)))
        # A group that stays in the collector's lists keeps the dict in them.
        for how, the_key in (('new group', k('H')), ('group settled before', k('P', scan=':second'))):
            with self.subTest(how):
                x = nf._CCrossFileData(None, 2000)
                self.stored(x, k('P'), nf.CNestFacts(k('P'), b'', 2.0, False))
                self.assertFalse(gc.is_tracked(map_dict(x)))
                held = nf.CNestFacts(the_key, b'', 2.0, False)
                marker = Marker()
                held.type_equivs = {'n': [x, marker]}
                self.stored(x, the_key, held)
                self.assertTrue(gc.is_tracked(map_dict(x)))
                watch = weakref.ref(marker)
                # The cycle through the container is collected, beside a
                # group out of the lists too.
                del x, held, marker
                gc.collect()
                self.assertIsNone(watch())

    def test_a_record_that_comes_back_brings_its_group_back(self):
        x = self.data()
        r = self.stored(x, k('R'), nf.CNestFacts(k('R'), b'', 2.0, False))
        group = x.GetInfoDictForScope(A, 'R')
        self.assertFalse(gc.is_tracked(group))
        r.for_scope
        self.assertTrue(gc.is_tracked(r))
        self.assertTrue(gc.is_tracked(group))

    def test_records_of_groups_out_of_the_collector_go_with_their_store(self):
        for how in ('dropped', 'cleared', 'trimmed'):
            with self.subTest(how):
                x = nf._CCrossFileData(None, 5)
                r = self.stored(x, k('G'), nf.CNestFacts(k('G'), b'', 2.0, False))
                self.assertFalse(gc.is_tracked(x.GetInfoDictForScope(A, 'G')))
                refs = sys.getrefcount(r)
                if how == 'dropped':
                    del x
                elif how == 'cleared':
                    x._fInfoDictByScope.Clear()
                else:
                    x._fInfoDictByScope.PopLastItem()
                gc.collect()
                self.assertLess(sys.getrefcount(r), refs)

    def test_cycles_made_through_a_stored_record_are_collected(self):
        def through_record(x, r, marker):
            r.type_equivs['n'] = [r, marker]

        def through_cross_data(x, r, marker):
            r.type_equivs['n'] = [x, marker]

        def through_the_group(x, r, marker):
            group = x.GetInfoDictForScope(A, r.for_scope)
            r._domains = {'n': [group, marker]}

        for label, make_cycle in [('record to itself', through_record), ('record to its store', through_cross_data),
                                  ('record to its group', through_the_group)]:
            with self.subTest(label):
                x = nf._CCrossFileData(None, 5)
                the_key = k('C')
                r = self.stored(x, the_key, nf.CNestFacts(the_key, b'', 2.0, False))
                self.assertFalse(gc.is_tracked(r))
                marker = Marker()
                watch = weakref.ref(marker)
                make_cycle(x, r, marker)
                del x, r, marker
                gc.collect()
                self.assertIsNone(watch())


if __name__ == '__main__':
    unittest.main()
