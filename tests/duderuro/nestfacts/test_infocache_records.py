"""CInfoCacheImpl against the recording fake database: storing and merging
records, the calls it makes of the database (read rule, needs-scan triples,
writes after the time-out, stale records), listings and clearing."""

import gc
import unittest
import weakref

import nfcalls
import singleton
from duderuro import nestfacts as nf
from trelbase import location
from viewtools import panelkit

from infocache_support import CacheTestCase, D, Info, Key, Loc, P

T1, T2 = 1700000000.25, 1700000100.5


def Row(loc, scope, scan=P, data=None, classes=b'', imports=b''):
    """A database row of a primary record of (loc, scope)."""
    info = Info(loc, scope, T1, scan=scan)
    ser = nf.CNestFactsSerializer()
    return (loc, scope, scan, loc, scope, None, classes, imports,
            ser.WriteNestFacts(info) if data is None else data, -1)


class UnorderedLoc(location.CResourceLocation):
    """A location kind that has no order of its own."""
    __slots__ = ()

    def __lt__(self, other):
        raise TypeError('locations of this kind are not ordered')

    __gt__ = __le__ = __ge__ = __lt__


class StoreAndMergeTest(CacheTestCase):

    def setUp(self):
        super().setUp()
        self.loc = Loc('a.py')
        self.SetTime(self.loc, T1)

    def test_same_record_twice(self):
        self.assertTrue(self.cache.AddNestFacts(Info(self.loc, 'A', T1)))
        self.assertEqual(self.modified.calls, [({self.loc: {'A'}}, {})])
        panelkit.reset()
        self.assertFalse(self.cache.AddNestFacts(Info(self.loc, 'A', T1)))
        self.assertEqual(len(self.modified.calls), 1)
        self.assertEqual(panelkit.pending_idle(), [])

    def test_incomplete_change_only(self):
        self.cache.AddNestFacts(Info(self.loc, 'A', T1))
        self.cache.AddNestFacts(Info(self.loc, 'A', T1, incomplete=True))
        self.assertEqual(self.modified.calls[-1], ({}, {self.loc: {'A'}}))

    def test_stale_record_refused(self):
        self.cache.fLog.fLevel = 1
        with self.assertLogs('InfoCache', 'INFO') as logs:
            self.assertFalse(self.cache.AddNestFacts(Info(self.loc, 'A', T2)))
        self.assertIn('INFO:InfoCache:  not adding info because disk_mtime differs', logs.output)
        self.assertIn('INFO:InfoCache:AddNestFacts called scope_info.key %r' % (Key(self.loc, 'A', P),), logs.output)
        self.assertEqual(self.modified.calls, [])
        self.assertEqual(self.needs.calls, [])
        self.assertIsNone(self.cache.GetNestFacts(self.loc, 'A'))

    def test_newer_record_moves_the_file_time(self):
        self.cache.AddNestFacts(Info(self.loc, 'A', T1))
        self.SetTime(self.loc, T2)
        self.assertTrue(self.cache.AddNestFacts(Info(self.loc, 'B', T2)))
        self.assertEqual(self.cache._GetPerFile(self.loc, False).disk_mtime, T2)
        self.assertEqual(self.needs.calls[0], ({(self.loc, '*', P), (self.loc, '*', D)}, 2))

    def test_get_nest_facts_is_cached_and_shared(self):
        self.cache.AddNestFacts(Info(self.loc, 'A', T1, names={'x': b':v1'}))
        derived = Info(self.loc, 'A', T1, scan=D, names={'y': b':v2'}, scanned_scope='')
        self.cache.AddNestFactsListForSingleScan(self.loc, '', D, [derived])
        needs1, needs2 = set(), set()
        first = self.cache.GetNestFacts(self.loc, 'A', True, needs1)
        self.assertEqual(first.type_equivs, {'x': b':v1', 'y': b':v2'})
        calls = len(self.db.calls)
        self.assertIs(self.cache.GetNestFacts(self.loc, 'A', True, needs2), first)
        self.assertEqual(needs1, needs2)
        self.assertEqual(len(self.db.calls), calls)
        self.cache._GetPerFile(self.loc, False)  # the time a hit carries is the entry's
        self.assertEqual(first.disk_mtime, T1)

    def test_needs_scan_triples(self):
        cases = [('modified in memory', -1.0, True), ('missing on disk', T1, False)]
        for what, mtime, expected in cases:
            with self.subTest(what):
                loc = Loc(what.replace(' ', '_') + '.py')
                self.SetTime(loc, T1, modified=mtime == -1.0)
                needs = set()
                self.assertIsNone(self.cache.GetNestFacts(loc, 'A', True, needs))
                self.assertEqual(needs, {(loc, 'A', P)} if expected else set())

    def test_needs_scan_key_is_reported_not_merged(self):
        self.cache.AddNestFacts(Info(self.loc, 'A', T1))
        derived = Info(self.loc, 'A', T1, scan=D, names={'y': b':v2'}, scanned_scope='B')
        self.cache.AddNestFactsListForSingleScan(self.loc, 'B', D, [derived])
        self.cache.GetNestFacts(self.loc, 'A')
        self.cache._AddDepKeysToNeedsScan({derived.key}, None, None, False)
        needs = set()
        merged = self.cache.GetNestFacts(self.loc, 'A', True, needs)
        self.assertNotIn('y', merged.type_equivs)
        self.assertEqual(needs, {(self.loc, 'B', D)})

    def test_needs_scan_keys_of_a_scope_are_reported_without_their_records(self):
        # Keys marked in the cross-file data whose records are not in memory:
        # only the query of the scope's needs-scan keys finds them.
        self.cache.AddNestFacts(Info(self.loc, 'A', T1))
        other = Loc('other.py')
        cross = self.cache._fCrossFileData
        cases = [('a scope of the file', Key(self.loc, 'A', D, self.loc, 'B'), {(self.loc, 'B', D)}),
                 ('another file scanned', Key(self.loc, 'A', D, other, 'C'), {(other, 'C', D)}),
                 ('another scope', Key(self.loc, 'Z', D, self.loc, 'B'), set())]
        for what, key, expected in cases:
            with self.subTest(what):
                cross.AddInfoKey(key)
                cross.AddNeedsScanInfoKey(key)
                needs = set()
                self.assertIsNotNone(self.cache.GetNestFacts(self.loc, 'A', False, needs))
                self.assertEqual(needs, expected)
                cross.RemoveInfoKey(key)
                self.cache.Clear()
                self.cache.AddNestFacts(Info(self.loc, 'A', T1))

    def test_a_parked_transient_record_is_merged_again(self):
        cross = self.cache._fCrossFileData
        parked = Info(self.loc, 'A', T1, names={'x': b':v1'})
        cross._fTrimmedTransientInfoDict.SetValue(parked.key, parked)
        merged = self.cache.GetNestFacts(self.loc, 'A')
        self.assertIsNotNone(merged)
        self.assertEqual(merged.type_equivs, parked.type_equivs)
        self.assertEqual(cross._fTrimmedTransientInfoDict.Length(), 0)
        self.assertIs(cross.LookupExistingSourceInfo(parked.key), parked)

    def test_secondary_file_gives_the_base(self):
        sec = Loc('sec.py')
        self.SetTime(sec, T1)
        self.mgr.fAnalysisFactory.SetSecondaryLocations(self.loc, [sec])
        self.cache.AddNestFacts(Info(sec, 'A', T1, names={'s': b':vs'}))
        merged = self.cache.GetNestFacts(self.loc, 'A')
        self.assertEqual(merged.type_equivs, {'s': b':vs'})
        self.assertIsNone(self.cache.GetNestFacts(self.loc, 'A', False))
        self.assertEqual(len(self.cache._fMergedInfoCache._fCache), 2)

    def test_list_for_single_scan_drops_old_records(self):
        derived = Info(self.loc, 'A', T1, scan=D, scanned_scope='S')
        self.cache.AddNestFactsListForSingleScan(self.loc, 'S', D, [derived])
        self.cache.GetNestFacts(self.loc, 'A')
        self.modified.calls.clear()
        self.assertTrue(self.cache.AddNestFactsListForSingleScan(self.loc, 'S', D, []))
        self.assertEqual(self.modified.calls, [({self.loc: {'A'}}, {})])
        self.assertEqual(self.cache._fSerializedStore.GetRecordsForScope(self.loc, 'A', True), [])
        with self.assertRaises(TypeError):
            self.cache.AddNestFactsListForSingleScan(self.loc, 'S', D, None)

    def test_stored_record_missing_from_the_info_dict_is_brought_back(self):
        primary = Info(self.loc, 'A', T1)
        derived = Info(self.loc, 'A', T1, scan=D, names={'y': b':v2'}, scanned_scope='S')
        for dropped in ('primary', 'derived'):
            with self.subTest(dropped):
                self.cache.Clear()
                self.cache.AddNestFacts(primary)
                self.cache._GetInfoDictForScope(self.loc, 'A')  # the dict in memory
                self.cache.AddNestFactsListForSingleScan(self.loc, 'S', D, [derived])
                cross = self.cache._fCrossFileData
                key = (primary if dropped == 'primary' else derived).key
                cross.RemoveInfoKey(key)
                self.assertNotIn(key, cross.GetInfoDictForScope(self.loc, 'A'))
                infos = self.cache._GetInfoDictForScope(self.loc, 'A')
                self.assertEqual(set(infos), {primary.key, derived.key})
                self.assertEqual(infos[derived.key].type_equivs, {'y': b':v2'})

    def test_finished_with_scans_without_entry(self):
        self.cache.FinishedWithScans(Loc('none.py'), 'A', D)
        self.assertEqual(self.modified.calls, [])
        self.assertNotIn(Loc('none.py'), self.cache._fPerFileDict)

    def test_scans_done(self):
        for name, done in ((D, True), (P, True), (P, True), (':x', False)):
            self.cache.ChangeScansDone(self.loc, name, done)
        entry = self.cache._GetPerFile(self.loc, False)
        self.assertEqual(entry.fScansDone, ':derived,:primary')
        self.cache.ChangeScansDone(self.loc, D, False, T2)
        self.assertEqual(entry.fScansDone, ':derived,:primary')
        self.assertEqual(self.cache.GetScansDoneForMultipleFiles({}), {})
        self.assertEqual(self.db.Calls('GetScansDone'), [])
        self.assertEqual(self.cache.GetScansDoneForMultipleFiles({self.loc: T1}), {self.loc: ':derived,:primary'})
        self.cache.GetScansDoneForMultipleFiles({self.loc: T2})
        self.assertEqual(self.db.Calls('GetScansDone'), [({self.loc: T2},)])


