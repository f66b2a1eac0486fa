"""The analysis database stand-in on real SQLite: records, versions and
scans-done text, exact times, marker times, hostile text, refusals, other
writers and a writer killed mid-run."""

import math
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from duderuro import factvault, nestfacts
from duderuro.factvault import CFactVault, SplitInfos
from trelbase import location
from viewtools import panelkit

import factvault_crash_writer as crash

P, D = ':primary', ':derived'
T1, T2 = 1700000000.25, 1700000100.5


def Loc(name):
    return location.CreateFromUrl('file:///src/' + name)


def Stored(record):
    """A record tuple as the database gives it back: its scopes-seen dict in
    the scopes-seen bytes form, each file once with its latest time and the
    scope b"*"."""
    seen = record[5]
    if seen is None:
        return record
    by_loc = {}
    for (seen_loc, _), mtime in seen.items():
        by_loc[seen_loc] = float(mtime)
    return record[:5] + ({(seen_loc, b'*'): mtime for seen_loc, mtime in by_loc.items()},) + record[6:]


def Rec(loc, scope, scan=P, scanned_loc=True, scanned_scope=True, seen=None, classes=b'', imports=b'',
        data=b'data'):
    """A record tuple; the scanned location and scope default to the record's own."""
    return (loc, scope, scan, loc if scanned_loc is True else scanned_loc,
            scope if scanned_scope is True else scanned_scope, seen, classes, imports, data, -1)


class _RecordingSql:
    """Stands in for a connection or cursor: passes every call on and keeps
    the text of each statement executed."""

    def __init__(self, target, texts):
        self._target = target
        self._texts = texts

    def execute(self, sql, *params):
        self._texts.append(sql)
        return self._target.execute(sql, *params)

    def cursor(self):
        return _RecordingSql(self._target.cursor(), self._texts)

    def __getattr__(self, name):
        return getattr(self._target, name)


