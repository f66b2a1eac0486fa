"""Display text of type hints: the members of a union hint, the own name of a
named-tuple type and the display form of a generic type's subscripts. The
deduction engine, its typing support and the resolved symbols' display
names are fakes here: no record of this system offers GetDisplayName."""
import unittest

import singleton
from analysis_fakes import FakeAnalysisManager, FakeRegistry, bound_memo
from duderuro import namefacts as nf
from duderuro.namefacts import (CreateSingleResolvedForClass, CreateSingleResolvedForInstance, SingleResolvedInfo,
                                SplitUnionTypeHint, _GetDisplaySubscripts, _GetNamedTupleDisplayName)
from trelbase.location import CResourceLocation

LOC = CResourceLocation("file:///proj/display.py")
TYPING = CResourceLocation("file:///py/typing.py")


class SplitUnionTypeHintTest(unittest.TestCase):

    def test_members(self):
        cases = [("List|0|[int]", ["List|0|[int]"]), ("Tuple|1|", ["Tuple|1|"]), ("int |0", ["int", "0"]),
                 ("int | str|None", ["int", "str", "None"]), ("List|0|[int]|None", ["List|0|[int]", "None"]),
                 ("a.B|3|.C", ["a.B|3|.C"]), ("Dict[str, int | None]", ["Dict[str, int | None]"]),
                 ("Union[int, str]", ["Union[int, str]"]), ("int", ["int"]), ("", [""]),
                 ("int | None", ["int", " None"]), ("Literal['a|b'] | int", ["Literal['a|b']", " int"]),
                 ("|0|", ["", "0"]), ("f(a|b)|g", ["f(a|b)", "g"])]
        for hint, expected in cases:
            with self.subTest(hint=hint):
                self.assertEqual(SplitUnionTypeHint(hint), expected)
        self.assertEqual(SplitUnionTypeHint(hint="a|b"), ["a", "b"])

    def test_argument_types(self):
        with self.assertRaisesRegex(TypeError, "object of type 'NoneType' has no len()"):
            SplitUnionTypeHint(None)
        for bad in (b"int", 3):
            with self.subTest(bad=bad):
                with self.assertRaisesRegex(TypeError, r"Argument 'hint' has incorrect type \(expected str"):
                    SplitUnionTypeHint(bad)

        class Text(str):
            pass

        with self.assertRaises(TypeError):
            SplitUnionTypeHint(Text("int"))


class NamedTupleDisplayNameTest(unittest.TestCase):

    def setUp(self):
        self.memo, _ = bound_memo(typing_locs=[TYPING])

    def display(self, single):
        found, kind = _GetNamedTupleDisplayName(single, self.memo)
        return (None if found is None else (found.loc, found.scope_name, found.name)), kind

    def test_named_tuples(self):
        name = "NamedTuple|0|['Point', ['x', 'y']]"
        self.assertEqual(self.display(CreateSingleResolvedForClass(TYPING, name)), ((TYPING, "", "Point"), 99))
        # an instance record is read in its class's scope
        self.assertEqual(self.display(CreateSingleResolvedForInstance(TYPING, name)), ((TYPING, name, "Point"), 105))
        hint = SingleResolvedInfo(b":yNamedTuple[('P'), []]", TYPING, "f", None)
        self.assertEqual(self.display(hint), ((TYPING, "f|0|", "P"), 105))

    def test_not_named_tuples(self):
        cases = [(CreateSingleResolvedForClass(TYPING, "NamedTuple|0|"), (None, 99)),
                 (CreateSingleResolvedForClass(TYPING, "Other|0|['P']"), (None, 99)),
                 (CreateSingleResolvedForClass(TYPING, "NamedTuple|0|[]"), (None, 99)),
                 (SingleResolvedInfo(b":n1", TYPING, "", None), (None, None)),
                 (CreateSingleResolvedForClass(LOC, "NamedTuple|0|['P']"), (None, None))]
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertEqual(self.display(single), expected)

    def test_first_item_not_a_string_literal(self):
        found, kind = _GetNamedTupleDisplayName(CreateSingleResolvedForClass(TYPING, "NamedTuple|0|[Point]"),
                                                self.memo)
        self.assertEqual((found.loc, found.scope_name, found.name, kind), (TYPING, "", None, 99))


class FakeName:
    def __init__(self, name):
        self.name = name


class FakeSymbol:
    def __init__(self, display):
        self.display = display

    def GetDisplayName(self, flag):
        assert flag is True
        return self.display


class FakeTypingSupport:
    def __init__(self, anything):
        self.anything = set(anything)
        self.asked = []

    def IsAnything(self, fully_scoped, ctx):
        self.asked.append((fully_scoped.name, ctx))
        return fully_scoped.name in self.anything


class FakeDeducer:
    """Resolves names from a table; counts the contexts it makes."""

    def __init__(self, anything=("Any", "T"), table=None):
        self._fTypingGenericSupport = FakeTypingSupport(anything)
        self.table = dict(table or {})
        self.contexts = 0
        self.resolved = []

    def NewContext(self):
        self.contexts += 1
        return ("ctx", self.contexts)

    def Resolve(self, fully_scoped, ctx):
        self.resolved.append((fully_scoped.loc, fully_scoped.scope_name, fully_scoped.name, ctx))
        return self.table.get(fully_scoped.name, set())


class DisplaySubscriptsTest(unittest.TestCase):

    def run_with(self, deducer, *args, **kwargs):
        mgr = FakeAnalysisManager()
        mgr.fDeducer = deducer
        saved = singleton.GetSingletons
        singleton.GetSingletons = FakeRegistry(mgr).GetSingletons
        try:
            return _GetDisplaySubscripts(*args, **kwargs)
        finally:
            singleton.GetSingletons = saved

    def test_all_any_drops_the_subscripts(self):
        for subscripts in ("[Any]", "[T]", "[Any, T]", "[]", "[ Any ,  Any ]"):
            with self.subTest(subscripts=subscripts):
                self.assertEqual(self.run_with(FakeDeducer(), subscripts, LOC, "f"), "")

    def test_members_resolved_to_display_names(self):
        deducer = FakeDeducer(table={"int": [FakeSymbol((FakeName("builtins.int"), "ignored"))]})
        self.assertEqual(self.run_with(deducer, "[Any, int]", LOC, "f|0|"), "[Any, builtins.int]")
        self.assertEqual(deducer.contexts, 1)
        self.assertEqual(deducer.resolved, [(LOC, "f|0|", "int", ("ctx", 1))])
        self.assertEqual(self.run_with(FakeDeducer(), "[Any, Ghost]", LOC, "", loc_cache=None), "[Any, Ghost]")
        self.assertEqual(self.run_with(FakeDeducer(), "[(Ghost), Dict[str, T]]", LOC, ""), "[Ghost, Dict[str, T]]")

    def test_display_name_must_be_a_pair(self):
        for display, error in (((FakeName("a"),), ValueError), ((1, 2, 3), ValueError), (None, TypeError)):
            with self.subTest(display=display):
                deducer = FakeDeducer(table={"int": [FakeSymbol(display)]})
                with self.assertRaises(error):
                    self.run_with(deducer, "[int]", LOC, "")

    def test_display_text_must_be_str(self):
        deducer = FakeDeducer(table={"int": [FakeSymbol((FakeName(3), None))]})
        with self.assertRaises(TypeError):
            self.run_with(deducer, "[int]", LOC, "")

    def test_no_engine(self):
        with self.assertRaises(AttributeError):
            self.run_with(None, "[int]", LOC, "")


if __name__ == "__main__":
    unittest.main()
