"""CInfoCacheImpl: construction, scan names, file times, per-file entries,
outside events, change signals, the idle pass and the write time-out."""

import io
import unittest

import singleton
from duderuro import analysis, manager
from duderuro import nestfacts as nf
from trelbase import location
from trelutils import savable
from viewtools import panelkit

from infocache_support import CacheTestCase, D, Info, Key, Loc, P

T1, T2 = 1700000000.25, 1700000100.5


class ConstructionTest(CacheTestCase):

    def test_new_cache_state(self):
        cache = nf.CInfoCacheImpl(self.mgr, None)
        try:
            self.assertEqual(cache.fScanNames, [':unset'])
            self.assertEqual(cache._fPerFileDict, {})
            self.assertIsNone(cache._CInfoCacheImpl__fIdleCallbackTag)
            self.assertIsNone(cache._fTimeoutForWriteToDatabase)
            self.assertEqual(cache._fMaxForAllScopeRead, 50)
            self.assertIsInstance(cache, nf.CInfoCache)
            self.assertEqual(cache._fMergedInfoCache.fName, '_fMergedInfoCache')
            self.assertIs(cache._DbgGetCrossFileData(), cache._fCrossFileData)
            self.assertIs(cache._DbgGetPerFileDict(), cache._fPerFileDict)
            self.assertEqual(cache.kSignals, ['scopes-modified', 'needs-scan-added'])
        finally:
            cache.destroy()

    def test_a_cache_whose_init_never_ran(self):
        blank = nf.CInfoCacheImpl.__new__(nf.CInfoCacheImpl)
        for arg in ({}, {Loc('a.py'): {'A'}}):
            with self.subTest(arg=arg):
                with self.assertRaisesRegex(RuntimeError, '^the info cache is not initialised$'):
                    blank._AddPrimaryFileToChangedDict(arg)

    def test_loc_cache_type(self):
        with self.assertRaises(TypeError):
            nf.CInfoCacheImpl(self.mgr, 'not a memo')
        with self.assertRaises(TypeError):
            nf.CInfoCacheImpl(self.mgr)

    def test_destroy_ends_the_five_connections(self):
        loc = Loc('a.py')
        self.SetTime(loc, T1)
        self.cache._GetPerFile(loc, True)
        self.cache.destroy()
        ana = analysis.CDuDeruroAnalysis(loc, 5.0)
        ana.LogicalsModified(['*'])
        manager.CAnalysisFactory().ImportResolutionChanged()
        savable.CSavable(loc, True, T2).SavePoint(True)
        singleton.GetSingletons().fSavableMgr.emit('external-files-changed', None, {loc: (T1, T2)})
        self.db.emit('external-db-contents-changed', self.db, {loc})
        self.assertEqual(self.needs.calls, [])
        self.assertEqual(self.modified.calls, [])


class ScanNamesTest(CacheTestCase):

    def test_set_scan_names(self):
        with self.assertRaisesRegex(ValueError, '^scan names sequence must have 2\\+ item$'):
            self.cache.SetScanNames([P])
        self.assertEqual(self.cache.fScanNames, [P, D])
        self.modified.calls.clear()
        self.cache.SetScanNames((P, D))
        self.assertEqual(self.modified.calls, [])
        self.cache.SetScanNames((P, D, ':third'))
        self.assertEqual(self.cache.fScanNames, [P, D, ':third'])
        self.assertEqual(self.modified.calls, [({}, {})])


