"""The per-file entry: storing a scan's record into memory and the record
store, testing scopes seen, applying a new modification time (carrying
records into memory, or discarding them), records rebuilt from bytes, and
the listings of scope names by where their data lies."""

import inspect
import unittest

from duderuro import nestfacts as nf

from store_support import (D, P, T1, T2, Info, Key, Loc, PerFileTableCall, RealVaultMixin, Record, StoreTestCase,
                                 kMissing, kModified, kWaiting)


class StoreNestFactsTest(StoreTestCase):

    def test_a_scope_without_records_in_memory_is_kept_serialized_only(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        info = Info(a, 'C')
        self.assertEqual(entry.StoreNestFacts(info), 1)
        self.assertEqual(self.cross._fAllInfoKeys, set())
        self.assertIsNone(self.cross.GetInfoDictForScope(a, 'C'))
        self.assertEqual(self.store.GetRecordCountForScope(a, 'C'), 1)
        self.assertEqual(self.store.GetToWriteCount(a), 1)
        self.assertEqual(entry.StoreNestFacts(Info(a, 'C')), 0)
        self.assertEqual(entry.StoreNestFacts(Info(a, 'C', incomplete=True)), 2)

    def test_a_scope_with_records_in_memory_takes_the_record_into_memory_too(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        transient = Info(a, 'C', scan=D, seen={(a, 'C'): kModified})
        self.assertEqual(entry.StoreNestFacts(transient), 1)
        self.assertEqual(self.store.GetRecordCountForScope(a, 'C'), 0)
        self.assertEqual(entry.StoreNestFacts(Info(a, 'C', scan=D, seen={(a, 'C'): kModified})), 0)
        info = Info(a, 'C')
        self.cross.AddInfoKey(info.key)
        self.cross.AddNeedsScanInfoKey(info.key)
        self.assertEqual(entry.StoreNestFacts(info), 1)
        self.assertNotIn(info.key, self.cross._fAllNeedsScanInfoKeys)
        self.assertIs(self.cross.LookupExistingSourceInfo(info.key), info)
        self.assertEqual(self.store.GetRecordCountForScope(a, 'C'), 1)
        # Held in memory, a record reports its own comparison, not the store's.
        self.assertEqual(entry.StoreNestFacts(Info(a, 'C', incomplete=True)), 2)

    def test_a_subclass_decides_its_own_transience(self):
        class Held(nf.CNestFacts):
            def IsTransient(self):
                return True

        for make, name, kept_serialized in ((nf.CNestFacts, 'a.py', 1), (Held, 'b.py', 0)):
            with self.subTest(cls=make.__name__):
                a = Loc(name)
                info = make(Key(a, 'C'), b':cC', T1, False, False)
                self.assertEqual(self.Entry(a).StoreNestFacts(info), 1)
                self.assertEqual(self.store.GetRecordCountForScope(a, 'C'), kept_serialized)
                self.assertEqual(self.cross.LookupExistingSourceInfo(info.key) is info, not kept_serialized)

    def test_a_record_held_only_serialized_keeps_its_needs_scan_mark(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        info = Info(a, 'C')
        self.cross.AddInfoKey(info.key)
        self.cross.AddNeedsScanInfoKey(info.key)
        entry.StoreNestFacts(info)
        self.assertIn(info.key, self.cross._fAllNeedsScanInfoKeys)
        with self.assertRaises(TypeError):
            entry.StoreNestFacts(Record(a, 'C'))


class CheckScopesSeenTest(StoreTestCase):

    def test_the_rule_as_a_table(self):
        a, b, c = Loc('a.py'), Loc('b.py'), Loc('c.py')
        entry = self.Entry(a)
        self.Entry(b, T2)
        cases = [  # (scopes seen, self_disk_mtime or None, result, a log line)
            ({}, None, True, False),
            ({(a, 'X'): T1, (a, ''): T1}, None, True, False),
            ({(a, 'X'): T2}, None, False, False),
            ({(a, 'X'): T2}, T2, True, False),
            ({(b, 'Y'): T2, (a, 'X'): T1}, None, True, False),
            ({(b, 'Y'): T1}, None, False, True),
            ({(a, 'X'): T2, (b, 'Y'): T1}, None, False, False),
            ({(c, 'Z'): T1}, None, True, False),
        ]
        for seen, mtime, result, logged in cases:
            with self.subTest(seen=seen, mtime=mtime):
                del self.cache.fLog.lines[:]
                args = (seen,) if mtime is None else (seen, mtime)
                self.assertIs(entry._CheckScopesSeen(*args), result)
                self.assertEqual(self.cache.fLog.lines,
                                 ['mtimes mismatch for %r: %r != %r' % (b, T1, T2)] if logged else [])
        self.assertIn(c, self.cache._fPerFileDict)
        for bad in ([(a, 'X')], {'ab': T1}, {(a, 'X'): 'soon'}):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    entry._CheckScopesSeen(bad)


class UpdateDiskMtimeTest(StoreTestCase):

    def Update(self, entry, mtime):
        keys = set()
        PerFileTableCall(entry, 'UpdateDiskMtime', mtime, keys)
        return keys

    def test_the_same_time_changes_nothing(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        self.store.StoreSerializedRecord(Record(a, 'A'))
        self.assertEqual(self.Update(entry, T1), set())
        self.assertEqual((entry.clear_db, self.store.GetToWriteCount(a)), (False, 1))

    def test_a_file_modified_in_memory_carries_its_records_into_memory(self):
        a, b = Loc('a.py'), Loc('b.py')
        for old in (T1, kMissing):
            with self.subTest(old=old):
                self.cache._fPerFileDict.clear()
                entry = self.Entry(a, old)
                self.Entry(b, T2)
                ser = self.cache.fInfoSerializer
                fresh = ser.SerializedRecordForInfo(Info(a, 'ok', mtime=old, seen={(a, 'ok'): old, (b, 'Y'): T2}))
                other_time = ser.SerializedRecordForInfo(Info(a, 'late', mtime=T2))
                stale = ser.SerializedRecordForInfo(Info(a, 'stale', mtime=old, seen={(b, 'Y'): T1}))
                known_info = Info(a, 'known', mtime=old, seen={(a, 'known'): kModified})
                entry.StoreNestFacts(known_info)
                known = ser.SerializedRecordForInfo(Info(a, 'known', mtime=old))
                for record in (fresh, other_time, stale, known):
                    self.store.StoreSerializedRecord(record)
                self.assertEqual(self.Update(entry, kModified), set())
                self.assertEqual(entry.disk_mtime, kModified)
                self.assertEqual(self.store.GetRecordsForLoc(a), [])
                self.assertEqual(self.store.GetToWriteCount(a), 0)
                carried = self.cross.LookupExistingSourceInfo(fresh.key)
                self.assertEqual((carried.disk_mtime, carried.type_equivs), (kModified, {'x': b':v ok'}))
                self.assertEqual(carried.scope_seen_dict, {(a, 'ok'): old, (b, 'Y'): T2})
                self.assertNotIn(other_time.key, self.cross._fAllInfoKeys)
                self.assertIn(stale.key, self.cross._fAllNeedsScanInfoKeys)
                self.assertIsNone(self.cross.LookupExistingSourceInfo(stale.key))
                self.assertEqual(known_info.disk_mtime, kModified)
                self.assertEqual(entry.all_db_scope_names, frozenset())
                self.assertIs(entry.clear_db, False)
                self.cross.Clear()

    def test_every_other_change_discards_the_files_records(self):
        a, b = Loc('a.py'), Loc('b.py')
        cases = [(T1, T2), (kModified, T2), (kWaiting, kModified), (T1, kMissing), (kMissing, T1), (T1, kWaiting)]
        for old, new in cases:
            with self.subTest(old=old, new=new):
                self.cache._fPerFileDict.clear()
                entry = self.Entry(a, old)
                entry.SetScansDone(P)
                self.store.WriteOneFileToDatabase(entry)
                self.assertIs(entry.fScansDoneNeedsToBeWritten, False)
                # Made while scanning a's module scope; computed from a's scope X.
                scanned = nf.CNestFacts(nf.CNestFactsKey(b, 'B', D, a, ''), b'', kModified, False, False)
                scanned.scope_seen_dict = {(b, 'B'): kModified}
                dependent = Info(b, 'C', seen={(a, 'X'): old, (b, 'C'): kModified})
                own = Info(a, 'A', mtime=old, seen={(a, 'A'): kWaiting})
                self.Entry(b, T2)
                for info in (scanned, dependent, own):
                    self.cache._GetPerFile(info.loc, True).StoreNestFacts(info)
                self.store.StoreSerializedRecord(Record(a, 'S', mtime=old))
                keys = self.Update(entry, new)
                self.assertEqual(keys, {scanned.key, dependent.key, own.key})
                self.assertLessEqual(keys - {own.key}, self.cross._fAllNeedsScanInfoKeys)
                self.assertNotIn(own.key, self.cross._fAllInfoKeys)
                self.assertEqual(self.store.GetRecordsForLoc(a), [])
                self.assertEqual((entry.disk_mtime, entry.clear_db, entry.fScansDone), (new, True, ''))
                self.assertIs(entry.fScansDoneNeedsToBeWritten, True)
                self.assertEqual(entry.all_db_scope_names, frozenset())
                self.cross.Clear()
                self.store.Clear()


class RebuiltRecordTest(RealVaultMixin, StoreTestCase):
    """Records read back from the SQLite database and rebuilt as scope records."""

    def test_a_rebuilt_record_keeps_its_scopes_seen_with_the_wildcard_as_text(self):
        a, b = Loc('a.py'), Loc('b.py')
        entry = self.Entry(a)
        self.Entry(b, T2)
        ser = self.cache.fInfoSerializer
        info = Info(a, 'C', seen={(a, 'C'): T1, (a, ''): T1, (b, 'X'): T2}, incomplete=True)
        self.store.StoreSerializedRecord(ser.SerializedRecordForInfo(info))
        self.store.StoreSerializedRecord(ser.SerializedRecordForInfo(Info(a, '')))
        self.store.WriteOneFileToDatabase(entry)
        self.store.Trim(0)
        self.store.ReadUnreadRecordsFromDb(a)
        record = self.store.LookupSerializedRecord(info.key)
        self.assertEqual(record.scopes_seen, {(a, b'*'): T1, (b, b'*'): T2})
        rebuilt = PerFileTableCall(entry, 'CreateInfoFromSerializedRecord', record)
        self.assertEqual(rebuilt.scope_seen_dict, {(a, '*'): T1, (b, '*'): T2})
        self.assertEqual((rebuilt.key, rebuilt.type_equivs, rebuilt.incomplete), (info.key, info.type_equivs, False))
        self.assertEqual(rebuilt.disk_mtime, T1)
        self.assertIs(entry._CheckScopesSeen(rebuilt.scope_seen_dict), True)
        own = Record(a, 'D', data=record.serialized_data, seen={(b, 'Y'): T2}, mtime=T2)
        other = PerFileTableCall(entry, 'CreateInfoFromSerializedRecord', own)
        self.assertIs(other.scope_seen_dict, own.scopes_seen)
        self.assertEqual(other.disk_mtime, T1)
        plain = PerFileTableCall(entry, 'CreateInfoFromSerializedRecord', Record(a, 'E', data=record.serialized_data))
        self.assertEqual(plain.key, Record(a, 'E').key)
        self.assertIsNone(PerFileTableCall(entry, 'CreateInfoFromSerializedRecord', Record(a, 'F', data=b'\x01')))
        with self.assertRaises(TypeError):
            PerFileTableCall(entry, 'CreateInfoFromSerializedRecord', info)


class FaceTest(StoreTestCase):

    def test_defaults_docs_and_argument_texts(self):
        E = nf._CPerFileEntry
        self.assertEqual(str(inspect.signature(E._CheckScopesSeen)), '(self, /, scopes_seen, self_disk_mtime=-100.0)')
        self.assertEqual(E.GetScopeCacheStatus.__doc__, '2 in memory, 1 serialized, 0 in the database, -1 nowhere.')
        a = Loc('a.py')
        entry = self.Entry(a)
        cases = [
            (lambda: entry.StoreNestFacts(Record(a, 'C')), 'info', 'duderuro.nestfacts.CNestFacts',
             'duderuro.nestfacts._CSerializedRecord'),
            (lambda: entry._CheckScopesSeen([]), 'scopes_seen', 'dict', 'list'),
        ]
        for call, name, expected, got in cases:
            with self.subTest(name=name), self.assertRaises(TypeError) as cm:
                call()
            self.assertEqual(str(cm.exception),
                             "Argument '%s' has incorrect type (expected %s, got %s)" % (name, expected, got))
        self.assertIs(type(entry.GetScopeCacheStatus('none')), int)
        self.assertIs(entry.IsPrimaryScanDone(), False)


class ListingTest(StoreTestCase):

    def test_scope_names_by_where_their_data_lies(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        for scope in ('', 'db', 'parked'):
            self.store.StoreSerializedRecord(Record(a, scope))
        self.store.WriteOneFileToDatabase(entry)
        self.store.Trim(0)
        self.store.StoreSerializedRecord(Record(a, 'parked', mtime=kWaiting))
        self.store.Trim(0)
        self.store.StoreSerializedRecord(Record(a, 'serialized'))
        memory = Info(a, 'memory', seen={(a, 'memory'): kWaiting})
        entry.StoreNestFacts(memory)
        self.assertEqual(entry.GetScopeNamesInMemory(), {'parked', 'serialized', 'memory'})
        self.assertEqual(entry.GetScopeNamesNotInMemory(), {'', 'db'})
        self.assertEqual(entry.GetAllScopeNames(), {'', 'db', 'parked', 'serialized', 'memory'})
        statuses = {scope: entry.GetScopeCacheStatus(scope) for scope in ('memory', 'serialized', 'parked', 'db', '',
                                                                           'none')}
        self.assertEqual(statuses, {'memory': 2, 'serialized': 1, 'parked': 1, 'db': 0, '': 0, 'none': -1})
        PerFileTableCall(entry, 'UpdateDiskMtime', kModified, set())
        self.assertEqual(entry.GetScopeNamesNotInMemory(), ())
        self.assertEqual(entry.GetAllScopeNames(), entry.GetScopeNamesInMemory())
        self.assertNotIn('db', entry.GetAllScopeNames())

    def test_scans_done(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        self.store.WriteOneFileToDatabase(entry)
        cases = [  # (scan names, scans done, primary scan done)
            ([P, D], '', False), ([P, D], D, False), ([P, D], P + ',' + D, True), ([P, D], ':primary2', True),
            ([], P, False),
        ]
        for scan_names, scans_done, done in cases:
            with self.subTest(scan_names=scan_names, scans_done=scans_done):
                self.cache.fScanNames = scan_names
                entry.SetScansDone(scans_done)
                self.assertIs(entry.IsPrimaryScanDone(), done)
        self.store.WriteOneFileToDatabase(entry)
        self.assertIs(entry.fScansDoneNeedsToBeWritten, False)
        entry.SetScansDone(P)
        self.assertIs(entry.fScansDoneNeedsToBeWritten, False)
        entry.SetScansDone(None)
        self.assertEqual((entry.fScansDone, entry.fScansDoneNeedsToBeWritten), (None, True))
        with self.assertRaises(TypeError):
            entry.SetScansDone(5)

    def test_construction(self):
        a = Loc('a.py')
        entry = nf._CPerFileEntry(self.cache, a, 7)
        self.assertEqual((entry.loc, entry.disk_mtime, entry.fScansDone, entry.clear_db, entry.fDatabaseChanged,
                          entry.fScansDoneNeedsToBeWritten, entry.serialized_data_dict),
                         (a, 7.0, '', False, False, True, None))
        self.assertIs(entry.fInfoCache, self.cache)
        self.assertIs(entry._fSerializedStore, self.store)
        self.assertIs(entry._fCrossFileData, self.cross)
        self.assertEqual(entry.all_db_scope_names, frozenset())
        with self.assertRaises(AttributeError):
            entry.clear_db = True
        for bad in ((object(), a, T1), (self.cache, a, 'soon')):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    nf._CPerFileEntry(*bad)
        blank = nf._CPerFileEntry.__new__(nf._CPerFileEntry)
        for call in (lambda: blank.StoreNestFacts(Info(a, 'C')), lambda: blank.GetScopeCacheStatus('C'),
                     blank.IsPrimaryScanDone, blank.GetAllScopeNames, lambda: blank._CheckScopesSeen({(a, ''): T1}),
                     lambda: PerFileTableCall(blank, 'UpdateDiskMtime', T2, set())):
            with self.assertRaises((RuntimeError, AttributeError, TypeError)):
                call()
        self.assertEqual(PerFileTableCall(entry, '_GetOtherPerFile', a, False), entry)
        self.assertIsNone(PerFileTableCall(entry, '_GetOtherPerFile', Loc('b.py'), False))
        other = PerFileTableCall(entry, '_GetOtherPerFile', Loc('b.py'), True)
        self.assertIs(self.cache._fPerFileDict[Loc('b.py')], other)


if __name__ == '__main__':
    unittest.main()
