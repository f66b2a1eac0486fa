"""The accessors of the assignment, sequence, trailer, literal, atom, power and
type-parameter nodes, each class as one table of source line -> answers: the
line is parsed by the front, the node at a child path is asked, and the tree
is handed back after each case. Python subclasses show that the operations
reach overrides through the class tables."""
import unittest

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

from treeprobe_support import PY27, Analyzer as analyzer, NodeText as text
from treeprobe_support import ParseSource

OPTIMIZED_TOO = True


class Raises:
    """An expected exception: its class and message."""

    def __init__(self, cls, message):
        self.cls, self.message = cls, message

    def __eq__(self, other):
        return isinstance(other, Raises) and (self.cls, self.message) == (other.cls, other.message)

    def __repr__(self):
        return 'Raises(%s, %r)' % (self.cls.__name__, self.message)


def shape(value):
    """Nodes as "Class:tokens"; lists and tuples item by item."""
    if isinstance(value, tp.CNode):
        return '%s:%s' % (type(value).__name__, text(value))
    if isinstance(value, list):
        return [shape(v) for v in value]
    if isinstance(value, tuple):
        return tuple(shape(v) for v in value)
    return value


def answer(node, call):
    try:
        return shape(eval('node.' + call, {'node': node}))
    except Exception as e:  # the exception is the answer
        return Raises(type(e), str(e))


def at(node, path):
    for i in path.split('.') if path else ():
        node = node.GetChild(int(i))
    return node


def parse(source, py2=False):
    return ParseSource(source, PY27, True) if py2 else ParseSource(source)


def parse_with_special_cases(source):
    """Lines the grammar lacks (type parameters, type statements) parse only
    through the line parse, which tries the special cases first."""
    return analyzer().ParseToNode(ss.SingleLogicalForText(source + '\n'), False)


class Table(unittest.TestCase):
    """Runs rows (source or class, child path, class wanted, {call: answer})."""

    def run_rows(self, rows, py2=False, parse_line=None):
        parse_line = parse_line or (lambda source: parse(source, py2))
        for source, path, cls, answers in rows:
            with self.subTest(source=source, path=path, py2=py2):
                tree = source() if isinstance(source, type) else parse_line(source)
                try:
                    node = at(tree, path)
                    self.assertIs(type(node), cls)
                    for call, want in answers.items():
                        got = answer(node, call)
                        self.assertEqual((call, got), (call, want))
                        self.assertIs(type(got), type(want), call)
                finally:
                    if not isinstance(source, type):
                        tp.FinishedWithNode(tree)


NOT_ENOUGH_EQ = Raises(ValueError, "Not enough ='s")
NOT_ENOUGH_ITEMS = Raises(ValueError, 'Not enough expressions in list')
NO_LEN = Raises(TypeError, "object of type 'NoneType' has no len()")
NOT_SUBSCRIPTABLE = Raises(TypeError, "'NoneType' object is not subscriptable")
NOT_ITERABLE = Raises(TypeError, "'NoneType' object is not iterable")
OUT_OF_RANGE = Raises(IndexError, 'list index out of range')

