"""The serialized record store in memory: change codes and the to-write
queue, removal, lookups through the parking stores, trimming with its
hysteresis, and the idle check of files whose last group left."""

import inspect
import unittest

from duderuro import nestfacts as nf
from viewtools import panelkit

from store_support import D, P, Key, Loc, Record, StoreTestCase, kWaiting


class QueueTest(StoreTestCase):

    def test_change_codes_and_the_queue_follow_the_records(self):
        a = Loc('a.py')
        s = self.store
        steps = [  # (record, change code, queued count after)
            (Record(a, 'A'), 1, 1),
            (Record(a, 'A'), 0, 1),
            (Record(a, 'A', incomplete=True), 2, 1),
            (Record(a, 'A', data=b'other'), 1, 1),
            (Record(a, 'B'), 1, 2),
            (Record(a, 'A', to_write=False), 1, 1),
        ]
        for record, code, queued in steps:
            with self.subTest(record=(record.key.for_scope, record.serialized_data, record.to_write)):
                self.assertEqual(s.StoreSerializedRecord(record), code)
                self.assertEqual(s.GetToWriteCount(), queued)
                self.assertEqual(s._fToWriteRecordCount, queued)
                self.assertIs(s.LookupSerializedRecord(record.key), record)
        second = Record(a, 'B', data=b'second')
        s.StoreSerializedRecord(second)
        self.assertEqual(list(s._fToWriteByLoc[a].values()), [second])
        self.assertEqual((s.GetToWriteCount(a), s.GetToWriteCount(Loc('none.py'))), (1, 0))
        with self.assertRaises(AssertionError):
            s.StoreSerializedRecord(None)
        with self.assertRaises(TypeError):
            s.StoreSerializedRecord(Key(a, 'A'))

    def test_counts_per_file_and_removing_a_file(self):
        a, b = Loc('a.py'), Loc('b.py')
        s = self.store
        for loc, scopes in ((a, 'ABC'), (b, 'XY')):
            for scope in scopes:
                s.StoreSerializedRecord(Record(loc, scope))
        s.StoreSerializedRecord(Record(a, 'Z', to_write=False))
        self.assertEqual((s.GetToWriteCount(), s.GetToWriteCount(a), s.GetToWriteCount(b)), (5, 3, 2))
        s.RemoveRecordsForLoc(a)
        self.assertEqual((s.GetToWriteCount(), s.GetToWriteCount(a), s.GetToWriteCount(b)), (2, 0, 2))
        self.assertEqual(s.GetRecordsForLoc(a), [])
        self.assertNotIn(a, s._fToWriteByLoc)
        self.assertEqual(s.GetScopesForLoc(b), {'X', 'Y'})

    def test_remove_record_for_key_reports_only_records_in_use(self):
        a = Loc('a.py')
        s = self.store
        parked = Record(a, 'A', mtime=kWaiting)  # transient: parked by a trim
        s.StoreSerializedRecord(parked)
        s.Trim(0)
        self.assertIsNone(s.LookupSerializedRecord(parked.key))
        self.assertIs(s.LookupSerializedRecord(parked.key, True, True), parked)
        self.assertEqual(s.GetToWriteCount(), 1)
        self.assertIs(s.RemoveRecordForKey(parked.key), False)
        self.assertIsNone(s.LookupSerializedRecord(parked.key, True, True))
        self.assertEqual(s.GetToWriteCount(), 0)
        in_use = Record(a, 'B')
        s.StoreSerializedRecord(in_use)
        self.assertIs(s.RemoveRecordForKey(in_use.key, True), True)
        self.assertIs(s.RemoveRecordForKey(in_use.key), False)
        with self.assertRaises(TypeError):
            s.RemoveRecordForKey((a, 'B'))

    def test_scopes_and_records_with_parked_ones(self):
        a = Loc('a.py')
        s = self.store
        old = Record(a, 'A', data=b'old')
        s.StoreSerializedRecord(old)
        s.StoreSerializedRecord(Record(a, 'T', mtime=kWaiting))
        s.Trim(0)
        new = Record(a, 'A', data=b'new')
        s.StoreSerializedRecord(new)
        self.assertEqual(s.GetScopesForLoc(a), {'A'})
        self.assertEqual(s.GetScopesForLoc(a, True), {'A', 'T'})
        got = s.GetScopesForLoc(a, True)
        got.add('changed')
        self.assertEqual(s.GetScopesForLoc(a, True), {'A', 'T'})
        self.assertEqual(s.GetRecordsForScope(a, 'A'), [new, old])
        self.assertEqual(s.GetRecordCountForScope(a, 'A'), 2)
        self.assertEqual(s.GetRecordCountForScope(a, 'T', False), 1)
        self.assertEqual(sorted(r.serialized_data for r in s.GetRecordsForLoc(a, False)), [b'new', b'old'])
        self.assertEqual(len(s.GetRecordsForLoc(a)), 3)
        self.assertIs(s.LookupSerializedRecord(new.key, False, True), new)


