"""CTypingGenericSupport's small questions about records: Any and what
accepts anything, specialised tuples, special-form names, redundant records
of secondary locations and every class or def record of one name."""
import contextlib
import unittest

from analysis_fakes import FakeFactory, FakeBuiltinModule, live_memo
from hintreason_support import (A, B, BUILTINS, C, TYPING, TYPING_PYI, Manager, fake_engine, memo_factory, record,
                                scope, support_for)
from inference_fakes import assert_each_raises

OPTIMIZED_TOO = True


def cls(loc, name):
    from duderuro import namefacts

    return namefacts.CreateSingleResolvedForClass(loc, name)


def inst(loc, name):
    from duderuro import namefacts

    return namefacts.CreateSingleResolvedForInstance(loc, name)


def lit(cls_name, text, loc=BUILTINS):
    """A typed-literal record of an instance of `cls_name`."""
    from duderuro import namefacts

    return record(namefacts.BuildLiteralInfo(namefacts.GetInstanceNameForClass(cls_name), text), loc)


class MemoTestCase(unittest.TestCase):
    FACTORY = staticmethod(memo_factory)

    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(self.FACTORY()))
        self.resolve = {}
        self.engine = fake_engine(self.memo, resolve=self.resolve)
        self.support = support_for(self.engine)


class AllowsAnythingTest(MemoTestCase):
    def test_answers(self):
        cases = [
            (inst(BUILTINS, "object|0|"), True),
            (lit("object|0|", "x"), False),
            (inst(A, "object|0|"), False),
            (inst(TYPING, "Any|0|"), True),
            (inst(TYPING, "_Any|0|"), True),
            (inst(TYPING, "TypeVar|0|['T']"), True),
            (lit("Any|0|", "1", TYPING), False),
            (inst(A, "Any|0|"), False),
            (record(b":yTypeVar|0|('T')", TYPING), True),
            (record(b":YTypeVar|0|('T')", TYPING), True),
            (record(b":yTypeVar|0|('T')", A), False),
            (record(b":yTypeVa", TYPING), False),
            (cls(TYPING, "Any|0|"), False),
            (inst(TYPING, "Optional|0|[int]"), False),
        ]
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertIs(self.support.DoesSingleAllowAnything(single), expected)


class SpecializedTupleTest(MemoTestCase):
    def test_answers(self):
        cases = [
            (inst(BUILTINS, "tuple|0|[int,str]"), True),
            (lit("tuple|0|[int]", "(1,)"), True),
            (inst(BUILTINS, "tuple|0|"), False),
            (inst(TYPING, "Tuple|0|[int]"), True),
            (inst(TYPING, "Tuple|0|"), False),
            (inst(A, "Tuple|0|[int]"), False),
            (inst(A, "tuple|0|[int]"), False),
            (inst(BUILTINS, "list|0|[int]"), False),
            (cls(BUILTINS, "tuple|0|[int]"), False),
        ]
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertIs(self.support.IsSpecializedTupleInstanceSingle(single), expected)


class SpecialFormNameTest(MemoTestCase):
    def test_names(self):
        cases = [
            (cls(TYPING, "Optional|0|"), "Optional"),
            (cls(TYPING, "Literal|0|['a']"), "Literal"),
            (cls(TYPING, "Any|0|"), "Any"),
            (record(b":dOptional(self, p) @_SpecialForm", TYPING), "Optional"),
            (inst(TYPING, "Optional|0|"), None),
            (cls(A, "Optional|0|"), None),
            (cls(TYPING, "Sequence|0|"), None),
            (record(b":yOptional", TYPING), None),
        ]
        for single, expected in cases:
            for can_resolve in (False, True):
                with self.subTest(single=single, can_resolve=can_resolve):
                    self.assertEqual(self.support.GetSpecialFormName(single, can_resolve, None), expected)

    def test_the_form_test_goes_through_the_table(self):
        from duderuro.hintreason import CTypingGenericSupport

        asked = []

        class Support(CTypingGenericSupport):
            def IsSpecialForm(self, arg0, arg1=None):
                asked.append((arg0, arg1))
                return arg1 == "Sequence"

        support = Support(self.engine, Manager())
        self.assertEqual(support.GetSpecialFormName(cls(TYPING, "Sequence|0|[int]"), False, None), "Sequence")
        self.assertIsNone(support.GetSpecialFormName(cls(TYPING, "Optional|0|"), False, None))
        self.assertEqual(asked, [(TYPING, "Sequence"), (TYPING, "Optional")])