class DatabaseTrafficTest(CacheTestCase):

    def test_read_rule_by_scope_count(self):
        for count, scopes in ((49, ['*']), (50, ['S0', ''])):
            with self.subTest(count=count):
                self.setUp()
                loc = Loc('r%d.py' % count)
                self.SetTime(loc, T1)
                self.db.Put(loc, T1, P, [Row(loc, '')] + [Row(loc, 'S%d' % i) for i in range(count - 1)])
                self.assertIsNotNone(self.cache.GetNestFacts(loc, 'S0'))
                self.assertEqual(self.db.Calls('ReadScopeDataRecords'), [(loc, [P, D], scopes, T1)])
                self.tearDown()

    def test_write_after_the_time_out(self):
        loc = Loc('w.py')
        self.SetTime(loc, T1)
        info = Info(loc, 'A', T1, names={'m': b':pmod'})
        self.cache.AddNestFacts(info)
        panelkit.run_idle()
        panelkit.advance(499)
        self.assertEqual(self.db.Calls('SaveDataForFile'), [])
        panelkit.advance(1)
        [(saved_loc, tuples, scans_done, mtime)] = self.db.Calls('SaveDataForFile')
        self.assertEqual((saved_loc, scans_done, mtime), (loc, '', T1))
        [t] = tuples
        self.assertEqual(len(t), 10)
        self.assertEqual(t[:5], (loc, 'A', P, loc, 'A'))
        self.assertEqual((t[5], t[6], t[7], t[9]), (None, b':cA' if False else b'', b':pmod', -1))
        self.assertEqual(t[8], nf.CNestFactsSerializer().WriteNestFacts(info))
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 0)

    def test_modified_file_is_never_written(self):
        loc = Loc('mod.py')
        self.SetTime(loc, T1, modified=True)
        self.cache.AddNestFacts(Info(loc, 'A', -1.0))
        self.cache.WriteToDatabase()
        self.cache.WriteToDatabase([loc])
        self.assertEqual(self.db.Calls('SaveDataForFile'), [])

    def test_destroy_writes_pending_records(self):
        loc = Loc('d.py')
        self.SetTime(loc, T1)
        self.cache.AddNestFacts(Info(loc, 'A', T1))
        self.cache.destroy()
        self.assertEqual(len(self.db.Calls('SaveDataForFile')), 1)

    def test_imports_from_memory_only_for_held_files(self):
        held, other = Loc('held.py'), Loc('other.py')
        self.SetTime(held, T1)
        self.cache.AddNestFacts(Info(held, 'A', T1, names={'m': b':pmod', 'x': b':v'}))
        self.cache.AddNestFacts(Info(held, 'B', T1))
        self.db.Put(other, T1, P, [Row(other, '', imports=b':pos')])
        self.assertEqual(self.cache.GetAllImports([held, other]),
                         [(held, 'A', b':pmod'), (other, '', b':pos')])
        self.assertEqual(self.db.Calls('GetAllImports'), [([other], P)])

    def test_classes_sorted_by_url_then_bytes(self):
        """Held files with scopes known only to the database: distinct pairs
        sorted by URL, then bytes; also for locations without an order."""
        cases = [('ordered', location.CResourceLocation, [1, 0]), ('unordered', UnorderedLoc, [1, 0, 1])]
        for what, make, order in cases:
            with self.subTest(what):
                self.setUp()
                locs = [make('file:///nonexistent/%s%d.py' % (what, i)) for i in range(2)]
                for loc in locs:
                    self.SetTime(loc, T1)
                    self.db.Put(loc, T1, P, [Row(loc, ''), Row(loc, 'Z', classes=b':cZ;:cY')])
                    self.cache._GetPerFile(loc, True)
                    self.cache.AddNestFacts(Info(loc, 'K', T1, ibytes=b':cK'))
                self.assertEqual(self.cache.GetAllClasses([locs[i] for i in order]),
                                 [(loc, ibytes) for loc in locs for ibytes in (b':cK', b':cY', b':cZ')])
                self.tearDown()

    def test_classes_of_fully_held_files_keep_their_order(self):
        b, a = Loc('b.py'), Loc('a.py')
        for loc in (b, a):
            self.SetTime(loc, T1)
            self.cache.AddNestFacts(Info(loc, 'K', T1, ibytes=b':cK'))
        self.assertEqual(self.cache.GetAllClasses([b, a]), [(b, b':cK'), (a, b':cK')])
        self.assertEqual(self.db.Calls('GetAllClasses'), [])


