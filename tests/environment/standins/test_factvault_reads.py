"""The vault's reads over their two ways in: arguments of exactly the usual
types (list, str, float, a base-class location) are read in one step, other
forms of the same values through the vault's own checks; both give the same
answers and refuse wrong arguments with the same errors. Scopes-seen bytes
read as the record serializer reads them, or the row is dropped and logged."""

import collections
import io
import sqlite3
import tempfile
import os
import unittest
import unittest.mock

from duderuro import _vaultcore, nestfacts
from duderuro.factvault import CFactVault
from trelbase import location

P, D = ':primary', ':derived'
T1 = 1700000000.25


class _Str(str):
    pass


class _Float(float):
    pass


class _Loc(location.CResourceLocation):
    pass


def Loc(name):
    return location.CreateFromUrl('file:///src/' + name)


def Rec(loc, scope, scan=P, scanned_loc=True, seen=None, data=b'data'):
    return (loc, scope, scan, loc if scanned_loc is True else scanned_loc, scope, seen, b'', b'', data, -1)


class _OneStep(tuple):
    """Arguments that the one-step read takes although they differ from the usual ones."""

    def __new__(cls, *args):
        return tuple.__new__(cls, args)


class _Vault(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, 'facts.db')
        self.vault = CFactVault(self.path)
        self.addCleanup(self.vault.destroy)
        self.a, self.b = Loc('a.py'), Loc('b.py')
        self.records = [Rec(self.a, scope, scan) for scope, scan in
                        [('', P), ('C', P), ('C', D), ('é', P), (None, P), ('C.f', None)]]
        self.records.append(Rec(self.a, 'K', scanned_loc=self.b))
        self.assertTrue(self.vault.SaveDataForFile(self.a, self.records, P, T1))
        self.assertTrue(self.vault.SaveDataForFile(self.b, [Rec(self.b, 'B')], P, T1))

    def Taken(self, fast, *args):
        """Whether the one-step read takes the arguments."""
        vault = self.vault
        make = {
            'names': lambda: _vaultcore.ReadScopeNames(vault._fStatements, {}, *args, location.CResourceLocation),
            'records': lambda: _vaultcore.ReadScopeRecords(vault._fStatements, {}, {}, *args,
                                                            location.CResourceLocation, location.CreateFromUrl,
                                                            vault._ScopesSeenOrNone),
            'scans': lambda: _vaultcore.ReadScansDone(vault._fStatements, {}, *args, location.CResourceLocation),
        }
        return make[fast]() is not None