class TrimTest(StoreTestCase):
    """2000 groups, trimmed to 1500: transient and still-to-write records are
    parked, the others dropped."""

    def Fill(self, n):
        """n groups of one record each over 20 files: every 7th transient, every
        3rd still to be written, the rest written already."""
        records = []
        for i in range(n):
            loc = Loc('f%02d.py' % (i % 20))
            if i % 7 == 0:
                record = Record(loc, 'S%d' % i, mtime=kWaiting)
            else:
                record = Record(loc, 'S%d' % i, to_write=i % 3 == 0)
            self.store.StoreSerializedRecord(record)
            records.append(record)
        return records

    def test_below_the_threshold_nothing_is_trimmed(self):
        self.Fill(1999)
        self.store.Trim()
        self.assertEqual(self.store._fRecordsByForScope.Length(), 1999)
        self.assertEqual(panelkit.pending_idle(), [])

    def test_at_the_threshold_the_least_recently_used_quarter_goes(self):
        s = self.store
        records = self.Fill(2000)
        queued = s.GetToWriteCount()
        # New groups enter at the least recently used end, so unread ones go
        # last stored first; reading the last 300 makes them the most recently used.
        for record in records[1700:]:
            s.GetRecordsForScope(record.key.for_loc, record.key.for_scope)
        s.Trim()
        self.assertEqual(s._fRecordsByForScope.Length(), 1500)
        self.assertEqual(s.GetToWriteCount(), queued)
        popped = records[1200:1700]
        kept = records[:1200] + records[1700:]
        for record in kept:
            self.assertIs(s.LookupSerializedRecord(record.key, False), record)
        for n, record in enumerate(popped, 1200):
            with self.subTest(n=n):
                self.assertIsNone(s.LookupSerializedRecord(record.key))
                parked = s.LookupSerializedRecord(record.key, True, True)
                loc, scope = record.key.for_loc, record.key.for_scope
                if n % 7 == 0:
                    self.assertIs(parked, record)
                    self.assertIs(s._fTrimmedTransientRecordsForScope.GetValueForKey(record.key, False), record)
                    self.assertEqual(s.GetRecordsForScope(loc, scope), [record])
                elif n % 3 == 0:
                    self.assertIs(parked, record)
                    self.assertIs(s._fTrimmedToWriteRecordsForScope.GetValueForKey(record.key, False), record)
                    self.assertIs(s.GetDatabaseReadNeeded(loc, scope), True)
                else:
                    self.assertIsNone(parked)
                    self.assertEqual(s.GetRecordsForScope(loc, scope), [])
        # Files keep other groups in use, so none was noted for the idle check.
        self.assertEqual(s._fMaybeDiscardLocs, set())
        s.Trim()
        self.assertEqual(s._fRecordsByForScope.Length(), 1500)

    def test_a_group_stored_and_never_read_goes_before_an_older_one_read_since(self):
        a, b = Loc('a.py'), Loc('b.py')
        s = self.store
        older = Record(a, 'old')
        s.StoreSerializedRecord(older)
        s.GetRecordsForScope(a, 'old')
        newer = Record(b, 'new', mtime=kWaiting)
        s.StoreSerializedRecord(newer)
        s.Trim(2)
        self.assertIs(s.LookupSerializedRecord(older.key), older)
        self.assertIsNone(s.LookupSerializedRecord(newer.key))
        self.assertEqual(s._fMaybeDiscardLocs, {b})
        with self.assertRaises(ValueError):
            s.Trim(-2)


