"""Non-nested search and split, the step over one group or literal, and the
small string-literal and integer helpers."""
import unittest

from duderuro import _quickpath, namefacts as nf


class FindTest(unittest.TestCase):

    def test_find(self):
        # (text, to_find, args, kwargs, expected)
        cases = [
            ("f(a, b), c", ",", (), {}, 7),
            ("f(a, (b)) + c", ")", (2,), {}, 8),
            ("x = 'a,b', c", ",", (), {}, 9),
            ("x = b'abc'", "b", (), {}, 4),
            ("a), b", ",", (), {}, -1),
            ("a.b.c", ".", (), {"last": True}, 3),
            ("a.b.c", ".", (2,), {}, 3),
            ("a.b", "", (), {}, -1),
            ("é.x", ".", (), {}, 1),
            ("é.x".encode(), b".", (), {}, 2),
            ("é.x.é.y", ".", (), {"last": True}, 5),
            ("a.b.c", ".", (-2,), {}, 3),
            ("a.b.c", ".", (0, 3), {}, 1),
            ("a.b.c", ".", (0, 3), {"last": True}, 1),
            ("a[.]b.c", ".", (), {}, 5),
            ("(a, b)", "(", (), {}, 0),
            ('x = "a\\"b.c".d', ".", (), {}, 12),
            ("x = '''a.\nb'''.d", ".", (), {}, 14),
            ("a::b", "::", (), {}, 1),
            ("a::b", b"::", (), {}, 1),
            ("", ".", (), {}, -1),
        ]
        for text, find, args, kwargs, expected in cases:
            with self.subTest(text=text, find=find, args=args, kwargs=kwargs):
                self.assertEqual(nf.NonNestedFind(text, find, *args, **kwargs), expected)

    def test_find_in_anything_else_finds_nothing(self):
        self.assertEqual(nf.NonNestedFind(None, "."), -1)
        self.assertEqual(nf.NonNestedFind(3, "."), -1)

    def test_find_refuses_bad_search_text(self):
        class Sub(bytes):
            pass

        class SubStr(str):
            pass

        for text, find in ((b"a", None), ("a", 3), (b"a", Sub(b".")), (SubStr("a.b"), ".")):
            with self.subTest(text=text, find=find):
                with self.assertRaises(TypeError):
                    nf.NonNestedFind(text, find)

    def test_find_bytes(self):
        self.assertEqual(nf.NonNestedFindBytes(b"f(a, b), c", b","), 7)
        self.assertEqual(nf.NonNestedFindBytes(b"a.b.c", b".", -3, 100, True), 3)
        self.assertEqual(nf.NonNestedFindBytes(b"a.b.c", b".", start=3), 3)
        for args in ((None, b"."), (b"a", None)):
            with self.subTest(args=args):
                with self.assertRaisesRegex(TypeError, "expected bytes, NoneType found"):
                    nf.NonNestedFindBytes(*args)
        with self.assertRaises(TypeError):
            nf.NonNestedFindBytes("a.b", b".")


class SplitTest(unittest.TestCase):

    def test_split(self):
        cases = [
            (("a, (b, c), 'd,e'", ","), {"strip": True}, ["a", "(b, c)", "'d,e'"]),
            (("a,,b", ","), {}, ["a", "", "b"]),
            ((",a", ","), {}, ["", "a"]),
            (("a,b,", ","), {}, ["a", "b"]),
            ((",", ","), {}, [""]),
            (("", ","), {}, [""]),
            ((b"", b","), {}, [b""]),
            (("", ","), {"start": 3, "strip": True}, [""]),
            (("a,b", ",", 3), {}, []),
            (("a, b, ", ","), {"strip": True}, ["a", "b", ""]),
            (("é, ü ,x", ","), {"strip": True}, ["é", "ü", "x"]),
            (("é,ü,x", ",", 2), {}, ["ü", "x"]),
            (("a,b,c", ",", 0, -2), {}, ["a", "b"]),
            ((b" a ,b", b","), {"strip": True}, [b"a", b"b"]),
            ((b"a,b", ","), {}, [b"a", b"b"]),
            (("\u3000a\u3000,b", ","), {"strip": True}, ["a", "b"]),
            (("\x1ca\x1c,b", ","), {"strip": True}, ["a", "b"]),
            ((b"\x1ca,b", b","), {"strip": True}, [b"\x1ca", b"b"]),
        ]
        for args, kwargs, expected in cases:
            with self.subTest(args=args, kwargs=kwargs):
                self.assertEqual(nf.NonNestedSplit(*args, **kwargs), expected)

    def test_typed_splits(self):
        self.assertEqual(nf.NonNestedSplitUnicode("a,(b,c)", ",", 0, 100, False), ["a", "(b,c)"])
        self.assertEqual(nf.NonNestedSplitBytes(b"a, b", b",", 0, 100, True), [b"a", b"b"])
        self.assertEqual(nf._NonNestedSplitImpl("a.b", b".", 0, 3, False), ["a", "b"])
        for func, args in ((nf.NonNestedSplitUnicode, (b"a", ",", 0, 1, False)),
                           (nf.NonNestedSplitUnicode, ("a", b",", 0, 1, False)),
                           (nf.NonNestedSplitBytes, ("a", b",", 0, 1, False)),
                           (nf.NonNestedSplitUnicode, (None, ",", 0, 1, False))):
            with self.subTest(func=func.__name__, args=args):
                with self.assertRaises(TypeError):
                    func(*args)
        with self.assertRaises(TypeError):
            nf.NonNestedSplitUnicode("a", ",")  # all arguments required

    def test_bad_separators_and_texts(self):
        for sep in ("::", "", "é", b"\xff"):
            with self.subTest(sep=sep):
                with self.assertRaisesRegex(ValueError, r"sep must be a single ascii char with ord\(\) < 128"):
                    nf.NonNestedSplit("a::b", sep)
        for text, sep, exc in ((None, ",", TypeError), (3, ",", TypeError), ("a", None, TypeError),
                               ([1], ",", TypeError)):
            with self.subTest(text=text, sep=sep):
                with self.assertRaises(exc):
                    nf.NonNestedSplit(text, sep)

    def test_searcher_pool(self):
        nf.NonNestedSplit("a,b", ",")
        spare = nf._ObtainNonNestedSearch()
        self.assertIs(type(spare), _quickpath.CNonNestedSearch)
        other = nf._ObtainNonNestedSearch()
        self.assertIsNot(other, spare)  # the pool held one searcher
        nf._ReleaseNonNestedSearch(spare)
        self.assertIs(nf._ObtainNonNestedSearch(), spare)
        nf._ReleaseNonNestedSearch(None)
        self.assertIsNot(nf._ObtainNonNestedSearch(), spare)
        with self.assertRaises(TypeError):
            nf._ReleaseNonNestedSearch("not a searcher")
        # A searcher comes back from a split without its text.
        nf.NonNestedSplit("x,y", ",")
        back = nf._ObtainNonNestedSearch()
        self.assertEqual(back.FindNext(), -1)
        nf._ReleaseNonNestedSearch(back)

    def test_create_single_part(self):
        data = " é, x ".encode()
        self.assertEqual(nf._CreateSinglePart(data, 0, 3, True, True), "é")
        self.assertEqual(nf._CreateSinglePart(data, 0, 3, False, False), b" \xc3\xa9")
        self.assertEqual(nf._CreateSinglePart(data, 3, 2, True, False), "")
        for start, end in ((-1, 2), (0, len(data) + 1), (0, -1)):
            with self.subTest(start=start, end=end):
                with self.assertRaises(IndexError):
                    nf._CreateSinglePart(data, start, end, True, False)


