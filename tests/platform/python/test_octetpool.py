"""duderuro.octetpool: the buffer, its pool and the reader of encoded bytes."""

import random
import unittest

from duderuro import octetpool


def Int(v):
    if v < 128:
        return bytes([0x80 + v])
    out = bytearray()
    while v >= 64:
        out.append(0x40 + (v & 0x3F))
        v >>= 6
    out.append(0xC0 + v)
    return bytes(out)


class WritableTest(unittest.TestCase):

    def test_writes_in_order(self):
        pool = octetpool.CWritableOctetPool()
        pool.WriteBytes(b'ab')
        pool.WriteStr('é')
        pool.WriteObject('x')
        pool.WriteObject(b'\x00y')
        pool.WriteSingleByte(255)
        self.assertEqual(pool.ToBytes(), b'ab\xc3\xa9x\x00y\xff')
        pool.Reset()
        self.assertEqual(pool.ToBytes(), b'')

    def test_grows(self):
        pool = octetpool.CWritableOctetPool()
        for i in range(1000):
            pool.WriteStr('%d,' % i)
        self.assertEqual(pool.ToBytes(), ''.join('%d,' % i for i in range(1000)).encode())

    def test_refusals_write_nothing(self):
        pool = octetpool.CWritableOctetPool()
        cases = [(pool.WriteBytes, 'str'), (pool.WriteStr, b'bytes'), (pool.WriteObject, 3),
                 (pool.WriteSingleByte, 256), (pool.WriteStr, '\ud800')]
        for op, arg in cases:
            with self.subTest(op=op.__name__, arg=arg):
                with self.assertRaises((TypeError, ValueError, UnicodeEncodeError)):
                    op(arg)
        self.assertEqual(pool.ToBytes(), b'')


    def test_classes_take_no_arguments(self):
        for cls in (octetpool.CWritableOctetPool, octetpool.CEncodedOctetPoolReader):
            for args, kwargs in [((1,), {}), ((), {'size': 1})]:
                with self.subTest(cls=cls.__name__, args=args, kwargs=kwargs):
                    with self.assertRaises(TypeError):
                        cls(*args, **kwargs)


class PoolTest(unittest.TestCase):

    def test_release_empties_and_reuses(self):
        a = octetpool.ObtainWritableOctetPool()
        a.WriteStr('left over')
        octetpool.ReleaseWritableOctetPool(a)
        b = octetpool.ObtainWritableOctetPool()
        self.assertIs(a, b)
        self.assertEqual(b.ToBytes(), b'')
        c = octetpool.ObtainWritableOctetPool()
        self.assertIsNot(c, b)
        octetpool.ReleaseWritableOctetPool(b)
        octetpool.ReleaseWritableOctetPool(c)

    def test_release_after_failed_write(self):
        a = octetpool.ObtainWritableOctetPool()
        a.WriteStr('kept')
        with self.assertRaises(TypeError):
            a.WriteStr(None)
        self.assertIsNone(octetpool.ReleaseWritableOctetPool(a))
        self.assertEqual(octetpool.ObtainWritableOctetPool().ToBytes(), b'')

    def test_release_refuses_other_objects(self):
        with self.assertRaises(TypeError):
            octetpool.ReleaseWritableOctetPool(b'x')

    def test_native_table(self):
        self.assertEqual(sorted(octetpool.__native_table__),
                         ['ObtainWritableOctetPool', 'ReleaseWritableOctetPool'])


