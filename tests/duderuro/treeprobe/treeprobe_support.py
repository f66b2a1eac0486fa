"""Shared by the treeprobe tests: the node classes in namespace order, the
class list that gives every grammar and token number its node class (from the
kClsForState presets and the kSupportedRules texts), node factories over the
installed grammars, and the raw trees that lib2to3's own parser engine builds
for logical lines of the standard library."""

import ast
import keyword
import os
import sys
import token
import warnings

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, '..', '..', 'platform', 'fastgrammar', 'python'))

import grammar_support as gs  # noqa: E402

from duderuro import stmtspan  # noqa: E402
from duderuro import treeprobe  # noqa: E402

KEYWORD_TYPES = (55, 56)
NEWLINE = 4
PY3 = (3, 12, 1)
PY27 = (2, 7, 18)

_analyzers = {}


def Analyzer(version=PY3, py2=False):
    """The line analyzer of a version, on the 2.7 grammar for py2; one per
    (version, py2)."""
    key = (version, py2)
    if key not in _analyzers:
        _analyzers[key] = (treeprobe.CPGenAnalyzerImpl(version, 'Python-Grammar-2.7', None, False) if py2
                           else treeprobe.CPGenAnalyzerImpl(version))
    return _analyzers[key]


def LineFor(source):
    """The line record of one line of source."""
    return stmtspan.SingleLogicalForText(source + '\n')


def ParseSource(source, version=PY3, py2=False):
    """The front's node of one line of source; the caller hands it back."""
    return Analyzer(version, py2).ParseTokenListToNode(list(LineFor(source).fToks), False)


def NodeClasses():
    """CNode and its subclasses, in namespace order."""
    return [v for v in vars(treeprobe).values()
            if type(v) is type(treeprobe.CNode) and issubclass(v, treeprobe.CNode)]


def RuleNames():
    """Rule or token name to node class: the presets, then every class's rule
    texts in namespace order (the class attribute is left unchanged)."""
    names = dict(treeprobe.CPGenParserImpl.kClsForState)
    for cls in NodeClasses():
        for text in cls.kSupportedRules:
            names[text.split(':')[0].strip()] = cls
    return names


def ClassList(grammar):
    """Item i: the node class of number i."""
    names = RuleNames()
    out = []
    for i in range(max(grammar.number2symbol) + 1):
        name = grammar.number2symbol.get(i)
        if name is None:
            name = token.tok_name.get(i)
        cls = names.get(name, treeprobe.CNode)
        out.append(treeprobe.CExpression if cls is None else cls)
    return out


def Grammar(name='Python-Grammar-3.8'):
    return gs.Grammar(name)


def Keywords():
    return dict.fromkeys(keyword.kwlist)


def Factory(grammar_name='Python-Grammar-3.8', keywords=True):
    """A node factory as the parser front makes it."""
    grammar = Grammar(grammar_name)
    return treeprobe.CNodeFactory(grammar, ClassList(grammar), Keywords() if keywords else None,
                                  gs.TokNumber2Name(), gs.OpText2Number())


def Number(name):
    """The number of a grammar symbol or token name of the 3.8 grammar."""
    grammar = Grammar()
    if name in grammar.symbol2number:
        return grammar.symbol2number[name]
    return {v: k for k, v in gs.TokNumber2Name().items()}[name]


# Files with varied syntax, besides every 40th file of the library.
_CHOSEN = ['test/test_grammar.py', 'test/test_named_expressions.py', 'test/test_coroutines.py', 'typing.py',
           'dataclasses.py', 'asyncio/tasks.py', 'ast.py']


def LibraryFiles(chosen=(), step=40):
    """The chosen library files (paths inside the library folder) that
    exist, then every step-th library file that is not among them."""
    root = os.path.dirname(os.__file__)
    picked = [p for p in (os.path.join(root, c) for c in chosen) if os.path.exists(p)]
    return picked + [p for p in gs.StdlibFiles()[::step] if p not in picked]


def ReadSource(path, *readers):
    """(text, reader(text) for each reader) of a file, warnings silenced;
    None when the file is not UTF-8 or a reader raises SyntaxError or
    ValueError."""
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            return (text,) + tuple(reader(text) for reader in readers)
    except (SyntaxError, ValueError, UnicodeDecodeError):
        return None


def RunFileChecks(paths, read, make_check):
    """Runs make_check(path, source) over each path whose read(path) is not
    None: (the checks' failures, their counts summed, files checked)."""
    failures, counts, files = [], {}, 0
    for path in paths:
        source = read(path)
        if source is None:
            continue
        files += 1
        check = make_check(path, source)
        check.run()
        failures.extend(check.failures)
        for k, v in check.counts.items():
            counts[k] = counts.get(k, 0) + v
    return failures, counts, files


def SampleFiles(step=40):
    root = os.path.dirname(os.__file__)
    chosen = [p for p in (os.path.join(root, c) for c in _CHOSEN) if os.path.exists(p)]
    return chosen + gs.StdlibFiles()[::step]


def RawTrees(step=40):
    """The raw trees (type, value, context, children) of the logical lines of
    a library sample that parse with the 3.8 grammar; one-child composites
    are replaced by their child."""
    _, reference = gs.Parsers(Grammar())
    trees = []
    for path in SampleFiles(step):
        for stream in gs.StreamsForFile(path):
            result = gs.RunReference(reference, stream)
            if result[0] == 'tree':
                trees.append(result[1])
    return trees


