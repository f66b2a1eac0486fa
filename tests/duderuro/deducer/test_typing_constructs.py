"""Typing constructs in a resolved set replaced in place: hint records by what
the hint denotes, generic aliases by their definition (cycles end and mark
the context), unbounded type parameters by the class Any, expandable special
forms by their expansion; the class name of a class or instance record and
the string types of the Python 2 string base."""
import unittest

import dcprobe
from deducer_support import own_steps_environment
from duderuro import hintreason
from duderuro import namefacts as nf

OPTIMIZED_TOO = True


def marker(*parts):
    return parts


class Typing(hintreason.CTypingGenericSupport):
    def IsSpecialForm(self, arg0, arg1=None):
        return isinstance(arg0, nf.CSingleResolvedInfo) and arg0.loc == self.typing_loc

    def ExpandSpecialForm(self, single, ctx):
        self.expanded.append(single.ibytes)
        return self.expansions.get(single.ibytes)


class ConstructsCase(unittest.TestCase):
    def setUp(self):
        self.env = env = own_steps_environment(self, Typing)
        env.stub('_ExpandBaseStrInResolved', lambda *args: None)
        self.typing = env.typing_support
        self.typing.typing_loc = env.typing_loc
        self.typing.expansions, self.typing.expanded = {}, []
        self.hints = {}
        self.plain = {}
        self.resolved = []

        def hint(engine, term, ctx, ignore_set=None, alias_details=None):
            return set(self.hints.get(term.name, ()))

        def resolve_impl(engine, term, ctx):
            self.resolved.append((term.name, term.scope_name))
            return set(self.plain.get(term.name, ()))

        env.stub('ResolveHint', hint)
        env.stub('_ResolveImpl', resolve_impl)
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def replace(self, values, ctx=None):
        s = set(values)
        self.assertIsNone(self.env.engine._ReplaceTypingConstructs(s, ctx or self.ctx))
        return s

    def form(self, name):
        return nf.CreateSingleResolvedForClass(self.env.typing_loc, name)


