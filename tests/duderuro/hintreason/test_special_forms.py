"""CTypingGenericSupport's special forms: recognised only at the typing
module's scope, named, made into records and expanded."""
import contextlib
import sys
import unittest

from analysis_fakes import live_memo
from hintreason_support import A, BUILTINS, TYPING, fake_engine, memo_factory, record, scope, support_for

INT = record(b":cint|0|", BUILTINS)
STR = record(b":cstr|0|", BUILTINS)


def cls(loc, name):
    from duderuro import namefacts

    return namefacts.CreateSingleResolvedForClass(loc, name)


def inst(loc, name):
    from duderuro import namefacts

    return namefacts.CreateSingleResolvedForInstance(loc, name)


def term(loc, scope_name, name):
    from duderuro import namefacts

    return namefacts.FullyScopedName(loc, scope_name, name)


class SpecialFormsTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        typing_scope = scope(TYPING, "")
        self.resolve = {(typing_scope, "int"): {INT}, (typing_scope, "str"): {STR},
                        (scope(A, ""), "Opt"): {cls(TYPING, "Optional|0|")}, (scope(A, ""), "x"): {INT},
                        (scope(A, "f"), "a"): {INT}, (scope(A, "f"), "b"): {STR}, (scope(A, "f"), "c"): set()}
        self.engine = fake_engine(self.memo, resolve=self.resolve)
        self.support = support_for(self.engine)

    def test_names_of_forms(self):
        s = self.support
        cases = [
            (lambda: s.IsSpecialFormReturnsName(TYPING, "Optional|0|[int]"), "Optional|0|[int]"),
            (lambda: s.IsSpecialFormReturnsName(TYPING, "Optional|0|:"), "Optional|0|:"),
            (lambda: s.IsSpecialFormReturnsName(A, "Optional|0|"), None),
            (lambda: s.IsSpecialFormReturnsName(TYPING, "NamedTuple"), None),
            (lambda: s.IsSpecialFormReturnsName(TYPING), None),
            (lambda: s.IsSpecialFormReturnsName(term(TYPING, "", "Union")), "Union"),
            (lambda: s.IsSpecialFormReturnsName(term(TYPING, "C|0|", "Union")), None),
            (lambda: s.IsSpecialFormReturnsName(term(TYPING, "", "Union"), "x"), None),
            (lambda: s.IsSpecialFormReturnsName(scope(TYPING, "Union|0|")), "Union|0|"),
            (lambda: s.IsSpecialFormReturnsName(cls(TYPING, "Literal|0|")), "Literal|0|"),
            (lambda: s.IsSpecialFormReturnsName(cls(A, "Literal|0|")), None),
            (lambda: s.IsSpecialFormReturnsName(inst(TYPING, "Final|0|")), "Final|0|"),
            (lambda: s.IsSpecialFormReturnsName(inst(TYPING, "List|0|")), None),
            (lambda: s.IsSpecialFormReturnsName({INT, cls(TYPING, "Any|0|")}), "Any|0|"),
            (lambda: s.IsSpecialFormReturnsName({INT}), None),
            (lambda: s.IsSpecialFormReturnsName(set()), None),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(call(), expected)

    def test_is_special_form_follows_the_name(self):
        s = self.support
        for args, expected in [((TYPING, "Type|0|"), True), ((TYPING,), False), ((A, "Type|0|"), False),
                               ((cls(TYPING, "Protocol|0|"),), True), ((cls(TYPING, "Sequence|0|"),), False)]:
            with self.subTest(args=args):
                self.assertIs(s.IsSpecialForm(*args), expected)

    def test_bad_shapes_raise(self):
        s = self.support

        class Resolved(set):
            pass

        cases = [(lambda: s.IsSpecialFormReturnsName(TYPING, 5), TypeError, "Expected str, got int"),
                 (lambda: s.IsSpecialFormReturnsName(Resolved({INT})), TypeError, "Expected set, got Resolved"),
                 (lambda: s.IsSpecialFormReturnsName({1}), TypeError, "incorrect type"),
                 (lambda: s.IsSpecialFormHintSingle(None), AttributeError, "kind")]
        for call, error, text in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(error, text):
                    call()

    def test_record_with_arg1_is_an_assertion(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                self.support.IsSpecialFormReturnsName(cls(TYPING, "Union|0|"), "x")

    def test_hint_singles_naming_special_form(self):
        cases = [(record(b":y_SpecialForm", TYPING), True), (cls(TYPING, "_SpecialForm|0|"), True),
                 (record(b":y_SpecialForm", A), False), (record(b":i_SpecialForm|0|", TYPING), False),
                 (record(b":yint", TYPING), False)]
        for single, expected in cases:
            with self.subTest(single=single):
                self.assertIs(self.support.IsSpecialFormHintSingle(single), expected)

    def test_canonical_name_behind_an_alias(self):
        self.assertEqual(self.support.GetSpecialFormCanonicalName(term(A, "", "Opt"), None), "Optional")
        self.assertIsNone(self.support.GetSpecialFormCanonicalName(term(A, "", "x"), None))
        with self.assertRaisesRegex(TypeError, "Cannot convert"):
            self.support.GetSpecialFormCanonicalName(term(A, "", "x"), 1)

    def test_each_subscript_resolved_in_order(self):
        s = self.support
        f = scope(A, "f")
        self.assertEqual(s._ResolveEachSubscript("[a, b, c]", f, False, None), [{INT}, {STR}, set()])
        self.assertEqual(s._ResolveEachSubscript("[a, b, c]", f, False, None, 1), [{INT}])
        self.assertEqual(s._ResolveEachSubscript("[]", f, False, None), [])
        self.assertEqual([(t.scope, t.name) for t in self.engine.resolved[-4:]],
                         [(f, "a"), (f, "b"), (f, "c"), (f, "a")])
        self.assertFalse(self.engine.resolved[-1].type_hint)
        s._ResolveEachSubscript("[a]", f, True, None)
        self.assertTrue(self.engine.resolved[-1].type_hint)
        with self.assertRaises(TypeError):
            s._ResolveEachSubscript(b"[a]", f, False, None)
        if __debug__:
            with self.assertRaises(AssertionError):
                s._ResolveEachSubscript(None, f, False, None)

    def test_expansion(self):
        self.assertTrue(self.memo.FetchSingleResolveds())
        none_cls = self.memo.fNoneClassSingle
        cases = [("Optional|0|[int]", {INT, none_cls}), ("Union|0|[int, str]", {INT, STR}), ("Type|0|[int]", {INT}),
                 ("Tuple|0|[int]", None), ("Optional|0|", None), ("TypeVar|0|[int]", None),
                 ("Literal|0|['a']", set()), ("Optional|0|[int, str]", {INT, none_cls})]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.support.ExpandSpecialForm(cls(TYPING, name), None), expected)
        self.assertIsNone(self.support.ExpandSpecialForm(cls(A, "Optional|0|[int]"), None))

    def test_records_for_form_names(self):
        s = self.support
        typing_scope = scope(TYPING, "")
        sub_int, sub_c = term(A, "", "int"), term(A, "", "C")
        p_int = s._PrefixSingleExpr(sub_int, typing_scope, None)
        p_c = s._PrefixSingleExpr(sub_c, typing_scope, None)
        builtins_scope = scope(BUILTINS, "")
        cases = [
            (("Optional", False, None), cls(TYPING, "Optional|0|")),
            (("Optional|0|", True, None), inst(TYPING, "Optional|0|")),
            (("Optional", False, None, [sub_int, sub_c]), cls(TYPING, "Optional|0|[%s,%s]" % (p_int, p_c))),
            (("Callable", False, None, [sub_int], [("k", sub_c)]), cls(TYPING, "Callable|0|[%s,k=%s]" % (p_int, p_c))),
            (("Tuple", False, None, [sub_int]),
             cls(BUILTINS, "tuple|0|[%s]" % s._PrefixSingleExpr(sub_int, builtins_scope, None))),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(s.GetSingleForSpecialFormName(*args), expected)
        for bad, error in [(([("k",)],), ValueError), (([("k", sub_c, 1)],), ValueError), (([("k", "x")],), TypeError)]:
            with self.subTest(bad=bad):
                with self.assertRaises(error):
                    s.GetSingleForSpecialFormName("Optional", False, None, None, *bad)
        with self.assertRaises(TypeError):
            s.GetSingleForSpecialFormName("Optional", False, None, ["int"])

    def test_redefinition_runs_through_the_table(self):
        from duderuro.hintreason import CTypingGenericSupport
        from hintreason_support import Manager

        class Support(CTypingGenericSupport):
            def IsSpecialFormReturnsName(self, arg0, arg1=None):
                return "Union|0|"

        support = Support(self.engine, Manager())
        self.assertIs(support.IsSpecialForm(A, None), True)
        self.assertEqual(support.ExpandSpecialForm(cls(A, "Union|0|[x]"), None), {INT})

    def test_subclasses_use_the_table_only_operations(self):
        """A subclass that leaves the table-only name test alone gets the
        class's own; one that redefines it is asked instead."""
        from duderuro.hintreason import CTypingGenericSupport
        from hintreason_support import Manager

        class Plain(CTypingGenericSupport):
            pass

        asked = []

        class Redefined(CTypingGenericSupport):
            def IsSpecialFormName(self, loc, name):
                asked.append((loc, name))
                return name == "List|0|"

        plain = Plain(self.engine, Manager())
        self.assertEqual(plain.IsSpecialFormReturnsName(cls(TYPING, "Optional|0|")), "Optional|0|")
        self.assertIsNone(plain.IsSpecialFormReturnsName(cls(TYPING, "List|0|")))
        redefined = Redefined(self.engine, Manager())
        self.assertIsNone(redefined.IsSpecialFormReturnsName(cls(TYPING, "Optional|0|")))
        self.assertEqual(redefined.IsSpecialFormReturnsName(cls(TYPING, "List|0|")), "List|0|")
        self.assertEqual(asked, [(TYPING, "Optional|0|"), (TYPING, "List|0|")])


class NoTypingModuleTest(unittest.TestCase):
    def test_records_need_the_typing_module(self):
        from analysis_fakes import FakeFactory

        with live_memo(FakeFactory()) as memo:
            support = support_for(fake_engine(memo))
            self.assertIsNone(support.GetSingleForSpecialFormName("Optional", False, None))
            self.assertFalse(support.IsSpecialForm(TYPING, "Optional"))


if __name__ == "__main__":
    unittest.main()
