"""The parser front: token lists to the node of the one statement they form,
with the completion tokens of header fragments, the skipped tokens, async
and await by version, the split of "..." for the Python 2 grammar, and the
contexts every node carries; the front's construction and its class table."""
import os
import unittest

from duderuro import fastgrammar
from duderuro import stmtspan as ss
from duderuro import treeprobe as tp
from treeprobe_support import Analyzer
from treeprobe_support import Leaves as leaves

PY3 = (3, 12, 1)
PY36 = (3, 6, 15)
PY27 = (2, 7, 18)

analyzer = Analyzer


def parse(toks, version=PY3, in_async_def=False, py2=False):
    return analyzer(version, py2).ParseTokenListToNode(list(toks), in_async_def)


def child_texts(node):
    return [c.fText for c in node.fChildren]


def child_contexts(node):
    return [c.fContext for c in node.fChildren]


# (tokens, version, in_async_def, class name, state name or None, child texts, child contexts)
STATEMENTS = [
    # elif is parsed as if, the header gets a "pass" body after its colon.
    (['elif', 'x', ':'], PY3, False, 'CIfStmt', None, ['if', 'x', ':', 'pass'], [0, 1, 2, 3]),
    # else: "if 0: pass" before it, every completion token with else's index.
    (['else', ':'], PY3, False, 'CIfStmt', None, ['if', '0', ':', 'pass', 'else', ':', 'pass'],
     [0, 0, 0, 0, 0, 1, 2]),
    (['# c', 'else', ':'], PY3, False, 'CIfStmt', None, ['if', '0', ':', 'pass', 'else', ':', 'pass'],
     [1, 1, 1, 1, 1, 2, 3]),
    # except and finally: "try: pass" before them.
    (['except', 'E', 'as', 'e', ':'], PY3, False, 'CNode', 'try_stmt', ['try', ':', 'pass', None, ':', 'pass'],
     [0, 0, 0, 0, 4, 5]),
    (['except', ':'], PY3, False, 'CNode', 'try_stmt', ['try', ':', 'pass', 'except', ':', 'pass'],
     [0, 0, 0, 0, 1, 2]),
    (['finally', ':'], PY3, False, 'CNode', 'try_stmt', ['try', ':', 'pass', 'finally', ':', 'pass'],
     [0, 0, 0, 0, 1, 2]),
    # try: gets "pass" and a finally clause after the line; try: x only the clause.
    (['try', ':'], PY3, False, 'CNode', 'try_stmt', ['try', ':', 'pass', 'finally', ':', 'pass'],
     [0, 1, 2, 2, 2, 2]),
    (['try', ':', 'x'], PY3, False, 'CNode', 'try_stmt', ['try', ':', 'x', 'finally', ':', 'pass'],
     [0, 1, 2, 3, 3, 3]),
    # A decorator line gives the decorator, not the function added after it.
    (['@', 'd'], PY3, False, 'CSingleDecorator', None, ['@', 'd', '\n'], [0, 1, 2]),
    (['@', 'd', '(', 'x', ')'], PY3, False, 'CSingleDecorator', None, ['@', 'd', '(', 'x', ')', '\n'],
     [0, 1, 2, 3, 4, 5]),
    (['@', 'a', '.', 'b'], PY3, False, 'CSingleDecorator', None, ['@', None, '\n'], [0, 1, 4]),
    # Headers without a body get "pass"; with a body they do not.
    (['def', 'f', '(', 'x', ')', ':'], PY3, False, 'CFuncdefStmt', None, ['def', 'f', None, ':', 'pass'],
     [0, 1, 2, 5, 6]),
    (['class', 'C', ':'], PY3, False, 'CClassdefStmt', None, ['class', 'C', ':', 'pass'], [0, 1, 2, 3]),
    (['if', 'x', ':', 'y'], PY3, False, 'CIfStmt', None, ['if', 'x', ':', 'y'], [0, 1, 2, 3]),
    (['if', 'x', ':', '# c'], PY3, False, 'CIfStmt', None, ['if', 'x', ':', 'pass'], [0, 1, 2, 4]),
    (['for', 'i', 'in', 'x', ':'], PY3, False, 'CForStmt', None, ['for', 'i', 'in', 'x', ':', 'pass'],
     [0, 1, 2, 3, 4, 5]),
    # Comments and (without positions) backslashes are never fed.
    (['x', '=', '1', '# c'], PY3, False, 'CExprStmt', None, ['x', '=', '1'], [0, 1, 2]),
    (['x', '=', '\\', '1'], PY3, False, 'CExprStmt', None, ['x', '=', '1'], [0, 1, 3]),
    (['x', '=', None, '1'], PY3, False, 'CExprStmt', None, ['x', '=', '1'], [0, 1, 3]),
    # Operators numbered by the system: "..." 52, ":=" 53, "@=" 54.
    (['x', '=', '...'], PY3, False, 'CExprStmt', None, ['x', '=', '...'], [0, 1, 2]),
    (['x', '@=', 'y'], PY3, False, 'CExprStmt', None, ['x', '@=', 'y'], [0, 1, 2]),
    (['def', 'f', '(', ')', '->', 'int', ':'], PY3, False, 'CFuncdefStmt', None,
     ['def', 'f', None, '->', 'int', ':', 'pass'], [0, 1, 2, 4, 5, 6, 7]),
    # async and await: keywords everywhere from 3.7 on.
    (['async', 'def', 'f', '(', ')', ':'], PY3, False, 'CNode', 'async_stmt', ['async', None], [0, 1]),
    (['x', '=', 'await', 'y'], PY3, False, 'CExprStmt', None, ['x', '=', None], [0, 1, 2]),
    (['async', 'with', 'a', ':'], PY3, False, 'CNode', 'async_stmt', ['async', None], [0, 1]),
    # Before 3.7: async before def is a keyword; elsewhere both only inside an async def.
    (['async', 'def', 'f', '(', ')', ':'], PY36, False, 'CNode', 'async_stmt', ['async', None], [0, 1]),
    (['async', '# c', 'def', 'f', '(', ')', ':'], PY36, False, 'CNode', 'async_stmt', ['async', None], [0, 2]),
    (['x', '=', 'await', 'y'], PY36, True, 'CExprStmt', None, ['x', '=', None], [0, 1, 2]),
    (['async', 'with', 'a', ':'], PY36, True, 'CNode', 'async_stmt', ['async', None], [0, 1]),
    (['async', 'for', 'i', 'in', 'x', ':'], PY36, True, 'CNode', 'async_stmt', ['async', None], [0, 1]),
    # "..." is three "." tokens for the Python 2 grammar, each with the index of "...".
    (['x', '[', '...', ']'], PY27, False, 'CPower', None, ['x', None], [0, 1]),
    (['print', 'x', ',', '# c'], PY27, False, 'CNode', 'print_stmt', ['print', 'x', ','], [0, 1, 2]),
    # Several statements on a line are one simple statement.
    (['x', ';', 'y'], PY3, False, 'CNode', 'simple_stmt', ['x', ';', 'y', '\n'], [0, 1, 2, 3]),
]