class _VaultBehaviour:
    """What every vault does, on the database of the concrete case."""

    def setUp(self):
        panelkit.reset()
        self.vault = self.MakeVault()
        self.addCleanup(self.vault.destroy)

    def Records(self, loc, mtime, scopes=('*',), scans=(P, D)):
        return self.vault.ReadScopeDataRecords(loc, list(scans), list(scopes), mtime)

    def assertEmpty(self, loc, mtime):
        self.assertEqual(self.Records(loc, mtime), [])
        self.assertEqual(self.vault.ReadScopeNames(loc, P, mtime), set())
        self.assertEqual(self.vault.GetScansDone({loc: mtime}), {})

    def test_records_round_trip_with_one_location_object_per_url(self):
        a, b = Loc('a.py'), Loc('b.py')
        seen = {(a, 'C'): T1, (b, '*'): 1.0, (b, b'*'): -1.0, (a, 'C.f'): 1712345678.123456789}
        records = [Rec(a, '', seen=seen, imports=b':fos path'),
                   Rec(a, 'C', scan=D, scanned_loc=b, scanned_scope='X', classes=b':cC', data=bytes(range(256))),
                   Rec(a, 'C.f', data=b'')]
        self.assertIs(self.vault.SaveDataForFile(a, records, 'x,y', T1), True)
        got = self.Records(a, T1)
        self.assertEqual(got, [Stored(r) for r in records])
        self.assertEqual(got[0][5], {(a, b'*'): 1712345678.123456789, (b, b'*'): -1.0})
        self.assertIs(got[1][3], b)
        self.assertIs(got[1][3], location.CreateFromUrl('file:///src/b.py'))
        for key in got[0][5]:
            self.assertIs(key[0], a if key[0].fUrl.endswith('a.py') else b)
        self.assertEqual([type(r[8]) for r in got], [bytes] * 3)
        self.assertEqual(self.vault.ReadScopeNames(a, P, T1), {'', 'C.f'})
        self.assertEqual(self.vault.ReadScopeNames(a, D, T1), {'C'})
        self.assertEqual(self.vault.GetScansDone({a: T1, b: T1}), {a: 'x,y'})
        self.assertEqual(self.Records(a, T1, scopes=['C'], scans=[D]), [records[1]])
        self.assertEqual(self.Records(a, T1, scopes=[''], scans=[P]), [Stored(records[0])])
        self.assertEqual(self.Records(a, T1, scopes=['C'], scans=[P]), [])

    def test_read_arguments_and_the_locations_of_a_subclass_read(self):
        class OtherLoc(location.CResourceLocation):
            pass

        a, b = Loc('a.py'), Loc('b.py')
        other = OtherLoc('file:///src/a.py')
        records = [Rec(a, 'C'), Rec(a, 'C.f', scanned_loc=b), Rec(a, 'é')]
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        got = self.vault.ReadScopeDataRecords(other, [P], ['*'], T1)
        self.assertEqual([r[:3] for r in got], [(other, 'C', P), (other, 'C.f', P), (other, 'é', P)])
        # The scanned file of a subclass read is the base-class location of its URL.
        self.assertIs(got[0][3], a)
        self.assertIsNot(got[0][3], other)
        self.assertIs(got[1][3], b)
        for scopes, want in [(['C'], [records[0]]), (['é'], [records[2]]), (('C.f',), [records[1]]),
                             (['C', 'C'], [records[0]]), ({'C'}, [records[0]]), ([None], []),
                             (['C', 'é', 'C'], [records[0], records[2]]), (['C.f', 'C', 'X', 'Y'], records[:2]),
                             (['C', 'X', 'Y', 'Z', 'é'], [records[0], records[2]])]:
            with self.subTest(scopes=scopes):
                self.assertEqual(self.vault.ReadScopeDataRecords(a, [P], scopes, T1), want)
        for scopes, error in [([5], TypeError), ([b'C'], TypeError), ('C', TypeError), (['C', 5], TypeError),
                              (['lone\udc80'], UnicodeEncodeError), (['C', 'lone\udc80'], UnicodeEncodeError)]:
            with self.subTest(scopes=scopes):
                with self.assertRaises(error):
                    self.vault.ReadScopeDataRecords(a, [P], scopes, T1)
                with self.assertRaises(error):
                    self.vault.ReadScopeDataRecords(a, scopes, ['C'], T1)

    def test_long_scope_lists_read_what_one_by_one_reads(self):
        a, b = Loc('a.py'), Loc('b.py')
        scopes = ['S%d' % n for n in range(12)] + ['é', None, '']
        records = [Rec(a, scope, scan=P if n % 3 else D, scanned_loc=b if n % 4 == 0 else True)
                   for n, scope in enumerate(scopes)]
        records.reverse()
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        self.assertTrue(self.vault.SaveDataForFile(b, [Rec(b, 'S1'), Rec(b, 'S2')], P, T1))
        for names in [scopes[:9], scopes[::-1], scopes[3:] + ['missing', 'S1'], ['x%d' % n for n in range(20)],
                      scopes[:8] + [None], ['S1'] * 12, scopes[::2] + ['S11', 'zz', 'yy', 'é']]:
            for scans in ([P], [P, D], [D], [None]):
                with self.subTest(names=names, scans=scans):
                    want = [r for r in records if r[1] in names and r[2] in scans]
                    got = self.vault.ReadScopeDataRecords(a, scans, names, T1)
                    self.assertEqual(got, want)
                    one_by_one = sorted((r for name in dict.fromkeys(names)
                                         for r in self.vault.ReadScopeDataRecords(a, scans, [name], T1)),
                                        key=records.index)
                    self.assertEqual(got, one_by_one)
        with self.assertRaises(TypeError):
            self.vault.ReadScopeDataRecords(a, [P], scopes[:10] + [5], T1)

    def test_a_save_upserts_its_time_and_drops_the_other_times(self):
        a = Loc('a.py')
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A'), Rec(a, 'B')], P, T1))
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A', data=b'new')], P + ',' + D, T1))
        self.assertEqual(self.Records(a, T1), [Rec(a, 'A', data=b'new'), Rec(a, 'B')])
        self.assertEqual(self.vault.GetScansDone({a: T1}), {a: P + ',' + D})
        self.assertTrue(self.vault.SaveDataForFile(a, [], '', T1))
        self.assertEqual(self.vault.GetScansDone({a: T1}), {a: ''})
        self.assertEqual(len(self.Records(a, T1)), 2)
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'C')], P, T2))
        self.assertEmpty(a, T1)
        self.assertEqual(self.Records(a, T2), [Rec(a, 'C')])

    def test_a_long_save_stores_the_rows_one_record_a_save_stores(self):
        # Saves of many records (past every row count a statement takes at
        # once, under the connection's own bound too) leave the very rows,
        # ids and files that saving the records one at a time leaves; a key
        # given twice keeps its first row with the later values.
        def saved(records, limit=None):
            vault = self.MakeVault()
            self.addCleanup(vault.destroy)
            if limit:
                vault._fConn.setlimit(sqlite3.SQLITE_LIMIT_VARIABLE_NUMBER, limit)
            if limit == 0:
                for record in records:
                    self.assertTrue(vault.SaveDataForFile(a, [record], P, T1))
            else:
                self.assertTrue(vault.SaveDataForFile(a, records, P, T1))
            conn = vault._fConn
            rows = conn.execute('SELECT rowid, * FROM records ORDER BY rowid').fetchall()
            return rows, conn.execute('SELECT * FROM files ORDER BY id').fetchall()

        a = Loc('a.py')
        records = []
        for n in range(83):
            other = Loc('o%d.py' % (n % 7))
            records.append(Rec(a, 'S%02d' % n, scan=P if n % 5 else D, scanned_loc=other if n % 3 == 0 else True,
                               scanned_scope=None if n % 11 == 0 else True,
                               seen={(other, 'X'): T1} if n % 4 == 0 else None, classes=b':c%d' % n,
                               data=bytes([n]) * n))
        records[50] = Rec(a, 'S07', classes=b':cagain', data=b'again')
        records[70] = Rec(a, 'S02', data=b'twice')
        one_by_one = saved(records, 0)
        self.assertEqual(len(one_by_one[0]), 81)
        self.assertEqual([row[-1] for row in one_by_one[0][2:3] + one_by_one[0][7:8]], [b'twice', b'again'])
        for count in (1, 7, 8, 9, 31, 32, 33, 41, 63, 64, 65, 83):
            # (each bound at or just under what a statement of 1, 8 or 32 rows takes)
            for limit in (None, 11, 73, 74, 100, 289, 290, 351):
                with self.subTest(count=count, limit=limit):
                    self.assertEqual(saved(records[:count], limit), saved(records[:count], 0))

    def test_the_change_log_keeps_its_last_entries_from_the_first_save_past_its_length(self):
        self.vault.kChangeLogLength = 3
        a, b = Loc('a.py'), Loc('b.py')
        kept = []
        for n in range(1, 8):
            loc = a if n % 2 else b
            if n == 5:
                self.assertTrue(self.vault.ClearInfoForFiles([loc]))
            else:
                self.assertTrue(self.vault.SaveDataForFile(loc, [Rec(loc, 'S%d' % n)], P, T1))
            kept = (kept + [n])[-3:]
            with self.subTest(save=n):
                self.assertEqual([seq for (seq,) in self.vault._fConn.execute('SELECT seq FROM changes ORDER BY seq')],
                                 kept)

    def test_a_save_drops_the_rows_of_earlier_and_of_later_times_of_its_file_only(self):
        for n, (first, second) in enumerate([(T1, T2), (T2, T1), (T1, T1)]):
            with self.subTest(first=first, second=second):
                # Files saved one after the other: the other file's rows border this file's.
                b, a = Loc('b%d.py' % n), Loc('a%d.py' % n)
                self.assertTrue(self.vault.SaveDataForFile(b, [Rec(b, 'B')], P, first))
                self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'Old'), Rec(a, 'Both')], P, first))
                self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'Both', data=b'new')], D, second))
                kept = [Rec(a, 'Old')] if first == second else []
                self.assertEqual(self.Records(a, second), kept + [Rec(a, 'Both', data=b'new')])
                self.assertEqual(self.vault.GetScansDone({a: second}), {a: D})
                if first != second:
                    self.assertEmpty(a, first)
                self.assertEqual(self.Records(b, first), [Rec(b, 'B')])

    def test_the_saved_location_in_any_form_names_its_own_file(self):
        class OtherLoc(location.CResourceLocation):
            pass

        a, b = Loc('a.py'), Loc('b.py')
        same = OtherLoc(a.fUrl)
        # (item 0, item 3 of a record of a, the scanned location read back)
        cases = [(a, a, a), (a, same, a), (same, a, a), (same, same, a), (a, b, b), (same, b, b), (a, None, None)]
        records = [(for_loc, 'S%d' % n, P, scanned, 'X', None, b'', b'', b'd%d' % n, -1)
                   for n, (for_loc, scanned, _) in enumerate(cases)]
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        got = self.Records(a, T1)
        self.assertEqual([r[1] for r in got], [r[1] for r in records])
        for (_, _, want), record in zip(cases, got):
            with self.subTest(scope=record[1]):
                self.assertIs(record[0], a)
                self.assertIs(record[3], want)
        conn = self.vault._fConn
        ids = dict(conn.execute('SELECT url, id FROM files'))
        stored = dict(conn.execute('SELECT scope, scanned_file_id FROM records WHERE file_id = ?', (ids[a.fUrl],)))
        self.assertEqual(stored, {r[1]: ids[want.fUrl] if want else 0 for (_, _, want), r in zip(cases, records)})
        # A record of another file is refused whatever its scanned location.
        for scanned in [a, same]:
            with self.subTest(scanned=scanned):
                with self.assertRaises(ValueError):
                    self.vault.SaveDataForFile(a, [Rec(a, 'S0'), Rec(b, 'T', scanned_loc=scanned)], P, T2)
                self.assertEqual(self.Records(a, T1), got)

    def test_times_are_exact_doubles(self):
        a = Loc('a.py')
        t = 1700000000.1 + 1e-6
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A')], P, t))
        self.assertEqual(len(self.Records(a, t)), 1)
        for near in (math.nextafter(t, math.inf), math.nextafter(t, -math.inf), float('%.9f' % t)):
            with self.subTest(near=near):
                if near != t:
                    self.assertEmpty(a, near)
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A')], P, 5))
        self.assertEqual(self.vault.ReadScopeNames(a, P, 5.0), {'A'})

    def test_a_marker_time_stores_nothing(self):
        a = Loc('a.py')
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A')], P, T1))
        for marker in (1.0, 0.0, -1.0, -2.0, -100.0, float('nan'), -math.inf):
            with self.subTest(marker=marker):
                self.assertIs(self.vault.SaveDataForFile(a, [Rec(a, 'B')], 'other', marker), True)
                self.assertEqual(self.Records(a, T1), [Rec(a, 'A')])
                self.assertEqual(self.vault.GetScansDone({a: T1}), {a: P})
                self.assertEqual(self.Records(a, marker), [])

    def test_sql_text_in_names_and_urls_is_only_data(self):
        hostile = ["x'); DROP TABLE records; --", 'a"b', '[x]', "it's", 'a;b', '%_*', 'nul\0byte',
                   '\u00e9\u4e2d\U0001f600', ' ', '(', ')', 'records', '?', ':1', '--']
        for n, text in enumerate(hostile):
            with self.subTest(text=text):
                loc = location.CreateFromUrl('file:///%s/%d.py' % (text, n))
                other = location.CreateFromUrl("file:///o'%s.py" % text)
                rec = Rec(loc, text, scan=':' + text, scanned_scope=text,
                          seen={(other, text): T1}, imports=text.encode('utf-8'), classes=b':c' + text.encode())
                self.assertTrue(self.vault.SaveDataForFile(loc, [rec], text, T1))
                self.assertEqual(self.vault.ReadScopeDataRecords(loc, [':' + text], [text, 'zz'], T1), [Stored(rec)])
                self.assertEqual(self.vault.ReadScopeNames(loc, ':' + text, T1), {text})
                self.assertEqual(self.vault.GetScansDone({loc: T1}), {loc: text})
                self.assertEqual(self.vault.GetAllImports([loc], ':' + text), [(loc, text, text.encode())])
        tables = {name for (name,) in self.vault._fConn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        self.assertLessEqual({'files', 'versions', 'records', 'changes'}, tables)

    def test_no_statement_text_holds_data(self):
        hostile = ["x'); DROP TABLE records; --", 'a"b', '[x]', "it's", '%_*', '\u00e9\u4e2d\U0001f600']
        texts = []
        self.vault._fConn = _RecordingSql(self.vault._fConn, texts)
        locs = []
        for n, text in enumerate(hostile):
            loc = location.CreateFromUrl('file:///%s/%d.py' % (text, n))
            locs.append(loc)
            rec = Rec(loc, text, scan=':' + text, seen={(loc, text): T1}, classes=b':c' + text.encode(),
                      imports=text.encode())
            self.assertTrue(self.vault.SaveDataForFile(loc, [rec], text, T1))
            self.assertEqual(len(self.vault.ReadScopeDataRecords(loc, [':' + text], [text], T1)), 1)
            self.vault.ReadScopeNames(loc, ':' + text, T1)
            self.vault.GetAllClasses([loc], ':' + text)
        self.assertEqual(len(self.vault.GetScansDone({loc: T1 for loc in locs})), len(hostile))
        self.vault.GetAllImports(locs, P)
        self.assertTrue(self.vault.ClearInfoForFiles(locs))
        # The statements the vault runs through the SQLite C API, prepared once.
        texts += factvault._vaultcore.PreparedTexts(self.vault._fStatements)
        self.assertGreater(len(texts), 6 * len(hostile))
        for sql in texts:
            for text in hostile:
                self.assertNotIn(text, sql)

    def test_the_row_source_of_saves_gives_sql_callers_no_rows_and_is_not_stored(self):
        a = Loc('a.py')
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A'), Rec(a, 'B')], P, T1))
        conn = self.vault._fConn
        # Only a save binds its rows: any other value passed is no source.
        for value in (1, 'x', b'', None, 2.5):
            with self.subTest(value=value):
                self.assertEqual(conn.execute('SELECT * FROM record_rows(?)', (value,)).fetchall(), [])
        with self.assertRaises(sqlite3.OperationalError):
            conn.execute('SELECT * FROM record_rows').fetchall()
        self.assertEqual(conn.execute("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%record_rows%'").fetchone(),
                         (0,))
        self.assertEqual(self.Records(a, T1), [Rec(a, 'A'), Rec(a, 'B')])

    def test_long_in_lists_are_cut_to_the_connection_limit(self):
        self.vault._fConn.setlimit(sqlite3.SQLITE_LIMIT_VARIABLE_NUMBER, 30)
        a = Loc('a.py')
        records = [Rec(a, 'S%03d' % i, imports=b':f m%d' % i) for i in range(70)]
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        names = ['S%03d' % i for i in range(69, -1, -1)] + ['none%d' % i for i in range(90)]
        self.assertEqual(self.Records(a, T1, scopes=names, scans=[P] + ['%d' % i for i in range(40)]), records)
        locs = [Loc('l%d.py' % i) for i in range(80)]
        for loc in locs:
            self.assertTrue(self.vault.SaveDataForFile(loc, [Rec(loc, '', imports=b':i x')], P, T2))
        self.assertEqual(self.vault.GetAllImports(locs[::-1], P), [(loc, '', b':i x') for loc in locs[::-1]])
        self.assertEqual(len(self.vault.GetScansDone({loc: T2 for loc in locs})), 80)
        self.assertTrue(self.vault.ClearInfoForFiles(locs))
        self.assertEqual(self.vault.GetAllImports(locs, P), [])

    def test_a_malformed_record_raises_type_error_and_stores_nothing(self):
        a, b = Loc('a.py'), Loc('b.py')
        good = Rec(a, 'A')
        bad = [
            list(good), good[:9], good + (None,), ('file:///src/a.py',) + good[1:],
            Rec(a, 5), Rec(a, 'A', scan=b':p'), Rec(a, 'A', scanned_loc='file:///src/b.py'),
            Rec(a, 'A', scanned_scope=1.5), Rec(a, 'A', seen=[(a, 'A')]), Rec(a, 'A', seen={a: T1}),
            Rec(a, 'A', seen={(a, 'A', 'B'): T1}), Rec(a, 'A', seen={('u', 'A'): T1}),
            Rec(a, 'A', seen={(a, 3): T1}), Rec(a, 'A', seen={(a, 'A'): '5'}), Rec(a, 'A', seen={(a, 'A'): None}),
            Rec(a, 'A', classes='c'), Rec(a, 'A', imports=bytearray(b'x')), Rec(a, 'A', data=memoryview(b'x')),
        ]
        for record in bad:
            with self.subTest(record=record):
                with self.assertRaises(TypeError):
                    self.vault.SaveDataForFile(a, [good, Rec(a, 'B'), record], P, T1)
                self.assertEmpty(a, T1)
        for args in [('file:///src/a.py', [good], P, T1), (a, (good for _ in ()), P, T1), (a, [good], None, T1),
                     (a, [good], P, '1700000000'), (a, [good], P, None), (a, [good], P, True)]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    self.vault.SaveDataForFile(*args)
                self.assertEmpty(a, T1)
        with self.assertRaises(ValueError):
            self.vault.SaveDataForFile(a, [good, Rec(b, 'A')], P, T1)
        with self.assertRaises(UnicodeEncodeError):
            self.vault.SaveDataForFile(a, [good, Rec(a, 'lone\udc80')], P, T1)
        self.assertEmpty(a, T1)
        self.assertEmpty(b, T1)

    def test_none_key_texts_are_kept_apart_from_empty_texts(self):
        a, b = Loc('a.py'), Loc('b.py')
        records = [Rec(a, '', scan=None, scanned_loc=None, scanned_scope=None), Rec(a, '', scan='', scanned_scope=''),
                   Rec(a, None, scanned_scope=None), Rec(a, '', scanned_loc=b)]
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        self.assertEqual(self.Records(a, T1, scans=[None, '', P]), records)
        self.assertEqual(self.Records(a, T1, scans=[None]), records[:1])
        self.assertEqual(self.Records(a, T1, scopes=[None], scans=[P]), records[2:3])
        self.assertEqual(self.vault.ReadScopeNames(a, None, T1), {''})
        self.assertEqual(self.vault.ReadScopeNames(a, P, T1), {None, ''})

    def test_scopes_seen_are_the_serializers_bytes_and_a_row_that_does_not_decode_is_left_out(self):
        a, b = Loc('a.py'), Loc('b.py')
        records = [Rec(a, 'A', seen={(b, 'X'): T1, (a, ''): T2}), Rec(a, 'B', seen={(a, 'B'): T1}), Rec(a, 'C')]
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        conn = self.vault._fConn
        ids = dict(conn.execute('SELECT url, id FROM files'))
        blob = conn.execute('SELECT scopes_seen FROM records WHERE scope = ?', ('A',)).fetchone()[0]
        expected = nestfacts.CNestFactsSerializer().SerializeScopesSeenDict(
            a, ids[a.fUrl], records[0][5], lambda seen_loc: ids[seen_loc.fUrl])
        self.assertEqual(blob, expected)
        for bad in (b'\x01', b'\x81\x85ab', blob[:-1]):
            with self.subTest(bad=bad):
                conn.execute('UPDATE records SET scopes_seen = ? WHERE scope = ?', (bad, 'A'))
                with self.assertLogs('trelbase', 'ERROR') as logged:
                    self.assertEqual(self.Records(a, T1), [Stored(records[1]), records[2]])
                    self.assertEqual(self.Records(a, T1, scopes=['A']), [])
                self.assertEqual(len(logged.records), 2)
                self.assertIn('unreadable scopes-seen data', logged.output[0])
        self.assertEqual(self.vault.ReadScopeNames(a, P, T1), {'A', 'B', 'C'})

    def test_clear_info_for_files(self):
        a, b = Loc('a.py'), Loc('b.py')
        for loc in (a, b):
            self.assertTrue(self.vault.SaveDataForFile(loc, [Rec(loc, 'A')], P, T1))
        self.assertIs(self.vault.ClearInfoForFiles([a, Loc('never.py')]), True)
        self.assertEmpty(a, T1)
        self.assertEqual(self.Records(b, T1), [Rec(b, 'A')])
        with self.assertRaises(TypeError):
            self.vault.ClearInfoForFiles(a)
        with self.assertRaises(TypeError):
            self.vault.ClearInfoForFiles(['file:///src/b.py'])

    def test_imports_and_classes_of_the_current_primary_records(self):
        a, b, c = Loc('a.py'), Loc('b.py'), Loc('c.py')
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'Old', classes=b':cOld', imports=b':i old')], P, T1))
        self.assertTrue(self.vault.SaveDataForFile(a, [
            Rec(a, '', imports=b':i os;:f sys path', classes=b''),
            Rec(a, 'K', classes=b':cK(B[x;y]);:c"a;b";;:cL', imports=b''),
            Rec(a, 'K', scan=D, classes=b':cDerived', imports=b':i derived'),
            Rec(a, 'M', scanned_scope='', classes=b':cOther', imports=b':i other'),
            Rec(a, 'N', scanned_loc=b, classes=b':cElse', imports=b':i else'),
        ], P, T2))
        self.assertTrue(self.vault.SaveDataForFile(b, [Rec(b, 'B', classes=b':cB', imports=b':i b')], P, T1))
        self.assertEqual(self.vault.GetAllImports([b, c, a], P), [(b, 'B', b':i b'), (a, '', b':i os;:f sys path')])
        self.assertEqual(self.vault.GetAllClasses([a, b, a], P),
                         [(a, b':cK(B[x;y])'), (a, b':c"a;b"'), (a, b':cL'), (b, b':cB')])
        self.assertEqual(self.vault.GetAllClasses([a], D), [(a, b':cDerived')])
        self.assertEqual(self.vault.GetAllClasses([a], ':other'), [])
        self.assertEqual(self.vault.GetAllImports([], P), [])
        with self.assertRaises(TypeError):
            self.vault.GetAllImports([a], None)

    def test_a_destroyed_vault_refuses_calls(self):
        self.vault.destroy()
        self.assertFalse(self.vault.IsOpen())
        for call in (lambda v: v.ReadScopeNames(Loc('a.py'), P, T1), lambda v: v.ClearInfoForFiles([]),
                     lambda v: v.SaveDataForFile(Loc('a.py'), [], P, T1)):
            with self.assertRaises(RuntimeError):
                call(self.vault)
        self.assertEqual(panelkit.pending_timeouts(), [])
        self.vault.destroy()

    def test_no_scope_names_comes_back_as_empty_answers(self):
        a = Loc('a.py')
        self.assertEqual(self.vault.ReadScopeDataRecords(a, [P], [], T1), [])
        self.assertEqual(self.vault.GetScansDone({}), {})
        self.assertIsNone(factvault._DbgGetAllScopeNames(a, T1))
        with self.assertRaises(TypeError):
            self.vault.ReadScopeDataRecords(a, P, ['*'], T1)
        with self.assertRaises(TypeError):
            self.vault.GetScansDone([(a, T1)])


