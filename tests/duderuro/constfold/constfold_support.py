"""Shared by the constfold suites: parse trees of one line of source, the
nodes of a tree, a fresh interpreter and the standard-library sample."""
import contextlib
import os
import subprocess
import sys
import unittest

from duderuro import stmtspan
from duderuro import treeprobe

_analyzer = []


def Analyzer():
    if not _analyzer:
        _analyzer.append(treeprobe.CPGenAnalyzerImpl((3, 12, 1)))
    return _analyzer[0]


def Parse(source):
    """The tree of one logical line of source, or None; the caller hands it
    back with treeprobe.FinishedWithNode."""
    line = stmtspan.SingleLogicalForText(source + '\n')
    return Analyzer().ParseTokenListToNode(list(line.fToks), False)


def Walk(node):
    """The nodes of a tree, parents before children."""
    yield node
    for child in node.fChildren or ():
        yield from Walk(child)


def Outermost(tree, cls):
    """The first node of the class in a walk of the tree, or None."""
    return next((n for n in Walk(tree) if isinstance(n, cls)), None)


def RunFresh(code, *flags):
    """Runs code in a new interpreter: (return code, stdout, stderr)."""
    r = subprocess.run([sys.executable, *flags, '-c', code], capture_output=True, text=True, env=dict(os.environ),
                       timeout=120)
    return r.returncode, r.stdout, r.stderr


def CheckPrinted(test, code, expected):
    """Runs code in a new interpreter; what it prints, stripped, must be
    `expected` (stderr shown otherwise)."""
    rc, out, err = RunFresh(code)
    test.assertEqual(out.strip(), expected, err)


def LibraryFiles(step):
    """Every step-th source file of the standard library (site-packages left
    out), in path order."""
    root = os.path.dirname(os.__file__)
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', '__pycache__'))
        paths.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    return paths[::step]


# --- A small world for the literal support ------------------------------------------------

from inference_fakes import (  # noqa: E402,F401  (re-exported for the suites)
    A, B, BUILTINS, TYPING, fake_engine as world_engine, memo_factory, record, scope)


class RecordingPrefixer:
    """The typing support as the literal hints call it: _PrefixSubscripts
    records its arguments and gives `answer(trailer)` (the trailer itself by
    default)."""

    def __init__(self, answer=None):
        self.calls = []
        self.answer = answer if answer is not None else (lambda trailer: trailer)

    def _PrefixSubscripts(self, trailer, to_scope, ctx, from_scope=None, in_literal=False):
        self.calls.append((trailer, to_scope, ctx, from_scope, in_literal))
        return self.answer(trailer)


def literal_engine(memo, resolve=None, hints=None, prefixer=None):
    """A fake engine for the literal support: Resolve from `resolve` ((scope,
    text) -> records), _TypeHintForResolved gives hints[text] (bytes) for the
    texts resolved, else typing's Any; _SingleResolvedInfo makes the plain
    record; _fTypingSupportImpl is a RecordingPrefixer unless given."""
    from duderuro import namefacts

    engine = world_engine(memo, resolve=resolve)
    hint_table = dict(hints or {})

    class LiteralEngine(type(engine)):
        def _TypeHintForResolved(self, resolved, loc, scope_name, ctx):
            self.hinted.append((frozenset(resolved), loc, scope_name))
            text = self.resolved[-1].name if self.resolved else None
            return hint_table.get(text, namefacts.kTypingModuleSymbolDotAny)

        def _SingleResolvedInfo(self, ibytes, loc, scope_name, condition=None, pop_leading=True):
            return namefacts.SingleResolvedInfo(ibytes, loc, scope_name, condition)

    engine.__class__ = LiteralEngine
    engine.hinted = []
    engine._fTypingSupportImpl = prefixer if prefixer is not None else RecordingPrefixer()
    return engine


def literal_hint(text):
    """The literal hint of one token's text."""
    from duderuro import namefacts

    return namefacts.kTypingModuleSymbolDotStr + "Literal[" + text + "]"


def typed_literal(cls_name, literal, loc, scope_name=""):
    """A typed-literal record of a builtin class."""
    from duderuro import namefacts

    ibytes = namefacts.BuildLiteralInfo(namefacts.GetInstanceNameForClass(cls_name), literal)
    return namefacts.SingleResolvedInfo(ibytes, loc, scope_name, None)


class WorldCase(unittest.TestCase):
    """A live memo over the fake builtins and typing modules and a literal
    support over a fake engine (Resolve from `resolve`, hint texts from
    `hints`)."""

    resolve = None
    hints = None

    def setUp(self):
        from analysis_fakes import live_memo
        from duderuro import constfold

        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.prefixer = RecordingPrefixer()
        self.engine = literal_engine(self.memo, resolve=self.resolve, hints=self.hints, prefixer=self.prefixer)
        self.support = constfold.CLiteralSupport(self.engine)
        self.scope = scope(A, "f")


# --- Literal displays of the standard library ---------------------------------------------

def _single_token(text):
    """Whether a source text is one token of Python's tokenizer."""
    import io
    import tokenize

    try:
        toks = [t for t in tokenize.generate_tokens(io.StringIO(text).readline)
                if t.type not in (tokenize.NEWLINE, tokenize.NL, tokenize.ENDMARKER, tokenize.INDENT,
                                  tokenize.DEDENT)]
    except (tokenize.TokenError, SyntaxError):
        return False
    return len(toks) == 1


