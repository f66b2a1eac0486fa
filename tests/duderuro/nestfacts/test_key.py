"""CNestFactsKey: interned texts, equality and hash by identity of the five
fields, no ordering, the text form, the constructor's and NestFactsKey's type
checks and _Init's assertions."""
import unittest

import nfprobe
from duderuro import nestfacts as nf
from nestfacts_support import loc

OPTIMIZED_TOO = True


def text(s):
    """An equal str that is a different object."""
    return ''.join(list(s))


class KeyEqualityTest(unittest.TestCase):
    def test_equal_texts_give_equal_keys(self):
        a, b = loc('/a.py'), loc('/b.py')
        k1 = nf.CNestFactsKey(a, text('C.f'), text(':primary'), b, text('C'))
        k2 = nf.NestFactsKey(a, text('C.f'), text(':primary'), b, text('C'))
        k3 = nfprobe.NestFactsKey(a, text('C.f'), text(':primary'), b, text('C'))
        self.assertIs(k1.for_scope, k2.for_scope)
        for other in (k2, k3):
            self.assertTrue(k1 == other)
            self.assertFalse(k1 != other)
            self.assertEqual(hash(k1), hash(other))
        self.assertEqual(len({k1, k2, k3}), 1)
        self.assertEqual({k1: 'v'}[k3], 'v')

    def test_hash_is_that_of_the_field_tuple(self):
        k = nf.CNestFactsKey(loc(), 'A', ':x', None, None)
        self.assertEqual(hash(k), hash((k.for_loc, k.for_scope, k.scan_name, k.scanned_loc, k.scanned_scope)))

    def test_hash_follows_the_fields_after_init_runs_again(self):
        k = nf.CNestFactsKey(loc('/a.py'), 'A', ':x', None, None)
        first = hash(k)
        k.__init__(loc('/b.py'), 'B', ':y', loc('/c.py'), 'C')
        fields = (k.for_loc, k.for_scope, k.scan_name, k.scanned_loc, k.scanned_scope)
        self.assertNotEqual(hash(k), first)
        self.assertEqual(hash(k), hash(fields))
        self.assertEqual({k: 1}[nf.CNestFactsKey(*fields)], 1)

    def test_hash_asks_a_location_subclass_each_time(self):
        class Rehashed(type(loc())):
            calls = 0

            def __hash__(self):
                Rehashed.calls += 1
                return Rehashed.calls

        where = Rehashed('file:///src/rehashed.py')
        k = nf.CNestFactsKey(where, 'A', None, None, None)
        hashes = [hash(k) for _ in range(3)]
        self.assertEqual(Rehashed.calls, 3)
        self.assertEqual(len(set(hashes)), 3)

    def test_locations_compare_by_identity(self):
        class OtherLocation(type(loc())):
            pass
        a = loc('/same.py')
        b = OtherLocation(a.fUrl)  # equal by URL, another object
        self.assertEqual(a, b)
        self.assertIsNot(a, b)
        self.assertNotEqual(nf.CNestFactsKey(a, 'A', None, None, None), nf.CNestFactsKey(b, 'A', None, None, None))

    def test_one_differing_field(self):
        base = dict(for_loc=loc('/a.py'), for_scope='A', scan_name=':s', scanned_loc=loc('/b.py'),
                    scanned_scope='B')
        k = nf.CNestFactsKey(**base)
        for name, value in (('for_loc', loc('/c.py')), ('for_scope', 'Z'), ('scan_name', ':t'),
                            ('scan_name', None), ('scanned_loc', None), ('scanned_scope', None)):
            with self.subTest(name=name, value=value):
                other = nf.CNestFactsKey(**dict(base, **{name: value}))
                self.assertNotEqual(k, other)
                self.assertTrue(k != other)

    def test_non_keys(self):
        k = nf.CNestFactsKey(loc(), '', None, None, None)
        for other in (None, (), (k.for_loc, '', None, None, None), 5, 'x'):
            self.assertFalse(k == other)
            self.assertTrue(k != other)
        self.assertTrue(k == k)
        self.assertFalse(k != k)

    def test_no_ordering(self):
        k1 = nf.CNestFactsKey(loc('/a.py'), 'A', None, None, None)
        k2 = nf.CNestFactsKey(loc('/b.py'), 'A', None, None, None)
        for op in ('__lt__', '__gt__', '__ge__', '__le__'):
            self.assertIs(getattr(k1, op)(k2), NotImplemented, op)
        with self.assertRaises(TypeError):
            sorted([k2, k1])

    def test_fields_are_read_only(self):
        k = nf.CNestFactsKey(loc(), 'A', None, None, None)
        with self.assertRaises(AttributeError):
            k.for_scope = 'B'

    def test_repr(self):
        a = loc('/r.py')
        self.assertEqual(repr(nf.CNestFactsKey(a, '', None, None, None)),
                         "CNestFactsKey(%r, '', None, None, None)" % (a,))


class KeyTypeChecksTest(unittest.TestCase):
    def test_constructor_texts(self):
        for args, got in (((loc(), 5, None, None, None), 'int'), ((loc(), 'A', b':s', None, None), 'bytes'),
                          ((loc(), 'A', None, None, 1.5), 'float')):
            with self.assertRaises(TypeError) as cm:
                nf.CNestFactsKey(*args)
            self.assertEqual(str(cm.exception), 'Expected str, got %s' % got)

    def test_nestfactskey_names_the_argument(self):
        for args, name in (((loc(), 5, None, None, None), 'for_scope'), ((loc(), 'A', 3, None, None), 'scan_name'),
                           ((loc(), 'A', None, None, b'x'), 'scanned_scope')):
            with self.assertRaises(TypeError) as cm:
                nf.NestFactsKey(*args)
            self.assertIn("Argument '%s' has incorrect type (expected str" % name, str(cm.exception))

    def test_argument_count(self):
        with self.assertRaises(TypeError):
            nf.CNestFactsKey(loc(), 'A', None, None)
        with self.assertRaises(TypeError):
            nf.NestFactsKey(loc(), 'A', None, None, None, None)

    def test_init_checks(self):
        cases = [(None, 'A', None, None, None), (loc(), 'A', 'primary', None, None), (loc(), ':A', None, None, None),
                 (loc(), 'A', None, 'not a location', None), ('file:///a.py', 'A', None, None, None)]
        for args in cases:
            with self.subTest(args=args):
                if __debug__:
                    with self.assertRaises(AssertionError):
                        nf.CNestFactsKey(*args)
                    with self.assertRaises(AssertionError):
                        nf.NestFactsKey(*args)
                else:
                    k = nf.CNestFactsKey(*args)
                    self.assertIs(k.for_loc, args[0])
                    self.assertEqual(k.scan_name, args[2])

    def test_none_scope_fails_to_intern(self):
        with self.assertRaises(AssertionError if __debug__ else TypeError):
            nf.NestFactsKey(loc(), None, None, None, None)
        if not __debug__:
            with self.assertRaises(TypeError):
                nfprobe.NestFactsKey(loc(), None, None, None, None)


if __name__ == '__main__':
    unittest.main()
