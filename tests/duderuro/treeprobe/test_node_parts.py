"""The parts the expression, argument and statement nodes give, from source
lines parsed by the front: operator chains, starred expressions, parameter
and argument records, class, def, if, del, global, nonlocal and for headers,
and the module functions on subtrees. (Operations without a Python face, and
the import name records, are read at the C level by front_native_test.)"""
import unittest

from duderuro import treeprobe as tp
from treeprobe_support import PY27, Analyzer, ParseSource
from treeprobe_support import NodeText as text

OPTIMIZED_TOO = True


def analyzer(py2=False):
    return Analyzer(PY27, True) if py2 else Analyzer()


class Parsed:
    """The node of one source line, handed back on exit."""

    def __init__(self, source, py2=False):
        self.source = source
        self.py2 = py2

    def __enter__(self):
        self.node = ParseSource(self.source, PY27, True) if self.py2 else ParseSource(self.source)
        return self.node

    def __exit__(self, *exc):
        tp.FinishedWithNode(self.node)


def records(infos):
    """Argument records as (name, value, prefix, type_expr) texts; nested
    lists stay lists."""
    return [records(i) if isinstance(i, list) else (text(i.name), text(i.value), i.prefix, text(i.type_expr))
            for i in infos]


def sequence_items_ready():
    """Whether expression lists give their items (CTestListStarExpr)."""
    try:
        tp.CTestListStarExpr().GetSubExprCount()
    except NotImplementedError:
        return False
    except TypeError:  # a node without a child list: the operation is there
        pass
    return True


def args_of_call(stmt):
    """What stands between the parentheses of the call `f(...)`."""
    trailer = stmt.GetChild(1)
    return trailer.GetChild(1) if trailer.GetChildCount() == 3 else None


class ExpressionNodes(unittest.TestCase):

    def test_operator_chains(self):
        # source, term count, operators for 0..3 and -1, terms for 0..3
        cases = [
            ('a + b - c', 3, ['+', '-', None, None, None], ['a', 'b', 'c', None]),
            ('not x', 1, ['not', None, None, None, None], ['x', 'x', 'x', 'x']),
            ('a not in b', 2, ['not in', None, None, None, None], ['a', 'b', None, None]),
            ('a is not b', 2, ['is not', None, None, None, None], ['a', 'b', None, None]),
            ('x < y < z', 3, ['<', '<', None, None, None], ['x', 'y', 'z', None]),
            ('a or b and c', 2, ['or', None, None, None, None], ['a', 'b and c', None, None]),
        ]
        for source, count, ops, terms in cases:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertIsInstance(node, tp.COperatorExpression)
                self.assertEqual(node.GetTermCount(), count)
                self.assertEqual([node.GetOperatorStr(i) for i in (0, 1, 2, 3, -1)], ops)
                self.assertEqual([text(node.GetTerm(i)) for i in range(4)], terms)
        with Parsed('a + b - c') as node:
            self.assertEqual(text(node.GetTerm(-1)), '-')  # a negative index counts children from the end

    def test_starred_and_plain_expressions(self):
        with Parsed('*rest') as node:
            self.assertIs(type(node), tp.CStarExpression)
            self.assertIs(type(node.GetStarredExpression()), tp.CNameLiteral)
            self.assertEqual(text(node.GetStarredExpression()), 'rest')
        with Parsed('...') as node:
            self.assertIs(type(node), tp.CExpression)
            self.assertEqual((node.GetSubExprCount(), node.GetSubExpr(0)), (0, None))

    def test_fresh_nodes(self):
        op = tp.COperatorExpression()
        self.assertEqual(op.GetTermCount(), 0)
        self.assertIsNone(op.GetTerm(0))
        self.assertIsNone(op.GetOperatorStr(-1))
        with self.assertRaisesRegex(TypeError, "^object of type 'NoneType' has no len\\(\\)$"):
            op.GetOperatorStr(0)
        with self.assertRaisesRegex(TypeError, "^'NoneType' object is not subscriptable$"):
            tp.CStarExpression().GetStarredExpression()

    def test_python_override_reaches_the_table(self):
        class Counted(tp.COperatorExpression):
            def GetTermCount(self):
                return 1
        # GetOperatorStr asks the count through the table: the override
        # makes child 0 the operator.
        self.assertIsNone(Counted().GetOperatorStr(1))