class IsAnyTest(MemoTestCase):
    def setUp(self):
        super().setUp()
        self.f = scope(A, "f")

    def test_single_records(self):
        cases = [
            (record(b":y().Any", A), False, True),
            (record(b":yAny", TYPING), True, True),
            (record(b":yOptional", TYPING), True, False),
            (record(b":yAny", A), False, False),
            (inst(TYPING, "Any|0|"), False, True),
            (inst(TYPING, "_Any|0|"), False, True),
            (lit("Any|0|", "1", TYPING), False, True),
            (cls(TYPING, "Any|0|"), False, True),
            (cls(TYPING, "Optional|0|"), True, False),
            (inst(A, "Any|0|"), True, False),
        ]
        for single, can_resolve, expected in cases:
            with self.subTest(single=single, can_resolve=can_resolve):
                self.assertIs(self.support.IsSingleResolvedAny(single, can_resolve, None), expected)
        self.assertEqual(self.engine.resolved, [])

    def test_a_hint_elsewhere_resolves_one_level(self):
        self.resolve[(scope(A, "f"), "T")] = {inst(TYPING, "Any|0|")}
        self.resolve[(scope(A, "f"), "U")] = {record(b":yV", A, "f")}
        self.resolve[(scope(A, "f"), "V")] = {inst(TYPING, "Any|0|")}
        self.resolve[(scope(A, "f"), "W")] = {record(b":yAny", TYPING)}
        cases = [("T", False, False, []), ("T", True, True, ["T"]), ("U", True, False, ["U"]),
                 ("W", True, True, ["W"])]
        for hint, can_resolve, expected, asked in cases:
            with self.subTest(hint=hint, can_resolve=can_resolve):
                before = len(self.engine.resolved)
                single = record(b":y" + hint.encode(), A, "f")
                self.assertIs(self.support.IsSingleResolvedAny(single, can_resolve, None), expected)
                terms = self.engine.resolved[before:]
                self.assertEqual([(t.scope, t.name, t.type_hint) for t in terms],
                                 [(self.f, name, False) for name in asked])

    def test_terms(self):
        self.resolve[(self.f, "a")] = {inst(TYPING, "Any|0|"), inst(BUILTINS, "int|0|")}
        self.resolve[(self.f, "b")] = {inst(BUILTINS, "int|0|")}
        self.resolve[(self.f, "h")] = {record(b":yT", A, "f")}
        self.resolve[(self.f, "T")] = {inst(TYPING, "Any|0|")}
        cases = [("a", True), ("b", False), ("h", False), ("nothing", False)]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertIs(self.support.IsAny(self.f.ExprIn(name), None), expected)
        self.assertNotIn("T", [t.name for t in self.engine.resolved])

    def test_anything_adds_type_variables(self):
        from duderuro.hintreason import CTypingGenericSupport

        self.resolve[(self.f, "a")] = {inst(TYPING, "Any|0|")}
        asked = []

        class Support(CTypingGenericSupport):
            def IsTypeVar(self, arg, ctx, resolved=None):
                asked.append(arg.name)
                return arg.name == "T"

        support = Support(self.engine, Manager())
        cases = [("a", True, []), ("T", True, ["T"]), ("b", False, ["b"])]
        for name, expected, typevar_asked in cases:
            with self.subTest(name=name):
                del asked[:]
                self.assertIs(support.IsAnything(self.f.ExprIn(name), None), expected)
                self.assertEqual(asked, typevar_asked)

    def test_bad_input_raises(self):
        s = self.support
        self.resolve[(self.f, "odd")] = {"not a record"}
        cases = [
            (lambda: s.IsAny("a", None), TypeError, "Cannot convert str to"),
            (lambda: s.IsAny(self.f.ExprIn("a"), 1), TypeError, "Cannot convert int to"),
            (lambda: s.IsAny(self.f.ExprIn("odd"), None), TypeError, "Cannot convert str to"),
            (lambda: s.IsAnything(self.f.ExprIn("b"), 1), TypeError, "Cannot convert int to"),
            (lambda: s.IsSingleResolvedAny("x", True, None), TypeError, "incorrect type"),
            (lambda: s.IsSingleResolvedAny(None, True, None), AttributeError, "'NoneType' object has no attribute"),
            (lambda: s.DoesSingleAllowAnything(None), AttributeError, "'NoneType' object has no attribute"),
            (lambda: s.GetSpecialFormName(None, False, None), AttributeError, "'NoneType' object has no attribute"),
        ]
        assert_each_raises(self, cases)


