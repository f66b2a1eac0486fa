"""duderuro.fastgrammar: a grammar generator and a table-driven LL(1) parser.

ParserGenerator(grammar_file, tok_number2name=None, op_text2number=None)
reads a grammar file in the pgen notation; make_grammar() gives the grammar.
It is the standard library's pgen (lib2to3) with the caller's numbering:
named tokens by the inverse of tok_number2name, operators by op_text2number;
keywords stay labels of the NAME token. CreateParser(grammar, converter,
promotesinglechild=True) gives a Parser over the grammar's tables, whose
nodes a NodeConverter makes; a syntax error raises ParseError.

This part (the generator and the parse error) is Python, run in the module's
namespace when it loads; NodeConverter, Parser and CreateParser are native.
"""

import ast as _ast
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