AUG_OPS = ['+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '<<=', '>>=', '**=', '//=']


class AssignmentNodes(Table):

    def test_rows(self):
        rows = [
            ('a = b = c', '', tp.CExprStmt, {
                'GetEqualCount()': 2, 'GetInitialTestExpr()': 'CNameLiteral:a',
                'GetPostEqualsTestExpr(0)': 'CNameLiteral:b', 'GetPostEqualsTestExpr(1)': 'CNameLiteral:c',
                'GetPostEqualsTestExpr(2)': NOT_ENOUGH_EQ, 'GetPostEqualsTestExpr(equal_num=-1)': 'CNameLiteral:a',
                'GetPostEqualsTestExpr(-3)': 'CNode:=', 'GetPostEqualsTestExpr(-4)': OUT_OF_RANGE,
                'GetPostEqualsTestExpr(2 ** 62)': NOT_ENOUGH_EQ, 'GetAugAssignOp()': None,
                'GetAnnotatedAssignNode()': None}),
            ('a, b = c', '', tp.CExprStmt, {
                'GetInitialTestExpr()': 'CTestListStarExpr:a , b', 'GetEqualCount()': 1}),
            ('a += 1', '', tp.CExprStmt, {
                'GetEqualCount()': 0, 'GetAugAssignOp()': '+=', 'GetPostEqualsTestExpr(0)': 'CNumberLiteral:1',
                'GetPostEqualsTestExpr(1)': NOT_ENOUGH_EQ, 'GetAnnotatedAssignNode()': None}),
            ('a @= b', '', tp.CExprStmt, {'GetAugAssignOp()': None, 'GetEqualCount()': 0}),
            ('x: int = 3', '', tp.CExprStmt, {
                'GetEqualCount()': 0, 'GetAugAssignOp()': None,
                'GetAnnotatedAssignNode()': 'CAnnotatedAssignNode:: int = 3',
                'GetPostEqualsTestExpr(0)': NOT_ENOUGH_EQ, 'GetInitialTestExpr()': 'CNameLiteral:x'}),
            ('x: int = 3', '1', tp.CAnnotatedAssignNode, {
                'GetTypeHintNode()': 'CNameLiteral:int', 'GetPostEqualsTestExpr()': 'CNumberLiteral:3'}),
            ('x: int', '1', tp.CAnnotatedAssignNode, {
                'GetTypeHintNode()': 'CNameLiteral:int', 'GetPostEqualsTestExpr()': None}),
            ('x = f(a=1)', '', tp.CExprStmt, {'GetEqualCount()': 1}),
            ('x = lambda a=1: a', '', tp.CExprStmt, {'GetEqualCount()': 1}),
            ('return x', '', tp.CReturnStmt, {'GetValue()': 'CNameLiteral:x'}),
            ('return a, b', '', tp.CReturnStmt, {'GetValue()': 'CTestListStarExpr:a , b'}),
            (tp.CExprStmt, '', tp.CExprStmt, {
                'GetEqualCount()': NOT_ITERABLE, 'GetAugAssignOp()': None,
                'GetAnnotatedAssignNode()': NOT_SUBSCRIPTABLE, 'GetInitialTestExpr()': NOT_SUBSCRIPTABLE,
                'GetPostEqualsTestExpr(0)': NO_LEN}),
            (tp.CAnnotatedAssignNode, '', tp.CAnnotatedAssignNode, {
                'GetTypeHintNode()': NOT_SUBSCRIPTABLE, 'GetPostEqualsTestExpr()': NO_LEN}),
            (tp.CReturnStmt, '', tp.CReturnStmt, {'GetValue()': NO_LEN}),
        ]
        rows += [('a %s b' % op, '', tp.CExprStmt, {'GetAugAssignOp()': op, 'GetEqualCount()': 0})
                 for op in AUG_OPS]
        self.run_rows(rows)

    def test_arguments_are_checked(self):
        with self.assertRaisesRegex(TypeError, r'^GetEqualCount\(\) takes exactly 0 positional arguments'):
            tp.CExprStmt().GetEqualCount(1)
        with self.assertRaisesRegex(TypeError, "unexpected keyword argument 'n'"):
            tp.CExprStmt().GetPostEqualsTestExpr(n=0)
        with self.assertRaises(TypeError):
            tp.CExprStmt().GetPostEqualsTestExpr('0')

    def test_override_of_a_child_reader_is_reached(self):
        class Spoken(tp.CExprStmt):
            def GetChildText(self, i):
                return '<<=' if i == 1 else None
        self.assertEqual(Spoken().GetAugAssignOp(), '<<=')


class SequenceNodes(Table):

    def test_rows(self):
        rows = [
            ('yield x', '', tp.CYieldExpr, {'GetValue()': 'CNameLiteral:x', 'IsYieldFrom()': False}),
            ('yield from x', '', tp.CYieldExpr, {'GetValue()': 'CNameLiteral:x', 'IsYieldFrom()': True}),
            ('yield from x', '1', tp.CYieldArg, {'GetValue()': 'CNameLiteral:x', 'IsYieldFrom()': True}),
            ('yield a, b', '', tp.CYieldExpr, {'GetValue()': 'CTestListStarExpr:a , b', 'IsYieldFrom()': False}),
            ('a, b', '', tp.CTestListStarExpr, {
                'GetSubExprCount()': 2, 'IsTuple()': True, 'IsGenExpr()': False,
                'GetSubExpr(0)': 'CNameLiteral:a', 'GetSubExpr(1)': 'CNameLiteral:b',
                'GetSubExpr(2)': NOT_ENOUGH_ITEMS, 'GetSubExpr(-2)': OUT_OF_RANGE}),
            ('a, b,', '', tp.CTestListStarExpr, {'GetSubExprCount()': 2, 'IsTuple()': True}),
            ('a,', '', tp.CTestListStarExpr, {
                'GetSubExprCount()': 1, 'IsTuple()': True, 'GetSubExpr(1)': NOT_ENOUGH_ITEMS}),
            ('(x for x in y)', '1', tp.CTestListStarExpr, {
                'IsGenExpr()': True, 'IsTuple()': False, 'GetSubExprCount()': 0, 'GetSubExpr(0)': None}),
            ('[a, b]', '1', tp.CTestListStarExpr, {'IsTuple()': True, 'GetSubExprCount()': 2}),
            ('[x for x in y]', '1.1', tp.CCompForNode, {
                'IsAsync()': False, 'GetTargetNode()': 'CNameLiteral:x', 'GetInNode()': 'CNameLiteral:y',
                'GetCompIterNode()': None}),
            ('[x for x in y if x]', '1.1', tp.CCompForNode, {'GetCompIterNode()': 'CNode:if x'}),
            ('[x async for x in y if z]', '1.1', tp.CCompForNode, {
                'IsAsync()': True, 'GetTargetNode()': 'CNameLiteral:x', 'GetInNode()': 'CNameLiteral:y',
                'GetCompIterNode()': 'CNode:if z'}),
            ('[x async for x in y if z]', '1.1.1', tp.CCompForNode, {'IsAsync()': False}),
            (tp.CCompForNode, '', tp.CCompForNode, {
                'IsAsync()': False, 'GetTargetNode()': NOT_SUBSCRIPTABLE, 'GetCompIterNode()': NO_LEN}),
            (tp.CTestListStarExpr, '', tp.CTestListStarExpr, {
                'IsGenExpr()': NO_LEN, 'IsTuple()': NO_LEN, 'GetSubExprCount()': NO_LEN}),
            (tp.CYieldExpr, '', tp.CYieldExpr, {'GetValue()': NO_LEN, 'IsYieldFrom()': NO_LEN}),
            (tp.CYieldArg, '', tp.CYieldArg, {'GetValue()': NO_LEN, 'IsYieldFrom()': NO_LEN}),
        ]
        self.run_rows(rows)

    def test_list_maker_of_27_source(self):
        self.run_rows([
            ('[x for x in y]', '1', tp.CListmakerNode, {'GetSubExprCount()': 0, 'GetSubExpr(0)': None}),
            ('[a, b, c]', '1', tp.CListmakerNode, {
                'GetSubExprCount()': 3, 'GetSubExpr(2)': 'CNameLiteral:c', 'GetSubExpr(3)': None,
                'GetSubExpr(i=0)': 'CNameLiteral:a'}),
            ('yield a, b', '', tp.CYieldExpr, {'GetValue()': 'CTestListStarExpr:a , b', 'IsYieldFrom()': False}),
            (tp.CListmakerNode, '', tp.CListmakerNode, {'GetSubExprCount()': NOT_SUBSCRIPTABLE}),
        ], py2=True)

    def test_item_that_is_no_expression(self):
        tree = parse('a, b')
        try:
            with self.assertRaises(ValueError) as caught:
                tree.GetSubExpr(-1)  # child -2, the comma
            self.assertEqual(str(caught.exception), 'Elenment -2 of %r needs to be a CExpression; fChildren = %r'
                             % (tree, tree.fChildren))
        finally:
            tp.FinishedWithNode(tree)

    def test_overrides_are_reached_through_the_table(self):
        class Gen(tp.CTestListStarExpr):
            def IsGenExpr(self):
                return 1
        node = Gen()
        # IsTuple, GetSubExprCount and GetSubExpr ask IsGenExpr through the table.
        self.assertEqual((node.IsTuple(), node.GetSubExprCount(), node.GetSubExpr(0)), (False, 0, None))

        class Async(tp.CCompForNode):
            def GetChildText(self, i):
                return 'async'
        self.assertIs(Async().IsAsync(), True)


class TrailerNodes(Table):

    def test_rows(self):
        rows = [
            ('a.name', '1', tp.CTrailer, {
                'GetInitialToken()': '.', 'GetDotName()': 'name', 'GetNestedNode()': None}),
            ('f(a, b)', '1', tp.CTrailer, {
                'GetInitialToken()': '(', 'GetNestedNode()': 'CUsedArglistNode:a , b', 'GetDotName()': None}),
            ('f()', '1', tp.CTrailer, {'GetInitialToken()': '(', 'GetNestedNode()': None, 'GetDotName()': None}),
            ('x[i]', '1', tp.CTrailer, {'GetNestedNode()': 'CNameLiteral:i', 'GetInitialToken()': '['}),
            ('x[1:2]', '1', tp.CTrailer, {'GetNestedNode()': 'CNode:1 : 2'}),
            ('await f(x)', '', tp.CAtomExpr, {
                'GetPrefix()': 'CKeywordLiteral:await', 'GetAtom()': 'CNameLiteral:f',
                'GetTrailers()': ['CTrailer:( x )']}),
            ('await x', '', tp.CAtomExpr, {
                'GetPrefix()': 'CKeywordLiteral:await', 'GetAtom()': 'CNameLiteral:x', 'GetTrailers()': []}),
            ('a.b[c]()', '', tp.CAtomExpr, {
                'GetPrefix()': None, 'GetAtom()': 'CNameLiteral:a',
                'GetTrailers()': ['CTrailer:. b', 'CTrailer:[ c ]', 'CTrailer:( )']}),
            (tp.CAtomExpr, '', tp.CAtomExpr, {'GetPrefix()': None, 'GetAtom()': None, 'GetTrailers()': []}),
            (tp.CTrailer, '', tp.CTrailer, {
                'GetInitialToken()': Raises(ValueError, 'Trailer node with no children'), 'GetDotName()': None,
                'GetNestedNode()': None}),
            (tp.CAtomWithTrailers, '', tp.CAtomWithTrailers, {
                'GetAtom()': Raises(NotImplementedError, ''), 'GetTrailers()': Raises(NotImplementedError, '')}),
        ]
        self.run_rows(rows)

    def test_await_word_before_a_trailer_is_the_atom(self):
        # 2.7 and early 3.x source may use await as a name.
        class AwaitName(tp.CAtomExpr):
            def GetChildCount(self):
                return 2

            def GetChild(self, i):
                return [kw, trailer][i]
        tree = parse('await f(x)')
        try:
            kw, trailer = tree.GetChild(0), tree.GetChild(2)
            self.assertIsNone(AwaitName().GetPrefix())
        finally:
            tp.FinishedWithNode(tree)

    def test_reprs(self):
        tree = parse('a.name(x)[i]()')
        try:
            dot, call, sub, empty = tree.GetTrailers()
            ident = '<CTrailer at id %s' % hex(id(dot))
            self.assertEqual(repr(dot), ident + ' .name>')
            self.assertEqual(repr(call), '<CTrailer at id %s ( %r )>' % (hex(id(call)), call.GetNestedNode()))
            self.assertEqual(repr(sub), '<CTrailer at id %s [ %r ]>' % (hex(id(sub)), sub.GetNestedNode()))
            self.assertEqual(repr(empty), '<CTrailer at id %s ( None )>' % hex(id(empty)))
            self.assertEqual(repr(tree), '<CAtomExpr at id %s atom = %r trailers = %r>'
                             % (hex(id(tree)), tree.GetAtom(), tree.GetTrailers()))
        finally:
            tp.FinishedWithNode(tree)
        tree = parse('a.b ** 2', py2=True)
        try:
            self.assertIs(type(tree), tp.CPower)
            self.assertEqual(repr(tree), '<CPower at id %s atom = %r trailers = %r>'
                             % (hex(id(tree)), tree.GetAtom(), tree.GetTrailers()))
        finally:
            tp.FinishedWithNode(tree)
        with self.assertRaisesRegex(ValueError, '^Trailer node with no children$'):
            repr(tp.CTrailer())
        with self.assertRaises(NotImplementedError):
            repr(tp.CAtomWithTrailers())

    def test_trailer_is_final_and_overrides_reach_the_table(self):
        with self.assertRaises(TypeError):
            type('Sub', (tp.CTrailer,), {})

        class Awaited(tp.CAtomExpr):
            def GetPrefix(self):
                return self  # any node counts as a prefix
        tree = parse('a.b[c]()')
        try:
            children = tree.fChildren

            class Shown(tp.CAtomWithTrailers):
                def GetAtom(self):
                    return children[0]

                def GetTrailers(self):
                    return children[1:]
            shown = Shown()
            self.assertEqual(repr(shown), '<Shown at id %s atom = %r trailers = %r>'
                             % (hex(id(shown)), children[0], children[1:]))
        finally:
            tp.FinishedWithNode(tree)
        # GetAtom and GetTrailers ask GetPrefix through the table; a fresh
        # node has no child list, so the answers are the empty ones.
        self.assertEqual((Awaited().GetAtom(), Awaited().GetTrailers()), (None, []))


class LiteralNodes(Table):

    def test_numbers(self):
        rows = [
            ('1e3', '', {'IsFloat()': True, 'GetNumericValue()': 1000.0}),
            ('1_000', '', {'IsFloat()': False, 'GetNumericValue()': 1000}),
            ('1_0.5', '', {'IsFloat()': True, 'GetNumericValue()': 10.5}),
            ('.5', '', {'IsFloat()': True, 'GetNumericValue()': 0.5}),
            ('0x1F', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            ('0xE', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            ('0XEA', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            ('0e5', '', {'IsFloat()': True, 'GetNumericValue()': 0.0}),
            ('0o17', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            ('0b11', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            # An imaginary literal is a complex, no float.
            ('2j', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            ('1.5j', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            ('1E5j', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            ('.5J', '', {'IsFloat()': False, 'GetNumericValue()': None}),
            ('1_0.5e1j', '', {'IsFloat()': False, 'GetNumericValue()': None}),
        ]
        self.run_rows([(s, p, tp.CNumberLiteral, a) for s, p, a in rows])
        self.run_rows([(s, p, tp.CNumberLiteral, a) for s, p, a in [
            ('017', '', {'IsFloat()': False, 'GetNumericValue()': 17}),
            ('0777', '', {'IsFloat()': False, 'GetNumericValue()': 777}),
        ]], py2=True)
        self.run_rows([(tp.CNumberLiteral, '', tp.CNumberLiteral, {'IsFloat()': NO_LEN, 'GetNumericValue()': NO_LEN})])

    def test_strings(self):
        nul = '\0'
        rows = [
            ("''", {'GetStringContents()': '', 'GetStringPrefix()': '', 'GetNonRawPrefixChar()': nul,
                    'GetStringValue()': ''}),
            ("''''''", {'GetStringContents()': ''}),
            ('""', {'GetStringContents()': ''}),
            ('""""""', {'GetStringContents()': ''}),
            ("'''a'b'''", {'GetStringContents()': "a'b", 'GetStringValue()': "a'b"}),
            ('"\'"', {'GetStringContents()': "'"}),
            # namefacts reads no value for a bytes literal
            ("rb'x'", {'GetStringPrefix()': 'rb', 'GetNonRawPrefixChar()': 'b', 'GetStringContents()': 'x',
                       'GetStringValue()': None}),
            ("Br'x'", {'GetNonRawPrefixChar()': 'B'}),
            ("r'x'", {'GetNonRawPrefixChar()': nul, 'GetStringValue()': 'x'}),
            ("f'{x}'", {'GetStringValue()': None, 'GetStringContents()': '{x}', 'GetNonRawPrefixChar()': 'f'}),
            ("rf'x'", {'GetStringValue()': None}),
            ("Fr'x'", {'GetStringValue()': None}),
            ("u'x'", {'GetStringPrefix()': 'u', 'GetNonRawPrefixChar()': 'u', 'GetStringValue()': 'x'}),
            ("'a\\nb'", {'GetStringContents()': 'a\\nb', 'GetStringValue()': 'a\nb'}),
            ("'\\N{BAD NAME HERE}'", {'GetStringValue()': None}),
            ("'\\N{LATIN SMALL LETTER A}'", {'GetStringValue()': 'a'}),
        ]
        self.run_rows([(s, '', tp.CStringLiteral, a) for s, a in rows])

    def test_node_without_text(self):
        node = tp.CStringLiteral()
        self.assertEqual(answer(node, 'GetStringContents()'), NO_LEN)
        self.assertEqual(answer(node, 'GetStringValue()'), NO_LEN)
        if __debug__:
            self.assertEqual(answer(node, 'GetStringPrefix()'), Raises(AssertionError, ''))
            self.assertEqual(answer(node, 'GetNonRawPrefixChar()'), Raises(AssertionError, ''))
        else:
            self.assertEqual((node.GetStringPrefix(), node.GetNonRawPrefixChar()), ('', '\0'))

    def test_docstrings(self):
        docs = {name: getattr(tp.CStringLiteral, name).__doc__.split('--\n\n', 1)[-1]
                for name in ('GetStringPrefix', 'GetStringContents', 'GetStringValue')}
        self.assertEqual(docs, {
            'GetStringPrefix': " Get the prefix without the quote. Returns '' if no prefix ",
            'GetStringContents': ' Get the text between the quotes as a str instance ',
            'GetStringValue': ' Get bytes or unicode instance.  Returns None if a f-string '})

    def test_override_is_reached_through_the_table(self):
        class AlwaysFloat(tp.CNumberLiteral):
            def IsFloat(self):
                return True
        self.assertIsNone(AlwaysFloat().GetNumericValue())  # float(None) fails: None, not an error


class AtomNodes(Table):

    def test_rows(self):
        rows = [
            ('()', '', {'GetInitialBracket()': '(', 'IsLiteral()': True, 'GetSubExprCount()': 0,
                        'GetSubExpr(0)': None, 'IsComprehension()': False}),
            ('(x)', '', {'GetSubExprCount()': 0, 'GetSubExpr(0)': None, 'IsLiteral()': True}),
            ('(x,)', '', {'GetSubExprCount()': 1, 'GetSubExpr(0)': 'CNameLiteral:x'}),
            ('(a, b)', '', {'GetSubExprCount()': 2, 'GetSubExpr(1)': 'CNameLiteral:b'}),
            ('[x]', '', {'GetSubExprCount()': 1, 'GetSubExpr(0)': 'CNameLiteral:x', 'GetSubExpr(1)': None}),
            ('[]', '', {'GetSubExprCount()': 0, 'GetInitialBracket()': '['}),
            ('[x for x in y]', '', {'IsComprehension()': True, 'IsLiteral()': False, 'GetSubExprCount()': 0}),
            ('{x for x in y}', '', {'IsComprehension()': True, 'IsLiteral()': False, 'GetSubExprCount()': 0,
                                    'IsSetLiteral()': True}),
            ('{k: v for k, v in y}', '', {'IsComprehension()': True, 'IsLiteral()': False,
                                          'IsSetLiteral()': False, 'GetDictLiteralPairList()': None}),
            ('(x for x in y)', '', {'IsComprehension()': True, 'IsLiteral()': False, 'GetSubExprCount()': 0}),
            ('{}', '', {'IsSetLiteral()': False, 'GetDictLiteralPairList()': [],
                        'GetSetLiteralMemberList()': None, 'GetInitialBracket()': '{'}),
            ('{1: 2}', '', {'GetDictLiteralPairList()': [('CNumberLiteral:1', 'CNumberLiteral:2')],
                            'IsSetLiteral()': False, 'GetSetLiteralMemberList()': None}),
            ('{1: 2,}', '', {'GetDictLiteralPairList()': [('CNumberLiteral:1', 'CNumberLiteral:2')]}),
            ('{1: 2, a: b}', '', {'GetDictLiteralPairList()': [('CNumberLiteral:1', 'CNumberLiteral:2'),
                                                               ('CNameLiteral:a', 'CNameLiteral:b')]}),
            ('{**a, 1: 2}', '', {'GetDictLiteralPairList()': None, 'IsSetLiteral()': False}),
            ('{**a}', '', {'IsSetLiteral()': True, 'GetDictLiteralPairList()': None}),
            ('{x}', '', {'IsSetLiteral()': True, 'GetSetLiteralMemberList()': ['CNameLiteral:x']}),
            ('{1, 2, 3,}', '', {'GetSetLiteralMemberList()': ['CNumberLiteral:1', 'CNumberLiteral:2',
                                                             'CNumberLiteral:3']}),
            ('{a + b}', '', {'GetSetLiteralMemberList()': ['COperatorExpression:a + b']}),
            ('{a + b, c}', '', {'GetSetLiteralMemberList()': ['COperatorExpression:a + b', 'CNameLiteral:c']}),
            ("'a' 'b'", '', {'GetInitialBracket()': None, 'IsTwoPlusStringLiterals()': True, 'IsLiteral()': True,
                             'GetSubExprCount()': 0}),
            ('(yield x)', '', {'IsLiteral()': True, 'GetSubExprCount()': 0}),
            ('[a, b]', '', {'GetSubExpr(1)': 'CNameLiteral:b', 'IsTwoPlusStringLiterals()': False}),
            # A bracketed item is one item of a list; parentheses around a display are transparent.
            ('[(a, b)]', '', {'GetSubExprCount()': 1, 'GetSubExpr(0)': 'CAtom:( a , b )', 'GetSubExpr(1)': None}),
            ('[[a, b]]', '', {'GetSubExprCount()': 1, 'GetSubExpr(0)': 'CAtom:[ a , b ]'}),
            ('((a, b))', '', {'GetSubExprCount()': 2, 'GetSubExpr(1)': 'CNameLiteral:b'}),
            ('([a, b])', '', {'GetSubExprCount()': 2, 'GetSubExpr(0)': 'CNameLiteral:a'}),
            (tp.CAtom, '', {'GetInitialBracket()': NO_LEN, 'IsComprehension()': False, 'IsLiteral()': True,
                            'IsTwoPlusStringLiterals()': False, 'GetSubExprCount()': NO_LEN}),
        ]
        self.run_rows([(s, p, tp.CAtom, a) for s, p, a in rows])
        self.run_rows([(s, p, tp.CAtom, a) for s, p, a in [
            ('`x`', '', {'GetInitialBracket()': None, 'IsTwoPlusStringLiterals()': False, 'IsLiteral()': True,
                         'GetSubExprCount()': 0}),
            ('[1, 2]', '', {'GetSubExprCount()': 2, 'GetSubExpr(1)': 'CNumberLiteral:2', 'GetSubExpr(0)':
                            'CNumberLiteral:1'}),
            ('[x for x in y]', '', {'GetSubExprCount()': 0, 'GetSubExpr(0)': None}),
        ]], py2=True)

    def test_module_functions(self):
        cases = [
            # source, IsTupleLiteralNode, IsSetLiteral, IsGenExpression (None: not an atom)
            ('()', True, False, False),
            ('(x)', False, None, None),
            ('(x,)', True, False, False),
            ('((1, 2))', True, False, False),
            ('a, b', True, None, None),
            ('[a, b]', False, False, False),
            ('(x for x in y)', False, False, True),
            ('{x for x in y}', False, True, False),
            ('{1: 2}', False, False, False),
            ('{x}', False, True, False),
            ('((x for x in y))', False, False, False),
        ]
        for source, is_tuple, is_set, is_gen in cases:
            with self.subTest(source=source):
                tree = parse(source)
                try:
                    self.assertIs(tp.IsTupleLiteralNode(tree), is_tuple)
                    self.assertIs(tp.IsTupleLiteralNode(node=tree), is_tuple)
                    if is_set is not None:
                        self.assertIs(tp.IsSetLiteral(tree), is_set)
                        self.assertIs(tp.IsGenExpression(atom_node=tree), is_gen)
                finally:
                    tp.FinishedWithNode(tree)
        self.assertIs(tp.IsTupleLiteralNode(None), False)
        with self.assertRaisesRegex(AttributeError, "'GetInitialBracket'"):
            tp.IsSetLiteral(None)
        with self.assertRaisesRegex(AttributeError, "'fChildren'"):
            tp.IsGenExpression(None)
        with self.assertRaisesRegex(TypeError, r"^Argument 'atom_node' has incorrect type \(expected "
                                               r"duderuro.treeprobe.CAtom, got duderuro.treeprobe.CNameLiteral\)$"):
            tp.IsSetLiteral(tp.CNameLiteral())
        with self.assertRaisesRegex(TypeError, "^Argument 'node' has incorrect type"):
            tp.IsTupleLiteralNode(1)

    def test_docstrings_and_finality(self):
        def doc(f):
            return f.__doc__.split('--\n\n', 1)[-1]
        self.assertEqual(doc(tp.CAtom.GetInitialBracket),
                         ' Returns [, (, or { if the leading token is a bracket or None\n        if it isn\'t ')
        self.assertEqual(doc(tp.CAtom.IsComprehension), ' Returns if this is a list / dict / set comprehension')
        self.assertTrue(doc(tp.CAtom.IsLiteral).startswith(' Returns if this is a tuple, dict, list, or set'))
        self.assertEqual(doc(tp.IsSetLiteral), ' Returns whether atom is clearly a set literal.  ')
        with self.assertRaises(TypeError):
            type('Sub', (tp.CAtom,), {})

    def test_trees_that_hold_themselves_raise(self):
        # The child lists are the nodes' own: Python code can make a cycle.
        tree = parse('(a, b)')
        inner = tree.fChildren[1]
        try:
            tree.fChildren[1] = tree
            with self.assertRaises(RecursionError):
                tree.GetSubExprCount()
            with self.assertRaises(RecursionError):
                tp.IsTupleLiteralNode(tree)
        finally:
            tree.fChildren[1] = inner
            tp.FinishedWithNode(tree)
        tree = parse('[x async for x in y]')
        clause = tree.GetChild(1).GetChild(1)
        inner = clause.fChildren[1]
        try:
            clause.fChildren[1] = clause
            with self.assertRaises(RecursionError):
                clause.GetTargetNode()
        finally:
            clause.fChildren[1] = inner
            tp.FinishedWithNode(tree)

    def test_inner_overrides_are_reached(self):
        # An atom asks its inner expression list's count through that node's table.
        tree = parse('(a, b)')
        try:
            self.assertEqual(tree.GetSubExprCount(), 2)
        finally:
            tp.FinishedWithNode(tree)


class PowerNodes(Table):

    def test_rows(self):
        self.run_rows([
            ('a.b(c) ** 2', '', tp.CPower, {
                'GetAtom()': 'CNameLiteral:a', 'GetTrailers()': ['CTrailer:. b', 'CTrailer:( c )'],
                'GetExponentNode()': 'CNumberLiteral:2'}),
            ('x ** -y', '', tp.CPower, {
                'GetAtom()': 'CNameLiteral:x', 'GetTrailers()': [], 'GetExponentNode()': 'CFactorExpr:- y'}),
            ('x ** -y', '2', tp.CFactorExpr, {'GetUnaryOperator()': '-'}),
            ('-x', '', tp.CFactorExpr, {'GetUnaryOperator()': '-'}),
            ('+x', '', tp.CFactorExpr, {'GetUnaryOperator()': '+'}),
            ('~x', '', tp.CFactorExpr, {'GetUnaryOperator()': '~'}),
            ('not x', '', tp.COperatorExpression, {}),
            ('(n := len(a))', '1', tp.CNamedExpr, {
                'GetAssignedName()': 'CNameLiteral:n', 'GetRightHandExpression()': 'CAtomExpr:len ( a )'}),
            (tp.CPower, '', tp.CPower, {'GetAtom()': NOT_SUBSCRIPTABLE, 'GetTrailers()': NOT_SUBSCRIPTABLE,
                                        'GetExponentNode()': None}),
            (tp.CNamedExpr, '', tp.CNamedExpr, {'GetAssignedName()': NOT_SUBSCRIPTABLE}),
            (tp.CFactorExpr, '', tp.CFactorExpr, {'GetUnaryOperator()': None}),
        ])
        self.run_rows([
            ('a.b ** 2', '', tp.CPower, {
                'GetAtom()': 'CNameLiteral:a', 'GetTrailers()': ['CTrailer:. b'],
                'GetExponentNode()': 'CNumberLiteral:2'}),
            ('a.b(c)', '', tp.CPower, {
                'GetAtom()': 'CNameLiteral:a', 'GetTrailers()': ['CTrailer:. b', 'CTrailer:( c )'],
                'GetExponentNode()': None}),
        ], py2=True)

    def test_docstring_finality_and_override(self):
        self.assertEqual(tp.CFactorExpr.GetUnaryOperator.__doc__.split('--\n\n', 1)[-1], ' Return leading -, +, or ~ ')
        for cls in (tp.CPower, tp.CNamedExpr):
            with self.assertRaises(TypeError):
                type('Sub', (cls,), {})

        class Tilde(tp.CFactorExpr):
            def GetChildText(self, i):
                return '~'
        self.assertEqual(Tilde().GetUnaryOperator(), '~')


class TypeParametersFromSource(Table):

    def test_rows(self):
        self.run_rows([
            ('type A = int', '', tp.CTypeAliasStmt, {
                'GetTypeParameters()': [], 'GetAliasName()': 'CNameLiteral:A', 'GetAliasDefinition()': 'CNameLiteral:int'}),
            ('type A[T, *Ts] = tuple[T, *Ts]', '', tp.CTypeAliasStmt, {
                'GetTypeParameters()': ['CTypeParameter:T', 'CTypeParameter:* Ts'], 'GetAliasName()': 'CNameLiteral:A'}),
            ('type A[T: (int, str)] = T', '1', tp.CTypeParameter, {
                'GetName()': 'T', 'GetSpecNode()': 'CAtom:( int , str )', 'GetDefaultNode()': None}),
            ('type A[T = int] = T', '1', tp.CTypeParameter, {
                'GetSpecNode()': None, 'GetDefaultNode()': 'CNameLiteral:int', '_GetNameIndex()': 0}),
            ('type A[T: int = str] = T', '1', tp.CTypeParameter, {
                'GetSpecNode()': 'CNameLiteral:int', 'GetDefaultNode()': 'CNameLiteral:str'}),
            ('type A[**P = [int]] = P', '1', tp.CTypeParameter, {
                'GetPrefix()': '**', '_GetNameIndex()': 1, 'GetName()': 'P', 'GetDefaultNode()': 'CAtom:[ int ]'}),
            ('def f[T](x: T) -> T: pass', '', tp.CWithTypeParameters, {
                'GetTypeParameters()': ['CTypeParameter:T']}),
            ('class C[T]: pass', '', tp.CWithTypeParameters, {'GetTypeParameters()': ['CTypeParameter:T']}),
        ], parse_line=parse_with_special_cases)


class TypeParameterNodes(unittest.TestCase):
    """Type-parameter nodes read their children only through GetChildCount,
    GetChildText and GetChild, so a subclass that answers those from a list
    of texts and nodes stands for the joined node."""

    def param(self, items):
        class Param(tp.CTypeParameter):
            def GetChildCount(self):
                return len(items)

            def GetChildText(self, i):
                return items[i] if i < len(items) and isinstance(items[i], str) else None

            def GetChild(self, i):
                return tokens.get(i, items[i]) if i < len(items) else None
        tokens = {i: tp.CNode() for i, item in enumerate(items) if isinstance(item, str)}
        return Param(), tokens

    def test_rows(self):
        int_node, str_node, list_node = tp.CNameLiteral(), tp.CNameLiteral(), tp.CAtom()
        cases = [
            # children, prefix, name index, name, spec, default
            (['T'], None, 0, 'T', None, None),
            (['T', ':', int_node], None, 0, 'T', int_node, None),
            (['T', '=', int_node], None, 0, 'T', None, int_node),
            (['T', ':', int_node, '=', str_node], None, 0, 'T', int_node, str_node),
            (['*', 'Ts'], '*', 1, 'Ts', None, None),
            (['**', 'P', '=', list_node], '**', 1, 'P', None, list_node),
            (['*'], '*', -1, None, None, None),
            ([], None, -1, None, None, None),
        ]
        for items, prefix, index, name, spec, default in cases:
            with self.subTest(items=items):
                p, tokens = self.param(items)
                self.assertEqual((p.GetPrefix(), p._GetNameIndex(), p.GetName()), (prefix, index, name))
                self.assertIs(p.GetSpecNode(), spec)
                self.assertIs(p.GetDefaultNode(), default)
                self.assertIs(p.GetNameNode(), tokens.get(index))

    def test_fresh_nodes(self):
        p = tp.CTypeParameter()
        self.assertEqual((p.GetPrefix(), p._GetNameIndex(), p.GetName(), p.GetNameNode(), p.GetSpecNode(),
                          p.GetDefaultNode()), (None, -1, None, None, None, None))
        for call in (tp.CTypeAliasStmt().GetTypeParameters, tp.CTypeAliasStmt().GetAliasName,
                     tp.CTypeAliasStmt().GetAliasDefinition, tp.CWithTypeParameters().GetTypeParameters,
                     tp.CWithTypeParameters().GetTypeParameterScopedStatement):
            with self.subTest(call=call.__name__):
                self.assertRaisesRegex(TypeError, "^'NoneType' object is not subscriptable$", call)
        self.assertEqual(tp.CTypeParameter._GetNameIndex.__doc__.split('--\n\n', 1)[-1],
                         " Get the child index for name. Returns -1 if no name (shouldn't happen) ")

    def test_override_of_prefix_is_reached(self):
        class Starred(tp.CTypeParameter):
            def GetPrefix(self):
                return '*'

            def GetChildCount(self):
                return 2

            def GetChildText(self, i):
                return ['Ts', 'U'][i]
        self.assertEqual((Starred()._GetNameIndex(), Starred().GetName()), (1, 'U'))


if __name__ == '__main__':
    unittest.main()
