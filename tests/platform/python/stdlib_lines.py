"""Helpers of the platform tests and benchmarks: statement first lines of
Python source as the runtime's ast finds them, as the logical-line splitter
cuts them, and the tokens of the runtime tokenizer and of the package one."""

import ast
import io
import os
import tokenize
import warnings

# Headers that start no node of their own ("case" lines are placed by their
# pattern, which may start on a later line): the splitter still makes logical
# lines of them, and the comparison allows them beside the statements.
_HEADER_ONLY = frozenset(('else', 'finally', 'case'))


def StdlibDir():
    """The Lib folder of the CPython 3.12 that runs the tests."""
    return os.path.dirname(os.__file__)


def StdlibFiles(root=None):
    """Every .py file under the standard library that the runtime parses."""
    root = root or StdlibDir()
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ('site-packages', '__pycache__'))
        for name in sorted(filenames):
            if name.endswith('.py'):
                out.append(os.path.join(dirpath, name))
    return out


def AstStatementLines(source_bytes):
    """1-based first lines of every statement, handler and decorator; None
    when the runtime refuses the source."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            tree = ast.parse(source_bytes)
    except (SyntaxError, ValueError):
        return None
    lines = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.stmt, ast.ExceptHandler)):
            lines.add(node.lineno)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            for deco in node.decorator_list:
                lines.add(deco.lineno)
    return lines


def ReadAsUtf8(path):
    """The file's text as UTF-8 bytes, decoded by its coding declaration;
    None when it cannot be decoded."""
    with open(path, 'rb') as f:
        data = f.read()
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        text = data.decode(encoding)
    except (SyntaxError, LookupError, ValueError):
        return None
    return data if encoding in ('utf-8', 'utf-8-sig') else text.encode('utf-8')


def SplitterLines(stmtspan, source_bytes):
    """(all logical lines as (first line, tokens, types, rows), code lines as
    a dict of first line to first token, inner starts): first lines are
    1-based; code lines are those with a token that is neither a comment nor
    a continuation; inner starts are the lines of statements that begin
    inside a logical line, after a ";" or a compound header's ":"."""
    records = []

    def creator(indent, start_line, line_count, toks, ttypes, positions, spaces, tabs, incomplete, line_text,
                **kw):
        records.append((start_line, toks, ttypes, [row for row, col in positions]))
        return start_line

    stmtspan.SetLogicalCreateFunction(creator)
    try:
        parser = stmtspan.CreateStmtSpanParser(copy_strings=True, skip_whitespace_lines=False, remove_comments=False)
        parser.GetStmtSpanList(io.BytesIO(source_bytes).readline, 1)
    finally:
        stmtspan.SetLogicalCreateFunction(None)
    code = {}
    inner = set()
    for start_line, toks, ttypes, rows in records:
        kept = [(t, ty, row) for t, ty, row in zip(toks, ttypes, rows) if ty not in (202, 203)]
        if not kept:
            continue
        code[start_line] = kept[0][0]
        depth = 0
        for i, (t, ty, row) in enumerate(kept[:-1]):
            if ty in (7, 9, 26):
                depth += 1
            elif ty in (8, 10, 27):
                depth -= 1
            elif depth == 0 and ty in (11, 13):
                inner.add(start_line + kept[i + 1][2])
    return records, code, inner


def CompareFile(stmtspan, path):
    """None when the file agrees (or the runtime refuses it), else a short
    description of the first lines that differ."""
    data = ReadAsUtf8(path)
    want = AstStatementLines(data) if data is not None else None
    if want is None:
        return None
    _, code, inner = SplitterLines(stmtspan, data)
    missing = sorted(want - set(code) - inner)[:5]
    extra = sorted(line for line, first in code.items() if line not in want and first not in _HEADER_ONLY)[:5]
    if not missing and not extra:
        return None
    return '%s: statements not at a line start %s, line starts without a statement %s' % (path, missing, extra)


# Operator texts and their numbers in the package tokenizer.
_OPS = {
    '(': 7, ')': 8, '[': 9, ']': 10, ':': 11, ',': 12, ';': 13, '+': 14, '-': 15, '*': 16, '/': 17, '|': 18,
    '&': 19, '<': 20, '>': 21, '=': 22, '.': 23, '%': 24, '{': 26, '}': 27, '==': 28, '!=': 29, '<=': 30,
    '>=': 31, '~': 32, '^': 33, '<<': 34, '>>': 35, '**': 36, '+=': 37, '-=': 38, '*=': 39, '/=': 40, '%=': 41,
    '&=': 42, '|=': 43, '^=': 44, '<<=': 45, '>>=': 46, '**=': 47, '//': 48, '//=': 49, '@': 50, '@=': 54,
    '->': 51, '...': 52, ':=': 53, '!': 59, '<>': 29, '`': 25,
}


def RuntimeTokens(text):
    """The runtime tokenizer's tokens of a str as (type, text, row, column),
    in the package numbering; line breaks, indents, literal f-string pieces
    and the end marker left out. None when the runtime refuses the text."""
    names = {tokenize.NAME: 1, tokenize.NUMBER: 2, tokenize.STRING: 3, tokenize.COMMENT: 202,
             tokenize.FSTRING_START: 61, tokenize.FSTRING_END: 63}
    out = []
    try:
        for tok in tokenize.generate_tokens(io.StringIO(text).readline):
            if tok.type == tokenize.OP:
                out.append((_OPS.get(tok.string, -1), tok.string, tok.start[0], tok.start[1]))
            elif tok.type in names:
                out.append((names[tok.type], tok.string, tok.start[0], tok.start[1]))
    except (SyntaxError, tokenize.TokenError):
        return None
    return out


def PackageTokens(quickpath, text):
    """The same view of the package tokenizer's tokens (split f-strings),
    with columns counted in characters."""
    data = text.encode('utf-8')
    starts = [0]
    for i, b in enumerate(data):
        if b == 10 or (b == 13 and (i + 1 == len(data) or data[i + 1] != 10)):
            starts.append(i + 1)
    tok = quickpath.CStringTokenizer(data, split_fstrings=True)
    out = []
    import bisect
    while not tok.fDone:
        if tok.fType not in (4, 62, 203):
            row = bisect.bisect_right(starts, tok.fStartPos) - 1
            col = len(data[starts[row]:tok.fStartPos].decode('utf-8', 'replace'))
            out.append((tok.fType, tok.GetText(), row + 1, col))
        tok.Next()
    return out


def CompareTokens(quickpath, path):
    """None when the file's tokens agree with the runtime tokenizer's (or the
    runtime refuses it), else the first difference."""
    data = ReadAsUtf8(path)
    if data is None:
        return None
    text = data.decode('utf-8', 'replace')
    if text.startswith('\ufeff'):
        text = text[1:]
    want = RuntimeTokens(text)
    if want is None:
        return None
    got = PackageTokens(quickpath, text)
    if got == want:
        return None
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return '%s: token %d is %r, the runtime has %r' % (path, i, g, w)
    return '%s: %d tokens, the runtime has %d' % (path, len(got), len(want))