class GroupParkingTest(StoreTestCase):
    """A trimmed group of two records (two scans of one scope) is parked as
    storing each record in turn parks it, whichever way the store takes."""

    def Trimmed(self, *records):
        for record in records:
            self.store.StoreSerializedRecord(record)
        self.store.Trim(1)
        self.assertEqual(self.store._fRecordsByForScope.Length(), 0)

    def test_parks_end_as_one_record_at_a_time_leaves_them(self):
        s = self.store
        # (records parked before, records trimmed, what each park then holds by scope), a file each
        cases = [
            ('new file', [], [('S', P, 'w'), ('S', D, 'w')], {'S': 2}, {}),
            ('file parked already', [('X', P, 'w')], [('S', P, 'w'), ('S', D, 'w')], {'X': 1, 'S': 2}, {}),
            ('scope parked already', [('S', P, 'w')], [('S', D, 'w')], {'S': 2}, {}),
            ('transient', [('X', P, 't')], [('S', P, 't'), ('S', D, 't')], {}, {'X': 1, 'S': 2}),
            ('one of each', [('X', P, 'w'), ('X', D, 't')], [('S', P, 'w'), ('S', D, 't')], {'X': 1, 'S': 1},
             {'X': 1, 'S': 1}),
            ('one dropped', [('X', P, 'w')], [('S', P, 'w'), ('S', D, 'done')], {'X': 1, 'S': 1}, {}),
            ('all dropped', [('X', P, 'w')], [('S', P, 'done'), ('S', D, 'done')], {'X': 1}, {}),
        ]
        for name, before, trimmed, to_write, transient in cases:
            with self.subTest(name):
                a = Loc(name.replace(' ', '_') + '.py')
                make = {'w': lambda scope, scan: Record(a, scope, scan=scan),
                        't': lambda scope, scan: Record(a, scope, scan=scan, mtime=kWaiting),
                        'done': lambda scope, scan: Record(a, scope, scan=scan, to_write=False)}
                earlier = [make[kind](scope, scan) for scope, scan, kind in before]
                later = [make[kind](scope, scan) for scope, scan, kind in trimmed]
                if earlier:
                    self.Trimmed(*earlier)
                self.Trimmed(*later)
                parks = (s._fTrimmedToWriteRecordsForScope, s._fTrimmedTransientRecordsForScope)
                for park, counts in zip(parks, (to_write, transient)):
                    self.assertEqual(park._fScopesForLoc.get(a, {}), counts)
                    self.assertEqual(park.GetValueCount(a), sum(counts.values()))
                for record in earlier + later:
                    parked = s.LookupSerializedRecord(record.key, True, True)
                    self.assertIs(parked, record if record.to_write or record.IsTransient() else None)

    def test_a_new_files_park_hears_of_it_before_its_group_is_there(self):
        a = Loc('a.py')
        s = self.store
        park = s._fTrimmedToWriteRecordsForScope
        heard = []
        park.connect('loc-added', lambda d, loc: heard.append((loc, dict(d._fScopesForLoc[loc]), d.Length())))
        first, second = Record(a, 'S'), Record(a, 'S', scan=D)
        self.Trimmed(first, second)
        self.assertEqual(heard, [(a, {'S': 1}, 0)])
        self.assertEqual(park._fScopesForLoc[a], {'S': 2})

    def test_a_group_held_elsewhere_is_not_the_parks(self):
        a = Loc('a.py')
        s = self.store
        first, second = Record(a, 'S'), Record(a, 'S', scan=D)
        s.StoreSerializedRecord(Record(a, 'X'))
        s.Trim(1)
        for record in (first, second):
            s.StoreSerializedRecord(record)
        held = s._fRecordsByForScope.GetValueDictForScope(a, 'S')
        s.Trim(1)
        held.clear()
        self.assertIs(s.LookupSerializedRecord(first.key, True, True), first)
        s.RemoveRecordForKey(second.key)
        self.assertEqual(s._fTrimmedToWriteRecordsForScope.GetValueDictForScope(a, 'S'), {first.key: first})

    def test_a_transient_test_that_runs_code_sees_the_records_before_it_parked(self):
        a = Loc('a.py')
        s = self.store
        seen_parked = []

        class Time:
            def __float__(self):
                seen_parked.append(s.LookupSerializedRecord(first.key, True, True))
                return 1700000000.25

        s.StoreSerializedRecord(Record(a, 'X'))
        s.Trim(1)
        first = Record(a, 'S')
        second = Record(a, 'S', scan=D, seen={(a, 'S'): Time()})
        self.Trimmed(first, second)
        self.assertEqual(seen_parked, [first])
        self.assertIs(s.LookupSerializedRecord(second.key, True, True), second)


