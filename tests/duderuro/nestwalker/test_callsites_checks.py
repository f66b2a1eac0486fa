"""The asserted preconditions of the call-site operations: with assertions
on a broken one raises AssertionError; under -O the operations go on."""
import unittest

from duderuro import namefacts as nf
from callsite_support import ArgsOnly, CallSiteEnvironment

OPTIMIZED_TOO = True


class Preconditions(unittest.TestCase):

    def setUp(self):
        self.env = CallSiteEnvironment()
        self.addCleanup(self.env.close)
        self.loc = self.env.write('mod.py', 'def f(a):\n    pass\ndef g():\n    f(1)\n')
        self.env.primary(self.loc)
        self.s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(self.s.destroy)

    def check(self, call, optimized):
        """AssertionError with assertions; else `optimized(result)` holds."""
        if __debug__:
            with self.assertRaises(AssertionError):
                call()
        else:
            self.assertTrue(optimized(call()))

    def test_a_call_item_of_another_kind(self):
        for ibytes in (b':n1', b'(1)'):
            with self.subTest(ibytes=ibytes):
                self.check(lambda: self.s._ScanCalledName('f', ibytes, self.env.context()),
                           lambda r: r in (True, False))

    def test_blanks_around_an_argument_text(self):
        self.check(lambda: self.s._GetInfoBytesForResolvedArgText('3 ', None), lambda r: r is None)
        self.check(lambda: self.s._GetInfoBytesForResolvedArgText(' 3', None),
                   lambda r: r is None or isinstance(r, bytes))
        # no blanks: no check
        self.assertEqual(self.s._GetInfoBytesForResolvedArgText('3', None), b':tint|0|:')

    def test_a_plain_equivalent_in_a_reduced_set(self):
        plain = nf.SingleResolvedInfo(b'x.y', self.loc, '', None, -10)
        self.check(lambda: self.s._GetInfoBytesForReducedResolved({plain}), lambda r: r is None)
        own = nf.SingleResolvedInfo(b':dg|0|()', self.loc, '', None, -10)
        self.check(lambda: self.s._GetInfoBytesForReducedResolved({plain, own}),
                   lambda r: r == nf.PrefixWithLocationAndScope(b':dg|0|()', None, ''))


if __name__ == '__main__':
    unittest.main()