# Token lists the grammar refuses: ParseError with the offending token's context.
REFUSED = [
    (['x', '->', '1'], PY3, False, 1),
    (['x', '=', 'await', 'y'], PY36, False, 3),
    (['async', 'with', 'a', ':'], PY36, False, 1),
    (['match', 'x', ':'], PY3, False, 1),
    (['x', '=', '(', '1'], PY3, False, 4),
]


class CompletionTable(unittest.TestCase):

    def test_statements(self):
        for toks, version, in_async_def, cls, state, texts, contexts in STATEMENTS:
            with self.subTest(toks=toks, version=version, in_async_def=in_async_def):
                node = parse(toks, version, in_async_def, py2=version == PY27)
                self.assertEqual(type(node).__name__, cls)
                if state is not None:
                    self.assertEqual(node.GetStateName(), state)
                self.assertEqual(child_texts(node), texts)
                self.assertEqual(child_contexts(node), contexts)
                tp.FinishedWithNode(node)

    def test_refused(self):
        for toks, version, in_async_def, context in REFUSED:
            with self.subTest(toks=toks, version=version):
                with self.assertRaises(fastgrammar.ParseError) as cm:
                    parse(toks, version, in_async_def)
                self.assertEqual(cm.exception.context, context)

    def test_keywords_get_their_own_class(self):
        node = parse(['async', 'def', 'f', '(', ')', ':'], PY36)
        self.assertIs(type(node.GetChild(0)), tp.CKeywordLiteral)
        self.assertEqual(node.GetChild(0).GetStateName(), 'KEYWORD')
        tp.FinishedWithNode(node)
        node = parse(['x', '=', 'await', 'y'], PY3)
        awaited = node.GetChild(2)
        self.assertIs(type(awaited), tp.CAtomExpr)
        self.assertIs(type(awaited.GetChild(0)), tp.CKeywordLiteral)
        self.assertEqual(child_texts(awaited), ['await', 'y'])
        tp.FinishedWithNode(node)

    def test_a_text_made_where_a_freed_one_was_gets_its_own_type(self):
        # Texts made at run time, each freed before the next of its length
        # is made, so that the next may take the memory of the last: every
        # one is typed by what it spells.
        for k in range(200):
            spelled = ''.join(['n', str(k % 10), 'abcde']) if k % 2 else ''.join([str(k % 10), '123456'])
            node = parse(['x', '=', spelled])
            self.assertEqual(node.GetChild(2).GetStateName(), 'NAME' if k % 2 else 'NUMBER')
            tp.FinishedWithNode(node)
            del node, spelled

    def test_ellipsis_is_one_expression_token_for_python3(self):
        node = parse(['x', '=', '...'])
        self.assertIs(type(node.GetChild(2)), tp.CExpression)
        tp.FinishedWithNode(node)

    def test_ellipsis_is_three_dots_for_python2(self):
        node = parse(['x', '[', '...', ']'], PY27, py2=True)
        self.assertEqual(leaves(node), [('x', 0), ('[', 1), ('.', 2), ('.', 2), ('.', 2), (']', 3)])
        tp.FinishedWithNode(node)

    def test_empty_and_not_one_statement_give_none(self):
        self.assertIsNone(parse([]))
        self.assertIsNone(parse(['x', '\n', 'y']))

    def test_analyzer_argument_checks(self):
        a = analyzer()
        with self.assertRaisesRegex(TypeError, "^Expected list, got tuple$"):
            a.ParseTokenListToNode(('x',), False)
        with self.assertRaisesRegex(TypeError, "^'NoneType' object is not iterable$"):
            a.ParseTokenListToNode(None, False)
        with self.assertRaisesRegex(TypeError, '^Expected str, got int$'):
            a.ParseTokenListToNode(['x', '=', 1], False)
        with self.assertRaisesRegex(TypeError, '^Cannot convert list to '):
            a.ParseToNode(['x'], False)
        with self.assertRaisesRegex(TypeError, '^Expected tuple, got list$'):
            a.GetTypeParameterNodes(['x'])

    def test_children_lists_kept_by_a_caller_survive_later_parses(self):
        # A handed-back tree's children lists are made again for later
        # nodes; one the caller still holds keeps its items.
        a = analyzer()
        node = a.ParseTokenListToNode(['x', '=', 'f', '(', 'a', ',', 'b', ')'], False)
        held = node.GetChild(2).fChildren
        held_items = list(held)
        tp.FinishedWithNode(node)
        self.assertIsNone(node.fChildren)
        self.assertEqual(held, held_items)
        for toks in (['y', '=', 'g', '(', 'c', ',', 'd', ')'], ['z', '=', '[', 'e', ',', 'h', ']']):
            other = a.ParseTokenListToNode(toks, False)
            self.assertEqual(leaves(other), [(t, i) for i, t in enumerate(toks)])
            lists = [other.fChildren, other.GetChild(2).fChildren]
            self.assertTrue(all(lst is not held for lst in lists))
            tp.FinishedWithNode(other)
        self.assertEqual(held, held_items)

    def test_trailer_lists_kept_by_a_caller_survive_later_walks(self):
        a = analyzer()
        node = a.ParseTokenListToNode(['x', '=', 'a', '.', 'b', '(', 'c', ')', '[', 'd', ']'], False)
        self.addCleanup(tp.FinishedWithNode, node)
        expr = node.GetChild(2)
        held = expr.GetTrailers()
        self.assertEqual([type(t) for t in held], [tp.CTrailer] * 3)
        self.assertIsNot(expr.GetTrailers(), held)
        held_items = list(held)
        for source in ('y = e.f.g(h)[i]\n', 'z = j.k(l, m.n)\n', 'o.p.q[r](s)\n'):
            line = ss.SingleLogicalForText(source)
            self.assertIsNone(tp.CPGenAnalyzerImpl(PY3).AnalyzeSingleLogical(line, False))
            self.assertTrue(line.fTypeEquivs)
        self.assertEqual(held, held_items)
        self.assertEqual(expr.GetTrailers(), held_items)

    def test_contexts_of_composites_are_their_first_token(self):
        node = parse(['x', '=', 'a', '+', 'f', '(', 'b', ')'])
        plus = node.GetChild(2)
        self.assertIs(type(plus), tp.COperatorExpression)
        self.assertEqual(plus.fContext, 2)
        self.assertEqual(plus.GetChild(2).fContext, 4)
        tp.FinishedWithNode(node)


