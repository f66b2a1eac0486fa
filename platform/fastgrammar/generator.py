"""duderuro.fastgrammar: a grammar generator and a table-driven LL(1) parser.

ParserGenerator(grammar_file, tok_number2name=None, op_text2number=None)
reads a grammar file in the pgen notation; make_grammar() gives the grammar.
It is the standard library's pgen (lib2to3) with the caller's numbering:
named tokens by the inverse of tok_number2name, operators by op_text2number;
keywords stay labels of the NAME token. CreateParser(grammar, converter,
promotesinglechild=True) gives a Parser over the grammar's tables, whose
nodes a NodeConverter makes; a syntax error raises ParseError.

A generated grammar is kept twice, keyed by the hash of the grammar file's
bytes and of the two numbering tables: in the process (immutable tables, from
which each make_grammar() makes a fresh grammar) and on disk beside the grammar
file (GRAMMAR_FILE + '.tables', JSON, replaced atomically). A kept file whose
key, format or shape does not match is ignored and written anew; a file that
cannot be written is left alone.

This part (the generator and the parse error) is Python, run in the module's
namespace when it loads; NodeConverter, Parser and CreateParser are native.
"""

import ast as _ast
import hashlib as _hashlib
import json as _json
import os as _os
import warnings as _warnings

with _warnings.catch_warnings():
    _warnings.simplefilter('ignore', DeprecationWarning)
    _warnings.simplefilter('ignore', PendingDeprecationWarning)
    from lib2to3.pgen2 import grammar as _grammar
    from lib2to3.pgen2 import pgen as _pgen
    from lib2to3.pgen2 import token as _token
    from lib2to3.pgen2 import tokenize as _tokenize


class ParseError(Exception):
    """A token the parser could not take: the message ("bad token", "bad
    input" or "too much input") and the token's type, value and context."""

    def __init__(self, msg, type, value, context):
        Exception.__init__(self, '%s: type=%r, value=%r, context=%r' % (msg, type, value, context))
        self.msg = msg
        self.type = type
        self.value = value
        self.context = context

    def __reduce__(self):
        return type(self), (self.msg, self.type, self.value, self.context)