class ReplacedEmitTest(CacheTestCase):
    """An emit of a subclass, or one assigned to the class, sends the signals
    (the handlers get them through it); without one they go straight out."""

    def test_every_way_of_replacing_emit_is_used(self):
        sent = []

        def emit(obj, name, *args):
            sent.append((type(obj).__name__, name))
            return nf.CInfoCacheImpl.__mro__[-2].emit(obj, name, *args)

        class Sub(nf.CInfoCacheImpl):
            pass

        Sub.emit = emit
        sub = Sub(self.mgr, None)
        self.addCleanup(sub.destroy)
        sub.SetScanNames([P, D])
        sent.clear()
        got = []
        sub.connect('scopes-modified', lambda o, *args: got.append(args))
        sub.SetScanNames([P, D, ':third'])
        self.assertEqual((sent, got), ([('Sub', 'scopes-modified')], [({}, {})]))

        nf.CInfoCacheImpl.emit = emit
        self.addCleanup(delattr, nf.CInfoCacheImpl, 'emit')
        self.cache.SetScanNames([P, D, ':third'])
        self.assertEqual(sent[1:], [('CInfoCacheImpl', 'scopes-modified')])
        self.assertEqual(self.modified.calls, [({}, {})])
        del nf.CInfoCacheImpl.emit
        self.addCleanup(setattr, nf.CInfoCacheImpl, 'emit', emit)
        self.cache.SetScanNames([P, D])
        self.assertEqual((len(sent), self.modified.calls[1:]), (2, [({}, {})]))

        class SubDict(nf._CKeyedUsageDictByLocScope):
            pass

        SubDict.emit = emit
        d = SubDict()
        self.addCleanup(d.destroy)
        d.SetValue(Key(Loc('k.py'), 'C'), 1)
        self.assertEqual(sent[2:], [('SubDict', 'loc-added')])


class DiskTimeTest(CacheTestCase):

    def test_time_sources(self):
        cache_mgr = singleton.GetSingletons().fCacheMgr
        loc = Loc('t.py')
        cases = [
            ('modified buffer', lambda: cache_mgr.OpenBuffer(loc, True, T1), -1.0),
            ('buffer', lambda: cache_mgr.OpenBuffer(loc, False, T1), T1),
            ('async not inspected', lambda: location.SetAsyncInspectLocation(loc), 1.0),
            ('missing file', lambda: location.SetAsyncInspectLocation(loc, False), 0.0),
        ]
        try:
            for what, prepare, expected in cases:
                with self.subTest(what):
                    cache_mgr.CloseBuffer(loc)
                    prepare()
                    self.assertEqual(self.cache.GetDiskMTime(loc), expected)
                    self.assertIsInstance(self.cache.GetDiskMTime(loc), float)
        finally:
            location.SetAsyncInspectLocation(loc, False)
            cache_mgr.CloseBuffer(loc)

    def test_inspected_async_location_asks_the_savable_manager(self):
        loc = location.CreateFromName(__file__)
        location.SetAsyncInspectLocation(loc)
        try:
            loc.fInspectTime = 5
            self.assertGreater(self.cache.GetDiskMTime(loc), 1.0)
        finally:
            location.SetAsyncInspectLocation(loc, False)
            loc.fInspectTime = 0

    def test_mod_time_used_without_entry(self):
        loc = Loc('u.py')
        self.SetTime(loc, T1)
        self.assertIsNone(self.cache._GetPerFile(loc, False))
        self.assertIsNone(self.cache.GetDiskModTimeUsed(loc, False))
        self.assertEqual(self.cache.GetDiskModTimeUsed(loc), T1)
        self.assertEqual(self.cache._fPerFileDict, {})
        self.assertFalse(singleton.GetSingletons().fSavableMgr.IsWatched(loc))


