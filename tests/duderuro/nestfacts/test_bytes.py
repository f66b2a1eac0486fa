"""The record bytes and scopes-seen bytes byte for byte, read back, the
serializer state between writes, and truncated or corrupted bytes."""
import contextlib
import io
import random
import struct
import unittest

import nfprobe
from duderuro import nestfacts as nf
from nestfacts_support import fields, key, loc, read, record
from trelbase import location

OPTIMIZED_TOO = True


def h(text):
    return bytes.fromhex(text)


class OtherLocation(location.CResourceLocation):
    """A location of another class than the record's own."""


class IntTest(unittest.TestCase):
    CASES = [(0, '80'), (1, '81'), (127, 'ff'), (128, '40 c2'), (300, '6c c4'), (4096, '40 40 c1'),
             (2 ** 64 - 1, '7f 7f 7f 7f 7f 7f 7f 7f 7f 7f cf'), (2 ** 64, '40 40 40 40 40 40 40 40 40 40 d0')]

    def test_table(self):
        ser = nf.CNestFactsSerializer()
        for value, text in self.CASES:
            with self.subTest(value=value):
                ser.WriteInt(value)
                self.assertEqual(ser.fWriteBuffer.ToBytes(), h(text))
                nfprobe.Clear(ser)

    def test_negative_is_refused(self):
        ser = nf.CNestFactsSerializer()
        with self.assertRaises(AssertionError):
            ser.WriteInt(-1)
        self.assertEqual(ser.fWriteBuffer.ToBytes(), b'')


def lone_str(ser, s):
    """A Str written alone into an empty token table, through the step
    operations: table, then body."""
    nfprobe.Clear(ser)
    nfprobe.WriteStr(ser, s)
    body = ser.fWriteBuffer.ToBytes()
    ser.fWriteBuffer.Reset()
    ser.WriteTokens()
    ser.fWriteBuffer.WriteBytes(body)
    out = ser.fWriteBuffer.ToBytes()
    nfprobe.Clear(ser)
    return out


class StrTest(unittest.TestCase):
    CASES = [
        ('', '81 80 81'),
        ('f(x)', '84 81 66 81 28 81 78 81 29 80 82 84 87'),
        (b'a..b', '83 81 61 81 2e 81 62 80 82 82 85'),
        ('a.', '82 81 61 81 2e 80 83'),          # ends with a delimiter: no empty token after it
        ('(a', '82 81 28 81 61 80 83'),          # starts with one: none before it
        ('[]', '82 81 5b 81 5d 80 83'),          # two in a row: two references, no empty token
        ('é.x', '83 82 c3 a9 81 2e 81 78 80 82 85'),  # C3 A9 is one token
    ]

    def test_table(self):
        ser = nf.CNestFactsSerializer()
        for s, text in self.CASES:
            with self.subTest(s=s):
                self.assertEqual(lone_str(ser, s), h(text))
                # The same through the record writer: the Str of the scope info bytes.
                as_bytes = s.encode() if isinstance(s, str) else s
                record_bytes = ser.WriteNestFacts(record(scope_ibytes=as_bytes))
                self.assertEqual(record_bytes, h(text) + h('80 80 80 80 80'))

    def test_token_numbers(self):
        ser = nf.CNestFactsSerializer()
        self.assertEqual([nfprobe.GetTokenIndex(ser, t) for t in (b'a', b'.', b'a', b'b')], [0, 1, 0, 2])
        self.assertEqual(ser.fTokens, {b'a': 0, b'.': 1, b'b': 2})
        nfprobe.Clear(ser)
        self.assertEqual(ser.fTokens, {})

    def test_bad_strs(self):
        ser = nf.CNestFactsSerializer()
        with self.assertRaises(TypeError):
            nfprobe.WriteStr(ser, None)
        with self.assertRaises(ValueError):
            nfprobe.WriteStr(ser, 5)


