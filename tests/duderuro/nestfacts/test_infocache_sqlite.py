"""CInfoCacheImpl end to end over the SQLite analysis database in a file:
records stored, written and read back by a second info cache, changes made
by another writer, a delete the database refuses while it is locked, and
the scopes of a sample of the standard library through a database file."""

import os
import sqlite3
import unittest

import singleton
from duderuro import factvault, manager
from duderuro import nestfacts as nf
from trelbase import location
from viewtools import panelkit

import stdlib_records
from infocache_support import CacheTestCase, D, Info, P, RecordsWithFileTimes, TempDir, WriteFile

T1 = 1700000000.0


class SqliteTestCase(CacheTestCase):

    def setUp(self):
        self._tmp = TempDir()
        self.folder = self._tmp.__enter__()
        self.db_path = os.path.join(self.folder, 'facts.db')
        super().setUp()
        self.others = []

    def tearDown(self):
        for obj in reversed(self.others):
            if not obj.destroyed():
                obj.destroy()
        super().tearDown()
        self._tmp.__exit__(None, None, None)

    def MakeDb(self):
        return factvault.CFactVault(self.db_path)

    def SecondCache(self):
        """Another analysis manager and info cache over the same file."""
        db = factvault.CFactVault(self.db_path)
        mgr = manager.CAnalysisMgr(fact_vault=db)
        cache = nf.CInfoCacheImpl(mgr, None)
        cache.SetScanNames([P, D])
        self.others += [db, cache]
        return cache, db


class EndToEndTest(SqliteTestCase):

    def test_second_cache_reads_the_same_answers(self):
        loc = WriteFile(self.folder, 'm.py', mtime=T1)
        self.assertEqual(self.cache.GetDiskMTime(loc), T1)
        infos = [Info(loc, '', T1, names={'A': b':cA', 'os': b':pos'}, ibytes=b''),
                 Info(loc, 'A', T1, names={'f': b':dA.f'}),
                 Info(loc, 'A', T1, scan=D, names={'g': b':vA.g'}, scanned_scope='')]
        for info in infos[:2]:
            self.assertTrue(self.cache.AddNestFacts(info))
        self.cache.AddNestFactsListForSingleScan(loc, '', D, infos[2:])
        self.cache.ChangeScansDone(loc, P, True)
        self.cache.WriteToDatabase()
        first = {s: self.cache.GetNestFacts(loc, s).type_equivs for s in ('', 'A')}
        other, _ = self.SecondCache()
        second = {s: other.GetNestFacts(loc, s).type_equivs for s in ('', 'A')}
        self.assertEqual(first, second)
        self.assertEqual(second['A'], {'f': b':dA.f', 'g': b':vA.g'})
        self.assertEqual(other.GetAllImports([loc]), [(loc, '', b':pos')])
        self.assertEqual(other.GetAllClasses([loc]), [(loc, b':cA')])
        self.assertEqual(other.GetScansDoneForMultipleFiles({loc: T1}), {loc: P})
        self.assertEqual(other.GetAllScopeNames(loc), {'', 'A'})

    def test_records_read_back_keep_their_scopes_seen(self):
        loc = WriteFile(self.folder, 's.py', mtime=T1)
        dep = WriteFile(self.folder, 'dep.py', mtime=T1)
        self.cache.AddNestFacts(Info(loc, 'A', T1, seen={(dep, 'B'): T1}))
        self.cache.WriteToDatabase()
        other, _ = self.SecondCache()
        self.assertEqual(other.GetNestFacts(loc, 'A').type_equivs, {'x': b':vA'})
        self.assertEqual(len(other._fMergedInfoCache._fCache), 1)
        # Scopes seen come back from the database by file: the record read
        # back depends on the whole of dep.py, so a change there drops it.
        [record] = other._fCrossFileData.GetInfoDictForScope(loc, 'A').values()
        self.assertEqual(record.scope_seen_dict, {(dep, '*'): T1})
        other._EmitScopesModified({dep: {'*'}})
        self.assertEqual(len(other._fMergedInfoCache._fCache), 0)

    def test_changes_of_another_writer(self):
        loc = WriteFile(self.folder, 'x.py', mtime=T1)
        self.cache.AddNestFacts(Info(loc, 'A', T1, names={'v': b':v1'}))
        self.cache.WriteToDatabase()
        self.assertEqual(self.cache.GetNestFacts(loc, 'A').type_equivs, {'v': b':v1'})
        other, _ = self.SecondCache()
        other.AddNestFacts(Info(loc, 'A', T1, names={'v': b':v2'}))
        other.WriteToDatabase()
        self.modified.calls.clear()
        self.db.PollForExternalChanges()
        self.assertEqual(self.modified.calls, [({loc: {'*'}}, {})])
        self.assertEqual(self.cache.GetNestFacts(loc, 'A').type_equivs, {'v': b':v2'})

    def test_delete_refused_while_locked(self):
        loc = WriteFile(self.folder, 'c.py', mtime=T1)
        self.cache.AddNestFacts(Info(loc, 'A', T1))
        self.cache.WriteToDatabase()
        locker = sqlite3.connect(self.db_path, isolation_level=None)
        try:
            locker.execute('BEGIN EXCLUSIVE')
            self.cache.ClearFiles([loc], True)
            self.assertTrue(self.cache._fPerFileDict[loc].clear_db)
            self.assertIsNone(self.cache.GetNestFacts(loc, 'A'))
        finally:
            locker.execute('ROLLBACK')
            locker.close()
        self.cache.WriteToDatabase()
        self.assertFalse(self.cache._fPerFileDict[loc].clear_db)
        other, _ = self.SecondCache()
        self.assertIsNone(other.GetNestFacts(loc, 'A'))
        self.assertEqual(other._GetPerFile(loc, False).all_db_scope_names, set())