class MemoryVaultTest(_VaultBehaviour, unittest.TestCase):

    def MakeVault(self):
        return CFactVault()

    def test_the_default_is_in_memory_and_does_not_poll(self):
        self.assertIsNone(self.vault.fDbPath)
        self.assertEqual(panelkit.pending_timeouts(), [])
        self.assertEqual(self.vault.PollForExternalChanges(), set())


class FileVaultTest(_VaultBehaviour, unittest.TestCase):

    def MakeVault(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, 'facts.db')
        return CFactVault(self.path)

    def Other(self):
        vault = CFactVault(self.path)
        self.addCleanup(vault.destroy)
        return vault

    def test_wal_mode_schema_version_and_reopening(self):
        conn = self.vault._fConn
        self.assertEqual(conn.execute('PRAGMA journal_mode').fetchone()[0], 'wal')
        self.assertEqual(conn.execute('PRAGMA user_version').fetchone()[0], CFactVault.kSchemaVersion)
        a = Loc('a.py')
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A')], P, T1))
        self.assertEqual(self.Other().ReadScopeDataRecords(a, [P], ['*'], T1), [Rec(a, 'A')])
        stranger = os.path.join(self.tmp.name, 'stranger.db')
        conn = sqlite3.connect(stranger)
        conn.execute('CREATE TABLE mine (x)')
        conn.execute('PRAGMA user_version = 99')
        conn.commit()
        conn.close()
        with open(stranger, 'rb') as f:
            before = f.read()
        with self.assertRaises(ValueError):
            CFactVault(stranger)
        # Refused untouched: still in rollback-journal mode, not a byte changed.
        with open(stranger, 'rb') as f:
            self.assertEqual(f.read(), before)

    def test_a_first_read_of_a_file_leaves_no_read_open(self):
        a, b = Loc('a.py'), Loc('b.py')
        records = [Rec(a, 'S%02d' % n) for n in range(12)]
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        checkpointer = sqlite3.connect(self.path, isolation_level=None, timeout=0)
        self.addCleanup(checkpointer.close)
        reads = [
            ('names', lambda v: v.ReadScopeNames(a, P, T1)),
            ('one scope', lambda v: v.ReadScopeDataRecords(a, [P], ['S03'], T1)),
            ('a few scopes', lambda v: v.ReadScopeDataRecords(a, [P, D], ['S01', 'S00', 'none'], T1)),
            ('many scopes', lambda v: v.ReadScopeDataRecords(a, [P], ['S%02d' % n for n in range(11, -1, -1)], T1)),
            ('every scope', lambda v: v.ReadScopeDataRecords(a, [P], ['*'], T1)),
            ('scans done', lambda v: v.GetScansDone({a: T1})),
            ('an unknown file', lambda v: v.ReadScopeDataRecords(b, [P], ['S00', 'S01'], T1)),
        ]
        for n, (what, read) in enumerate(reads):
            with self.subTest(read=what):
                # Frames in the log: a read still open would keep a checkpoint from emptying it.
                loc = Loc('w%d.py' % n)
                self.assertTrue(self.vault.SaveDataForFile(loc, [Rec(loc, 'W')], P, T1))
                fresh = self.Other()
                self.assertEqual(fresh._fFileIds, {})
                self.assertEqual(read(fresh), read(self.vault))
                self.assertEqual(checkpointer.execute('PRAGMA wal_checkpoint(TRUNCATE)').fetchone()[0], 0)

    def test_the_log_is_copied_into_the_file_beside_the_saves_once_past_its_bound(self):
        # The copy of the write-ahead log into the file waits for the disk:
        # it runs on the copier's thread, never inside the save that made
        # the log long. Held here until the saves are done, then let go.
        blob = bytes(range(256)) * 256
        size = os.path.getsize(self.path)
        held, copies, copy = threading.Event(), [], factvault.__dict__.get('_CopyLog')

        def HeldCopy(path):
            held.wait(30)
            copies.append(threading.current_thread() is not threading.main_thread())
            copy(path)

        factvault._CopyLog = HeldCopy
        self.addCleanup(lambda: setattr(factvault, '_CopyLog', copy) if copy else delattr(factvault, '_CopyLog'))
        self.addCleanup(held.set)
        for n in range(24):
            loc = Loc('big%02d.py' % n)
            records = [Rec(loc, 'S%02d' % k, data=blob + bytes([n, k])) for k in range(16)]
            self.assertTrue(self.vault.SaveDataForFile(loc, records, P, T1))
        # 24 MB saved, 6,000 pages past SQLite's own bound of 1,000: all in the log.
        self.assertEqual(os.path.getsize(self.path), size)
        held.set()
        deadline = time.monotonic() + 30
        while os.path.getsize(self.path) < size + (20 << 20) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertGreater(os.path.getsize(self.path), size + (20 << 20))
        self.assertTrue(copies and all(copies), copies)
        loc = Loc('big03.py')
        self.assertEqual(self.Other().ReadScopeDataRecords(loc, [P], ['S05'], T1),
                         [Rec(loc, 'S05', data=blob + bytes([3, 5]))])
        # A small log is not copied; a destroyed vault's copier has ended.
        copies.clear()
        self.assertTrue(self.vault.SaveDataForFile(Loc('small.py'), [Rec(Loc('small.py'), 'A')], P, T1))
        thread = self.vault._fLogCopier._fThread
        self.vault.destroy()
        self.assertFalse(thread.is_alive())
        self.assertEqual(copies, [])

    def test_the_setting_names_the_default_file(self):
        path = os.path.join(self.tmp.name, 'set.db')
        old = os.environ.get(factvault.kDbPathSetting)
        os.environ[factvault.kDbPathSetting] = path
        try:
            vault = CFactVault()
            self.addCleanup(vault.destroy)
            self.assertEqual(vault.fDbPath, path)
            self.assertTrue(os.path.exists(path))
        finally:
            if old is None:
                del os.environ[factvault.kDbPathSetting]
            else:
                os.environ[factvault.kDbPathSetting] = old

    def test_a_busy_database_gives_false_and_changes_nothing(self):
        a = Loc('a.py')
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A')], P, T1))
        blocker = sqlite3.connect(self.path, isolation_level=None)
        self.addCleanup(blocker.close)
        blocker.execute('BEGIN IMMEDIATE')
        self.assertIs(self.vault.SaveDataForFile(a, [Rec(a, 'B')], P, T2), False)
        self.assertIs(self.vault.ClearInfoForFiles([a]), False)
        self.assertEqual(self.Records(a, T1), [Rec(a, 'A')])
        self.assertEqual(self.Records(a, T2), [])
        self.assertEqual(self.Other().ReadScopeNames(a, P, T1), {'A'})
        blocker.execute('ROLLBACK')
        self.assertIs(self.vault.SaveDataForFile(a, [Rec(a, 'B')], P, T2), True)
        self.assertEqual(self.Records(a, T2), [Rec(a, 'B')])

    def test_other_writers_changes_are_signalled_by_the_poll(self):
        a, b = Loc('a.py'), Loc('b.py')
        other = self.Other()
        heard = []
        self.vault.connect('external-db-contents-changed', lambda db, locs: heard.append(('mine', db, locs)))
        other.connect('external-db-contents-changed', lambda db, locs: heard.append(('other', db, locs)))
        self.assertEqual(len(panelkit.pending_timeouts()), 2)
        self.assertTrue(other.SaveDataForFile(a, [Rec(a, 'A')], P, T1))
        self.assertTrue(other.SaveDataForFile(b, [Rec(b, 'B')], P, T1))
        panelkit.advance(CFactVault.kPollIntervalMs)
        self.assertEqual(heard, [('mine', self.vault, {a, b})])
        del heard[:]
        self.assertTrue(self.vault.ClearInfoForFiles([b]))
        panelkit.advance(CFactVault.kPollIntervalMs - 1)
        self.assertEqual(heard, [])
        panelkit.advance(1)
        self.assertEqual(heard, [('other', other, {b})])
        self.assertEqual(len(panelkit.pending_timeouts()), 2)

    def test_files_named_by_both_writers_keep_the_one_id_the_database_gave_them(self):
        a, b, c = Loc('a.py'), Loc('b.py'), Loc('c.py')
        other = self.Other()
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A', seen={(b, 'X'): T1})], P, T1))
        # The other connection's last inserts are rows of other tables and files by now.
        for n in range(6):
            loc = Loc('o%d.py' % n)
            self.assertTrue(other.SaveDataForFile(loc, [Rec(loc, 'O')], P, T1))
        self.assertTrue(other.SaveDataForFile(b, [Rec(b, 'B', scanned_loc=a, seen={(c, 'Y'): T2})], P, T2))
        ids = dict(self.vault._fConn.execute('SELECT url, id FROM files'))
        self.assertEqual(len(ids), 9)
        for vault in (self.vault, other):
            self.assertLessEqual(vault._fFileIds.items(), ids.items())
        self.assertEqual(self.vault.ReadScopeDataRecords(b, [P], ['*'], T2),
                         [Stored(Rec(b, 'B', scanned_loc=a, seen={(c, 'Y'): T2}))])
        self.assertEqual(other.ReadScopeDataRecords(a, [P], ['*'], T1), [Stored(Rec(a, 'A', seen={(b, 'X'): T1}))])
        rows = self.vault._fConn.execute('SELECT file_id, scanned_file_id FROM records WHERE scope = ?', ('B',))
        self.assertEqual(rows.fetchall(), [(ids[b.fUrl], ids[a.fUrl])])

    def test_a_poller_behind_the_pruned_log_hears_of_every_file(self):
        writer = self.Other()
        writer.kChangeLogLength = 2
        locs = [Loc('p%d.py' % i) for i in range(5)]
        for loc in locs:
            self.assertTrue(writer.SaveDataForFile(loc, [], P, T1))
        self.assertEqual(self.vault.PollForExternalChanges(), set(locs))
        self.assertEqual(self.vault.PollForExternalChanges(), set())

    def test_a_killed_writer_loses_no_committed_save(self):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        child = subprocess.Popen([sys.executable, crash.__file__, self.path], stdout=subprocess.PIPE, env=env)
        reported = []
        try:
            while len(reported) < 150:
                line = child.stdout.readline()
                if not line:
                    break
                reported.append(int(line))
        finally:
            child.send_signal(signal.SIGKILL)
            rest = child.stdout.read()
            child.wait()
            child.stdout.close()
        self.assertEqual(child.returncode, -signal.SIGKILL)
        reported += [int(line) for line in rest.split(b'\n')[:-1]]
        self.assertGreaterEqual(len(reported), 150)
        self.vault.destroy()
        reopened = self.Other()
        self.assertEqual(reopened._fConn.execute('PRAGMA integrity_check').fetchall(), [('ok',)])
        for i in reported:
            loc = location.CreateFromUrl(crash.Url(i))
            self.assertEqual(reopened.ReadScopeDataRecords(loc, [P], ['*'], crash.MTime(i)),
                             [Stored(r) for r in crash.Records(loc, i)])
            self.assertEqual(reopened.GetScansDone({loc: crash.MTime(i)}), {loc: P})