def secondary_factory():
    """B and C are secondary locations of the primary location A."""
    return FakeFactory(builtin_mod=FakeBuiltinModule(BUILTINS), locs_for_name={"builtins": [BUILTINS]},
                       typing_locs=[TYPING, TYPING_PYI], primary={B: A, C: A})


class RedundantSinglesTest(MemoTestCase):
    FACTORY = staticmethod(secondary_factory)

    def test_secondary_records_go_when_the_primary_has_them(self):
        a_cls, b_cls, c_cls = cls(A, "K|0|"), cls(B, "K|0|"), cls(C, "K|0|")
        b_other_index = cls(B, "K|1|")
        b_specialised = cls(B, "K|0|[int]")
        a_def, b_def = record(b":dF()", A), record(b":dF()", B)
        b_def_only = record(b":dK()", B)
        b_inst = inst(B, "K|0|")
        cases = [
            ({b_cls}, {b_cls}),
            ({a_cls, b_cls}, {a_cls}),
            ({a_cls, b_cls, c_cls}, {a_cls}),
            ({a_cls, b_other_index}, {a_cls, b_other_index}),
            ({a_cls, b_specialised}, {a_cls}),
            ({a_def, b_def}, {a_def}),
            ({a_def, b_def_only}, {a_def, b_def_only}),
            ({record(b":dK()", A), b_cls}, {record(b":dK()", A), b_cls}),
            ({a_cls, b_inst}, {a_cls, b_inst}),
            ({b_cls, c_cls}, {b_cls, c_cls}),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                resolved = set(given)
                self.assertIsNone(self.support.RemoveRedundantSingles(resolved))
                self.assertEqual(resolved, expected)

    def test_bad_input_raises(self):
        s = self.support
        cases = [
            (lambda: s.RemoveRedundantSingles(None), TypeError, "object of type 'NoneType' has no len()"),
            (lambda: s.RemoveRedundantSingles([cls(A, "K|0|")]), TypeError, "Argument 'resolved' has incorrect type"),
            (lambda: s.RemoveRedundantSingles({1, 2}), TypeError, "Cannot convert int to"),
        ]
        assert_each_raises(self, cases)


class FindAllClsOrDefTest(MemoTestCase):
    """The engine's lookup stands in: LookupName answers a token, and the
    iteration over it gives the records listed for the name looked for."""

    FACTORY = staticmethod(secondary_factory)

    def setUp(self):
        import dcprobe

        super().setUp()
        self.found = {}
        self.looked_up = []
        base = type(self.engine)
        test = self

        class Engine(base):
            def LookupName(self, fully_scoped, ctx=None, non_none_only=False, check_for_dummy_variable=True,
                           pyi_file_only=False):
                test.looked_up.append((fully_scoped.loc, fully_scoped.scope_name, fully_scoped.name))
                return ["token", fully_scoped.name]

            def SingleIterFromLookupResults(self, lookup_results, kind_filter=None, ctx=None, defined_only=True):
                from duderuro import namefacts, reasonloops

                test.filters.append(kind_filter)
                records = test.found.get(lookup_results[1], ())
                compound = b";".join(namefacts.PrefixWithLocationAndScope(r.ibytes, r.loc, r.scope_name)
                                     for r in records)
                return reasonloops.SingleResolvedIter(compound or None, A, "", self, ctx)

            def _SingleResolvedInfo(self, ibytes, loc, scope_name, condition=None, pop_leading=True):
                from duderuro import namefacts

                return namefacts.SingleResolvedInfo(ibytes, loc, scope_name, condition)

        self.filters = []
        engine = Engine.__new__(Engine)
        engine.resolved = []
        dcprobe.SetField(engine, "_fLocCache", self.memo)
        self.support = support_for(engine)

    def test_primary_record_first_then_the_given_location(self):
        a1, a2, b1, b2, c1 = cls(A, "K|0|"), cls(A, "K|0|"), cls(B, "K|0|"), cls(B, "K|0|"), cls(C, "K|0|")
        a2 = record(b":cK|0|", A, "g")
        self.found["K"] = [c1, b1, a1, b2, a2, cls(B, "K|1|"), record(b":dK()", B)]
        got = self.support._FindAllClsOrDefSingles(B, "K|0|", ord("c"), None)
        self.assertEqual(got, [a1, b1, c1, b2, a2])
        self.assertEqual(self.looked_up, [(B, "", "K")])
        from duderuro import hintreason
        self.assertIs(self.filters[0], hintreason._kClassOrDefInfoOnly)

    def test_no_record_in_either_location_gives_an_empty_list(self):
        self.found["K"] = [cls(C, "K|0|")]
        self.assertEqual(self.support._FindAllClsOrDefSingles(B, "K|0|", ord("c"), None), [])
        self.found["K"] = []
        self.assertEqual(self.support._FindAllClsOrDefSingles(B, "K|0|", ord("c"), None), [])

    def test_methods_find_unbound_methods_as_methods(self):
        unbound = record(b":UK|0|.m|0|(self)", A, "K|0|")
        bound = record(b":mK|0|.m|0|(self)", B, "K|0|")
        self.found["m"] = [unbound, bound, record(b":dK|0|.m|0|()", A, "K|0|"), record(b":mL|0|.m|0|(self)", B, "L|0|")]
        got = self.support._FindAllClsOrDefSingles(B, "K|0|.m|0|", ord("m"), None)
        self.assertEqual(got, [record(b":mK|0|.m|0|(self)", A, "K|0|"), bound])
        self.assertEqual(self.looked_up[-1], (B, "K|0|", "m"))
        self.assertEqual(self.support._FindAllClsOrDefSingles(B, "K|0|.m|0|", ord("U"), None), [unbound])
        self.assertEqual(self.support._FindAllClsOrDefSingles(B, "K|0|.m", ord("m"), None), [])

    def test_specialised_names_are_looked_up_plain_and_specialised(self):
        from duderuro import namefacts

        method = record(b":mK|0|.m|0|(self)", A, "K|0|")
        self.found["m"] = [method]
        got = self.support._FindAllClsOrDefSingles(A, "K|0|[int].m|0|", ord("m"), None)
        self.assertEqual(self.looked_up[-1], (A, "K|0|", "m"))
        expected_bytes = namefacts.SpecializeInfoBytes(method.ibytes, "K|0|[int].m|0|")
        self.assertEqual([(s.ibytes, s.scope_name) for s in got],
                         [(expected_bytes, namefacts.SpecializeScopeName("K|0|", "K|0|[int]"))])
        klass = cls(A, "G|0|")
        self.found["G"] = [klass]
        got = self.support._FindAllClsOrDefSingles(A, "G|0|[int]", ord("c"), None)
        self.assertEqual([(s.ibytes, s.scope_name) for s in got],
                         [(namefacts.SpecializeInfoBytes(klass.ibytes, "G|0|[int]"), "")])

    def test_special_forms_give_the_generated_record(self):
        self.found["Optional"] = [cls(TYPING, "Optional|0|")]
        got = self.support._FindAllClsOrDefSingles(TYPING, "Optional", ord("c"), None)
        self.assertEqual(got, [self.support.GetSingleForSpecialFormName("Optional", False, None)])
        self.assertEqual(self.looked_up, [])

    def test_bad_input_raises(self):
        s = self.support
        cases = [
            (lambda: s._FindAllClsOrDefSingles(A, "K|0|", 1000, None), OverflowError,
             "value too large to convert to char"),
            (lambda: s._FindAllClsOrDefSingles(A, b"K|0|", ord("c"), None), TypeError,
             "Argument 'defined_scope_name' has incorrect type"),
            (lambda: s._FindAllClsOrDefSingles(A, "K|0|", "c", None), TypeError, ""),
        ]
        assert_each_raises(self, cases)


if __name__ == "__main__":
    unittest.main()
