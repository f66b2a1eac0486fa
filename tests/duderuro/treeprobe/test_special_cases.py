"""The forms the 3.8 grammar lacks, parsed by the parser front before the
grammar: stars of star expressions in square brackets and of starred var-args
annotations, parenthesized with items (with the fallback to the line as it
stands), except*, type-parameter lists and type statements; and
GetTypeParameterNodes, which agrees with the front on errors."""
import unittest

from duderuro import fastgrammar
from duderuro import treeprobe as tp

from treeprobe_support import Analyzer as analyzer, Leaves as leaves, ParseText as parse
from treeprobe_support import Shape as shape

AE = 'CAtomExpr'
TR = 'CTrailer'
WTP = 'CWithTypeParameters'
TP = 'CTypeParameter'
FN = 'CFuncdefStmt'
PARAMS = 'CParametersNode'
EMPTY_PARAMS = (PARAMS, ['(', ')'])

# line -> the shape of its node.
SHAPES = [
    # Stars in square brackets go; other stars stay.
    ('x[*a]', (AE, ['x', (TR, ['[', 'a', ']'])])),
    ('x[a, *b]', (AE, ['x', (TR, ['[', ('CNode', ['a', ',', 'b']), ']'])])),
    ('x[*(a)]', (AE, ['x', (TR, ['[', ('CAtom', ['(', 'a', ')']), ']'])])),
    ('x[a * b]', (AE, ['x', (TR, ['[', ('COperatorExpression', ['a', '*', 'b']), ']'])])),
    ('[*a, *b]', ('CAtom', ['[', ('CTestListStarExpr', ['a', ',', 'b']), ']'])),
    ('f(*a)', (AE, ['f', (TR, ['(', ('CSingleUsedArgumentNode', ['*', 'a']), ')'])])),
    ('def f(*args: *Ts): pass',
     (FN, ['def', 'f', (PARAMS, ['(', ('CDefiningArglistNode', ['*', ('CFunctionParameterDef', ['args', ':', 'Ts'])]),
                                 ')']), ':', 'pass'])),
    # Parenthesized with items; brackets of the first item's own expression stay.
    ('with (a as b, c as d):', ('CWithStmt', ['with', ('CWithItem', ['a', 'as', 'b']), ',',
                                              ('CWithItem', ['c', 'as', 'd']), ':', 'pass'])),
    ('with (a, b) as c:', ('CWithStmt', ['with', 'a', ',', ('CWithItem', ['b', 'as', 'c']), ':', 'pass'])),
    ('with (yield x) as y:', ('CWithStmt', ['with', ('CWithItem', [('CAtom', ['(', ('CYieldExpr', ['yield', 'x']), ')']),
                                                                  'as', 'y']), ':', 'pass'])),
    ('with (lock := make_lock()):',
     ('CWithStmt', ['with', ('CAtom', ['(', ('CNamedExpr', ['lock', ':=', (AE, ['make_lock', (TR, ['(', ')'])])]), ')']),
                    ':', 'pass'])),
    ('with (x for x in y) as z:',
     ('CWithStmt', ['with', ('CWithItem', [('CAtom', ['(', ('CTestListStarExpr', ['x', ('CCompForNode', ['for', 'x', 'in',
                                                                                                      'y'])]), ')']),
                                           'as', 'z']), ':', 'pass'])),
    # except* is except.
    ('except* ValueError as e:', ('CNode', ['try', ':', 'pass', ('CExceptClause', ['except', 'ValueError', 'as', 'e']),
                                            ':', 'pass'])),
    # Type parameters and type statements.
    ('def f[T](x: T): pass', (WTP, [(TP, ['T']), (FN, ['def', 'f', (PARAMS, ['(', ('CFunctionParameterDef',
                                                                                  ['x', ':', 'T']), ')']),
                                                       ':', 'pass'])])),
    ('async def f[T](): ...', (WTP, [(TP, ['T']), ('CNode', ['async', (FN, ['def', 'f', EMPTY_PARAMS, ':', '...'])])])),
    ('class C[T, *Ts, **P](Base): pass', (WTP, [(TP, ['T']), (TP, ['*', 'Ts']), (TP, ['**', 'P']),
                                                 ('CClassdefStmt', ['class', 'C', '(', 'Base', ')', ':', 'pass'])])),
    ('class C(Base): pass', ('CClassdefStmt', ['class', 'C', '(', 'Base', ')', ':', 'pass'])),
    ('type Point = tuple[float, float]',
     ('CTypeAliasStmt', ['Point', '=', (AE, ['tuple', (TR, ['[', ('CNode', ['float', ',', 'float']), ']'])])])),
    ('type ListOf[T] = list[T]', ('CTypeAliasStmt', ['ListOf', (TP, ['T']), '=', (AE, ['list', (TR, ['[', 'T', ']'])])])),
    ('type(x)', (AE, ['type', (TR, ['(', 'x', ')'])])),
    ('type = 3', ('CExprStmt', ['type', '=', '3'])),
    ('def f[T: (int, str) = int](): pass',
     (WTP, [(TP, ['T', ':', ('CAtom', ['(', ('CTestListStarExpr', ['int', ',', 'str']), ')']), '=', 'int']),
            (FN, ['def', 'f', EMPTY_PARAMS, ':', 'pass'])])),
    ('def f[*Ts](): pass', (WTP, [(TP, ['*', 'Ts']), (FN, ['def', 'f', EMPTY_PARAMS, ':', 'pass'])])),
    ('def f[T,](): pass', (WTP, [(TP, ['T']), (FN, ['def', 'f', EMPTY_PARAMS, ':', 'pass'])])),
]

