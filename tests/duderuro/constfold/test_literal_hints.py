"""CLiteralSupport's literal hints: element hints of tuple displays, their
specialised instances, inferred dict hints and merged hint sets."""
import sys
import unittest

from constfold_support import A, BUILTINS, WorldCase, literal_hint, record, scope

F = scope(A, "f")
X_RECORD = record(b":iC|0|", A)


class HintForToksTest(WorldCase):
    resolve = {(F, "x"): {X_RECORD}, (F, "x . y"): {X_RECORD}}
    hints = {"x": b"C|0|", "x . y": b"D|0|"}

    def hint(self, text):
        from duderuro import _quickpath

        types = []
        toks = _quickpath.Tokenize(text, None, types)
        return self.support._HintForToks(toks, types, 0, len(toks), self.scope, None)

    def test_single_tokens(self):
        cases = [("1", literal_hint("1")), ("'a'", literal_hint("'a'")), ("b'x'", literal_hint("b'x'")),
                 ("None", literal_hint("None")), ("1.5", "float|0|"), ("1j", "complex|0|"),
                 ("1.5J", "complex|0|"), ("1_000", literal_hint("1_000")), ("True", "bool|0|"), ("False", "bool|0|"),
                 ("f'{x}'", "str|0|"), ("x", "C|0|")]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.hint(text), expected)

    def test_several_tokens(self):
        cases = [("1 + 2", "int|0|"), ("[1]", "list|0|"), ("{1: 2}", "().Any"), ("'a' 'b'", "str|0|"),
                 ("x . y", "D|0|"), ("(1, 2)", "tuple|0|[%s,%s]" % (literal_hint("1"), literal_hint("2"))),
                 ("(x, y)", "tuple|0|[C|0|,%s]" % "().Any")]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.hint(text), expected)

    def test_other_elements_resolve_in_the_display_scope(self):
        self.hint("x")
        self.assertEqual([(t.scope, t.name) for t in self.engine.resolved], [(F, "x")])
        self.assertEqual(self.engine.hinted, [(frozenset({X_RECORD}), A, self.scope.name)])

    def test_bad_arguments_raise(self):
        cases = [(("1", [2], 0, 1, self.scope, None), TypeError), ((["1"], [2], 3, 4, self.scope, None), IndexError),
                 ((["1"], ["2"], 0, 1, self.scope, None), TypeError), ((["1"], [2], 0, 1, A, None), TypeError)]
        for args, error in cases:
            with self.subTest(args=args):
                with self.assertRaises(error):
                    self.support._HintForToks(*args)

    def test_engine_resolve_giving_no_set_raises(self):
        self.engine.__class__.Resolve = lambda self, term, ctx=None: [X_RECORD]
        with self.assertRaisesRegex(TypeError, "Expected set, got list"):
            self.hint("x")


