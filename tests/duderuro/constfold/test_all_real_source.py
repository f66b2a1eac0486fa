"""GetLiteralStringSeqFromParseNode over the __all__ displays of the standard
library, with the runtime's own parser as oracle: for every module-level
`__all__` list or tuple display (assigned, augmented or annotated) of a
library sample, the result for its parsed atom equals ast.literal_eval of the
same text, list or tuple kept, and is None when an item is not one string
token; the same display with a name put before its first item gives None.
CONSTFOLD_WHOLE_LIBRARY=1 runs every file of the library."""
import ast
import io
import os
import tokenize
import unittest
import warnings

from duderuro import constfold as cf
from duderuro import treeprobe as tp

from constfold_support import LibraryFiles, Outermost, Parse

STEP = 1 if os.environ.get('CONSTFOLD_WHOLE_LIBRARY') == '1' else 2


def module_statements(body):
    """The statements of a module body, those of if and try blocks at module
    level included."""
    for stmt in body:
        yield stmt
        if isinstance(stmt, ast.If):
            yield from module_statements(stmt.body)
            yield from module_statements(stmt.orelse)
        elif isinstance(stmt, ast.Try):
            for block in (stmt.body, stmt.orelse, stmt.finalbody, *(h.body for h in stmt.handlers)):
                yield from module_statements(block)


def all_displays(tree):
    """The list and tuple displays assigned to __all__, bracketed."""
    for stmt in module_statements(tree.body):
        if isinstance(stmt, ast.Assign):
            targets = stmt.targets
        elif isinstance(stmt, (ast.AugAssign, ast.AnnAssign)):
            targets = [stmt.target]
        else:
            continue
        if (stmt.value is not None and isinstance(stmt.value, (ast.List, ast.Tuple))
                and any(isinstance(t, ast.Name) and t.id == '__all__' for t in targets)):
            yield stmt.value


def string_tokens(text):
    """The tokens of a text that matter (no layout tokens or comments)."""
    skip = (tokenize.NL, tokenize.NEWLINE, tokenize.COMMENT, tokenize.INDENT, tokenize.DEDENT, tokenize.ENDMARKER)
    return [t for t in tokenize.generate_tokens(io.StringIO(text).readline) if t.type not in skip]


def expected_for(display, text, source):
    """literal_eval of the display, or None when an item is not one string
    token. namefacts reads a bytes literal or an f-string as no value."""
    values = []
    for elt in display.elts:
        toks = string_tokens(ast.get_source_segment(source, elt))
        if len(toks) != 1 or toks[0].type not in (tokenize.STRING, tokenize.FSTRING_START):
            return None
        if isinstance(elt, ast.Constant) and isinstance(elt.value, str):
            values.append(elt.value)
        else:
            values.append(None)
    evaluated = ast.literal_eval(text) if None not in values else values
    return type(ast.literal_eval('[]' if isinstance(display, ast.List) else '()'))(evaluated)


class FileCheck:
    def __init__(self, path, source, tree):
        self.path, self.source, self.tree = path, source, tree
        self.failures = []
        self.counts = {'displays': 0, 'sequences': 0, 'none': 0, 'with a name': 0}

    def run(self):
        for display in all_displays(self.tree):
            text = ast.get_source_segment(self.source, display)
            if text[0] not in '[(':
                continue
            self.counts['displays'] += 1
            expected = expected_for(display, text, self.source)
            self.counts['none' if expected is None else 'sequences'] += 1
            self.compare(display, text, expected)
            self.counts['with a name'] += 1
            self.compare(display, text[0] + '__name__, ' + text[1:], None)

    def compare(self, display, text, expected):
        node = Parse(text)
        if node is None:
            self.failures.append('%s:%d: no tree for %r' % (self.path, display.lineno, text))
            return
        try:
            got = cf.GetLiteralStringSeqFromParseNode(Outermost(node, tp.CAtom))
        finally:
            tp.FinishedWithNode(node)
        if got != expected or type(got) is not type(expected):
            self.failures.append('%s:%d: %r != %r' % (self.path, display.lineno, got, expected))


def read(path):
    try:
        with open(path, encoding='utf-8') as f:
            source = f.read()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            return source, ast.parse(source)
    except (SyntaxError, ValueError, UnicodeDecodeError):
        return None


class AllDisplaysRealSource(unittest.TestCase):
    def test_library_sample(self):
        failures, counts, files = [], {}, 0
        for path in LibraryFiles(STEP):
            got = read(path)
            if got is None:
                continue
            files += 1
            check = FileCheck(path, *got)
            check.run()
            failures.extend(check.failures)
            for k, v in check.counts.items():
                counts[k] = counts.get(k, 0) + v
        self.assertEqual(failures[:20], [], '%d failures' % len(failures))
        self.assertGreater(files, 100)
        self.assertGreater(counts['sequences'], 100)
        self.assertEqual(counts['with a name'], counts['displays'])


if __name__ == '__main__':
    unittest.main()
