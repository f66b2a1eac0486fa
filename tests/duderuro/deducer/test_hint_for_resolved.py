"""The hint text of a resolved set read at a location and scope, and the
values of an instance name (instances of the classes it names, the inner
hint of a Type hint)."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment, RecordingCache
from duderuro import hintreason
from duderuro import namefacts as nf
from trelbase import location

OPTIMIZED_TOO = True

ANY = b'().Any'


class HintTextTest(unittest.TestCase):
    def setUp(self):
        class Typing(hintreason.CTypingGenericSupport):
            def _GetLiteralHintForSingle(self, single, ctx):
                return 'Literal[%s]' % single.ibytes.split(b': ', 1)[1].decode()

        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        dcprobe.SetField(env.engine, '_fTypingGenericSupport', Typing(env.engine, env.manager))
        self.other = location.CreateFromUrl('file:///src/pkg/other.py')
        self.shadowed = set()
        env.stub('IsNameBuiltin', lambda engine, term, ctx: term.name not in self.shadowed)
        self.ctx = env.engine.NewContext()
        self.ctx.SetWholeExpr(nf.FullyScopedName(env.loc, 'f|0|', 'x'), False)
        self.addCleanup(self.ctx.Done)

    def inst(self, loc, cls):
        return nf.CreateSingleResolvedForInstance(loc, cls)

    def hint(self, resolved, loc=None, scope=None, ctx=None):
        return self.env.engine._TypeHintForResolved(set(resolved), loc, scope, ctx or self.ctx)

    def test_table(self):
        env, other = self.env, self.other
        here = env.loc
        literal = nf.SingleResolvedInfo(nf.BuildLiteralInfo('int|0|', '1'), env.builtins_loc, '', None)
        cases = [
            ([], ANY),
            ([nf.CreateSingleResolvedForModule(other), nf.SingleResolvedInfo(b':cX|0|', here, '', None)], ANY),
            ([self.inst(here, 'C|0|')], b'(:s C|0|)'),
            ([self.inst(here, 'A|0|.B|0|')], b'(:sA|0| B|0|)'),
            ([self.inst(here, 'f|0|.L|0|')], b'L|0|'),
            ([self.inst(env.builtins_loc, 'int|0|')], b'int|0|'),
            ([self.inst(other, 'None|0|')], b'None|0|'),
            ([self.inst(other, 'D|0|')], b'(' + nf.PrefixWithLocationAndScope(b'D|0|', other, '') + b')'),
            ([self.inst(here, 'C|0|'), self.inst(here, 'A|0|.B|0|')], b'().Union[(:s C|0|), (:sA|0| B|0|)]'),
            ([literal], b'().Literal[1]'),
        ]
        for resolved, expected in cases:
            with self.subTest(resolved=resolved):
                self.assertEqual(self.hint(resolved), expected)
        # The scope given explicitly is where the class is visible.
        self.assertEqual(self.hint([self.inst(here, 'A|0|.B|0|')], here, 'A|0|'), b'B|0|')
        self.assertEqual(self.hint([self.inst(here, 'C|0|')], None, ''), b'C|0|')
        self.assertEqual(self.hint([self.inst(here, 'C|0|'), self.inst(other, 'D|0|')], None, ''),
                         b'().Union[(' + nf.PrefixWithLocationAndScope(b'D|0|', other, '') + b'), C|0|]')

    def test_two_instances_of_one_class_give_one_hint(self):
        env = self.env
        b = self.inst(env.loc, 'C|0|')
        a = b._replace(conditional=b'cond')
        self.assertNotEqual(a, b)
        self.assertEqual(self.hint([a, b], env.loc, ''), b'C|0|')

    def test_a_shadowed_builtin_is_read_in_the_builtins_file(self):
        env = self.env
        self.shadowed.add('int|0|')
        expected = b'(' + nf.PrefixWithLocationAndScope(b'int|0|', env.builtins_loc, '') + b')'
        self.assertEqual(self.hint([self.inst(env.builtins_loc, 'int|0|')]), expected)

    def test_defaults_need_a_context(self):
        with self.assertRaises(AttributeError):
            self.env.engine._TypeHintForResolved({self.inst(self.env.loc, 'C|0|')}, None, None, None)
        self.assertEqual(self.env.engine._TypeHintForResolved(set(), None, None, None), ANY)

    def test_bad_arguments(self):
        for args in [([], None, None, self.ctx), (set(), None, b'', self.ctx), (set(), None, None, 'ctx')]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    self.env.engine._TypeHintForResolved(*args)
        with self.assertRaises(TypeError):
            self.hint([('not a single',)])


class InstanceNameTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        self.answers = {}
        self.asked = []

        def resolve(engine, term, ctx=None):
            self.asked.append(term)
            return set(self.answers.get(term.name, ()))

        self.env.stub('Resolve', resolve)
        self.ctx = self.env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def test_table(self):
        env = self.env
        cls = nf.SingleResolvedInfo(b':cC|0|', env.loc, '', None)
        nested = nf.SingleResolvedInfo(b':cA|0|.B|0|', env.typing_loc, 'A|0|', None)
        self.answers = {'C|0|': {cls, nf.SingleResolvedInfo(b':df|0|()', env.loc, '', None)},
                        'B|0|': {nested}}
        cases = [
            ('C|0|:', {nf.CreateSingleResolvedForInstance(env.loc, 'C|0|')}),
            ('B|0|:', {nf.CreateSingleResolvedForInstance(env.typing_loc, 'A|0|.B|0|')}),
            ('Unknown|0|:', set()),
            ('C|0|', set()),
            ('None:', set()),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.asked.clear()
                term = nf.FullyScopedName(env.loc, 'f|0|', name)
                self.assertEqual(env.engine._ResolveInstanceName(term, self.ctx), expected)
                if expected:
                    self.assertEqual((self.asked[0].scope_name, self.asked[0].loc), ('f|0|', env.loc))

    def test_a_type_hint_gives_its_inner_hint(self):
        env = self.env
        class_hint = nf.SingleResolvedInfo(b':yType[int|0|]', env.loc, 'f|0|', b'cond')
        self.assertTrue(class_hint.IsClassHint())
        self.answers = {'T|0|': {class_hint, nf.SingleResolvedInfo(b':yint|0|', env.loc, '', None)}}
        got = env.engine._ResolveInstanceName(nf.FullyScopedName(env.loc, '', 'T|0|:'), self.ctx)
        read = env.engine._SingleResolvedInfo(class_hint.GetInstanceHintFromClassHint(), env.loc, 'f|0|', b'cond')
        self.assertEqual(got, {nf.SingleResolvedInfo(b':y' + read.ibytes, read.loc, read.scope_name, b'cond')})


if __name__ == '__main__':
    unittest.main()