class StepTest(unittest.TestCase):

    def test_next_non_nested_index(self):
        cases = [
            (b"(a(b))c", 0, 7, 6),
            (b"(a", 0, 2, 2),
            (b"(a(b))c", 6, 7, 7),
            (b"abc", 1, 3, 2),
            (b"abc", 3, 3, 3),
            (b"abc", 5, 3, 3),
            (b"x = f'{y}' + z", 5, 14, 10),
            (b"x = fr'\\{y}' + z", 6, 16, 12),
            (b"x = 'ab' + z", 4, 12, 8),
            (b"[a, 'b]c', d] + e", 0, 17, 13),
            (b"(a, 'b", 0, 6, 6),
            (b")a", 0, 2, 2),
        ]
        for text, pos, end, expected in cases:
            with self.subTest(text=text, pos=pos, end=end):
                self.assertEqual(nf._NonInlineNextNonNestedUtf8PtrIndex(text, pos, end), expected)

    def test_positions_are_checked_against_the_bytes(self):
        for pos, end in ((0, 4), (-1, 2), (0, -1), (2, 10)):
            with self.subTest(pos=pos, end=end):
                with self.assertRaises(IndexError):
                    nf._NonInlineNextNonNestedUtf8PtrIndex(b"(a)", pos, end)
        with self.assertRaises(TypeError):
            nf._NonInlineNextNonNestedUtf8PtrIndex("(a)", 0, 3)
        with self.assertRaises(TypeError):
            nf._NonInlineNextNonNestedUtf8PtrIndex(None, 0, 0)


class LiteralHelpersTest(unittest.TestCase):

    def test_find_string_end(self):
        self.assertEqual(nf.FindStringEnd("ab", 0), 0)
        self.assertEqual(nf.FindStringEnd("x = 'ab' + y", 4), 8)
        self.assertEqual(nf.FindStringEnd('x = """a"b""" + y', 4), 13)
        self.assertEqual(nf.FindStringEnd("'é' + y", 0), 3)
        self.assertEqual(nf.FindStringEnd("ab 'c'", -3), 6)
        with self.assertRaises(TypeError):
            nf.FindStringEnd(None, 0)
        with self.assertRaises(IndexError):
            nf.FindStringEnd("ab", 5)

    def test_count_prior_slashes(self):
        text = "a\\\\'"
        self.assertEqual(nf._CountPriorSlashesUnicode(text, 3), 2)
        self.assertEqual(nf._CountPriorSlashesUnicode(text, 1), 0)
        self.assertEqual(nf._CountPriorSlashesUnicode(text, 0), 0)
        self.assertEqual(nf._CountPriorSlashesUnicode(text, -4), 0)
        with self.assertRaisesRegex(ValueError, "text cannot be None"):
            nf._CountPriorSlashesUnicode(None, 1)
        with self.assertRaisesRegex(IndexError, "string index out of range"):
            nf._CountPriorSlashesUnicode(text, 5)

    def test_as_int(self):
        cases = [(("7",), 7), (("42",), 42), (("-5",), -5), (("x",), None), (("-",), None), (("",), None),
                 (("x", -1), -1), ((b"12",), 12), ((" 3 ",), 3), (("1_0",), 10), (("٣",), None), (("10" * 20,), int("10" * 20))]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(nf.AsInt(*args), expected)
        with self.assertRaises(TypeError):
            nf.AsInt(None)
        with self.assertRaisesRegex(ValueError, "Not bytes or unicode"):
            nf.AsInt(3.5)


if __name__ == "__main__":
    unittest.main()
