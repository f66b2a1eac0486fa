"""Scope names: their format, structure (parts, parent, leaf, joins, the
instance and class forms) and suffixes (index and subscripts)."""
import contextlib
import io
import sys
import unittest

from duderuro import namefacts as nf
from trelbase.location import CResourceLocation


class FormatTest(unittest.TestCase):

    def test_constants(self):
        self.assertEqual((nf.kModuleScopeName, nf.kScopeNameSep, nf.kScopeIndexSep, nf.kWildcardScope),
                         ("", ".", "|", "*"))
        self.assertEqual((nf.kDefLineScopeName, nf._kDotLineScopeName, nf.kPackageDirScope), ("<def>", ".<def>", "<dir>"))
        self.assertEqual((nf.kClassInstanceSuffix, nf.kClassInstanceSuffixAsStr), (b":", ":"))

    def test_special_names_are_names_of_their_own(self):
        self.assertEqual(nf.SplitScopeNames(""), [""])
        self.assertIsNone(nf.ParentScopeName(""))
        self.assertEqual(nf.SplitScopeNames("*"), ["*"])
        self.assertEqual(nf.ParentScopeName("*"), "")
        self.assertEqual(nf.EnsureScopeNameIndicies("*"), "*|0|")

    def test_dots_and_bars_inside_subscripts(self):
        self.assertEqual(nf.SplitScopeNames("Dict[str, Literal['a.b']]"), ["Dict[str, Literal['a.b']]"])
        self.assertEqual(nf.SplitScopeNames("x.Dict[str, int|None]"), ["x", "Dict[str, int|None]"])
        self.assertEqual(nf.EnsureScopeNameIndicies("x.Dict[str, int|None]"), "x|0|.Dict[str, int|None]")
        self.assertFalse(nf.LeafScopeNameHasIndex("Dict[int|str]"))

    def test_instance_suffix_after_index_and_subscripts(self):
        self.assertEqual(nf.AppendScopeSuffixes("List:", 3, "[int]"), "List|3|[int]:")
        self.assertEqual(nf.SplitScopeNameFromSuffixes("List|3|[int]:"), ("List:", 3, "[int]"))