class ArgumentFormsTest(_Vault):

    def test_other_forms_of_the_arguments_read_what_the_usual_ones_read(self):
        a = self.a
        ordered = collections.OrderedDict
        forms = [
            # (the read, usual arguments, the same values in other forms); repeated
            # names in exactly a list are still read in one step.
            ('names', (a, P, T1), [(a, _Str(P), T1), (a, P, _Float(T1))]),
            ('names', (a, None, T1), [(a, None, _Float(T1))]),
            ('names', (a, D, T1), [(a, _Str(D), T1)]),
            ('names', (Loc('never.py'), P, T1), [(Loc('never.py'), _Str(P), T1)]),
            ('records', (a, [P, D], ['*'], T1),
             [(a, (P, D), ['*'], T1), (a, [P, D], ('*',), T1), (a, [P, D, P], {'*'}, T1), _OneStep(a, [P, D, P], ['*', 'C'], T1),
              (a, [_Str(P), D], ['*'], T1), (a, [P, D], ['*'], _Float(T1))]),
            ('records', (a, [P], ['C', '', 'é'], T1),
             [(a, [P], ('C', '', 'é'), T1), (a, [P], ['C', _Str(''), 'é'], T1), _OneStep(a, [P, P], ['C', '', 'é', 'C'], T1),
              (a, frozenset([P]), ['é', 'C', ''], T1)]),
            ('records', (a, [P, None], [None, 'C.f', 'K'], T1), [(a, (P, None), (None, 'C.f', 'K'), T1)]),
            ('records', (a, [P], ['S%d' % n for n in range(12)] + ['C'], T1),
             [(a, [P], tuple('S%d' % n for n in range(12)) + ('C',), T1)]),
            ('records', (a, [P], [], T1), [(a, (), ['C'], T1), (a, [P], set(), T1)]),
            ('records', (Loc('never.py'), [P], ['*'], T1), [(Loc('never.py'), (P,), ['*'], T1)]),
            ('scans', ({a: T1},), [(ordered([(a, T1)]),), ({a: _Float(T1)},), ({a: T1, Loc('never.py'): T1},)]),
            ('scans', ({a: T1 + 1},), [({a: _Float(T1 + 1)},)]),
            ('scans', ({Loc('never.py'): T1},), [(ordered([(Loc('never.py'), T1)]),)]),
        ]
        read = {'names': self.vault.ReadScopeNames, 'records': self.vault.ReadScopeDataRecords,
                'scans': lambda d: {loc: text for loc, text in self.vault.GetScansDone(d).items()
                                    if loc is not Loc('never.py')}}
        for fast, usual, others in forms:
            with self.subTest(read=fast, args=usual):
                self.assertTrue(self.Taken(fast, *usual))
                want = read[fast](*usual)
                for other in others:
                    self.assertEqual(self.Taken(fast, *other), type(other) is _OneStep)
                    self.assertEqual(read[fast](*other), want)

    def test_the_answers_are_those_of_the_saved_rows(self):
        a = self.a
        want = {(scan, scope): r for r in self.records for scope, scan in [(r[1], r[2])]}
        self.assertEqual(self.vault.ReadScopeNames(a, P, T1), {'', 'C', 'é', None, 'K'})
        self.assertEqual(self.vault.ReadScopeNames(a, None, T1), {'C.f'})
        self.assertEqual(self.vault.ReadScopeDataRecords(a, [P], ['C', 'é', 'missing'], T1),
                         [want[P, 'C'], want[P, 'é']])
        got = self.vault.ReadScopeDataRecords(a, [D, P, None], ['*'], T1)
        self.assertEqual(got, self.records)
        self.assertIs(got[-1][3], self.b)
        self.assertEqual(self.vault.GetScansDone({a: T1}), {a: P})

    def test_the_scope_and_scan_texts_read_are_interned(self):
        # The keys made of the rows intern these texts: read interned, they are found so.
        import sys
        for scans, scopes in (([D, P, None], ['*']), ((D, P, None), ('C', 'é', 'K', ''))):
            with self.subTest(scans=scans, scopes=scopes):
                rows = self.vault.ReadScopeDataRecords(self.a, scans, scopes, T1)
                self.assertTrue(rows)
                for row in rows:
                    for text in (row[1], row[2], row[4]):
                        if text is not None:
                            self.assertIs(sys.intern(text), text, row)

    def test_a_location_of_a_subclass_reads_the_rows_of_its_url(self):
        other = _Loc(self.a.fUrl)
        self.assertFalse(self.Taken('names', other, P, T1))
        self.assertEqual(self.vault.ReadScopeNames(other, P, T1), self.vault.ReadScopeNames(self.a, P, T1))
        self.assertEqual(self.vault.GetScansDone({other: T1}), {other: P})
        got = self.vault.ReadScopeDataRecords(other, [P], ['C', 'K'], T1)
        self.assertEqual([r[:3] for r in got], [(other, 'C', P), (other, 'K', P)])
        self.assertIs(got[0][3], self.a)

    def test_wrong_arguments_raise_the_same_errors_in_every_form(self):
        a = self.a
        v = self.vault
        cases = [
            (lambda: v.ReadScopeNames('file:///src/a.py', P, T1), TypeError,
             'loc must be a CResourceLocation, not str'),
            (lambda: v.ReadScopeNames(a, 5, T1), TypeError, 'scan_name must be a str or None, not int'),
            (lambda: v.ReadScopeNames(a, b':p', T1), TypeError, 'scan_name must be a str or None, not bytes'),
            (lambda: v.ReadScopeNames(a, P, '1700000000'), TypeError, 'a time must be a float, not str'),
            (lambda: v.ReadScopeNames(a, P, True), TypeError, 'a time must be a float, not bool'),
            (lambda: v.ReadScopeNames(a, 'lone\udc80', T1), UnicodeEncodeError, None),
            (lambda: v.ReadScopeNames(a, P, 10 ** 400), OverflowError, None),
            (lambda: v.ReadScopeDataRecords(None, [P], ['C'], T1), TypeError,
             'loc must be a CResourceLocation, not NoneType'),
            (lambda: v.ReadScopeDataRecords(a, P, ['C'], T1), TypeError, 'scan_names must be a list of str, not str'),
            (lambda: v.ReadScopeDataRecords(a, [P], 'C', T1), TypeError, 'scope_names must be a list of str, not str'),
            (lambda: v.ReadScopeDataRecords(a, [P], {'C': 1}, T1), TypeError,
             'scope_names must be a list of str, not dict'),
            (lambda: v.ReadScopeDataRecords(a, [P], ['C', 5], T1), TypeError,
             'item of scope_names must be a str or None, not int'),
            (lambda: v.ReadScopeDataRecords(a, [P, b'x'], ['C'], T1), TypeError,
             'item of scan_names must be a str or None, not bytes'),
            (lambda: v.ReadScopeDataRecords(a, [P], ['C'], None), TypeError, 'a time must be a float, not NoneType'),
            (lambda: v.ReadScopeDataRecords(a, [P], ['C', 'lone\udc80', 5], T1), UnicodeEncodeError, None),
            (lambda: v.ReadScopeDataRecords(a, [P], ['C', 5, 'lone\udc80'], T1), TypeError,
             'item of scope_names must be a str or None, not int'),
            (lambda: v.GetScansDone([(a, T1)]), TypeError, 'loc_mtime_dict must be a dict, not list'),
            (lambda: v.GetScansDone({'file:///src/a.py': T1}), TypeError,
             'location must be a CResourceLocation, not str'),
            (lambda: v.GetScansDone({a: '1'}), TypeError, 'a time must be a float, not str'),
        ]
        for call, error, text in cases:
            with self.subTest(text=text or error.__name__):
                with self.assertRaises(error) as raised:
                    call()
                if text is not None:
                    self.assertEqual(str(raised.exception), text)

    def test_file_ids_are_kept_once_read_outside_a_transaction(self):
        other = CFactVault(self.path)
        self.addCleanup(other.destroy)
        self.assertEqual(other._fFileIds, {})
        self.assertEqual(other.ReadScopeNames(self.b, P, T1), {'B'})
        self.assertEqual(other.GetScansDone({self.a: T1}), {self.a: P})
        self.assertEqual(set(other._fFileIds), {self.a.fUrl, self.b.fUrl})
        self.assertEqual(other._fFileIds, {url: self.vault._fFileIds[url] for url in other._fFileIds})
        late = Loc('late.py')
        self.assertTrue(other.BeginWriteBurst())
        self.assertTrue(other.SaveDataForFile(late, [Rec(late, 'L')], P, T1))
        self.assertTrue(other.EndWriteBurst())
        self.assertEqual(self.vault.ReadScopeDataRecords(late, [P], ['L'], T1), [Rec(late, 'L')])
        self.assertIn(late.fUrl, self.vault._fFileIds)
        # Read inside a transaction, an id is used but not kept.
        inner = Loc('inner.py')
        self.assertTrue(other.SaveDataForFile(inner, [Rec(inner, 'I')], P, T1))
        self.assertTrue(self.vault.BeginWriteBurst())
        self.assertEqual(self.vault.ReadScopeNames(inner, P, T1), {'I'})
        self.assertEqual(self.vault.GetScansDone({inner: T1}), {inner: P})
        self.assertNotIn(inner.fUrl, self.vault._fFileIds)
        self.assertTrue(self.vault.EndWriteBurst())