class _ReadOnlyUntilAllowed(CFactVault):
    """A vault whose connections open the file read-only until `gWritable`
    is set, as SQLite does when it cannot open the file for writing."""

    gWritable = False

    def _Connect(self):
        if self.gWritable:
            return CFactVault._Connect(self)
        return sqlite3.connect('file:%s?mode=ro' % self.fDbPath, uri=True, isolation_level=None,
                               timeout=self.kBusyTimeout)


class _CommitRolledBack:
    """A connection whose COMMIT fails after SQLite rolled the transaction
    back by itself (as a full disk or an I/O error can)."""

    def __init__(self, conn):
        self._conn = conn

    def execute(self, sql, *params):
        if sql == 'COMMIT':
            self._conn.execute('ROLLBACK')
            raise sqlite3.OperationalError('disk I/O error')
        return self._conn.execute(sql, *params)

    def __getattr__(self, name):
        return getattr(self._conn, name)


class FailureTest(unittest.TestCase):
    """The vault under failing files and odd rows: nothing saved is lost,
    each failure is told once, plainly."""

    def setUp(self):
        panelkit.reset()
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, 'facts.db')

    def Vault(self, cls=CFactVault):
        vault = cls(self.path)
        self.addCleanup(vault.destroy)
        return vault

    def test_a_file_opened_read_only_is_named_at_open_and_saves_once_it_can_be_written(self):
        a = Loc('a.py')
        self.assertTrue(self.Vault().SaveDataForFile(a, [Rec(a, 'A')], P, T1))
        with self.assertLogs('trelbase', 'ERROR') as logged:
            vault = self.Vault(_ReadOnlyUntilAllowed)
        self.assertEqual(len(logged.records), 1)
        self.assertIn(self.path, logged.output[0])
        self.assertIn('cannot be written', logged.output[0])
        self.assertEqual(vault.ReadScopeDataRecords(a, [P], ['*'], T1), [Rec(a, 'A')])
        for attempt in range(2):
            with self.assertRaises(sqlite3.OperationalError) as raised:
                vault.SaveDataForFile(a, [Rec(a, 'B')], P, T2)
            self.assertIn(self.path, str(raised.exception))
        self.assertEqual(vault.ReadScopeDataRecords(a, [P], ['*'], T1), [Rec(a, 'A')])
        vault.gWritable = True
        self.assertIs(vault.SaveDataForFile(a, [Rec(a, 'B')], P, T2), True)
        self.assertEqual(self.Vault().ReadScopeDataRecords(a, [P], ['*'], T2), [Rec(a, 'B')])
        self.assertIs(vault.ClearInfoForFiles([a]), True)
        self.assertEqual(vault.ReadScopeDataRecords(a, [P], ['*'], T2), [])

    def test_a_failed_schema_set_up_reports_its_own_error(self):
        class Vault(CFactVault):
            def _Connect(self):
                return _CommitRolledBack(CFactVault._Connect(self))

        with self.assertRaises(sqlite3.OperationalError) as raised:
            Vault(self.path)
        self.assertEqual(str(raised.exception), 'disk I/O error')
        self.assertEqual(panelkit.pending_timeouts(), [])

    def test_rows_of_other_types_are_left_out_of_reads(self):
        vault = self.Vault()
        a = Loc('a.py')
        records = [Rec(a, 'S%d' % i, classes=b':cS%d' % i, imports=b':i m%d' % i) for i in range(6)]
        self.assertTrue(vault.SaveDataForFile(a, records, P, T1))
        damage = [('data', "'text'"), ('class_ibytes', '5'), ('import_ibytes', '2.5'), ('scopes_seen', "'x'"),
                  ('scope', "x'00'")]
        conn = vault._fConn
        for n, (column, value) in enumerate(damage):
            # Column names and literals are the test's own constants.
            conn.execute('UPDATE records SET %s = %s WHERE scope = ?' % (column, value), ('S%d' % n,))
        with self.assertLogs('trelbase', 'ERROR') as logged:
            self.assertEqual(vault.ReadScopeDataRecords(a, [P], ['*'], T1), records[5:])
            self.assertEqual(vault.ReadScopeDataRecords(a, [P], ['S0', 'S1', 'S5'], T1), records[5:])
        self.assertEqual(len(logged.records), 7)
        self.assertEqual(vault.GetAllClasses([a], P), [(a, b':cS0'), (a, b':cS2'), (a, b':cS3'), (a, b':cS5')])
        self.assertEqual(vault.GetAllImports([a], P),
                         [(a, 'S0', b':i m0'), (a, 'S1', b':i m1'), (a, 'S3', b':i m3'), (a, 'S5', b':i m5')])
        self.assertEqual(vault.ReadScopeNames(a, P, T1), {'S1', 'S0', 'S2', 'S3', 'S5'})
        conn.execute("UPDATE versions SET scans_done = x'01'")
        self.assertEqual(vault.GetScansDone({a: T1}), {})

    def test_text_that_is_no_utf8_is_left_out_of_the_import_and_class_reads(self):
        vault = self.Vault()
        a = Loc('a.py')
        records = [Rec(a, 'S%d' % i, classes=b':cS%d' % i, imports=b':i m%d' % i) for i in range(3)]
        self.assertTrue(vault.SaveDataForFile(a, records, P, T1))
        conn = vault._fConn
        # Joining bytes makes text, here text with bytes UTF-8 never holds.
        conn.execute("UPDATE records SET import_ibytes = x'3a69ff' || '', class_ibytes = x'3a63ff' || '' "
                     "WHERE scope = 'S1'")
        self.assertEqual(vault.GetAllImports([a], P), [(a, 'S0', b':i m0'), (a, 'S2', b':i m2')])
        self.assertEqual(vault.GetAllClasses([a], P), [(a, b':cS0'), (a, b':cS2')])

    def test_own_changes_are_not_kept_without_other_writers(self):
        vault = self.Vault()
        a = Loc('a.py')
        for i in range(20):
            self.assertTrue(vault.SaveDataForFile(a, [Rec(a, 'A')], P, T1 + i))
            panelkit.advance(CFactVault.kPollIntervalMs)
            self.assertLessEqual(len(vault._fOwnChanges), 1)
        other = self.Vault()
        heard = []
        vault.connect('external-db-contents-changed', lambda db, locs: heard.append(locs))
        self.assertTrue(other.SaveDataForFile(a, [Rec(a, 'B')], P, T2))
        self.assertTrue(vault.SaveDataForFile(Loc('b.py'), [], P, T2))
        self.assertEqual(vault.PollForExternalChanges(), {a})
        self.assertEqual(heard, [{a}])
        self.assertEqual(vault._fOwnChanges, set())

    def test_a_vault_left_open_at_exit_tears_down_quietly(self):
        script = ('from duderuro.factvault import CFactVault\n'
                  'from trelbase import location\n'
                  'vault = CFactVault(%r)\n'
                  'loc = location.CreateFromUrl("file:///src/a.py")\n'
                  'assert vault.SaveDataForFile(loc, [], ":primary", 1700000000.0)\n'
                  # What the exit's teardown leaves when it clears the vault's
                  # module before the vault goes: every global None.
                  'import duderuro.factvault as module\n'
                  'for name in [n for n in vars(module) if not n.startswith("__")]:\n'
                  '    setattr(module, name, None)\n' % self.path)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        done = subprocess.run([sys.executable, '-c', script], capture_output=True, env=env, timeout=60)
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ''))
        self.assertEqual(self.Vault().GetScansDone({Loc('a.py'): 1700000000.0}), {Loc('a.py'): P})