class ReaderTest(unittest.TestCase):

    def Encoded(self):
        # Tokens: 0 "a", 1 ".", 2 "b", 3 "k"; body: Int 300, Str "a.b", Dict {"k": "a"}.
        table = Int(4) + b''.join(Int(len(t)) + t for t in (b'a', b'.', b'b', b'k'))
        body = Int(300) + Int(0) + Int(2) + Int(5) + Int(1) + Int(7) + Int(1)
        return table + body

    def test_reads_ints_strs_and_dicts(self):
        r = octetpool.CEncodedOctetPoolReader()
        r.InitWithBytes(self.Encoded())
        self.assertEqual(r.ReadInt(), 300)
        self.assertEqual(r.ReadTokenizedBytes(), b'a.b')
        d = {}
        r.ReadStrDictInto(d, 1)
        self.assertEqual(d, {'k': b'a'})
        with self.assertRaises(ValueError):
            r.ReadInt()

    def test_large_ints_keep_64_bits(self):
        r = octetpool.CEncodedOctetPoolReader()
        r.InitWithBytes(Int(0) + Int(2 ** 64 - 2))
        self.assertEqual(r.ReadInt(), 2 ** 64 - 2)

    def test_dict_values_as_str_by_keyword(self):
        r = octetpool.CEncodedOctetPoolReader()
        r.InitWithBytes(self.Encoded())
        r.ReadInt()
        r.ReadTokenizedBytes()
        d = {}
        r.ReadStrDictInto(d=d, values_as_bytes=0)
        self.assertEqual(d, {'k': 'a'})

    def test_failures(self):
        r = octetpool.CEncodedOctetPoolReader()
        with self.assertRaises(ValueError):
            r.ReadInt()
        with self.assertRaises(TypeError):
            r.InitWithBytes('text')
        with self.assertRaises(ValueError):
            r.InitWithBytes(b'\x10')
        r.InitWithBytes(Int(1) + Int(1) + b'a' + Int(9))
        with self.assertRaises(ValueError):
            r.ReadTokenizedBytes()

    def test_a_key_starting_the_reader_again_mid_dict_is_refused(self):
        r = octetpool.CEncodedOctetPoolReader()
        attempts = []

        class Clash(str):
            # Compared with the read key "k": tries to start the reader again.
            def __hash__(self):
                return hash('k')

            def __eq__(self, other):
                for data in (b'\x10', Int(0)):  # refused bytes, then good ones
                    try:
                        r.InitWithBytes(data)
                        attempts.append(None)
                    except Exception as e:
                        attempts.append(type(e))
                return False

        r.InitWithBytes(self.Encoded())
        r.ReadInt()
        r.ReadTokenizedBytes()
        d = {Clash('x'): 0}
        r.ReadStrDictInto(d, 1)
        # The runtime may compare more than once; every attempt is refused.
        self.assertGreaterEqual(len(attempts), 2)
        self.assertEqual(set(attempts), {RuntimeError})
        self.assertEqual([v for k, v in d.items() if type(k) is str], [b'a'])
        with self.assertRaises(ValueError):
            r.ReadInt()
        r.InitWithBytes(Int(0) + Int(5))  # free to start again after the read
        self.assertEqual(r.ReadInt(), 5)

    def test_an_int_at_the_end_fails_alike(self):
        # After the last Int, or in the middle of a long one: the same error.
        r = octetpool.CEncodedOctetPoolReader()
        cases = [(Int(0), 0), (Int(0) + Int(5), 1), (Int(0) + b'\x40', 0), (Int(0) + Int(5) + b'\x7f', 1)]
        for data, good in cases:
            with self.subTest(data=data):
                r.InitWithBytes(data)
                for _ in range(good):
                    r.ReadInt()
                with self.assertRaises(ValueError) as cm:
                    r.ReadInt()
                self.assertEqual(str(cm.exception), 'encoded bytes end too early at byte %d' % (1 + good))

    @staticmethod
    def OneTokenDict(pairs):
        # Each key and value one token of its own: a Dict of the pairs in order.
        tokens = [t for pair in pairs for t in pair]
        table = Int(len(tokens)) + b''.join(Int(len(t)) + t for t in tokens)
        return table + Int(len(pairs)) + b''.join(Int(2 * n + 1) for n in range(len(tokens)))

    def test_keys_read_again_decode_alike(self):
        # Keys as str, the same bytes read again and again (and among many
        # others), each key giving the text of its bytes whether ASCII or not,
        # short or long; bytes that are no UTF-8 refuse every time.
        keys = [b'k', b'self', b'x' * 64, b'y' * 65, b'\xc3\xa9t\xc3\xa9', b'', b'a\x00b', b'__init__']
        many = [b'name%d' % i for i in range(10000)]
        r = octetpool.CEncodedOctetPoolReader()
        for round_ in range(3):
            for batch in (keys, many, keys[::-1]):
                with self.subTest(round=round_, first=batch[0]):
                    pairs = [(k, b'v' + k) for k in batch]
                    for read in ('into', 'new'):
                        r.InitWithBytes(self.OneTokenDict(pairs))
                        d = {}
                        if read == 'into':
                            r.ReadStrDictInto(d, 1)
                        else:
                            d = r.ReadStrDict(1)
                        self.assertEqual(d, {k.decode(): b'v' + k for k in batch})
                        self.assertEqual({type(k) for k in d}, {str})
            for bad in (b'\xff', b'\xc3', b'ok\xc3('):
                with self.subTest(round=round_, bad=bad):
                    r.InitWithBytes(self.OneTokenDict([(bad, b'v')]))
                    with self.assertRaises(UnicodeDecodeError):
                        r.ReadStrDictInto({}, 1)

class ReaderFuzz(unittest.TestCase):
    """Mutated encoded bytes read by random sequences of reads: each read
    gives its value or ValueError, never a crash."""

    def test_mutated_bytes(self):
        rng = random.Random(99)
        good = ReaderTest.Encoded(None)
        r = octetpool.CEncodedOctetPoolReader()
        reads = [r.ReadInt, r.ReadTokenizedBytes, lambda: r.ReadStrDict(rng.randrange(2)),
                 lambda: r.ReadStrDictInto({}, rng.randrange(2))]
        values = 0
        for _ in range(3000):
            bad = bytearray(good)
            for _ in range(rng.randint(1, 3)):
                bad[rng.randrange(len(bad))] = rng.randrange(256)
            if rng.random() < 0.3:
                del bad[rng.randrange(len(bad)):]
            try:
                r.InitWithBytes(bytes(bad))
            except ValueError:
                continue
            for _ in range(rng.randint(1, 5)):
                try:
                    rng.choice(reads)()
                    values += 1
                except ValueError:
                    break
        self.assertGreater(values, 300)  # the fuzz reads values, not only refusals

if __name__ == '__main__':
    unittest.main()
