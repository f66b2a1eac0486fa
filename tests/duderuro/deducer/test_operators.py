"""Plain and expression equivalents and parse trees to values: operator
chains folded from the left through the method of each operator (an
arithmetic one through the right operand's reflected method when the left
operand has none that takes it; a comparison's right operand never
resolved), `and` and `or` chains as their operands, membership and
identity tests and `not` as bool,
unary operators, `|` unions of classes, parenthesised expressions, number
and string literals and anything else by its text. Names, attributes and
calls are stood in for: a value `v` has the method `.m` when the table says
so, and calling it gives ('result', v, '.m')."""
import unittest

import dcprobe
from deducer_support import own_steps_environment
from duderuro import deducer
from duderuro import hintreason
from duderuro import namefacts as nf

OPTIMIZED_TOO = True


class Typing(hintreason.CTypingGenericSupport):
    def _PrefixSubscripts(self, trailer, to_scope, ctx, from_scope=None, in_literal=False):
        self.moved.append((trailer, to_scope.loc, to_scope.name))
        return trailer.replace('None', 'None|0|')


class OperatorCase(unittest.TestCase):
    def setUp(self):
        self.env = env = own_steps_environment(self, Typing)
        self.typing = env.typing_support
        self.typing.moved = []
        self.cls_c = nf.CreateSingleResolvedForClass(env.loc, 'C|0|')
        self.A = nf.CreateSingleResolvedForInstance(env.loc, 'A|0|')
        self.B = nf.CreateSingleResolvedForInstance(env.loc, 'B|0|')
        self.names = {'a': {self.A}, 'b': {self.B}, 'C': {self.cls_c}, 'f': {('F',)}}
        self.methods = {self.A: {'.__add__', '.__lt__', '.__neg__', '.__or__', '.__rmul__'},
                        ('result', self.A, '.__lt__'): {'.__lt__'}}
        self.asked = []

        def resolve(engine, term, ctx=None):
            self.asked.append(term.name)
            return set(self.names.get(term.name, ()))

        def getattr_(engine, base, part, ctx):
            return {('method', v, part) for v in base if part in self.methods.get(v, ())}

        def call(engine, base, trailer, ctx):
            self.assertEqual(trailer, '()')
            return {('result', m[1], m[2]) for m in base}

        env.stub('Resolve', resolve)
        env.stub('_ResolveGetAttr', getattr_)
        env.stub('_ResolveCall', call)
        env.stub('_ResolveIterItem', lambda engine, base, ctx: {('item', v) for v in base})
        env.stub('_ResolveInstanceName', lambda engine, term, ctx: {('inst', term.name)})
        self.scope = nf.Scope(env.loc, 'f|0|')
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)
        memo = env.memo
        self.bool_single = memo.GetBuiltinTypeInstanceSingleResolved('bool')
        self.bools = {self.bool_single, nf.SingleResolvedInfo(nf.BuildLiteralInfo('bool', None), env.builtins_loc,
                                                               '', None)}

    def node_values(self, text):
        tree = deducer.ParseTextToNode(text)
        self.assertIsNotNone(tree, text)
        resolved = set()
        self.assertIsNone(self.env.engine._AddResolvedsForNode(resolved, tree, self.scope, self.ctx))
        return resolved


