"""Objects whose __init__ never ran or raised: every method of every class,
each called in a forked child, raises (no signal, no SystemError); wrong
arguments raise TypeError and AttributeError as the siblings' do."""

import unittest

import halfmade
from duderuro import deducer


class HalfMadeTest(unittest.TestCase):

    def test_every_method_raises(self):
        self.assertEqual(halfmade.sweep(deducer), [])

    def test_wrong_arguments_of_an_unmade_engine(self):
        cls = deducer.CNativeDeducerImpl
        engine = cls.__new__(cls)
        cases = [(lambda: engine._AddResolvedsForClassInfoBytes(None, None, None), TypeError),
                 (lambda: engine._AddResolvedsForTypeHint(None, None, None), TypeError),
                 (lambda: engine._ResolveUsingLookupName(None, None), AttributeError)]
        for call, error in cases:
            with self.subTest(error=error), self.assertRaises(error):
                call()


if __name__ == '__main__':
    unittest.main()
