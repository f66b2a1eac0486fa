"""The literal, display and atom-with-trailers nodes over real source, with the
runtime's own parser and literal reading as oracle. Over the logical lines of
a standard-library sample: every NUMBER leaf's IsFloat and GetNumericValue and
every STRING leaf's GetStringValue (neither f-string nor bytes) agree with
ast.literal_eval of its text; every tuple, list, set and dict display agrees
with ast on IsTupleLiteralNode, GetSubExprCount and the member and pair
counts; the dotted-name rendering of every attribute chain assigned to is the
chain ast gives, and None for a target with a call or subscript."""
import ast
import unittest
import warnings

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

from treeprobe_support import SKIP_KINDS, LaterFormLines as later_form_lines, ReadSource38 as read_source
from treeprobe_support import LibraryFiles, RunFileChecks

EVERY = 12  # every twelfth file of the library
CHOSEN = ('typing.py', 'dataclasses.py', 'ast.py', 'string.py', 'tokenize.py', 'fractions.py', 'decimal.py',
          'test/test_grammar.py', 'test/test_fstring.py', 'test/test_types.py')
NON_DECIMAL = ('0x', '0o', '0b')


def files():
    return LibraryFiles(CHOSEN, EVERY)


def walk(node):
    yield node
    for child in node.fChildren or ():
        yield from walk(child)


def is_dotted(expr):
    while isinstance(expr, ast.Attribute):
        expr = expr.value
    return isinstance(expr, ast.Name)


