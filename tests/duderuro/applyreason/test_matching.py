"""Matching a call against the overloads of a group: the count, slice and
type tests, loose and strict rules, the verdict of each parameter and
argument pair, partial bindings and the specialised definitions. Runs with
assertions on and off."""
import unittest

from duderuro import applyreason, reasonnotes
from inference_fakes import A, B, record
from matching_world import World, new_context

OPTIMIZED_TOO = True

UNKNOWN, MATCHES, COULD, DOES_NOT = (applyreason.kUnknownIfMatches, applyreason.kMatches, applyreason.kCouldMatches,
                                     applyreason.kDoesNotMatch)


class MatchingTest(unittest.TestCase):
    def setUp(self):
        self.world = w = World()
        self.addCleanup(w.close)
        self.support = w.support
        w.value("1", "int")
        w.value("'a'", "str")
        w.value("n", "int")
        w.value("s", "slice")
        w.typevar("T")

    def overload(self, ibytes):
        single = self.world.define(record(ibytes, A))
        return self.support._OverloadForPerFileDef(single, new_context())

    def group(self, *ibytes):
        return applyreason._COverloadGroup([self.overload(b) for b in ibytes])

    def match(self, group, call, loose):
        return self.support._FindMatchingFromOverloadGroup(group, call, loose, new_context())

    def test_group_layer(self):
        int_or_str = (b":df(a: int)", b":df(a: str)")
        cases = (
            ((), "(1)", True, []),
            ((), "(1)", False, []),
            ((b":df(a: int)",), "(1, 2, 3)", True, [0]),
            ((b":df(a: int)",), "('a')", False, [0]),
            ((b":df(a: int)",), "(1)", False, [0]),
            (int_or_str, "('a')", True, [1]),
            (int_or_str, "(1)", True, [0]),
            (int_or_str, "(unknown)", True, [0, 1]),
            (int_or_str, "(unknown)", False, []),
            (int_or_str, "(b'')", False, []),
            (int_or_str, "(1, 2)", True, [0, 1]),
            (int_or_str, "(1, 2)", False, [0, 1]),
            ((b":df(a)", b":df(a, b)"), "(1, 'a')", False, [1]),
            ((b":df(a: int)", b":df(a: slice)"), "(s)", True, [1]),
            ((b":df(a: int)", b":df(a: slice)"), "(n)", True, [0]),
            # A lambda argument is no slice: the other arguments decide.
            ((b":df(a: int)", b":df(a: slice)"), "(lambda x: x)", True, [0]),
            ((b":df(a: int, key: Missing)", b":df(a: str, key: Missing)"), "(1, key=lambda x: x)", True, [0]),
            ((b":df(a: int, key: Missing)", b":df(a: str, key: Missing)"), "('a', key=lambda x: x)", True, [1]),
            ((b":df(a: int)", b":df(a: str)", b":df(*a)"), "(1)", False, [0]),
            # The arguments after the first are taken by the * parameter.
            ((b":df(a: int, *p: int)", b":df(a: str, *p: str)"), "('a', 'a')", True, [1]),
            ((b":df(a: int, *p: int)", b":df(a: str, *p: str)"), "(1, 1, 1)", True, [0]),
            # Loose: an overload that might match stays when it comes before
            # the first that matches.
            ((b":df(a: int, b: Missing)", b":df(a: int, b: int)"), "(1, 1)", True, [0, 1]),
            ((b":df(a: int, b: Missing)", b":df(a: int, b: int)"), "(1, 1)", False, [1]),
            ((b":df(a: int, b: int)", b":df(a: int, b: Missing)"), "(1, 1)", True, [0]),
        )
        for defs, call, loose, expected in cases:
            with self.subTest(defs=defs, call=call, loose=loose):
                group = self.group(*defs)
                got = self.match(group, call, loose)
                self.assertEqual(got, [group.overload_list[i].def_single for i in expected])

    def test_two_plus_layer_keeps_the_match_state(self):
        group = self.group(b":df(a: int)", b":df(a: str)")
        kept, data = self.support._FindMatchingTwoPlusOverloads(group, "('a')", True, new_context())
        self.assertEqual(kept, [group.overload_list[1]])
        self.assertEqual([p.match_code for p in data.per_overload_dict.values()], [DOES_NOT, MATCHES])

    def test_unparsable_text_keeps_every_overload_when_loose_and_none_when_strict(self):
        group = self.group(b":df(a: int)", b":df(a: str)", b":df()")
        for loose, expected in ((True, list(group.overload_list)), (False, [])):
            with self.subTest(loose=loose):
                kept, data = self.support._FindMatchingTwoPlusOverloads(group, b"(1)", loose, new_context())
                self.assertTrue(data.invoke_args_unparsable)
                self.assertEqual(kept, expected)
                self.assertEqual(self.match(group, b"(1)", loose), [o.def_single for o in expected])

    def test_one_loose_overload_is_not_parsed(self):
        group = self.group(b":df(a: int)")
        asked = len(self.world.engine.resolved)
        self.assertEqual(self.match(group, "(x, y, z)", True), [group.overload_list[0].def_single])
        self.assertEqual(len(self.world.engine.resolved), asked)

    def test_pair_verdicts(self):
        cases = (
            (b":df(a: int)", "(1, 2)", DOES_NOT),
            (b":df(a: int)", "()", DOES_NOT),
            (b":df(a: int = 0)", "()", MATCHES),
            (b":df(a)", "(1)", COULD),
            (b":df(a: int)", "(1)", MATCHES),
            (b":df(a: int)", "('a')", DOES_NOT),
            (b":df(a: int)", "(unknown)", COULD),
            (b":df(a: slice)", "(unknown)", DOES_NOT),
            (b":df(a: Missing)", "(1)", COULD),
            (b":df(a: int, b = 0)", "(1)", MATCHES),
            (b":df(a: int, b)", "(1, 'a')", COULD),
            (b":df(a: int)", "(a=1)", MATCHES),
            (b":df(a: int)", "(b=1)", DOES_NOT),
            (b":df(a: int, /)", "(a=1)", DOES_NOT),
            (b":df(a: int, *p)", "(1, 2)", COULD),
            (b":df(a: int, *p)", "('a', 2)", DOES_NOT),
            (b":df(a: int, *p)", "(1, b=2)", DOES_NOT),
            (b":df(a: int, **k)", "(1, b=2)", COULD),
            (b":df(a: int, **k)", "(1, 2)", DOES_NOT),
            (b":df(a: int, **k)", "(1, **m)", COULD),
            (b":df(a: int, *p)", "(1, *m)", COULD),
        )
        for ibytes, call, code in cases:
            with self.subTest(ibytes=ibytes, call=call):
                ov = self.overload(ibytes)
                ctx = new_context()
                data = self.support._ParseInvokeArgs(call, None, ctx)
                per = self.support.GetMatchForInvocation(ov, data, ctx)
                self.assertEqual(per.match_code, code)
                self.assertIs(self.support.GetMatchForInvocation(ov, data, ctx, False), per)
                self.assertEqual(self.support._ArgListMatchOverload(ov, data, False, ctx),
                                 {MATCHES: 1, COULD: 0, DOES_NOT: -1}[code])

    def literal_world(self):
        """Hints of literal values as typeshed writes them: an alias of a |
        of Literal aliases, one of them imported, whose strings the line
        records keep only when plain (else '')."""
        w = self.world
        w.records[(A, "")] = {
            "Mode": b":OTextMode|BinMode :L3;:yTypeAlias :L3;:n3",
            "TextMode": b':yTypeAlias :L1;Literal["r","w"] :L1;:n1',
            "BinMode": b":fmodes BinMode :L2;:n2",
            "Loop": b":OLoop|TextMode :L4;:n4",
        }
        w.records[(B, "")] = {"BinMode": b":yTypeAlias :L1;Literal['rb','',] :L1;:n1"}
        w.factory.locs_for_name["modes"] = [B]
        for text, ibytes in (("'r'", b":tstr|0|: 'r'"), ("'rb'", b":tstr|0|: 'rb'"), ("'x'", b":tstr|0|: 'x'"),
                             ("b'rb'", b":tbytes|0|: b'rb'"), ("kept", b":tstr|0|: ''"), ("zero", b":tint|0|: 0"),
                             ("one", b":tint|0|: 1"), ("true", b":tbool|0|: True"), ("none", b":tNone|0|: None")):
            single = record(ibytes, A)
            w.type_of[single] = w.classes[ibytes[2:].split(b"|")[0].decode().replace("None", "NoneType")]
            w.resolve[text] = {single}
        w.value("text", "str")

    def test_literal_hints(self):
        self.literal_world()
        cases = (
            # Through the alias, the | and the import; the value decides.
            (b":df(m: Mode)", "('r')", MATCHES),
            (b":df(m: Mode)", "('rb')", MATCHES),
            (b":df(m: Mode)", "('x')", DOES_NOT),
            (b":df(m: Mode)", "(b'rb')", DOES_NOT),
            (b":df(m: TextMode)", "('rb')", DOES_NOT),
            (b":df(m: BinMode)", "('r')", DOES_NOT),
            # A str that is no literal, or one whose text was not kept where
            # a member's was not either, might be one of them.
            (b":df(m: Mode)", "(text)", COULD),
            (b":df(m: Mode)", "(unknown)", COULD),
            (b":df(m: Mode)", "(kept)", COULD),
            (b":df(m: TextMode)", "(kept)", COULD),
            (b":df(m: Literal[0])", "(zero)", MATCHES),
            (b":df(m: Literal[0])", "(one)", DOES_NOT),
            (b":df(m: Literal[1])", "(true)", DOES_NOT),
            (b":df(m: Literal[0])", "(1)", COULD),
            # None beside Literal aliases is one more value.
            (b":df(m: TextMode|None)", "(none)", MATCHES),
            (b":df(m: TextMode|None)", "('x')", DOES_NOT),
            (b":df(m: TextMode|None)", "('r')", MATCHES),
            # A cycle of aliases ends; what it names is no literal hint.
            (b":df(m: Loop)", "('r')", COULD),
        )
        for ibytes, call, code in cases:
            with self.subTest(ibytes=ibytes, call=call):
                ov = self.overload(ibytes)
                ctx = new_context()
                data = self.support._ParseInvokeArgs(call, None, ctx)
                self.assertEqual(self.support.GetMatchForInvocation(ov, data, ctx).match_code, code)

    def test_loose_overloads_in_order(self):
        self.literal_world()
        text, binary, anything = b":df(f: int, m: TextMode)", b":df(f: int, m: Mode)", b":df(f: int, m: str)"
        cases = (
            # The first overload that matches is the one taken.
            ((text, binary, anything), "(1, 'r')", True, [0]),
            ((text, binary, anything), "(1, 'r')", False, [0, 1, 2]),
            # Overloads left open only on the arguments an earlier open one
            # leaves open, against the same hints, are never taken.
            ((text, binary, anything), "(unknown, 'rb')", True, [1]),
            ((text, binary, anything), "(unknown, text)", True, [0, 1, 2]),
            ((text, b":df(f: str, m: str)"), "(unknown, text)", True, [0, 1]),
        )
        for defs, call, loose, expected in cases:
            with self.subTest(defs=defs, call=call, loose=loose):
                group = self.group(*defs)
                got = self.match(group, call, loose)
                self.assertEqual(got, [group.overload_list[i].def_single for i in expected])

    def test_single_argument_answers(self):
        ctx = new_context()
        ov = self.overload(b":df(a: int, b, c: slice, d: Missing)")
        params = {p.arg_info.name: p for p in ov.all_arg_list}
        data = self.support._ParseInvokeArgs("(1, 'a', unknown)", None, ctx)
        one, text, unknown = data.invoke_arg_list
        cases = (
            (one, "a", 1), (text, "a", -1), (unknown, "a", 0), (one, "b", 0), (unknown, "c", -1),
            (one, "d", 0),
        )
        for given, name, answer in cases:
            with self.subTest(value=given.value, param=name):
                self.assertEqual(self.support._MatchSingleArg(given, ov, params[name], data, {}, ctx), answer)

    def test_return_type_variables(self):
        store = self.world.callable_details
        cases = (
            (b":dg(a: T) -> T", "(1)", True, b":dg[int](a: T) -> T"),
            (b":dg(a: T) -> T", "(unknown)", True, b":dg(a: T) -> T"),
            (b":dg(a: T) -> T", "(unknown)", False, None),
            (b":dg(a) -> T", "(1)", True, b":dg(a) -> T"),
            (b":dg(a: T)", "(1)", False, b":dg[int](a: T)"),
            (b":dg(a: T)", "(1)", True, b":dg(a: T)"),
        )
        for ibytes, call, loose, expected in cases:
            with self.subTest(ibytes=ibytes, call=call, loose=loose):
                group = self.group(ibytes)
                store[group.overload_list[0].def_single] = reasonnotes.CCallableDetails(fTypeVarNames=("T",))
                got = self.match(group, call, loose)
                self.assertEqual([s.ibytes for s in got], [] if expected is None else [expected])

    def test_base_bindings(self):
        from duderuro import namefacts
        from inference_fakes import scope

        w = self.world
        w.typevar("S")
        base = namefacts.CreateSingleResolvedForClass(A, "C")
        parent = reasonnotes.CClassDetails(fPrimarySingle=base, fDefinedScope=scope(A, "C|0|"), fDefinedScopeName="C|0|")
        plain, subscripted, bare_self, unhinted_self = (
            self.overload(b":df(a)"), self.overload(b":dC.f(a)"), self.overload(b":mC.g(self: S, a)"),
            self.overload(b":mC.h(self, a: T)"))
        store = w.callable_details
        store[subscripted.def_single] = reasonnotes.CCallableDetails(
            fDefinedScope=scope(A, "C|0|[int].f|0|"), fTypeVarNames=("T",), fSubscripts="[int]")
        store[bare_self.def_single] = reasonnotes.CCallableDetails(fParentDetails=parent, fTypeVarNames=())
        store[unhinted_self.def_single] = reasonnotes.CCallableDetails(
            fParentDetails=parent, fDefinedScope=scope(A, "C|0|[str].h|0|"), fTypeVarNames=("T",), fSubscripts="[str]")
        cases = [(plain, {}), (subscripted, {"T": "int"}), (bare_self, {"S": "C|0|"}), (unhinted_self, {"T": "str"})]
        # A class method's cls: type[S] binds S to the class it is bound to:
        # its own (the details' default self value), or the one class that
        # the Type[D] of its leaf subscripts admits (bound through D).
        sub = w.cls("D", bases=("object",), loc=A)
        w.resolve["().Type[D]"] = {sub}
        w.resolve["().Type[D | E]"] = {sub, w.cls("E", bases=("object",), loc=A)}
        for hint in ("type[S]", "Type[S]", "typing.Type[S]"):
            own = self.overload(b":mC.make(cls: %s, a) @classmethod" % hint.encode())
            store[own.def_single] = reasonnotes.CCallableDetails(fParentDetails=parent, fTypeVarNames=())
            cases.append((own, {"S": "C|0|"}))
        for bound, expected in (("().Type[D]", {"S": "D|0|"}), ("().Type[D | E]", {})):
            through = self.overload(b":mC.make[%s](cls: type[S]) @classmethod" % bound.encode())
            store[through.def_single] = reasonnotes.CCallableDetails(
                fParentDetails=parent, fDefinedScope=scope(A, "C|0|.make|0|[%s]" % bound), fTypeVarNames=(":l",),
                fSubscripts="[%s]" % bound)
            cases.append((through, expected))
        for ov, expected in cases:
            with self.subTest(def_single=ov.def_single):
                got = self.support._GetBaseTypeVarSubstitutionDict(ov, new_context())
                self.assertEqual({k: v.name for k, v in got.items()}, expected)

    def test_unpacked_definitions_are_cached(self):
        single = record(b":df(a, b: int = 1)", A)
        info = self.support.GetUnpackedDefInfo(single)
        self.assertEqual([a.name for a in info.arg_info_list], ["a", "b"])
        self.assertIs(self.support.GetUnpackedDefInfo(record(b":df(a, b: int = 1)", A)), info)
        self.assertIsNone(self.support.GetUnpackedDefInfo(record(b":cC", A)))
        for malformed in (b":df(\xff)", b":d\xe9(a)", b":df(a: \xc3)"):
            with self.subTest(malformed=malformed):
                self.assertIsNone(self.support.GetUnpackedDefInfo(record(malformed, A)))
        self.assertEqual(len(self.support._fUnpackedDefInfoCache), 1)
        self.support.Clear()
        self.assertIsNot(self.support.GetUnpackedDefInfo(single), info)

    def test_bad_arguments(self):
        ov = self.overload(b":df(a)")
        data = applyreason._CCallableMatchData(self.support)
        cases = (
            (lambda: self.support.GetMatchForInvocation(data, data, None), "overload"),
            (lambda: self.support._ArgListMatchOverload(ov, ov, True, None), "match_data"),
            (lambda: self.support._FindMatchingFromOverloadGroup(ov, "()", True, None), "overload_group"),
            (lambda: self.support._VisitArgDuringMatch(data, None, None, None), "per_overload_data"),
            (lambda: self.support._MatchSingleArg(None, ov, None, data, [], None), "new_typevar_bindings"),
        )
        for call, name in cases:
            with self.subTest(name=name):
                with self.assertRaisesRegex(TypeError, f"Argument '{name}' has incorrect type"):
                    call()


if __name__ == "__main__":
    unittest.main()
