"""The parser front with its special cases and the line analyzer over real
source, with the runtime's own parser (ast) as oracle. For a sample of the
standard library (files that compile), every logical line parses through
ParseToNode without ParseError and AnalyzeSingleLogical gives no syntax-error
record, except lines using the forms left out (EXCLUDED, found with ast);
match, case, type-alias, type-parameter, except* and parenthesized-with lines
give the node classes ast's statements call for. Lines that do not compile
give a record at the offending token."""
import ast
import io
import os
import tokenize
import unittest

from duderuro import fastgrammar
from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

from treeprobe_support import IsDotted as _is_dotted
from treeprobe_support import LibraryFiles, ReadSource

EVERY = 40
CHOSEN = ['test/test_patma.py', 'test/test_type_params.py', 'test/test_type_aliases.py', 'test/test_except_star.py',
          'test/test_with.py', 'test/test_grammar.py', 'test/test_named_expressions.py', 'typing.py']
SKIP_KINDS = (ss.kBlankLine, ss.kComment)
EXCLUDED = (
    'decorator expression beyond a dotted name with one call',
    'async with with parenthesized items',
    'open-sequence case pattern',
    'string concatenation in a case pattern',
    'case ():',
    'starred item in an unparenthesized for iterable',
    'unparenthesized := in a subscript',
)


def sample_files(every=EVERY):
    return LibraryFiles(CHOSEN, every)


def read_source(path):
    """(text, ast module) of a file that compiles, else None."""
    return ReadSource(path, ast.parse)


def _string_count(text):
    try:
        return sum(1 for t in tokenize.generate_tokens(io.StringIO(text).readline) if t.type == tokenize.STRING)
    except (tokenize.TokenError, SyntaxError):
        return 0


def _enclosed(segment):
    """Whether the text is one bracketed group ([...] or (...))."""
    if not segment.startswith(('[', '(')):
        return False
    depth = 0
    for k, ch in enumerate(segment):
        depth += ch in '([{'
        depth -= ch in ')]}'
        if depth == 0:
            return k == len(segment) - 1
    return False


def excluded_lines(text, tree):
    """{1-based line: the form left out used there}."""
    lines = text.splitlines()
    out = {}
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            for d in node.decorator_list:
                if not (_is_dotted(d) or (isinstance(d, ast.Call) and _is_dotted(d.func))):
                    out[d.lineno] = EXCLUDED[0]
        elif isinstance(node, ast.AsyncWith):
            after = lines[node.lineno - 1][node.col_offset:].split('with', 1)[-1].lstrip()
            if after.startswith('('):
                out[node.lineno] = EXCLUDED[1]
        elif isinstance(node, ast.match_case):
            for p in ast.walk(node.pattern):
                segment = ast.get_source_segment(text, p) or ''
                if isinstance(p, ast.MatchSequence):
                    if not _enclosed(segment):
                        out[node.pattern.lineno] = EXCLUDED[2]
                    if not p.patterns and segment.replace(' ', '') == '()':
                        out[node.pattern.lineno] = EXCLUDED[4]
                elif isinstance(p, ast.MatchValue) and _string_count(segment) > 1:
                    out[node.pattern.lineno] = EXCLUDED[3]
        elif isinstance(node, (ast.For, ast.AsyncFor)):
            it = node.iter
            if isinstance(it, ast.Tuple) and any(isinstance(e, ast.Starred) for e in it.elts):
                if lines[it.lineno - 1][it.col_offset:it.col_offset + 1] != '(':
                    out[node.lineno] = EXCLUDED[5]
        elif isinstance(node, ast.Subscript):
            items = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
            if any(isinstance(item, ast.NamedExpr) for item in items):
                out[node.lineno] = EXCLUDED[6]
    return out


def line_records(text):
    return [r for r in ss.LogicalsForText(text) if r.fType not in SKIP_KINDS and r.fToks]


