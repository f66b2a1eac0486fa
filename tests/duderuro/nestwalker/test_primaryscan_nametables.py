"""The name tables of the single-scope primary scanner through their Python
faces: the subscript rule and the growth of values in __AddPerName, first
uses in _AddToFirstDict, the attributes of the instance, and the
finalisation of a table with its first-use tables."""
import time
import unittest

from duderuro import nestwalker as nw
from nestwalker_support import ScanEnvironment

P = '_CSingleScopePrimaryScanner__'


class NameTables(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment()
        self.loc, _ = self.env.source('class C:\n    def m(self):\n        pass\n')
        self.s = nw.CSingleScopePrimaryScanner(self.loc, '')
        self.addCleanup(self.s.destroy)
        self.add = getattr(self.s, P + 'AddPerName')
        self.finalize = getattr(self.s, P + 'FinalizeNameDict')

    def tearDown(self):
        self.env.close()

    def test_subscript_rule(self):
        cases = [
            ('x', {'x'}),
            ('a[0]', {'a[0]', 'a[]'}),
            ('a[]', {'a[]'}),
            ('a[b[0]]', {'a[b[0]]', 'a[]'}),
            ('f(x)[0]', {'f(x)[0]', 'f(x)[]'}),
            ("a[']']", {"a[']']", 'a[]'}),
            ('a[0].b', set()),
            ('a[0][1]', set()),
            ('a[0', set()),
        ]
        for name, keys in cases:
            with self.subTest(name=name):
                d = {}
                self.assertIsNone(self.add(d, name, b':tint|0|: 1 :L2'))
                self.assertEqual(set(d), keys)
                for key in keys:
                    self.assertEqual(d[key], b':tint|0|: 1 :L2')

    def test_values_grow_into_sets(self):
        d = {}
        self.add(d, 'a', b'x :L1')
        self.assertEqual(d, {'a': b'x :L1'})
        self.add(d, 'a', b'x :L1')
        self.assertEqual(d, {'a': {b'x :L1'}})
        self.add(d, 'a', b'x :L2')
        self.add(d, 'a', b':C(y) :L2')
        self.assertEqual(d, {'a': {b'x :L1', b'x :L2', b':C(y) :L2'}})
        self.finalize(d, None, None, None)
        self.assertEqual(d, {'a': b':C(y) :L2;x :L1;x :L2'})

    def test_finalisation(self):
        cases = [
            # table, first set, first read, first hint -> final table
            ({'a': b'x :L3'}, {'a': b'3'}, {'a': b'5'}, {}, {'a': b'x :L3;:n3;:g5'}),
            ({'a': {b'b', b':a0'}}, {}, {}, {}, {'a': b':a0;b'}),
            ({}, {}, {'r': b'7'}, {}, {'r': b':g7'}),
            ({}, {'s': b'2'}, {}, {}, {'s': b':n2'}),
            ({}, {'s': b'2'}, {'s': b'7'}, {}, {'s': b':n2;:g7'}),
            ({'p': b':a0'}, {'p': '-1'}, {}, {}, {'p': b':a0;:n-1'}),
            ({}, {'__name__': -1}, None, {}, {'__name__': b':n-1'}),
            ({}, {}, {}, {'h': b'4'}, {'h': b':H4'}),
            ({'h': b':yint :L4'}, {}, {}, {'h': b'4'}, {'h': b':yint :L4;:H4'}),
            # a name whose infos were all refused and that was also bound
            # keeps every term
            ({}, {'a[0].b': b'1'}, {}, {'a[0].b': b'1'}, {'a[0].b': b':n1;:H1'}),
            ({}, {b'k': b'0'}, {}, None, {'k': b':n0'}),
        ]
        for table, first_set, first_get, hints, want in cases:
            with self.subTest(table=table, first_set=first_set, first_get=first_get, hints=hints):
                self.assertIsNone(self.finalize(table, first_set, first_get, hints))
                self.assertEqual(table, want)

    def test_first_use_tables_keep_the_names_without_equivalences(self):
        table, first_set, first_get = {'a': b'x :L0'}, {'a': b'0', 'b': b'1'}, {'a': b'2', 'c': b'3'}
        self.finalize(table, first_set, first_get, None)
        self.assertEqual(first_set, {'b': b'1'})
        self.assertEqual(first_get, {'c': b'3'})
        self.assertEqual(list(table), ['a', 'b', 'c'])

    def test_first_use_keeps_the_first_index(self):
        d = {}
        self.s._AddToFirstDict('n', d)
        self.s._AddToFirstDict(b'n', d)
        self.s._AddToFirstDict(b'm', d)
        self.assertEqual(d, {'n': b'0', 'm': b'0'})

    def test_bad_values(self):
        cases = [
            (lambda: self.add({}, 3, b'x'), TypeError, 'name'),
            (lambda: self.add({}, 'a', 'x'), TypeError, 'single_equiv'),
            (lambda: self.add([], 'a', b'x'), TypeError, 'by_name_dict'),
            (lambda: self.finalize({'a': b'x'}, {'a': 1.5}, None, None), ValueError, 'Not bytes or unicode'),
            (lambda: self.finalize({}, {'a': 'one'}, None, None), ValueError, 'one'),
            (lambda: getattr(self.s, P + 'ProcessSingleInfoStr')('a', 'x'), TypeError, 'ibytes'),
            (lambda: self.s._AddToFirstDict('a', []), TypeError, 'first_dict'),
        ]
        for call, error, text in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(error, text):
                    call()

    def test_attributes_of_the_instance(self):
        method = nw.CSingleScopePrimaryScanner(self.loc, 'C.m')
        self.addCleanup(method.destroy)
        self.assertIs(method.Scan(time.time() + 5), nw.kFinishedScanning)
        cases = [('self.x', 'x'), ('self.x.y', None), ('self.a[x.y]', None), ('self.a[0]', 'a[0]'),
                 ('other.x', None), ('self', None), ('selfish.x', None)]
        for name, want in cases:
            with self.subTest(name=name):
                self.assertEqual(method._GetInstAttribName(name), want)
        self.assertIsNone(self.s._GetInstAttribName('self.x'))  # not a method


if __name__ == '__main__':
    unittest.main()