class ParensAndLookahead(unittest.TestCase):

    def test_drop_simple_parens(self):
        cases = [('((x))', 'x'), ('(a, b)', '( a , b )'), ('()', '( )'), ('[x]', '[ x ]'), ('x + 1', 'x + 1'),
                 ('((a, b))', '( a , b )'), ('((yield x))', 'yield x'), ('(i for i in y)', '( i for i in y )')]
        for source, expected in cases:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertEqual(text(tp.DropSimpleParens(node)), expected)
        self.assertIsNone(tp.DropSimpleParens(None))
        with self.assertRaisesRegex(TypeError, "^Argument 'node' has incorrect type"):
            tp.DropSimpleParens('x')

    def test_drop_simple_parens_on_parens_that_hold_themselves(self):
        # The child list is the atom's own: Python code can put the atom in it.
        with Parsed('((x))') as node:
            inner = node.fChildren[1]
            try:
                node.fChildren[1] = node
                with self.assertRaises(RecursionError):
                    tp.DropSimpleParens(node)
                with self.assertRaises(RecursionError):
                    tp.IsTupleLiteralNode(node)
            finally:
                node.fChildren[1] = inner
            self.assertEqual(text(tp.DropSimpleParens(node)), 'x')


class ArgumentRecords(unittest.TestCase):

    def test_defining_lists(self):
        cases = [
            ('def f(): pass', []),
            ('def f(a): pass', [('a', None, None, None)]),
            ('def f(a: int): pass', [('a', None, None, 'int')]),
            ('def f(a, b=1, *args, c, d: int = 2, **kw): pass',
             [('a', None, None, None), ('b', '1', None, None), ('args', None, '*', None), ('c', None, None, None),
              ('d', '2', None, 'int'), ('kw', None, '**', None)]),
            ('def f(a, *, b): pass', [('a', None, None, None), (None, None, '*', None), ('b', None, None, None)]),
            ('def f(a, /, b): pass', [('a', None, None, None), ('b', None, None, None)]),
            ('def f(a, b,): pass', [('a', None, None, None), ('b', None, None, None)]),
            ('def f(*args: int): pass', [('args', None, '*', 'int')]),
            ('def f(a=None, b=lambda: 0): pass', [('a', 'None', None, None), ('b', 'lambda : 0', None, None)]),
        ]
        for source, expected in cases:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertEqual(records(tp.GetDefiningArgInfoList(node.GetParameters())), expected)

    def test_python2_nested_parameters(self):
        cases = [
            ('def f(a, (b, c)): pass', [('a', None, None, None), [('b', None, None, None), ('c', None, None, None)]]),
            ('def f((a, b)): pass', [[('a', None, None, None), ('b', None, None, None)]]),
        ]
        for source, expected in cases:
            with self.subTest(source=source), Parsed(source, py2=True) as node:
                self.assertEqual(records(tp.GetDefiningArgInfoList(node.GetParameters())), expected)
        with Parsed('def f((a, b)): pass', py2=True) as node:
            param = node.GetParameters().GetChild(1)
            self.assertIs(type(param), tp.CFunctionParameterDef)
            self.assertEqual(text(param.GetNestedListNode()), 'a , b')
            self.assertIsNone(param.GetName())
            self.assertIsNone(param.GetTypeExpr())

    def test_lambda_parameters(self):
        with Parsed('lambda x, y=2: 0') as node:
            self.assertIs(type(node), tp.CLambdaExpr)
            self.assertEqual(records(tp.GetDefiningArgInfoList(node.GetChild(1))),
                             [('x', None, None, None), ('y', '2', None, None)])
        with Parsed('lambda x: 0') as node:
            self.assertEqual(records(tp.GetDefiningArgInfoList(node.GetChild(1))), [('x', None, None, None)])

    def test_used_lists(self):
        cases = [
            ('f(x)', [(None, 'x', None, None)]),
            ('f(x, y)', [(None, 'x', None, None), (None, 'y', None, None)]),
            ('f(x, y,)', [(None, 'x', None, None), (None, 'y', None, None)]),
            ('f(k=v)', [('k', 'v', None, None)]),
            ('f(a, k=v)', [(None, 'a', None, None), ('k', 'v', None, None)]),
            ('f(*args)', [(None, '* args', None, None)]),
            ('f(a, *args, **kw)', [(None, 'a', None, None), (None, '* args', '*', None), (None, '** kw', '**', None)]),
            ('f(i for i in y)', [(None, 'i for i in y', None, None)]),
            ('f(x := 1)', [(None, 'x := 1', None, None)]),
        ]
        for source, expected in cases:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertEqual(records(tp.GetUsedArgInfoList(args_of_call(node))), expected)
        self.assertEqual(records(tp.GetUsedArgInfoList(None)), [(None, None, None, None)])

    def test_python2_starred_arguments(self):
        with Parsed('f(a, *args, **kw)', py2=True) as node:
            self.assertEqual(records(tp.GetUsedArgInfoList(args_of_call(node))),
                             [(None, 'a', None, None), (None, 'args', '*', None), (None, 'kw', '**', None)])

    def test_single_argument_operations(self):
        # source, prefix, name, value, generator without parentheses, assigned name, right-hand side
        cases = [
            ('f(k=v)', None, 'k', 'v', False, None, None),
            ('f(*a)', '*', None, '* a', False, None, None),
            ('f(**a)', '**', None, '** a', False, None, None),
            ('f(x := 1)', None, None, 'x := 1', False, 'x', '1'),
            ('f(i for i in y)', None, None, 'i for i in y', True, None, None),
        ]
        for source, prefix, name, value, genexp, assigned, rhs in cases:
            with self.subTest(source=source), Parsed(source) as node:
                arg = args_of_call(node)
                self.assertIs(type(arg), tp.CSingleUsedArgumentNode)
                self.assertEqual(arg.GetPrefix(), prefix)
                self.assertEqual(text(arg.GetName()), name)
                self.assertEqual(text(arg.GetValue()), value)
                self.assertIs(arg.IsUnparenthesizedGenExpr(), genexp)
                self.assertEqual(text(arg.GetNameAssigned()), assigned)
                self.assertEqual(text(arg.GetNamedRightHandExpression()), rhs)
        with Parsed('f(a, (i for i in y))') as node:
            generator = args_of_call(node).GetChild(2)
            self.assertIs(type(generator), tp.CAtom)

    def test_parameter_operations(self):
        with Parsed('def f(a: int): pass') as node:
            param = node.GetParameters().GetChild(1)
            self.assertIs(type(param), tp.CFunctionParameterDef)
            self.assertEqual((text(param.GetName()), text(param.GetTypeExpr())), ('a', 'int'))
            self.assertIsNone(param.GetNestedListNode())

    def test_module_functions(self):
        with Parsed('x = a + b') as node:
            self.assertEqual(tp.GetTokenEndIndex(node.GetChild(2)), 5)
            self.assertEqual(tp.GetTokenEndIndex(node.GetChild(0)), 1)
            self.assertEqual(tp.GetTokenEndIndex(node), 5)
        with Parsed('from x import y') as node:
            self.assertEqual(tp._GetMatchingChildToken(node, 'import'), 2)
            self.assertEqual(tp._GetMatchingChildToken(node, 'as'), -1)
            self.assertEqual(tp._GetMatchingChildToken(node, None), -1)
            self.assertEqual(node._GetImportIndex(), 2)
        self.assertEqual(tp._GetMatchingChildToken(tp.CNode(), 'x'), -1)
        self.assertRaisesRegex(AttributeError, "'fChildren'", tp._GetMatchingChildToken, None, 'x')
        with self.assertRaisesRegex(TypeError, "^Argument 'text' has incorrect type"):
            tp._GetMatchingChildToken(tp.CNode(), b'x')
        with self.assertRaisesRegex(TypeError, "^Argument 'node' has incorrect type"):
            tp.GetUsedArgInfoList(1)
        with self.assertRaisesRegex(TypeError, "^'NoneType' object is not iterable$"):
            tp.GetDefiningArgInfoList(tp.CDefiningArglistNode())
        with self.assertRaisesRegex(TypeError, "^'NoneType' object is not iterable$"):
            tp.GetUsedArgInfoList(tp.CUsedArglistNode())
        with self.assertRaisesRegex(TypeError, "^object of type 'NoneType' has no len\\(\\)$"):
            tp.GetDefiningArgInfoList(tp.CParametersNode())
        self.assertEqual(tp._TextForImportName([]), '')

    def test_unexpected_parameter_node(self):
        node = tp.CNumberLiteral()
        if __debug__:
            self.assertRaises(AssertionError, tp.GetDefiningArgInfoList, node)
        else:
            self.assertEqual(records(tp.GetDefiningArgInfoList(node)), [(None, None, None, None)])
            self.assertIs(tp.GetDefiningArgInfoList(node)[0].name, node)


