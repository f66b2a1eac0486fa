"""What the engine relies on of the _quickpath tokenizer: names are type 1 and
string literals type 3, a string literal is one token however it is written,
a text without tokens gives [], and the end of a token that starts at a
quote always lies beyond its start."""
import unittest

from duderuro import _quickpath as qp

# Literals in the forms the engine meets in hints, defaults and arguments.
LITERALS = ["'a'", '"a"', "''", '""', "'''a\nb'''", '"""a"""', "b'x'", "rb'\\d'", "Rb'x'", "u'x'", "f'{x}'",
            "F'{x!r:>{w}}'", "rf'{x}'", "'a;b'", "'# not a comment'", "'\\''", '"\\"x"',
            "'é'", "'a b'"]


class NameAndStringTypesTest(unittest.TestCase):

    def test_names_are_type_1(self):
        cases = [('x', 0), ('_private', 0), ('é', 0), ('if', 0), ('print', 0), ('.attr', 1), ('x|0|', 0),
                 ('a.b', 2), ('  x', 0), ('A[int]', 0), ('_', 0)]
        for text, start in cases:
            with self.subTest(text=text, start=start):
                self.assertEqual(qp.GetTokenType(text, start), 1)
                self.assertEqual(qp.GetTokenType(text.encode('utf-8'), len(text[:start].encode('utf-8'))), 1)

    def test_what_is_no_name(self):
        cases = [('1abc', 0), ('.attr', 0), ('|0|', 0), ('', 0), ("'x'", 0), ('(x)', 0), (':a0', 0)]
        for text, start in cases:
            with self.subTest(text=text):
                self.assertNotEqual(qp.GetTokenType(text, start), 1)

    def test_string_literals_are_type_3(self):
        for text in LITERALS + ["'unterminated", '"', "'''open"]:
            with self.subTest(text=text):
                self.assertEqual(qp.GetTokenType(text), 3)
                self.assertEqual(qp.GetTokenType('x = ' + text, 4), 3)


class TokenizeTest(unittest.TestCase):

    def test_a_string_literal_is_one_token(self):
        for text in LITERALS:
            with self.subTest(text=text):
                self.assertEqual(qp.Tokenize(text), [text])
                self.assertEqual(qp.Tokenize('f(%s, 1)' % text), ['f', '(', text, ',', '1', ')'])

    def test_adjacent_literals_are_two_tokens(self):
        self.assertEqual(qp.Tokenize("'a' 'b'"), ["'a'", "'b'"])

    def test_no_tokens_give_an_empty_list(self):
        for text in ('', ' ', '\n', '\t \n  \r\n', '\\\n'[1:]):
            with self.subTest(text=text):
                self.assertEqual(qp.Tokenize(text), [])
                self.assertEqual(qp.Tokenize(text.encode()), [])

    def test_names_and_operators(self):
        self.assertEqual(qp.Tokenize('Dict[str, List[int]]'), ['Dict', '[', 'str', ',', 'List', '[', 'int', ']', ']'])
        self.assertEqual(qp.Tokenize('x|0|'), ['x', '|', '0', '|'])


class TokenEndTest(unittest.TestCase):

    def test_the_end_of_a_token_at_a_quote_lies_beyond_it(self):
        texts = LITERALS + ["'unterminated", "'", '"', "'''open", "x = '", "'a' 'b'", "'\\"]
        for text in texts:
            for start in [i for i, c in enumerate(text) if c in '\'"']:
                with self.subTest(text=text, start=start):
                    end = qp.GetTokenEnd(text, start, 0)
                    self.assertGreater(end, start)
                    self.assertLessEqual(end, len(text))

    def test_ends_of_names_and_literals(self):
        cases = [('abc|0|', 0, 3), ('.attr', 1, 5), ("'a;b' + c", 0, 5), ("rb'x'y", 0, 5), ('x', 0, 1),
                 ('é|2|', 0, 1), ("'''a\nb''' x", 0, 9)]
        for text, start, end in cases:
            with self.subTest(text=text):
                self.assertEqual(qp.GetTokenEnd(text, start, 0), end)


if __name__ == '__main__':
    unittest.main()
