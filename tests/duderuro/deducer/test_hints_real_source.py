"""Parameter hints of real library functions, resolved as hints on the
records of their modules, against `typing.get_type_hints` after a real
import: each gives instances of exactly the classes the runtime gives
(None as the None instance)."""
import unittest

from hint_sample import HintSample


def runtime_names(classes):
    return {'None' if c is type(None) else c.__qualname__ for c in classes}


def engine_names(resolved, builtins_loc):
    names = set()
    for s in resolved:
        if not s.IsInstance():
            names.add(('not an instance', s))
        elif s.loc != builtins_loc and s.GetClassNameOfInstance() != 'None|0|':
            names.add(('outside the builtins', s))
        else:
            names.add(s.GetClassNameOfInstance().replace('|0|', ''))
    return names


class HintOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sample = HintSample()

    @classmethod
    def tearDownClass(cls):
        cls.sample.close()

    def test_parameter_hints(self):
        sample = self.sample
        engine = sample.env.engine
        self.assertGreater(len(sample.params), 25)
        unions = 0
        for loc, def_name, text, classes in sample.params:
            unions += len(classes) > 1
            with self.subTest(loc=str(loc), function=def_name, hint=text):
                ctx = engine.NewContext()
                got = engine.ResolveHint(sample.hint_term(loc, def_name, text), ctx)
                ctx.Done()
                self.assertEqual(engine_names(got, sample.env.builtins_loc), runtime_names(classes))
        self.assertGreater(unions, 0)


if __name__ == '__main__':
    unittest.main()
