"""The parser front over real source, with the runtime's own parser (ast) as
oracle. For the standard-library files of a sample that ast accepts with the
3.8 feature version, every logical line parses through ParseTokenListToNode
to a node, except the lines using later forms that the 3.8 grammar lacks
(listed in LATER_FORMS); the node's class agrees with ast's statement on the
line; the argument records of every def give ast's parameters, and class
names and global and nonlocal names are ast's."""
import ast
import unittest

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp
from treeprobe_support import SKIP_KINDS, LibraryFiles, RunFileChecks
from treeprobe_support import LaterFormLines as later_form_lines, ReadSource38 as read_source

EVERY = 9  # every ninth file of the library
SIMPLE = {
    ast.ClassDef: tp.CClassdefStmt, ast.FunctionDef: tp.CFuncdefStmt, ast.If: tp.CIfStmt, ast.For: tp.CForStmt,
    ast.With: tp.CWithStmt, ast.Delete: tp.CDelStmt, ast.Import: tp.CImportNamesStmt,
    ast.ImportFrom: tp.CFromImportStmt, ast.Global: tp.CGlobalStmt, ast.Nonlocal: tp.CNonlocalStmt,
    ast.Assign: tp.CExprStmt, ast.AugAssign: tp.CExprStmt, ast.AnnAssign: tp.CExprStmt,
}
ASYNC = {ast.AsyncFunctionDef: tp.CFuncdefStmt, ast.AsyncFor: tp.CForStmt, ast.AsyncWith: tp.CWithStmt}


def sample_files(every=EVERY):
    return LibraryFiles((), every)


def leaf_text(node):
    if node.fChildren is None:
        return node.fText
    return ' '.join(leaf_text(c) for c in node.fChildren)


def same_expression(node, expected):
    """Whether the node's tokens read as the ast expression."""
    if node is None or expected is None:
        return node is None and expected is None
    parsed = ast.parse(leaf_text(node).strip(), mode='eval').body
    return ast.dump(parsed) == ast.dump(expected)


def expected_params(args):
    """(name, prefix, default, annotation) per parameter in source order; a
    bare * marker as (None, '*', None, None)."""
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    out = [(a.arg, None, d, a.annotation) for a, d in zip(positional, defaults)]
    if args.vararg:
        out.append((args.vararg.arg, '*', None, args.vararg.annotation))
    elif args.kwonlyargs:
        out.append((None, '*', None, None))
    out.extend((a.arg, None, d, a.annotation) for a, d in zip(args.kwonlyargs, args.kw_defaults))
    if args.kwarg:
        out.append((args.kwarg.arg, '**', None, args.kwarg.annotation))
    return out


def statement_node(node):
    """The first statement of a line's node (several on one line form one
    simple statement node)."""
    if type(node) is tp.CNode and node.GetStateName() == 'simple_stmt':
        return node.GetChild(0)
    return node


