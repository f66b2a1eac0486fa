"""Helpers of the fastgrammar tests and benchmark: the grammars built with
the tree builder's token tables, token streams of logical lines, and
lib2to3's own parser engine as the reference."""

import io
import os
import warnings

import config
from duderuro import _quickpath
from duderuro import fastgrammar
from duderuro import stmtspan

with warnings.catch_warnings():
    warnings.simplefilter('ignore', DeprecationWarning)
    from lib2to3.pgen2 import grammar as lib2to3_grammar
    from lib2to3.pgen2 import parse as lib2to3_parse
    from lib2to3.pgen2 import token as lib2to3_token
    from lib2to3.pgen2 import tokenize as lib2to3_tokenize

NEWLINE, ENDMARKER, COMMENT, CONTINUATION = 4, 0, 202, 203


def TokNumber2Name():
    """Token number to name, from the tokenizer's kTokenId_ constants."""
    out = {}
    for name, value in vars(_quickpath).items():
        if name.startswith('kTokenId_') and isinstance(value, int):
            out[value] = name[len('kTokenId_'):]
    return out


def OpText2Number():
    """lib2to3's operator table with the tokenizer's numbers of the newer
    operators."""
    out = dict(lib2to3_grammar.opmap)
    out.update({'...': 52, '->': 51, ':=': 53, '@=': 54})
    return out


def GrammarFile(name):
    return config.GetTrelFilename('resources/pgen-grammars/' + name)


_grammars = {}


def Grammar(name='Python-Grammar-3.8'):
    """The grammar built from the installed grammar file (kept per name)."""
    if name not in _grammars:
        gen = fastgrammar.ParserGenerator(GrammarFile(name), tok_number2name=TokNumber2Name(),
                                          op_text2number=OpText2Number())
        _grammars[name] = gen.make_grammar()
    return _grammars[name]


def StreamForTokens(toks):
    """(type, value, context) of every token of a token tuple, comments and
    continuation backslashes left out, then NEWLINE and the end marker."""
    out = []
    for i, tok in enumerate(toks):
        if tok is None:
            continue
        t = _quickpath.GetTokenType(tok)
        if t in (COMMENT, CONTINUATION):
            continue
        out.append((t, tok, i))
    out.append((NEWLINE, '\n', len(toks)))
    out.append((ENDMARKER, None, len(toks)))
    return out


def StreamForText(text):
    """The stream of a one-line source text."""
    lines = stmtspan.LogicalsForText(text, 1)
    assert len(lines) == 1, lines
    return StreamForTokens(lines[0].fToks)


def StreamForSource(text, py3=True):
    """The stream of a whole source text, with INDENT and DEDENT, by lib2to3's
    tokenizer (which reads Python 2 too); operators get the package
    tokenizer's numbers and, for Python 3, three adjacent "." one "...".
    Contexts are (row, column) pairs."""
    out = []
    for t, value, start, end, line in lib2to3_tokenize.generate_tokens(io.StringIO(text).readline):
        if t in (lib2to3_token.COMMENT, lib2to3_token.NL):
            continue
        if t == lib2to3_token.OP:
            t = _quickpath.GetTokenType(value)
        elif t in (lib2to3_token.ASYNC, lib2to3_token.AWAIT):
            t = 56 if t == lib2to3_token.ASYNC else 55
        if py3 and value == '.' and len(out) >= 2 and [v for _, v, _ in out[-2:]] == ['.', '.'] and \
                out[-2][2] == (start[0], start[1] - 2):
            del out[-2:]
            t, value, start = 52, '...', (start[0], start[1] - 2)
        out.append((t, value if t != ENDMARKER else None, start))
    return out


def StreamsForFile(path):
    """The streams of every logical line of a source file that has code."""
    with open(path, 'rb') as f:
        data = f.read()
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError:
        return []
    streams = []
    for logical in stmtspan.LogicalsForText(text, 1):
        stream = StreamForTokens(logical.fToks)
        if len(stream) > 2:
            streams.append(stream)
    return streams


def StdlibFiles():
    root = os.path.dirname(os.__file__)
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ('site-packages', '__pycache__'))
        out.extend(os.path.join(dirpath, n) for n in sorted(filenames) if n.endswith('.py'))
    return out


def RawConvert(grammar, node):
    """lib2to3 converter giving raw tuples, a one-child composite replaced by
    its child."""
    children = node[3]
    if children is not None and len(children) == 1:
        return children[0]
    return node


class ReferenceParser(lib2to3_parse.Parser):
    """lib2to3's engine; its pop() without the used_names line, which raw
    tuples cannot carry."""

    def pop(self):
        popdfa, popstate, popnode = self.stack.pop()
        newnode = self.convert(self.grammar, popnode)
        if newnode is not None:
            if self.stack:
                dfa, state, node = self.stack[-1]
                node[-1].append(newnode)
            else:
                self.rootnode = newnode


def _Run(begin, addtoken, getroot, error, stream):
    begin()
    try:
        for t, value, context in stream:
            if addtoken(t, value, context):
                break
    except error as e:
        return ('error', e.msg, e.context)
    return ('tree', getroot())


def RunReference(parser, stream):
    """('tree', root) or ('error', message, context) of lib2to3's engine."""
    return _Run(parser.setup, parser.addtoken, lambda: parser.rootnode, lib2to3_parse.ParseError, stream)


def RunFast(parser, stream):
    """The same for a fastgrammar parser."""
    return _Run(parser.beginparse, parser.addtoken, parser.getroot, fastgrammar.ParseError, stream)


def Parsers(grammar):
    """A fastgrammar parser making raw tuples and the reference parser."""
    return fastgrammar.CreateParser(grammar, None), ReferenceParser(grammar, RawConvert)