class NodeTest(OperatorCase):
    def test_operator_chains(self):
        lt = ('result', self.A, '.__lt__')
        cases = [
            ('a + b', {('result', self.A, '.__add__')}),
            ('a < b < c', {('result', lt, '.__lt__')}),
            ('a - b', set()),
            ('b + a', set()),
            # b has no __mul__: a's reflected method is called.
            ('b * a', {('result', self.A, '.__rmul__')}),
            ('a * b', set()),
            ('a in b', self.bools),
            ('a not in b', self.bools),
            ('a is b', self.bools),
            ('a is not b', self.bools),
            ('not a', self.bools),
            ('a and b', {self.A, self.B}),
            ('a or b', {self.A, self.B}),
            ('a and b and -a', {self.A, self.B, ('result', self.A, '.__neg__')}),
            ('nothing or b', {self.B}),
            ('(a or b) + b', {('result', self.A, '.__add__')}),
            ('-a', {('result', self.A, '.__neg__')}),
            ('~a', set()),
            ('(a)', {self.A}),
            ('(-a)', {('result', self.A, '.__neg__')}),
            ('nothing < a', set()),
            ('nothing in a', set()),
            ('a | b', {('result', self.A, '.__or__')}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.node_values(text), expected)

    def test_an_or_passes_over_a_none_but_the_last_and_an_and_keeps_it(self):
        # n: None as a literal and as an instance of its class
        none = {nf.SingleResolvedInfo(nf.BuildLiteralInfo('None', None), self.env.builtins_loc, '', None),
                nf.CreateSingleResolvedForInstance(self.env.builtins_loc, 'None|0|')}
        self.names['n'] = none
        cases = [
            ('n or a', {self.A}),
            ('a or n', {self.A} | none),
            ('a or n or b', {self.A, self.B}),
            ('n and a', none | {self.A}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.node_values(text), expected)

    def test_the_keywords_none_true_and_false_are_looked_up_by_name(self):
        for keyword in ('None', 'True', 'False'):
            with self.subTest(keyword=keyword):
                value = nf.CreateSingleResolvedForInstance(self.env.builtins_loc, keyword + '|0|')
                self.names[keyword] = {value}
                self.assertEqual(self.node_values('a if c else %s' % keyword), {self.A, value})
                self.assertEqual(self.node_values('a or %s' % keyword), {self.A, value})

    def test_a_conditional_expression_is_both_branches_and_its_condition_is_not_asked(self):
        cases = [
            ('a if c else b', {self.A, self.B}),
            ('a if c else nothing', {self.A}),
            ('(a if c else b)', {self.A, self.B}),
            ('a if c else (b if d else -a)', {self.A, self.B, ('result', self.A, '.__neg__')}),
            ('(a if c else b) + b', {('result', self.A, '.__add__')}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.asked.clear()
                self.assertEqual(self.node_values(text), expected)
                self.assertFalse({'c', 'd'} & set(self.asked), self.asked)

    def test_the_right_operands_are_resolved_for_arithmetic_only(self):
        # An arithmetic or bitwise operator may take the right operand's
        # reflected method; a comparison never resolves its right operand.
        for text, asked in (('a + b * c', ['a', 'b', 'c']), ('a < b < c', ['a']), ('a == b', ['a'])):
            with self.subTest(text=text):
                self.asked.clear()
                self.node_values(text)
                self.assertEqual(self.asked, asked)

    def test_a_vbar_chain_with_a_class_is_one_union_class(self):
        env = self.env
        union = nf.CreateSingleResolvedForClass(env.typing_loc, 'Union[C,b]')
        self.assertEqual(self.node_values('C | b'), {union})
        self.assertEqual(self.typing.moved, [('[C,b]', env.typing_loc, '')])
        self.asked.clear()
        self.node_values('C | a | b')
        self.assertEqual(self.asked, ['C'])   # no member is resolved once a class is seen
        self.assertIsNone(env.engine._FindResolvedForOrTypingUnionExpr(deducer.ParseTextToNode('a | b'), self.scope,
                                                                       self.ctx))
        self.assertIsNone(env.engine._FindResolvedForOrTypingUnionExpr(deducer.ParseTextToNode('C + a'), self.scope,
                                                                       self.ctx))

    def test_a_subscripted_member_of_a_vbar_chain_is_listed_with_its_subscripts(self):
        env = self.env
        self.names['C[a]'] = {self.cls_c}
        cases = [('b | C[a]', 'Union[b,C[a]]', '[b,C[a]]'), ('C[a] | None', 'Union[C[a],None|0|]', '[C[a],None]'),
                 ("C['k', a] | b", "Union[C['k',a],b]", "[C['k',a],b]")]
        self.names["C['k',a]"] = {self.cls_c}
        for text, name, moved in cases:
            with self.subTest(text=text):
                self.typing.moved.clear()
                self.assertEqual(self.node_values(text), {nf.CreateSingleResolvedForClass(env.typing_loc, name)})
                self.assertEqual(self.typing.moved, [(moved, env.typing_loc, '')])

    def test_literals(self):
        literals = self.env.literals
        # A display is an instance of its class, so that it can be an operand.
        cases = [('1', 'int'), ('1.5', 'float'), ('1j', 'complex'), ('1.5J', 'complex'), ('1e3j', 'complex'),
                 ('0xE', 'int'), ("'x'", 'str'), ("b'x'", 'bytes'), ("rb'x'", 'bytes'),
                 ("u'x'", 'str'), ('[a]', 'list'), ('[x for x in a]', 'list'), ('{a: b}', 'dict'), ('{}', 'dict'),
                 ('{a}', 'set'), ('{x for x in a}', 'set'), ('{**a}', 'dict'), ('{**a, **b}', 'dict'),
                 ('{**a, 1: b}', 'dict'), ('[0] * a', 'list')]
        for text, cls_name in cases:
            with self.subTest(text=text):
                literals.calls.clear()
                self.node_values(text)
                self.assertEqual([c[1] for c in literals.calls if c[0] == '_AddResolvedsForLiteral'], [cls_name])

    def test_a_display_operand_hands_its_text_for_its_items(self):
        # (text, the class, the literal handed: a display's own text, so that
        # its items type it; none for a number or a string)
        literals = self.env.literals
        cases = [('[0] * a', 'list', '[0]'), ("{'k': 1} | a", 'dict', "{'k': 1}"), ('{1, 2} | a', 'set', '{1,2}'),
                 ('[] + a', 'list', '[]'), ('1 + a', 'int', None), ("'x' * a", 'str', None)]
        for text, cls_name, literal in cases:
            with self.subTest(text=text):
                literals.calls.clear()
                self.node_values(text)
                self.assertEqual([c[1:3] for c in literals.calls if c[0] == '_AddResolvedsForLiteral'],
                                 [(cls_name, literal)])

    def test_other_nodes_by_their_text(self):
        # A call or attribute chain keeps its arguments and the contents of
        # its brackets, rendered as the walker renders an equivalent, so that
        # the arguments are matched (`set(names) | other`).
        cases = [('f(x).y', 'f(x).y'), ("d['k'].v", "d['k'].v"), ('f(x, *a, k=1)', 'f(x,*a,k=1)'),
                 ('a.b[0](c)', 'a.b[0](c)'), ("f('a b')", "f('a b')"), ('a.b', 'a.b')]
        for text, asked in cases:
            with self.subTest(text=text):
                self.asked.clear()
                self.node_values(text)
                self.assertEqual(self.asked, [asked])

    def test_an_operand_that_is_a_call_is_asked_with_its_arguments(self):
        self.names['f(a)'] = {self.A}
        self.assertEqual(self.node_values('f(a) + b'), {('result', self.A, '.__add__')})
        self.assertEqual(self.asked[0], 'f(a)')

    def test_slot_result_takes_both_argument_forms(self):
        engine = self.env.engine
        expected = {('result', self.A, '.__add__')}
        self.assertEqual(engine._FindResolvedsForSlotResult({self.A}, '.__add__', self.ctx), expected)
        self.assertEqual(engine._FindResolvedsForSlotResult({self.A}, '.__add__', None, self.ctx), expected)
        self.assertEqual(engine._FindResolvedsForSlotResult({self.B}, '.__add__', self.ctx), set())

    def test_unary_operator_other_than_not(self):
        engine = self.env.engine
        node = deducer.ParseTextToNode('a')
        if __debug__:
            with self.assertRaises(AssertionError):
                engine._FindResolvedForUnaryOperator('!', node, self.scope, self.ctx)
        else:
            self.assertEqual(engine._FindResolvedForUnaryOperator('!', node, self.scope, self.ctx), set())

    def test_docstring(self):
        self.assertTrue(deducer.CNativeDeducerImpl._FindResolvedForOrTypingUnionExpr.__doc__.startswith(
            ' Finds resolved for class | class | class typing union introduced in\n'))


class EquivalenceTest(OperatorCase):
    def single(self, ibytes):
        return nf.SingleResolvedInfo(ibytes, self.env.loc, 'f|0|', None)

    def test_expression_equivalents(self):
        cases = [
            (b':Oa + b', {('result', self.A, '.__add__')}),
            (b':O(a)[]', {('item', self.A)}),
            (b':O(a + b)[]', {('item', ('result', self.A, '.__add__'))}),
            (b':O()[]', set()),
            (b':O', set()),
            (b':O)(', set()),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                resolved = set()
                self.env.engine._AddResolvedsForExpressionEquiv(resolved, self.single(ibytes), self.ctx)
                self.assertEqual(resolved, expected)

    def test_plain_equivalents(self):
        engine = self.env.engine
        properties = []

        def prop(engine_, single, ctx):
            properties.append(single.ibytes)
            return single.ibytes == b'property(getter)'

        dcprobe.StubSlot('IsSingleResolvedProperty', prop)
        cases = [
            (b'a', False, {self.A}),
            (b'C:', False, {('inst', 'C:')}),
            (b'a', True, {self.A}),
        ]
        for ibytes, as_attrib, expected in cases:
            with self.subTest(ibytes=ibytes, as_attrib=as_attrib):
                resolved = {('kept',)}
                self.assertIsNone(engine._AddResolvedsForPlainEquiv(resolved, self.single(ibytes), as_attrib,
                                                                     self.ctx))
                self.assertEqual(resolved, expected | {('kept',)})


if __name__ == '__main__':
    unittest.main()
