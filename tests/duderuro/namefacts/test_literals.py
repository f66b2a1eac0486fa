"""Literal values from source text: string literals (str or None, never
bytes), constant literals with an optional sign, tuple displays and the
parentheses around a whole expression."""
import ast
import io
import unittest
import warnings
from contextlib import redirect_stderr

from duderuro import namefacts as nf


class StringLiteralTest(unittest.TestCase):

    def test_values(self):
        cases = [
            ("'abc'", "abc"), ('"abc"', "abc"), ("'a'", "a"), ("''", ""), ('""', ""), ("r'a\\b'", "a\\b"),
            ("u'x'", "x"), ("'it\\'s'", "it's"), ("'''abc'''", "abc"), ('"""a"b"""', 'a"b'), ("'a' 'b'", "ab"),
            ("'a\\x41\\n'", "aA\n"), ("'\\N{BULLET}'", "\u2022"), ("'é\\t'", "é\t"), ("'''a\nb'''", "a\nb"),
            ("'a\\\nb'", "ab"), ("R'\\''", "\\'"), ("'\\d'", "\\d"), ("('a')", None), ("'a'.upper()", None),
            ("b'abc'", None), ("rb'\\x'", None), ("f'x'", None), ("f'{x}'", None), ("42", None), ("name", None),
            ("'a' + 'b'", None), ("", None), ("'a'(1)", None), ("'a\\r\\n'", "a\r\n"),
        ]
        for text, expected in cases:
            for value in (text, text.encode()):
                with self.subTest(value=value):
                    got = nf.ObjectForStringLiteral(value)
                    self.assertEqual(got, expected)
                    self.assertIs(type(got), type(expected))

    def test_parser_agrees_on_the_forms_read_without_it(self):
        texts = ["'abc'", "''", "'a'", "'''it's'''", '"""x\n"y"\n"""', "u'é'", "U'\\u00e9'", "r'\\n'", "Rb'x'",
                 "'\\x41\\101\\u0041\\U00000041\\N{LATIN SMALL LETTER A}'", "'\\\\'", "'\\q'", "'a\\\n'", "'\\0'"]
        for text in texts:
            with self.subTest(text=text):
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    value = ast.literal_eval(text)
                self.assertEqual(nf.ObjectForStringLiteral(text), value if isinstance(value, str) else None)

    def test_invalid_escapes_are_read_silently(self):
        stderr = io.StringIO()
        with redirect_stderr(stderr), warnings.catch_warnings():
            warnings.simplefilter("error")  # a warning that got through would raise
            before = list(warnings.filters)
            self.assertEqual(nf.ObjectForStringLiteral("'\\d' 'x'"), "\\dx")
            self.assertEqual(nf.ObjectForStringLiteral("'\\d'"), "\\d")
            self.assertIsNone(nf.ObjectForStringLiteral("'a'(1)"))
            self.assertEqual(nf.ObjectForConstantLiteral("'\\d'"), "\\d")
            self.assertEqual(warnings.filters, before)  # the caller's filters are back
        self.assertEqual(stderr.getvalue(), "")
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            nf.ObjectForStringLiteral("'\\d' 'x'")
            warnings.warn("after", UserWarning)
        self.assertEqual([str(w.message) for w in seen], ["after"])

    def test_rejected_escapes_give_none(self):
        # Literals alone that the parser rejects are a fault of the analysed
        # source: None, with assertions on as well.
        for text in ["'\\N{BOGUS}'", "'\\x4'", "b'é'", "'\\x4' 'a'", "'a' b'b'", "'\\U11111111'", "u'\\N{x}'"]:
            for value in (text, text.encode()):
                with self.subTest(value=value):
                    self.assertIsNone(nf.ObjectForStringLiteral(value))

    def test_refusals(self):
        with self.assertRaisesRegex(ValueError, "Not bytes or unicode: 1"):
            nf.ObjectForStringLiteral(1)
        self.assertIsNone(nf.ObjectForStringLiteral(None))