class TupleSubscriptsTest(WorldCase):
    resolve = {(F, "x"): {X_RECORD}}
    hints = {"x": b"C|0|"}

    def subs(self, text):
        return self.support._GetLiteralTupleSubscripts(text, self.scope, None)

    def test_displays(self):
        one, a = literal_hint("1"), literal_hint("'a'")
        cases = [("(1, 'a')", "[%s,%s]" % (one, a)), ("(1, 'a',)", "[%s,%s]" % (one, a)), ("(1,)", "[%s]" % one),
                 ("(1)", "[%s]" % one), ("()", None), ("(1,,2)", None), ("(,1)", None), ("(y,)", None),
                 ("(y, z)", None), ("(x, y)", "[C|0|,().Any]"), ("[1, 2]", None), ("1, 2", None), ("", None),
                 ("((1, 2), 3)", "[tuple|0|[%s,%s],%s]" % (one, literal_hint("2"), literal_hint("3"))),
                 ("(f(1, 2), 1.5)", "[().Any,float|0|]"), ("({1: 2},)", None), ("(1.5, True)", "[float|0|,bool|0|]")]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.subs(text), expected)

    def test_prefixed_for_the_builtins_module_from_the_display_scope(self):
        self.prefixer.answer = lambda trailer: "<%s>" % trailer
        self.assertEqual(self.subs("(1,)"), "<[%s]>" % literal_hint("1"))
        trailer, to_scope, ctx, from_scope, in_literal = self.prefixer.calls[-1]
        self.assertEqual((to_scope, ctx, from_scope, in_literal), (scope(BUILTINS, ""), None, F, False))

    def test_prefixer_answer_must_be_text(self):
        self.prefixer.answer = lambda trailer: b"[]"
        with self.assertRaisesRegex(TypeError, "Expected str, got bytes"):
            self.subs("(1,)")
        self.prefixer.answer = lambda trailer: None
        self.assertIsNone(self.subs("(1,)"))
        self.assertIsNone(self.support._SpecializedTupleSingle("(1,)", self.scope, None))

    def test_specialised_instance(self):
        single = self.support._SpecializedTupleSingle("(1, x)", self.scope, None)
        self.assertEqual((chr(single.kind), single.loc), ("i", BUILTINS))
        self.assertEqual(single.scope_name, "tuple|0|[%s,C|0|]" % literal_hint("1"))
        self.assertIsNone(self.support._SpecializedTupleSingle("()", self.scope, None))

    def test_deep_nesting_raises_recursion_error_or_gives_a_hint(self):
        depth = sys.getrecursionlimit() * 2
        text = "(" * depth + "1" + ")" * depth
        with self.assertRaises(RecursionError):
            self.subs(text)
        self.assertIsNotNone(self.subs("(" * 20 + "1" + ")" * 20))


class DictHintTest(WorldCase):
    def hint_text(self, text):
        from duderuro import namefacts

        single = self.support._InferredHintForDict(text, self.scope, None)
        if single is None:
            return None
        self.assertEqual((chr(single.kind), single.loc, single.scope_name), ("Y", BUILTINS, ""))
        prefix = namefacts.kInferredTypeHintPrefix
        self.assertTrue(single.ibytes.startswith(prefix))
        return single.ibytes[len(prefix):].decode()

    def test_displays(self):
        cases = [("{'a': 1, 'b': 2.5}", "dict|0|[str|0|, float|0| | int|0|]"), ("{'a': 1}", "dict|0|[str|0|, int|0|]"),
                 ("{x: 1}", "dict|0|[().Any, int|0|]"), ("{}", None), ("{'a': [1]}", "dict|0|[str|0|, ().Any]"), ("{k: v for k, v in x}", None),
                 ("{'a': 1,}", "dict|0|[str|0|, int|0|]"), ("{1, 2}", None), ("{: 1}", None), ("{'a': }", None),
                 ("{'a': 1, 'b'}", None), ("{**d}", None), ("[1]", None), ("{1: {2: 3}}", "dict|0|[int|0|, ().Any]"),
                 ("{True: None, 2: 'x'}", "dict|0|[bool|0| | int|0|, None|0| | str|0|]")]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.hint_text(text), expected)

    def test_record_must_be_a_record(self):
        self.engine.__class__._SingleResolvedInfo = lambda self, *args: "record"
        with self.assertRaisesRegex(TypeError, "Expected .*CSingleResolvedInfo, got str"):
            self.support._InferredHintForDict("{1: 2}", self.scope, None)


class HintSetTest(WorldCase):
    def test_merged_hints(self):
        cases = [(set(), "().Any"), ({"().Any"}, "().Any"), ({"int|0|", "().Any"}, "().Any"),
                 ({"str|0|", "int|0|"}, "int|0| | str|0|"), ({"b", "c", "a"}, "a | b | c"), ({"x"}, "x")]
        for hints, expected in cases:
            with self.subTest(hints=hints):
                self.assertEqual(self.support._HintSetToSingleHint(hints), expected)

    def test_not_a_set_of_texts_raises(self):
        for bad in (None, {1, "a"}):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    self.support._HintSetToSingleHint(bad)


if __name__ == "__main__":
    unittest.main()