class ReplaceTest(ConstructsCase):
    def test_rows(self):
        env, loc = self.env, self.env.loc
        int_inst = nf.CreateSingleResolvedForInstance(env.builtins_loc, 'int|0|')
        str_inst = nf.CreateSingleResolvedForInstance(env.builtins_loc, 'str|0|')
        self.hints['int|0|'] = {int_inst}
        hint = nf.SingleResolvedInfo(b':yint|0|', loc, 'f|0|', None)
        unknown_hint = nf.SingleResolvedInfo(b':Ynothing', loc, '', None)
        bare_param = nf.SingleResolvedInfo(b':P', loc, 'f|0|', None)
        bound_param = nf.SingleResolvedInfo(b':Pint', loc, 'f|0|', None)
        any_cls = self.form('Any')
        union = self.form('Union|0|[int,str]')
        self.typing.expansions[union.ibytes] = {int_inst, str_inst}
        unexpandable = self.form('Final|0|[int]')
        type_var_sub = self.form('TypeVar|0|[x]')
        self.typing.expansions[type_var_sub.ibytes] = set()
        other = nf.CreateSingleResolvedForInstance(loc, 'C|0|')
        cases = [
            ([hint], {int_inst}),
            ([unknown_hint], set()),
            ([hint, int_inst], {int_inst}),
            ([bare_param], {any_cls}),
            ([bound_param], {bound_param}),
            ([self.form('Any'), self.form('Literal|0|[1]'), self.form('Generic'), self.form('Protocol'),
              self.form('TypeVar')],
             {self.form('Any'), self.form('Literal|0|[1]'), self.form('Generic'), self.form('Protocol'),
              self.form('TypeVar')}),
            ([union], {int_inst, str_inst}),
            ([unexpandable], {unexpandable}),
            ([type_var_sub], set()),
            ([other], {other}),
        ]
        for values, expected in cases:
            with self.subTest(values=values):
                self.assertEqual(self.replace(values), expected)

    def test_a_generic_alias_is_its_definition_in_its_own_scope_replaced_again(self):
        env = self.env
        int_inst = nf.CreateSingleResolvedForInstance(env.builtins_loc, 'int|0|')
        alias = nf.SingleResolvedInfo(nf.packedops.PackTypeAlias('Alias', '[T]', 'list[T]'), env.loc, 'f|0|', None)
        self.plain['list[T]'] = {nf.SingleResolvedInfo(b':yint|0|', env.loc, '', None)}
        self.hints['int|0|'] = {int_inst}
        self.assertEqual(self.replace([alias]), {int_inst})
        own_scope = nf.Scope(env.loc, 'f|0|').ChildTypeAliasScope('Alias')
        self.assertEqual(self.resolved, [('list[T]', own_scope.name)])

    def test_alias_cycles_end_and_mark_the_context(self):
        env = self.env
        a = nf.SingleResolvedInfo(nf.packedops.PackTypeAlias('A', '', 'A'), env.loc, '', None)
        b = nf.SingleResolvedInfo(nf.packedops.PackTypeAlias('B', '', 'A2'), env.loc, '', None)
        a2 = nf.SingleResolvedInfo(nf.packedops.PackTypeAlias('A2', '', 'B'), env.loc, '', None)
        self.plain.update({'A': {a}, 'A2': {a2}, 'B': {b}})
        for start in (a, b, a2):
            for round_ in range(2):   # the second round finds the inner steps in the cache
                with self.subTest(start=start, round=round_):
                    ctx = env.engine.NewContext()
                    ctx.SetWholeExpr(env.term('x'), False)
                    self.assertEqual(self.replace([start], ctx), set())
                    self.assertTrue(ctx.fIncomplete)
                    self.assertEqual(ctx.fReasonIncomplete, 'recursive-inference')
                    ctx.Done()

    def test_a_failure_leaves_the_set_unchanged(self):
        env = self.env
        hint = nf.SingleResolvedInfo(b':yint|0|', env.loc, '', None)
        other = nf.CreateSingleResolvedForInstance(env.loc, 'C|0|')

        def boom(engine, term, ctx, ignore_set=None, alias_details=None):
            raise RuntimeError('hint')

        env.stub('ResolveHint', boom)
        s = {hint, other}
        with self.assertRaises(RuntimeError):
            env.engine._ReplaceTypingConstructs(s, self.ctx)
        self.assertEqual(s, {hint, other})

    def test_the_string_types_are_expanded_last(self):
        env = self.env
        seen = []
        env.stub('_ExpandBaseStrInResolved', lambda engine, resolved, ctx, always=False: seen.append(set(resolved)))
        self.hints['int|0|'] = {marker('int')}
        self.replace([nf.SingleResolvedInfo(b':yint|0|', env.loc, '', None)])
        self.assertEqual(seen, [{marker('int')}])


class ClassNameTest(ConstructsCase):
    def test_rows(self):
        env = self.env
        cases = [
            (nf.SingleResolvedInfo(b':cB|0|', env.loc, 'A|0|', None), 'A|0|.B|0|'),
            (nf.SingleResolvedInfo(b':cB|0|', env.loc, '', None), 'B|0|'),
            (nf.CreateSingleResolvedForInstance(env.loc, 'A|0|.B|0|'), 'A|0|.B|0|'),
            (nf.SingleResolvedInfo(nf.BuildLiteralInfo('int|0|', '1'), env.builtins_loc, '', None), 'int|0|'),
            (nf.SingleResolvedInfo(b':df|0|()', env.loc, '', None), None),
        ]
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertEqual(env.engine._GetClassNameOfClassOrInstance(single), expected)


class BaseStrTest(ConstructsCase):
    def setUp(self):
        super().setUp()
        dcprobe.RestoreSlots()

    def test_python_3_never_changes_a_set(self):
        env = self.env
        memo = env.memo
        if memo.GetPythonMajorVersion() == 2:
            self.skipTest('the memo is configured for Python 2')
        s = {marker('x')}
        for always in (False, True):
            self.assertIsNone(env.engine._ExpandBaseStrInResolved(s, self.ctx, always))
            self.assertEqual(s, {marker('x')})


if __name__ == '__main__':
    unittest.main()
