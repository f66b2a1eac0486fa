"""Objects whose __init__ never ran or raised: every method of every class,
each called in a forked child, raises (no signal, no SystemError)."""

import unittest

import halfmade
from duderuro import applyreason as ar
from duderuro import srctools


class HalfMadeTest(unittest.TestCase):

    def test_every_method_raises(self):
        self.assertEqual(halfmade.sweep(ar), [])

    def test_match_data_not_initialised(self):
        data = ar._CCallableMatchData.__new__(ar._CCallableMatchData)
        overload = ar._COverload.__new__(ar._COverload)
        arg = srctools.CArgTextInfo.__new__(srctools.CArgTextInfo)
        for call in (lambda: data.SliceArgsMatch(overload, None), lambda: data.GetPerOverloadData(overload),
                     lambda: data._ResolveInvokeArg(arg, None)):
            with self.assertRaisesRegex(RuntimeError, '^the call match data is not initialised$'):
                call()


if __name__ == '__main__':
    unittest.main()
