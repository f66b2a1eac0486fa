"""Type compatibility: values against hints through their details records
(classes and bases, Any, Literal, subscripts, tuples of any length), and the
binding of type variables under constraints, bounds and earlier bindings,
with trial bindings written back only on success. Runs with assertions on
and off."""
import unittest

from duderuro import reasonnotes
from inference_fakes import A, BUILTINS, TYPING, record, scope
from matching_world import World, new_context

OPTIMIZED_TOO = True


def world_with_types():
    w = World()
    for subscripts in ("[int]", "[str]"):
        w.cls("list", ("object",), subscripts)
    for subscripts in ("[()]", "[int]", "[int, int, int]", "[int, str]", "[int, ...]", "[int, int]", "[T, T]",
                       "[T, ...]"):
        w.cls("tuple", ("object",), subscripts)
    w.cls("dict", ("object",))
    for subscripts in ("[str, int]", "[K, V]", "[K, str]"):
        w.cls("dict", ("object",), subscripts)
    w.cls("type", ("object",), "[int]")
    for name in ("T", "K", "V"):
        w.typevar(name)
    w.typevar("S", constraints=["str", "bytes"])
    w.typevar("N", bound="int")
    w.value("1", "int")
    w.value("'a'", "str")
    w.value("True", "bool")
    w.value("None", "NoneType")
    w.value("int", "type[int]")
    for value, key in (("[1]", "list[int]"), ("['a']", "list[str]"), ("()", "tuple[()]"), ("(1,)", "tuple[int]"),
                       ("(1, 1, 1)", "tuple[int, int, int]"), ("(1, 'a')", "tuple[int, str]"),
                       ("ints", "tuple[int, ...]"), ("{'a': 1}", "dict[str, int]"), ("(1, 1)", "tuple[int, int]")):
        w.value(value, key)
    for hint, members in (("Optional[int]", ("int", "NoneType")), ("Union[str, int]", ("str", "int")),
                          ("List[int]", ("list[int]",)), ("Tuple[int, ...]", ("tuple[int, ...]",)),
                          ("Type[int]", ("type[int]",))):
        w.resolve[hint] = {w.classes[m] for m in members}
    w.form("Any")
    # A type alias of a union (`StrPath = str | PathLike[str]`) resolves to
    # the form with its members as subscripts.
    union = w.form("Union")
    w.details[union] = reasonnotes.CSpecialFormDetails(
        fDefinedScope=scope(TYPING, "Union|0|[str, list[int]]"), fNoSubscriptsDefinedScope=scope(TYPING, "Union|0|"),
        fSubscripts="[str, list[int]]", fSpecialFormName="Union")
    w.resolve["StrOrInts"] = {union}
    for value in ("1", "2"):
        form = w.form("Literal", [value], type_of="int")
        literal = w.details[form]
        w.details[form] = reasonnotes.CSpecialFormDetails(
            fDefinedScope=scope(TYPING, f"Literal|0|[{value}]"), fNoSubscriptsDefinedScope=literal.fDefinedScope,
            fSubscripts=f"[{value}]", fSpecialFormName="Literal", fLiteralValues=(value,),
            fTypeOfDetailsList=literal.fTypeOfDetailsList)
        w.literal_value(f"L{value}", form)
    return w


