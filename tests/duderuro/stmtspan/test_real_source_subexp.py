"""Sub-expression lines over real source: every file of the standard library
is cut into line records with LogicalsForText. Every replacement field of an
f-string (ast's FormattedValue nodes, nested ones and those of format specs
included) and every type comment (the comments the runtime's tokenizer finds)
must give one sub-expression line, whose text the runtime's parser accepts
and whose token positions index that text; every f-string joined into one
token must end with its closing quote."""
import ast
import io
import os
import re
import tokenize
import unittest
import warnings

from duderuro import stmtspan as ss
from stmtspan_support import CHUNKS, StdlibChunks, stdlib_files

TYPE_COMMENT = re.compile(r'#\s*type:')


def parses(text, kind):
    """Whether the runtime's parser accepts a sub-expression line's text."""
    try:
        ast.parse('(' + text + '\n)', mode='eval')
        return True
    except SyntaxError:
        if kind is not ss.kCommentedTypeHint:
            return False
    try:
        ast.parse(text.strip(), mode='func_type')  # (int, str) -> bool
        return True
    except SyntaxError:
        return False


def positions_fit(line):
    rows = line.fLineText.encode().splitlines(True)
    for tok, (row, col) in zip(line.fToks, line.fPositions):
        if tok.startswith(ss.kErrorTokenPrefix):
            continue
        if row >= len(rows) or not rows[row][col:].startswith(tok.encode()):
            return False
    return True


def check_file(path):
    """Faults of one file and (fields, type comments) seen."""
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            tree = ast.parse(text)
        comments = sum(1 for t in tokenize.generate_tokens(io.StringIO(text).readline)
                       if t.type == tokenize.COMMENT and TYPE_COMMENT.match(t.string))
    except (UnicodeDecodeError, SyntaxError, ValueError, tokenize.TokenError):
        return [], 0, 0
    want_fields = sum(isinstance(n, ast.FormattedValue) for n in ast.walk(tree))
    bad = []
    fields = hints = 0
    for record in ss.LogicalsForText(text, 1):
        for tok, ttype in zip(record.fToks, record.fTokTypes):
            if ttype == 3 and tok != tok.rstrip():
                bad.append('%s:%d joined token %r runs past its end' % (path, record.fFirstLine, tok[-20:]))
        for line in record.GetExpLogicals():
            if line.fType is ss.kFstringFieldExp:
                fields += 1
            elif line.fType is ss.kCommentedTypeHint:
                hints += 1
            else:
                continue
            if not parses(line.fLineText, line.fType):
                bad.append('%s:%d %s text %r' % (path, line.fFirstLine, line.fType, line.fLineText))
            if not positions_fit(line):
                bad.append('%s:%d %s positions %r do not index %r' % (path, line.fFirstLine, line.fType,
                                                                      line.fPositions, line.fLineText))
    if fields != want_fields:
        bad.append('%s: %d field lines for %d fields' % (path, fields, want_fields))
    if hints != comments:
        bad.append('%s: %d type-comment lines for %d type comments' % (path, hints, comments))
    return bad, fields, hints


class StandardLibrary(StdlibChunks, unittest.TestCase):

    def check_chunk(self, k):
        files = stdlib_files()[k::CHUNKS]
        self.assertGreater(len(files), 50)
        bad, fields, hints = [], 0, 0
        for path in files:
            b, f, h = check_file(path)
            bad.extend(b)
            fields += f
            hints += h
        self.assertGreater(fields, 100)
        self.assertEqual(bad[:20], [], '%d faults over %d fields and %d type comments' % (len(bad), fields, hints))

    def test_type_comments_are_found(self):
        # The library holds few type comments: make sure that the files
        # known to hold some give their lines, so the counts above compare
        # more than zeros.
        files = [p for p in stdlib_files() if os.path.basename(p) in ('_aix_support.py', 'test_typing.py')]
        results = [check_file(p) for p in files]
        self.assertEqual([r[0] for r in results], [[]] * len(files))
        self.assertGreater(sum(r[2] for r in results), 5)


if __name__ == '__main__':
    unittest.main()