class PerFileTest(CacheTestCase):

    def test_entry_of_modified_file_reads_nothing(self):
        loc = Loc('m.py')
        self.SetTime(loc, T1, modified=True)
        entry = self.cache._GetPerFile(loc, True)
        self.assertEqual(entry.disk_mtime, -1.0)
        self.assertEqual(self.db.calls, [])
        self.assertTrue(singleton.GetSingletons().fSavableMgr.IsWatched(loc))

    def test_entry_without_rows_has_no_scans_done(self):
        loc = Loc('e.py')
        self.SetTime(loc, T1)
        entry = self.cache._GetPerFile(loc, True)
        self.assertEqual(self.db.calls, [('ReadScopeNames', loc, P, T1)])
        self.assertEqual(entry.fScansDone, '')
        self.assertFalse(entry.fScansDoneNeedsToBeWritten)

    def test_primary_done_without_module_scope_is_logged(self):
        loc = Loc('n.py')
        self.SetTime(loc, T1)
        self.db.Put(loc, T1, P, [(loc, 'A', P, loc, 'A', None, b'', b'', b'', -1)])
        lines = []
        before = nf.CriticalLog
        nf.CriticalLog = lambda msg, *args: lines.append(msg % args)
        try:
            entry = self.cache._GetPerFile(loc, True)
        finally:
            nf.CriticalLog = before
        self.assertEqual(entry.fScansDone, '')
        self.assertEqual(lines, ['_GetPerFile(%r): no top level module scope in all_db_scope_names' % loc,
                                 "  all_db_scope_names = {'A'}", "  fScansDone = ':primary'"])

    def test_store_and_entries_reach_the_caches_entries(self):
        # The class itself is reached through its table, a subclass by name:
        # both give the cache's entry, and the subclass's override is called.
        calls = []

        class Cache(nf.CInfoCacheImpl):
            def _GetPerFile(self, loc, create):
                calls.append((loc, create))
                return nf.CInfoCacheImpl._GetPerFile(self, loc, create)

        a, b = Loc('g.py'), Loc('h.py')
        for cls, expected_calls in ((nf.CInfoCacheImpl, []), (Cache, [(a, True), (b, True), (a, False)])):
            with self.subTest(cls=cls.__name__):
                calls.clear()
                cache = cls(self.mgr, None)
                for loc in (a, b):
                    self.SetTime(loc, T1)
                store = cache._fSerializedStore
                entry = store._GetPerFile(a, True)
                self.assertIs(entry, cache._fPerFileDict[a])
                self.assertTrue(entry._CheckScopesSeen({(b, 'X'): T1}))  # makes the entry of b
                self.assertEqual(cache._fPerFileDict[b].disk_mtime, T1)
                self.assertIs(store._GetPerFile(a, False), entry)
                self.assertEqual(calls, expected_calls)
                self.assertEqual(store.GetDatabaseReadNeeded(a, 'A'), False)
                info = Info(a, 'A', T1)
                self.assertEqual(entry.StoreNestFacts(info), 1)  # a new record of the scope
                stored = store.LookupSerializedRecord(info.key)
                self.assertEqual(stored.serialized_data, cache.fInfoSerializer.WriteNestFacts(info))
                cache.destroy()

    def test_maybe_discard(self):
        loc = Loc('d.py')
        self.SetTime(loc, T1)
        self.cache._GetPerFile(loc, True)
        self.assertTrue(self.cache.AddNestFacts(Info(loc, 'A', T1)))
        self.cache.MaybeDiscardPerFile(loc)
        self.assertIn(loc, self.cache._fPerFileDict)
        self.cache._fSerializedStore.RemoveRecordsForLoc(loc)
        self.cache.MaybeDiscardPerFile(loc)
        self.assertNotIn(loc, self.cache._fPerFileDict)
        self.assertFalse(singleton.GetSingletons().fSavableMgr.IsWatched(loc))

    def test_a_file_scanned_in_parts_keeps_its_entry_until_its_scan_is_done(self):
        # Each part is stored, written and let go of, then the idle check
        # runs: the entry made at the first part stays while the scan goes on
        # and what the database holds is read once, not again at each part.
        loc = Loc('parts.py')
        self.SetTime(loc, T1)
        store = self.cache._fSerializedStore
        entry, stored = None, set()
        for part in range(4):
            self.cache._GetPerFile(loc, True)
            for i in range(3):
                stored.add('S%d_%d' % (part, i))
                self.assertTrue(self.cache.AddNestFacts(Info(loc, 'S%d_%d' % (part, i), T1)))
            entry = entry or self.cache._fPerFileDict[loc]
            if part == 3:
                entry.SetScansDone(P)
            self.cache.WriteToDatabase()
            store.RemoveRecordsForLoc(loc)
            panelkit.run_idle()
            self.assertIs(self.cache._fPerFileDict.get(loc), None if part == 3 else entry, part)
            self.assertEqual(entry.all_db_scope_names, stored)
            self.assertEqual(self.db.files[loc][1], P if part == 3 else '')
        self.assertEqual(self.db.Calls('ReadScopeNames'), [(loc, P, T1)])
        self.assertEqual(sorted(t[1] for t in self.db.files[loc][2].values()), sorted(stored))
        self.assertFalse(singleton.GetSingletons().fSavableMgr.IsWatched(loc))