class StatementNodes(unittest.TestCase):

    def test_class_headers(self):
        cases = [('class C:', 'C', []), ('class C():', 'C', []),
                 ('class C(A, metaclass=M):', 'C', [(None, 'A', None, None), ('metaclass', 'M', None, None)]),
                 ('class C(A):', 'C', [(None, 'A', None, None)]),
                 ('class C(*bases):', 'C', [(None, '* bases', None, None)])]
        for source, name, bases in cases:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertIs(type(node), tp.CClassdefStmt)
                self.assertEqual(node.GetClassName(), name)
                self.assertEqual(records(node.GetBaseClassList()), bases)

    def test_def_headers(self):
        with Parsed('def f(a) -> int:') as node:
            self.assertIs(type(node.GetParameters()), tp.CParametersNode)
            self.assertEqual(text(node.GetReturnType()), 'int')
            self.assertEqual(text(node.GetSuite()), 'pass')
        with Parsed('def f(a): return a') as node:
            self.assertIsNone(node.GetReturnType())
            self.assertEqual(text(node.GetSuite()), 'return a')

    def test_if_headers(self):
        for source, test in [('if x:', 'x'), ('elif a and b:', 'a and b'), ('if (n := 1) > 0: pass', '( n := 1 ) > 0')]:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertEqual(text(node.GetTestExpression()), test)

    def test_del(self):
        cases = [('del a', ['a']), ('del (a, b)', ['( a , b )']), ('del a.b', ['a . b'])]
        if sequence_items_ready():  # several targets are read through the expression list's items
            cases += [('del a, b', ['a', 'b']), ('del a[0], b.c,', ['a [ 0 ]', 'b . c'])]
        for source, targets in cases:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertIs(type(node), tp.CDelStmt)
                self.assertEqual([text(t) for t in node.GetExpressions()], targets)
        self.assertEqual(tp.CDelStmt().GetExpressions(), [])

    def test_global_and_nonlocal(self):
        for source, cls, names in [('global a, b', tp.CGlobalStmt, ['a', 'b']),
                                   ('nonlocal c', tp.CNonlocalStmt, ['c'])]:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertIs(type(node), cls)
                self.assertEqual(node.GetUtf8NameList(), names)

    def test_for_headers(self):
        with Parsed('for i, j in items:') as node:
            self.assertEqual(node.GetChildCount(), 6)
            self.assertEqual([text(node.GetTarget()), text(node.GetInExpression()), text(node.GetBody())],
                             ['i , j', 'items', 'pass'])
            self.assertIsNone(node.GetElseBody())
        with Parsed('for x in y: z') as node:
            self.assertEqual(text(node.GetBody()), 'z')
            self.assertIsNone(node.GetElseBody())

    def test_test_expression_of_a_fresh_node(self):
        self.assertRaisesRegex(TypeError, 'not subscriptable', tp.CIfStmt().GetTestExpression)

    def test_import_statements(self):
        with Parsed('from m import *') as node:
            self.assertIs(node.GetImportStar(), True)
            self.assertEqual(node.GetFromString(), 'm')
        for source, from_string in [('from . import x', '.'), ('from ...pkg.mod import (y as z, w,)', '...pkg.mod'),
                                    ('from m import (n)', 'm'), ('from .. a import b', '..a')]:
            with self.subTest(source=source), Parsed(source) as node:
                self.assertIs(type(node), tp.CFromImportStmt)
                self.assertEqual(node.GetFromString(), from_string)
                self.assertIs(node.GetImportStar(), False)
        with Parsed('import a.b as c, d') as node:
            self.assertEqual(len(node.GetAsNameList()), 2)
            self.assertIs(type(node.GetAsNameList()[0]), tp.CAsName)


class EditedTreeTest(unittest.TestCase):
    """Trees whose child lists were edited from Python to lead back up: the
    walks down the last children end with RecursionError."""

    def test_last_child_walks_end(self):
        walks = [
            ('_FindLastNode', tp._FindLastNode),
            ('GetTokenEndIndex', tp.GetTokenEndIndex),
            ('_VisitPossibleDiscardCallResultStatement', None),
        ]
        for name, walk in walks:
            for back in ('self', 'root'):
                with self.subTest(walk=name, back=back), Parsed('f(a)(b)') as node:
                    atom, trailers = node.fChildren[0], node.fChildren[1:]
                    last = trailers[-1]
                    target = last if back == 'self' else node
                    last.fChildren.append(target)
                    try:
                        with self.assertRaises(RecursionError):
                            if walk is not None:
                                walk(node)
                            else:
                                walker = tp.CNodeWalker((3, 12, 1))
                                walker._VisitPossibleDiscardCallResultStatement(atom, list(trailers))
                    finally:
                        last.fChildren.remove(target)

if __name__ == '__main__':
    unittest.main()