class ReadTransactionTest(_Vault):

    def test_a_multi_scope_read_leaves_no_transaction_open_and_sees_other_commits_next_time(self):
        other = CFactVault(self.path)
        self.addCleanup(other.destroy)
        conn = self.vault._fConn
        for scopes in (['C'], ['C', 'é'], ['C', 'é', '', 'K', None], ['S%d' % n for n in range(12)] + ['C']):
            with self.subTest(scopes=scopes):
                before = self.vault.ReadScopeDataRecords(self.a, [P], scopes, T1)
                self.assertFalse(conn.in_transaction)
                self.assertTrue(other.SaveDataForFile(self.a, [Rec(self.a, 'C', data=b'new')], P, T1))
                after = self.vault.ReadScopeDataRecords(self.a, [P], scopes, T1)
                self.assertEqual([r[8] for r in after if r[1] == 'C'], [b'new'])
                self.assertEqual(len(after), len(before))
                self.assertTrue(other.SaveDataForFile(self.a, [Rec(self.a, 'C')], P, T1))

    def test_a_read_inside_a_write_burst_sees_the_bursts_rows_and_keeps_the_burst_open(self):
        c = Loc('c.py')
        self.assertTrue(self.vault.BeginWriteBurst())
        self.assertTrue(self.vault.SaveDataForFile(c, [Rec(c, 'X'), Rec(c, 'Y')], P, T1))
        self.assertEqual(self.vault.ReadScopeDataRecords(c, [P], ['X', 'Y'], T1), [Rec(c, 'X'), Rec(c, 'Y')])
        self.assertEqual(self.vault.ReadScopeNames(c, P, T1), {'X', 'Y'})
        self.assertTrue(self.vault._fConn.in_transaction)
        self.assertTrue(self.vault.EndWriteBurst())
        other = CFactVault(self.path)
        self.addCleanup(other.destroy)
        self.assertEqual(other.ReadScopeNames(c, P, T1), {'X', 'Y'})

    def test_a_read_that_fails_part_way_ends_its_transaction(self):
        a, b = self.a, self.b
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'C', seen={(b, 'X'): T1}),
                                                       Rec(a, 'é', seen={(b, 'X'): T1})], P, T1))
        conn = self.vault._fConn
        conn.execute("UPDATE records SET scopes_seen = x'01' WHERE scope = 'é'")
        with unittest.mock.patch.object(self.vault, '_ScopesSeenOrNone', side_effect=RuntimeError('decoder')):
            for scopes in (['C', 'é'], ('C', 'é')):
                with self.subTest(scopes=scopes):
                    with self.assertRaises(RuntimeError):
                        self.vault.ReadScopeDataRecords(a, [P], scopes, T1)
                    self.assertFalse(conn.in_transaction)


