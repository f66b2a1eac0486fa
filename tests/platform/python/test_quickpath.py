"""The Python face of duderuro._quickpath: token types, ends and lists, the
string tokenizer, the logger, the search class and the native table."""

import logging
import unittest

from duderuro import _quickpath as qp


class GetTokenTypeTest(unittest.TestCase):

    def test_types_of_first_tokens(self):
        cases = [
            (('name',), 1), (('  name = 1',), 1), (('12',), 2), (("'abc'",), 3), (("'abc",), 3),
            (("rb'x'",), 3), (("f'{x}'",), 3), (("f'{x}'", 0, 1), 61), (("'x'", 0, 1), 3),
            (('\n',), 4), (('(',), 7), (('}',), 27), (('...',), 52), (('->',), 51), ((':=',), 53), (('@=',), 54),
            (('@',), 50), (('!',), 59), (('# c',), 202), (('\\',), 203), (('$',), 201), (("<errortoken> 'ab",), 201),
            (('',), -1), (('   ',), -1), ((None,), -1), (('a.b', 1), 23), (('é.b', 1), 23),
            ((b'a.b', 2), 1), ((b'x = 1', 0), 1),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(qp.GetTokenType(*args), want)

    def test_short_texts_and_names_type_as_lexed_after_a_blank(self):
        # A text read from its start and the same text read after a blank
        # lexed from offset 1 have one first token: short texts and whole
        # names are typed alike either way, asked once or again.
        chars = [chr(c) for c in range(32, 127)] + ['\n', '\t', '\r', '\x00', 'é', '\u20ac']
        texts = chars + [a + b for a in chars for b in chars]
        texts += [a + b + c for a in '=!<>*/+-.@:&|^%~([' for b in '=*/.>' for c in '=.>*']
        texts += ['rb', 'f', 'fr', 'u', 'Rb', 'br', '_', '__init__', 'x1', 'élan', 'a\u20ac', 'if', 'async',
                  'abcd', 'ab cd', 'ab.c', 'ab(', 'rb"x"', 'ab#', 'ab\\', '0x1f', '9ab']
        for _ in range(2):
            for text in texts:
                want = qp.GetTokenType(' ' + text, 1)
                self.assertEqual(qp.GetTokenType(text), want, repr(text))
                self.assertEqual(qp.GetTokenType(text.encode('utf-8')), want, repr(text))

    def test_bad_text_type(self):
        with self.assertRaises(TypeError):
            qp.GetTokenType(12)


class TokenizeTest(unittest.TestCase):

    def test_texts_positions_and_types(self):
        positions, types = [], []
        toks = qp.Tokenize('é = f"{a}"  # c\nx', positions, types)
        self.assertEqual(toks, ['é', '=', 'f"{a}"', '# c', 'x'])
        self.assertEqual(positions, [0, 2, 4, 12, 16])
        self.assertEqual(types, [1, 22, 3, 202, 1])

    def test_bytes_give_bytes_tokens_and_byte_offsets(self):
        positions = []
        self.assertEqual(qp.Tokenize('é.b'.encode(), positions), [b'\xc3\xa9', b'.', b'b'])
        self.assertEqual(positions, [0, 2, 3])

    def test_no_tokens_and_error_tokens(self):
        self.assertEqual(qp.Tokenize('  \n '), [])
        self.assertEqual(qp.Tokenize(None), [])
        self.assertEqual(qp.Tokenize("x = 'ab"), ['x', '=', "<errortoken> 'ab"])

    def test_positions_must_be_a_list(self):
        with self.assertRaises(TypeError):
            qp.Tokenize('a', ())


class GetTokenEndTest(unittest.TestCase):

    def test_ends(self):
        cases = [
            ('abc + d', 0, 3), ('abc + d', 3, 5), ("x = 'a;b' + 1", 4, 9), ("é = 'x'", 4, 7),
            ("f'{x['a']}' + 1", 0, 11), ("'''a'b'''x", 0, 9), ('   ', 0, 0),
        ]
        for text, index, want in cases:
            with self.subTest(text=text, index=index):
                self.assertEqual(qp.GetTokenEnd(text, index, 0), want)
                self.assertEqual(qp.GetTokenEnd(text.encode(), len(text[:index].encode()), 0),
                                 len(text[:want].encode()))


class JoinSortedInfoBytesTest(unittest.TestCase):

    def test_merge(self):
        cases = [
            (b'a;c', b'b;d', b'a;b;c;d'),
            (b'a;c', b'c', b'a;c'),
            (b':dx', b'', b':dx'),
            (b'', b':dx', b':dx'),
            (b"f('a;b');z", b'g', b"f('a;b');g;z"),
            (b'h(a;b)', b'a', b'a;h(a;b)'),
        ]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(qp.JoinSortedInfoBytes(a, b), want)

    def test_only_bytes(self):
        with self.assertRaises(TypeError):
            qp.JoinSortedInfoBytes('a', b'b')


def Walk(tok):
    out = []
    while not tok.fDone:
        out.append((tok.fType, tok.GetText(), tok.fStartPos, tok.fEndPos, tok.fNesting))
        tok.Next()
    return out


class StringTokenizerTest(unittest.TestCase):

    def test_stands_on_first_token_and_walks(self):
        tok = qp.CStringTokenizer('a[b]')
        self.assertFalse(tok.fDone)
        self.assertEqual(Walk(tok), [(1, 'a', 0, 1, 0), (9, '[', 1, 2, 0), (1, 'b', 2, 3, 1),
                                     (10, ']', 3, 4, 1)])
        self.assertTrue(tok.fDone)
        tok.Next()
        self.assertTrue(tok.fDone)

    def test_split_fstrings_and_line_breaks(self):
        tok = qp.CStringTokenizer("x = f'{a!r}'\r\n# c", split_fstrings=True)
        got = [(t, s) for t, s, _, _, _ in Walk(tok)]
        self.assertEqual(got, [(1, 'x'), (22, '='), (61, "f'"), (26, '{'), (1, 'a'), (59, '!'), (1, 'r'),
                               (27, '}'), (63, "'"), (4, '\r\n'), (202, '# c')])
        whole = [(t, s) for t, s, _, _, _ in Walk(qp.CStringTokenizer("f'{a}'"))]
        self.assertEqual(whole, [(3, "f'{a}'")])

    def test_offsets_are_utf8_bytes(self):
        tok = qp.CStringTokenizer('é = ü')
        self.assertEqual([(s, b, e) for _, s, b, e, _ in Walk(tok)], [('é', 0, 2), ('=', 3, 4), ('ü', 5, 7)])
        self.assertEqual(tok._fSrcBuffer, 'é = ü'.encode())

    def test_init_with_restarts_and_drops(self):
        tok = qp.CStringTokenizer(b'a b')
        tok.Next()
        tok.InitWith('c')
        self.assertEqual(Walk(tok), [(1, 'c', 0, 1, 0)])
        tok.InitWith(None, False)
        self.assertTrue(tok.fDone)
        self.assertIsNone(tok._fSrcBuffer)
        self.assertIsNone(tok.GetText())
        self.assertTrue(qp.CStringTokenizer('   ').fDone)
        self.assertTrue(qp.CStringTokenizer().fDone)

    def test_error_tokens_carry_the_prefix(self):
        self.assertEqual([s for _, s, _, _, _ in Walk(qp.CStringTokenizer("a $ 'b"))],
                         ['a', '<errortoken> $', "<errortoken> 'b"])

    def test_bad_text(self):
        with self.assertRaises(TypeError):
            qp.CStringTokenizer(3)


class LoggerTest(unittest.TestCase):

    def test_levels_and_formatting(self):
        log = qp.CLogger('duderuro.test', 2)
        self.assertEqual((log.fName, log.fLevel), ('duderuro.test', 2))
        with self.assertLogs('duderuro.test', level=5) as cm:
            self.assertIsNone(log.Log1('one %s', ('x',)))
            log.Log2('two')
            log.Log3('three is above the level')
            log.Log1(None)
        self.assertEqual([r.getMessage() for r in cm.records], ['one x', 'two'])
        self.assertEqual([r.levelno for r in cm.records], [logging.INFO, logging.DEBUG])

    def test_default_logger_writes_nothing(self):
        log = qp.CLogger()
        self.assertEqual(log.fLevel, 0)
        self.assertFalse(log.IsEnabled(1))
        self.assertIsNone(log.Log1('quiet'))

    def test_argument_types(self):
        log = qp.CLogger(level=3)
        with self.assertRaises(TypeError):
            log.Log1(b'bytes')
        with self.assertRaises(TypeError):
            log.Log2('x', ['not', 'a', 'tuple'])
        with self.assertRaises(TypeError):
            log.Log1('%s %s', ('only one',))


class ClassesAndTableTest(unittest.TestCase):

    def test_classes_take_methods_from_other_modules(self):
        for cls in (qp.CLogger, qp.CNonNestedSearch, qp.CStringTokenizer):
            with self.subTest(cls=cls.__name__):
                cls._test_added = lambda self: 42
                try:
                    self.assertEqual(cls()._test_added(), 42)
                finally:
                    del cls._test_added
                self.assertIn('__vtable__', cls.__dict__)

    def test_python_subclasses(self):
        class Tok(qp.CStringTokenizer):
            pass

        class Log(qp.CLogger):
            pass

        for _ in range(200):
            tok = Tok('a b', True)
            self.assertEqual(tok.GetText(), 'a')
            self.assertEqual(Log('x', 1).fLevel, 1)
        del tok

    def test_non_nested_search_takes_no_arguments(self):
        qp.CNonNestedSearch()
        with self.assertRaises(TypeError):
            qp.CNonNestedSearch(1)

    def test_native_table_and_token_ids(self):
        self.assertEqual(sorted(qp.__native_table__), sorted([
            'GetTokenType', 'GetTokenTypeFromUtf8Ptr', 'GetTokenEnd', 'GetTokenEndUtf8PtrAndLen',
            '_FindStringEndNonNested', 'Tokenize', 'TokenizeUtf8Ptr', 'JoinSortedInfoBytes', '__TimeFunc']))
        ids = {name[len('kTokenId_'):]: value for name, value in vars(qp).items() if name.startswith('kTokenId_')}
        self.assertEqual((ids['NAME'], ids['STRING'], ids['LBRACE'], ids['ELLIPSIS'], ids['RARROW'],
                          ids['COLONEQUAL'], ids['ATEQUAL'], ids['FSTRING_START'], ids['COMMENT']),
                         (1, 3, 26, 52, 51, 53, 54, 61, 202))
        # "->" and "@=" are different tokens, so the grammar tells them apart.
        self.assertEqual(len({ids['RARROW'], ids['ATEQUAL']}), 2)
        self.assertEqual(qp.kErrorTokenPrefix, '<errortoken> ')


if __name__ == '__main__':
    unittest.main()