class RecordBytesTest(unittest.TestCase):
    WORKED = ('86 81 61 81 2e 81 62 81 78 81 28 81 29' ' 80 82 85' ' 81' ' 87' ' 80 88 84 8b' ' 80 80 80' ' 80')

    def test_worked_example(self):
        r = record(scope_ibytes=b'a.b', type_equivs={'x': b'a(b)'}, inst_type_equivs={})
        ser = nf.CNestFactsSerializer()
        data = ser.WriteNestFacts(r)
        self.assertEqual(data, h(self.WORKED))
        self.assertEqual(len(data), 26)
        back = read(ser, r.key, data, 3.0, True)
        self.assertEqual(fields(back), (b'a.b', {'x': b'a(b)'}, None, None, None, False))
        self.assertEqual((back.key, back.disk_mtime, back.incomplete), (r.key, 3.0, True))

    def test_step_operations_give_the_same_bytes(self):
        r = record(scope_ibytes=b'a.b', type_equivs={'x': b'a(b)'}, inst_type_equivs={})
        ser = nf.CNestFactsSerializer()
        nfprobe.WriteStr(ser, r.scope_ibytes)
        for d in (r.type_equivs, r._domains, r.inst_type_equivs, r._inst_domains):
            nfprobe.WriteStrDict(ser, d)
        ser.WriteInt(0)
        body = ser.fWriteBuffer.ToBytes()
        ser.fWriteBuffer.Reset()
        ser.WriteTokens()
        ser.fWriteBuffer.WriteBytes(body)
        self.assertEqual(ser.fWriteBuffer.ToBytes(), h(self.WORKED))

    def test_dicts(self):
        ser = nf.CNestFactsSerializer()
        a = record(type_equivs={'b': b'1', 'a': b'2', 'é': b'3'}, domains={'x': b'int;str'})
        b = record(type_equivs={'é': b'3', 'a': b'2', 'b': b'1'}, domains={'x': b'int;str'})
        self.assertEqual(ser.WriteNestFacts(a), ser.WriteNestFacts(b))
        empty_vs_none = [ser.WriteNestFacts(record(domains=d, inst_type_equivs=d, inst_domains=d))
                         for d in (None, {})]
        self.assertEqual(empty_vs_none[0], empty_vs_none[1])
        back = read(ser, a.key, empty_vs_none[1])
        self.assertEqual(fields(back)[1:5], ({}, None, None, None))
        self.assertEqual(fields(read(ser, a.key, ser.WriteNestFacts(a))), fields(a))

    def test_pairs_are_written_in_key_order(self):
        # Keys alike in their first 8 bytes or fewer, one the start of another,
        # with NUL and characters of 2 to 4 UTF-8 bytes: the written order is
        # the order sorted() gives, for every order they were put in.
        names = ['', 'a', 'a\0', 'a\0b', 'ab', 'abcdefgh', 'abcdefgh\0', 'abcdefghi', 'abcdefghh', 'abcdefg',
                 'abcdefgé', 'abcdefgz', 'é', 'éa', '\U0001d518', '\uffff', 'z' * 30, 'z' * 29 + 'a', 'A', '_',
                 '\x7f']
        ser = nf.CNestFactsSerializer()
        rng = random.Random(5)
        for keys in (names, [n.encode('utf-8') for n in names]):
            for _ in range(20):
                order = keys[:]
                rng.shuffle(order)
                r = record(type_equivs={k: b'v%d' % i for i, k in enumerate(order)},
                           inst_type_equivs={k: b'' for k in order})
                data = ser.WriteNestFacts(r)
                back = read(ser, r.key, data)
                written = [k.encode('utf-8') if isinstance(k, str) else k for k in back.type_equivs]
                self.assertEqual(written, [k.encode('utf-8') if isinstance(k, str) else k for k in sorted(keys)])
                self.assertEqual(list(back.inst_type_equivs), list(back.type_equivs))
                self.assertEqual({k: back.type_equivs[k] for k in back.type_equivs},
                                 {(k.decode('utf-8') if isinstance(k, bytes) else k): v
                                  for k, v in r.type_equivs.items()})

    def test_does_not_exist_is_the_last_byte(self):
        ser = nf.CNestFactsSerializer()
        data = ser.WriteNestFacts(record(does_not_exist=True))
        self.assertEqual(data[-1:], b'\x81')
        self.assertIs(read(ser, key(), data).does_not_exist, True)

    def test_a_word_is_one_token(self):
        ser = nf.CNestFactsSerializer()
        data = ser.WriteNestFacts(record(scope_ibytes=b'mod.path', type_equivs={'path': b'os.path'}))
        self.assertEqual(data.count(b'path'), 1)

    def test_wrong_values(self):
        ser = nf.CNestFactsSerializer()
        for bad, exc in (({None: b'x'}, TypeError), ({'x': None}, TypeError), ({'x': 5}, ValueError),
                         ({'x': b'1', b'y': b'2'}, TypeError)):
            with self.subTest(bad=bad):
                with self.assertRaises(exc):
                    ser.WriteNestFacts(record(type_equivs=bad))
        if __debug__:
            with self.assertRaises(AssertionError):
                ser.WriteNestFacts(object())
        else:
            class Lookalike:
                scope_ibytes, type_equivs, _domains = b'a.b', {'x': b'a(b)'}, None
                inst_type_equivs, _inst_domains, does_not_exist = {}, None, False
            self.assertEqual(ser.WriteNestFacts(Lookalike()), h(self.WORKED))


