"""Leading terms of info bytes (location, scope, condition and module terms),
the encoded URL of a location term, the escaped text of string literals, and
typed-literal info."""
import re
import traceback
import unittest

from duderuro import namefacts as nf
from duderuro.sitememo import CSiteMemo
from trelbase.location import CResourceLocation

LOC = CResourceLocation("file:///home/me/a b.py")
ENCODED = b"///home/me/a+b.py"


class EncodedUrlTest(unittest.TestCase):

    def test_encode(self):
        cases = [
            ("file:", b""), ("", b""),
            ("file:/home/x/a.py", b"/home/x/a.py"),
            ("file:///home/x/a.py", b"///home/x/a.py"),
            ("file:/C:/x/a.py", b"file!/C!/x/a.py"),  # another ":" keeps "file:"
            ("https://host:8080/a b", b"https!//host!8080/a+b"),
            ("file:/a\nb", b"/a%0ab"),
            ("file:/~user/x-y_z.PY", b"/~user/x-y_z.PY"),
            ("file:/é;[]()%+!", b"/%c3%a9%3b%5b%5d%28%29%25%2b%21"),
        ]
        for url, encoded in cases:
            with self.subTest(url=url):
                self.assertEqual(nf.EncodeUrl(url), encoded)
                self.assertEqual(nf.EncodeUrl(url.encode()), encoded)
                self.assertIsNone(re.search(rb"%[0-9a-f]?[A-F]", encoded))

    def test_encode_returns_unescaped_bytes_themselves(self):
        url = b"file:/x:y/plain.py"
        self.assertEqual(nf.EncodeUrl(b"/plain/a.py"), b"/plain/a.py")
        given = b"/plain/a.py"
        self.assertIs(nf.EncodeUrl(given), given)
        self.assertIsNot(nf.EncodeUrl(url), url)

    def test_decode(self):
        cases = [
            (b"/home/x/a.py", b"file:/home/x/a.py"),
            ("plain", b"file:plain"),
            (b"file!/C!/x/a.py", b"file:/C:/x/a.py"),
            (b"/a+b%0a%c3%a9", b"file:/a b\n\xc3\xa9"),
            (b"/%41%4A", b"file:/AJ"),  # either case of hexadecimal digits
            (b"/100%25", b"file:/100%"),
            (b"x!y", b"x:y"),
        ]
        for encoded, url in cases:
            with self.subTest(encoded=encoded):
                self.assertEqual(nf.DecodeUrl(encoded), url)

    def test_round_trip(self):
        for url in ("file:/a b/c~d.py", "file:/C:/x.py", "https://h:1/p?q=1&r=%20", "file:/é/ü.py", "file:/a!b+c.py"):
            with self.subTest(url=url):
                self.assertEqual(nf.DecodeUrl(nf.EncodeUrl(url)), url.encode())
        self.assertEqual(nf.DecodeUrl(nf.EncodeUrl("no-colon")), b"file:no-colon")

    def test_bad_escapes(self):
        for encoded in (b"/a%zz", b"/a%", b"/a%-1"):
            with self.subTest(encoded=encoded):
                with self.assertRaises(ValueError):
                    nf.DecodeUrl(encoded)

    def test_arguments(self):
        with self.assertRaisesRegex(AttributeError, "startswith"):
            nf.EncodeUrl(None)
        with self.assertRaisesRegex(ValueError, "Not bytes or unicode"):
            nf.EncodeUrl(3)
        with self.assertRaisesRegex(AttributeError, "replace"):
            nf.DecodeUrl(None)