class StructureTest(unittest.TestCase):

    def test_parts_parent_and_leaf(self):
        # name: (parts, parent, leaf, (parent, leaf))
        cases = {
            "f": (["f"], "", "f", ("", "f")),
            "C|0|.f|0|": (["C|0|", "f|0|"], "C|0|", "f|0|", ("C|0|", "f|0|")),
            "List|0|[int].pop": (["List|0|[int]", "pop"], "List|0|[int]", "pop", ("List|0|[int]", "pop")),
            "a.b[x.y]": (["a", "b[x.y]"], "a", "b[x.y]", ("a", "b[x.y]")),
            "m.C|0|:": (["m", "C|0|:"], "m", "C|0|:", ("m", "C|0|:")),
            "a.<def-line-f>|0|": (["a", "<def-line-f>|0|"], "a", "<def-line-f>|0|", ("a", "<def-line-f>|0|")),
            "a.": (["a"], "a", "a", ("", "a")),
            "a..b": (["a", "", "b"], "a.", "b", ("a.", "b")),
            "x = 'a.b'.c": (["x = 'a.b'", "c"], "x = 'a.b'", "c", ("x = 'a.b'", "c")),
        }
        for name, (parts, parent, leaf, pair) in cases.items():
            with self.subTest(name=name):
                self.assertEqual(nf.SplitScopeNames(name), parts)
                self.assertEqual(nf.ParentScopeName(name), parent)
                self.assertEqual(nf.ParentScopeName(name, True), parent)
                self.assertEqual(nf.ParentScopeName(name, skip_if_def=False), parent)
                self.assertEqual(nf.LeafScopeName(name), leaf)
                self.assertEqual(nf.ParentAndLeafScopeNames(name), pair)

    def test_module_scope(self):
        self.assertIsNone(nf.ParentScopeName(""))
        self.assertEqual(nf.LeafScopeName(""), "")
        self.assertEqual(nf.ParentAndLeafScopeNames(""), (None, ""))
        self.assertEqual(nf.SplitScopeNames(""), [""])

    def test_bytes_in_str_out(self):
        cases = [
            (nf.ParentScopeName, b"a.b", "a"),
            (nf.SplitScopeNames, b"a.b", ["a", "b"]),
            (nf.LeafScopeName, "é.ü".encode(), "ü"),
            (nf.ParentAndLeafScopeNames, b"a.b", ("a", "b")),
            (nf.GetInstanceNameForClass, b"List|0|", "List|0|:"),
            (nf.GetClassForInstanceName, b":iList|0|", "List|0|"),
        ]
        for func, arg, expected in cases:
            with self.subTest(func=func.__name__):
                result = func(arg)
                self.assertEqual(result, expected)

    def test_joins(self):
        self.assertEqual(nf.JoinTwoScopeNames("", "f"), "f")
        self.assertEqual(nf.JoinTwoScopeNames("C|0|", ""), "C|0|")
        self.assertEqual(nf.JoinTwoScopeNames("C|0|", "f|0|"), "C|0|.f|0|")
        self.assertEqual(nf.JoinTwoScopeNames(b"a", b"b"), "a.b")
        self.assertEqual(nf.JoinScopeNames("", "b", "c"), "b.c")
        self.assertEqual(nf.JoinScopeNames("a", "", "c"), "a..c")
        self.assertEqual(nf.JoinScopeNames("a", "b"), "a.b")
        one = b"x.y"
        self.assertIs(nf.JoinScopeNames(one), one)
        with self.assertRaises(TypeError):
            nf.JoinScopeNames("a", b"b", "c")
        with self.assertRaises(TypeError):
            nf.JoinScopeNames("a", "b", sep=".")

    def test_instance_and_class_forms(self):
        self.assertEqual(nf.GetInstanceNameForClass("List|0|"), "List|0|:")
        self.assertEqual(nf.GetInstanceNameForClass(""), ":")
        for inst in ("List|0|:", ":iList|0|"):
            self.assertEqual(nf.GetClassForInstanceName(inst), "List|0|")
        self.assertEqual(nf.GetClassForInstanceName("List|0|"), "List|0")  # the last character goes regardless
        self.assertEqual(nf.GetClassForInstanceName("Cé"), "C")

    def test_single_name_token_and_stub_locations(self):
        for text, expected in (("foo", True), (" foo", False), ("a.b", False), ("foo ", False), ("1", False),
                               ("é", True), (b"x", True), ("", False)):
            with self.subTest(text=text):
                self.assertIs(nf.IsSingleNameToken(text), expected)
        self.assertTrue(nf.IsPyiFileloc(CResourceLocation("file:///a/b.pyi")))
        self.assertFalse(nf.IsPyiFileloc(CResourceLocation("file:///a/b.py")))

    def test_bad_arguments(self):
        for func in (nf.SplitScopeNames, nf.ParentScopeName, nf.LeafScopeName, nf.ParentAndLeafScopeNames,
                     nf.GetInstanceNameForClass, nf.GetClassForInstanceName):
            with self.subTest(func=func.__name__):
                with self.assertRaises(TypeError):
                    func(None)
                with self.assertRaisesRegex(ValueError, "Not bytes or unicode: 5"):
                    func(5)
        with self.assertRaises(TypeError):
            nf.JoinTwoScopeNames(None, "a")
        with self.assertRaises(TypeError):
            nf.JoinTwoScopeNames("a", None)
        with self.assertRaises(TypeError):
            nf.ParentScopeName()
        with self.assertRaises(TypeError):
            nf.ParentScopeName("a", False, 3)