class OutsideEventsTest(CacheTestCase):

    def setUp(self):
        super().setUp()
        self.loc = Loc('o.py')
        self.SetTime(self.loc, T1)
        self.entry = self.cache._GetPerFile(self.loc, True)
        self.cache.AddNestFacts(Info(self.loc, 'A', T1))
        self.derived = Info(self.loc, 'A.f', T1, scan=D, scanned_scope='A')
        self.cache.AddNestFactsListForSingleScan(self.loc, 'A', D, [self.derived])
        self.needs.calls.clear()
        self.modified.calls.clear()

    def test_logicals_matching_the_disk_time_change_nothing(self):
        analysis.CDuDeruroAnalysis(self.loc, T1).LogicalsModified(['A'])
        self.assertEqual(self.needs.calls, [])

    def test_logicals_changed(self):
        analysis.CDuDeruroAnalysis(self.loc, T2).LogicalsModified(['A', '*'])
        self.assertEqual(self.entry.fScansDone, '')
        triples, priority = self.needs.calls[0]
        self.assertEqual(priority, 1)
        self.assertEqual(triples, {(self.loc, '*', P), (self.loc, '*', D)})

    def test_logicals_of_one_scope(self):
        self.cache.GetNestFacts(self.loc, 'A')
        self.cache.GetNestFacts(self.loc, 'A.f')
        analysis.CDuDeruroAnalysis(self.loc, T2).LogicalsModified(['A'])
        self.assertEqual(self.needs.calls, [({(self.loc, 'A', D), (self.loc, 'A', P)}, 1)])
        self.assertIn(Key(self.loc, 'A'), self.cache._fCrossFileData._fAllNeedsScanInfoKeys)

    def test_save_points(self):
        other = Loc('unknown.py')
        savable.CSavable(other, True, T2).SavePoint(True)
        self.assertNotIn(other, self.cache._fPerFileDict)
        savable.CSavable(self.loc, True, T1).SavePoint(True)
        self.assertEqual(self.needs.calls, [])
        savable.CSavable(self.loc, True, T2).SavePoint(False)
        self.assertEqual(self.entry.disk_mtime, -1.0)

    def test_external_changes(self):
        s_mgr = singleton.GetSingletons().fSavableMgr
        s_mgr.emit('external-files-changed', s_mgr, {Loc('x.py'): (0, T2)})
        self.assertEqual(self.needs.calls, [])
        s_mgr.emit('external-files-changed', s_mgr, {self.loc: (T1, -5)})
        self.assertEqual(self.entry.disk_mtime, 0.0)
        self.assertEqual(self.needs.calls[-1][1], 2)
        self.assertEqual(self.needs.calls[-1][0], {(self.loc, '*', P), (self.loc, '*', D)})
        # Reported missing again: still emitted, with the whole file.
        s_mgr.emit('external-files-changed', s_mgr, {self.loc: (0, 0)})
        self.assertEqual(len(self.needs.calls), 2)

    def test_external_changes_skip_files_modified_in_memory(self):
        savable.CSavable(self.loc, True, T2).SavePoint(False)
        self.needs.calls.clear()
        s_mgr = singleton.GetSingletons().fSavableMgr
        s_mgr.emit('external-files-changed', s_mgr, {self.loc: (T1, T2)})
        self.assertEqual(self.entry.disk_mtime, -1.0)
        self.assertEqual(self.needs.calls, [({(self.loc, '*', P), (self.loc, '*', D)}, 2)])

    def test_needs_scan_keys_drop_merged_records(self):
        self.assertIsNotNone(self.cache.GetNestFacts(self.loc, 'A'))
        self.assertEqual(len(self.cache._fMergedInfoCache._fCache), 1)
        self.cache._CInfoCacheImpl__CB_NeedsScanKeysUpdated(None, None, None)
        self.assertEqual(len(self.cache._fMergedInfoCache._fCache), 1)
        self.cache._CInfoCacheImpl__CB_NeedsScanKeysUpdated(None, {Key(self.loc, 'A')}, None)
        self.assertEqual(len(self.cache._fMergedInfoCache._fCache), 0)
        with self.assertRaises(TypeError):
            self.cache._CInfoCacheImpl__CB_NeedsScanKeysUpdated(None, [Key(self.loc, 'A')], None)

    def test_import_resolution_changed(self):
        self.mgr.fAnalysisFactory.SetSecondaryLocations(self.loc, [Loc('s.py')])
        self.assertEqual(self.cache._GetSecondaryFiles(self.loc), (Loc('s.py'),))
        manager.CAnalysisFactory().ImportResolutionChanged()
        self.assertEqual(self.cache._CInfoCacheImpl__fSecondaryFiles, {})
        self.assertEqual(dict(self.cache._fReverseSecondaryFiles), {})

    def test_external_database_change(self):
        self.db.emit('external-db-contents-changed', self.db, [Loc('none.py'), self.loc])
        self.assertTrue(self.entry.fDatabaseChanged)
        self.assertEqual(self.modified.calls, [({self.loc: {'*'}}, {})])
        self.assertEqual(self.cache._fSerializedStore.GetRecordsForLoc(self.loc, True), [])


