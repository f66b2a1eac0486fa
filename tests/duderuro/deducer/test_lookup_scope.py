"""The question put to one scope record, seen through the single-part
lookup over real records and the is-defined support: a binding defines the
name in its record, a mention gives only its infos, "return" is defined
without the support, "yield" only outside the module scope, a name with a
scope index is looked up without it (with the diagnostic line), and the
builtins answer what the module does not define."""
import contextlib
import io
import unittest

from deducer_support import EngineEnvironment, RecordingCache, record
from duderuro import namefacts as nf
from duderuro import nestfacts

NOT_FOUND = (None, None, b'')


class OneScopeTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        self.module = record(env.loc, '', b'')
        self.module.type_equivs = {'x': b':cX|0|', 'used': b':uU', 'return': b':r1', 'yield': b':uY'}
        self.builtins = record(env.builtins_loc, '', b'')
        self.builtins.type_equivs = {'len': b':dlen|0|', 'x': b':cbx|0|'}
        cache = env.manager.fInfoCache
        cache.records[(env.loc, '')] = self.module
        cache.records[(env.builtins_loc, '')] = self.builtins
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def lookup(self, name, **kwargs):
        return self.env.engine._LookupSinglePartName(self.env.term(name), self.ctx, **kwargs)

    def test_answers_by_record(self):
        env = self.env
        module_key, builtins_key = self.module.key, self.builtins.key
        cases = [
            ('x', [(env.term('x'), module_key, b':cX|0|')]),
            ('len', [(nf.FullyScopedName(env.builtins_loc, '', 'len'), builtins_key, b':dlen|0|')]),
            ('used', [(None, None, b':uU')]),
            ('return', [(env.term('return'), module_key, b':r1')]),
            # At module level "yield" is not defined, but the first record answers.
            ('yield', [(None, module_key, b':uY')]),
            ('missing', [NOT_FOUND]),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.lookup(name), expected)
        self.assertEqual(self.lookup('used', non_none_only=True), [])

    def test_a_name_with_an_index_is_looked_up_without_it(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = self.lookup('x|0|')
        self.assertEqual(result, [(self.env.term('x|0|'), self.module.key, b':cX|0|')])
        self.assertIn('__LookupInSingleScope called with name w/ index\n', out.getvalue())

    def test_the_support_question_face(self):
        env = self.env
        flags = dict(include_used=False, local_only=False, pyi_only=False, include_names=True,
                     include_type_params=False)
        self.assertIs(env.engine._IsDefinedInBytes(env.term('x'), b':cX|0|', self.module, ctx=self.ctx, **flags),
                      env.loc)
        self.assertIsNone(env.engine._IsDefinedInBytes(env.term('x'), b':uU', self.module, ctx=self.ctx, **flags))
        flags['include_used'] = True
        self.assertIs(env.engine._IsDefinedInBytes(env.term('x'), b':uU', self.module, ctx=self.ctx, **flags),
                      env.loc)
        with self.assertRaises(TypeError):
            env.engine._IsDefinedInBytes('x', b':uU', self.module, False, False, False, True, False, self.ctx)


if __name__ == '__main__':
    unittest.main()