class SuffixTest(unittest.TestCase):

    def test_ensure_indices(self):
        cases = {
            "": "",
            "a.b": "a|0|.b|0|",
            "a.List[int]": "a|0|.List|0|[int]",
            "a.C:": "a|0|.C|0|:",
            "C|3|.f": "C|3|.f|0|",
            "x.Dict[str, int|None]": "x|0|.Dict[str, int|None]",
            "a..b": "a|0|..b|0|",
            ":iC": "C|0|:",
        }
        for name, expected in cases.items():
            with self.subTest(name=name):
                self.assertEqual(nf.EnsureScopeNameIndicies(name), expected)
        same = "C|0|.f|0|"
        self.assertIs(nf.EnsureScopeNameIndicies(same), same)
        made = nf.EnsureScopeNameIndicies("p.q" + "r")
        self.assertIs(made, sys.intern("p|0|.qr|0|"))
        with self.assertRaises(TypeError):
            nf.EnsureScopeNameIndicies(b"a")

    def test_append_suffixes(self):
        cases = [
            (("a.b", 2, "[int]"), "a|0|.b|2|[int]"),
            (("a.b:", 2, None), "a|0|.b|2|:"),
            (("", 5, None), ""),
            (("a.b", "3", None), "a|0|.b|3|"),
            ((b"a.b", 3, b"[x]"), "a|0|.b|3|[x]"),
            (("List", 0, "[Dict[a, b]]"), "List|0|[Dict[a, b]]"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(nf.AppendScopeSuffixes(*args), expected)
        self.assertIs(nf.AppendScopeSuffixes("m", 1, "[T]"), sys.intern("m|1|[T]"))

    def test_append_suffixes_writes_the_index_as_str_does(self):
        # Ints of every size and sign, an int subclass and a str index.
        for index in (0, 7, -3, 2**63 - 1, -2**63, 2**63, -10**30, True, False, "12"):
            with self.subTest(index=index):
                self.assertEqual(nf.AppendScopeSuffixes("f", index, None), "f|%s|" % (index,))
                self.assertEqual(nf.AppendScopeSuffixes("C.f", index, "[T]"), "C|0|.f|%s|[T]" % (index,))

    def test_append_index_and_subscripts(self):
        self.assertEqual(nf.AppendScopeIndex("a.List[int]", 1), "a|0|.List|1|[int]")
        self.assertEqual(nf.AppendScopeIndex("f", 2), "f|2|")
        self.assertEqual(nf.AppendScopeIndex("", 2), "")
        self.assertEqual(nf.AppendScopeIndex("a.C:", 4), "a|0|.C:|4|")  # the leaf is used as it is
        self.assertEqual(nf.AppendScopeSubscripts("List|0|", "[int]"), "List|0|[int]")
        with self.assertRaises(TypeError):
            nf.AppendScopeIndex(b"f", 1)

    def test_split_from_suffixes(self):
        cases = {
            "a|0|.List|3|[int]": ("a|0|.List", 3, "[int]"),
            "List|3|[int]:": ("List:", 3, "[int]"),
            "f|12|": ("f", 12, None),
            "x": ("x", 0, None),
            "": ("", 0, None),
            "Dict[str, Literal['a.b']]": ("Dict", 0, "[str, Literal['a.b']]"),
            "a|0|.b|": ("a|0|.b|", 0, None),
            "f| 7 |": ("f", 7, None),
            "f|1_0|": ("f", 10, None),
            b"f|1|": ("f", 1, None),
        }
        for name, expected in cases.items():
            with self.subTest(name=name):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    result = nf.SplitScopeNameFromSuffixes(name)
                self.assertEqual(result, expected)
                self.assertEqual(out.getvalue(), "")
                self.assertIs(result[0], sys.intern(result[0]))

    def test_invalid_index_is_reported_and_taken_as_0(self):
        for name in ("f|x|", "f|é|", "f|1 2|"):
            with self.subTest(name=name):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    self.assertEqual(nf.SplitScopeNameFromSuffixes(name), ("f", 0, None))
                self.assertEqual(out.getvalue(), "Invalid name passed to SplitScopeNameFromSuffixes: %s\n" % name)

    def test_one_digit_character_index(self):
        # A one-character index is any character str.isdigit() accepts.
        self.assertEqual(nf.SplitScopeNameFromSuffixes("f|\u0661|"), ("f", 0x661 - 48, None))

    def test_strip_subscripts_from_leaf(self):
        cases = {"a.List|1|[int]": "a|0|.List|1|", "List[int]:": "List|0|:", "f": "f|0|", "x.C|2|": "x|0|.C|2|"}
        for name, expected in cases.items():
            with self.subTest(name=name):
                self.assertEqual(nf.StripSubscriptsFromLeafScopeName(name), expected)
        with self.assertRaises(TypeError):
            nf.StripSubscriptsFromLeafScopeName(b"a")

    def test_is_single_scope_name(self):
        cases = {
            "f": True, "f|0|": True, "List|0|[int]": True, "List[dict[str, int]]": True, " f": True, "": True,
            "f |0|": False, "f|x|": False, "f|0|x": False, "a.b": False, "C:": False, "List[int]x": False,
            "List[int][str]": False, "<def>": False, b"f|3|": True, "f|": False, "f[": False,
        }
        for text, expected in cases.items():
            with self.subTest(text=text):
                self.assertIs(nf.IsSingleScopeName(text), expected)
        with self.assertRaises(ValueError):
            nf.IsSingleScopeName(3)
        with self.assertRaises(TypeError):
            nf.IsSingleScopeName(None)

    def test_remove_all_suffixes_and_indices(self):
        cases = [
            (nf.RemoveAllScopeSuffixes, "a|0|.List|3|[int]", False, "a.List"),
            (nf.RemoveAllScopeSuffixes, "a|0|.C|0|:", False, "a.C:"),
            (nf.RemoveAllScopeSuffixes, "not a name", True, "not a name"),
            (nf.RemoveAllScopeSuffixes, "f|2|", True, "f"),
            (nf.RemoveAllScopeSuffixes, "", False, ""),
            (nf.RemoveAllScopeIndicies, "a|0|.List|3|[int]", False, "a.List[int]"),
            (nf.RemoveAllScopeIndicies, "m|0|.List|3|[int]:", False, "m.List[int]:"),
            (nf.RemoveAllScopeIndicies, "a|0|.<def>", True, "a|0|.<def>"),
            (nf.RemoveAllScopeIndicies, b"a|0|.b|1|", False, "a.b"),
            (nf.RemoveAllScopeIndicies, "", True, ""),
        ]
        for func, name, validate, expected in cases:
            with self.subTest(func=func.__name__, name=name):
                self.assertEqual(func(name, validate=validate), expected)
        unchanged = "a.b"
        self.assertIs(nf.RemoveAllScopeIndicies(unchanged), unchanged)

    def test_remove_all_indices_joins_through_the_module(self):
        seen = []
        real = nf.JoinScopeNames

        def spy(*names):
            seen.append(names)
            return real(*names)

        nf.JoinScopeNames = spy
        try:
            self.assertEqual(nf.RemoveAllScopeIndicies("a|0|.b|1|"), "a.b")
            nf.JoinScopeNames = lambda *names: 42
            with self.assertRaises(TypeError):
                nf.RemoveAllScopeIndicies("a|0|.b|1|")
        finally:
            nf.JoinScopeNames = real
        self.assertEqual(seen, [("a", "b")])

    def test_leaf_tests_and_surrounded(self):
        for name, index, subscripts in (("a.f|0|", True, False), ("f|0|.g", False, False),
                                        ("Dict[int|str]", False, True), ("a.List[int]", False, True),
                                        ("List[int]:", False, False), ("", False, False)):
            with self.subTest(name=name):
                self.assertIs(nf.LeafScopeNameHasIndex(name), index)
                self.assertIs(nf.LeafScopeNameHasSubscripts(name), subscripts)
        self.assertTrue(nf.IsSurrounded("(a)", "(", ")"))
        self.assertFalse(nf.IsSurrounded("(", "(", ")"))
        self.assertTrue(nf.IsSurrounded(b"[x]", 91, 93))
        self.assertFalse(nf.IsSurrounded("(a]", "(", ")"))
        with self.assertRaises(TypeError):
            nf.IsSurrounded(None, "(", ")")


class UndecodablePartsTest(unittest.TestCase):
    """Scope names in bytes whose parts are not UTF-8: the decoding error of
    the first part, never a second part decoded with it pending."""

    def test_each_function_raises_the_decoding_error(self):
        loc = CResourceLocation("file:///proj/pkg/mod.py")
        calls = [
            ("ParentAndLeafScopeNames", lambda b: nf.ParentAndLeafScopeNames(b)),
            ("DefLineScope", lambda b: nf.DefLineScope(b)),
            ("FullyScopedForScopeName", lambda b: nf.FullyScopedForScopeName(loc, b)),
            ("SplitScopeNameFromSuffixes", lambda b: nf.SplitScopeNameFromSuffixes(b)),
            ("HasSubscripts", lambda b: nf.SingleResolvedInfo(b":y" + b, loc, "", None).HasSubscripts()),
            ("GetFullyScopedSubscripts",
             lambda b: nf.SingleResolvedInfo(b":y" + b, loc, "", None).GetFullyScopedSubscripts()),
        ]
        names = [b"\xff.\xfe", b"\xff[\xfe]", b"\xff|1|[\xfe]", b"A.\xff.\xfe[\xfd]", b"\xc3.\xe2\x82"]
        for label, call in calls:
            for name in names:
                with self.subTest(call=label, name=name), self.assertRaises(UnicodeDecodeError):
                    call(name)

if __name__ == "__main__":
    unittest.main()