class FileCheck:

    def __init__(self, analyzer, converter, path, text, tree):
        self.analyzer, self.converter, self.path = analyzer, converter, path
        self.later = later_form_lines(text, tree)
        self.records = [r for r in ss.LogicalsForText(text) if r.fType not in SKIP_KINDS and r.fToks]
        self.failures = []
        self.counts = dict.fromkeys(('numbers', 'strings', 'tuples', 'lists', 'sets', 'dicts', 'targets'), 0)
        # ast nodes by start position; subscript tuples are not displays.
        self.displays = {}
        self.assigns = {}
        slices = {id(n.slice) for n in ast.walk(tree) if isinstance(n, ast.Subscript)}
        for n in ast.walk(tree):
            if isinstance(n, (ast.Tuple, ast.List, ast.Set, ast.Dict)) and id(n) not in slices:
                self.displays.setdefault((n.lineno, n.col_offset, type(n)), n)
            elif isinstance(n, (ast.Assign, ast.AugAssign, ast.AnnAssign)):
                self.assigns[(n.lineno, n.col_offset)] = n

    def fail(self, record, what):
        self.failures.append('%s:%d: %s: %s' % (self.path, record.fFirstLine + 1, what, ' '.join(record.fToks)))

    def run(self):
        for record in self.records:
            first = record.fFirstLine + 1
            if any(first <= line < first + record.fLineCount for line in self.later):
                continue
            node = self.analyzer.ParseTokenListToNode(list(record.fToks), False)
            if node is None:
                continue
            try:
                self.check_tree(record, node)
            finally:
                tp.FinishedWithNode(node)

    def position(self, record, node):
        line, col = record.fPositions[node.fContext]
        return record.fFirstLine + 1 + line, col

    def check_tree(self, record, tree):
        starts = {}
        for node in walk(tree):
            if isinstance(node, tp.CNumberLiteral):
                self.check_number(record, node)
            elif isinstance(node, tp.CStringLiteral):
                self.check_string(record, node)
            if isinstance(node.fContext, int) and node.fContext < len(record.fPositions):
                starts.setdefault(self.position(record, node), []).append(node)
        for (line, col), nodes in starts.items():
            for kind in (ast.Tuple, ast.List, ast.Set, ast.Dict):
                expected = self.displays.get((line, col, kind))
                if expected is not None:
                    self.check_display(record, nodes, expected)
            assign = self.assigns.get((line, col))
            stmt = next((n for n in nodes if isinstance(n, tp.CExprStmt)), None)
            if assign is not None and stmt is not None:
                self.check_targets(record, stmt, assign)

    def check_number(self, record, node):
        self.counts['numbers'] += 1
        text = node.fText
        value = ast.literal_eval(text)
        got = (node.IsFloat(), node.GetNumericValue())
        if text[:2].lower() in NON_DECIMAL or isinstance(value, complex):
            # A hexadecimal digit e is no exponent; an imaginary literal is a complex.
            want = (False, None)
        else:
            want = (isinstance(value, float), value)
        if got != want or type(got[1]) is not type(want[1]):
            self.fail(record, 'number %s: %r, not %r' % (text, got, want))

    def check_string(self, record, node):
        text = node.fText
        prefix = node.GetStringPrefix().lower()
        if 'f' in prefix or 'b' in prefix:
            return
        self.counts['strings'] += 1
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            got = node.GetStringValue()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            want = ast.literal_eval(text)
        if got != want or type(got) is not str:
            self.fail(record, 'string %s: %r, not %r' % (text, got, want))
        if caught:
            self.fail(record, 'string %s warned %s' % (text, caught[0].message))

    def end(self, record, node):
        """(line, column) just after the node's last token."""
        last = tp._FindLastNode(node)
        line, col = self.position(record, last)
        text = last.fText.encode()
        if b'\n' in text:
            return line + text.count(b'\n'), len(text.rsplit(b'\n', 1)[1])
        return line, col + len(text)

    def check_display(self, record, nodes, expected):
        # Of the nodes that start here, those that end where the display does.
        span = (expected.end_lineno, expected.end_col_offset)
        nodes = [n for n in nodes if self.end(record, n) == span]
        if isinstance(expected, ast.Tuple):
            self.counts['tuples'] += 1
            node = next((n for n in nodes if isinstance(n, tp.CAtom) and n.GetInitialBracket() == '('),
                        next((n for n in nodes if isinstance(n, tp.CTestListStarExpr)), None))
            if node is None:
                return self.fail(record, 'no node for a tuple at %d:%d' % (expected.lineno, expected.col_offset))
            got = (tp.IsTupleLiteralNode(node), node.GetSubExprCount())
            want = (True, len(expected.elts))
        else:
            bracket = '[' if isinstance(expected, ast.List) else '{'
            node = next((n for n in nodes if isinstance(n, tp.CAtom) and n.GetInitialBracket() == bracket), None)
            if node is None:
                return self.fail(record, 'no atom for %s' % type(expected).__name__)
            got = [tp.IsTupleLiteralNode(node)]
            want = [False]
            if isinstance(expected, ast.List):
                self.counts['lists'] += 1
                got.append(node.GetSubExprCount())
                want.append(len(expected.elts))
            elif isinstance(expected, ast.Set):
                self.counts['sets'] += 1
                members = node.GetSetLiteralMemberList()
                got += [node.IsSetLiteral(), None if members is None else len(members)]
                want += [True, len(expected.elts)]
            else:
                self.counts['dicts'] += 1
                pairs = node.GetDictLiteralPairList()
                got += [node.IsSetLiteral(), None if pairs is None else len(pairs)]
                want += [False, None if None in expected.keys else len(expected.keys)]
        if got != want:
            self.fail(record, '%s at %d: %r, not %r' % (type(expected).__name__, expected.col_offset, got, want))
        return None

    def check_targets(self, record, stmt, assign):
        targets = assign.targets if isinstance(assign, ast.Assign) else [assign.target]
        for k, target in enumerate(targets):
            if not isinstance(target, ast.Attribute):
                continue
            self.counts['targets'] += 1
            node = stmt.GetInitialTestExpr() if k == 0 else stmt.GetPostEqualsTestExpr(k - 1)
            got = self.converter.TextForNode(node, dotted_name_only=True)
            want = ast.unparse(target).encode() if is_dotted(target) else None
            if got != want:
                self.fail(record, 'target %r rendered %r' % (want, got))


def check_files(paths):
    analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
    converter = tp.CNodeToTextConverter()
    failures, counts, _ = RunFileChecks(paths, read_source,
                                        lambda path, source: FileCheck(analyzer, converter, path, *source))
    return failures, counts, converter


class RealSource(unittest.TestCase):

    def test_library_sample(self):
        failures, counts, converter = check_files(files())
        self.assertEqual(failures[:20], [], '%d failures' % len(failures))
        for kind, least in [('numbers', 5000), ('strings', 5000), ('tuples', 1000), ('lists', 500), ('sets', 20),
                            ('dicts', 100), ('targets', 1000)]:
            self.assertGreater(counts[kind], least, kind)
        self.assertEqual(converter._fRecursionDepth, 0)


if __name__ == '__main__':
    unittest.main()