class SignalsTest(CacheTestCase):

    def test_needs_scan_added(self):
        a, b = Loc('a.py'), Loc('b.py')
        self.cache._EmitNeedsScanAdded(set(), set())
        self.assertEqual(self.needs.calls, [])
        self.cache._EmitNeedsScanAdded({Key(b, 'X', D), Key(a, 'Y', D)}, {a})
        self.assertEqual(self.needs.calls, [({(a, '*', P), (a, '*', D), (b, 'X', D)}, None)])

    def test_scopes_modified_widened_by_primaries(self):
        prim1, prim2, sec = Loc('p1.py'), Loc('p2.py'), Loc('sec.py')
        for p in (prim1, prim2):
            self.mgr.fAnalysisFactory.SetSecondaryLocations(p, [sec])
            self.cache._GetSecondaryFiles(p)
        self.cache._EmitScopesModified({sec: {'A'}})
        self.assertEqual(self.modified.calls, [({sec: {'A'}, prim1: {'A'}, prim2: {'A'}}, {})])
        self.cache._EmitScopesModified({}, {})
        self.assertEqual(self.modified.calls[-1], ({}, {}))

    def test_dep_keys_emit_even_when_empty(self):
        updates = []
        self.cache._fCrossFileData.connect('needs-scan-keys-updated', lambda *a: updates.append(a[1:]))
        self.cache._AddDepKeysToNeedsScan(set())
        self.assertEqual(self.needs.calls, [(set(), None)])
        self.assertEqual(len(updates), 1)

    def test_a_changed_record_asks_again_for_the_scans_that_read_it(self):
        a = Loc('d.py')
        self.SetTime(a, T1)
        self.cache.AddNestFacts(Info(a, 'A', T1))
        self.cache.AddNestFacts(Info(a, 'B', T1))
        self.cache.AddNestFacts(Info(a, 'C', T1, scan=D, seen={(a, 'A'): T1}))
        # Read back into memory, the derived record's scopes seen are indexed.
        self.cache.GetNestFacts(a, 'C')
        self.needs.calls.clear()
        self.assertIs(self.cache.AddNestFacts(Info(a, 'A', T1, names={'y': b':v A'})), True)
        self.assertEqual(self.needs.calls, [({(a, 'C', D)}, None)])
        self.assertIn(Key(a, 'C', D), self.cache._fCrossFileData._fAllNeedsScanInfoKeys)
        # The same record again, or one no scan read, asks for nothing.
        self.assertIs(self.cache.AddNestFacts(Info(a, 'A', T1, names={'y': b':v A'})), False)
        self.assertIs(self.cache.AddNestFacts(Info(a, 'B', T1, names={'y': b':v B'})), True)
        self.assertEqual(len(self.needs.calls), 1)

    def test_maybe_invalidate(self):
        a = Loc('a.py')
        info = Info(a, 'A', T1, seen={(a, 'B'): T1})
        own, same_run, from_seen, other = (Key(a, 'A'), Key(a, 'Z', P, a, 'A'), Key(a, 'A', P, a, 'B'),
                                           Key(a, 'C', D, a, 'C'))
        dep = {own, same_run, from_seen, other}
        self.cache._fCrossFileData.AddInfoKey(other)
        needs = set()
        self.cache._MaybeInvalidateDependantScans(info, dep, needs)
        self.assertEqual(dep, {other})
        self.assertEqual(needs, {(a, 'C', D)})
        self.assertIn(other, self.cache._fCrossFileData._fAllNeedsScanInfoKeys)
        dep, needs = {own}, set()
        self.cache._MaybeInvalidateDependantScans(info, dep, needs)
        self.assertEqual(needs, set())
        with self.assertRaises(TypeError):
            self.cache._MaybeInvalidateDependantScans(object(), set(), set())


