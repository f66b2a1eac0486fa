"""The state of matching one call: the argument text parsed once into
positional and keyword records, the pairing of parameters with arguments,
the per-overload states, the arguments resolved once and the slice test.
Runs with assertions on and off."""
import unittest

from duderuro import applyreason, srctools
from inference_fakes import A, record
from matching_world import World, new_context

OPTIMIZED_TOO = True


def overload(world, ibytes, kind=None):
    return world.support._OverloadForPerFileDef(record(ibytes, A), new_context())


def arg(name, pos_index, value=None, slice_value=None):
    """A call argument record as the parser makes one."""
    text = f"{name}={value}" if name else (value if value is not None else "")
    got = srctools.ParseInvokeArgs("(" + text + ")")[0]
    got = got._replace_pos_index(pos_index)
    return got if slice_value is None else got._replace(slice_value=slice_value)


class ParseTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.support = self.world.support

    def parse(self, text, data=None):
        return self.support._ParseInvokeArgs(text, data, new_context())

    def test_positional_and_keyword_records(self):
        cases = (
            ("(1, x=2, *a, **k)", ["1", "a", "k"], {"x": "2"}),
            ("(x=1, y=2, 3)", ["3"], {"x": "1", "y": "2"}),
            ("(x=1, x=2)", [], {"x": "2"}),
            ("()", [], {}),
            ("x", [], {}),
            ("(a,", [], {}),
        )
        for text, positional, keywords in cases:
            with self.subTest(text=text):
                data = self.parse(text)
                self.assertIs(data._fCallableSupport, self.support)
                self.assertFalse(data.invoke_args_unparsable)
                self.assertEqual([a.value for a in data.invoke_arg_list], positional)
                self.assertEqual({k: a.value for k, a in data.invoke_kw_dict.items()}, keywords)

    def test_parsed_once(self):
        data = self.parse("(1, x=2)")
        positional, keywords = data.invoke_arg_list, data.invoke_kw_dict
        self.assertIs(self.parse("(7, 8, 9)", data), data)
        self.assertIs(data.invoke_arg_list, positional)
        self.assertIs(data.invoke_kw_dict, keywords)

    def test_unparsable_text_leaves_no_arguments_and_raises_nothing(self):
        data = self.parse(b"(1)")
        self.assertTrue(data.invoke_args_unparsable)
        self.assertIsNone(data.invoke_arg_list)
        self.assertIsNone(data.invoke_kw_dict)
        self.assertIs(self.parse("(1)", data), data)
        self.assertIsNone(data.invoke_arg_list)

    def test_bad_arguments(self):
        with self.assertRaisesRegex(TypeError, "Argument 'match_data' has incorrect type"):
            self.support._ParseInvokeArgs("()", [], None)


class PairsTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.support = self.world.support

    def pairs(self, ibytes, call):
        ov = overload(self.world, ibytes)
        data = self.support._ParseInvokeArgs(call, None, new_context())
        per = data.GetPerOverloadData(ov)
        names = []
        for param, given in per.GetArgPairs():
            names.append((param.arg_info.name if param else None, given.value if given else None))
        return names, per, data

    def test_pairs(self):
        cases = (
            (b":df()", "()", []),
            (b":df(a)", "(1, 2)", [("a", "1"), (None, "2")]),
            (b":df(a)", "(1, 1)", [("a", "1"), (None, "1")]),
            (b":df(a, b=0)", "()", [("a", None), ("b", None)]),
            (b":df(a)", "(1, a=2)", [("a", "1"), (None, "2")]),
            (b":df(*, c)", "(c=3)", [("c", "3")]),
            (b":df(a, /)", "(a=3)", [("a", None), (None, "3")]),
            (b":df(a)", "(1, z=9, y=8, 2)", [("a", "1"), (None, "2"), (None, "9"), (None, "8")]),
            (b":df(a, *args, **kw)", "(1, 2, 3)", [("a", "1"), (None, "2"), (None, "3")]),
            (b":df(a, b, c=0)", "(1, c=2, b=3)", [("a", "1"), ("b", "3"), ("c", "2")]),
            (b":mC.f(self, a)", "(1)", [("a", "1")]),
        )
        for ibytes, call, expected in cases:
            with self.subTest(ibytes=ibytes, call=call):
                self.assertEqual(self.pairs(ibytes, call)[0], expected)

    def test_per_overload_states(self):
        ov = overload(self.world, b":df(a)")
        data = applyreason._CCallableMatchData(self.support)
        self.assertIsNone(data.GetPerOverloadData(ov, False))
        self.assertEqual(data.per_overload_dict, {})
        made = data.GetPerOverloadData(ov)
        self.assertIs(made.overload, ov)
        self.assertIs(made.find_overload_data, data)
        self.assertEqual((made.match_code, made.typevar_binding_dict), (applyreason.kUnknownIfMatches, {}))
        self.assertIs(data.GetPerOverloadData(ov), made)
        self.assertIs(data.GetPerOverloadData(ov, False), made)

    def test_match_codes_fold_to_the_larger(self):
        codes = (applyreason.kUnknownIfMatches, applyreason.kMatches, applyreason.kCouldMatches,
                 applyreason.kDoesNotMatch)
        ov = overload(self.world, b":df(a)")
        for before in codes:
            for given in codes:
                with self.subTest(before=before, given=given):
                    per = applyreason._CPerOverloadMatchData(ov, None)
                    if before:
                        per.AddArgMatchCode(before, None, None)
                    per.AddArgMatchCode(given, None, None)
                    self.assertEqual(per.match_code, max(before, given))
        per = applyreason._CPerOverloadMatchData(ov, None)
        for code, after in ((1, 1), (2, 2), (1, 2), (3, 3), (2, 3), (0, 3)):
            per.AddArgMatchCode(code, None, None)
            self.assertEqual(per.match_code, after)
        for bad in (7, -1, 4):
            with self.assertRaisesRegex(ValueError, f"^Unknown match code value: match_code={bad}$"):
                per.AddArgMatchCode(bad, None, None)
            self.assertEqual(per.match_code, 3)


class ArgumentValuesTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.support = self.world.support
        self.world.value("n", "int")
        self.world.value("s", "slice")

    def test_resolved_once_per_equal_record(self):
        data = applyreason._CCallableMatchData(self.support)
        ctx = new_context()
        first, again = arg(None, 0, "n"), arg(None, 0, "n")
        self.assertIsNot(first, again)
        got = data._ResolveInvokeArg(first, ctx)
        self.assertEqual({r.scope_name for r in got}, {"int|0|"})
        asked = len(self.world.engine.resolved)
        self.assertIs(data._ResolveInvokeArg(again, ctx), got)
        self.assertEqual(len(self.world.engine.resolved), asked)
        self.assertEqual(list(data.resolved_for_invoke_arg), [first])

    def test_a_hint_record_stands_for_the_instances_it_denotes(self):
        # gen() of a generator function is an inferred hint record; the
        # engine's _ReplaceTypingConstructs turns it into the instances it
        # stands for, as the call and attribute steps take a value; a value
        # without hint records is not handed to it.
        from duderuro import namefacts

        world = self.world
        iterator = namefacts.SingleResolvedInfo(b":Y().Iterator[int|0|]", A, "gen|0|", None)
        hinted = namefacts.SingleResolvedInfo(b":yint|0|", A, "f|0|", None)
        world.resolve["gen()"] = {iterator}
        world.resolve["f()"] = {hinted, world.value("f()", "str")}
        inst = world.value("made", "int")
        asked = []

        def replace(engine, resolved, ctx):
            asked.append(set(resolved))
            for single in [s for s in resolved if s.IsTypeHint()]:
                resolved.discard(single)
                resolved.add(inst)

        type(world.engine)._ReplaceTypingConstructs = replace
        cases = (("gen()", {inst}, True), ("f()", {inst} | (world.resolve["f()"] - {hinted}), True),
                 ("n", world.resolve["n"], False))
        for text, expected, replaced in cases:
            with self.subTest(text=text):
                asked.clear()
                data = applyreason._CCallableMatchData(self.support)
                self.assertEqual(data._ResolveInvokeArg(arg(None, 0, text), new_context()), expected)
                self.assertEqual(asked, [world.resolve[text]] if replaced else [])

    def test_argument_without_text_is_a_slice_instance(self):
        data = applyreason._CCallableMatchData(self.support)
        empty = srctools.ParseInvokeArgs("(:)")[0]
        got = data._ResolveInvokeArg(empty._replace(value=None), new_context())
        self.assertEqual([(r.ibytes, r.scope_name) for r in got], [(b":i", "slice|0|")])

    def test_needs_the_whole_expression(self):
        from duderuro import _quickpath, reasonframe

        data = applyreason._CCallableMatchData(self.support)
        bare = reasonframe.CInferContext(0.0, (), None, _quickpath.CLogger())
        for ctx, missing in ((None, "fWholeExpr"), (bare, "scope")):
            with self.subTest(missing=missing):
                with self.assertRaisesRegex(AttributeError, missing):
                    data._ResolveInvokeArg(arg(None, 0, "n"), ctx)

    def test_slice_arguments(self):
        ctx = new_context()
        cases = (
            (arg(None, 0, "1", slice_value="1:2"), True, False),
            (arg(None, 0, "12"), False, False),
            (arg(None, 0, "(s)"), False, False),
            (arg(None, 0, "s"), True, True),
            (arg(None, 0, "n"), False, True),
        )
        for given, is_slice, resolves in cases:
            with self.subTest(value=given.value, slice_value=given.slice_value):
                data = applyreason._CCallableMatchData(self.support)
                self.assertIs(data._IsInvokeArgSlice(given, ctx), is_slice)
                self.assertEqual(len(data.resolved_for_invoke_arg), 1 if resolves else 0)

    def test_a_lambda_argument_is_its_value_and_no_slice(self):
        # The parser files a lambda's text as the argument's slice text; a
        # name that only begins with "lambda" leaves a slice.
        ctx = new_context()
        fn = self.world.value("lambda w: len(w)", "object")
        cases = (
            ("(lambda w: len(w))", 0, True),
            ("(key=lambda w: len(w))", 0, True),
            ("(xs, lambda: 0)", 1, True),
            ("(lambda_: 0)", 0, False),
            ("(lambdas[0]: 0)", 0, False),
        )
        for call, index, is_lambda in cases:
            with self.subTest(call=call):
                given = srctools.ParseInvokeArgs(call)[index]
                self.assertIsNone(given.value)
                data = applyreason._CCallableMatchData(self.support)
                self.assertIs(data._IsInvokeArgSlice(given, ctx), not is_lambda)
                got = data._ResolveInvokeArg(given, ctx)
                if is_lambda:
                    self.assertEqual(self.world.engine.resolved[-1].name, given.slice_value)
                    if given.slice_value == "lambda w: len(w)":
                        self.assertEqual(got, {fn})
                else:
                    self.assertEqual([(r.ibytes, r.scope_name) for r in got], [(b":i", "slice|0|")])

    def test_slice_hints_and_arguments_agree(self):
        ctx = new_context()
        cases = (
            (b":df(a: slice)", "(n)", False),
            (b":df(a: int)", "(s)", False),
            (b":df(a)", "(s)", True),
            (b":df(a: slice)", "(s)", True),
            (b":df(a: int)", "(n)", True),
            (b":df(a: int)", "()", True),
            (b":df(a: int)", "(lambda x: x)", True),
            (b":df(a: slice)", "(lambda x: x)", False),
        )
        for ibytes, call, agree in cases:
            with self.subTest(ibytes=ibytes, call=call):
                ov = overload(self.world, ibytes)
                data = self.support._ParseInvokeArgs(call, None, ctx)
                self.assertIs(data.SliceArgsMatch(ov, ctx), agree)


if __name__ == "__main__":
    unittest.main()