class PopLeadingPrefixesTest(unittest.TestCase):

    def test_table(self):
        cases = [
            (b":I(a and b) :u/x.py :sFoo :dfoo(a)", [b":I(a and b)", b":u/x.py", b":sFoo"], b":dfoo(a)"),
            (b":B:cC()", [b":B"], b":cC()"),
            (b":T:B:sX y", [b":T", b":B", b":sX"], b"y"),
            (b":sFoo", [b":sFoo"], b""),
            (b":I(x == ' ') :sA z", [b":I(x == ' ')", b":sA"], b"z"),
            (b":sA[b c] z", [b":sA[b c]"], b"z"),
            (b":u", [b":u"], b""),
            (b":B", [b":B"], b""),
        ]
        for ibytes, terms, rest in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(nf.PopLeadingPrefixes(ibytes), (terms, rest))

    def test_nothing_to_pop(self):
        for ibytes in (b":dfoo", b"x :sA", b"", b":", b"sA ", b" :sA"):
            with self.subTest(ibytes=ibytes):
                terms, rest = nf.PopLeadingPrefixes(ibytes)
                self.assertIsNone(terms)
                self.assertIs(rest, ibytes)

    def test_bytes_only(self):
        for wrong in (":sA x", None, bytearray(b":sA")):
            with self.assertRaises(TypeError):
                nf.PopLeadingPrefixes(wrong)


class PrefixWithLocationAndScopeTest(unittest.TestCase):

    def test_table(self):
        cases = [
            (b":cC()", None, None, b":cC()"),
            (b":cC()", LOC, "A.B", b":u" + ENCODED + b" :sA.B :cC()"),
            (b":cC()", None, b"A", b":sA :cC()"),
            (b":cC()", LOC, None, b":u" + ENCODED + b" :cC()"),
            (b":tint|0|: 3", LOC, "A", b":tint|0|: 3"),
            (b":bint", LOC, "A", b":bint"),
            (b":B:cC()", LOC, "A", b":B:cC()"),
            (b":T:cC()", LOC, "A", b":T:cC()"),
            (b":u/y.py :cC()", LOC, None, b":u/y.py :cC()"),
            (b":sA :u/y.py :cC()", LOC, None, b":sA :u/y.py :cC()"),
        ]
        for info, loc, scope_name, expected in cases:
            with self.subTest(info=info, loc=loc, scope_name=scope_name):
                self.assertEqual(nf.PrefixWithLocationAndScope(info, loc, scope_name), expected)
        info = b":cC()"
        self.assertIs(nf.PrefixWithLocationAndScope(info, None, None), info)

    def test_an_existing_scope_term_at_level_0(self):
        # The bytes at the ":s" begin with ":s", not with a plain scope name:
        # a second scope term goes in front of the first.
        cases = [
            (b":sA :cC()", "A", b":sA :sA :cC()"),
            (b":sOther :cC()", "A", b":sA :sOther :cC()"),
            (b"lambda x:s", "A", b":sA lambda x:s"),
            (b"f(x:s)", "A", b":sA f(x:s)"),  # nested: not seen
            (b":sX x", ":sX", b":sX x"),
        ]
        for info, scope_name, expected in cases:
            with self.subTest(info=info, scope_name=scope_name):
                self.assertEqual(nf.PrefixWithLocationAndScope(info, None, scope_name), expected)

    def test_location_term_only_when_none_leads(self):
        # A ":u" inside a payload is no location term: the info gets its own.
        cases = [
            (b"data[i:upper]", b":u" + ENCODED + b" data[i:upper]"),
            (b"x:u", b":u" + ENCODED + b" x:u"),
            (b":d f(a=':u') -> None", b":u" + ENCODED + b" :d f(a=':u') -> None"),
            (b":I(c) :u/y.py :cC()", b":I(c) :u/y.py :cC()"),
            (b":I(':u') :cC()", b":u" + ENCODED + b" :I(':u') :cC()"),
        ]
        for info, expected in cases:
            with self.subTest(info=info):
                self.assertEqual(nf.PrefixWithLocationAndScope(info, LOC, None), expected)
        self.assertEqual(nf.PrefixWithLocationAndScope(b":sA data[i:upper]", LOC, "A"),
                         b":u" + ENCODED + b" :sA :sA data[i:upper]")

    def test_arguments(self):
        with self.assertRaises(TypeError):
            nf.PrefixWithLocationAndScope(":cC()", None, None)
        with self.assertRaises(AttributeError):
            nf.PrefixWithLocationAndScope(b":cC()", object(), None)  # no fUrl
        with self.assertRaisesRegex(ValueError, "Not bytes or unicode"):
            nf.PrefixWithLocationAndScope(b":cC()", None, 3)