class ScopesSeenTest(_Vault):

    def Blob(self, scope):
        return self.vault._fConn.execute('SELECT scopes_seen FROM records WHERE scope = ?', (scope,)).fetchone()[0]

    def Reference(self, loc, blob):
        """What the record serializer reads from the bytes, with the vault's ids."""
        ids = dict(self.vault._fConn.execute('SELECT id, url FROM files'))
        return nestfacts.CNestFactsSerializer().DeserializeScopesSeenDict(
            loc, self.vault._fFileIds[loc.fUrl], blob,
            lambda file_id: location.CreateFromUrl(ids[file_id]) if file_id in ids else None)

    def test_the_dicts_read_are_those_the_serializer_reads(self):
        a, b, c = Loc('seen.py'), self.b, Loc('c.py')
        seens = [{(a, 'C'): T1}, {(b, 'X'): 2.5, (a, ''): -1.0, (c, 'Y'): 1e300}, {}, {(b, 'X'): 1.0, (b, 'Y'): 3.0},
                 {(_Loc(b.fUrl), 'X'): 4.0, (a, 'A'): 5.0}]
        records = [Rec(a, 'S%d' % n, seen=seen) for n, seen in enumerate(seens)]
        self.assertTrue(self.vault.SaveDataForFile(c, [], P, T1))
        self.assertTrue(self.vault.SaveDataForFile(a, records, P, T1))
        for reader in (a, _Loc(a.fUrl)):
            fresh = CFactVault(self.path)
            self.addCleanup(fresh.destroy)
            with unittest.mock.patch.object(fresh, '_ScopesSeenOrNone', side_effect=AssertionError):
                got = fresh.ReadScopeDataRecords(reader, [P], ['S%d' % n for n in range(len(seens))], T1)
            for n, row in enumerate(got):
                with self.subTest(reader=type(reader).__name__, seen=seens[n]):
                    self.assertEqual(row[5], self.Reference(reader, self.Blob('S%d' % n)))
                    for key in row[5]:
                        self.assertIs(key[0], reader if key[0].fUrl == a.fUrl else location.CreateFromUrl(key[0].fUrl))

    def test_bytes_that_do_not_decode_drop_the_row_with_a_log_line(self):
        a, b = Loc('seen.py'), self.b
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A', seen={(b, 'X'): T1, (a, ''): T1}),
                                                       Rec(a, 'B', seen={(a, 'B'): T1}), Rec(a, 'Z')], P, T1))
        good = self.Blob('A')
        conn = self.vault._fConn
        for bad in (b'\x01', b'\x80\x85', good[:-1], good[:-2], b'\x80\x40\x40', b'\x81\x81x\x8f'):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    self.Reference(a, bad)
                self.assertIsInstance(self.Reference(a, good), dict)
                conn.execute('UPDATE records SET scopes_seen = ? WHERE scope = ?', (bad, 'A'))
                for scopes in (['*'], ['A', 'B'], ('A', 'Z')):
                    with self.assertLogs('trelbase', 'ERROR') as logged:
                        got = self.vault.ReadScopeDataRecords(a, [P], scopes, T1)
                    self.assertEqual([r[1] for r in got], [s for s in ('B', 'Z') if scopes == ['*'] or s in scopes])
                    self.assertEqual(len(logged.records), 1)
                    self.assertIn('Dropped a record of %s with unreadable scopes-seen data' % a.fUrl,
                                  logged.output[0])

    def test_bytes_left_to_the_serializer_read_as_it_reads_them(self):
        a, b = Loc('seen.py'), self.b
        self.assertTrue(self.vault.SaveDataForFile(a, [Rec(a, 'A', seen={(b, 'X'): T1, (a, ''): 2.0})], P, T1))
        good = self.Blob('A')
        unknown = nestfacts.CNestFactsSerializer().SerializeScopesSeenDict(
            a, self.vault._fFileIds[a.fUrl], {(b, 'X'): T1, (a, ''): 2.0}, lambda loc: 999)
        conn = self.vault._fConn
        for blob, printed in ((b'', ''), (unknown, 'The loc is None when Deserializing seen dict: 999\n'),
                              (good + b'\x85', '')):
            with self.subTest(blob=blob):
                conn.execute('UPDATE records SET scopes_seen = ? WHERE scope = ?', (blob, 'A'))
                with unittest.mock.patch('sys.stdout', new_callable=io.StringIO):
                    want = self.Reference(a, blob)
                with unittest.mock.patch('sys.stdout', new_callable=io.StringIO) as out:
                    got = self.vault.ReadScopeDataRecords(a, [P], ['A'], T1)
                self.assertEqual(out.getvalue(), printed)
                self.assertEqual([r[5] for r in got], [] if want is None else [want])