class SerializerStateTest(unittest.TestCase):
    """Every write starts from, and leaves, an empty buffer and token table."""

    def test_a_failed_write_does_not_leak(self):
        good = record(scope_ibytes=b':cA', type_equivs={'x': b'os.path'})
        expected = nf.CNestFactsSerializer().WriteNestFacts(good)
        ser = nf.CNestFactsSerializer()
        with self.assertRaises(TypeError):
            ser.WriteNestFacts(record(scope_ibytes=b'junk.tokens', type_equivs={'y': b'a', 'z': None}))
        self.assertEqual((ser.fTokens, ser.fWriteBuffer.ToBytes()), ({}, b''))
        self.assertEqual(ser.WriteNestFacts(good), expected)

    def test_step_writes_before_do_not_leak(self):
        good = record(type_equivs={'x': b'1'})
        expected = nf.CNestFactsSerializer().WriteNestFacts(good)
        ser = nf.CNestFactsSerializer()
        ser.WriteInt(300)
        nfprobe.WriteStr(ser, 'left.over')
        self.assertEqual(ser.WriteNestFacts(good), expected)
        ser.WriteInt(7)
        self.assertEqual(ser.SerializeScopesSeenDict(loc(), 1, {}, None), h('80 80'))
        self.assertEqual((ser.fTokens, ser.fWriteBuffer.ToBytes()), ({}, b''))

    def test_constructor_takes_no_arguments(self):
        with self.assertRaises(TypeError):
            nf.CNestFactsSerializer(1)
        ser = nf.CNestFactsSerializer()
        self.assertIsNot(ser.fWriteBuffer, nf.CNestFactsSerializer().fWriteBuffer)


    def test_a_serializer_without_init_raises(self):
        ser = nf.CNestFactsSerializer.__new__(nf.CNestFactsSerializer)
        calls = [lambda: ser.WriteInt(0), lambda: ser.WriteTokens(), lambda: ser.WriteNestFacts(record()),
                 lambda: ser.SerializeScopesSeenDict(loc(), 1, {}, None),
                 lambda: ser.DeserializeScopesSeenDict(loc(), 1, h('81 80 80 80'), None),
                 lambda: nfprobe.WriteStr(ser, 'a.b'), lambda: nfprobe.GetTokenIndex(ser, b'a'),
                 lambda: nfprobe.WriteStrDict(ser, {'a': b'b'}), lambda: nfprobe.Clear(ser),
                 lambda: nfprobe.ReadNestFacts(ser, key(), 1.5, False, b'')]
        for i, call in enumerate(calls):
            with self.subTest(call=i):
                with self.assertRaisesRegex(RuntimeError, r'^CNestFactsSerializer.__init__ has not run$'):
                    call()