def _wrapped_in_parens(text):
    """Whether the first "(" of a text closes at its very end."""
    import io
    import tokenize

    depth = 0
    try:
        toks = [t for t in tokenize.generate_tokens(io.StringIO(text).readline) if t.type == tokenize.OP]
    except (tokenize.TokenError, SyntaxError):
        return False
    if not toks or toks[0].string != "(":
        return False
    for i, t in enumerate(toks):
        depth += t.string in "([{"
        depth -= t.string in ")]}"
        if depth == 0:
            return i == len(toks) - 1 and text.rstrip().endswith(")")
    return False


# The builtin class of each literal value's type, as the literal support names it.
LITERAL_CLASSES = {str: "str|0|", bytes: "bytes|0|", int: "int|0|", float: "float|0|", complex: "complex|0|",
                   bool: "bool|0|", type(None): "None|0|"}


class Segments:
    """The source text of nodes, as ast.get_source_segment gives it, with
    the line offsets computed once."""

    def __init__(self, source):
        import io

        self.source = source
        # Lines end at "\n", "\r" or "\r\n" only, as ast counts them.
        self.lines = io.StringIO(source, newline="").readlines()
        self.starts = [0]
        for line in self.lines:
            self.starts.append(self.starts[-1] + len(line))

    def span(self, node):
        """(start, end) offsets of the node's text."""
        first, last = node.lineno - 1, node.end_lineno - 1
        start = self.starts[first] + len(self.lines[first].encode()[:node.col_offset].decode(errors="replace"))
        end = self.starts[last] + len(self.lines[last].encode()[:node.end_col_offset].decode(errors="replace"))
        return start, end

    def __call__(self, node):
        if getattr(node, "end_lineno", None) is None:
            return None
        start, end = self.span(node)
        return self.source[start:end]

    def bare_items(self, display, items):
        """Whether only commas (and blanks and comments) stand between the
        display's brackets and its items: no item is in parentheses of its
        own."""
        import re

        start, end = self.span(display)
        edges = [start + 1]
        for item in items:
            a, b = self.span(item)
            edges.extend((a, b))
        edges.append(end - 1)
        gaps = [re.sub(r"#[^\n]*|\s|\\", "", self.source[edges[i]:edges[i + 1]]) for i in range(0, len(edges), 2)]
        return gaps[0] == "" and all(g == "," for g in gaps[1:-1]) and gaps[-1] in ("", ",")


def literal_item(segment, node):
    """(text, class, one token) of a display item that is a str, bytes, int,
    float, complex, bool or None literal or a signed number (class None); None
    for any other item."""
    import ast

    if isinstance(node, ast.Constant) and type(node.value) in LITERAL_CLASSES:
        cls = LITERAL_CLASSES[type(node.value)]
    elif (isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.UAdd)) and
          isinstance(node.operand, ast.Constant) and type(node.operand.value) in (int, float, complex)):
        cls = None
    else:
        return None
    text = segment(node)
    if text is None:
        return None
    # Only strings can be several tokens (adjacent literals); signed numbers always are.
    one_token = cls is not None and (not isinstance(node.value, (str, bytes)) or _single_token(text))
    return text, cls, one_token


def parsed(paths):
    """(tree, Segments) of each file that parses."""
    import ast

    for path in paths:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            source = f.read()
        try:
            yield ast.parse(source), Segments(source)
        except (SyntaxError, ValueError):
            continue


def literal_displays(paths):
    """For each file, (tuple displays, dict displays) whose items are all
    literal items: a tuple as (text, items), a parenthesised one only; a dict
    as (text, keys, values)."""
    import ast

    tuples, dicts = [], []
    for tree, segment in parsed(paths):
        for node in ast.walk(tree):
            if isinstance(node, ast.Tuple) and node.elts:
                items = [literal_item(segment, e) for e in node.elts]
                text = segment(node)
                if (text and text.startswith("(") and None not in items and _wrapped_in_parens(text) and
                        segment.bare_items(node, node.elts)):
                    tuples.append((text, items))
            elif isinstance(node, ast.Dict) and node.keys and None not in node.keys:
                keys = [literal_item(segment, k) for k in node.keys]
                values = [literal_item(segment, v) for v in node.values]
                text = segment(node)
                if text and None not in keys and None not in values:
                    dicts.append((text, keys, values))
    return tuples, dicts


def literal_texts(paths):
    """Every str, bytes, int, float, bool and None literal's text of the
    files that ast.literal_eval reads on its own, in order (the parts of
    f-strings left out)."""
    import ast
    import warnings

    texts = []
    for tree, segment in parsed(paths):
        in_fstrings = {id(part) for node in ast.walk(tree) if isinstance(node, ast.JoinedStr)
                       for part in ast.walk(node)}
        for node in ast.walk(tree):
            if isinstance(node, ast.Constant) and type(node.value) in LITERAL_CLASSES and id(node) not in in_fstrings:
                text = segment(node)
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        ast.literal_eval(text)
                except (SyntaxError, ValueError):
                    continue
                texts.append(text)
    return texts
