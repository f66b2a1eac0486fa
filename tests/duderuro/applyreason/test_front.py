"""The front of call matching: the callables a call can invoke, definitions
grouped into cached overload groups, the overload built for a definition
from its files, and the inference states handed back on every way out.
Runs with assertions on and off."""
import sys
import unittest

from duderuro import applyreason
from inference_fakes import A, B, C, record, scope
from matching_world import World, new_context, reuse_count

OPTIMIZED_TOO = True


class FrontTest(unittest.TestCase):
    def setUp(self):
        self.world = w = World(primary={C: A})
        self.addCleanup(w.close)
        self.support = w.support
        w.value("1", "int")
        w.value("'a'", "str")

    def test_callables(self):
        w = self.world
        f = w.define(record(b":df(a: int)", A))
        g0 = w.define(record(b":dg(a: int)", A))
        g1 = w.define(record(b":dg|1|(a: str)", A))
        klass, inst, module = record(b":cK", A), record(b":iK", A), record(b":M", A)
        cases = (
            (set(), "(1)", set()),
            ({klass}, "(1, 2, 3)", {klass}),
            ({klass, inst, module}, "(1)", {klass}),
            ({f, inst}, "(1)", {f}),
            ({f, klass}, "('a')", {f, klass}),
            ({g0, g1}, "('a')", {g1}),
            ({g0, g1}, "(1)", {g0}),
            ({g0, g1}, None, {g0, g1}),
        )
        for callables, call, expected in cases:
            with self.subTest(callables=callables, call=call):
                ctx = new_context()
                self.assertEqual(self.support.FindMatchingCallables(callables, call, True, ctx), expected)

    def test_groups(self):
        w = self.world
        f0, f1 = w.define(record(b":df(a)", A)), w.define(record(b":df|1|(a, b)", A))
        other = w.define(record(b":df(a)", B))
        beside = w.define(record(b":df|2|(a, b, c)", C))
        cases = (
            (set(), []),
            ({f0}, [[f0]]),
            ({f1, f0}, [[f0, f1]]),
            ({f0, f1, beside}, [[f0, f1, beside]]),
            ({f0, other}, None),
        )
        for given, expected in cases:
            with self.subTest(given=given):
                groups = self.support.FindOverloadGroups(given, new_context())
                got = [[o.def_single for o in g.overload_list] for g in groups]
                if expected is None:
                    self.assertEqual(sorted(map(len, got)), [1, 1])
                    self.assertEqual({s for g in got for s in g}, given)
                else:
                    self.assertEqual(got, expected)

    def test_groups_by_the_binding(self):
        # A def bound to a specialised class (list[int]) is another function
        # than the same def bound to the plain class; a stub's def bound to
        # the plain class it is reached through is one with the class's own.
        w = self.world
        plain = [w.define(record(b":mK|0|.m|%d|(self, a%s)" % (i, b", b" * i), A, "K|0|")) for i in (0, 1)]
        bound = [w.define(record(b":mK|0|.m|%d|[(:s K[int])](self, a%s)" % (i, b", b" * i), A, "K|0|[int]"))
                 for i in (0, 1)]
        through = w.define(record(b":mK|0|.m|1|[(:s D)](self, a, b)", A, "K|0|"))
        cases = (
            (set(plain + bound), [plain, bound]),
            ({plain[0], through}, [[plain[0], through]]),
            ({bound[1], plain[1], bound[0]}, [[plain[1]], bound]),
        )
        for given, expected in cases:
            with self.subTest(given=given):
                groups = self.support.FindOverloadGroups(given, new_context())
                got = [[o.def_single for o in g.overload_list] for g in groups]
                self.assertEqual(sorted(got, key=lambda g: g[0] in bound), expected)

    def test_one_def_bound_twice_is_two_callables(self):
        # K's m reached through K and through a subclass D (whose base may
        # bind K's type variables): not overloads of one function, whatever
        # the order the set gives them in.
        w = self.world
        plain = [w.define(record(b":mK|0|.m|%d|(self, a%s)" % (i, b", b" * i), A, "K|0|")) for i in (0, 1)]
        via = [w.define(record(b":mK|0|.m|%d|[(:s D)](self, a%s)" % (i, b", b" * i), A, "K|0|")) for i in (0, 1)]
        cases = (
            ({plain[0], via[0]}, [[plain[0]], [via[0]]]),
            (set(plain + via), [plain, via]),
            ({plain[1], via[0], via[1]}, [[plain[1]], via]),
        )
        for given, expected in cases:
            with self.subTest(given=given):
                groups = self.support.FindOverloadGroups(given, new_context())
                got = [[o.def_single for o in g.overload_list] for g in groups]
                self.assertEqual(sorted(got, key=lambda g: g[0] in via), expected)

    def test_group_cache(self):
        w = self.world
        f = w.define(record(b":df(a)", A))
        lost = record(b":dlost(a)", A)
        group = self.support._GetOverloadGroup([f], new_context())
        self.assertIs(self.support._GetOverloadGroup([record(b":df(a)", A)], new_context()), group)
        self.assertEqual(repr(group), f"_COverloadGroup([_COverload({f!r})])")
        asked = len(w.find_all_calls)
        for _ in range(2):
            self.assertEqual(self.support.FindOverloadGroups({lost}, new_context()), [])
        self.assertEqual(len(w.find_all_calls), asked + 2)
        self.support.Clear()
        self.assertIsNot(self.support._GetOverloadGroup([f], new_context()), group)

    def test_definition_index(self):
        cases = ((record(b":cC", A), -1), (record(b":df(x)", A), 0), (record(b":df|3|(x)", A), 3),
                 (record(b":mC.f|1|(self)", A), 1), (record(b":iC", A), -1))
        for single, index in cases:
            with self.subTest(single=single):
                self.assertEqual(self.support._GetIndexFromDefSingle(single), index)

    def test_inference_states_are_handed_back(self):
        w = self.world
        f = w.define(record(b":df(a: int)", A))
        lost = record(b":dlost(a)", A)
        broken = w.define(record(b":dbroken(a: int)", A))
        w.defs[(A, "broken")] = [broken, "not a record"]
        ctx = new_context()
        # A pool to take from: a state made new adds one when handed back.
        spare = [ctx.SubContext() for _ in range(3)]
        for sub in spare:
            sub.Done()
        calls = (
            lambda: self.support.FindMatchingCallables({f}, "(1)", True, ctx),
            lambda: self.support.FindOverloadGroups({lost}, ctx),
            lambda: self.support._GetOverloadGroup([lost, f], ctx),
            lambda: self.support.FindMatchingCallables({broken}, "(1)", False, ctx),
        )
        for i, call in enumerate(calls):
            with self.subTest(i=i):
                before = reuse_count()
                try:
                    call()
                except TypeError:
                    self.assertEqual(i, 3)
                self.assertEqual(reuse_count(), before)

    def test_bad_arguments(self):
        ctx = new_context()
        cases = (
            (lambda: self.support.FindMatchingCallables([], "()", True, ctx), "callables"),
            (lambda: self.support.FindMatchingCallables(set(), 3, True, ctx), "arg_text"),
            (lambda: self.support.FindOverloadGroups(frozenset(), ctx), "resolved"),
            (lambda: self.support._GetOverloadGroup((), ctx), "single_seq"),
            (lambda: self.support._GetIndexFromDefSingle("f"), "single"),
        )
        for call, name in cases:
            with self.subTest(name=name):
                with self.assertRaisesRegex(TypeError, f"Argument '{name}' has incorrect type"):
                    call()
        with self.assertRaisesRegex(TypeError, "CInferContext"):
            self.support._GetOverloadGroup([], None)