class IdleCheckTest(StoreTestCase):

    def test_files_are_noted_once_and_written_before_they_are_offered(self):
        a, b, gone = Loc('a.py'), Loc('b.py'), Loc('gone.py')
        s = self.store
        for loc in (a, b, gone):
            s._MaybeDiscardLocInIdle(loc)
        self.assertEqual(len(panelkit.pending_idle()), 1)
        self.assertEqual(s._fMaybeDiscardLocs, {a, b, gone})
        entry = self.Entry(a)
        s.StoreSerializedRecord(Record(a, ''))
        self.Entry(b)
        order = []
        self.cache.MaybeDiscardPerFile = lambda loc: order.append((loc, [c[1] for c in self.vault.calls]))
        panelkit.run_idle()
        self.assertIsNone(s._fScheduledIdleToMaybeDiscardLocs)
        self.assertEqual(s._fMaybeDiscardLocs, set())
        self.assertEqual(sorted(loc.fUrl for loc, _ in order), [a.fUrl, b.fUrl])
        for loc, saved in order:
            self.assertIn(loc, saved)
        self.assertEqual(self.vault.Names(), ['SaveDataForFile'] * 2)
        self.assertEqual(s.GetToWriteCount(), 0)
        self.assertEqual(entry.all_db_scope_names, {''})
        self.assertEqual(panelkit.pending_idle(), [])

    def test_the_last_group_of_a_file_leaving_notes_the_file(self):
        a = Loc('a.py')
        s = self.store
        record = Record(a, 'A')
        s.StoreSerializedRecord(record)
        s.StoreSerializedRecord(Record(a, 'B'))
        s.RemoveRecordForKey(record.key)
        self.assertEqual(panelkit.pending_idle(), [])
        s.RemoveRecordsForLoc(a)
        self.assertEqual(s._fMaybeDiscardLocs, {a})
        self.assertEqual(len(panelkit.pending_idle()), 1)

    def test_clear_cancels_a_pending_check_and_a_later_removal_schedules_again(self):
        a = Loc('a.py')
        s = self.store
        s._MaybeDiscardLocInIdle(a)
        s.Clear()
        self.assertEqual((s._fMaybeDiscardLocs, s._fScheduledIdleToMaybeDiscardLocs), (set(), None))
        self.assertEqual(panelkit.pending_idle(), [])
        record = Record(a, 'A')
        s.StoreSerializedRecord(record)
        s.RemoveRecordForKey(record.key)
        self.assertEqual(len(panelkit.pending_idle()), 1)
        s.destroy()
        self.assertEqual(panelkit.pending_idle(), [])
        self.assertEqual(s.GetToWriteCount(), 0)

    def test_a_modified_file_with_a_scans_done_change_is_saved_under_its_marker(self):
        a = Loc('a.py')
        entry = self.Entry(a, mtime=-1.0)
        entry.SetScansDone(P)
        self.store._MaybeDiscardLocInIdle(a)
        panelkit.run_idle()
        self.assertEqual(self.vault.calls, [('SaveDataForFile', a, [], P, -1.0)])
        self.assertEqual(self.cache.discarded, [a])


class OverrideTest(StoreTestCase):

    def test_operations_called_through_the_table_reach_python_overrides(self):
        calls = []

        class Store(nf._CSerializedRecordStore):
            def Trim(self, count=-1):
                calls.append(('Trim', count))
                return nf._CSerializedRecordStore.Trim(self, count)

            def _GetPerFile(self, loc, create):
                calls.append(('_GetPerFile', loc, create))
                return nf._CSerializedRecordStore._GetPerFile(self, loc, create)

        a = Loc('a.py')
        entry = self.Entry(a)
        store = Store(self.cache, 2000, 50)
        self.addCleanup(store.destroy)
        store.ReadRecordsFromDb(entry, ['A'])
        self.assertEqual(calls, [('Trim', -1), ('_GetPerFile', a, True)])
        self.assertIs(store.GetDatabaseReadNeeded(a, 'A'), False)


    def test_a_truth_override_reached_through_the_table_is_read_as_a_number(self):
        calls = []

        class Store(nf._CSerializedRecordStore):
            def GetDatabaseReadNeeded(self, loc, scope):
                calls.append('needed')
                return self.needed

            def _CSerializedRecordStore__GetScopeNamesToReadFromDb(self, per_file, scope_name):
                calls.append('names')
                return []

        a = Loc('a.py')
        entry = self.Entry(a)
        store = Store(self.cache, 2000, 50)
        self.addCleanup(store.destroy)
        for needed, want in [(0, ['needed']), (1, ['needed', 'names']), (True, ['needed', 'names'])]:
            with self.subTest(needed=needed):
                del calls[:]
                store.needed = needed
                store.ReadRecordsFromDb(entry, ['A'])
                self.assertEqual(calls, want)
        store.needed = 'yes'
        with self.assertRaises(TypeError):
            store.ReadRecordsFromDb(entry, ['A'])


