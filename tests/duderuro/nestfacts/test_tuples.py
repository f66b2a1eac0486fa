"""Serialized records and ten-item database tuples: _SerializedRecord and its
checks, IsEquivalent, IsTransient, DbgValidate, the class and import infos of
a record, the conversions both ways and the free list."""
import contextlib
import io
import unittest

import singleton
from duderuro import nestfacts as nf
from nestfacts_support import fields, key, loc, read, record, running_serializer

OPTIMIZED_TOO = True


def serialized(k=None, data=b'd', classes=b'', imports=b'', seen=None, incomplete=False, modified=True, mtime=2.0):
    return nf._SerializedRecord(k if k is not None else key(), data, classes, imports, seen, incomplete, modified,
                                mtime)


class SerializedRecordTest(unittest.TestCase):
    def test_fields(self):
        k, seen = key(), {(loc(), 'A'): 3.0}
        r = nf._SerializedRecord(k, b'd', b':cA', b':pos', seen, 1, 0, 4)
        self.assertEqual((r.key, r.serialized_data, r.class_ibytes, r.import_ibytes), (k, b'd', b':cA', b':pos'))
        self.assertIs(r.scopes_seen, seen)
        self.assertEqual((r.incomplete, r.to_write, r.disk_mtime), (True, False, 4.0))
        with self.assertRaises(AttributeError):
            r.to_write = True

    def test_called_class(self):
        r = nf._CSerializedRecord()
        self.assertEqual((r.key, r.serialized_data, r.scopes_seen, r.incomplete, r.to_write, r.disk_mtime),
                         (None, None, None, False, False, 0.0))

    def test_checks(self):
        cases = [dict(k='key'), dict(data='text'), dict(classes=1), dict(imports=[]), dict(seen=[]),
                 dict(mtime='now')]
        for bad in cases:
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    serialized(**bad)
        self.assertIsNone(serialized(data=None, classes=None, imports=None).class_ibytes)

    def test_is_equivalent(self):
        r = serialized(data=b'x')
        cases = [(serialized(data=b'x'), 0), (serialized(data=b'x', incomplete=True), 2),
                 (serialized(data=b'y'), 1), (serialized(key('B'), data=b'x'), 1), (None, 1),
                 (serialized(data=b'x', classes=b':cZ', imports=b':pz', seen={}, modified=False, mtime=9.0), 0)]
        for other, code in cases:
            self.assertEqual(r.IsEquivalent(other), code)
        with self.assertRaises(TypeError):
            r.IsEquivalent(record())

    def test_is_transient(self):
        for t, transient in ((0.0, True), (-1.0, True), (1.0, True), (-100.0, True), (2.0, False)):
            self.assertEqual(serialized(mtime=t).IsTransient(), transient, t)
        self.assertTrue(serialized(seen={(loc(), 'A'): 1.0}).IsTransient())
        self.assertFalse(serialized(seen={(loc(), 'A'): 5.0}).IsTransient())
        with self.assertRaises(TypeError):
            serialized(seen={(loc(), 'A'): 'x'}).IsTransient()

    def test_dbg_validate(self):
        self.assertTrue(serialized(classes=b'').DbgValidate())
        self.assertTrue(serialized(classes=b':cA;:cB(x; y)').DbgValidate())
        # Parts as NonNestedSplit cuts them: a closing ";" adds none, an empty one is no class.
        for classes, valid in ((b':cA(";");:cB', True), (b':cA;', True), (b';:cA', False), (b':cA;;:cB', False),
                               (b':cA "x;:n1', True)):
            with self.subTest(classes=classes):
                self.assertEqual(serialized(classes=classes).DbgValidate(False), valid)
        with self.assertRaises(TypeError):
            serialized(classes=None).DbgValidate()
        bad = serialized(k=key('Q'), classes=b':cA;:n1;plain')
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertFalse(bad.DbgValidate(False))
        self.assertEqual(out.getvalue(), '')
        with contextlib.redirect_stdout(out):
            self.assertFalse(bad.DbgValidate())
        line = ('Failure in DbgValidate(): self.key=%r\n  Non-class: self.class_ibytes=%r\n'
                % (bad.key, bad.class_ibytes))
        self.assertEqual(out.getvalue(), line * 2)

    def test_free_list_reuses_objects(self):
        r = serialized()
        address = id(r)
        del r
        self.assertEqual(id(serialized(data=b'again')), address)

        class Larger(nf._CSerializedRecord):
            __slots__ = ('extra',)
        big = Larger()
        big.extra = 1
        del big  # freed normally
        self.assertEqual(serialized(data=b'ok').serialized_data, b'ok')