def lines_of(rec):
    return range(rec.fFirstLine + 1, rec.fFirstLine + rec.fLineCount + 1)


def expected_classes(tree):
    """{1-based first line of a statement: (node class wanted, why)}."""
    out = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Match):
            out[node.lineno] = (tp.CMatchStmt, 'match')
            for case in node.cases:
                out[case.pattern.lineno] = (tp.CCaseStmt, 'case')
        elif isinstance(node, ast.TypeAlias):
            out[node.lineno] = (tp.CTypeAliasStmt, 'type alias')
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)) and node.type_params:
            out[node.lineno] = (tp.CWithTypeParameters, 'type parameters')
        elif isinstance(node, ast.TryStar):
            for handler in node.handlers:
                out[handler.lineno] = (tp.CExceptClause, 'except*')
        elif isinstance(node, ast.With) and node.items:
            out[node.lineno] = (tp.CWithStmt, 'with')
    return out


def has_class(node, cls):
    if isinstance(node, cls):
        return True
    return any(has_class(c, cls) for c in (node.fChildren or ()))


class RealSourceTest(unittest.TestCase):
    def test_library_sample(self):
        analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
        problems, counted, seen = [], 0, set()
        for path in sample_files():
            source = read_source(path)
            if source is None:
                continue
            text, tree = source
            excluded = excluded_lines(text, tree)
            wanted = expected_classes(tree)
            for rec in line_records(text):
                if any(n in excluded for n in lines_of(rec)):
                    continue
                counted += 1
                where = '%s:%d %s' % (os.path.basename(path), rec.fFirstLine + 1, ' '.join(rec.fToks)[:80])
                try:
                    node = analyzer.ParseToNode(rec, False)
                except fastgrammar.ParseError as e:
                    problems.append('%s: ParseError at %r' % (where, e.context))
                    continue
                want = wanted.get(rec.fFirstLine + 1)
                if want is not None and (node is None or not has_class(node, want[0])):
                    problems.append('%s: %s wanted for %s' % (where, want[0].__name__, want[1]))
                if want is not None:
                    seen.add(want[1])
                if node is not None:
                    tp.FinishedWithNode(node)
                result = analyzer.AnalyzeSingleLogical(rec, False)
                if result is not None:
                    problems.append('%s: %r' % (where, result))
        self.assertGreater(counted, 5000)
        self.assertEqual(seen, {'match', 'case', 'type alias', 'type parameters', 'except*', 'with'})
        self.assertEqual(problems[:20], [])

    def test_lines_that_do_not_compile(self):
        # source line -> the 0-based index of the token the record points at
        cases = [
            ('x = 1 +\n', 4),          # the end of the line
            ('x = = 1\n', 2),
            ('x -> 1\n', 1),
            ('if x\n', 2),             # an unclosed header
            ('def f(:\n', 3),
            ('class C(\n', 3),
            ('for x in:\n', 3),
            ('case 1 2:\n', 2),
            ('case {1}:\n', 2),
            ('case x if :\n', 3),
            ('match x y:\n', 2),
            ('def f[T U](): pass\n', 4),
            ('type X[T = ] = int\n', 5),
            ('with (a as b, c d):\n', 3),  # the line as it stands fails at its first "as"
        ]
        analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
        for text, index in cases:
            with self.subTest(text=text):
                with self.assertRaises(SyntaxError):
                    compile(text if not text.startswith('case') else 'match v:\n ' + text, '<s>', 'exec')
                rec = line_records(text)[0]
                err = analyzer.AnalyzeSingleLogical(rec, False)
                self.assertIsInstance(err, SyntaxError)
                toks, positions = rec.fToks, rec.fPositions
                if index < len(toks):
                    row, col = positions[index]
                else:
                    row, col = positions[-1]
                    col += len(toks[-1].encode('utf-8'))
                self.assertEqual((err.lineno, err.offset), (row + 1, col + 1))


if __name__ == '__main__':
    unittest.main()
