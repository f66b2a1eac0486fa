"""Fully scoped names: expression text in an interned scope, the factories,
identity and order, the one-term tests, and leading location, scope and
module terms read into an explicit location and scope."""
import unittest

from analysis_fakes import FakeBuiltinModule, FakeFactory, live_memo
from duderuro import namefacts as nf
from duderuro.namefacts import CFullyScopedName, FullyScopedName, FullyScopedNameWithScope, Scope
from trelbase.location import CResourceLocation

LOC = CResourceLocation("file:///proj/names.py")
BUILTINS = CResourceLocation("file:///py/builtins.pyi")
TYPING = CResourceLocation("file:///py/typing.py")
THERE = CResourceLocation("file:/there/x y.py")


def fields(r):
    return r.loc, r.scope_name, r.name, r.type_hint


class FactoriesTest(unittest.TestCase):

    def test_for_scope_name(self):
        cases = [("", ("", "")), ("A", ("", "A")), ("A.B.C", ("A|0|.B|0|", "C")), ("A|1|.B|2|", ("A|1|", "B|2|"))]
        for scope_name, (scope, name) in cases:
            with self.subTest(scope_name=scope_name):
                r = nf.FullyScopedForScopeName(LOC, scope_name)
                self.assertEqual(fields(r), (LOC, scope, name, False))
                self.assertIs(r.scope, Scope(LOC, scope))

    def test_constructor_and_factory_agree(self):
        by_class = CFullyScopedName(LOC, "A.f", "x.y")
        by_factory = FullyScopedName(LOC, "A.f", "x.y")
        from_bytes = FullyScopedName(LOC, b"A.f", "x.y".encode())
        for r in (by_factory, from_bytes, CFullyScopedName(loc=LOC, scope_name="A.f", name=b"x.y")):
            with self.subTest(r=r):
                self.assertEqual(r, by_class)
                self.assertEqual(hash(r), hash(by_class))
                self.assertIsInstance(r.name, str)
        self.assertEqual(fields(by_class), (LOC, "A|0|.f|0|", "x.y", False))
        self.assertIs(by_class.scope, Scope(LOC, "A.f"))
        with self.assertRaises(TypeError):
            CFullyScopedName(LOC, "A", "x", False)
        with self.assertRaises(TypeError):
            CFullyScopedName(LOC, b"A", "x")  # the class takes the scope name as Scope does

    def test_with_scope(self):
        s = Scope(LOC, "A")
        r = FullyScopedNameWithScope(s, "T", True)
        self.assertEqual(fields(r), (LOC, "A|0|", "T", True))
        self.assertIs(r.scope, s)
        self.assertEqual(FullyScopedNameWithScope(scope=s, name="T").type_hint, False)
        for args in ((None, "x"), ("A", "x"), (s, b"x"), (s, 1)):
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    FullyScopedNameWithScope(*args)

    def test_replacing(self):
        r = FullyScopedName(LOC, "A", "x")
        hint = r.ReplaceTypeHint(True)
        same = r.ReplaceTypeHint(False)
        self.assertIsNot(same, r)
        self.assertEqual(same, r)
        self.assertEqual(fields(hint), (LOC, "A|0|", "x", True))
        renamed = hint.ReplaceName("y")
        self.assertEqual(fields(renamed), (LOC, "A|0|", "y", True))
        self.assertIs(renamed.scope, r.scope)
        with self.assertRaises(TypeError):
            r.ReplaceName(b"y")

    def test_fields_read_only(self):
        r = FullyScopedName(LOC, "A", "x")
        for name in ("loc", "scope_name", "name", "scope", "type_hint"):
            with self.subTest(name=name):
                with self.assertRaises(AttributeError):
                    setattr(r, name, None)