class IdleTest(CacheTestCase):

    def Store(self, n, loc=None):
        loc = loc or Loc('w.py')
        self.SetTime(loc, T1)
        for i in range(n):
            self.cache.AddNestFacts(Info(loc, 'S%d' % i, T1))
        return loc

    def test_schedule_once(self):
        self.cache._ScheduleIdle()
        self.cache._ScheduleIdle()
        self.assertEqual(panelkit.pending_idle(), [(self.cache._CInfoCacheImpl__fIdleCallbackTag,
                                                    panelkit.PRIORITY_LOW_IDLE)])
        panelkit.run_idle()
        self.assertIsNone(self.cache._CInfoCacheImpl__fIdleCallbackTag)
        self.cache._ScheduleIdle()
        self.assertEqual(len(panelkit.pending_idle()), 1)

    def test_pass_by_count(self):
        for n, writes, timeout in ((0, False, False), (50, False, True), (51, True, False)):
            with self.subTest(n=n):
                self.setUp()
                self.Store(n)
                panelkit.run_idle()
                self.assertEqual(bool(self.db.Calls('SaveDataForFile')), writes)
                self.assertEqual(self.cache._fTimeoutForWriteToDatabase is not None, timeout)
                self.tearDown()

    def test_pending_timeout_is_kept_and_cancelled_by_writes(self):
        self.Store(10)
        panelkit.run_idle()
        tag = self.cache._fTimeoutForWriteToDatabase
        self.cache._DoIdle()
        self.assertEqual(self.cache._fTimeoutForWriteToDatabase, tag)
        self.cache.WriteToDatabase([Loc('nothing.py')])
        self.assertIsNone(self.cache._fTimeoutForWriteToDatabase)
        self.assertEqual(panelkit.pending_timeouts(), [])

    def test_timeout_without_waiting_records(self):
        self.cache._ScheduleWriteToDatabaseTimeout()
        panelkit.advance(500)
        self.assertIsNone(self.cache._fTimeoutForWriteToDatabase)
        self.assertEqual(self.db.Calls('SaveDataForFile'), [])

    def test_a_failing_write_is_retried_by_the_time_out_and_logged_once_per_cause(self):
        loc = self.Store(10)
        panelkit.run_idle()
        self.db.fail = OSError('disk full')
        saves = []
        for n, cause in enumerate([OSError('disk full'), OSError('disk full'), OSError('I/O error'),
                                   OSError('I/O error'), None]):
            with self.subTest(n=n, cause=cause):
                self.db.fail = cause
                if cause is None:
                    with self.assertNoLogs('trelbase', 'ERROR'):
                        panelkit.advance(500)
                else:
                    with self.assertLogs('trelbase', 'ERROR') if n in (0, 2) else self.assertNoLogs('trelbase'):
                        panelkit.advance(500)
                saves.append(len(self.db.Calls('SaveDataForFile')))
                waiting = self.cache._fSerializedStore.GetToWriteCount(None)
                self.assertEqual(waiting, 0 if cause is None else 10)
                self.assertEqual(self.cache._fTimeoutForWriteToDatabase is not None, cause is not None)
        self.assertEqual(saves, [1, 2, 3, 4, 5])
        self.assertEqual(len(self.db.files[loc][2]), 10)
        self.assertEqual(panelkit.pending_timeouts(), [])

    def test_a_failing_write_of_the_idle_pass_is_retried_by_the_time_out(self):
        self.Store(51)
        self.db.fail = OSError('disk full')
        with self.assertLogs('trelbase', 'ERROR'):
            panelkit.run_idle()
        self.assertEqual(len(self.db.Calls('SaveDataForFile')), 1)
        self.assertIsNotNone(self.cache._fTimeoutForWriteToDatabase)
        self.db.fail = None
        panelkit.advance(500)
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 0)
        self.assertEqual(len(self.db.Calls('SaveDataForFile')), 2)
        self.assertIsNone(self.cache._fTimeoutForWriteToDatabase)

    def test_while_writes_fail_only_the_time_out_tries_again(self):
        # Each idle pass finding more than 50 records would write them all
        # again (and fail again): while writes fail, the passes leave the
        # writing to the time-out, and the work that stores goes on.
        loc = self.Store(51)
        self.db.fail = OSError('disk full')
        with self.assertLogs('trelbase', 'ERROR') as logged:
            panelkit.run_idle()
            for i in range(5):
                self.cache.AddNestFacts(Info(loc, 'More%d' % i, T1))
                self.cache._DoIdle()
            panelkit.advance(500)
        self.assertEqual(len(logged.records), 1)
        self.assertEqual(len(self.db.Calls('SaveDataForFile')), 2)
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 56)
        self.assertIsNotNone(self.cache._fTimeoutForWriteToDatabase)
        self.db.fail = None
        panelkit.advance(500)
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 0)
        self.assertEqual(len(self.db.files[loc][2]), 56)
        # Writes work again: a pass with more than 50 records writes at once.
        self.Store(51, Loc('v.py'))
        panelkit.run_idle()
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 0)
        self.assertIsNone(self.cache._fTimeoutForWriteToDatabase)

    def test_a_failing_write_asked_for_is_raised_logged_once_and_retried(self):
        self.Store(10)
        panelkit.run_idle()
        self.db.fail = OSError('disk full')
        with self.assertLogs('trelbase', 'ERROR') as logged:
            for _ in range(3):
                with self.assertRaisesRegex(OSError, 'disk full'):
                    self.cache.WriteToDatabase()
                # The write cancelled the time-out, and started it again.
                self.assertIsNotNone(self.cache._fTimeoutForWriteToDatabase)
        self.assertEqual(len(logged.records), 1)
        self.db.fail = None
        panelkit.advance(500)
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 0)
        self.assertEqual(panelkit.pending_timeouts(), [])

    def test_a_failing_write_at_destruction_leaves_no_callback_behind(self):
        self.Store(10)
        self.cache._ScheduleIdle()
        store, cross = self.cache._fSerializedStore, self.cache._fCrossFileData
        self.db.fail = OSError('disk full')
        with self.assertLogs('trelbase', 'ERROR'):
            self.cache.destroy()
        self.assertEqual(panelkit.pending_idle(), [])
        self.assertEqual(panelkit.pending_timeouts(), [])
        self.assertTrue(store.destroyed())
        self.assertTrue(cross.destroyed())

    def test_an_interrupted_write_is_not_swallowed(self):
        self.Store(10)
        panelkit.run_idle()
        self.db.fail = KeyboardInterrupt()
        with self.assertRaises(KeyboardInterrupt):
            self.cache._CB_WriteToDatabaseTimeout()
        self.assertIsNone(self.cache._fTimeoutForWriteToDatabase)

    def test_idle_on_destroyed_cache(self):
        self.cache._ScheduleIdle()
        tag = self.cache._CInfoCacheImpl__fIdleCallbackTag
        self.cache.destroy()
        self.assertEqual(panelkit.pending_idle(), [])
        self.assertIsNone(self.cache._CB_OnIdle())  # logged by the wrapper, never raised
        self.assertIsNone(self.cache._CInfoCacheImpl__fIdleCallbackTag)
        self.assertIsNotNone(tag)

    def test_every_pass_trims(self):
        calls = []

        class Cache(nf.CInfoCacheImpl):
            def Trim(self):
                calls.append('trim')

        cache = Cache(self.mgr, None)
        try:
            cache._DoIdle()
            self.assertEqual(calls, ['trim'])
        finally:
            cache.destroy()


