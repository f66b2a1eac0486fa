"""duderuro.fastgrammar's Python face: the generator and its errors, the
parse error, NodeConverter, CreateParser and the Parser's operations, with
the node lifetimes a parse must keep (nothing leaks, nothing survives a
failed parse, the parser and its converter are collected as a cycle)."""

import gc
import json
import os
import pickle
import sys
import tempfile
import unittest
import weakref

import grammar_support as gs
from duderuro import fastgrammar as fg

# A small grammar: statements of sums.
_SMALL = """\
file_input: (NEWLINE | expr_stmt)* ENDMARKER
expr_stmt: sum NEWLINE
sum: atom ('+' atom)*
atom: NAME | NUMBER | '(' sum ')' | 'None'
"""
NAME, NUMBER, NEWLINE, END, LPAR, RPAR, PLUS = 1, 2, 4, 0, 7, 8, 14


class GrammarFileCase(unittest.TestCase):

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)

    def Write(self, text, name='Grammar'):
        path = os.path.join(self._dir.name, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return path

    def Generate(self, text, **tables):
        tables.setdefault('tok_number2name', gs.TokNumber2Name())
        tables.setdefault('op_text2number', gs.OpText2Number())
        return fg.ParserGenerator(self.Write(text), **tables).make_grammar()


class GeneratorTest(GrammarFileCase):

    def test_numbers_tokens_by_the_tables(self):
        g = self.Generate(_SMALL, tok_number2name={1: 'NAME', 2: 'NUMBER', 4: 'NEWLINE', 0: 'ENDMARKER', 99: 'X'},
                          op_text2number={'+': 40, '(': 41, ')': 42})
        self.assertEqual(g.symbol2number['file_input'], 256)
        self.assertEqual(g.start, 256)
        self.assertEqual({g.number2symbol[n] for n in g.number2symbol},
                         {'file_input', 'expr_stmt', 'sum', 'atom'})
        self.assertEqual(sorted(g.tokens), [0, 1, 2, 4, 40, 41, 42])
        # The keyword is a label of the NAME token.
        self.assertEqual(g.labels[g.keywords['None']], (1, 'None'))

    def test_default_tables_are_lib2to3s(self):
        g = fg.ParserGenerator(self.Write("s: NAME '->' NAME NEWLINE\n")).make_grammar()
        self.assertEqual(sorted(g.tokens), [1, 4, 55])  # lib2to3's RARROW

    def test_grammar_file_errors(self):
        cases = [
            # (text, exception, words in the message, line)
            ("s: NAME FOO\n", SyntaxError, ['FOO', 'Grammar'], 1),
            ("s: NAME\nt: s '$$' NAME\n", SyntaxError, ["'$$'", 'Grammar'], 2),
            ("s: NAME\nt NAME\n", SyntaxError, ['expected'], 2),
            ("s: NAME\n\nt: (NAME\n", SyntaxError, ['EOF'], 3),
            ("s: NAME ''\n", SyntaxError, ["''"], 1),
            ("# only a comment\n", SyntaxError, ['no rules'], 1),
            ("s: a | b\na: NAME\nb: NAME NUMBER\n", ValueError, ['ambiguous'], None),
            ("s: s NAME | NAME\n", ValueError, ['recursion'], None),
        ]
        for text, exc, words, line in cases:
            with self.subTest(text=text):
                with self.assertRaises(exc) as cm:
                    self.Generate(text)
                for word in words:
                    self.assertIn(word, str(cm.exception))
                if line is not None:
                    self.assertEqual(cm.exception.lineno, line)
                    self.assertTrue(cm.exception.filename.endswith('Grammar'))

    def test_missing_grammar_file_names_it(self):
        path = os.path.join(self._dir.name, 'No-Such-Grammar')
        with self.assertRaises(OSError) as cm:
            fg.ParserGenerator(path, tok_number2name={}, op_text2number={})
        self.assertEqual(cm.exception.filename, path)
        self.assertIn('No-Such-Grammar', str(cm.exception))

    def test_parse_error_is_an_exception_with_the_token(self):
        e = fg.ParseError('bad input', 8, ')', 3)
        self.assertIsInstance(e, Exception)
        self.assertEqual((e.msg, e.type, e.value, e.context), ('bad input', 8, ')', 3))
        back = pickle.loads(pickle.dumps(e))
        self.assertEqual((back.msg, back.type, back.value, back.context), ('bad input', 8, ')', 3))
        self.assertEqual(fg.ParseError.__module__, 'duderuro.fastgrammar')


def GrammarState(g):
    """Every attribute of a grammar with the types of its containers, and
    whether each DFA's states are the list kept in g.states."""
    def Typed(value):
        if isinstance(value, dict):
            return ('dict', [(Typed(k), Typed(v)) for k, v in value.items()])
        if isinstance(value, (list, tuple)):
            return (type(value).__name__, [Typed(v) for v in value])
        return (type(value).__name__, value)
    shared = [g.dfas[n][0] is states for n, states in zip(g.dfas, g.states)]
    return type(g), Typed(vars(g)), shared


class KeptTablesTest(GrammarFileCase):
    """The generated tables kept in the process and beside the grammar file."""

    def setUp(self):
        super().setUp()
        self.addCleanup(fg._kept_tables.clear)
        fg._kept_tables.clear()

    def Fresh(self, path):
        """The grammar generated from the file alone: nothing kept used."""
        fg._kept_tables.clear()
        kept = path + '.tables'
        saved = None
        if os.path.exists(kept):
            with open(kept, 'rb') as f:
                saved = f.read()
            os.unlink(kept)
        g = fg.ParserGenerator(path, tok_number2name=gs.TokNumber2Name(),
                               op_text2number=gs.OpText2Number()).make_grammar()
        os.unlink(kept)
        if saved is not None:
            with open(kept, 'wb') as f:
                f.write(saved)
        fg._kept_tables.clear()
        return g

    def CopyOfInstalledGrammar(self):
        with open(gs.GrammarFile('Python-Grammar-3.8'), 'rb') as f:
            data = f.read()
        path = os.path.join(self._dir.name, 'Python-Grammar-3.8')
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def test_kept_grammars_equal_generated_ones_and_are_fresh_objects(self):
        path = self.CopyOfInstalledGrammar()
        generated = self.Fresh(path)
        self.assertFalse(os.path.exists(path + '.tables'))
        first = self.Generate_(path)  # generated, then kept in both places
        self.assertTrue(os.path.exists(path + '.tables'))
        from_process = self.Generate_(path)
        fg._kept_tables.clear()
        from_file = self.Generate_(path)
        for g in (first, from_process, from_file):
            self.assertEqual(GrammarState(g), GrammarState(generated))
        # Each call gives its own grammar: changing one leaves the next alone.
        from_process.labels.append((1, 'x'))
        from_process.dfas[256][0][0].append((0, 0))
        self.assertEqual(GrammarState(self.Generate_(path)), GrammarState(generated))
        # The parser reads a kept grammar like a generated one.
        self.assertIsInstance(fg.CreateParser(from_file, None), fg.Parser)

    def Generate_(self, path, **tables):
        tables.setdefault('tok_number2name', gs.TokNumber2Name())
        tables.setdefault('op_text2number', gs.OpText2Number())
        return fg.ParserGenerator(path, **tables).make_grammar()

    def test_a_changed_file_or_other_numbering_is_generated_anew(self):
        path = self.Write(_SMALL)
        self.Generate_(path)
        with open(path, 'a', encoding='utf-8') as f:
            f.write("extra: NAME NAME\n")
        g = self.Generate_(path)
        self.assertIn('extra', g.symbol2number)
        self.assertEqual(GrammarState(g), GrammarState(self.Fresh(path)))
        # The same file read with another numbering.
        ops = dict(gs.OpText2Number(), **{'+': 99})
        g = self.Generate_(path, op_text2number=ops)
        self.assertIn(99, g.tokens)
        fg._kept_tables.clear()
        self.assertIn(99, self.Generate_(path, op_text2number=ops).tokens)
        self.assertNotIn(99, self.Generate_(path).tokens)

    def test_a_damaged_or_foreign_tables_file_is_written_anew(self):
        path = self.Write(_SMALL)
        expected = GrammarState(self.Fresh(path))
        self.Generate_(path)
        with open(path + '.tables', 'rb') as f:
            good = f.read()
        doc = json.loads(good)

        def Edited(**changes):
            d = json.loads(good)
            for name, edit in changes.items():
                d[name] = edit(d[name]) if callable(edit) else edit
            return json.dumps(d).encode()

        other_key = Edited(key='0' * 64)
        cases = [
            ('empty', b''),
            ('truncated', good[:len(good) // 2]),
            ('not utf-8', b'\xff' + good[1:]),
            ('not json', b'tables'),
            ('a list', b'[]'),
            ('another format', Edited(format='fastgrammar-tables 0')),
            ('another key', other_key),
            ('a missing field', json.dumps({k: v for k, v in doc.items() if k != 'tokens'}).encode()),
            ('an extra field', Edited(extra=1)),
            ('a label number as text', Edited(labels=lambda v: [[str(v[0][0]), v[0][1]]] + v[1:])),
            ('a bool for an int', Edited(start=True)),
            ('a float for an int', Edited(start=256.0)),
            ('an arc of three', Edited(states=lambda v: [[[[0, 0, 0]]]] + v[1:])),
            ('fewer first sets', Edited(firsts=lambda v: v[1:])),
            ('a keyword number as null', Edited(keywords=[['None', None]])),
        ]
        for name, data in cases:
            with self.subTest(name):
                fg._kept_tables.clear()
                with open(path + '.tables', 'wb') as f:
                    f.write(data)
                self.assertEqual(GrammarState(self.Generate_(path)), expected)
                with open(path + '.tables', 'rb') as f:
                    self.assertEqual(f.read(), good)
        # Nothing but the kept file is left in the folder.
        self.assertEqual(sorted(os.listdir(self._dir.name)), ['Grammar', 'Grammar.tables'])

    def test_grammar_file_errors_keep_nothing(self):
        path = self.Write("s: NAME FOO\n")
        for _ in range(2):
            with self.assertRaises(SyntaxError):
                self.Generate_(path)
        self.assertFalse(os.path.exists(path + '.tables'))
        self.assertEqual(fg._kept_tables, {})


class Recorder(fg.NodeConverter):
    """Records every call and makes [type, value, context, children] nodes,
    keeping weak references to them."""

    def __init__(self, drop=()):
        self.calls = []
        self.made = []
        self.drop = drop

    def convert(self, grammar, type, value, context, children):
        self.calls.append((type, value, context, None if children is None else len(children)))
        if type in self.drop:
            return None
        node = Node(type, value, context, children)
        self.made.append(weakref.ref(node))
        return node

    def Alive(self):
        return [r() for r in self.made if r() is not None]


class Node(list):
    """A node that weak references can follow."""

    def __init__(self, *fields):
        list.__init__(self, fields)


def Feed(parser, tokens):
    """Feeds (type, value) pairs with contexts 0, 1, ...; the last result."""
    r = None
    for i, (t, v) in enumerate(tokens):
        r = parser.addtoken(t, v, i)
    return r


_SUM_LINE = [(NAME, 'a'), (PLUS, '+'), (NUMBER, '1'), (NEWLINE, '\n'), (END, None)]


class ParserTest(GrammarFileCase):

    def setUp(self):
        super().setUp()
        self.grammar = self.Generate(_SMALL)
        self.sym = self.grammar.symbol2number

    def test_converter_sees_tokens_then_composites_bottom_up(self):
        conv = Recorder()
        p = fg.CreateParser(self.grammar, conv)
        self.assertIsNone(p.beginparse())
        self.assertEqual([p.addtoken(t, v, i) for i, (t, v) in enumerate(_SUM_LINE)], [0, 0, 0, 0, 1])
        s = self.sym
        # Atoms with one child are never reported; composites come when popped
        # with the context of their first token; the root's is None.
        self.assertEqual(conv.calls, [
            (NAME, 'a', 0, None), (PLUS, '+', 1, None), (NUMBER, '1', 2, None), (s['sum'], None, 0, 3),
            (NEWLINE, '\n', 3, None), (s['expr_stmt'], None, 0, 2), (END, None, 4, None), (s['file_input'], None, None, 2),
        ])
        root = p.getroot()
        self.assertEqual(root[0], s['file_input'])
        self.assertIs(root[3][1][1], None)  # the end marker's value

    def test_without_promotion_every_composite_is_reported(self):
        conv = Recorder()
        p = fg.CreateParser(self.grammar, conv, promotesinglechild=False)
        self.assertFalse(p.promotesinglechild)
        p.beginparse()
        Feed(p, _SUM_LINE)
        self.assertEqual([c for c in conv.calls if c[0] == self.sym['atom']],
                         [(self.sym['atom'], None, 0, 1), (self.sym['atom'], None, 2, 1)])

    def test_none_results_are_dropped(self):
        conv = Recorder(drop=(NEWLINE, PLUS))
        p = fg.CreateParser(self.grammar, conv)
        p.beginparse()
        Feed(p, _SUM_LINE)
        s = self.sym
        # The sum keeps two children; expr_stmt is left with one and promoted.
        self.assertEqual(p.getroot(), [s['file_input'], None, None,
                                       [[s['sum'], None, 0, [[NAME, 'a', 0, None], [NUMBER, '1', 2, None]]],
                                        [END, None, 4, None]]])

    def test_raw_tuples_without_a_converter(self):
        p = fg.CreateParser(self.grammar, None)
        self.assertIsNone(p.converter)
        self.assertIs(p.grammar, self.grammar)
        p.beginparse(self.sym['atom'])
        self.assertIsNone(p.getroot())
        self.assertEqual(Feed(p, [(LPAR, '('), (NAME, 'x'), (RPAR, ')')]), 1)
        # The root has no context.
        self.assertEqual(p.getroot(), (self.sym['atom'], None, None, [(LPAR, '(', 0, None), (NAME, 'x', 1, None),
                                                                      (RPAR, ')', 2, None)]))
        p.beginparse(self.sym['atom'])
        Feed(p, [(NAME, 'None')])
        self.assertEqual(p.getroot(), (NAME, 'None', 0, None))

    def test_syntax_errors_raise_parse_error_with_the_token(self):
        s = self.sym
        cases = [
            # (start, tokens, message, failing index)
            (None, [(NAME, 'a'), (99, '$')], 'bad token', 1),
            (None, [(NAME, 'a'), (203, '\\')], 'bad token', 1),
            (None, [(NAME, 'a'), (RPAR, ')')], 'bad input', 1),
            (None, [(LPAR, '('), (NAME, 'a'), (NEWLINE, '\n')], 'bad input', 2),
            (s['sum'], [(NAME, 'a'), (PLUS, '+'), (NAME, 'b'), (NEWLINE, '\n')], 'too much input', 3),
            (None, _SUM_LINE + [(NAME, 'again')], 'too much input', 5),
        ]
        for start, tokens, msg, index in cases:
            with self.subTest(tokens=tokens):
                p = fg.CreateParser(self.grammar, Recorder())
                p.beginparse(start)
                with self.assertRaises(fg.ParseError) as cm:
                    Feed(p, tokens)
                e = cm.exception
                self.assertEqual((e.msg, e.type, e.value, e.context), (msg, tokens[index][0], tokens[index][1], index))

    def test_a_failed_parse_leaves_no_trace(self):
        conv = Recorder()
        p = fg.CreateParser(self.grammar, conv)
        p.beginparse()
        Feed(p, [(LPAR, '('), (NAME, 'a'), (PLUS, '+'), (NAME, 'b')])
        self.assertEqual(len(conv.Alive()), 4)
        with self.assertRaises(fg.ParseError):
            p.addtoken(NEWLINE, '\n', 4)
        self.assertIsNone(p.getroot())
        self.assertEqual(conv.Alive(), [])
        with self.assertRaises(RuntimeError):
            p.addtoken(NAME, 'x', 5)
        # A new parse works as on a new parser.
        p.beginparse()
        self.assertEqual(Feed(p, _SUM_LINE), 1)

    def test_beginparse_drops_the_last_tree_and_nodes(self):
        conv = Recorder()
        p = fg.CreateParser(self.grammar, conv)
        p.beginparse()
        Feed(p, _SUM_LINE)
        root = weakref.ref(p.getroot())
        leaf = weakref.ref(p.getroot()[3][1])
        p.beginparse()
        self.assertIsNone(root())
        self.assertIsNone(leaf())
        self.assertIsNone(p.getroot())

    def test_contexts_and_values_are_released(self):
        class Dropping(fg.NodeConverter):
            def convert(self, grammar, type, value, context, children):
                return None if children is None else []
        p = fg.CreateParser(self.grammar, Dropping())
        context, value = object(), object()
        for _ in range(3):
            p.beginparse()
            with self.assertRaises(fg.ParseError):
                for t in (LPAR, NAME, PLUS, NAME, NEWLINE):
                    p.addtoken(t, value, context)
        p.beginparse()
        for t in (LPAR, NAME, RPAR, NEWLINE, END):
            p.addtoken(t, value, context)
        self.assertEqual(p.getroot(), [])
        self.assertEqual(sys.getrefcount(context), 2)
        self.assertEqual(sys.getrefcount(value), 2)

    def test_converter_errors_propagate_and_end_the_parse(self):
        class Failing(Recorder):
            def convert(self, grammar, type, value, context, children):
                if type == 258:
                    raise KeyError('boom')
                return Recorder.convert(self, grammar, type, value, context, children)
        p = fg.CreateParser(self.grammar, Failing())
        p.beginparse()
        with self.assertRaises(KeyError):
            Feed(p, _SUM_LINE)
        with self.assertRaises(RuntimeError):
            p.addtoken(NAME, 'x', 0)

    def test_converter_may_not_call_its_parser(self):
        seen = []

        class Reentering(Recorder):
            def convert(self, grammar, type, value, context, children):
                for call in (lambda: self.parser.addtoken(NAME, 'x', 0), lambda: self.parser.beginparse()):
                    try:
                        call()
                    except RuntimeError as e:
                        seen.append(str(e))
                return Recorder.convert(self, grammar, type, value, context, children)
        conv = Reentering()
        conv.parser = p = fg.CreateParser(self.grammar, conv)
        p.beginparse()
        self.assertEqual(Feed(p, _SUM_LINE), 1)
        self.assertEqual(len(seen), 2 * len(conv.calls))
        self.assertIn('already running', seen[0])
        conv.parser = None

    def test_a_composites_children_are_the_converters_while_it_runs(self):
        # What the parser holds, seen by the collector from inside the
        # converter: the children handed over are no longer among it, the
        # nodes still waiting for their parent are.
        seen = []

        class Looking(Recorder):
            def convert(self, grammar, type, value, context, children):
                node = Recorder.convert(self, grammar, type, value, context, children)
                held = gc.get_referents(self.parser)
                seen.append((children is not None and any(any(h is c for h in held) for c in children),
                             any(r() is not None and any(h is r() for h in held) for r in self.made[:-1])))
                gc.collect()
                return node
        conv = Looking()
        conv.parser = p = fg.CreateParser(self.grammar, conv, promotesinglechild=False)
        p.beginparse()
        self.assertEqual(Feed(p, _SUM_LINE), 1)
        self.assertFalse(any(handed for handed, _ in seen))
        self.assertTrue(any(waiting for _, waiting in seen))
        root = p.getroot()
        self.assertEqual(root[0], self.grammar.symbol2number['file_input'])
        conv.parser = None

    def test_parser_and_converter_are_collected_as_a_cycle(self):
        conv = Recorder()
        conv.parser = p = fg.CreateParser(self.grammar, conv)
        p.beginparse()
        Feed(p, _SUM_LINE[:2])  # nodes held mid-parse
        refs = [weakref.ref(conv)] + conv.made
        self.assertEqual(len(refs), 3)
        del conv, p
        gc.collect()
        self.assertEqual([r() for r in refs], [None] * 3)

    def test_argument_checks(self):
        p = fg.CreateParser(self.grammar, None)
        cases = [
            (lambda: fg.CreateParser(self.grammar, object()), TypeError, "Argument 'converter' has incorrect type"),
            (lambda: fg.CreateParser(self.grammar), TypeError, 'CreateParser() takes'),
            (lambda: fg.Parser(), TypeError, 'cannot create'),
            (lambda: p.beginparse(5), ValueError, '5 is not a symbol'),
            (lambda: p.beginparse('x'), TypeError, ''),
            (lambda: p.addtoken('1', 'a', 0), TypeError, ''),
            (lambda: p.addtoken(1 << 40, 'a', 0), OverflowError, ''),
            (lambda: p.addtoken(1, 'a'), TypeError, 'addtoken() takes'),
            (lambda: p.addtoken(1, 'a', 0, context=1), TypeError, 'got multiple values'),
            (lambda: fg.NodeConverter(1), TypeError, 'NodeConverter() takes exactly 0'),
        ]
        for call, exc, text in cases:
            with self.subTest(text=text, exc=exc):
                with self.assertRaises(exc) as cm:
                    call()
                self.assertIn(text, str(cm.exception))
        # Before beginparse nothing is running.
        with self.assertRaises(RuntimeError):
            fg.CreateParser(self.grammar, None).addtoken(NAME, 'a', 0)

    def test_malformed_grammar_objects_are_refused(self):
        def With(**changes):
            g = self.Generate(_SMALL)
            for name, value in changes.items():
                setattr(g, name, value(g) if callable(value) else value)
            return g
        missing = self.Generate(_SMALL)
        del missing.labels
        cases = [
            missing,
            With(labels=None),
            With(labels=lambda g: g.labels + [(1,)]),
            With(labels=lambda g: g.labels + [('x', None)]),
            With(dfas=[]),
            With(dfas=lambda g: {**g.dfas, 256: ([[(99, 0)]], {})}),
            With(dfas=lambda g: {**g.dfas, 256: ([[(1, 5)]], {})}),
            With(dfas=lambda g: {**g.dfas, 256: ([], {})}),
            With(dfas=lambda g: {**g.dfas, 7: g.dfas[256]}),
            With(dfas=lambda g: {**g.dfas, 256: (g.dfas[256][0], {1 << 40: 1})}),
            With(keywords={'None': 1000}),
            With(keywords={1: 2}),
            With(tokens={999: 1}),
            With(start=3000),
            With(start='file_input'),
        ]
        for g in cases:
            with self.subTest(g=vars(g)):
                with self.assertRaises((TypeError, ValueError, AttributeError)):
                    fg.CreateParser(g, None)

    def test_grammars_that_push_for_ever_are_refused(self):
        def SymbolLabelWithValue(g):
            g.labels = [(n, 'x') if n >= 256 else (n, v) for n, v in g.labels]

        def LeftRecursive(g):
            # sum's first state also pushes sum itself.
            sum_label = next(i for i, (n, _) in enumerate(g.labels) if n == self.sym['sum'])
            states, first = g.dfas[self.sym['sum']]
            g.dfas[self.sym['sum']] = ([[(sum_label, 1)] + states[0]] + states[1:], first)

        for edit in (SymbolLabelWithValue, LeftRecursive):
            g = self.Generate(_SMALL)
            edit(g)
            with self.subTest(edit=edit.__name__):
                with self.assertRaisesRegex(ValueError, '^invalid grammar: '):
                    fg.CreateParser(g, None)

    def test_nesting_beyond_the_stack_bound(self):
        p = fg.CreateParser(self.grammar, None)
        p.beginparse()
        with self.assertRaises(RecursionError):
            for _ in range(200000):
                p.addtoken(LPAR, '(', None)
        p.beginparse()  # the parser is usable again
        for tok, value in [(NAME, 'a'), (NEWLINE, '\n'), (END, '')]:
            done = p.addtoken(tok, value, None)
        self.assertTrue(done)

    def test_odd_values_are_only_passed_on(self):
        # A NAME's value is looked up as a keyword only when it is a str.
        p = fg.CreateParser(self.grammar, None)
        for value in (None, 3, b'None', 'None\udc80', 'é'):
            with self.subTest(value=value):
                p.beginparse(self.sym['atom'])
                self.assertEqual(p.addtoken(NAME, value, None), 1)
                self.assertEqual(p.getroot(), (NAME, value, None, None))


class NodeConverterTest(unittest.TestCase):

    def test_base_convert_is_abstract(self):
        with self.assertRaises(NotImplementedError):
            fg.NodeConverter().convert(None, 1, 'x', 0, None)

    def test_python_subclass_convert_is_called_through_the_table(self):
        class Leaves(fg.NodeConverter):
            def __init__(self, tag):
                self.tag = tag

            def convert(self, grammar, type, value, context, children):
                return (self.tag, type, value, context, children)
        grammar = gs.Grammar()
        p = fg.CreateParser(grammar, Leaves('t'))
        p.beginparse(grammar.symbol2number['atom'])
        p.addtoken(NAME, 'x', 7)
        self.assertEqual(p.getroot(), ('t', NAME, 'x', 7, None))
        self.assertIn('__vtable__', vars(fg.NodeConverter))
        self.assertIn('__vtable__', vars(fg.Parser))

    def test_subclass_without_convert_raises(self):
        class Plain(fg.NodeConverter):
            pass
        p = fg.CreateParser(gs.Grammar(), Plain())
        p.beginparse()
        with self.assertRaises(NotImplementedError):
            p.addtoken(NAME, 'x', 0)

    def test_super_convert_does_not_loop(self):
        class Calling(fg.NodeConverter):
            def convert(self, *args):
                return super().convert(*args)
        with self.assertRaises(NotImplementedError):
            Calling().convert(None, 1, 'x', 0, None)


if __name__ == '__main__':
    unittest.main()