class LineRecords(unittest.TestCase):
    """ParseToNode reads a line record's tokens and positions: a backslash
    is skipped only when the next token starts on a later line."""

    def test_continuation_backslash_is_skipped(self):
        rec = ss.SingleLogicalForText('x = \\\n    1\n')
        self.assertEqual(rec.fToks, ('x', '=', '\\', '1'))
        node = analyzer().ParseToNode(rec, False)
        self.assertEqual(child_texts(node), ['x', '=', '1'])
        self.assertEqual(child_contexts(node), [0, 1, 3])
        tp.FinishedWithNode(node)

    def test_header_record(self):
        rec = ss.SingleLogicalForText('elif a and b:  # why\n')
        node = analyzer().ParseToNode(rec, False)
        self.assertIs(type(node), tp.CIfStmt)
        self.assertEqual(child_texts(node), ['if', None, ':', 'pass'])
        tp.FinishedWithNode(node)

    def test_none_record(self):
        self.assertRaisesRegex(AttributeError, "'fToks'", analyzer().ParseToNode, None, False)

    def test_should_skip_slash(self):
        front = tp.CPGenParserImpl(PY3)
        two_lines = ((0, 0), (1, 4))
        same_line = ((0, 0), (0, 2))
        cases = [
            (0, None, True),
            (0, two_lines, True),
            (0, same_line, False),
            (1, same_line, True),   # the last token
            (2, same_line, False),  # past the end
            (7, same_line, False),
        ]
        for tok_i, positions, expected in cases:
            with self.subTest(tok_i=tok_i, positions=positions):
                self.assertIs(front._ShouldSkipSlash(tok_i, positions), expected)
        self.assertRaises(TypeError, front._ShouldSkipSlash, 0)


