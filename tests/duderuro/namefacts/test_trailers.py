"""Trailers and token runs: SplitTrailers and its steps, the atom test, the
positions after a name and after an index suffix, token joining, the bracket
walks over token lists; subscript and argument items and the containers
made on first use."""
import sys
import unittest

from duderuro import namefacts as nf
from duderuro import _quickpath


class SplitTrailersTest(unittest.TestCase):

    def test_split_trailers(self):
        cases = [
            ("a.b(c)[d]", ["a", ".b", "(c)", "[d]"]), ("a . b", ["a", ".b"]), ("f( x, y )", ["f", "(x, y )"]),
            ("(a+b).c", ["(a+b)", ".c"]), (".a", [".a"]), ("a+b", ["a+b"]), ("", []), (" a.b", ["a", ".b"]),
            ("x.é(1)", ["x", ".é", "(1)"]), ("d['k.x'].v", ["d", "['k.x']", ".v"]), ("{1: 2}.get", ["{1: 2}", ".get"]),
            ("f'{a.b}'.c", ["f'{a.b}'", ".c"]), ("a.\u3000b", ["a", ".b"]), (b"a.b", ["a", ".b"]),
            ("a.", None), ("a..b", None), ("a.b c", None), ("a.b(", None), ("  ", None), (" (a).b", None),
            ("a[1)", None), ("a.(b)", None),
            ("a.1", ["a.1"]), ("c d.e", ["c d", ".e"]),  # tokens decide: ".1" is a number; any initial part
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(nf.SplitTrailers(text), expected)
        for bad, error in ((None, TypeError), (1, TypeError)):
            with self.subTest(bad=bad), self.assertRaises(error):
                nf.SplitTrailers(bad)

    def test_one_spare_tokenizer_kept_and_a_failed_split_drops_it(self):
        # Every live tokenizer holds a reference to its class.
        tokenizer_class = _quickpath.CStringTokenizer
        self.assertIsNone(nf.SplitTrailers("a."))
        base = sys.getrefcount(tokenizer_class)
        self.assertEqual(nf.SplitTrailers("a.b"), ["a", ".b"])
        self.assertEqual(sys.getrefcount(tokenizer_class), base + 1)
        self.assertEqual(nf.SplitTrailers(s="c(d)"), ["c", "(d)"])
        self.assertEqual(sys.getrefcount(tokenizer_class), base + 1)  # the same one again
        self.assertIsNone(nf.SplitTrailers("c.d e"))
        self.assertEqual(sys.getrefcount(tokenizer_class), base)

    def test_append_one_trailer(self):
        cases = [
            (b"  a+b ", 0, 6, True, ["a+b"]), (b"x . y", 1, 5, True, [".y"]), (b"x( 1 )", 1, 6, True, ["(1 )"]),
            (b"x  ", 1, 3, False, []), (b"xy", 1, 2, False, []), (b"x[1)", 1, 4, False, []), (b"x.", 1, 2, False, []),
            (b"x.a b", 1, 5, False, []), (b"(", 0, 1, False, []),
        ]
        for text, start, end, ok, appended in cases:
            with self.subTest(text=text, start=start):
                out = []
                self.assertIs(nf._AppendOneTrailer(out, text, start, end), ok)
                self.assertEqual(out, appended)
        for start, end in ((0, 3), (-1, 1)):
            with self.subTest(start=start, end=end), self.assertRaises(IndexError):
                nf._AppendOneTrailer([], b"ab", start, end)

    def test_is_single_name(self):
        cases = [
            (b"abc", 0, 3, True), (b"abc", 0, 2, True), (b" abc", 0, 4, False), (b"a b", 0, 3, False),
            (b"1a", 0, 2, False), ("é1".encode(), 0, 3, True), (b"ab", 1, 1, False), (b"ab", 2, 1, False),
            (b"_", 0, 1, True),
        ]
        for text, start, end, expected in cases:
            with self.subTest(text=text, start=start, end=end):
                self.assertIs(nf._IsSingleName(text, start, end), expected)
        with self.assertRaises(IndexError):
            nf._IsSingleName(b"ab", 0, 3)


class TokenTestsTest(unittest.TestCase):

    def test_is_atom_expr(self):
        cases = [
            ("a.b[0](x)", True), ("-1", True), ("'s'.join", True), ("[1, 2]", True), (b"+2.5", True), ("", True),
            ("- 1", False), ("-a", False), ("a b", False), ("a + b", False), ("a(b)c", False), ("-", False),
            ("a[b + c]", True), ("not a", False),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertIs(nf.IsAtomExpr(text), expected)
        with self.assertRaises(ValueError):
            nf.IsAtomExpr(1)

    def test_is_after_name_tok(self):
        cases = [
            (("abc|0|", 3, 6), True), (("abc|0|", 2, 6), False), (("1x|", 2, 3), False), (("r'x'", 1, 4), False),
            (("|a", 0, 2), False), (("a.b", 1, 3), True), (("é|", 1, 2), True), ((" |", 1, 2), False),
            (("ab|", 2, 2), False), (("ab|", -1, 2), False),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertIs(nf.IsAfterNameTok(*args), expected)
        with self.assertRaisesRegex(IndexError, "string index out of range"):
            nf.IsAfterNameTok("ab", 5, 9)
        with self.assertRaises(TypeError):
            nf.IsAfterNameTok(None, 1, 2)

    def test_find_end_of_possible_index_suffix(self):
        cases = [
            (("List|0|.pop", 4, 11), 7), (("List||", 4, 6), -1), (("List|0", 4, 6), -1), (("List|12|", 4, 8), 8),
            (("a.<type-X>|0|", 10, 13), 13), (("a.<x y>|0|", 7, 10), -1), (("(a)|0|", 3, 6), -1),
            (("List|0|", 3, 7), -1), (("List|٣|", 4, 7), 7), (("List|0|", 4, 6), -1),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(nf.FindEndOfPossibleIndexSuffix(*args), expected)
        with self.assertRaises(IndexError):
            nf.FindEndOfPossibleIndexSuffix("ab", 3, 9)
        with self.assertRaises(TypeError):
            nf.FindEndOfPossibleIndexSuffix(None, 0, 2)

    def test_join_tokens(self):
        cases = [
            (["a", "=", "b"], b"a=b"), (["def", "f", "(", "x", ")", ":"], b"def f(x): "), (["x", ":", "int"], b"x: int"),
            (["a", "# c", "b"], b"a b"), (["#c"], b""), (["é", "x"], "é x".encode()), ([], b""), (["x"], b"x"),
            ((t for t in ["return", "1"]), b"return 1"), ([b"a", b"b"], b"a b"), (["a", "", "b"], b"a b"),
            (["<errortoken> $", "a"], b"a"), (["<errortoken> $"], b"<errortoken> $"),
        ]
        for toks, expected in cases:
            with self.subTest(toks=toks):
                self.assertEqual(nf.JoinTokens(toks), expected)
        for bad in (["a", None], [None], ["a", 1]):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                nf.JoinTokens(bad)

    def test_token_byte_part_of_alnum(self):
        for b, expected in ((ord("a"), True), (ord("Z"), True), (ord("0"), True), (ord("_"), True), (-61, True),
                            (-128, True), (ord(":"), False), (ord(" "), False), (0, False)):
            with self.subTest(b=b):
                self.assertIs(nf._TokenBytePartOfAlnum(b), expected)
        for b in (128, -129):
            with self.subTest(b=b), self.assertRaises(OverflowError):
                nf._TokenBytePartOfAlnum(b)

    def test_find_nesting_end(self):
        cases = [
            ((["(", "a", ")", "b"], 0), 2), ((["a", "b"], 0), 0), ((["(", "a"], 0), 2), ((["[", "(", ")", "]"], 0), 3),
            ((["(", "", ")"], 0), 2), ((["a", "(", "b", ")"], 1), 3), ((["a"], 5), 1), (([], 0), 0),
            ((["(", "]"], 0), 1),  # kinds are not paired
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(nf.FindNestingEnd(*args), expected)
        for bad in (None, ["(", 1]):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                nf.FindNestingEnd(bad, 0)

    def test_find_non_nested_token_in_list(self):
        toks = ["f", "(", ",", ")", ","]
        for tok, start, expected in ((",", 0, 4), (")", 2, 3), ("x", 0, 5), ("(", 0, 1), (b",", 0, 4), (",", 5, 5)):
            with self.subTest(tok=tok, start=start):
                self.assertEqual(nf.FindNonNestedTokenInList(toks, tok, start), expected)
        self.assertEqual(nf.FindNonNestedTokenInList(["", "a"], "", 0), 0)
        with self.assertRaisesRegex(IndexError, "string index out of range"):
            nf.FindNonNestedTokenInList(["", "a"], "a", 0)
        with self.assertRaises(OverflowError):
            nf.FindNonNestedTokenInList(toks, ",", 1 << 31)
        with self.assertRaises(TypeError):
            nf.FindNonNestedTokenInList(toks, ",")


class SubscriptsAndContainersTest(unittest.TestCase):

    def test_split_subscripts_and_arguments(self):
        cases = [
            (nf.SplitSubscripts, ("[int, str]",), {}, ["int", "str"]),
            (nf.SplitSubscripts, ("[Dict[str, int], x]",), {}, ["Dict[str, int]", "x"]),
            (nf.SplitSubscripts, ("[]",), {}, []), (nf.SplitSubscripts, ("[a,]",), {}, ["a"]),
            (nf.SplitSubscripts, ("[a, ]",), {}, ["a", ""]), (nf.SplitSubscripts, ("x[a]",), {}, []),
            (nf.SplitSubscripts, ("x[a]", 1), {}, ["a"]), (nf.SplitSubscripts, ("",), {}, []),
            (nf.SplitSubscripts, ("[a, b]",), {"strip": False}, ["a", " b"]),
            (nf.SplitSubscripts, ("x[a, b]y", 1, -1), {}, ["a", "b"]),
            (nf.SplitSubscripts, ("[é, 'x,y']",), {}, ["é", "'x,y'"]),
            (nf.SplitArguments, ("(a, f(b, c), d='x,y')",), {}, ["a", "f(b, c)", "d='x,y'"]),
            (nf.SplitArguments, ("[a]",), {}, []), (nf.SplitArguments, ("(a]",), {}, []),
            (nf.SplitArguments, ("f(x)",), {"start": 1, "end": 99}, ["x"]),
        ]
        for func, args, kwargs, expected in cases:
            with self.subTest(func=func.__name__, args=args, kwargs=kwargs):
                self.assertEqual(func(*args, **kwargs), expected)
        for func in (nf.SplitSubscripts, nf.SplitArguments):
            for bad in (None, b"[a]"):
                with self.subTest(func=func.__name__, bad=bad), self.assertRaises(TypeError):
                    func(bad)

    def test_find_end_subscript(self):
        for text, expected in (("a[b][c]", 4), ("a[b]", 1), ("[1, 2]", 0), ("a[b].c", -1), ("f('[')[0]", 6),
                               ("", -1), ("é[x]", 1), ("a]", -1)):
            with self.subTest(text=text):
                self.assertEqual(nf.FindEndSubscript(text), expected)
        with self.assertRaises(AttributeError):
            nf.FindEndSubscript(None)

    def test_possibly_none_containers(self):
        self.assertEqual(nf.AppendToPossiblyNoneList(None, 1), [1])
        items = [0]
        self.assertIs(nf.AppendToPossiblyNoneList(items, 1), items)
        self.assertEqual(items, [0, 1])
        self.assertEqual(nf.AddToPossiblyNoneSet(None, 1), {1})
        found = {0}
        self.assertIs(nf.AddToPossiblyNoneSet(current_set=found, val=2), found)
        self.assertEqual(found, {0, 2})
        self.assertEqual(nf.UpdatePossiblyNoneSet(None, [1, 2, 1]), {1, 2})
        self.assertIs(nf.UpdatePossiblyNoneSet(found, (3,)), found)
        self.assertEqual(found, {0, 2, 3})

        class Log:
            def __init__(self):
                self.calls = []

            def append(self, v):
                self.calls.append(("append", v))

            def add(self, v):
                self.calls.append(("add", v))

        log = Log()
        self.assertIs(nf.AppendToPossiblyNoneList(log, 1), log)
        self.assertIs(nf.AddToPossiblyNoneSet(log, 2), log)
        self.assertEqual(log.calls, [("append", 1), ("add", 2)])
        with self.assertRaises(TypeError):
            nf.AddToPossiblyNoneSet(None, [])
        with self.assertRaises(AttributeError):
            nf.AppendToPossiblyNoneList(1, 1)


if __name__ == "__main__":
    unittest.main()