class DeletedFileTest(unittest.TestCase):
    """The database file deleted while a vault has it open: the deletion is
    logged once and the file made anew at its path, where what is written
    from then on is found."""

    def setUp(self):
        panelkit.reset()
        self.addCleanup(panelkit.reset)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, 'facts.db')

    def Vault(self):
        vault = CFactVault(self.path)
        self.addCleanup(vault.destroy)
        return vault

    def Delete(self, suffixes):
        for suffix in suffixes:
            if os.path.exists(self.path + suffix):
                os.remove(self.path + suffix)

    def test_a_write_after_the_deletion_goes_to_a_new_file(self):
        a, b = Loc('a.py'), Loc('b.py')
        # What is deleted: the file alone, or with its WAL files.
        for suffixes in ([''], ['', '-wal', '-shm']):
            with self.subTest(suffixes=suffixes):
                vault = self.Vault()
                self.assertTrue(vault.SaveDataForFile(a, [Rec(a, 'A')], P, T1))
                self.Delete(suffixes)
                with self.assertLogs('trelbase', 'ERROR') as logged:
                    self.assertTrue(vault.SaveDataForFile(b, [Rec(b, 'B')], P, T1))
                    self.assertTrue(vault.SaveDataForFile(a, [Rec(a, 'A2')], P, T2))
                    panelkit.advance(3000)
                self.assertEqual(len(logged.records), 1)
                self.assertIn(self.path, logged.output[0])
                self.assertIn('deleted', logged.output[0])
                other = self.Vault()
                self.assertEqual(other.ReadScopeDataRecords(b, [P], ['*'], T1), [Rec(b, 'B')])
                self.assertEqual(other.ReadScopeDataRecords(a, [P], ['*'], T2), [Rec(a, 'A2')])
                self.assertEqual(other.GetScansDone({a: T2, b: T1}), {a: P, b: P})
                self.assertEqual(vault.ReadScopeDataRecords(b, [P], ['*'], T1), [Rec(b, 'B')])
                other.destroy()
                vault.destroy()
                self.Delete(['', '-wal', '-shm'])

    def test_the_poll_finds_a_deletion_without_a_write(self):
        a = Loc('a.py')
        vault = self.Vault()
        self.assertTrue(vault.SaveDataForFile(a, [Rec(a, 'A')], P, T1))
        self.Delete([''])
        with self.assertLogs('trelbase', 'ERROR') as logged:
            panelkit.advance(vault.kPollIntervalMs)
        self.assertEqual(len(logged.records), 1)
        self.assertTrue(os.path.exists(self.path))
        with self.assertNoLogs('trelbase', 'ERROR'):
            panelkit.advance(vault.kPollIntervalMs * 3)
            self.assertTrue(vault.SaveDataForFile(a, [Rec(a, 'B')], P, T2))
        self.assertEqual(self.Vault().ReadScopeDataRecords(a, [P], ['*'], T2), [Rec(a, 'B')])