NAMES = {
    'NAME': tp.CNameLiteral, 'STRING': tp.CStringLiteral, 'NUMBER': tp.CNumberLiteral, 'ELLIPSIS': tp.CExpression,
    'with_stmt': tp.CWithStmt, 'with_item': tp.CWithItem, 'pass_stmt': tp.CPassStmt, 'expr_stmt': tp.CExprStmt,
    'return_stmt': tp.CReturnStmt, 'power': tp.CPower, 'trailer': tp.CTrailer, 'atom': tp.CAtom,
    'funcdef': tp.CFuncdefStmt, 'global_stmt': tp.CGlobalStmt, 'nonlocal_stmt': tp.CNonlocalStmt,
    'lambdef': tp.CLambdaExpr, 'lambdef_nocond': tp.CLambdaExpr, 'parameters': tp.CParametersNode,
    'typedargslist': tp.CDefiningArglistNode, 'varargslist': tp.CDefiningArglistNode,
    'arglist': tp.CUsedArglistNode, 'argument': tp.CSingleUsedArgumentNode, 'classdef': tp.CClassdefStmt,
    'for_stmt': tp.CForStmt, 'import_name': tp.CImportNamesStmt, 'import_from': tp.CFromImportStmt,
    'comp_for': tp.CCompForNode, 'sync_comp_for': tp.CCompForNode, 'list_for': tp.CCompForNode,
    'factor': tp.CFactorExpr,
    # Claimed by the rule texts of the node classes.
    'test': tp.CIfElseExpression, 'or_test': tp.COperatorExpression, 'and_test': tp.COperatorExpression,
    'not_test': tp.COperatorExpression, 'comparison': tp.COperatorExpression, 'expr': tp.COperatorExpression,
    'xor_expr': tp.COperatorExpression, 'and_expr': tp.COperatorExpression, 'shift_expr': tp.COperatorExpression,
    'arith_expr': tp.COperatorExpression, 'term': tp.COperatorExpression, 'star_expr': tp.CStarExpression,
    'fpdef': tp.CFunctionParameterDef, 'tfpdef': tp.CFunctionParameterDef, 'fplist': tp.CDefiningArglistNode,
    'if_stmt': tp.CIfStmt, 'del_stmt': tp.CDelStmt, 'decorator': tp.CSingleDecorator,
    'dotted_name': tp.CDottedName, 'decorators': tp.CMultipleDecorators, 'except_clause': tp.CExceptClause,
    'annassign': tp.CAnnotatedAssignNode, 'yield_expr': tp.CYieldExpr, 'yield_arg': tp.CYieldArg,
    'exprlist': tp.CTestListStarExpr, 'testlist': tp.CTestListStarExpr,
    'testlist_star_expr': tp.CTestListStarExpr, 'testlist_comp': tp.CTestListStarExpr,
    'listmaker': tp.CListmakerNode, 'atom_expr': tp.CAtomExpr, 'namedexpr_test': tp.CNamedExpr,
}