# line -> the context of its ParseError.
ERRORS = [
    ('except*:', 1),               # not special-cased: the grammar's own error
    ('def f[T = ](): pass', 5),    # empty default: the first index of the slice
    ('def f[T: ](): pass', 5),     # empty bound
    ('def f[T U](): pass', 4),     # a token after the name
    ('def f[*](): pass', 3),       # no name after the prefix
    ('type X', 1),                 # the grammar decides
    ('x[*a])', 2),                 # unbalanced: the star stays and the grammar refuses it
]


class SpecialCaseTest(unittest.TestCase):
    def test_shapes(self):
        for text, want in SHAPES:
            with self.subTest(text=text):
                self.assertEqual(shape(parse(text)), want)

    def test_errors(self):
        for text, context in ERRORS:
            with self.subTest(text=text):
                with self.assertRaises(fastgrammar.ParseError) as cm:
                    parse(text)
                self.assertEqual(cm.exception.context, context)

    def test_type_parameter_leaves_carry_their_indices(self):
        node = parse('class C[T: int, *Ts](B): pass')
        self.assertEqual([leaves(p) for p in node.fChildren[:2]],
                         [[('T', 3), (':', 4), ('int', 5)], [('*', 7), ('Ts', 8)]])
        self.assertEqual(leaves(node.fChildren[2])[:3], [('class', 0), ('C', 1), ('(', 10)])

    def test_with_items_keep_their_indices(self):
        node = parse('with (a as b, c as d,):')
        self.assertEqual(leaves(node), [('with', 0), ('a', 2), ('as', 3), ('b', 4), (',', 5), ('c', 6), ('as', 7),
                                        ('d', 8), (':', 11), ('pass', 12)])


class GetTypeParameterNodesTest(unittest.TestCase):
    def nodes(self, toks):
        return [shape(n) for n in analyzer().GetTypeParameterNodes(tuple(toks))]

    def test_parameters(self):
        cases = [
            (('def', 'f', '[', 'T', ':', 'int', ']', '(', ')', ':'), [(TP, ['T', ':', 'int'])]),
            (('def', 'f', '[', 'T', '=', ']', '(', ')', ':'), [(TP, ['T'])]),
            (('class', 'C', '[', 'T', ',', '*', 'Ts', ',', '**', 'P', ']', ':'),
             [(TP, ['T']), (TP, ['*', 'Ts']), (TP, ['**', 'P'])]),
            (('async', 'def', 'f', '[', 'T', ']', '(', ')', ':'), [(TP, ['T'])]),
            (('type', 'X', '[', 'T', '=', 'int', ']', '=', 'list'), [(TP, ['T', '=', 'int'])]),
            (('def', 'f', '[', '*', ']', '(', ')', ':'), []),
            (('def', 'f', '(', ')', ':'), []),
            (('x', '=', '1'), []),
            ((), []),
        ]
        for toks, want in cases:
            with self.subTest(toks=toks):
                self.assertEqual(self.nodes(toks), want)

    def test_errors_agree_with_the_front(self):
        for toks, context in [(('def', 'f', '[', 'T', 'U', ']', '(', ')', ':'), 4),
                              (('def', 'f', '[', 'T'), 2)]:
            with self.subTest(toks=toks):
                with self.assertRaises(fastgrammar.ParseError) as cm:
                    self.nodes(toks)
                self.assertEqual(cm.exception.context, context)
        with self.assertRaises(fastgrammar.ParseError) as cm:
            parse('def f[T U](): pass')
        self.assertEqual(cm.exception.context, 4)

    def test_argument_types(self):
        with self.assertRaisesRegex(TypeError, 'Expected tuple, got list'):
            analyzer().GetTypeParameterNodes(['def'])


if __name__ == '__main__':
    unittest.main()
