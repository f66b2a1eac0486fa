"""Module-level names of real library modules bound once to a call of a
class or function of their own module, resolved end to end on the records
of the modules' text with the real call matching, against the runtime after
a real import: the answer holds the instance of the value's type (matched
by file and qualified name)."""
import unittest

from duderuro import namefacts as nf
from library_support import MODULES, LibraryEnvironment, called_names, instance_of_type

# Modules with names bound to calls of their own classes and functions.
CALLING = ('random', 'reprlib', 'uuid', 'dis', 'logging', 'dataclasses', 'xml.dom.minidom', 'sysconfig', 'subprocess')


class CallOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = LibraryEnvironment(calls=True, modules=MODULES + CALLING)

    @classmethod
    def tearDownClass(cls):
        cls.lib.close()

    def test_names_bound_to_calls(self):
        engine = self.lib.env.engine
        loaded = {loc for _, loc, _ in self.lib.modules} | {self.lib.env.builtins_loc}
        checked = 0
        for module, loc, tree in self.lib.modules:
            for name, value in called_names(tree, module):
                expected = instance_of_type(value, self.lib.env.builtins_loc)
                if expected is None or expected.loc not in loaded:
                    continue
                checked += 1
                with self.subTest(module=module.__name__, name=name, type=type(value).__qualname__):
                    ctx = engine.NewContext()
                    got = engine.Resolve(nf.FullyScopedName(loc, '', name), ctx)
                    ctx.Done()
                    self.assertIn(expected, got)
        self.assertGreaterEqual(checked, 20)


if __name__ == '__main__':
    unittest.main()
