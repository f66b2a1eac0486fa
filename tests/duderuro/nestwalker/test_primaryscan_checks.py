"""The checks of the name tables that run only with the interpreter's
assertions: a name of None in __AddPerName and a key that is not a str in
the finalisation; without assertions the scan goes on along the path after
them. Runs in both modes."""
import unittest

from duderuro import nestwalker as nw
from nestwalker_support import ScanEnvironment

OPTIMIZED_TOO = True

P = '_CSingleScopePrimaryScanner__'


class AssertionChecks(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment()
        self.loc, _ = self.env.source('x = 1\n')
        self.s = nw.CSingleScopePrimaryScanner(self.loc, 'f')
        self.addCleanup(self.s.destroy)

    def tearDown(self):
        self.env.close()

    def test_name_of_none(self):
        add = getattr(self.s, P + 'AddPerName')
        d = {}
        if __debug__:
            with self.assertRaises(AssertionError) as caught:
                add(d, None, b':yint')
            self.assertEqual(str(caught.exception), "name is None for b':yint' in %r: f|0|" % (self.loc,))
        else:
            with self.assertRaises(AttributeError):
                add(d, None, b':yint')
        self.assertEqual(d, {})

    def test_key_that_is_not_text(self):
        finalize = getattr(self.s, P + 'FinalizeNameDict')
        table = {1: {b'b', b'a'}, 'n': b'x'}
        if __debug__:
            with self.assertRaises(AssertionError):
                finalize(table, None, None, None)
        else:
            finalize(table, None, None, None)
            self.assertEqual(table, {1: b'a;b', 'n': b'x'})

    def test_hint_term_after_an_existing_value_in_both_modes(self):
        finalize = getattr(self.s, P + 'FinalizeNameDict')
        table = {}
        finalize(table, {'a[0][1]': b'2'}, {'a[0][1]': b'3'}, {'a[0][1]': b'2'})
        self.assertEqual(table, {'a[0][1]': b':n2;:g3;:H2'})


if __name__ == '__main__':
    unittest.main()
