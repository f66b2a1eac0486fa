"""Match and case header lines and their patterns through the parser front:
source lines to node shapes (leaves by text, inner nodes as (class name,
children)), ParseError contexts of bad headers and patterns, the indices the
subject, guard and body carry (the line's own token indices, comments and
backslashes included), and the header parser's skip-token removal."""
import unittest

from duderuro import fastgrammar
from duderuro import treeprobe as tp

from treeprobe_support import PY3, Analyzer, Leaves as leaves, ParseText as parse
from treeprobe_support import Shape as shape


def analyzer():
    return Analyzer(PY3)


def error_context(text):
    with unittest.TestCase().assertRaises(fastgrammar.ParseError) as cm:
        parse(text)
    return cm.exception.context


def pattern_of(text):
    node = parse(text)
    assert type(node) is tp.CCaseStmt, shape(node)
    return shape(node.fChildren[1])


CLS = 'CClassPatternNode'
SEQ = 'CSequencePatternNode'
PAT = 'CPatternNode'
EXP = 'CExpression'

# case line -> the shape of its pattern.
PATTERNS = [
    ('case x:', 'x'),
    ('case _:', '_'),
    ('case None:', 'None'),
    ("case 'a':", "'a'"),
    ('case 42:', '42'),
    ('case -1:', (PAT, ['-', '1'])),
    ('case 1 + 2j:', (PAT, ['1', '+', '2j'])),
    ('case -1 - 2j:', (PAT, ['-', '1', '-', '2j'])),
    ('case a.b:', (EXP, ['a', '.', 'b'])),
    ('case Point(x, y=0):', (CLS, [(EXP, ['Point']), '(', 'x', ',', ('CClassArgumentPatternNode', ['y', '=', '0'])])),
    ('case Point():', (CLS, [(EXP, ['Point']), '('])),
    ('case a.B(1):', (CLS, [(EXP, ['a', '.', 'B']), '(', '1'])),
    ('case [a, b]:', (SEQ, ['[', 'a', ',', 'b', ']'])),
    ('case [a, b,]:', (SEQ, ['[', 'a', ',', 'b', ',', ']'])),
    ('case []:', (SEQ, ['[', ']'])),
    ('case (a, b):', (SEQ, ['(', 'a', ',', 'b', ')'])),
    ('case (a,):', (SEQ, ['(', 'a', ',', ')'])),
    ('case (a):', (PAT, ['(', 'a', ')'])),
    ('case ((a, b)):', (PAT, ['(', (SEQ, ['(', 'a', ',', 'b', ')']), ')'])),
    ("case {'k': v, **rest}:", (SEQ, ['{', "'k'", ':', 'v', '**', 'rest', '}'])),
    ('case {}:', (SEQ, ['{', '}'])),
    ('case 1 | 2 | 3:', (PAT, ['1', '|', '2', '|', '3'])),
    ('case 1 | 2 as n:', (PAT, [(PAT, ['1', '|', '2']), 'as', 'n'])),
    ('case [a, (b as c)]:', (SEQ, ['[', 'a', ',', (PAT, ['(', (PAT, ['b', 'as', 'c']), ')']), ']'])),
    ('case [a as b]:', (SEQ, ['[', (PAT, ['a', 'as', 'b']), ']'])),
    ('case *rest:', (PAT, ['*', 'rest'])),
    # The front removes the star of a star item in square brackets.
    ('case [first, *rest]:', (SEQ, ['[', 'first', ',', (PAT, ['*', 'rest']), ']'])),
    ('case [*_]:', (SEQ, ['[', (PAT, ['*', '_']), ']'])),
    ('case Color.RED | Color.BLUE:', (PAT, [(EXP, ['Color', '.', 'RED']), '|', (EXP, ['Color', '.', 'BLUE'])])),
]

# bad case line -> (text, position) of the token the ParseError names.
BAD_PATTERNS = [
    ("case 'a' 'b':", ("'a'", (0, 5))),
    ('case 1 2:', ('2', (0, 7))),
    ('case a.:', ('.', (0, 6))),
    ('case Point(a b=1):', ('=', (0, 14))),
    ('case ():', (')', (0, 6))),
    ('case a, b:', (',', (0, 6))),
    ('case {v}:', ('v', (0, 6))),
    ('case 1 as n | 2:', ('as', (0, 7))),
    ('case x as 1:', ('1', (0, 10))),
    ('case *a.b:', ('*', (0, 5))),
    ('case [a, b):', (')', (0, 10))),
]


class PatternTest(unittest.TestCase):
    def test_pattern_shapes(self):
        for text, want in PATTERNS:
            with self.subTest(text=text):
                self.assertEqual(pattern_of(text), want)

    def test_bad_patterns_name_the_offending_token(self):
        for text, (tok, position) in BAD_PATTERNS:
            with self.subTest(text=text):
                with self.assertRaises(fastgrammar.ParseError) as cm:
                    parse(text)
                self.assertEqual((cm.exception.msg, cm.exception.value, cm.exception.context),
                                 ('Invalid syntax', tok, position))

    def test_pattern_leaves_carry_positions(self):
        node = parse('case [a, *b]:')
        self.assertEqual(leaves(node.fChildren[1]),
                         [('[', (0, 5)), ('a', (0, 6)), (',', (0, 7)), ('*', (0, 9)), ('b', (0, 10)), (']', (0, 11))])