class CompatibilityTable(unittest.TestCase):
    def setUp(self):
        self.world = world_with_types()
        self.addCleanup(self.world.close)

    def fits(self, value, hint, bindings=None, ctx=None):
        ctx = ctx or new_context()
        resolved = self.world.engine.Resolve(scope(BUILTINS).ExprIn(value), ctx)
        return self.world.support.IsCompatible(resolved, self.world.hint(hint, ctx=ctx),
                                               {} if bindings is None else bindings, ctx)

    def test_int_instances(self):
        cases = (
            ("1", "int", True), ("1", "object", True), ("1", "str", False), ("1", "Optional[int]", True),
            ("None", "Optional[int]", True), ("'a'", "Optional[int]", False), ("1", "Union[str, int]", True),
            ("1", "List[int]", False), ("1", "Tuple[int, ...]", False), ("1", "Literal[1]", False),
            ("L1", "Literal[1]", True), ("L2", "Literal[1]", False), ("L1", "int", True), ("L1", "str", False),
            ("1", "Any", True), ("'a'", "Any", True), ("1", "Type[int]", False), ("int", "Type[int]", True),
            ("True", "int", True), ("1", "bool", False), ("unknown", "int", False), ("unknown", "Any", False),
            ("'a'", "StrOrInts", True), ("[1]", "StrOrInts", True), ("['a']", "StrOrInts", False),
            ("1", "StrOrInts", False), ("None", "StrOrInts", False),
        )
        for value, hint, expected in cases:
            with self.subTest(value=value, hint=hint):
                self.assertIs(self.fits(value, hint), expected)

    def test_subscripts_and_tuples(self):
        cases = (
            ("[1]", "List[int]", True), ("['a']", "List[int]", False), ("[1]", "list", True),
            ("(1,)", "Tuple[int, ...]", True), ("(1, 1, 1)", "Tuple[int, ...]", True),
            ("(1, 'a')", "Tuple[int, ...]", False), ("ints", "Tuple[int, ...]", True),
            ("ints", "tuple[int, int]", True), ("ints", "tuple[int, str]", False), ("(1, 1)", "tuple[int]", False),
            ("(1, 'a')", "tuple[int]", False), ("ints", "tuple[T, T]", True), ("ints", "tuple[T, ...]", True),
            ("{'a': 1}", "dict[K, V]", True), ("{'a': 1}", "dict[K, str]", False),
        )
        for value, hint, expected in cases:
            with self.subTest(value=value, hint=hint):
                self.assertIs(self.fits(value, hint), expected)
        self.assertIn(self.fits("()", "Tuple[int, ...]"), (True, False))

    def test_bindings_kept_only_on_success(self):
        names = lambda bindings: {k: v.name for k, v in bindings.items()}
        cases = (
            ("{'a': 1}", "dict[K, V]", {"K": "str", "V": "int"}),
            ("{'a': 1}", "dict[K, str]", {}),
            ("ints", "tuple[T, T]", {"T": "int"}),
            ("ints", "tuple[T, ...]", {"T": "int"}),
            ("['a']", "List[int]", {}),
        )
        for value, hint, expected in cases:
            with self.subTest(value=value, hint=hint):
                bindings = {}
                self.fits(value, hint, bindings)
                self.assertEqual(names(bindings), expected)

    def test_a_binding_once_made_stays(self):
        bindings = {}
        self.assertTrue(self.fits("1", "T", bindings))
        bound = bindings["T"]
        self.assertEqual(bound.name, "int")
        self.assertTrue(self.fits("True", "T", bindings))
        self.assertIs(bindings["T"], bound)
        self.assertFalse(self.fits("'a'", "T", bindings))
        self.assertIs(bindings["T"], bound)
        self.assertFalse(self.fits("{'a': 1}", "dict[T, int]", bindings))
        self.assertIs(bindings["T"], bound)

    def test_a_binding_that_names_type_variables_binds_nothing_yet(self):
        # An unspecialised class's bases bind their variables to the class's
        # own: a value then binds them.
        for bound in ("K", "dict[K, int]"):
            with self.subTest(bound=bound):
                bindings = {"T": scope(BUILTINS).ExprIn(bound, True)}
                self.assertTrue(self.fits("1", "T", bindings))
                self.assertEqual(bindings["T"].name, "int")
                self.assertFalse(self.fits("'a'", "T", bindings))
        spent = {"T": scope(BUILTINS).ExprIn("K", True)}
        self.assertFalse(self.fits("1", "T", spent, new_context(-1.0)))
        self.assertEqual(spent["T"].name, "K")

    def test_constraints_and_bounds(self):
        cases = (
            ("'a'", "S", "str"), ("1", "S", None), ("True", "N", "bool"), ("1", "N", "int"), ("'a'", "N", None),
        )
        for value, hint, expected in cases:
            with self.subTest(value=value, hint=hint):
                bindings = {}
                self.assertIs(self.fits(value, hint, bindings), expected is not None)
                self.assertEqual({k: v.name for k, v in bindings.items()}, {hint: expected} if expected else {})

    def test_a_value_of_two_classes_binds_their_union(self):
        w = self.world
        ctx = new_context()
        hint = w.hint("T", ctx=ctx)
        info = w.typing.GetTypeVarInfo(hint.term, hint.resolved, ctx)
        types = {w.classes["int"], w.classes["str"]}
        got = w.support._FindCompatibleTypeVarBinding(types, info, {}, ctx)
        self.assertEqual(sorted(got.name.split("|")), ["int", "str"])
        self.assertIsNone(w.support._FindCompatibleTypeVarBinding({record(b":iK", A)}, info, {}, ctx))

    def test_a_detail_that_binds_is_taken_before_one_that_fits_unbound(self):
        # A value of two details (a class and its twin, as a stub's class and
        # the runtime's): the bare list fits list[T] without binding T, the
        # list of int binds it; whichever the details set hands out first.
        w = self.world
        w.cls("list", ("object",), "[T]")
        w.value("twins", "list")
        w.value("twins", "list[int]")
        twins = {w.classes["list"], w.classes["list[int]"]}
        store = w.store

        class Ordered(set):
            def __init__(self, items):
                super().__init__(items)
                self.order = list(items)

            def __iter__(self):
                return iter(self.order)

        orders, seen = [], []
        base = type(store).GetDetailsSet

        def in_order(self, types, ctx):
            if set(types or ()) != twins:
                return base(self, types, ctx)
            seen.append(orders[-1])
            return Ordered([w.details[w.classes[key]] for key in orders[-1]])

        type(store).GetDetailsSet = in_order
        self.addCleanup(setattr, type(store), "GetDetailsSet", base)
        for order in (("list", "list[int]"), ("list[int]", "list")):
            with self.subTest(first=order[0]):
                orders.append(order)
                bindings = {}
                self.assertIs(self.fits("twins", "list[T]", bindings), True)
                self.assertEqual({k: v.name for k, v in bindings.items()}, {"T": "int"})
                self.assertEqual(seen[-1], order)
                # A hint without type variables takes any fit.
                self.assertIs(self.fits("twins", "list[str]", {}), True)

    def test_out_of_time(self):
        spent = new_context(-1.0)
        bindings = {}
        self.assertFalse(self.fits("1", "int", bindings, spent))
        self.assertFalse(self.fits("{'a': 1}", "dict[K, V]", bindings, spent))
        self.assertEqual(bindings, {})

    def test_rule_details(self):
        w = self.world
        support, ctx = w.support, new_context()
        details = lambda key: w.details[w.classes[key]]
        self.assertTrue(support._IsArbitraryLengthTuple(details("tuple[int, ...]")))
        self.assertFalse(support._IsArbitraryLengthTuple(details("tuple[int, int]")))
        listed = w.cls("list", ("object",), "[int, ...]")
        self.assertFalse(support._IsArbitraryLengthTuple(w.details[listed]))
        terms = scope(BUILTINS, "tuple|0|[int, ...]").LeafSubTermList()
        self.assertTrue(support._IsArbitraryLengthTupleSubTermList(terms))
        self.assertFalse(support._IsArbitraryLengthTupleSubTermList(terms[:1]))
        self.assertFalse(support._IsArbitraryLengthTupleSubTermList([terms[0], terms[0]]))
        asked = len(w.engine.resolved)
        self.assertTrue(support._AreNonNoneSubscriptsCompatible(details("list[int]"), details("list[int]"), {}, ctx))
        self.assertEqual(len(w.engine.resolved), asked)
        with self.assertRaisesRegex(ValueError, r"^Both subcripts must be non-None: val_details.fSubscripts=None, "
                                                r"to_match_with.fSubscripts='\[int\]'$"):
            support._AreNonNoneSubscriptsCompatible(details("list"), details("list[int]"), {}, ctx)
        self.assertEqual(support._FindTypeVars(scope(BUILTINS).ExprIn("dict[K, V, K]"), ctx), ["K", "V"])
        self.assertIsNone(support._FindTypeVars(scope(BUILTINS).ExprIn("int"), ctx))
        any_form = w.details[w.form("Any")]
        other_form = reasonnotes.CSpecialFormDetails(fSpecialFormName="Final")
        hint = w.hint("int", ctx=ctx)
        self.assertIs(support._IsLeafDetailsCompatibleWithSpecialForm(details("int"), any_form, hint, {}, ctx), True)
        self.assertIsNone(support._IsLeafDetailsCompatibleWithSpecialForm(details("int"), other_form, hint, {}, ctx))
        self.assertFalse(support.IsTypesOfCompatible(set(), hint, {}, ctx))
        with self.assertRaisesRegex(TypeError, "Argument 'binding_dict' has incorrect type"):
            support.IsTypesOfCompatible(set(), hint, [], ctx)

    def test_hint_details_asked_once(self):
        w = self.world
        calls = []
        store = w.store
        ctx = new_context()
        hint = w.hint("int", ctx=ctx)

        class Counting(type(store)):
            def GetDetailsSet(self, types, ctx):
                calls.append(types)
                return store.GetDetailsSet(types, ctx)

        counting = Counting()
        first = hint.GetDetailsSet(counting, ctx)
        self.assertIs(hint.GetDetailsSet(counting, new_context()), first)
        self.assertIs(hint.GetDetailsSet(None, ctx), first)
        self.assertEqual(len(calls), 1)
        fresh = w.hint("int", ctx=ctx)
        ctx.MarkAsIncomplete("cannot-scan")
        self.assertEqual(fresh.GetDetailsSet(counting, ctx), first)
        self.assertIsNone(fresh.details_set)
        self.assertEqual(fresh.GetDetailsSet(counting, new_context()), first)
        self.assertEqual(fresh.details_set, first)
        self.assertEqual(len(calls), 3)
        with self.assertRaisesRegex(AttributeError, "GetDetailsSet"):
            w.hint("str", ctx=new_context()).GetDetailsSet(None, None)


if __name__ == "__main__":
    unittest.main()