class PrefixExprTest(unittest.TestCase):

    def test_table(self):
        cases = [
            (("x.y", None, None), {}, "(x.y)"),
            (("x.y", None, None, False), {}, "x.y"),
            (("x.y", LOC, "A"), {}, "(:u///home/me/a+b.py :sA x.y)"),
            (("x.y", LOC, None), {"wrap_in_parens": False}, ":u///home/me/a+b.py x.y"),
            (("x.y", None, ""), {}, "(:s x.y)"),
        ]
        for args, kwargs, expected in cases:
            with self.subTest(args=args, kwargs=kwargs):
                self.assertEqual(nf.PrefixExprWithLocationAndScope(*args, **kwargs), expected)

    def test_read_back(self):
        expr = nf.PrefixExprWithLocationAndScope("x.y[1]", LOC, "A.B")
        self.assertEqual(nf.FindExplicitLocationAndScope(expr, 1, -1), (LOC, "A.B", "x.y[1]"))

    def test_arguments(self):
        with self.assertRaises(TypeError):
            nf.PrefixExprWithLocationAndScope(b"x", None, None)
        with self.assertRaises(TypeError):
            nf.PrefixExprWithLocationAndScope("x", None, b"A")


class FindExplicitTest(unittest.TestCase):

    def test_table(self):
        there = CResourceLocation("file:/there.py")
        cases = [
            (("(:sFoo x.y)", 1, -1), (None, "Foo", "x.y")),
            ((":u/there.py :sFoo x",), (there, "Foo", "x")),
            ((b":u/there.py :sFoo x",), (there, "Foo", b"x")),
            ((":sA :sB :I(c) :Bx",), (None, "B", "x")),  # the last of a kind counts
            (("pre :sA x", 4), (None, "A", "x")),
            ((":sA x", 0, 100), (None, "A", "x")),
            ((":sA x", -5, 3), (None, "A", "")),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(nf.FindExplicitLocationAndScope(*args), expected)

    def test_no_terms_gives_the_argument_itself(self):
        for expr in ("(x.y)", b"(x.y)", ""):
            with self.subTest(expr=expr):
                loc, scope, rest = nf.FindExplicitLocationAndScope(expr, 1, -1)
                self.assertEqual((loc, scope), (None, None))
                self.assertIs(rest, expr)

    def test_loc_cache_changes_nothing(self):
        expr = "(:sFoo x.y)"
        self.assertEqual(nf.FindExplicitLocationAndScope(expr, 1, -1, CSiteMemo(None)),
                         nf.FindExplicitLocationAndScope(expr, start=1, end=-1, loc_cache=None))
        with self.assertRaisesRegex(TypeError, "Argument 'loc_cache' has incorrect type"):
            nf.FindExplicitLocationAndScope(expr, 1, -1, "memo")

    def test_failures_propagate(self):
        with self.assertRaises(ValueError):
            nf.FindExplicitLocationAndScope(":u/a%zz x")
        with self.assertRaises(TypeError):
            nf.FindExplicitLocationAndScope(":u/a x", "1")


class SmallTestsTest(unittest.TestCase):

    def test_is_wrapped_in_parens(self):
        cases = {"(a)": True, "(a) + (b)": True, "((1, 2))": True, "()": False, "( )": False, "(1,)": False,
                 "(1, 2)": False, "a": False, "(": False, "(a": False, "": False}
        for s, wrapped in cases.items():
            with self.subTest(s=s):
                self.assertIs(nf.IsWrappedInParens(s), wrapped)
        with self.assertRaises(TypeError):
            nf.IsWrappedInParens(b"(a)")
        with self.assertRaises(TypeError):
            nf.IsWrappedInParens(None)

    def test_is_instance_scope(self):
        cases = [("List|0|:", True), (":iList|0|", True), (":ix", True), ("List|0|", False), ("", False),
                 (b"a.C:", True), (b":ia", True), ("é:", True)]
        for name, instance in cases:
            with self.subTest(name=name):
                self.assertIs(nf.IsInstanceScope(name), instance)
        with self.assertRaisesRegex(AttributeError, "endswith"):
            nf.IsInstanceScope(None)

    def test_string_literal_escapes(self):
        cases = [("a:b;c", b"a\\x3ab\\x3bc"), ("plain", b"plain"), ("::", b"\\x3a\\x3a"), ("", b""),
                 ("é;", "é\\x3b".encode())]
        for text, escaped in cases:
            with self.subTest(text=text):
                self.assertEqual(nf.EncodeStringLiteral(text), escaped)
                self.assertEqual(nf.EncodeStringLiteral(text.encode()), escaped)
                self.assertEqual(nf.DecodeStringLiteral(escaped), text.encode())
                self.assertEqual(nf.DecodeStringLiteral(escaped.decode()), text)
                self.assertNotIn(b":", escaped)
                self.assertNotIn(b";", escaped)
        # The escape sequences written in the source decode as well.
        self.assertEqual(nf.DecodeStringLiteral(r"a\x3a"), "a:")
        self.assertEqual(nf.DecodeStringLiteral(""), "")
        with self.assertRaises(UnicodeEncodeError):
            nf.DecodeStringLiteral("\udc80")


class TracebackTest(unittest.TestCase):

    def test_failures_name_the_function(self):
        cases = [(nf.EncodeUrl, (3,)), (nf.DecodeUrl, (b"%zz",)), (nf.PopLeadingPrefixes, (None,)),
                 (nf.PrefixWithLocationAndScope, (b":cC()", object(), None)),
                 (nf.PrefixExprWithLocationAndScope, ("x", object(), None)),
                 (nf.FindExplicitLocationAndScope, (":u%zz x",)), (nf.IsWrappedInParens, (None,)),
                 (nf.IsInstanceScope, (None,)), (nf.EncodeStringLiteral, (None,)), (nf.DecodeStringLiteral, (3,))]
        for func, args in cases:
            with self.subTest(func=func.__name__):
                try:
                    func(*args)
                except Exception as e:  # the runner strips the traceback of assertRaises
                    names = [(f.filename, f.name) for f in traceback.extract_tb(e.__traceback__)]
                else:
                    self.fail("no failure")
                self.assertIn(("namefacts.py", func.__name__), names)


class LiteralInfoTest(unittest.TestCase):

    def test_build_literal_info(self):
        cases = [
            (("int", None), b":tint|0|:"),
            (("int", ""), b":tint|0|:"),
            (("int", b""), b":tint|0|:"),
            (("int", "3"), b":tint|0|: 3"),
            (("int|0|:", "3"), b":tint|0|: 3"),
            ((":iint", "3"), b":tint|0|: 3"),  # indexed as every instance name
            (("a.C", "'x'"), b":ta|0|.C|0|: 'x'"),
            ((b"str", b"'a b'"), b":tstr|0|: 'a b'"),
            (("str", nf.EncodeStringLiteral("'a:b'")), b":tstr|0|: 'a\\x3ab'"),
        ]
        for args, info in cases:
            with self.subTest(args=args):
                self.assertEqual(nf.BuildLiteralInfo(*args), info)
        self.assertEqual(nf.BuildLiteralInfo("int", "3"), nf.BuildLiteralInfo(b"int", b"3"))
        self.assertEqual(nf.BuildLiteralInfo("int", None), nf.builtintypenames.kIntInstance.join([":t", ""]).encode())
        with self.assertRaises(AttributeError):
            nf.BuildLiteralInfo(None, "3")
        with self.assertRaises(TypeError):
            nf.BuildLiteralInfo("int", 3)

    def test_typing_expressions(self):
        self.assertEqual(nf.BuildTypingExprForInferredTypeHint(b"List"), b"().List")
        self.assertEqual(nf.UnpackTypingExprFromInferredTypeHint(nf.BuildTypingExprForInferredTypeHint(b"Dict[a]")),
                         b"Dict[a]")
        self.assertEqual(nf.UnpackTypingExprFromInferredTypeHint(b"()."), b"")
        for info in (b"()List", b"List", b"", b"(."):
            with self.subTest(info=info):
                self.assertIsNone(nf.UnpackTypingExprFromInferredTypeHint(info))
        with self.assertRaises(TypeError):
            nf.BuildTypingExprForInferredTypeHint("List")
        with self.assertRaises(TypeError):
            nf.UnpackTypingExprFromInferredTypeHint("().List")


if __name__ == "__main__":
    unittest.main()