class BuildingTest(unittest.TestCase):
    def setUp(self):
        self.world = w = World()
        self.addCleanup(w.close)
        self.support = w.support
        w.typevar("T")

    def build(self, ibytes, loc=A):
        return self.support._OverloadForPerFileDef(record(ibytes, loc), new_context())

    def test_parameters_sorted(self):
        names = lambda records: [r.arg_info.name if r else None for r in records]
        cases = (
            (b":mC.m(self, a, b=1, *args, c, **kw)", "self", ["a", "b"], ["a", "b", "c"], True, True, 2, sys.maxsize),
            (b":UC.m(self, a, b=1, *args, c, **kw)", None, ["self", "a", "b"], ["self", "a", "b", "c"], True, True,
             3, sys.maxsize),
            (b":mC.m()", None, [], [], False, False, 0, 0),
            (b":df(a, /, b, *, c)", None, ["a", "b"], ["b", "c"], False, False, 3, 3),
            (b":df(**kw)", None, [], [], False, True, 0, sys.maxsize),
            (b":df(a, b: int = 1, *args, c: T, **kw) -> T", None, ["a", "b"], ["a", "b", "c"], True, True, 2,
             sys.maxsize),
        )
        for ibytes, bound, positional, keyword, varargs, kwargs, least, most in cases:
            with self.subTest(ibytes=ibytes):
                ov = self.build(ibytes)
                self.assertEqual(ov.bound_self_arg.arg_info.name if ov.bound_self_arg else None, bound)
                self.assertEqual(names(ov.pos_arg_list), positional)
                self.assertEqual(list(ov.kw_arg_dict), keyword)
                self.assertEqual((ov.has_varargs_arg, ov.has_kw_arg), (varargs, kwargs))
                self.assertEqual((ov.min_arg_count, ov.max_arg_count), (least, most))
                self.assertEqual([p.arg_info.pos_index for p in ov.pos_arg_list], list(range(len(positional))))

    def test_type_variables_and_hint_counts(self):
        cases = (
            (b":df(a, b: int = 1, *args, c: T, **kw) -> T", {"T"}, {"T"}, 3),
            (b":df(a: int) -> int", None, None, 2),
            (b":df(a: T) -> List[T, T]", {"T"}, {"T"}, 2),
            (b":mC.m(self: T, x) -> int", None, {"T"}, 1),
            (b":df()", None, None, 0),
        )
        for ibytes, in_return, in_args, hints in cases:
            with self.subTest(ibytes=ibytes):
                ov = self.build(ibytes)
                self.assertEqual(ov.typevar_names_in_return_hint, in_return)
                self.assertEqual(ov.all_arg_typevar_names, in_args)
                self.assertEqual(ov.type_hint_count, hints)

    def test_hint_records(self):
        w = self.world
        ctx = new_context()
        asked = len(w.engine.resolved)
        self.assertIsNone(w.hint("List[T]", allow_type_vars=False, ctx=ctx))
        self.assertEqual(len(w.engine.resolved), asked)
        self.assertEqual(w.hint("List[T]", ctx=ctx).typevar_names, ["T"])
        builtin = w.hint("slice", ctx=ctx)
        self.assertTrue(builtin.is_slice)
        self.assertFalse(builtin.term.type_hint)
        self.assertTrue(self.support._AnyBuiltinSliceInResolved({w.value("s", "slice")}, False, True))
        self.assertFalse(self.support._AnyBuiltinSliceInResolved({w.classes["slice"]}, False, True))
        w.cls("slice", loc=A)
        self.assertFalse(w.hint("slice", ctx=ctx).is_slice)

    def test_hinted_file_supplies_the_overload(self):
        w = self.world
        plain, hinted = record(b":df(a)", A), record(b":df(a: int)", B)
        other = record(b":dg(a: str)", A)
        cases = (((plain,), plain), ((plain, hinted), hinted), ((other, hinted), other), ((plain, plain), plain))
        for singles, chosen in cases:
            with self.subTest(singles=singles):
                w.define(*singles)
                ov = self.support._OverloadForPrimaryDef(singles[0], new_context())
                self.assertIs(ov.def_single, chosen)
        self.assertIsNone(self.support._OverloadForPrimaryDef(record(b":dnowhere()", A), new_context()))

    def test_stub_methods_are_looked_up_in_stub_files(self):
        from trelbase import location

        stub = location.CreateFromName("/work/fake/a.pyi")
        w = World(secondary={A: [B, stub]})
        self.addCleanup(w.close)
        support = w.support
        results = [("C.m", None, b":UC.m(self, a: int)")]
        w.lookups[(stub, "C", ".m|0|")] = results
        cases = ((b":mC.m(self, a)", True), (b":UC.m(self, a)", True), (b":dm(a)", False))
        for ibytes, looked_up in cases:
            with self.subTest(ibytes=ibytes):
                w.engine.looked_up.clear()
                w.engine.iterated.clear()
                single = w.define(record(ibytes, A))
                self.assertIs(support._OverloadForPrimaryDef(single, new_context()).def_single, single)
                expected = [(stub, "C|0|", ".m", True)] if looked_up else []
                self.assertEqual(w.engine.looked_up, expected)
                self.assertEqual(len(w.engine.iterated), len(expected))
        filters = {f for _, f in w.engine.iterated}
        self.assertTrue(all(f is not None for f in filters))
        stub_method = w.define(record(b":mC.m(self, a)", stub))
        w.engine.looked_up.clear()
        support._OverloadForPrimaryDef(stub_method, new_context())
        self.assertEqual(w.engine.looked_up, [])

    def test_stub_methods_only_from_stub_files(self):
        w = self.world
        method = w.define(record(b":mC.m(self, a)", A))
        self.assertIsNone(self.support._AddPyiDefinedMethods(method, [method], new_context()))
        self.assertEqual(self.support._OverloadForPrimaryDef(method, new_context()).def_single, method)


if __name__ == "__main__":
    unittest.main()