class IdentityTest(unittest.TestCase):

    def test_equality(self):
        r = FullyScopedName(LOC, "A", "x")
        cases = [(FullyScopedName(LOC, "A", "x"), True), (r.ReplaceTypeHint(True), False),
                 (FullyScopedName(LOC, "B", "x"), False), (FullyScopedName(THERE, "A", "x"), False),
                 (FullyScopedName(LOC, "A", "y"), False), ("x", False), (None, False), (Scope(LOC, "A"), False)]
        for other, equal in cases:
            with self.subTest(other=other):
                self.assertIs(r == other, equal)
                self.assertIs(r != other, not equal)

    def test_hash_of_the_four_fields(self):
        r = FullyScopedName(LOC, "A", "x", True)
        self.assertEqual(hash(r), hash((LOC, "A|0|", "x", True)))

    def test_order_is_a_conjunction(self):
        a, b = CResourceLocation("file:///a.py"), CResourceLocation("file:///b.py")
        low = FullyScopedName(a, "A", "a")
        cases = [
            (FullyScopedName(b, "B", "b", True), True),
            (FullyScopedName(b, "B", "b"), False),  # the flag must be less too
            (FullyScopedName(a, "B", "b", True), False),  # same location
            (FullyScopedName(b, "A", "b", True), False),
            (FullyScopedName(b, "B", "a", True), False),
        ]
        for other, less in cases:
            with self.subTest(other=other):
                self.assertIs(low < other, less)
                self.assertIs(other > low, less)
        hinted = low.ReplaceTypeHint(True)
        self.assertFalse(hinted < FullyScopedName(b, "B", "b", True))
        self.assertFalse(low < "z")
        with self.assertRaises(TypeError):
            low <= low
        with self.assertRaises(TypeError):
            FullyScopedName(None, "A", "a") < FullyScopedName(None, "B", "b")

    def test_repr(self):
        r = FullyScopedName(LOC, "A", "x")
        self.assertEqual(repr(r), "CFullyScopedName(CScope(file:///proj/names.py, 'A|0|'), 'x', type_hint=False)")
        self.assertTrue(repr(r.ReplaceTypeHint(True)).endswith("'x', type_hint=True)"))


class OneTermTest(unittest.TestCase):

    def test_subscripted_names(self):
        # text: (IsSubscriptedName, IsSubscriptedDottedName)
        cases = {"List[int]": (True, True), "List": (True, True), "a.b": (False, True), "f(x)": (False, False),
                 "List[int][str]": (False, True), "1[2]": (False, False), "a.b[1].c": (False, True),
                 "a.b(1)": (False, False), "a + b": (True, True), "+a": (False, False), "": (False, False)}
        for text, (subscripted, dotted) in cases.items():
            r = FullyScopedName(LOC, "m", text)
            with self.subTest(text=text):
                self.assertIs(r.IsSubscriptedName(), subscripted)
                self.assertIs(r.IsSubscriptedName(require_subscripts=True), subscripted)
                self.assertIs(r.IsSubscriptedDottedName(), dotted)
                self.assertIs(r.IsSubscriptedDottedName(True, True), dotted)

    def test_parts_and_one_term(self):
        r = FullyScopedName(LOC, "m", "a.b[1](x)")
        self.assertEqual(r.GetOneTermParts(), ["a", ".b", "[1]", "(x)"])
        self.assertTrue(r.IsOneTerm())
        broken = FullyScopedName(LOC, "m", "a.(b)")
        self.assertIsNone(broken.GetOneTermParts())
        self.assertFalse(broken.IsOneTerm())

    def test_as_scope(self):
        self.assertIsNone(FullyScopedName(LOC, "mod", "a.b").GetAsScope())
        self.assertIs(FullyScopedName(LOC, "mod", "List[int]").GetAsScope(), Scope(LOC, "mod.List[int]"))
        self.assertIs(FullyScopedName(LOC, "mod", "List").GetAsScope(), Scope(LOC, "mod.List"))

    def test_operations_reach_python_overrides(self):
        class Parted(CFullyScopedName):
            def GetOneTermParts(self):
                return ["x", "[y]"]

        r = Parted(LOC, "m", "not one term at all")
        self.assertTrue(r.IsOneTerm())
        self.assertTrue(r.IsSubscriptedName())
        self.assertIs(r.GetAsScope(), Scope(LOC, "m.not one term at all"))
        self.assertEqual(CFullyScopedName.GetOneTermParts(r), ["not one term at all"])


    def test_as_scope_of_a_half_made_object(self):
        for value in (True, -1, 2):
            cls = type("Sub", (CFullyScopedName,), {"IsSubscriptedName": lambda self, *args, v=value: v})
            with self.subTest(value=value):
                with self.assertRaises(TypeError):
                    cls.__new__(cls).GetAsScope()
                self.assertIs(cls(LOC, "m", "List").GetAsScope(), Scope(LOC, "m.List"))
        self.assertIsNone(type("No", (CFullyScopedName,), {"IsSubscriptedName": lambda self, *a: 0})(
            LOC, "m", "List").GetAsScope())

