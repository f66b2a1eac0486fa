"""Module-level names of real library modules, resolved end to end on the
records a primary scan builds of their text (and of a small hand-written
builtins stub), against the runtime after a real import: for a name bound
once, unconditionally, at module level, a class gives one class record of
it, a function one def record, an imported module the module record at its
file, and a literal of type T an instance of T. Also the instance-scope
list of each class whose bases lie in its module against `__mro__`."""
import unittest

from deducer_support import EngineEnvironment, record
from duderuro import namefacts as nf
from library_support import BUILTINS_STUB, LibraryEnvironment, checked_names, with_binding_marks
from source_records import SourceRecords
from trelbase import location


class OnLibrary(unittest.TestCase):
    """The library environment, built once for the class."""

    @classmethod
    def setUpClass(cls):
        cls.lib = LibraryEnvironment()

    @classmethod
    def tearDownClass(cls):
        cls.lib.close()


class ModuleNamesOracleTest(OnLibrary):
    def test_module_level_names(self):
        engine = self.lib.env.engine
        kinds = {}
        for module, loc, tree in self.lib.modules:
            for name, kind, value in checked_names(tree, module):
                kinds[kind] = kinds.get(kind, 0) + 1
                with self.subTest(module=module.__name__, name=name, kind=kind):
                    ctx = engine.NewContext()
                    got = engine.Resolve(nf.FullyScopedName(loc, '', name), ctx)
                    ctx.Done()
                    if kind in ('class', 'def'):
                        self.assertEqual(len(got), 1, got)
                        single = next(iter(got))
                        self.assertEqual(single.loc, loc)
                        self.assertEqual(single.GetDefinedScopeName(), name + '|0|')
                        self.assertTrue(single.IsClass() if kind == 'class' else single.IsDef())
                    elif kind == 'module':
                        self.assertEqual(got, {nf.CreateSingleResolvedForModule(location.CreateFromName(value.__file__))})
                    else:
                        self.assertEqual(len(got), 1, got)
                        single = next(iter(got))
                        self.assertTrue(single.IsInstance())
                        self.assertEqual(single.GetClassNameOfInstance(), type(value).__name__ + '|0|')
        # The sample covers every kind.
        self.assertGreater(kinds.get('class', 0), 20)
        self.assertGreater(kinds.get('def', 0), 50)
        self.assertGreater(kinds.get('module', 0), 10)
        self.assertGreater(kinds.get('literal', 0), 10)


class NumberLiteralTest(unittest.TestCase):
    """A number literal's name is an instance of the class the runtime gives
    the literal: a hexadecimal one is an int whether or not a digit of it is
    E (no exponent), an imaginary one, signed or not, a complex."""

    def assertClassesAsTheRuntimeSays(self, texts):
        recs = SourceRecords()
        env = EngineEnvironment(info_cache=recs.cache)
        self.addCleanup(env.close)
        recs.add_source(env.builtins_loc, BUILTINS_STUB)
        loc = location.CreateFromName('/src/numbers.py')
        tree = recs.add_source(loc, ''.join('%s = %s\n' % item for item in texts.items()))
        with_binding_marks(recs, loc, tree)
        for name, text in texts.items():
            ctx = env.engine.NewContext()
            got = env.engine.Resolve(nf.FullyScopedName(loc, '', name), ctx)
            ctx.Done()
            self.assertEqual([s.GetClassNameOfInstance() for s in got], [type(eval(text)).__name__ + '|0|'], text)

    def test_hex_literals_are_ints(self):
        self.assertClassesAsTheRuntimeSays({'X': '0xFFFE', 'Y': '0xFF', 'Z': '0XE'})

    def test_imaginary_literals_are_complex(self):
        self.assertClassesAsTheRuntimeSays(
            {'A': '1j', 'B': '1.5J', 'C': '-2j', 'D': '1e3j', 'E': '0j', 'F': '1_0j', 'G': '0xE', 'H': '1e3'})


class MroOracleTest(OnLibrary):
    def test_instance_lists_follow_the_mro(self):
        engine = self.lib.env.engine
        recs = self.lib.recs
        checked = 0
        for module, loc, tree in self.lib.modules:
            local = {name: value for name, kind, value in checked_names(tree, module) if kind == 'class'}
            for name in local:
                recs.records[(loc, name + '|0|:')] = record(loc, name + '|0|:')
            for name, cls in local.items():
                inside = [c for c in cls.__mro__ if c.__module__ == module.__name__]
                outside = [c for c in cls.__mro__[:-1] if c.__module__ != module.__name__]
                if outside or any(c.__name__ not in local or local[c.__name__] is not c for c in inside):
                    continue
                checked += 1
                with self.subTest(module=module.__name__, cls=name):
                    ctx = engine.NewContext()
                    got = engine._GetInstanceScopeList(loc, name + '|0|:', None, ctx)
                    ctx.Done()
                    named = [nf.GetClassForInstanceName(r.for_scope) for r in got if r is not None and r.loc == loc]
                    self.assertEqual(named, [c.__name__ + '|0|' for c in inside])
                    self.assertIs(got[0], recs.records[(loc, name + '|0|:')])
        self.assertGreater(checked, 20)


if __name__ == '__main__':
    unittest.main()