class BurstVault(factvault.CFactVault):
    """A vault that tells its bursts and can fail a commit or one file's save."""

    def __init__(self, path):
        factvault.CFactVault.__init__(self, path)
        self.events = []
        self.fail_commit = False
        self.fail_save_of = None

    def BeginWriteBurst(self):
        self.events.append('begin')
        return factvault.CFactVault.BeginWriteBurst(self)

    def EndWriteBurst(self):
        self.events.append('end')
        if self.fail_commit:
            # As a full disk does: SQLite rolls the transaction back.
            self._fConn.execute('ROLLBACK')
            self._fBurst = None
            raise sqlite3.OperationalError('database or disk is full')
        return factvault.CFactVault.EndWriteBurst(self)

    def SaveDataForFile(self, loc, tuples, scans_done, disk_mtime):
        self.events.append(('save', loc, self.InWriteBurst()))
        if loc == self.fail_save_of:
            raise sqlite3.OperationalError('disk I/O error')
        return factvault.CFactVault.SaveDataForFile(self, loc, tuples, scans_done, disk_mtime)


class WriteBurstTest(SqliteTestCase):

    def MakeDb(self):
        return BurstVault(self.db_path)

    def Fill(self, names):
        locs = []
        for name in names:
            loc = WriteFile(self.folder, name, mtime=T1)
            for scope in ('', 'A', 'B'):
                self.assertTrue(self.cache.AddNestFacts(Info(loc, scope, T1)))
            self.cache.ChangeScansDone(loc, P, True)
            locs.append(loc)
        return locs

    def Stored(self, locs):
        """What a second cache finds of each file: its scopes and scans done."""
        other, _ = self.SecondCache()
        return {loc: (sorted(s for s in ('', 'A', 'B') if other.GetNestFacts(loc, s) is not None),
                      other.GetScansDoneForMultipleFiles({loc: T1}).get(loc)) for loc in locs}

    def test_the_files_of_one_write_are_committed_together(self):
        locs = self.Fill(['a.py', 'b.py', 'c.py'])
        self.cache.WriteToDatabase()
        self.assertEqual(self.db.events, ['begin'] + [('save', loc, True) for loc in locs] + ['end'])
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 0)
        self.assertEqual(self.Stored(locs), {loc: (['', 'A', 'B'], P) for loc in locs})
        self.db.events.clear()
        self.cache.WriteToDatabase()
        self.assertEqual(self.db.events, [])

    def test_a_failed_commit_leaves_every_record_queued(self):
        locs = self.Fill(['a.py', 'b.py'])
        self.db.fail_commit = True
        with self.assertRaises(sqlite3.OperationalError):
            self.cache.WriteToDatabase()
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 6)
        self.assertTrue(all(self.cache._fPerFileDict[loc].fScansDoneNeedsToBeWritten for loc in locs))
        self.assertEqual(self.Stored(locs), {loc: ([], '') for loc in locs})
        self.db.fail_commit = False
        self.cache.WriteToDatabase()
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 0)
        self.assertEqual(self.Stored(locs), {loc: (['', 'A', 'B'], P) for loc in locs})

    def test_the_files_saved_before_a_failing_one_are_committed(self):
        locs = self.Fill(['a.py', 'b.py', 'c.py'])
        self.db.fail_save_of = locs[1]
        with self.assertRaises(sqlite3.OperationalError):
            self.cache.WriteToDatabase()
        self.assertEqual(self.db.events, ['begin', ('save', locs[0], True), ('save', locs[1], True), 'end'])
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(locs[0]), 0)
        self.assertEqual([self.cache._fSerializedStore.GetToWriteCount(loc) for loc in locs[1:]], [3, 3])
        self.assertEqual(self.Stored(locs), {locs[0]: (['', 'A', 'B'], P), locs[1]: ([], ''),
                                             locs[2]: ([], '')})
        self.db.fail_save_of = None
        self.cache.WriteToDatabase()
        self.assertEqual(self.Stored(locs), {loc: (['', 'A', 'B'], P) for loc in locs})

    def test_a_busy_database_writes_nothing_and_keeps_the_records(self):
        locs = self.Fill(['a.py'])
        locker = sqlite3.connect(self.db_path, isolation_level=None)
        self.addCleanup(locker.close)
        locker.execute('BEGIN IMMEDIATE')
        self.cache.WriteToDatabase()
        locker.execute('ROLLBACK')
        self.assertEqual(self.db.events, ['begin', ('save', locs[0], False)])
        self.assertEqual(self.cache._fSerializedStore.GetToWriteCount(None), 3)
        self.cache.WriteToDatabase()
        self.assertEqual(self.Stored(locs), {locs[0]: (['', 'A', 'B'], P)})