class UnwrapAndPopPrefixesTest(unittest.TestCase):

    def setUp(self):
        self.factory = FakeFactory(builtin_mod=FakeBuiltinModule(BUILTINS), typing_locs=[TYPING])

    def unwrap(self, text, scope="m", type_hint=False):
        return FullyScopedName(LOC, scope, text, type_hint).UnwrapAndPopPrefixes()

    def test_nothing_applies(self):
        for text in ("foo", "(a, b)", "(a) + (b)", ":y", "ab", ":a0 f", ":a1", "()"):
            with self.subTest(text=text):
                r = FullyScopedName(LOC, "m", text)
                self.assertIs(r.UnwrapAndPopPrefixes(), r)

    def test_parentheses_removed(self):
        for text in ("(foo)", "((foo))", "( foo )"):
            for type_hint in (False, True):
                with self.subTest(text=text, type_hint=type_hint):
                    r = self.unwrap(text, type_hint=type_hint)
                    self.assertEqual(fields(r), (LOC, "m|0|", "foo", False))

    def test_leading_terms(self):
        url = nf.EncodeUrl(THERE.fUrl).decode()
        # text: (location, scope name, name)
        cases = {
            ":sOther rest": (LOC, "Other|0|", "rest"),
            ":u%s :sOther rest" % url: (THERE, "Other|0|", "rest"),
            ":sOther :u%s rest" % url: (THERE, "Other|0|", "rest"),
            ":u%s rest" % url: (THERE, "m|0|", "rest"),
            ":sOther :B:cC()": (BUILTINS, "", ":cC()"),
            ":sOther :T:cList()": (TYPING, "", ":cList()"),
            ":B:sOther :cC()": (BUILTINS, "Other|0|", ":cC()"),  # a later term overrides
            "(:sOther rest)": (LOC, "Other|0|", "rest"),
            ":y().List[int]": (LOC, "m|0|", ":y().List[int]"),  # a location already: kept
            ":tint|0|: 3": (LOC, "m|0|", ":tint|0|: 3"),
            ":cC()": (LOC, "m|0|", ":cC()"),
        }
        with live_memo(self.factory):
            for text, expected in cases.items():
                with self.subTest(text=text):
                    r = self.unwrap(text, type_hint=True)
                    self.assertEqual(fields(r), expected + (False,))
                    self.assertIs(r.scope, Scope(expected[0], expected[1]))
            # Through the terms, even with none popped: a new record.
            r = FullyScopedName(LOC, "m", ":cC()")
            self.assertIsNot(r.UnwrapAndPopPrefixes(), r)

    def test_without_a_location(self):
        url = nf.EncodeUrl(THERE.fUrl).decode()
        cases = {
            ":y().List[int]": (TYPING, "", ":yList[int]"),
            ":Y().Dict[str, ().Any]": (TYPING, "", ":YDict[str, ().Any]"),
            ":sOther :y().List": (TYPING, "", ":yList"),
            ":y()List": (None, "m|0|", ":y()List"),
            ":tint|0|: 3": (BUILTINS, "", ":tint|0|: 3"),
            ":sOther :tstr|0|:": (BUILTINS, "", ":tstr|0|:"),
            ":u%s :y().List" % url: (THERE, "m|0|", ":y().List"),
            ":cC()": (None, "m|0|", ":cC()"),
        }
        with live_memo(self.factory):
            for text, expected in cases.items():
                with self.subTest(text=text):
                    r = FullyScopedName(None, "m", text).UnwrapAndPopPrefixes()
                    self.assertEqual(fields(r), expected + (False,))

    def test_memo_asked_and_unknown_modules(self):
        unknown = FakeFactory()
        with live_memo(unknown):
            r = self.unwrap(":B:cC()")
            self.assertEqual(fields(r), (None, "", ":cC()", False))
            self.assertEqual(unknown.calls["FindBuiltinMod"], 1)
            r = FullyScopedName(None, "m", ":tstr|0|:").UnwrapAndPopPrefixes()
            self.assertEqual(fields(r), (None, "", ":tstr|0|:", False))
            self.assertEqual(unknown.calls["FindBuiltinMod"], 2)  # asked again: none known
        with live_memo(self.factory):
            for _ in range(3):
                self.unwrap(":B:cC()")
                self.unwrap(":T:cC()")
            self.assertEqual(self.factory.calls["FindBuiltinMod"], 1)
            self.assertEqual(self.factory.calls["GetTypingLocations"], 1)

    def test_without_an_environment(self):
        # GetLocCache's memo of its own knows no module.
        r = self.unwrap(":T:cList()")
        self.assertEqual(fields(r), (None, "", ":cList()", False))

    def test_errors_pass_through(self):
        with live_memo(self.factory):
            with self.assertRaises(ValueError):
                self.unwrap(":u/bad%zz.py rest")
        with self.assertRaises(AttributeError):
            FullyScopedName(LOC, "m", None).UnwrapAndPopPrefixes()


if __name__ == "__main__":
    unittest.main()