class ScannedFileTest(_Vault):
    """The scanned file of a row is found by its id: the file's own rows take
    the location read, other files' rows their URL's location, an id no file
    has None, and a URL that is not text drops the row."""

    def Read(self, own, urls_by_id):
        """The general read of a's rows, its locations made by a recording create_loc."""
        made = []

        def create(url):
            made.append(url)
            return ('made', url)

        file_id = self.vault._fFileIds[self.a.fUrl]
        rows, odd = _vaultcore.ReadRecords(self.vault._fStatements, self.a, file_id, T1, [P], None, create,
                                           self.vault._ScopesSeenOrNone, urls_by_id, own)
        return {r[1]: r[3] for r in rows}, odd, made

    def test_the_location_of_each_rows_scanned_file(self):
        a, b = self.a, self.b
        made_a, made_b = ('made', a.fUrl), ('made', b.fUrl)
        # own: the location given for its own URL, whichever file that is.
        for own, want_a, want_b in ((a, a, made_b), (b, made_a, b), (None, made_a, made_b)):
            for urls_by_id in ({}, None):
                with self.subTest(own=own, urls_by_id=urls_by_id):
                    scanned, odd, made = self.Read(own, urls_by_id)
                    self.assertEqual(odd, 0)
                    self.assertEqual(scanned, {'': want_a, 'C': want_a, 'é': want_a, None: want_a, 'K': want_b})
                    self.assertEqual(sorted(made), sorted(u for u, w in ((a.fUrl, want_a), (b.fUrl, want_b))
                                                          if isinstance(w, tuple)))
        got = self.vault.ReadScopeDataRecords(a, [P], ['*'], T1)
        self.assertEqual({r[1]: r[3] for r in got}, {'': a, 'C': a, 'é': a, None: a, 'K': b})
        self.assertIs(got[0][3], a)

    def test_an_id_no_file_has_gives_no_location(self):
        conn = self.vault._fConn
        conn.execute("UPDATE records SET scanned_file_id = 999 WHERE scope = 'C' AND scan = ?", (P,))
        conn.execute("UPDATE records SET scanned_file_id = 'x' WHERE scope = 'é'")
        for scopes in (['*'], ['C', 'é', 'K']):
            with self.subTest(scopes=scopes):
                got = {r[1]: r[3] for r in self.vault.ReadScopeDataRecords(self.a, [P], scopes, T1)}
                self.assertEqual((got['C'], got['é'], got['K']), (None, None, self.b))
        scanned, odd, _ = self.Read(None, None)
        self.assertEqual((scanned['C'], scanned['é'], odd), (None, None, 0))

    def test_a_url_that_is_not_text_drops_the_row(self):
        conn = self.vault._fConn
        b_id = self.vault._fFileIds[self.b.fUrl]
        for bad in ("CAST(x'ff' AS BLOB)", "CAST(x'43ff' AS TEXT)"):
            fresh = CFactVault(self.path)
            self.addCleanup(fresh.destroy)
            conn.execute('UPDATE files SET url = %s WHERE id = ?' % bad, (b_id,))
            with self.subTest(url=bad):
                for scopes in (['*'], ['K', 'C']):
                    with self.assertLogs('trelbase', 'ERROR') as logged:
                        got = fresh.ReadScopeDataRecords(self.a, [P], scopes, T1)
                    self.assertNotIn('K', [r[1] for r in got])
                    self.assertIn('C', [r[1] for r in got])
                    self.assertEqual(len(logged.records), 1)
                    self.assertIn('whose columns hold values of other types', logged.output[0])