class ParserGenerator(_pgen.ParserGenerator):
    """ParserGenerator(grammar_file, tok_number2name=None, op_text2number=None):
    reads the grammar file; make_grammar() gives the grammar. Without tables
    the numbering is lib2to3's own."""

    def __init__(self, grammar_file, tok_number2name=None, op_text2number=None):
        if tok_number2name is None:
            tok_number2name = _token.tok_name
        if op_text2number is None:
            op_text2number = _grammar.opmap
        self._token_numbers = {name: number for number, name in tok_number2name.items()}
        self._op_numbers = dict(op_text2number)
        self._label_places = {}  # label text -> (line, column, line text) of its first use
        filename = _os.fspath(grammar_file)
        self.filename = filename
        self._kept = None
        with open(filename, 'rb') as stream:
            data = stream.read()
        self._key = _TablesKey(data, self._token_numbers, self._op_numbers)
        if self._key is not None:
            self._kept = _kept_tables.get(self._key)
            if self._kept is None:
                self._kept = _ReadTablesFile(filename, self._key)
                if self._kept is not None:
                    _kept_tables[self._key] = self._kept
            if self._kept is not None:
                return
        with open(filename, encoding='utf-8') as stream:
            try:
                _pgen.ParserGenerator.__init__(self, filename, stream)
            except _tokenize.TokenError as e:
                # Reported where the tokenizer gave up; the rule at fault
                # is the one of the last token read.
                msg, (line, column) = e.args
                if hasattr(self, 'begin'):
                    line, column = self.begin
                raise SyntaxError(msg, (filename, line, column + 1, None)) from None
        if not self.dfas:
            raise SyntaxError('no rules in the grammar file', (filename, 1, 1, None))

    def make_grammar(self):
        if self._kept is not None:
            return _GrammarFromTables(self._kept)
        grammar = _pgen.ParserGenerator.make_grammar(self)
        if self._key is not None:
            tables = _TablesFromGrammar(grammar)
            _kept_tables[self._key] = tables
            self._kept = tables
            _WriteTablesFile(self.filename, self._key, tables)
        return grammar

    def parse_atom(self):
        if self.type in (_token.NAME, _token.STRING):
            self._label_places.setdefault(self.value, (self.begin[0], self.begin[1] + 1, self.line))
        return _pgen.ParserGenerator.parse_atom(self)

    def make_label(self, c, label):
        ilabel = len(c.labels)
        if label[0] in '"\'':
            try:
                value = _ast.literal_eval(label)
            except (ValueError, SyntaxError):
                value = None
            if not isinstance(value, str) or not value:
                self._label_error('not a keyword or operator: %s' % label, label)
            if value[0].isalpha():
                if value not in c.keywords:
                    c.labels.append((self._token_number('NAME', label), value))
                    c.keywords[value] = ilabel
                return c.keywords[value]
            itoken = self._op_numbers.get(value)
            if not _IsTokenNumber(itoken):
                self._label_error('unknown operator %r' % value, label)
        elif label in c.symbol2number:
            if label not in c.symbol2label:
                c.labels.append((c.symbol2number[label], None))
                c.symbol2label[label] = ilabel
            return c.symbol2label[label]
        else:
            itoken = self._token_number(label, label)
        if itoken not in c.tokens:
            c.labels.append((itoken, None))
            c.tokens[itoken] = ilabel
        return c.tokens[itoken]

    def _token_number(self, name, label):
        number = self._token_numbers.get(name)
        if not _IsTokenNumber(number):
            self._label_error('unknown token name %r' % name, label)
        return number

    def _label_error(self, msg, label):
        line, column, text = self._label_places.get(label, (None, None, None))
        raise SyntaxError('%s in grammar file %s' % (msg, self.filename), (self.filename, line, column, text))


def _IsTokenNumber(number):
    return isinstance(number, int) and 0 <= number < 256


# The generated tables by key: (symbol2number, number2symbol, states, dfas'
# first sets, labels, keywords, tokens, symbol2label, start), every dict as a
# tuple of pairs in its order, every list a tuple.
_kept_tables = {}
_kTablesFormat = 'fastgrammar-tables 1'


def _TablesKey(data, token_numbers, op_numbers):
    """The key of a grammar file's bytes read with the two numbering tables;
    None when a table holds something other than str and int."""
    for table in (token_numbers, op_numbers):
        for name, number in table.items():
            if type(name) is not str or type(number) is not int:
                return None
    h = _hashlib.sha256()
    h.update(_kTablesFormat.encode() + b'\0')
    h.update(_json.dumps([sorted(token_numbers.items()), sorted(op_numbers.items())]).encode() + b'\0')
    h.update(data)
    return h.hexdigest()


def _Pairs(d):
    return tuple(d.items())


def _TablesFromGrammar(g):
    states = tuple(tuple(tuple(arcs) for arcs in state) for state in g.states)
    firsts = tuple(_Pairs(g.dfas[number][1]) for number in g.dfas)
    return (_Pairs(g.symbol2number), _Pairs(g.number2symbol), states, tuple(g.dfas), firsts, tuple(g.labels),
            _Pairs(g.keywords), _Pairs(g.tokens), _Pairs(g.symbol2label), g.start)


def _GrammarFromTables(tables):
    symbol2number, number2symbol, states, dfa_numbers, firsts, labels, keywords, tokens, symbol2label, start = tables
    g = _pgen.PgenGrammar()
    g.symbol2number = dict(symbol2number)
    g.number2symbol = dict(number2symbol)
    g.states = [[list(arcs) for arcs in state] for state in states]
    g.dfas = {number: (g.states[i], dict(first)) for i, (number, first) in enumerate(zip(dfa_numbers, firsts))}
    g.labels = list(labels)
    g.keywords = dict(keywords)
    g.tokens = dict(tokens)
    g.symbol2label = dict(symbol2label)
    g.start = start
    return g