class FrontConstruction(unittest.TestCase):

    def test_class_names_are_completed_once_to_61(self):
        tp.CPGenParserImpl(PY3)
        tp.CPGenParserImpl(PY27, 'Python-Grammar-2.7', None, False)
        self.assertEqual(len(NAMES), 61)
        self.assertEqual(dict(tp.CPGenParserImpl.kClsForState), NAMES)
        self.assertEqual(list(tp.CPGenParserImpl.kClsForState)[:30], list(NAMES)[:30])

    def test_class_table(self):
        front = tp.CPGenParserImpl(PY3)
        table = front._BuildClsForStateList()
        self.assertEqual(table, tp.CPGenParserImpl(PY3)._BuildClsForStateList())
        self.assertIsNot(table, front._BuildClsForStateList())
        self.assertGreater(len(table), 256)
        expected = {0: tp.CNode, 1: tp.CNameLiteral, 2: tp.CNumberLiteral, 3: tp.CStringLiteral, 4: tp.CNode,
                    11: tp.CNode, 52: tp.CExpression, 55: tp.CNode, 255: tp.CNode, 256: tp.CNode}
        for number, cls in expected.items():
            self.assertIs(table[number], cls, number)
        self.assertLessEqual(set(table), set(NAMES.values()) | {tp.CNode})
        self.assertIn(tp.CIfStmt, table)

    def test_version_triple(self):
        for version, always in [((3, 7), True), ((3, 12, 1), True), ((3, 6, 15), False), ((2, 7, 18), False)]:
            self.assertIs(tp.CPGenParserImpl(version)._fAsyncAlwaysKeyword, always, version)
        self.assertEqual(tp.CPGenParserImpl(PY3)._fVersionTriple, PY3)
        with self.assertRaisesRegex(TypeError, '^Expected tuple, got list$'):
            tp.CPGenParserImpl([3, 8])
        self.assertRaises(TypeError, tp.CPGenParserImpl, None)
        self.assertRaises(TypeError, tp.CPGenParserImpl)
        self.assertRaises(TypeError, tp.CPGenParserImpl, PY3, 'Python-Grammar-3.8', None, True, 5)

    def test_grammar_files(self):
        import config
        path = config.GetTrelFilename('resources/pgen-grammars/Python-Grammar-3.8')
        self.assertTrue(os.path.isabs(path))
        front = tp.CPGenParserImpl(PY3, path)
        self.assertIsInstance(front._fMatchCaseStatementParser, tp.CMatchCaseStatementParser)
        self.assertIs(tp.CPGenParserImpl(PY3, py3_grammar=False).fPy3, False)
        self.assertIs(front.fPy3, True)
        self.assertRaises(OSError, tp.CPGenParserImpl, PY3, 'No-Such-Grammar')

    def test_keywords_given_as_bytes(self):
        a = tp.CPGenAnalyzerImpl(PY3, 'Python-Grammar-3.8', [b'foo'])
        node = a.ParseTokenListToNode(['x', '=', 'foo'], False)
        self.assertIs(type(node.GetChild(2)), tp.CKeywordLiteral)
        self.assertIs(type(node.GetChild(0)), tp.CNameLiteral)
        tp.FinishedWithNode(node)

    def test_discard_node(self):
        front = tp.CPGenParserImpl(PY3)
        self.assertRaises(TypeError, front.DiscardNode, 'x')
        self.assertRaises(AttributeError, front.DiscardNode, None)

    def test_analyzer_fpy3_is_false(self):
        self.assertIs(tp.CPGenAnalyzerImpl((3, 12, 0)).fPy3, False)


if __name__ == '__main__':
    unittest.main()
