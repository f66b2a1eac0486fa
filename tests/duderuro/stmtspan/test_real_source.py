"""Line kinds over real source: every file of the standard library is cut
into line records with LogicalsForText, and each line that starts a
statement must have the kind that matches the statement the runtime's own
parser (ast) finds there. Lines of the clauses ast gives no node of (else,
finally) are found as the first code line between the blocks around them."""
import ast
import unittest
import warnings

from duderuro import stmtspan as ss
from stmtspan_support import CHUNKS, StdlibChunks, stdlib_files

SKIP_KINDS = (ss.kBlankLine, ss.kComment)

SIMPLE = {
    ast.ClassDef: ss.kClassDef, ast.FunctionDef: ss.kFunctionDef, ast.AsyncFunctionDef: ss.kFunctionDef,
    ast.Assign: ss.kAssignment, ast.AugAssign: ss.kUnknown, ast.Import: ss.kImport,
    ast.ImportFrom: ss.kFromImport, ast.Return: ss.kReturn, ast.For: ss.kForBeginning,
    ast.AsyncFor: ss.kForBeginning, ast.While: ss.kWhileBeginning, ast.Try: ss.kTry, ast.TryStar: ss.kTry,
    ast.With: ss.kWith, ast.AsyncWith: ss.kWith, ast.Match: ss.kMatch, ast.Pass: ss.kPass,
    ast.Raise: ss.kRaise, ast.Assert: ss.kAssert, ast.Delete: ss.kDelete, ast.Break: ss.kBreak,
    ast.Continue: ss.kContinue, ast.TypeAlias: ss.kTypeStatement, ast.Global: ss.kUnknown,
    ast.Nonlocal: ss.kUnknown,
}


class Lines:
    """The records of one text by first line, with the column of each
    record's first token."""

    def __init__(self, records):
        self.by_line = {}
        for r in records:
            if r.fType in SKIP_KINDS:
                continue
            first = next((i for i, t in enumerate(r.fToks) if t != '\\' and t != 'async'), 0)
            self.by_line[r.fFirstLine] = (r, r.fPositions[first][1] if r.fToks else -1)
        self.starts = sorted(self.by_line)

    def at(self, lineno, col):
        """The record that starts at the statement's line and column."""
        hit = self.by_line.get(lineno)
        return hit[0] if hit and hit[1] == col else None

    def first_code_line(self, after, upto):
        """The first record starting in (after, upto]."""
        for line in self.starts:
            if after < line <= upto:
                return self.by_line[line][0]
        return None


def expectations(tree, lines):
    """(record, expected kind, expected scope name or False, what) for every
    statement that starts a logical line."""
    out = []

    def expect(record, kind, what, name=False):
        if record is not None:
            out.append((record, kind, name, what))

    def gap(after_nodes, next_node, kind, what):
        if after_nodes and next_node is not None:
            rec = lines.first_code_line(after_nodes[-1].end_lineno, next_node.lineno)
            expect(rec, kind, what)

    elifs = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and len(node.orelse) == 1 and isinstance(node.orelse[0], ast.If):
            child = node.orelse[0]
            first = lines.first_code_line(node.body[-1].end_lineno, child.lineno)
            if first is not None and first is lines.at(child.lineno, child.col_offset):
                elifs.add(id(child))
            else:
                expect(first, ss.kElseBeginning, 'else of if')
        elif isinstance(node, ast.If) and node.orelse:
            gap(node.body, node.orelse[0], ss.kElseBeginning, 'else of if')
        if isinstance(node, (ast.For, ast.AsyncFor, ast.While)) and node.orelse:
            gap(node.body, node.orelse[0], ss.kElseBeginning, 'else of loop')
        if isinstance(node, (ast.Try, ast.TryStar)):
            if node.orelse:
                gap(node.handlers or node.body, node.orelse[0], ss.kElseBeginning, 'else of try')
            if node.finalbody:
                gap(node.orelse or node.handlers or node.body, node.finalbody[0], ss.kFinally, 'finally')
            for handler in node.handlers:
                expect(lines.at(handler.lineno, handler.col_offset), ss.kExcept, 'except')
        if isinstance(node, ast.Match):
            for case in node.cases:
                hit = lines.by_line.get(case.pattern.lineno)
                expect(hit[0] if hit else None, ss.kCase, 'case')
        if not isinstance(node, ast.stmt):
            continue
        rec = lines.at(node.lineno, node.col_offset)
        what = type(node).__name__
        if isinstance(node, ast.If):
            expect(rec, ss.kElifBeginning if id(node) in elifs else ss.kIfBeginning, what)
        elif isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            expect(rec, SIMPLE[type(node)], what, node.name)
        elif isinstance(node, ast.AnnAssign):
            expect(rec, ss.kAssignment if node.value is not None else ss.kUnknown, what)
        elif isinstance(node, ast.Expr):
            value = node.value
            if isinstance(value, ast.Constant) and isinstance(value.value, (str, bytes)) and rec is not None \
                    and rec.fToks[0][-1:] in ('"', "'"):
                # A comment after the literal makes the line no string-only line.
                commented = any(t.startswith('#') for t in rec.fToks)
                expect(rec, ss.kUnknown if commented else ss.kStringExpression, 'docstring')
            elif isinstance(value, ast.Call) and isinstance(value.func, ast.Name) and value.func.id == 'print' \
                    and (value.func.lineno, value.func.col_offset) == (node.lineno, node.col_offset):
                expect(rec, ss.kPrint, 'print call')
        elif type(node) in SIMPLE:
            expect(rec, SIMPLE[type(node)], what)
    return out


def check_file(path):
    """Mismatches of one file, and how many lines were checked."""
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            tree = ast.parse(text)
    except (UnicodeDecodeError, SyntaxError, ValueError):
        return [], 0
    records = ss.LogicalsForText(text, 1)
    bad = []
    checked = expectations(tree, Lines(records))
    for record, kind, name, what in checked:
        if record.fType != kind or (name is not False and record.fLocalScopeName != name):
            bad.append('%s:%d %s: got (%r, %r), want (%r, %r)' % (
                path, record.fFirstLine, what, record.fType, record.fLocalScopeName, kind,
                record.fLocalScopeName if name is False else name))
    return bad, len(checked)


class StandardLibrary(StdlibChunks, unittest.TestCase):

    def check_chunk(self, k):
        files = stdlib_files()[k::CHUNKS]
        self.assertGreater(len(files), 50)
        bad, total = [], 0
        for path in files:
            b, n = check_file(path)
            bad.extend(b)
            total += n
        self.assertGreater(total, 1000)
        self.assertEqual(bad[:20], [], '%d of %d lines differ' % (len(bad), total))


if __name__ == '__main__':
    unittest.main()