def _TablesPath(filename):
    return filename + '.tables'


def _WriteTablesFile(filename, key, tables):
    symbol2number, number2symbol, states, dfa_numbers, firsts, labels, keywords, tokens, symbol2label, start = tables
    doc = {'format': _kTablesFormat, 'key': key, 'symbol2number': symbol2number, 'number2symbol': number2symbol,
           'states': states, 'dfas': dfa_numbers, 'firsts': firsts, 'labels': labels, 'keywords': keywords,
           'tokens': tokens, 'symbol2label': symbol2label, 'start': start}
    import tempfile  # only when tables are written: not at every start
    path = _TablesPath(filename)
    try:
        fd, tmp = tempfile.mkstemp(prefix=_os.path.basename(path) + '.', dir=_os.path.dirname(path) or '.')
    except OSError:
        return
    try:
        with _os.fdopen(fd, 'w', encoding='utf-8') as f:
            _json.dump(doc, f, separators=(',', ':'))
        _os.chmod(tmp, 0o644)
        _os.replace(tmp, path)
    except OSError:
        try:
            _os.unlink(tmp)
        except OSError:
            pass


def _Is(value, kind):
    return type(value) is kind


def _IsPairs(value, key_kind, value_kind):
    return _Is(value, list) and all(
        _Is(p, list) and len(p) == 2 and _Is(p[0], key_kind) and _Is(p[1], value_kind) for p in value)


def _ReadTablesFile(filename, key):
    """The tables kept for the key, or None for a missing file or one that is
    not exactly what _WriteTablesFile writes for that key."""
    try:
        with open(_TablesPath(filename), 'rb') as f:
            doc = _json.loads(f.read().decode('utf-8'))
    except (OSError, ValueError, RecursionError):
        return None
    names = ('format', 'key', 'symbol2number', 'number2symbol', 'states', 'dfas', 'firsts', 'labels', 'keywords',
             'tokens', 'symbol2label', 'start')
    if not _Is(doc, dict) or sorted(doc) != sorted(names):
        return None
    if doc['format'] != _kTablesFormat or doc['key'] != key:
        return None
    states, dfas, firsts, labels = doc['states'], doc['dfas'], doc['firsts'], doc['labels']
    if not (_IsPairs(doc['symbol2number'], str, int) and _IsPairs(doc['number2symbol'], int, str) and
            _IsPairs(doc['keywords'], str, int) and _IsPairs(doc['tokens'], int, int) and
            _IsPairs(doc['symbol2label'], str, int) and _Is(doc['start'], int)):
        return None
    if not (_Is(states, list) and _Is(dfas, list) and _Is(firsts, list) and _Is(labels, list)):
        return None
    if len(dfas) != len(states) or len(firsts) != len(states) or not all(_Is(n, int) for n in dfas):
        return None
    if not all(_IsPairs(first, int, int) for first in firsts):
        return None
    for state in states:
        if not _Is(state, list) or not all(_IsPairs(arcs, int, int) for arcs in state):
            return None
    for label in labels:
        if not (_Is(label, list) and len(label) == 2 and _Is(label[0], int) and
                (label[1] is None or _Is(label[1], str))):
            return None

    def Pairs(value):
        return tuple(tuple(p) for p in value)

    return (Pairs(doc['symbol2number']), Pairs(doc['number2symbol']),
            tuple(tuple(Pairs(arcs) for arcs in state) for state in states), tuple(dfas),
            tuple(Pairs(first) for first in firsts), Pairs(labels), Pairs(doc['keywords']), Pairs(doc['tokens']),
            Pairs(doc['symbol2label']), doc['start'])