class ClearTest(CacheTestCase):

    def test_clear(self):
        a, b = Loc('a.py'), Loc('b.py')
        for loc in (a, b):
            self.SetTime(loc, T1)
            self.cache.AddNestFacts(Info(loc, 'A', T1))
        self.modified.calls.clear()
        self.cache.Clear()
        self.assertEqual(self.modified.calls, [({a: {'*'}, b: {'*'}}, {})])
        self.assertEqual(self.cache._fPerFileDict, {})
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 0)
        self.assertEqual(self.db.Calls('SaveDataForFile'), [])
        self.cache.Clear()
        self.assertEqual(self.modified.calls[-1], ({}, {}))

    def test_clear_files_without_entry(self):
        loc = Loc('c.py')
        self.cache.ClearFiles([loc, loc], False)
        self.assertEqual(self.modified.calls, [({}, {})])
        self.assertNotIn(loc, self.cache._fPerFileDict)

    def test_clear_files_modified_file_without_buffer(self):
        loc = Loc('g.py')
        self.SetTime(loc, T1, modified=True)
        self.cache.AddNestFacts(Info(loc, 'A', -1.0))
        singleton.GetSingletons().fCacheMgr.CloseBuffer(loc)
        entry = self.cache._GetPerFile(loc, False)
        self.cache._fPerFileDict[loc]  # still held while its scans-done text waits
        self.cache.ClearFiles([loc], False)
        self.assertEqual(entry.disk_mtime, 0.0)

    def test_instance_scopes_to_discard(self):
        for names, extra in ((['A.B'], {'A.B:', 'A:'}), (['A'], {'A:'}), ([''], set())):
            with self.subTest(names=names):
                lst = list(names)
                self.cache._AddInstanceScopesToDiscard(lst)
                self.assertEqual(lst[:len(names)], names)
                self.assertEqual(set(lst[len(names):]), extra)

    def test_print_cache_use(self):
        out = io.StringIO()
        self.cache._PrintCacheUse(out)
        self.assertEqual(out.getvalue(), ' _fMergedInfoCache size: 0\n')


if __name__ == '__main__':
    unittest.main()