class ScopesSeenTest(unittest.TestCase):
    def setUp(self):
        self.ser = nf.CNestFactsSerializer()
        self.own = loc('/own.py')
        self.other = loc('/other.py')
        self.ids = {self.other: 9}
        self.locs = {9: self.other}

    def write(self, d):
        return self.ser.SerializeScopesSeenDict(self.own, 7, d, self.ids.get)

    def back(self, data):
        return self.ser.DeserializeScopesSeenDict(self.own, 7, data, self.locs.get)

    def test_example(self):
        data = self.write({(self.own, 'A'): 1700000000.5})
        self.assertEqual(data, h('81 81 2a 81 87 81 40 40 40 48 40 71 4f 55 59 47 c4'))
        self.assertEqual(self.back(data), {(self.own, b'*'): 1700000000.5})

    def test_none_and_empty(self):
        self.assertEqual(self.write(None), b'')
        self.assertEqual(self.write({(OtherLocation('file:///x.py'), 'A'): 5.0}), h('80 80'))
        self.assertIsNone(self.back(b''))
        self.assertIsNone(self.back(None))
        self.assertEqual(self.back(h('80 80')), {})

    def test_one_entry_per_location(self):
        data = self.write({(self.own, 'A'): 5.0, (self.other, 'X'): 3, (self.own, 'B'): 6.0})
        self.assertEqual(self.back(data), {(self.own, b'*'): 6.0, (self.other, b'*'): 3.0})
        # The own location keeps its first place: file id 7 comes first.
        self.assertEqual(data[:7], h('81 81 2a 82 87 81 40'))

    def test_marker_times_keep_their_bits(self):
        for t in (-1.0, 0.0, 1.0, -100.0, 2.5e-300, float('inf')):
            data = self.write({(self.own, ''): t})
            back = self.back(data)[(self.own, b'*')]
            self.assertEqual(struct.pack('<d', back), struct.pack('<d', t), t)

    def test_unknown_and_foreign_locations(self):
        stranger = OtherLocation('file:///s.py')
        data = self.write({(self.own, 'A'): 2.0, (self.other, 'B'): 3.0})
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            back = self.ser.DeserializeScopesSeenDict(self.own, 7, data, lambda i: None)
        self.assertEqual(back, {(self.own, b'*'): 2.0})
        self.assertEqual(out.getvalue(), 'The loc is None when Deserializing seen dict: 9\n')
        self.assertEqual(self.ser.DeserializeScopesSeenDict(self.own, 7, data, lambda i: stranger),
                         {(self.own, b'*'): 2.0})

    def test_bad_input(self):
        with self.assertRaises(TypeError):
            self.write({'not a tuple': 1.0})
        with self.assertRaises(ValueError):
            self.write({(self.own, 'A', 'extra'): 1.0})
        if __debug__:
            with self.assertRaises(AssertionError):
                self.ser.SerializeScopesSeenDict(self.own, 7, {(self.other, 'A'): 2.0}, lambda l: None)
        with self.assertRaises(OverflowError):
            self.ser.SerializeScopesSeenDict(self.own, 7, {(self.other, 'A'): 2.0}, lambda l: -1)
        with self.assertRaises(OverflowError):
            self.ser.SerializeScopesSeenDict(self.own, -1, {}, None)
        with self.assertRaises(ValueError):
            self.back(h('81 81 2a 85'))
        self.assertEqual((self.ser.fTokens, self.ser.fWriteBuffer.ToBytes()), ({}, b''))


class ReaderTest(unittest.TestCase):
    """The reader of the record bytes refuses, with ValueError, what would
    make it read past the bytes or size anything by a count read from them."""

    def test_refusals(self):
        from duderuro import octetpool
        r = octetpool.CEncodedOctetPoolReader()
        with self.assertRaises(ValueError):
            r.InitWithBytes(None)
        with self.assertRaises(ValueError):
            r.ReadInt()  # nothing to read after a refused start
        r.InitWithBytes(h('80 7f 7f 7f 7f cf'))  # a Dict count of about 2**30 in 5 bytes
        with self.assertRaises(ValueError):
            r.ReadStrDictInto({}, 1)
        r.InitWithBytes(h('81 81 61 80 80 80'))
        with self.assertRaises(ValueError):
            r.ReadTokenizedBytes()  # the Str never ends
        r.InitWithBytes(h('81 82 ff fe 81 81 81 81'))
        with self.assertRaises(ValueError):
            r.ReadStrDictInto({}, 1)  # a key that is not UTF-8

    def test_read_str_dict(self):
        from duderuro import octetpool
        r = octetpool.CEncodedOctetPoolReader()
        r.InitWithBytes(h('82 81 6b 81 76 80 81 81 83 81 81 81'))  # tokens k, v; Dicts {}, {k: v}, {k: k}
        self.assertIsNone(r.ReadStrDict())
        self.assertEqual(r.ReadStrDict(), {'k': b'v'})
        self.assertEqual(r.ReadStrDict(values_as_bytes=False), {'k': 'k'})
        with self.assertRaises(ValueError):
            r.ReadStrDict()