class ConstantLiteralTest(unittest.TestCase):

    def test_values(self):
        cases = [
            ("-5", -5), ("+2.5", 2.5), ("(7)", 7), ("'a' 'b'", "ab"), ("b'x'", b"x"), ("...", Ellipsis), ("-True", -1),
            ("None", None), ("True", True), ("1j", 1j), ("0x10", 16), ("-2.5", -2.5), ("+5", 5), ("1_000", 1000),
            (b"'\\u00e9'", "é"), ("-1e3", -1000.0), ("'\\d'", "\\d"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                got = nf.ObjectForConstantLiteral(text)
                self.assertEqual(got, expected)
                self.assertIs(type(got), type(expected))

    def test_refusals(self):
        for text in ["-'a'", "--5", "+-5", "-1j", "(1, 2)", "x", "f'x'", "", "-None", "[1]"]:
            with self.subTest(text=text):
                with self.assertRaises(SyntaxError) as cm:
                    nf.ObjectForConstantLiteral(text)
                self.assertEqual(cm.exception.msg, "not a constant")
        for text in ["-", "1 +", "'a"]:
            with self.subTest(text=text):
                with self.assertRaises(SyntaxError) as cm:
                    nf.ObjectForConstantLiteral(text)
                self.assertNotIn(cm.exception.msg, ("not a constant", "not an expression"))
        for bad in (None, 5):
            with self.subTest(bad=bad), self.assertRaisesRegex(TypeError, "has no len"):
                nf.ObjectForConstantLiteral(bad)


class ParenthesesTest(unittest.TestCase):

    def test_tuple_literals(self):
        cases = [("()", True), ("( )", True), ("(\t)", True), ("(1,)", True), ("(1, 2)", True), ("(a, [b, c])", True),
                 ("(1)", False), ("((1, 2))", False), ("(f(a, b))", False), ("1, 2", False), ("(", False),
                 ("('a,b')", False), ("(é,)", True), ("", False),
                 # a generator expression's commas are its targets'
                 ("(k for k, v in d)", False), ("(len(a)for a,_ in p)", False), ("(x for x, in y)", False),
                 ("('for x', y)", True), ("(a.for_, before)", True), ("(f(x for x in y), z)", True),
                 ("(é for é, b in c)", False)]
        for text, expected in cases:
            for value in (text, text.encode()):
                with self.subTest(value=value):
                    self.assertIs(nf.IsTupleLiteral(value), expected)
        self.assertFalse(nf.IsTupleLiteral([1]))  # too short to be one
        for bad in (None, 5):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                nf.IsTupleLiteral(bad)
        with self.assertRaisesRegex(TypeError, "Expected str, got list"):
            nf.IsTupleLiteral([1, 2])

    def test_the_keyword_of_a_generator_without_parentheses(self):
        # The table of cases is the core's (forkeyword_cases.hpp); the face
        # gives its answers as truth values, for str and bytes alike.
        for text, expected in [("len(x)for x in y", True), ("'for x' + format(y)", False),
                               ("f(x for x in y)", False), ("é for é in y", True)]:
            for value in (text, text.encode()):
                with self.subTest(value=value):
                    self.assertIs(nf.HoldsForKeyword(value), expected)
        for bad in (None, 5, bytearray(b"x for x in y")):
            with self.subTest(bad=bad), self.assertRaisesRegex(TypeError, "^Expected str or bytes, got "):
                nf.HoldsForKeyword(bad)
        with self.assertRaises(UnicodeEncodeError):
            nf.HoldsForKeyword("x for x in '\udc80'")

    def test_drop_parens(self):
        cases = [("(a)", "a"), ("((a))", "a"), ("( (a + b) )", "a + b"), ("(a)(b)", "(a)(b)"), ("(1, 2)", "(1, 2)"),
                 ("((1, 2))", "(1, 2)"), ("()", "()"), ("(a", "(a"), ("a", "a"), ("(\u3000é\u3000)", "é"),
                 ("(')')", "')'"), ("", "")]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(nf._DropParens(text), expected)
        unchanged = "".join(["(a)", "(b)"])
        self.assertIs(nf._DropParens(unchanged), unchanged)

        class Text(str):
            pass

        with self.assertRaisesRegex(TypeError, "Argument 's' has incorrect type"):
            nf._DropParens(Text("(a)"))
        with self.assertRaises(AttributeError):
            nf._DropParens(None)


if __name__ == "__main__":
    unittest.main()