class FileCheck:
    """The checks of one file, collecting failures as text."""

    def __init__(self, analyzer, path, text, tree):
        self.analyzer = analyzer
        self.path = path
        self.tree = tree
        self.later = later_form_lines(text, tree)
        self.records = [r for r in ss.LogicalsForText(text) if r.fType not in SKIP_KINDS and r.fToks]
        self.by_start = {(r.fFirstLine + 1, r.fPositions[0][1]): r for r in self.records}
        self.failures = []
        self.counts = {'lines': 0, 'later': 0, 'statements': 0, 'defs': 0}

    def fail(self, record, what):
        self.failures.append('%s:%d: %s: %s' % (self.path, record.fFirstLine + 1, what, ' '.join(record.fToks)))

    def later_form(self, record):
        first = record.fFirstLine + 1
        return any(first <= line < first + record.fLineCount for line in self.later)

    def run(self):
        statements = {}
        for stmt in ast.walk(self.tree):
            if isinstance(stmt, ast.stmt):
                statements.setdefault((stmt.lineno, stmt.col_offset), stmt)
        for record in self.records:
            if self.later_form(record):
                self.counts['later'] += 1
                continue
            self.counts['lines'] += 1
            try:
                node = self.analyzer.ParseTokenListToNode(list(record.fToks), False)
            except Exception as e:  # noqa: BLE001 - every failure is reported with its line
                self.fail(record, 'raised %r' % e)
                continue
            if node is None:
                self.fail(record, 'no node')
                continue
            try:
                stmt = statements.get((record.fFirstLine + 1, record.fPositions[0][1]))
                if stmt is not None:
                    self.check_statement(record, statement_node(node), stmt)
            finally:
                tp.FinishedWithNode(node)

    def check_statement(self, record, node, stmt):
        kind = type(stmt)
        if kind in ASYNC:
            if node.GetStateName() != 'async_stmt' or type(node.GetChild(0)) is not tp.CKeywordLiteral:
                return self.fail(record, 'not an async statement: %r' % node)
            node, expected = node.GetChild(1), ASYNC[kind]
        elif kind is ast.Return:
            expected = tp.CReturnStmt if stmt.value is not None else tp.CKeywordLiteral
        else:
            expected = SIMPLE.get(kind)
        if expected is None:
            return None
        self.counts['statements'] += 1
        if type(node) is not expected:
            return self.fail(record, '%s for %s' % (type(node).__name__, kind.__name__))
        if expected is tp.CFuncdefStmt:
            self.check_parameters(record, node, stmt)
        elif expected is tp.CClassdefStmt and node.GetClassName() != stmt.name:
            self.fail(record, 'class name %r' % node.GetClassName())
        elif expected in (tp.CGlobalStmt, tp.CNonlocalStmt) and node.GetUtf8NameList() != stmt.names:
            self.fail(record, 'names %r' % node.GetUtf8NameList())
        return None

    def check_parameters(self, record, node, stmt):
        self.counts['defs'] += 1
        infos = tp.GetDefiningArgInfoList(node.GetParameters())
        expected = expected_params(stmt.args)
        if len(infos) != len(expected):
            return self.fail(record, '%d argument records for %d parameters' % (len(infos), len(expected)))
        for info, (name, prefix, default, annotation) in zip(infos, expected):
            got_name = info.name.fText if info.name is not None else None
            if (got_name, info.prefix) != (name, prefix):
                return self.fail(record, 'parameter %r %r for %r %r' % (got_name, info.prefix, name, prefix))
            if not same_expression(info.value, default):
                return self.fail(record, 'default of %s' % name)
            if not same_expression(info.type_expr, annotation):
                return self.fail(record, 'annotation of %s' % name)
        return None


def check_files(paths, analyzer=None):
    """(failures, counts, files checked) over the files ast accepts."""
    analyzer = analyzer or tp.CPGenAnalyzerImpl((3, 12, 1))
    return RunFileChecks(paths, read_source, lambda path, source: FileCheck(analyzer, path, *source))


class RealSource(unittest.TestCase):

    def test_library_sample(self):
        failures, counts, files = check_files(sample_files())
        self.assertGreater(files, 50)
        self.assertGreater(counts['lines'], 20000)
        self.assertGreater(counts['defs'], 2000)
        self.assertEqual(failures[:20], [])

    def test_later_forms_are_refused(self):
        a = tp.CPGenAnalyzerImpl((3, 12, 1))
        from duderuro import fastgrammar
        for source in ('@a[0].b\n', 'for x in *a, *b:\n', 'x[y := 1]\n', 'x[*a]\n'):
            with self.subTest(source=source):
                text = source + ('    pass\n' if source.startswith('for') else '')
                tree = ast.parse(text + ('def f(): pass\n' if source.startswith('@') else ''), feature_version=(3, 8))
                self.assertIn(1, later_form_lines(text, tree))
                rec = ss.LogicalsForText(text)[0]
                self.assertRaises(fastgrammar.ParseError, a.ParseTokenListToNode, list(rec.fToks), False)


if __name__ == '__main__':
    unittest.main()