class ClassesAndImportsTest(unittest.TestCase):
    def test_cases(self):
        ser = nf.CNestFactsSerializer()
        cases = [
            ({'C': b':cC;:n1;:cD(B)'}, b':cC;:cD(B)', b''),
            ({'C': b':cC', 'D': b':cC'}, b':cC;:cC', b''),
            ({'m': b':pos;:fa b;:n2', 'n': b':pos.path'}, b'', b':pos;:fa b;:pos.path'),
            ({'x': b':O(f(":c", 1))'}, b'', b''),    # ":c" inside a part of another kind
            ({'x': b':n1;:O(:cX);:fmod *'}, b'', b':fmod *'),
            ({}, b'', b''),
            # One value holding both kinds gives each list its parts, in order.
            ({'m': b':cA;:pos;:cB(A)', 'n': b':fa b'}, b':cA;:cB(A)', b':pos;:fa b'),
            ({'m': b':pos', 'n': b':cA;:n1', 'o': b':cB;:fx y'}, b':cA;:cB', b':pos;:fx y'),
            # A ";" inside brackets or a string literal does not cut; empty
            # parts and a part of a lone ":" are of no kind.
            ({'x': b':cA(";", b);:fm x;:pq'}, b':cA(";", b)', b':fm x;:pq'),
            ({'x': b":cA[';'];:cB{1;2}", 'y': b':f(a;b) c'}, b":cA[';'];:cB{1;2}", b':f(a;b) c'),
            ({'x': b';:cA;;:;:pB;'}, b':cA', b':pB'),
            ({'x': b':cA;:pB "x;:cC'}, b':cA', b':pB "x;:cC'),
            # The prefixes are looked for up to a NUL only.
            ({'x': b':n1\x00;:cA;:pB'}, b'', b''),
            ({'x': b':n1;:x\x00:fA', 'y': b':cB'}, b':cB', b''),
        ]
        for equivs, classes, imports in cases:
            with self.subTest(equivs=equivs):
                self.assertEqual(ser._ExtractClassesAndImports(record(type_equivs=equivs)), (classes, imports))

    def test_kinds_at_every_place(self):
        # A ":c", ":p" or ":f" part at each place of values up to 40 bytes
        # long, after filler parts; a colon as the last byte has no kind.
        ser = nf.CNestFactsSerializer()
        for length in range(2, 41):
            for at in range(length - 1):
                for kind in b'cpfx':
                    part = b':' + bytes([kind]) + b'A' * (length - at - 2)
                    value = (b'n' * (at - 1) + b';' if at else b'') + part
                    with self.subTest(value=value):
                        got = ser._ExtractClassesAndImports(record(type_equivs={'x': value}))
                        self.assertEqual(got, (part if kind == ord('c') else b'', part if kind in b'pf' else b''))
            colon_last = b':n1;' * (length // 4) + b':'
            self.assertEqual(ser._ExtractClassesAndImports(record(type_equivs={'x': colon_last})), (b'', b''))

    def test_derived_record_gives_nothing(self):
        ser = nf.CNestFactsSerializer()
        r = record('C', type_equivs={'C': b':cC'}, scanned_scope='Other')
        self.assertEqual(ser._ExtractClassesAndImports(r), (b'', b''))

    def test_wrong_class(self):
        ser = nf.CNestFactsSerializer()
        for op in (ser._ExtractClassesAndImports, ser.SerializedRecordForInfo, ser.DatabaseRecordForInfo):
            with self.assertRaises(TypeError):
                op(serialized())


class DatabaseTupleTest(unittest.TestCase):
    def sample(self):
        r = record('C', scope_ibytes=b':cC', disk_mtime=5.0, incomplete=True,
                   type_equivs={'C': b':cC;:n3', 'os': b':pos', 'x': b'os.path.join(a, b)'},
                   domains={'x': b'str'}, scan=':primary')
        r.scope_seen_dict = {(loc('/dep.py'), ''): 4.0}
        return r

    def test_serialized_record_of_a_record(self):
        r = self.sample()
        with running_serializer() as ser:
            s = ser.SerializedRecordForInfo(r)
        self.assertIs(s.key, r.key)
        self.assertIs(s.serialized_data, r._serialized_data)
        self.assertIs(s.scopes_seen, r.scope_seen_dict)
        self.assertEqual((s.class_ibytes, s.import_ibytes), (b':cC', b':pos'))
        self.assertEqual((s.incomplete, s.to_write, s.disk_mtime), (True, True, 5.0))

    def test_class_and_import_infos_of_a_record_written_now(self):
        # A record whose bytes are written by the conversion gets the same
        # class and import infos as one written before: in the dict's order,
        # whatever its values hold.
        class Values(dict):
            def values(self):
                return [b':cFromValues']

        cases = [({'b': b':cB;:n1', 'a': b':cA', 'c': b':fm x;:cC'}, 'C', (b':cB;:cA;:cC', b':fm x')),
                 ({'a': b'x\0:cZ', 'b': b':pos'}, 'C', (b'', b':pos')),
                 (Values({'a': b':cA'}), 'C', (b':cFromValues', b'')),
                 ({'a': b':cA'}, 'Other', (b'', b'')),
                 ({'a': b'x', 'b': ':cB'}, 'C', TypeError)]
        with running_serializer() as ser:
            for equivs, scanned, expected in cases:
                for op in ('SerializedRecordForInfo', 'DatabaseRecordForInfo'):
                    with self.subTest(equivs=equivs, op=op):
                        r = record('C', type_equivs=equivs, scanned_scope=scanned)
                        if expected is TypeError:
                            with self.assertRaises(TypeError):
                                getattr(ser, op)(r)
                            continue
                        made = getattr(ser, op)(r)
                        got = (made.class_ibytes, made.import_ibytes) if op == 'SerializedRecordForInfo' else made[6:8]
                        self.assertEqual(got, expected)
                        self.assertEqual(ser._ExtractClassesAndImports(r), expected)
                        self.assertEqual(r._serialized_data, ser.WriteNestFacts(r))

    def test_parts_after_a_nul_at_every_place_are_not_taken(self):
        # The record written now and the extraction both look for parts up
        # to a NUL only, wherever in the first 40 bytes it is.
        with running_serializer() as ser:
            for at in range(40):
                value = b'n' * at + b'\0;:cA;:pB'
                with self.subTest(at=at):
                    r = record('C', type_equivs={'a': value, 'b': b':pos'})
                    made = ser.SerializedRecordForInfo(r)
                    self.assertEqual((made.class_ibytes, made.import_ibytes), (b'', b':pos'))
                    self.assertEqual(ser._ExtractClassesAndImports(r), (b'', b':pos'))

    def test_the_serializer_asked_writes_the_record_bytes(self):
        expected = nf.CNestFactsSerializer().WriteNestFacts(self.sample())
        singletons = singleton.GetSingletons()
        before = singletons.__dict__.pop('fAnalysisMgr', None)
        try:
            # No info cache is registered: the serializer of the call writes them.
            with self.assertRaises(AttributeError):
                self.sample().GetSerializedData()
            for op in ('SerializedRecordForInfo', 'DatabaseRecordForInfo'):
                with self.subTest(op=op):
                    r = self.sample()
                    getattr(nf.CNestFactsSerializer(), op)(r)
                    self.assertEqual(r._serialized_data, expected)
        finally:
            if before is not None:
                singletons.fAnalysisMgr = before

    def test_round_trip(self):
        r = self.sample()
        with running_serializer() as ser:
            t = ser.DatabaseRecordForInfo(r)
            self.assertEqual(len(t), 10)
            self.assertEqual(t[:5], (r.loc, 'C', ':primary', r.scanned_loc, 'C'))
            self.assertIs(t[5], r.scope_seen_dict)
            self.assertEqual(t[6:], (b':cC', b':pos', r._serialized_data, -1))
            class Row(tuple):
                pass

            for sequence in (t, list(t), t[:9] + ('ignored',), Row(t)):
                with self.subTest(kind=type(sequence).__name__, last=sequence[-1]):
                    s = ser.SerializedRecordForDatabaseTuple(sequence, 6.0)
                    self.assertEqual(s.key, r.key)
                    self.assertEqual((s.incomplete, s.to_write, s.disk_mtime), (False, False, 6.0))
                    self.assertEqual(ser.DatabaseTupleForSerializedRecord(s), t)
                    back = read(ser, s.key, s.serialized_data, s.disk_mtime)
                    self.assertEqual(fields(back), fields(r))
                    self.assertEqual(back.scope_kind, ord('c'))

    def test_create_database_record(self):
        ser = nf.CNestFactsSerializer()
        k = key('M', scan=None, scanned_loc=None, scanned_scope=None)
        self.assertEqual(ser._CreateDatabaseRecord(k, None, b'c', b'i', b'd'),
                         (k.for_loc, 'M', None, k.for_loc, 'M', None, b'c', b'i', b'd', -1))

    def test_bad_tuples(self):
        ser = nf.CNestFactsSerializer()
        good = (loc(), 'A', ':s', loc(), 'A', None, b'', b'', b'd', -1)
        cases = [(good[:8], IndexError), (good[:4], ValueError), (good[:1] + (5,) + good[2:], TypeError),
                 (good[:4] + (b'A',) + good[5:], TypeError), (good[:5] + ([],) + good[6:], TypeError)]
        for t, exc in cases:
            with self.subTest(t=t):
                with self.assertRaises(exc):
                    ser.SerializedRecordForDatabaseTuple(t, 2.0)


if __name__ == '__main__':
    unittest.main()
