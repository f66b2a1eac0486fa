"""Unions written with "|", the types of values, literal hints and the
typing-module scopes of special forms."""
import contextlib
import sys
import unittest

from analysis_fakes import live_memo
from duderuro import namefacts
from hintreason_support import A, B, BUILTINS, TYPING, fake_engine, memo_factory, record, scope, support_for
from inference_fakes import assert_each_raises


def literal(cls_name, text):
    return record(namefacts.BuildLiteralInfo(cls_name, text), A)


class UnionSplitTest(unittest.TestCase):
    def setUp(self):
        self.support = support_for(fake_engine())

    def test_split(self):
        cases = (
            ("int | None", {}, ["int", "None"]),
            ("int | None", {"strip": False}, ["int ", " None"]),
            ("List|0|[int]", {}, None),
            ("List|0|[int] | Dict|1|[str, int]", {}, ["List|0|[int]", "Dict|1|[str, int]"]),
            ("Literal['a|b'] | int", {}, ["Literal['a|b']", "int"]),
            ("Callable[[int | str], None]", {}, None),
            ("int |", {}, ["int"]),
            (" | | ", {}, None),
            ("|int", {}, None),
            ("int", {}, None),
            ("", {}, None),
            ("a|b", {"start": 2, "end": 2}, None),
            ("a|b|c", {"start": 2}, ["b", "c"]),
            ("a|b|c", {"end": 3}, ["a", "b"]),
            ("a|b|c", {"start": -3}, ["b", "c"]),
            ("a|b|c", {"start": -100, "end": 100}, ["a", "b", "c"]),
            ("a | (b|c) | d", {}, ["a", "(b|c)", "d"]),
        )
        for text, kwargs, expected in cases:
            with self.subTest(text=text, kwargs=kwargs):
                self.assertEqual(self.support.SplitPossibleVbarUnion(text, **kwargs), expected)

    def test_next_bar(self):
        cases = (
            ("a|b", 0, 3, 1),
            ("a|b", 2, 3, -1),
            ("List|0| | x", 0, 11, 8),
            ("List|0|", 0, 7, -1),
            ("List|0|", 0, 6, 4),
            ("[a|b]|c", 0, 7, 5),
            ("a|b", 3, 1, -1),
        )
        for text, start, end, expected in cases:
            with self.subTest(text=text, start=start, end=end):
                self.assertEqual(self.support._FindNextUnionVbar(text, start, end), expected)

    def test_a_redefined_bar_finder_drives_the_split(self):
        from duderuro.hintreason import CTypingGenericSupport
        from hintreason_support import Manager

        class Commas(CTypingGenericSupport):
            def _FindNextUnionVbar(self, text, start, end):
                i = text.find(",", start, end)
                return i

        class Broken(CTypingGenericSupport):
            def _FindNextUnionVbar(self, text, start, end):
                raise KeyError("bar")

        self.assertEqual(Commas(fake_engine(), Manager()).SplitPossibleVbarUnion("a, b|c"), ["a", "b|c"])
        with self.assertRaises(KeyError):
            Broken(fake_engine(), Manager()).SplitPossibleVbarUnion("a|b")

    def test_bad_arguments(self):
        s = self.support
        for call, error in ((lambda: s.SplitPossibleVbarUnion(b"a|b"), TypeError),
                            (lambda: s.SplitPossibleVbarUnion(None), TypeError),
                            (lambda: s._FindNextUnionVbar(["a"], 0, 1), TypeError),
                            (lambda: s.SplitPossibleVbarUnion("a|b", 0, sys.maxsize + 1), OverflowError)):
            with self.assertRaises(error):
                call()


class ValueTypesTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.engine = fake_engine(self.memo)
        self.support = support_for(self.engine)

    def test_literal_hints(self):
        cases = (
            (literal("str", "'a'"), "Literal['a']"),
            (literal("bytes", "b'x'"), "Literal[b'x']"),
            (literal("int", "42"), "Literal[42]"),
            (literal("bool", "True"), "Literal[True]"),
            (literal("None", ""), "Literal[None]"),
            (literal("int", ""), None),
            (literal("float", "1.5"), None),
            (literal("str", "f'{x}'"), None),
            (record(b":cC", A), None),
        )
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertEqual(self.support._GetLiteralHintForSingle(single, None), expected)

    def test_types_of_values(self):
        cls = record(b":cC", A)
        typing_class = lambda name: namefacts.CreateSingleResolvedForClass(TYPING, name)
        builtin_class = lambda name: namefacts.CreateSingleResolvedForClass(BUILTINS, name)
        cases = (
            ({literal("str", "'a'")}, True, {typing_class("Literal['a']")}),
            ({literal("str", "'a'")}, False, {builtin_class("str|0|")}),
            ({literal("float", "1.5")}, True, {builtin_class("float|0|")}),
            ({cls}, True, {typing_class("Type|0|[(:u///work/fake/a.py :s C)]")}),
            ({cls}, False, {builtin_class("type")}),
            ({record(b":dA.f()", A)}, True, set()),
            ({literal("int", "1"), literal("int", "2")}, False, {builtin_class("int|0|")}),
        )
        for resolved, typing_semantics, expected in cases:
            with self.subTest(resolved=resolved, typing_semantics=typing_semantics):
                got = self.support.GetTypeOfResolved(resolved, None, typing_semantics)
                self.assertEqual({(r.ibytes, r.loc) for r in got}, {(r.ibytes, r.loc) for r in expected})

    def test_type_of_an_instance_is_its_class(self):
        instance = namefacts.CreateSingleResolvedForInstance(B, "C|0|")
        (got,) = self.support.GetTypeOfResolved({instance}, None)
        self.assertTrue(got.IsClass())
        self.assertEqual((got.loc, got.GetDefinedScopeName()), (B, "C|0|"))

    def test_special_form_scopes(self):
        terms = [scope(A).ExprIn("Foo"), scope(A).ExprIn("int")]
        cases = (
            ("Type", [], "Type|0|"),
            ("Type", terms, "Type|0|[(:u///work/fake/a.py :s Foo),int]"),
            ("Literal", [scope(A).ExprIn("'x'")], "Literal|0|['x']"),
        )
        for name, subscript_terms, expected in cases:
            with self.subTest(name=name, terms=subscript_terms):
                got = self.support.SpecialFormScope(name, subscript_terms, None)
                self.assertEqual((got.loc, got.name), (TYPING, expected))

    def test_bad_elements(self):
        s = self.support
        cases = (
            (lambda: s.GetTypeOfResolved({3}, None), TypeError, "Cannot convert int to"),
            (lambda: s.GetTypeOfResolved(frozenset(), None), TypeError, "Argument 'val_resolved'"),
            (lambda: s.SpecialFormScope("Type", [3], None), TypeError, "Cannot convert int to"),
            (lambda: s._GetLiteralHintForSingle(None, None), AttributeError, "'NoneType' object has no attribute"),
        )
        assert_each_raises(self, cases)


if __name__ == "__main__":
    unittest.main()