class ScopeNameTextTest(_Vault):

    def test_a_scope_text_that_is_not_utf8_raises_as_the_sqlite3_module_does(self):
        conn = self.vault._fConn
        conn.execute("UPDATE records SET scope = CAST(x'43ff' AS TEXT) WHERE scope = 'é'")
        with self.assertRaises(sqlite3.OperationalError) as module_error:
            conn.execute("SELECT scope FROM records WHERE scan = ?", (P,)).fetchall()
        for scan in (P, _Str(P)):
            with self.subTest(scan=type(scan).__name__):
                with self.assertRaises(sqlite3.OperationalError) as raised:
                    self.vault.ReadScopeNames(self.a, scan, T1)
                self.assertEqual(str(raised.exception), str(module_error.exception))
        self.assertEqual(self.vault.ReadScopeNames(self.a, D, T1), {'C'})

    def test_scans_done_that_are_not_text_or_not_utf8(self):
        conn = self.vault._fConn
        conn.execute("UPDATE versions SET scans_done = CAST(x'50ff' AS TEXT) WHERE file_id = ?",
                     (self.vault._fFileIds[self.a.fUrl],))
        with self.assertRaises(sqlite3.OperationalError) as module_error:
            conn.execute('SELECT file_id, mtime, scans_done FROM versions').fetchall()
        for asked in ({self.a: T1}, {self.a: _Float(T1)}, {self.a: T1 + 1}):
            with self.subTest(asked=asked):
                with self.assertRaises(sqlite3.OperationalError) as raised:
                    self.vault.GetScansDone(asked)
                self.assertEqual(str(raised.exception), str(module_error.exception))
        conn.execute("UPDATE versions SET scans_done = x'50'")
        self.assertEqual(self.vault.GetScansDone({self.a: T1}), {})
        self.assertEqual(self.vault.GetScansDone({self.b: _Float(T1)}), {})


if __name__ == '__main__':
    unittest.main()
