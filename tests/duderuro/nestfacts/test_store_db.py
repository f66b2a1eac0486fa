"""The record store's database traffic, on a recording fake database and on
the SQLite one: writing a file's queue, clearing stale rows first, refusals,
which scope names one read asks for, reading rows into the store, and that a
read never serves an older row over a record still waiting to be written."""

import contextlib
import io
import unittest

from duderuro import factvault
from duderuro import nestfacts as nf

from store_support import (D, P, T1, T2, FakeInfoCache, Loc, PerFileTableCall, RealVaultMixin, Record,
                                 RecordingVault, StoreTestCase, kMissing, kModified, kWaiting)


class _Traffic:
    """What holds on either database."""

    def Saved(self, loc, mtime=T1, scopes=('*',)):
        return self.cache._fAnaMgr.fFactVault.ReadScopeDataRecords(loc, [P, D], list(scopes), mtime)

    def test_a_save_marks_the_records_written_and_lists_the_primary_scopes(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        self.assertEqual(entry.all_db_scope_names, frozenset())
        records = [Record(a, ''), Record(a, 'C'), Record(a, 'C', scan=D, data=b'derived'),
                   Record(a, 'C.f', incomplete=True)]
        for record in records:
            self.store.StoreSerializedRecord(record)
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual(entry.all_db_scope_names, {'', 'C', 'C.f'})
        self.assertIs(type(entry.all_db_scope_names), set)
        self.assertEqual([r.to_write for r in records], [False] * 4)
        self.assertEqual(self.store.GetToWriteCount(), 0)
        self.assertIs(entry.fScansDoneNeedsToBeWritten, False)
        saved = self.Saved(a)
        self.assertEqual(sorted((t[1], t[2], t[8], t[9]) for t in saved),
                         [('', P, b'data', -1), ('C', D, b'derived', -1), ('C', P, b'data', -1),
                          ('C.f', P, b'data', -1)])
        # Written records are dropped by a trim and read back complete.
        self.store.Trim(0)
        self.assertEqual(self.store.GetRecordsForLoc(a), [])
        self.assertEqual([self.store.GetDatabaseReadNeeded(a, scope) for scope in ('C', 'C.f', 'none')],
                         [True, True, False])
        self.store.ReadUnreadRecordsFromDb(a)
        self.assertEqual([self.store.GetDatabaseReadNeeded(a, scope) for scope in ('C', 'C.f', 'none')],
                         [False, False, False])
        back = {(r.key.for_scope, r.key.scan_name): r for r in self.store.GetRecordsForLoc(a)}
        self.assertEqual(len(back), 4)
        self.assertEqual({(r.incomplete, r.to_write, r.disk_mtime) for r in back.values()}, {(False, False, T1)})
        self.assertEqual(back[('C', D)].serialized_data, b'derived')

    def test_quotes_and_brackets_in_scope_names_and_urls_are_only_data(self):
        names = ["x'); DROP TABLE records; --", 'a"b', '[x]', "it's", '(', 'C.f[0]|1|', '%_*']
        for n, text in enumerate(names):
            with self.subTest(text=text):
                loc = Loc("q'%d[%s].py" % (n, text))
                entry = self.Entry(loc)
                records = [Record(loc, ''), Record(loc, text, data=text.encode())]
                for record in records:
                    self.store.StoreSerializedRecord(record)
                self.store.WriteOneFileToDatabase(entry)
                self.assertEqual(entry.all_db_scope_names, {'', text})
                self.store.Trim(0)
                self.store.ReadRecordsFromDb(entry, [text])
                got = self.store.LookupSerializedRecord(records[1].key)
                self.assertEqual((got.key, got.serialized_data), (records[1].key, text.encode()))

    def test_a_read_never_serves_an_older_row_over_a_record_waiting_to_be_written(self):
        # (module scope held in memory during the read, names read)
        for module_in_memory, asked in ((False, ['*']), (True, ['A'])):
            with self.subTest(module_in_memory=module_in_memory):
                a = Loc('w%d.py' % module_in_memory)
                entry = self.Entry(a)
                for record in (Record(a, ''), Record(a, 'A', data=b'old')):
                    self.store.StoreSerializedRecord(record)
                self.store.WriteOneFileToDatabase(entry)
                new = Record(a, 'A', data=b'new')
                self.store.StoreSerializedRecord(new)
                self.store.Trim(0)
                if module_in_memory:
                    self.store.StoreSerializedRecord(Record(a, '', to_write=False))
                self.assertIs(self.store.GetDatabaseReadNeeded(a, 'A'), True)
                self.assertEqual(self.store._CSerializedRecordStore__GetScopeNamesToReadFromDb(entry, 'A'), asked)
                self.store.ReadRecordsFromDb(entry, ['A'])
                self.assertIs(self.store.LookupSerializedRecord(new.key), new)
                self.assertEqual(self.store.GetRecordsForScope(a, 'A'), [new])
                self.assertEqual(self.store._fToWriteByLoc[a], {new.key: new})
                self.assertIsNone(self.store._fTrimmedToWriteRecordsForScope.GetScopeDictForLoc(a))
                self.assertIsNotNone(self.store.LookupSerializedRecord(Record(a, '').key))
                self.store.WriteOneFileToDatabase(entry)
                self.assertEqual(self.store.GetToWriteCount(a), 0)
                self.assertEqual([t[8] for t in self.Saved(a, scopes=['A'])], [b'new'])

    def test_a_save_forgets_the_parked_records_it_wrote_and_only_those(self):
        a, b = Loc('a.py'), Loc('b.py')
        written = [Record(a, 'A', data=b'parked'), Record(a, 'B', data=b'in use')]
        other = Record(b, 'X', data=b'other')
        for record in [written[0], other]:
            self.store.StoreSerializedRecord(record)
        self.store.Trim(0)
        self.store.StoreSerializedRecord(written[1])
        parked = self.store._fTrimmedToWriteRecordsForScope
        self.assertIs(parked.GetValueForKey(written[0].key, False), written[0])
        self.store.WriteOneFileToDatabase(self.Entry(a))
        self.assertIsNone(parked.GetScopeDictForLoc(a))
        self.assertIs(parked.GetValueForKey(other.key, False), other)
        self.assertEqual(self.store.GetToWriteCount(a), 0)
        self.assertEqual(self.store.GetToWriteCount(b), 1)
        # A read brings back the row, not the parked record as if it still waited.
        self.store.ReadRecordsFromDb(self.Entry(a), ['A'])
        back = self.store.LookupSerializedRecord(written[0].key)
        self.assertEqual((back.serialized_data, back.to_write), (b'parked', False))
        self.assertEqual(self.store.GetToWriteCount(a), 0)
        # With nothing parked at all, a save still marks its records written.
        self.store.WriteOneFileToDatabase(self.Entry(b))
        self.assertIsNone(parked.GetScopeDictForLoc(b))
        self.assertIs(other.to_write, False)
        self.assertEqual(self.store.GetToWriteCount(), 0)

    def test_a_save_takes_its_file_off_the_queue_and_leaves_the_parked_records_of_others(self):
        a, b = Loc('a.py'), Loc('b.py')
        other = Record(b, 'X', data=b'other')
        self.store.StoreSerializedRecord(other)
        self.store.Trim(0)
        records = [Record(a, 'A'), Record(a, 'B')]
        for record in records:
            self.store.StoreSerializedRecord(record)
        parked = self.store._fTrimmedToWriteRecordsForScope
        self.assertIsNone(parked.GetScopeDictForLoc(a))
        self.store.WriteOneFileToDatabase(self.Entry(a))
        self.assertEqual([r.to_write for r in records], [False, False])
        self.assertNotIn(a, self.store._fToWriteByLoc)
        self.assertEqual((self.store.GetToWriteCount(a), self.store.GetToWriteCount()), (0, 1))
        self.assertIs(parked.GetValueForKey(other.key, False), other)
        self.assertEqual(self.store.GetToWriteCount(b), 1)

    def test_a_parked_record_does_not_replace_a_newer_one_in_use(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        self.store.StoreSerializedRecord(Record(a, 'A', data=b'db'))
        self.store.WriteOneFileToDatabase(entry)
        parked = Record(a, 'A', data=b'parked')
        self.store.StoreSerializedRecord(parked)
        self.store.Trim(0)
        newest = Record(a, 'A', data=b'newest')
        self.store.StoreSerializedRecord(newest)
        self.store.ReadRecordsFromDb(entry, ['A', ''])
        self.assertEqual(self.store.GetRecordsForScope(a, 'A'), [newest])
        self.assertEqual(self.store._fToWriteByLoc[a], {newest.key: newest})
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual([t[8] for t in self.Saved(a)], [b'newest'])

    def test_rows_of_scopes_already_in_memory_are_not_stored_again(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        rows = [Record(a, 'A'), Record(a, 'A', scan=D, data=b'derived'), Record(a, 'B', data=b'db')]
        for record in rows:
            self.store.StoreSerializedRecord(record)
        self.store.WriteOneFileToDatabase(entry)
        self.store.Trim(0)
        mine = Record(a, 'B', scan=D, data=b'memory', to_write=False)
        self.store.StoreSerializedRecord(mine)
        self.store.ReadRecordsFromDb(entry, ['A', 'B'])
        self.assertEqual(sorted(r.serialized_data for r in self.store.GetRecordsForScope(a, 'A')),
                         [b'data', b'derived'])
        self.assertEqual(self.store.GetRecordsForScope(a, 'B'), [mine])


class RecordingTrafficTest(_Traffic, StoreTestCase):
    """The same on the recording fake, with the calls it sees."""

    def test_nothing_to_write_makes_no_call(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual(self.vault.calls, [('SaveDataForFile', a, [], '', T1)])
        del self.vault.calls[:]
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual(self.vault.calls, [])
        entry.SetScansDone(P)
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual(self.vault.calls, [('SaveDataForFile', a, [], P, T1)])

    def test_refusals_leave_everything_for_the_next_write(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        record = Record(a, 'A')
        self.store.StoreSerializedRecord(record)
        self.vault.refuse = True
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual(self.vault.Names(), ['SaveDataForFile'])
        self.assertEqual((record.to_write, self.store.GetToWriteCount(), entry.fScansDoneNeedsToBeWritten),
                         (True, 1, True))
        self.assertIs(entry.all_db_scope_names, self.EmptyFrozenset(entry))
        PerFileTableCall(entry, 'UpdateDiskMtime', T2, set())
        self.store.StoreSerializedRecord(record)
        entry.SetScansDone(P)
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual(self.vault.Names()[-1], 'ClearInfoForFiles')
        self.assertIs(entry.clear_db, True)
        self.vault.refuse = False
        del self.vault.calls[:]
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual(self.vault.calls, [('ClearInfoForFiles', [a])])
        self.assertEqual((entry.clear_db, entry.fScansDoneNeedsToBeWritten, self.store.GetToWriteCount()),
                         (False, True, 1))
        self.store.WriteOneFileToDatabase(entry)
        self.assertEqual(self.vault.Names(), ['ClearInfoForFiles', 'SaveDataForFile'])
        self.assertEqual(self.vault.calls[-1][3:], (P, T2))
        self.assertEqual(self.store.GetToWriteCount(), 0)

    def EmptyFrozenset(self, entry):
        return nf._CPerFileEntry(self.cache, Loc('fresh.py'), T1).all_db_scope_names

    def test_reads_that_need_nothing_make_no_call(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        for names in ([], ['A'], ()):
            self.store.ReadRecordsFromDb(entry, names)
        self.store.ReadUnreadRecordsFromDb(a)
        self.assertEqual(self.vault.calls, [])
        self.assertEqual(self.store.GetRecordsForLoc(a), [])

    def test_the_read_asks_for_all_scan_names_at_the_entrys_time(self):
        a = Loc('a.py')
        entry = self.Entry(a, T2)
        for scope in ('', 'A', 'B'):
            self.store.StoreSerializedRecord(Record(a, scope, mtime=T2))
        self.store.WriteOneFileToDatabase(entry)
        self.store.Trim(0)
        del self.vault.calls[:]
        self.store.ReadRecordsFromDb(entry, ['B'])
        self.assertEqual(self.vault.calls, [('ReadScopeDataRecords', a, [P, D], ['*'], T2)])
        self.assertEqual(self.store.GetScopesForLoc(a), {'', 'A', 'B'})


class SqliteTrafficTest(RealVaultMixin, _Traffic, StoreTestCase):
    pass


class DebugCheckTest(StoreTestCase):
    """The checks that kVerifyScopesWritten turns on report, never raise."""

    def Verify(self, on=True):
        old = nf.kVerifyScopesWritten
        nf.kVerifyScopesWritten = on
        self.addCleanup(setattr, nf, 'kVerifyScopesWritten', old)

    def Check(self, *args):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertIsNone(self.store._DbgCheckAllScopeNames(*args))
        return err.getvalue()

    def Written(self, loc, scopes):
        entry = self.Entry(loc)
        for scope in scopes:
            self.store.StoreSerializedRecord(Record(loc, scope))
        self.store.WriteOneFileToDatabase(entry)
        del self.vault.calls[:]
        return entry

    def test_off_or_under_a_marker_time_it_asks_nothing(self):
        a = Loc('a.py')
        self.Written(a, ['', 'A'])
        self.assertEqual(self.Check(a, T1), '')
        self.Verify()
        for mtime in (kWaiting, kModified, kMissing):
            self.assertEqual(self.Check(a, mtime), '')
        self.assertEqual(self.vault.calls, [])
        self.assertEqual(self.Check(a, T1), '')
        self.assertEqual(self.vault.Names(), ['ReadScopeNames'])

    def test_a_mismatch_or_a_missing_entry_is_reported(self):
        a = Loc('a.py')
        self.Written(a, ['', 'A'])
        self.vault.SaveDataForFile(a, [nf.CNestFactsSerializer().DatabaseTupleForSerializedRecord(Record(a, 'B'))],
                                   '', T1)
        self.Verify()
        report = self.Check(a, T1, False)
        self.assertIn("AssertionError: Scope name mismatch for file:///src/a.py\n Not in db: set()\n"
                      "Not in memory: {'B'}", report)
        self.assertIn('AssertionError', self.Check(Loc('none.py'), T1))

    def test_the_full_names_of_a_scanned_file(self):
        a = Loc('a.py')
        entry = self.Written(a, ['', 'A'])
        entry.SetScansDone(P)
        self.Verify()
        full = {'': [''], 'covered': ['', 'A'], 'missing': ['', 'A', 'B']}
        for case, names in full.items():
            with self.subTest(case=case):
                old = factvault._DbgGetAllScopeNames
                factvault._DbgGetAllScopeNames = lambda loc, mtime: set(names)
                try:
                    report = self.Check(a, T1)
                finally:
                    factvault._DbgGetAllScopeNames = old
                # 'A' is not a scope of the file; its record does not say so.
                self.assertEqual('AssertionError' in report, case != 'covered', report)
        gone = nf.CNestFacts(Record(a, 'A').key, b'', T1, False, True)
        self.store.StoreSerializedRecord(self.cache.fInfoSerializer.SerializedRecordForInfo(gone))
        self.store.WriteOneFileToDatabase(entry)
        factvault._DbgGetAllScopeNames = lambda loc, mtime: {''}
        self.addCleanup(setattr, factvault, '_DbgGetAllScopeNames', old)
        self.assertEqual(self.Check(a, T1), '')

    def test_a_save_without_the_module_scope_prints_five_lines_and_goes_on(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        entry.SetScansDone(P)
        self.store.StoreSerializedRecord(Record(a, 'A'))
        self.Verify()
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.store.WriteOneFileToDatabase(entry)
        lines = out.getvalue().splitlines()
        self.assertEqual(lines[0], "__WriteOneFileToDatabase error: global scope not in db when scans_done != ''")
        self.assertEqual([line.split(' = ')[0] for line in lines[1:]],
                         ['loc', 'scans done', 'names_in_db', 'to_write_list'])
        self.assertEqual(lines[1:3], ['loc = %r' % (a,), 'scans done = %r' % (P,)])
        self.assertEqual((self.store.GetToWriteCount(), entry.all_db_scope_names), (0, {'A'}))

    def test_a_trim_checks_every_file_once_it_trims(self):
        a = Loc('a.py')
        self.Written(a, ['', 'A'])
        self.vault.ClearInfoForFiles([a])
        self.Verify()
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.store.Trim()
        self.assertEqual(err.getvalue(), '')
        with contextlib.redirect_stderr(err):
            self.store.Trim(0)
        self.assertIn('Scope name mismatch', err.getvalue())


class WrongArgumentsTest(StoreTestCase):

    def test_wrong_types_raise_before_anything_changes(self):
        a = Loc('a.py')
        entry = self.Entry(a)
        s = self.store
        s.StoreSerializedRecord(Record(a, 'A'))
        calls = [
            lambda: s.WriteOneFileToDatabase(a), lambda: s.ReadRecordsFromDb(None, ['A']),
            lambda: s._CSerializedRecordStore__GetScopeNamesToReadFromDb(a, 'A'),
            lambda: s.LookupSerializedRecord('A'), lambda: s._DiscardFromToWrite((a, 'A')),
            lambda: s.ReadRecordsFromDb(entry, 5), lambda: s.Trim('all'),
        ]
        for call in calls:
            with self.subTest(call=call):
                with self.assertRaises(TypeError):
                    call()
        self.assertEqual(s.GetToWriteCount(), 1)
        self.vault.ReadScopeDataRecords = lambda *args: ('not', 'a list')
        entry = self.Written(a, ['', 'B'])
        s.Trim(0)
        with self.assertRaises(TypeError):
            s.ReadRecordsFromDb(entry, ['', 'B'])
        self.vault.ReadScopeDataRecords = lambda *args: [('too', 'short')]
        with self.assertRaises((TypeError, ValueError)):
            s.ReadRecordsFromDb(entry, ['', 'B'])

    Written = DebugCheckTest.Written


class NestedReadsTest(StoreTestCase):
    """Reads of one nested scope after another in files too big to read
    whole, with a store trimmed every few reads."""

    def CacheOptions(self):
        return {'record_trim_count': 8}

    def test_the_module_scope_is_read_along_once_while_the_files_nested_scopes_are_read(self):
        # Files of more names than one read takes whole, read in turn.
        for files, nested in ((1, 60), (3, 55)):
            with self.subTest(files=files):
                self.store.Clear()
                locs = [Loc('nested%d_%d.py' % (files, n)) for n in range(files)]
                scopes = ['C%d' % i for i in range(nested)]
                for loc in locs:
                    entry = self.Entry(loc)
                    for scope in [''] + scopes:
                        self.store.StoreSerializedRecord(Record(loc, scope, data=scope.encode() or b'module'))
                    self.store.WriteOneFileToDatabase(entry)
                self.store.Trim(0)
                del self.vault.calls[:]
                for scope in scopes:
                    for loc in locs:
                        entry = self.Entry(loc)
                        self.assertIs(self.store.GetDatabaseReadNeeded(loc, scope), True)
                        self.store.ReadRecordsFromDb(entry, [scope])
                        self.assertEqual([r.serialized_data for r in self.store.GetRecordsForScope(loc, scope)],
                                         [scope.encode()])
                        self.assertLessEqual(self.store._fRecordsByForScope.Length(), 8 + 2)
                reads = self.vault.Calls('ReadScopeDataRecords')
                self.assertEqual(len(reads), files * nested)
                module_reads = [call[0] for call in reads if '' in call[2] or '*' in call[2]]
                self.assertEqual(len(module_reads), files)
                self.assertEqual(module_reads, locs)
                for loc in locs:
                    module = self.store.LookupSerializedRecord(Record(loc, '').key)
                    self.assertEqual(module.serialized_data, b'module')


class ReadRuleTest(unittest.TestCase):
    """Which scope names one read asks for."""

    def Case(self, names, in_memory, asked, trim_count=2000):
        cache = FakeInfoCache(RecordingVault(), record_trim_count=trim_count)
        self.addCleanup(cache.Close)
        store = cache._fSerializedStore
        loc = Loc('rule.py')
        entry = cache._GetPerFile(loc, True)
        if names:
            for scope in names:
                store.StoreSerializedRecord(Record(loc, scope))
            store.WriteOneFileToDatabase(entry)
            store.Trim(0)
        for scope in in_memory:
            store.StoreSerializedRecord(Record(loc, scope, to_write=False))
        return store._CSerializedRecordStore__GetScopeNamesToReadFromDb(entry, asked)

    def test_the_rule_as_a_table(self):
        some = [''] + ['S%d' % i for i in range(1, 10)]
        many = lambda n: [''] + ['S%d' % i for i in range(1, n)]  # noqa: E731
        cases = [
            # (database names, scopes in memory, asked, trim count, result)
            ((), (), 'S1', 2000, []),  # names still the empty frozenset
            (some, (), 'X', 2000, []),  # not among the names
            (many(49), (), 'S7', 2000, ['*']),  # a small file, room, nothing in memory
            (many(49), (), '', 2000, ['*']),
            (many(50), (), 'S7', 2000, ['S7', '']),  # 50 names never read whole
            (many(50), (), '', 2000, ['']),
            (some, ('S1',), 'S2', 2000, ['S2', '']),  # groups in memory, not the module scope
            (some, ('',), 'S2', 2000, ['S2']),
            (some, (), 'S2', 5, ['S2', '']),  # no room for the whole file
            (some, (), 'S2', 10, ['*']),
        ]
        for names, in_memory, asked, trim_count, result in cases:
            with self.subTest(names=len(names), in_memory=in_memory, asked=asked, trim_count=trim_count):
                self.assertEqual(self.Case(names, in_memory, asked, trim_count), result)


if __name__ == '__main__':
    unittest.main()
