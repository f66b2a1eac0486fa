"""ParseTextToNode: a term's text parsed with the environment's stub-file
parser, read from the registry's analysis manager on every call; None for a
text with the iteration subscript at nesting level 0, without tokens, or
rejected by the parser. Over the standard library's assigned values it
agrees with ast."""
import ast
import unittest

import singleton
from duderuro import constfold
from duderuro import deducer as d
from duderuro import namefacts as nmf
from duderuro import treeprobe as tp

from deducer_support import library_files, right_hand_sides, stub_parser_manager

EVERY = 40


class RecordingParser:
    """A stub parser that records what it is given and answers `result`."""

    def __init__(self, result=None, error=None):
        self.calls = []
        self.result = result
        self.error = error

    def ParseTokenListToNode(self, tokens, in_async_def):
        self.calls.append((tokens, in_async_def))
        if self.error:
            raise self.error
        return self.result


class Manager:
    def __init__(self, parser):
        self.fPyiLogicalAnalyzer = parser


class Registered(unittest.TestCase):
    def setUp(self):
        self.saved = singleton.GetSingletons().__dict__.copy()
        self.addCleanup(self.restore)

    def restore(self):
        registry = singleton.GetSingletons()
        registry.__dict__.clear()
        registry.__dict__.update(self.saved)


class TextTest(Registered):
    def setUp(self):
        super().setUp()
        stub_parser_manager()

    def test_texts(self):
        # (text, whether a tree comes back)
        cases = [
            ('x', True),
            ('x = 1', True),
            ('a.b(c)[d]', True),
            ('f([])', True),
            ('[].append', True),
            ('[]', True),
            ('x[]', False),
            ('a.b[].c', False),
            ('[][]', False),
            ('[] + x[]', False),
            ('f(', False),
            ('x +', False),
            ('', False),
            ('   ', False),
            ('"a[]b"', True),
        ]
        for text, parsed in cases:
            with self.subTest(text=text):
                node = d.ParseTextToNode(text)
                self.assertEqual(node is not None, parsed)
                if parsed:
                    self.assertIsInstance(node, tp.CNode)
                    tp.FinishedWithNode(node)

    def test_tree_belongs_to_the_caller(self):
        node = d.ParseTextToNode('a + b')
        self.assertIsInstance(node, tp.COperatorExpression)
        self.assertEqual([c.fText for c in node.fChildren if c.fText], ['a', '+', 'b'])
        tp.FinishedWithNode(node)
        again = d.ParseTextToNode('c + d')
        self.assertEqual([c.fText for c in again.fChildren if c.fText], ['c', '+', 'd'])

    def test_constfold_function_is_the_same(self):
        for text in ('x[]', 'f(a)', 'f('):
            with self.subTest(text=text):
                self.assertEqual(constfold.ParseTextToNode(text) is None, d.ParseTextToNode(text) is None)

    def test_argument(self):
        for bad in (b'x', None, 3):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    d.ParseTextToNode(bad)
        with self.assertRaises(TypeError):
            d.ParseTextToNode()
        with self.assertRaises(TypeError):
            d.ParseTextToNode('x', 'y')


class ParserTest(Registered):
    def test_parser_gets_the_tokens_outside_an_async_def(self):
        parser = RecordingParser(result='tree')
        singleton.GetSingletons().fAnalysisMgr = Manager(parser)
        self.assertEqual(d.ParseTextToNode('f(a, b)'), 'tree')
        self.assertEqual(parser.calls, [(['f', '(', 'a', ',', 'b', ')'], False)])

    def test_no_tokens_or_a_subscript_never_reach_the_parser(self):
        parser = RecordingParser(result='tree')
        singleton.GetSingletons().fAnalysisMgr = Manager(parser)
        for text in ('', '  ', 'x[]', '[][]'):
            with self.subTest(text=text):
                self.assertIsNone(d.ParseTextToNode(text))
        self.assertEqual(parser.calls, [])

    def test_manager_is_read_on_every_call(self):
        first, second = RecordingParser(result=1), RecordingParser(result=2)
        registry = singleton.GetSingletons()
        registry.fAnalysisMgr = Manager(first)
        self.assertEqual(d.ParseTextToNode('x'), 1)
        registry.fAnalysisMgr = Manager(second)
        self.assertEqual(d.ParseTextToNode('x'), 2)

    def test_failures_while_parsing_give_none(self):
        class Raising:
            @property
            def fPyiLogicalAnalyzer(self):
                raise RuntimeError('no analyzer')

        registry = singleton.GetSingletons()
        managers = [Manager(RecordingParser(error=ValueError('bad'))), Manager(None), Raising(), None, object()]
        for manager in managers:
            with self.subTest(manager=manager):
                registry.fAnalysisMgr = manager
                self.assertIsNone(d.ParseTextToNode('x'))

    def test_failure_getting_the_manager_reaches_the_caller(self):
        saved = singleton.GetSingletons

        def broken(*args):
            raise LookupError('no registry')

        singleton.GetSingletons = broken
        try:
            with self.assertRaises(LookupError):
                d.ParseTextToNode('x')
        finally:
            singleton.GetSingletons = saved


def lacks_grammar(tree):
    """Whether a tree uses a form the stub parser's grammar lacks: a starred
    item or an unparenthesized := in a subscript."""
    for node in ast.walk(tree):
        if isinstance(node, ast.Subscript):
            items = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
            if any(isinstance(i, (ast.Starred, ast.NamedExpr)) for i in items):
                return True
    return False


def has_iteration_subscript(text):
    return nmf.NonNestedFind(text, '[]', 2 if text.startswith('[]') else 0) >= 0


class RealSourceTest(Registered):
    def test_agrees_with_ast(self):
        stub_parser_manager()
        compared = 0
        for path in library_files(EVERY):
            for value in right_hand_sides(path):
                if '\n' in value:
                    continue
                # The value, with a stray closing bracket, and unclosed.
                variants = [value, value + ')'] + ([value[:-1]] if value[-1] in ')]}' else [])
                for text in variants:
                    try:
                        tree = ast.parse(text)
                    except (SyntaxError, ValueError):
                        tree = None
                    if (tree and lacks_grammar(tree)) or has_iteration_subscript(text):
                        continue
                    node = d.ParseTextToNode(text)
                    compared += 1
                    if (node is None) != (tree is None):
                        self.fail(f'{path}: {text!r}: ast {"accepts" if tree else "rejects"}, got {node!r}')
                    if node is not None:
                        tp.FinishedWithNode(node)
        self.assertGreater(compared, 5000)


if __name__ == '__main__':
    unittest.main()