class BrokenBytesTest(unittest.TestCase):
    """Truncated and corrupted bytes give None (records) or ValueError
    (scopes seen), never a crash or a half-built result."""

    def sample_record(self):
        return record(scope_ibytes=b':cC(Base, mod.Other)', incomplete=True,
                      type_equivs={'x': b':n1;:O(os.path.join(a, b))', 'é': b':tstr|0|: \xc3\xa9'},
                      domains={'x': b'int;str'}, inst_type_equivs={'a': b':n3'}, inst_domains={'a': b'List[int]'},
                      does_not_exist=True)

    def test_truncated_records(self):
        ser = nf.CNestFactsSerializer()
        r = self.sample_record()
        data = ser.WriteNestFacts(r)
        self.assertEqual(fields(read(ser, r.key, data)), fields(r))
        for n in range(len(data)):
            self.assertIsNone(read(ser, r.key, data[:n]), n)
        self.assertIsNone(read(ser, r.key, None))
        with self.assertRaises(TypeError):
            read(ser, r.key, 'text')

    def test_malformed_records(self):
        ser = nf.CNestFactsSerializer()
        k = key()
        cases = [
            h('7f 7f 7f 7f 7f 7f 7f 7f 7f 7f d0'),  # an Int past 64 bits
            h('81 81 61 83'),                       # token 1 of a one-token table
            h('bf'),                                # 63 tokens in no bytes
            h('81 85 61'),                          # a token longer than the bytes left
            h('80 81 ff'),                          # a Dict count beyond the bytes left
            h('81 82 ff fe 81 81 81 81 80 80 80 80'),  # a key that is not UTF-8
            h('10'),                                # a byte that starts no Int
            h('81 81 61 81 7f 7f'),                 # an Int cut short
        ]
        for data in cases:
            with self.subTest(data=data.hex(' ')):
                self.assertIsNone(read(ser, k, data))

    def test_corrupted_records_and_scopes_seen(self):
        ser = nf.CNestFactsSerializer()
        r = self.sample_record()
        good = ser.WriteNestFacts(r)
        own, other = loc('/own.py'), loc('/other.py')
        seen = ser.SerializeScopesSeenDict(own, 1, {(own, 'A'): 2.0, (other, 'B'): 3.0}, {other: 2}.get)
        rng = random.Random(31)
        for _ in range(3000):
            bad = bytearray(good)
            for _ in range(rng.randint(1, 3)):
                bad[rng.randrange(len(bad))] = rng.randrange(256)
            back = read(ser, r.key, bytes(bad[:rng.randint(0, len(bad))] if rng.random() < 0.3 else bad))
            self.assertTrue(back is None or isinstance(back, nf.CNestFacts))
            bad_seen = bytearray(seen)
            bad_seen[rng.randrange(len(bad_seen))] = rng.randrange(256)
            try:
                with contextlib.redirect_stdout(io.StringIO()):
                    out = ser.DeserializeScopesSeenDict(own, 1, bytes(bad_seen[:rng.randint(1, len(bad_seen))]),
                                                        {2: other}.get)
            except ValueError:
                continue
            self.assertIsInstance(out, dict)
        # The serializer still works after all of it.
        self.assertEqual(ser.WriteNestFacts(r), good)


if __name__ == '__main__':
    unittest.main()