def ExpectedClass(raw, class_list, keywords):
    """The node class a raw node converts to."""
    number, value = raw[0], raw[1]
    if (number == 1 and value in keywords) or number in KEYWORD_TYPES:
        return treeprobe.CKeywordLiteral
    return class_list[number]


def CheckConverted(raw, node, class_list, keywords, seen):
    """Problems (texts) of `node` as the conversion of `raw`; every node
    object met is added to `seen` (by identity)."""
    number, value, context, children = raw
    if value is None and children is not None and len(children) == 2 and children[1][0] == NEWLINE:
        return CheckConverted(children[0], node, class_list, keywords, seen)
    problems = []
    seen[id(node)] = node
    want = ExpectedClass(raw, class_list, keywords)
    if type(node) is not want:
        problems.append('%r: %s, not %s' % (raw[:3], type(node).__name__, want.__name__))
    if node.fText != value or node.fContext is not context:
        problems.append('%r: text %r, context %r' % (raw[:3], node.fText, node.fContext))
    if children is None:
        if node.fChildren is not None:
            problems.append('%r: a token with children' % (raw[:3],))
        return problems
    if node.fChildren is None or len(node.fChildren) != len(children):
        return problems + ['%r: children %r' % (raw[:3], node.fChildren)]
    for raw_child, child in zip(children, node.fChildren):
        problems += CheckConverted(raw_child, child, class_list, keywords, seen)
    return problems


def Leaves(node):
    """(text, context) of every token of a tree, in order."""
    if node.fChildren is None:
        return [(node.fText, node.fContext)]
    out = []
    for c in node.fChildren:
        out.extend(Leaves(c))
    return out


def FirstRecord(text):
    """The first logical line of text that holds tokens."""
    for rec in stmtspan.LogicalsForText(text + '\n'):
        if rec.fToks:
            return rec
    raise AssertionError('no line in %r' % text)


def ParseText(text):
    """The node of the first line of text that holds tokens (the current grammar)."""
    return Analyzer().ParseToNode(FirstRecord(text), False)


def Shape(node):
    """Leaves by text, inner nodes as (class name, child shapes)."""
    if node.fChildren is None:
        return node.fText
    return (type(node).__name__, [Shape(c) for c in node.fChildren])


def NodeText(node):
    """The node's tokens joined by blanks; None for None."""
    if node is None:
        return None
    if node.fChildren is None:
        return node.fText
    return ' '.join(NodeText(c) for c in node.fChildren)


SKIP_KINDS = (stmtspan.kBlankLine, stmtspan.kComment)
# The forms of later versions that the 3.8 grammar lacks, as LaterFormLines names them.
LATER_FORMS = (
    'decorator expression beyond a dotted name with one call',
    'starred item in an unparenthesized for iterable',
    'unparenthesized := in a subscript',
    'starred item in a subscript',
)


def ReadSource38(path):
    """(text, ast module) of a file that ast accepts with the 3.8 feature
    version, else None."""
    return ReadSource(path, lambda text: ast.parse(text, feature_version=(3, 8)))


def IsDotted(node):
    """Whether an ast expression is a dotted name."""
    while isinstance(node, ast.Attribute):
        node = node.value
    return isinstance(node, ast.Name)


def Parenthesized(text_lines, node):
    return text_lines[node.lineno - 1][node.col_offset:node.col_offset + 1] == '('


def LaterFormLines(text, tree):
    """{1-based line: the later form used there} for the forms the 3.8
    grammar lacks."""
    lines = text.splitlines()
    out = {}
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            for d in node.decorator_list:
                simple = IsDotted(d) or (isinstance(d, ast.Call) and IsDotted(d.func))
                if not simple:
                    out[d.lineno] = LATER_FORMS[0]
        elif isinstance(node, (ast.For, ast.AsyncFor)):
            it = node.iter
            if (isinstance(it, ast.Tuple) and any(isinstance(e, ast.Starred) for e in it.elts)
                    and not Parenthesized(lines, it)):
                out[node.lineno] = LATER_FORMS[1]
        elif isinstance(node, ast.Subscript):
            s = node.slice
            items = s.elts if isinstance(s, ast.Tuple) and not Parenthesized(lines, s) else [s]
            if any(isinstance(e, ast.NamedExpr) and not Parenthesized(lines, e) for e in items):
                out[node.lineno] = LATER_FORMS[2]
            if any(isinstance(e, ast.Starred) for e in items):
                out[node.lineno] = LATER_FORMS[3]
    return out


def WalkBare(source, walker=None):
    """(fTypeEquivs, fArgTypeEquivs) of a bare walk over the front's tree."""
    walker = walker or treeprobe.CNodeWalker((3, 12, 1))
    line = LineFor(source)
    node = Analyzer().ParseTokenListToNode(list(line.fToks), False)
    try:
        walker.Walk(node, line)
    finally:
        treeprobe.FinishedWithNode(node)
    return line.fTypeEquivs or [], line.fArgTypeEquivs or []


def WalkAnalyzed(source):
    """The same through the line analyzer; the hint entries (:y) that its
    type-comment walker appends after the node walk are left out."""
    line = LineFor(source)
    result = Analyzer().AnalyzeSingleLogical(line, False)
    if result is not None:
        raise AssertionError('analysis failed: %r' % (result,))
    return ([e for e in line.fTypeEquivs or [] if not e[1].startswith(b':y')],
            [e for e in line.fArgTypeEquivs or [] if not e[1].startswith(b':y')])


def Entries(*pairs):
    return [(n.encode() if isinstance(n, str) else n, i.encode() if isinstance(i, str) else i) for n, i in pairs]


def Loads(*names):
    return Entries(*[(n, ':g') for n in names])