# line -> the shape of the header node (None: the grammar parses the line).
HEADERS = [
    ('match x:', ('CMatchStmt', ['match', 'x', ':'])),
    ('match x:  # note', ('CMatchStmt', ['match', 'x', ':'])),
    ('match \\\n    x:', ('CMatchStmt', ['match', 'x', ':'])),
    ('match (x):', ('CMatchStmt', ['match', ('CAtom', ['(', 'x', ')']), ':'])),
    ('match(x):', ('CMatchStmt', ['match', ('CAtom', ['(', 'x', ')']), ':'])),
    ('match a, b:', ('CMatchStmt', ['match', ('CTestListStarExpr', ['a', ',', 'b']), ':'])),
    ('case _:', ('CCaseStmt', ['case', '_', ':'])),
    ('case 1 if y > 0:', ('CCaseStmt', ['case', '1', ('CIfStmt', ['if', ('COperatorExpression', ['y', '>', '0']), ':', 'pass']),
                                        ':'])),
    ('case 1: return x', ('CCaseStmt', ['case', '1', ':', ('CReturnStmt', ['return', 'x'])])),
    ('case 1 if y: return x', ('CCaseStmt', ['case', '1', ('CIfStmt', ['if', 'y', ':', 'pass']), ':',
                                             ('CReturnStmt', ['return', 'x'])])),
]

# soft keywords used as names: the grammar's node class.
NOT_HEADERS = [
    ('match = 1', tp.CExprStmt),
    ('match.x = 2', tp.CExprStmt),
    ('match: int = 1', tp.CExprStmt),
    ('case(x)', tp.CAtomExpr),
    ('case = 3', tp.CExprStmt),
]


class HeaderTest(unittest.TestCase):
    def test_header_shapes(self):
        for text, want in HEADERS:
            with self.subTest(text=text):
                self.assertEqual(shape(parse(text)), want)

    def test_soft_keywords_as_names_go_to_the_grammar(self):
        for text, cls in NOT_HEADERS:
            with self.subTest(text=text):
                self.assertIs(type(parse(text)), cls)

    def test_subject_guard_and_body_carry_the_lines_own_indices(self):
        # (line, leaves of the node as (text, context)); keyword and colon
        # leaves made by the header parser carry their positions, completion
        # tokens the token count.
        cases = [
            ('match x:  # c', [('match', (0, 0)), ('x', 1), (':', (0, 7))]),
            ('match \\\n  x + y:', [('match', (0, 0)), ('x', 2), ('+', 3), ('y', 4), (':', (1, 7))]),
            ('case x if y: return z', [('case', (0, 0)), ('x', (0, 5)), ('if', 2), ('y', 3), (':', 4), ('pass', 7),
                                       (':', (0, 11)), ('return', 5), ('z', 6)]),
            ('case x \\\n  if y: z', [('case', (0, 0)), ('x', (0, 5)), ('if', 3), ('y', 4), (':', 5), ('pass', 7),
                                      (':', (1, 6)), ('z', 6)]),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(leaves(parse(text)), want)

    def test_errors_of_subject_guard_and_body_name_the_lines_own_index(self):
        cases = [
            ('match x +:', 3),               # the ":" that closes the subject
            ('case x if y +:', 5),           # the guard's ":", not y
            ('case x \\\n  if y +:', 6),     # past the backslash
            ('case x: return )', 4),
            ('case x:  y +  # c', 6),        # the end of the line (the token count)
        ]
        for text, context in cases:
            with self.subTest(text=text):
                self.assertEqual(error_context(text), context)

    def test_no_none_child_in_a_case_node(self):
        node = parse('case x:  # only a comment after the colon')
        self.assertEqual(shape(node), ('CCaseStmt', ['case', 'x', ':']))


class RemoveSkipToksTest(unittest.TestCase):
    def setUp(self):
        self.mc = tp.CMatchCaseStatementParser(tp.CPGenParserImpl(PY3))

    def test_nothing_dropped_gives_the_same_tuples(self):
        toks, positions = ('match', 'x', ':'), ((0, 0), (0, 6), (0, 7))
        got = self.mc._RemoveSkipToks(toks, positions)
        self.assertIs(got[0], toks)
        self.assertIs(got[1], positions)

    def test_comments_and_line_end_backslashes_are_dropped(self):
        toks = ('match', '\\', 'x', '\\', 'y', ':', '# c', None)
        positions = ((0, 0), (0, 6), (1, 0), (1, 2), (1, 4), (1, 5), (1, 7), (1, 9))
        self.assertEqual(self.mc._RemoveSkipToks(toks, positions),
                         (('match', 'x', '\\', 'y', ':', None), ((0, 0), (1, 0), (1, 2), (1, 4), (1, 5), (1, 9))))

    def test_bad_tokens_raise(self):
        with self.assertRaises(IndexError):
            self.mc._RemoveSkipToks(('',), ((0, 0),))
        with self.assertRaisesRegex(TypeError, 'Expected str, got int'):
            self.mc._RemoveSkipToks((1,), ((0, 0),))

    def test_operations_outside_a_parse_raise(self):
        self.assertIsNone(self.mc._fToks)
        with self.assertRaises(TypeError):
            self.mc._TokNode(0)
        with self.assertRaises(TypeError):
            self.mc._ParseExceptionAt(0)

    def test_parser_needs_a_front(self):
        with self.assertRaises(AttributeError):
            tp.CMatchCaseStatementParser(None)
        with self.assertRaises(TypeError):
            tp.CMatchCaseStatementParser(3)


if __name__ == '__main__':
    unittest.main()