class WriteBurstTest(unittest.TestCase):
    """Saves and deletes of one burst committed in one transaction."""

    def setUp(self):
        panelkit.reset()
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, 'facts.db')
        self.vault = CFactVault(self.path)
        self.addCleanup(self.vault.destroy)
        self.other = CFactVault(self.path)
        self.addCleanup(self.other.destroy)

    def test_writes_of_a_burst_are_seen_by_others_once_it_commits(self):
        a, b = Loc('a.py'), Loc('b.py')
        self.assertTrue(self.vault.SaveDataForFile(b, [Rec(b, 'Old')], P, T1))
        own = set(self.vault._fOwnChanges)
        self.assertIs(self.vault.BeginWriteBurst(), True)
        self.assertTrue(self.vault.InWriteBurst())
        with self.assertRaises(RuntimeError):
            self.vault.BeginWriteBurst()
        self.assertIs(self.vault.SaveDataForFile(a, [Rec(a, 'A', seen={(b, 'X'): T1})], P, T1), True)
        self.assertIs(self.vault.ClearInfoForFiles([b]), True)
        self.assertEqual(self.vault.ReadScopeNames(a, P, T1), {'A'})
        self.assertEqual(self.other.ReadScopeNames(a, P, T1), set())
        self.assertEqual(self.other.ReadScopeNames(b, P, T1), {'Old'})
        self.assertEqual(self.vault._fOwnChanges, own)
        self.assertIs(self.vault.EndWriteBurst(), True)
        self.assertFalse(self.vault.InWriteBurst())
        self.assertEqual(self.other.ReadScopeDataRecords(a, [P], ['*'], T1),
                         [Stored(Rec(a, 'A', seen={(b, 'X'): T1}))])
        self.assertEqual(self.other.ReadScopeNames(b, P, T1), set())
        self.assertEqual(len(self.vault._fOwnChanges - own), 2)
        self.assertEqual(self.other.PollForExternalChanges(), {a, b})
        self.assertEqual(self.vault.PollForExternalChanges(), set())
        with self.assertRaises(RuntimeError):
            self.vault.EndWriteBurst()

    def test_a_failed_write_is_undone_alone_and_a_failed_commit_undoes_the_burst(self):
        a, b, c = Loc('a.py'), Loc('b.py'), Loc('c.py')
        self.assertTrue(self.vault.BeginWriteBurst())
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A')], P, T1))
        with self.assertRaises(TypeError):
            self.vault.SaveDataForFile(b, [Rec(b, 'B'), Rec(b, 5)], P, T1)
        with self.assertRaises(TypeError):
            self.vault.SaveDataForFile(b, [Rec(b, 'B', seen={(c, 'X'): T1, (b, 'Y'): 'no time'})], P, T1)
        self.assertTrue(self.vault.EndWriteBurst())
        self.assertEqual(self.other.ReadScopeNames(a, P, T1), {'A'})
        self.assertEqual(self.other.ReadScopeNames(b, P, T1), set())
        self.assertEqual(self.vault.GetScansDone({b: T1}), {})

        self.assertTrue(self.vault.BeginWriteBurst())
        self.assertTrue(self.vault.SaveDataForFile(c, [Rec(c, 'C')], P, T1))
        ids = dict(self.vault._fFileIds)
        real = self.vault._fConn
        self.vault._fConn = _CommitRolledBack(real)
        with self.assertRaises(sqlite3.OperationalError):
            self.vault.EndWriteBurst()
        self.vault._fConn = real
        self.assertFalse(self.vault.InWriteBurst())
        self.assertEqual(self.vault._fFileIds, ids)
        self.assertEqual(self.vault.ReadScopeNames(c, P, T1), set())
        self.assertTrue(self.vault.SaveDataForFile(c, [Rec(c, 'C')], P, T1))
        self.assertEqual(self.other.ReadScopeNames(c, P, T1), {'C'})

    def test_no_burst_while_another_writer_holds_the_database(self):
        blocker = sqlite3.connect(self.path, isolation_level=None)
        self.addCleanup(blocker.close)
        blocker.execute('BEGIN IMMEDIATE')
        self.assertIs(self.vault.BeginWriteBurst(), False)
        self.assertFalse(self.vault.InWriteBurst())
        blocker.execute('ROLLBACK')