class FaceTest(StoreTestCase):

    def test_methods_show_their_defaults_and_docs(self):
        S = nf._CSerializedRecordStore
        signatures = [
            (S.RemoveRecordForKey, '(self, /, key, remove_from_db=False)'),
            (S.LookupSerializedRecord, '(self, /, key, move_to_first=True, include_trimmed=False)'),
            (S.GetRecordsForScope, '(self, /, loc, scope, include_trimmed=True)'),
            (S.GetScopesForLoc, '(self, /, loc, include_trimmed=False)'),
            (S.GetToWriteCount, '(self, /, loc=None)'),
            (S.Trim, '(self, /, count=-1)'),
            (S._DbgCheckAllScopeNames, '(self, /, loc, mtime, check_file=True)'),
        ]
        for method, text in signatures:
            with self.subTest(method=method.__name__):
                self.assertEqual(str(inspect.signature(method)), text)
        self.assertEqual(S.LookupSerializedRecord.__doc__, "The key's record, or None.")

    def test_keys_and_entries_are_checked_with_the_argument_text(self):
        a = Loc('a.py')
        s = self.store
        cases = [
            (lambda: s.LookupSerializedRecord('A'), 'key', 'CNestFactsKey', 'str'),
            (lambda: s._DiscardFromToWrite((a, 'A')), 'key', 'CNestFactsKey', 'tuple'),
            (lambda: s.RemoveRecordForKey(None), 'key', 'CNestFactsKey', 'NoneType'),
            (lambda: s.WriteOneFileToDatabase(a), 'per_file', '_CPerFileEntry', type(a).__name__),
            (lambda: s.ReadRecordsFromDb(None, ['A']), 'per_file', '_CPerFileEntry', 'NoneType'),
        ]
        for call, name, cls, got in cases:
            with self.subTest(name=name, got=got), self.assertRaises(TypeError) as cm:
                call()
            self.assertEqual(str(cm.exception), "Argument '%s' has incorrect type (expected duderuro.nestfacts.%s, "
                             "got %s)" % (name, cls, got))

    def test_truth_results_are_bools_and_change_codes_numbers(self):
        a = Loc('a.py')
        s = self.store
        self.assertIs(type(s.StoreSerializedRecord(Record(a, 'A'))), int)
        self.assertIs(s.RemoveRecordForKey(Key(a, 'A')), True)
        self.assertIs(s.GetDatabaseReadNeeded(a, 'A'), False)


class ConstructionTest(unittest.TestCase):

    def test_fields_after_construction(self):
        s = nf._CSerializedRecordStore(None, 2000, 50)
        self.addCleanup(s.destroy)
        self.assertEqual((s.fMaxRecordCount, s.fMaxForAllScopeRead, s._fToWriteRecordCount), (2000, 50, 0))
        self.assertEqual((s._fToWriteByLoc, s._fMaybeDiscardLocs), ({}, set()))
        self.assertIsNone(s._fScheduledIdleToMaybeDiscardLocs)
        self.assertIsNone(s._fInfoCache)
        self.assertEqual(nf._CSerializedRecordStore.kSignals, ['loc-added', 'loc-removed'])
        for d in (s._fRecordsByForScope, s._fTrimmedToWriteRecordsForScope, s._fTrimmedTransientRecordsForScope):
            self.assertIs(type(d), nf._CKeyedUsageDictByLocScope)
        with self.assertRaises(AttributeError):
            s.fMaxRecordCount = 3
        blank = nf._CSerializedRecordStore.__new__(nf._CSerializedRecordStore)
        a = Loc('a.py')
        for call in (lambda: blank.StoreSerializedRecord(Record(a, 'A')), lambda: blank.Trim(0),
                     lambda: blank.GetRecordsForLoc(a), lambda: blank.RemoveRecordForKey(Key(a, 'A')),
                     lambda: blank.GetToWriteCount(a), lambda: blank._MaybeDiscardLocInIdle(a),
                     blank._IdleToMaybeDiscardLocs):
            with self.assertRaises((RuntimeError, SystemError, TypeError, AttributeError)):
                call()
        for name in ('GetToWriteCount', '_MaybeDiscardLocInIdle'):
            fresh = nf._CSerializedRecordStore.__new__(nf._CSerializedRecordStore)
            with self.subTest(call=name):
                with self.assertRaisesRegex(RuntimeError, '^the record store is not initialised$'):
                    getattr(fresh, name)(a)
        for args in ((object(), 2000, 50), (None, '2000', 50), (None, 2000, 2 ** 70)):
            with self.subTest(args=args):
                with self.assertRaises((TypeError, OverflowError)):
                    nf._CSerializedRecordStore(*args)


if __name__ == '__main__':
    unittest.main()