class TableCallsTest(CacheTestCase):
    """The eight operations as other modules call them, through the table."""

    def test_table_calls_reach_the_cache(self):
        loc = Loc('t.py')
        self.SetTime(loc, T1)
        self.assertEqual(nfcalls.GetDiskMTime(self.cache, loc), T1)
        self.assertTrue(nfcalls.AddNestFacts(self.cache, Info(loc, 'A', T1), False))
        self.assertEqual(nfcalls.GetDiskModTimeUsed(self.cache, loc, False), T1)
        needs = set()
        merged = nfcalls.GetNestFacts(self.cache, loc, 'A', True, needs)
        self.assertIs(merged, self.cache.GetNestFacts(loc, 'A'))
        nfcalls.WriteToDatabase(self.cache, None)
        self.assertEqual(len(self.db.Calls('SaveDataForFile')), 1)
        nfcalls.Trim(self.cache)
        nfcalls.FinishedWithScans(self.cache, loc, 'A', D)

    def test_python_override_answers_table_calls(self):
        seen = []

        class Cache(nf.CInfoCacheImpl):
            def GetNestFacts(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
                seen.append((scope_name, merge_secondary))
                return None

            def GetDiskMTime(self, loc):
                return 7

        cache = Cache(self.mgr, None)
        try:
            self.assertIsNone(nfcalls.GetNestFacts(cache, Loc('o.py'), 'S', False, None))
            self.assertEqual(seen, [('S', False)])
            self.assertEqual(nfcalls.GetDiskMTime(cache, Loc('o.py')), 7.0)
            # The cache's own callers go through the table too.
            self.assertEqual(cache._GetPerFile(Loc('o.py'), True).disk_mtime, 7.0)
        finally:
            cache.destroy()


class Marker:
    """An object a weak reference can watch."""


class MergedRecordCollectorTest(CacheTestCase):
    """What the merged-record cache keeps out of the collector's lists, and
    that cycles made through a record it hands out are still collected."""

    def setUp(self):
        super().setUp()
        self.loc = Loc('m.py')
        self.SetTime(self.loc, T1)

    def Cached(self, scope):
        """The (record, needs) pair the merged-record cache keeps for scope."""
        entry = self.cache._fMergedInfoCache.LookupInCache((self.loc, scope, ()))
        return entry[0]

    def test_which_merged_records_leave_the_collector(self):
        class Sub(nf.CNestFacts):
            """A record kind whose copies are of its kind (and stay in the collector's lists)."""

            def Copy(self, inst_only, keep_key):
                copy = Sub(self.key, self.scope_ibytes, self.disk_mtime, self.incomplete)
                copy.type_equivs = dict(self.type_equivs)
                return copy

        def from_the_database(scope):
            self.db.Put(self.loc, T1, P, [Row(self.loc, ''), Row(self.loc, scope)])

        def from_memory(scope):
            self.cache.AddNestFacts(Info(self.loc, scope, T1))

        def with_a_derived_record(scope):
            from_memory(scope)
            derived = Info(self.loc, scope, T1, scan=D, names={'y': b':v2'}, scanned_scope='')
            self.cache.AddNestFactsListForSingleScan(self.loc, '', D, [derived])

        def subclass_record_of_a_modified_file(scope):
            # Kept as it is in memory (never written): the merge starts from a copy of it.
            self.SetTime(self.loc, T1, modified=True)
            info = Info(self.loc, scope, -1.0)
            sub = Sub(info.key, info.scope_ibytes, -1.0, False)
            sub.type_equivs = dict(info.type_equivs)
            self.cache.AddNestFacts(sub)

        cases = [
            ('read back from the database', from_the_database, False),
            ('stored in memory', from_memory, False),
            ('merged with a derived record', with_a_derived_record, False),
            ('a copy of a subclass', subclass_record_of_a_modified_file, True),
        ]
        for n, (label, make, tracked) in enumerate(cases):
            with self.subTest(label):
                self.loc = Loc('s%d.py' % n)
                self.SetTime(self.loc, T1)
                make('S')
                record = self.cache.GetNestFacts(self.loc, 'S')
                self.assertIsNotNone(record)
                cached, needs = self.Cached('S')
                self.assertIs(cached, record)
                self.assertIs(gc.is_tracked(record), tracked)
                self.assertIs(type(record) is Sub, tracked)
                self.assertEqual(needs, frozenset())
                self.assertFalse(gc.is_tracked(needs))

    def test_the_scans_still_needed_leave_the_collector(self):
        self.cache.AddNestFacts(Info(self.loc, 'A', T1))
        derived = Info(self.loc, 'A', T1, scan=D, scanned_scope='B')
        self.cache.AddNestFactsListForSingleScan(self.loc, 'B', D, [derived])
        self.cache.GetNestFacts(self.loc, 'A')
        self.cache._AddDepKeysToNeedsScan({derived.key}, None, None, False)
        needs = set()
        self.cache.GetNestFacts(self.loc, 'A', True, needs)
        record, frozen = self.Cached('A')
        self.assertEqual(frozen, {(self.loc, 'B', D)})
        self.assertFalse(gc.is_tracked(frozen))
        self.assertEqual([gc.is_tracked(t) for t in frozen], [False])
        self.assertFalse(gc.is_tracked(record))

    def test_use_from_python_brings_the_record_back(self):
        accesses = [
            ('reading a dict', lambda r: r.type_equivs),
            ('a method call', lambda r: r.GetInfoBytes('x')),
            ('setting a dict', lambda r: setattr(r, '_domains', {})),
        ]
        for n, (label, access) in enumerate(accesses):
            with self.subTest(label):
                scope = 'S%d' % n
                self.cache.AddNestFacts(Info(self.loc, scope, T1))
                record = self.cache.GetNestFacts(self.loc, scope)
                self.assertFalse(gc.is_tracked(record))
                access(record)
                self.assertTrue(gc.is_tracked(record))

    def test_cycles_made_through_a_merged_record_are_collected(self):
        def through_record(r, marker):
            r.type_equivs['n'] = [r, marker]

        def through_its_cache_entry(r, marker):
            r._domains = {'n': [self.Cached(r.for_scope), marker]}

        cases = [('record to itself', through_record), ('record to its cache entry', through_its_cache_entry)]
        for n, (label, make_cycle) in enumerate(cases):
            with self.subTest(label):
                self.loc = Loc('c%d.py' % n)
                self.SetTime(self.loc, T1)
                scope = 'C'
                self.db.Put(self.loc, T1, P, [Row(self.loc, ''), Row(self.loc, scope)])
                r = self.cache.GetNestFacts(self.loc, scope)
                self.assertFalse(gc.is_tracked(r))
                marker = Marker()
                watch = weakref.ref(marker)
                make_cycle(r, marker)
                del r, marker
                # The cache lets go of the record; the cycle alone keeps it.
                self.cache._fMergedInfoCache.RemoveFromCache((self.loc, scope, ()))
                gc.collect()
                self.assertIsNone(watch())


class ScopeNamesCollectorTest(CacheTestCase):
    """The set of a file's database scope names stays out of the collector's
    lists while it holds texts only; Python's use of it brings it back."""

    def Names(self, entry):
        """The entry's scope names, reached without an attribute access."""
        [names] = [o for o in gc.get_referents(entry) if type(o) in (set, frozenset)]
        return names

    def test_which_scope_name_sets_leave_the_collector(self):
        def read_back(loc):
            self.db.Put(loc, T1, P, [Row(loc, ''), Row(loc, 'A')])
            self.cache.GetNestFacts(loc, 'A')

        def saved(loc):
            self.cache.AddNestFacts(Info(loc, '', T1))
            self.cache.AddNestFacts(Info(loc, 'A', T1))
            self.cache.WriteToDatabase()

        def handed_to_python_then_saved(loc):
            saved(loc)
            self.cache._GetPerFile(loc, False).all_db_scope_names
            self.cache.AddNestFacts(Info(loc, 'B', T1))
            self.cache.WriteToDatabase()

        def read_back_then_saved(loc):
            read_back(loc)
            self.cache.AddNestFacts(Info(loc, 'B', T1))
            self.cache.WriteToDatabase()

        cases = [
            ('read back from the database', read_back, {'', 'A'}, False),
            ('after a save', saved, {'', 'A'}, False),
            ('handed to Python, then saved', handed_to_python_then_saved, {'', 'A', 'B'}, True),
            ('read back, then a save adds to them', read_back_then_saved, {'', 'A', 'B'}, False),
        ]
        for n, (label, make, expected, tracked) in enumerate(cases):
            with self.subTest(label):
                loc = Loc('n%d.py' % n)
                self.SetTime(loc, T1)
                make(loc)
                names = self.Names(self.cache._GetPerFile(loc, False))
                self.assertEqual(names, expected)
                self.assertIs(gc.is_tracked(names), tracked)

    def test_attribute_access_brings_the_set_back(self):
        accesses = [('the names', lambda e: e.all_db_scope_names), ('another field', lambda e: e.disk_mtime)]
        for n, (label, access) in enumerate(accesses):
            with self.subTest(label):
                loc = Loc('a%d.py' % n)
                self.SetTime(loc, T1)
                self.db.Put(loc, T1, P, [Row(loc, '')])
                self.cache.GetNestFacts(loc, '')
                entry = self.cache._GetPerFile(loc, False)
                names = self.Names(entry)
                self.assertFalse(gc.is_tracked(names))
                access(entry)
                self.assertTrue(gc.is_tracked(names))

    def test_a_cycle_made_through_the_names_is_collected(self):
        loc = Loc('cycle.py')
        self.SetTime(loc, T1)
        self.db.Put(loc, T1, P, [Row(loc, '')])
        self.cache.GetNestFacts(loc, '')
        names = self.cache._GetPerFile(loc, False).all_db_scope_names
        holder = Marker()
        holder.names = names
        names.add(holder)
        watch = weakref.ref(holder)
        del names, holder
        # Clearing the file lets go of the set; the cycle alone keeps it.
        self.cache.ClearFiles([loc], True)
        gc.collect()
        self.assertIsNone(watch())


class ClearFilesTest(CacheTestCase):

    def setUp(self):
        super().setUp()
        self.loc = Loc('c.py')
        self.SetTime(self.loc, T1)
        self.db.Put(self.loc, T1, P, [Row(self.loc, ''), Row(self.loc, 'A')])

    def test_refused_delete_is_kept_and_retried(self):
        self.assertIsNotNone(self.cache.GetNestFacts(self.loc, 'A'))
        self.db.refuse = True
        self.cache.ClearFiles([self.loc], True)
        self.assertEqual(self.db.Calls('ClearInfoForFiles'), [([self.loc],)])
        entry = self.cache._fPerFileDict[self.loc]
        self.assertTrue(entry.clear_db)
        self.assertEqual(entry.fScansDone, '')
        reads = len(self.db.Calls('ReadScopeDataRecords'))
        self.assertIsNone(self.cache.GetNestFacts(self.loc, 'A'))
        self.assertEqual(len(self.db.Calls('ReadScopeDataRecords')), reads)
        self.cache.MaybeDiscardPerFile(self.loc)
        self.assertIn(self.loc, self.cache._fPerFileDict)
        self.db.refuse = False
        self.cache.WriteToDatabase()
        self.assertEqual(len(self.db.Calls('ClearInfoForFiles')), 3)
        self.assertFalse(entry.clear_db)
        self.assertNotIn(self.loc, self.db.files)
        self.assertIsNone(self.cache.GetNestFacts(self.loc, 'A'))

    def test_discard_leaving_a_scope_in_memory_keeps_the_entry(self):
        loc = Loc('memory_only.py')
        self.SetTime(loc, T1)
        for names in (['A', 'C'], ['C', 'D'], ['C', 'A']):
            with self.subTest(names=names):
                self.cache.Clear()
                for scope in ('A', 'B'):
                    self.cache.AddNestFacts(Info(loc, scope, T1))
                    self.cache._GetInfoDictForScope(loc, scope)
                entry = self.cache._GetPerFile(loc, False)
                self.assertEqual(entry.GetScopeNamesInMemory(), {'A', 'B'})
                self.assertIsNone(self.cache._CInfoCacheImpl__DiscardNestFacts(entry, names, False, True))
                self.assertIs(self.cache._fPerFileDict[loc], entry)

    def test_delete_of_unknown_file(self):
        other = Loc('unknown.py')
        self.SetTime(other, T1)
        self.cache.ClearFiles([other], True)
        self.assertEqual(self.modified.calls, [({}, {})])
        self.assertEqual(self.db.Calls('ClearInfoForFiles'), [([other],)])

    def test_clear_without_database(self):
        self.cache.GetNestFacts(self.loc, 'A')
        self.cache.ClearFiles([self.loc], False)
        self.assertEqual(self.modified.calls, [({self.loc: {'*'}}, {})])
        self.assertEqual(self.db.Calls('ClearInfoForFiles'), [])
        self.assertIn(self.loc, self.db.files)


if __name__ == '__main__':
    unittest.main()
