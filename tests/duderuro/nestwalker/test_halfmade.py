"""Objects whose __init__ never ran or raised: every method of every class,
each called in a forked child, raises (no signal, no SystemError)."""

import unittest

import halfmade
from duderuro import nestwalker


class HalfMadeTest(unittest.TestCase):

    def test_every_method_raises(self):
        self.assertEqual(halfmade.sweep(nestwalker), [])

    def test_standard_module_names_of_an_unmade_scanner(self):
        cls = nestwalker.CSingleScopePrimaryScanner
        with self.assertRaisesRegex(RuntimeError, '^the scanner is not initialised$'):
            cls.__new__(cls)._AddStandardModuleNames()


if __name__ == '__main__':
    unittest.main()