class StandardLibraryTest(SqliteTestCase):

    def test_round_trip_through_a_database_file(self):
        paths = stdlib_records.sample_files(step=60)
        records = RecordsWithFileTimes(paths)
        self.assertGreater(len(records), 200)
        for r in records:
            self.assertTrue(self.cache.AddNestFacts(r), r.key)
        for loc in {r.loc for r in records}:
            self.cache.ChangeScansDone(loc, P, True)
        self.cache.WriteToDatabase()
        ser = nf.CNestFactsSerializer()
        expected_imports = sorted((r.loc.fUrl, r.for_scope, ser._ExtractClassesAndImports(r)[1])
                                  for r in records if ser._ExtractClassesAndImports(r)[1])
        other, _ = self.SecondCache()
        for r in records:
            got = other.GetNestFacts(r.loc, r.for_scope)
            if r.does_not_exist:
                self.assertIsNone(got, r.key)
                continue
            self.assertEqual((got.type_equivs, got._domains, got.inst_type_equivs, got._inst_domains),
                             (r.type_equivs, r._domains, r.inst_type_equivs, r._inst_domains), r.key)
        imports = other.GetAllImports(sorted({r.loc for r in records}))
        self.assertEqual(sorted((loc.fUrl, scope, ibytes) for loc, scope, ibytes in imports), expected_imports)


if __name__ == '__main__':
    unittest.main()
