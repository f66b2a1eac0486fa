"""Term resolution without name lookup: the unwrapping of parentheses and
info-bytes prefixes, the cut into an initial part and trailers with one
sub-step per part, and the initial parts that need no lookup (the typing
module symbol, parenthesised text, literals, def-line pseudo names, the
empty name, text that is not one name). Names found by lookup come from a
stand-in of the lookup step."""
import contextlib
import io
import unittest

from deducer_support import EngineEnvironment, returning
from duderuro import namefacts as nf
from duderuro import treeprobe as tp
from trelbase import location

OPTIMIZED_TOO = True

OTHER = location.CreateFromUrl('file:///src/other.py')


class TermsTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.engine = self.env.engine
        self.lookups = []
        self.names = {}
        self.env.stub('_ResolveUsingLookupName', self.lookup)

    def lookup(self, engine, term, ctx):
        self.lookups.append((term.scope_name, term.name))
        return set(self.names.get(term.name, ()))

    def single(self, ibytes, loc=None, scope_name=''):
        return nf.SingleResolvedInfo(ibytes, self.env.loc if loc is None else loc, scope_name, None)

    def literal(self, cls_name, text):
        return nf.SingleResolvedInfo(nf.BuildLiteralInfo(cls_name, text), self.env.builtins_loc, '', None)

    def resolve(self, name, scope_name='', ctx=None):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = self.engine.Resolve(self.env.term(name, scope_name), ctx)
        return result, out.getvalue()

    def test_unwrap(self):
        prefixed = nf.PrefixWithLocationAndScope(b':cC|0|', OTHER, 'F|0|').decode()
        # (name) -> (loc, scope name, name) of the result, or None for the same object
        cases = [
            ('x', None), ('()', None), ('(  )', None), ('(a, b)', None), ('(a)(b)', None), ('(a).b', None),
            ('(x)', (self.env.loc, 'S|0|', 'x')), ('((x))', (self.env.loc, 'S|0|', 'x')),
            ('( x.y )', (self.env.loc, 'S|0|', 'x.y')), (prefixed, (OTHER, 'F|0|', ':cC|0|')),
            ('(%s)' % prefixed, (OTHER, 'F|0|', ':cC|0|')), (':cC|0|', None), (':a0', None), (':c', None),
            (':cC|0| :L3', (self.env.loc, 'S|0|', ':cC|0|')),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                term = self.env.term(name, 'S|0|')
                got = self.engine._UnwrapTermAndPopPrefixes(term)
                if expected is None:
                    self.assertIs(got, term)
                else:
                    self.assertEqual((got.loc, got.scope_name, got.name), expected)
        with self.assertRaisesRegex(TypeError, "Argument 'term' has incorrect type"):
            self.engine._UnwrapTermAndPopPrefixes('x')

    def test_unwrap_refuses_a_condition_with_assertions(self):
        term = self.env.term(':Iflag :cC|0|')
        if __debug__:
            with self.assertRaises(AssertionError):
                self.engine._UnwrapTermAndPopPrefixes(term)
        else:
            self.assertEqual(self.engine._UnwrapTermAndPopPrefixes(term).name, ':cC|0|')

    def test_initial_parts_without_lookup(self):
        env = self.env
        int_literal = self.literal('int', '1')
        str_literal = self.literal('str', "'a'")
        tuple_literal = self.literal('tuple', '(1, 2)')
        # (name, scope name) -> result
        cases = [
            ('', '', {self.single(b':M')}),
            ('', 'C|0|', set()),
            ('1', '', {int_literal}),
            ("'a'", 'C|0|', {str_literal}),
            ('(1, 2)', '', {tuple_literal}),
            ('()', '', {self.literal('tuple', '()')}),
            ('.x y', '', set()),
            ('@', '', set()),
            ('x[]y', '', set()),
        ]
        for name, scope_name, expected in cases:
            with self.subTest(name=name, scope_name=scope_name):
                self.assertEqual(self.resolve(name, scope_name)[0], expected)
        self.assertEqual(self.lookups, [])

    def test_typing_module_symbol_with_trailers(self):
        attrs = returning({'member'})
        self.env.stub('_ResolveGetAttr', attrs)
        self.assertEqual(self.resolve('().List')[0], {'member'})
        (_, base, part, _), = attrs.calls
        self.assertEqual(base, {self.single(b':M', self.env.typing_loc)})
        self.assertEqual(part, '.List')

    def test_parsed_text_goes_to_the_tree_step(self):
        seen = []

        def from_node(engine, resolved, node, scope, ctx):
            seen.append((type(node).__name__, scope.name))
            resolved.add('from tree')

        self.env.stub('_AddResolvedsForNode', from_node)
        # (name) -> parsed
        cases = [('(a + b)', True), ('a + b', True), ('not x', True), ('(a + )', False), ('a +', False)]
        for name, parsed in cases:
            with self.subTest(name=name):
                seen.clear()
                self.engine._fResolvedCache.Clear()
                self.assertEqual(self.resolve(name, 'C|0|')[0], {'from tree'} if parsed else set())
                self.assertEqual(len(seen), 1 if parsed else 0)
                if parsed:
                    self.assertEqual(seen[0][1], 'C|0|')

    def test_named_parts(self):
        cls = self.single(b':cC|0|')
        self.names = {'C': {cls}, 'x': {self.single(b':iint|0|')}}
        self.assertEqual(self.resolve('C')[0], {cls})
        self.assertEqual(self.lookups, [('', 'C')])
        # an argument term is one named part
        self.assertEqual(self.resolve(':a0', 'f|0|')[0], set())
        self.assertEqual(self.lookups[-1], ('f|0|', ':a0'))

    def test_indexed_whole_expression_keeps_its_definition(self):
        from duderuro import nestfacts
        key = nestfacts.NestFactsKey(self.env.loc, '', ':primary', self.env.loc, '')
        looked_up = []

        def lookup(engine, term, ctx, *rest):
            looked_up.append((term.scope_name, term.name))
            return [(nf.FullyScopedName(self.env.loc, '', 'f'), key, b':cf|0|;:cf|1|;:iC|0|;:cg|1|')]

        self.env.stub('LookupName', lookup)
        expected = {self.single(b':cf|1|')}
        self.assertEqual(self.resolve('f|1|', '')[0], expected)
        self.assertEqual(looked_up, [('', 'f')])
        self.assertEqual(self.env.typing.calls[-1], ('RemoveRedundantSingles', expected))
        self.assertEqual(self.lookups, [])

    def test_instance_names(self):
        inst = returning({'instance'})
        self.env.stub('_ResolveInstanceName', inst)
        self.assertEqual(self.resolve('C|0|:')[0], {'instance'})
        (_, term, _), = inst.calls
        self.assertEqual(term.name, 'C|0|:')

    def cache(self, term, result):
        """Stores `result` for `term` in the engine's result cache."""
        ctx = self.engine.NewContext()
        sub = ctx.SubContext()
        self.engine._fResolvedCache.StoreCachedResult(term, frozenset(result), sub)
        sub.Done()
        ctx.Done()

    def test_def_line_pseudo_names(self):
        func = self.single(b':cF|0|')
        method = self.single(b':cC|0|.D|0|', scope_name='C|0|')
        name = nf.scopenameops.DefLineName('f')
        plain = nf.scopenameops.ExtractPlainNameFromDefLineName(name)
        self.cache(self.env.term(plain, 'C|0|'), {func, method})
        expected = {nf.SingleResolvedInfo(nf.kDefLineScopePrefix + s.GetDefinedScopeName().encode(), self.env.loc,
                                          'C|0|', None) for s in (func, method)}
        self.assertEqual(self.resolve(name, 'C|0|')[0], expected)
        self.assertEqual(self.lookups, [])

    def test_walk_records_a_sub_step_per_part(self):
        a, ab, call, item = ({name} for name in ('a', 'a.b', 'a.b(1)', 'a.b(1)[0]'))
        self.names = {'a': {self.single(b':cA|0|')}}
        self.env.stub('_ResolveInitialPart', returning({'a'}))
        self.env.stub('_ResolveGetAttr', returning({'a.b'}))
        self.env.stub('_ResolveCall', returning({'a.b(1)'}))
        self.env.stub('_ResolveGetItem', returning({'a.b(1)[0]'}))
        ctx = self.engine.NewContext()
        self.assertEqual(self.resolve('a.b(1)[0]', 'C|0|', ctx)[0], item)
        (_, _, sub_steps), = ctx.GetResolutionStepList()
        names = [step[0].name for step in sub_steps]
        self.assertEqual(names, ['a', 'a.b', 'a.b(1)', 'a.b(1)[0]'])
        self.assertEqual({step[0].scope_name for step in sub_steps}, {'C|0|'})
        self.assertEqual([step[1] for step in sub_steps], [a, ab, call, item])

    def test_walk_stops_at_an_empty_step(self):
        calls = returning({'called'})
        self.env.stub('_ResolveGetAttr', returning(set()))
        self.env.stub('_ResolveCall', calls)
        self.names = {'a': {self.single(b':cA|0|')}}
        ctx = self.engine.NewContext()
        self.assertEqual(self.resolve('a.b(1)', '', ctx)[0], set())
        (_, _, sub_steps), = ctx.GetResolutionStepList()
        self.assertEqual([step[0].name for step in sub_steps], ['a', 'a.b'])
        self.assertEqual(calls.calls, [])

    def test_a_failing_step_closes_its_sub_step(self):
        def failing(*args):
            raise KeyError('step')

        self.env.stub('_ResolveGetAttr', failing)
        self.names = {'a': {self.single(b':cA|0|')}}
        ctx = self.engine.NewContext()
        with self.assertRaises(KeyError):
            self.engine.Resolve(self.env.term('a.b'), ctx)
        sub = ctx  # the caller's context is left as it was
        self.assertEqual(sub.GetResolutionStepList(), [])

    def test_invalid_terms(self):
        ctx = self.engine.NewContext()
        for name in (':cC|0|', ':z'):
            with self.subTest(name=name):
                result, out = self.resolve(name, '', ctx)
                self.assertEqual(result, set())
                self.assertTrue(out.startswith('Invalid CFullyScopedName passed to _ResolveImpl: %r\n'
                                               % (self.env.term(name),)), out)

    def test_expansion_of_the_running_set(self):
        expanded = []

        def expand(engine, resolved, ctx, *rest):
            expanded.append(set(resolved))
            resolved.add('expanded')

        self.env.stub('_ExpandBaseStrInResolved', expand)
        self.assertEqual(self.resolve('1')[0], {self.literal('int', '1'),
                                                'expanded'})
        self.assertEqual(len(expanded), 1)

    def test_faces(self):
        ctx = self.engine.NewContext()
        term = self.env.term('')
        ctx.SetWholeExpr(term, True)
        self.assertEqual(self.engine._ResolveImpl(term, ctx), {self.single(b':M')})
        self.assertEqual(self.engine._ResolveInitialPart('', ctx), {self.single(b':M')})
        self.assertEqual(self.engine._fResolveImplCount, 1)
        cases = [(self.engine._ResolveImpl, ('x', ctx), "Argument 'fully_scoped'"),
                 (self.engine._ResolveImpl, (term, 'ctx'), "Argument 'ctx'"),
                 (self.engine._ResolveInitialPart, (b'x', ctx), "Argument 'part'"),
                 (self.engine._ResolveInitialPart, ('x',), '')]
        for op, args, text in cases:
            with self.subTest(op=op.__name__, args=args):
                with self.assertRaisesRegex(TypeError, text):
                    op(*args)
        with self.assertRaises(AttributeError):
            self.engine._ResolveImpl(term, None)


if __name__ == '__main__':
    unittest.main()