class LongValueTest(unittest.TestCase):
    """Values longer than a part, written in parts over bursts: no reader
    sees the new rows before all their parts are in, and the parts go with
    their rows."""

    kPart = 1000

    def setUp(self):
        panelkit.reset()
        old = factvault.kPartBytes
        factvault.kPartBytes = self.kPart
        self.addCleanup(setattr, factvault, 'kPartBytes', old)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, 'facts.db')
        self.vault = self.Open()
        self.other = self.Open()

    def Open(self):
        vault = CFactVault(self.path)
        self.addCleanup(vault.destroy)
        return vault

    def SteppedSave(self, loc, records, mtime, vault=None):
        vault = vault or self.vault
        self.assertTrue(vault.BeginWriteBurst())
        vault.SaveLongValuesInParts()
        try:
            return vault.SaveDataForFile(loc, records, P, mtime)
        finally:
            self.assertTrue(vault.EndWriteBurst())

    def Counts(self, conn):
        return tuple(conn.execute('SELECT count(*) FROM %s' % table).fetchone()[0]
                     for table in ('long_values', 'parts'))

    def test_the_values_written_in_parts_are_exact_bytes_past_the_part_length(self):
        class Bytes(bytes):
            pass

        class Tuple(tuple):
            pass

        class List(list):
            pass

        a = Loc('a.py')
        long, short = b'x' * (self.kPart + 1), b'x' * self.kPart
        cases = [(Rec(a, 'A', data=long), True), (Rec(a, 'B', data=short), False),
                 (Rec(a, 'C', data=Bytes(long)), False), (Rec(a, 'D', data=bytearray(long)), False),
                 (Rec(a, 'E', data=None), False), (Rec(a, 'F', data=long)[:9], False),
                 (Rec(a, 'G', data=long) + (None,), False), (Tuple(Rec(a, 'H', data=long)), False),
                 (list(Rec(a, 'I', data=long)), False), (None, False), (Rec(a, 'J', data=long), True)]
        records = [record for record, _ in cases]
        want = [n for n, (_, in_parts) in enumerate(cases) if in_parts]
        self.assertEqual(factvault._vaultcore.LongValueIndexes(records, self.kPart), want)
        self.assertEqual(factvault._vaultcore.LongValueIndexes(tuple(records), self.kPart), want)
        self.assertEqual(factvault._vaultcore.LongValueIndexes([], 0), [])
        for bad in (iter(records), {0: records[0]}, None):
            with self.assertRaises(TypeError):
                factvault._vaultcore.LongValueIndexes(bad, self.kPart)
        # The records the vault writes in parts are those.
        written = []
        self.vault._WriteParts = lambda url, key, value: written.append(key) or len(written)
        self.assertTrue(self.vault.BeginWriteBurst())
        try:
            self.assertEqual(self.vault._StoredParts(a, records), {n: i + 1 for i, n in enumerate(want)})
            self.assertEqual(self.vault._StoredParts(a, List(records)), {n: i + 3 for i, n in enumerate(want)})
        finally:
            self.vault.EndWriteBurst()
        self.assertEqual(len(written), 4)

    def test_a_long_value_is_written_a_part_per_burst_and_read_whole(self):
        a = Loc('a.py')
        old = [Rec(a, 'M', data=b'o' * 2500), Rec(a, 'N', data=b'short')]
        self.assertTrue(self.vault.SaveDataForFile(a, old, P, T1))
        # A save outside a burst writes its values as they are.
        self.assertEqual(self.Counts(self.vault._fConn), (0, 0))
        new = [Rec(a, 'M', data=bytes(range(256)) * 14), Rec(a, 'N', data=b'x' * 1001),
               Rec(a, 'P', data=b'y' * 1000)]
        answers = []
        for _ in range(6):
            answers.append(self.SteppedSave(a, new, T2))
            if answers[-1]:
                break
            # Until the save, others and the vault itself read the old rows.
            for reader in (self.vault, self.other):
                self.assertEqual(reader.ReadScopeDataRecords(a, [P], ['*'], T1), old)
                self.assertEqual(reader.ReadScopeDataRecords(a, [P], ['*'], T2), [])
        # 3584 bytes in four parts, 1001 in two: a part per burst, the last
        # burst's save storing the rows.
        self.assertEqual(answers, [False] * 5 + [True])
        for reader in (self.vault, self.other, self.Open()):
            self.assertEqual(reader.ReadScopeDataRecords(a, [P], ['*'], T2), new)
            self.assertEqual(reader.ReadScopeDataRecords(a, [P], ['M', 'P'], T2), [new[0], new[2]])
            self.assertEqual(reader.ReadScopeDataRecords(a, [P], ['*'], T1), [])
        conn = self.vault._fConn
        self.assertEqual(conn.execute("SELECT scope, typeof(data) FROM records ORDER BY scope").fetchall(),
                         [('M', 'integer'), ('N', 'integer'), ('P', 'blob')])
        self.assertEqual(self.Counts(conn), (2, 6))
        self.assertEqual(self.vault._fStaged, {})

        # A burst that may not write in parts writes what is left at once.
        b = Loc('b.py')
        self.assertIs(self.SteppedSave(b, [Rec(b, 'B', data=b'b' * 3000)], T1), False)
        self.assertTrue(self.vault.BeginWriteBurst())
        self.assertIs(self.vault.SaveDataForFile(b, [Rec(b, 'B', data=b'b' * 3000)], P, T1), True)
        self.assertTrue(self.vault.EndWriteBurst())
        self.assertEqual(self.other.ReadScopeDataRecords(b, [P], ['*'], T1), [Rec(b, 'B', data=b'b' * 3000)])
        self.assertEqual(self.Counts(conn), (3, 9))

        # The parts go with their rows: the rows of another time, a new
        # value of a row, the rows of a cleared file.
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'M', data=b'z' * 1500)], P, T1))
        self.assertEqual(self.Counts(conn), (1, 3))
        self.assertTrue(self.vault.SaveDataForFile(b, [Rec(b, 'B', data=b'short')], P, T1))
        self.assertEqual(self.Counts(conn), (0, 0))
        self.assertEqual(self.other.ReadScopeDataRecords(a, [P], ['*'], T1), [Rec(a, 'M', data=b'z' * 1500)])
        self.assertEqual(conn.execute('PRAGMA integrity_check').fetchall(), [('ok',)])

    def test_parts_no_row_came_to_own_are_dropped_and_a_save_writes_them_again(self):
        a = Loc('a.py')
        new = [Rec(a, 'M', data=b'm' * 2500)]
        self.assertIs(self.SteppedSave(a, new, T1), False)
        # A failed commit takes its part away: the next burst writes it again.
        real = self.vault._fConn

        self.assertTrue(self.vault.BeginWriteBurst())
        self.vault.SaveLongValuesInParts()
        self.assertIs(self.vault.SaveDataForFile(a, new, P, T1), False)
        self.vault._fConn = _CommitRolledBack(real)
        with self.assertRaises(sqlite3.OperationalError):
            self.vault.EndWriteBurst()
        self.vault._fConn = real
        self.assertEqual(self.Counts(real), (1, 1))
        # Another vault opened meanwhile drops the parts that no row owns.
        self.Open()
        self.assertEqual(self.Counts(real), (0, 0))
        answers = [self.SteppedSave(a, new, T1) for _ in range(3)]
        self.assertEqual(answers, [False, False, True])
        self.assertEqual(self.other.ReadScopeDataRecords(a, [P], ['*'], T1), new)

    def test_a_row_whose_parts_are_not_all_there_is_left_out(self):
        a = Loc('a.py')
        records = [Rec(a, 'M', data=b'm' * 2500), Rec(a, 'N', data=b'n' * 2500), Rec(a, 'S')]
        self.assertTrue(self.vault.BeginWriteBurst())
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        self.assertTrue(self.vault.EndWriteBurst())
        conn = self.vault._fConn
        conn.execute("DELETE FROM parts WHERE n = 1 AND id = (SELECT data FROM records WHERE scope = 'M')")
        with self.assertLogs('trelbase', 'ERROR') as logged:
            self.assertEqual(self.vault.ReadScopeDataRecords(a, [P], ['*'], T1), records[1:])
        self.assertEqual(len(logged.records), 1)

    def test_a_writer_killed_while_it_writes_parts_leaves_the_rows_of_one_round(self):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        child = subprocess.Popen([sys.executable, crash.__file__, self.path, 'parts'], stdout=subprocess.PIPE, env=env)
        reported = []
        try:
            while len(reported) < 40:
                line = child.stdout.readline()
                if not line:
                    break
                reported.append(int(line))
            # Killed some way into a round's parts.
            time.sleep(0.003 * (len(reported) % 7))
        finally:
            child.send_signal(signal.SIGKILL)
            rest = child.stdout.read()
            child.wait()
            child.stdout.close()
        reported += [int(line) for line in rest.split(b'\n')[:-1]]
        self.assertGreaterEqual(len(reported), 40)
        loc = location.CreateFromUrl(crash.kPartsLoc)
        self.vault.destroy()
        self.other.destroy()
        reopened = self.Open()
        conn = reopened._fConn
        self.assertEqual(conn.execute('PRAGMA integrity_check').fetchall(), [('ok',)])
        # One round's rows, whole: the last one reported or the one after it.
        stored = conn.execute('SELECT mtime FROM versions').fetchall()
        self.assertEqual(len(stored), 1)
        round_ = reported[-1] if stored[0][0] == crash.MTime(reported[-1]) else reported[-1] + 1
        self.assertEqual(stored[0][0], crash.MTime(round_))
        self.assertEqual(reopened.ReadScopeDataRecords(loc, [P], ['*'], crash.MTime(round_)),
                         crash.LongRecords(loc, round_))
        self.assertEqual(conn.execute('SELECT count(*) FROM long_values WHERE owned = 0').fetchone()[0], 0)
        self.assertEqual(conn.execute('SELECT count(*) FROM parts WHERE id NOT IN (SELECT data FROM records)')
                         .fetchone()[0], 0)


class SplitInfosTest(unittest.TestCase):

    def test_split_outside_brackets_and_quotes(self):
        cases = [
            (b'', []), (b';', []), (b':ca', [b':ca']), (b':ca;:cb', [b':ca', b':cb']),
            (b':ca(x;y);:cb', [b':ca(x;y)', b':cb']), (b'a[b;(c;d)];e', [b'a[b;(c;d)]', b'e']),
            (b'a{x;y};b', [b'a{x;y}', b'b']), (b'"a;b";c', [b'"a;b"', b'c']), (b"'a\\';b';c", [b"'a\\';b'", b'c']),
            (b'a);b', [b'a);b']), (b'a(;b', [b'a(;b']), (b';;a;;', [b'a']),
        ]
        for data, parts in cases:
            with self.subTest(data=data):
                self.assertEqual(SplitInfos(data), parts)
        with self.assertRaises(TypeError):
            SplitInfos(':ca;:cb')


if __name__ == '__main__':
    unittest.main()
