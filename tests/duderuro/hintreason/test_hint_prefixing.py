"""Hint prefixing: expression text moved from the scope it was written in to
another scope, file or the typing module, against a fake engine."""
import contextlib
import unittest

from analysis_fakes import live_memo
from duderuro import reasonnotes
from hintreason_support import A, B, C, FakeStore, fake_engine, memo_factory, record, scope, support_for
from inference_fakes import assert_each_raises


class PrefixingTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.here = scope(A, "C")
        self.sibling = scope(A, "D")
        self.other_file = scope(B)
        self.store = FakeStore()
        self.engine = fake_engine(self.memo, shadowed=[(scope(B, "E"), "int")], store=self.store)
        self.support = support_for(self.engine)

    def prefix(self, text, to_scope, written_in=None, in_literal=False):
        return self.support._PrefixSingleExpr((written_in or self.here).ExprIn(text), to_scope, None, in_literal)

    def test_never_prefixed_texts_are_the_same_object(self):
        for text in ("None", "None|0|", "True", "False", "...", ""):
            for to_scope in (self.here, self.sibling, self.other_file):
                with self.subTest(text=text, to_scope=to_scope):
                    term = self.here.ExprIn(text)
                    self.assertIs(self.support._PrefixSingleExpr(term, to_scope, None), term.name)
        self.assertEqual(self.engine.builtin_asked, [])

    def test_a_plain_name_by_target(self):
        cases = (
            (self.here, "Foo"),
            (self.sibling, "(:sC|0| Foo)"),
            (self.other_file, "(:u///work/fake/a.py :sC|0| Foo)"),
        )
        for to_scope, expected in cases:
            with self.subTest(to_scope=to_scope):
                self.assertEqual(self.prefix("Foo", to_scope), expected)

    def test_builtins_stay_bare_only_when_builtin_from_both_places(self):
        cases = (
            ("int", self.other_file, "int"),
            ("list[Foo]", self.other_file, "list[(:u///work/fake/a.py :sC|0| Foo)]"),
            ("list[ int ,  Foo]", self.sibling, "list[int,(:sC|0| Foo)]"),
            ("int", scope(B, "E"), "(:u///work/fake/a.py :sC|0| int)"),
            ("int.real", self.sibling, "(:sC|0| int.real)"),
            ("int(3)", self.sibling, "(:sC|0| int(3))"),
            ("list[int][0]", self.sibling, "(:sC|0| list[int][0])"),
        )
        for text, to_scope, expected in cases:
            with self.subTest(text=text, to_scope=to_scope):
                self.assertEqual(self.prefix(text, to_scope), expected)

    def test_typing_members_and_same_scope_are_the_same_object(self):
        for text, to_scope in (("().List", self.other_file), ("().typing.Any", self.sibling), ("Foo", self.here)):
            with self.subTest(text=text):
                term = self.here.ExprIn(text)
                self.assertIs(self.support._PrefixSingleExpr(term, to_scope, None), term.name)

    def test_text_already_prefixed(self):
        located = "(:u///work/fake/a.py :sC|0| Foo)"
        scoped = "(:sC|0| Foo)"
        cases = (
            (located, self.other_file, self.here, "Foo"),
            (located, self.other_file, self.sibling, "(:sC|0| Foo)"),
            (located, self.other_file, scope(C), located),
            (scoped, self.sibling, self.here, "Foo"),
            (scoped, self.sibling, scope(A, "Z"), scoped),
            (scoped, self.sibling, self.other_file, located),
        )
        for text, written_in, to_scope, expected in cases:
            with self.subTest(text=text, to_scope=to_scope):
                self.assertEqual(self.prefix(text, to_scope, written_in), expected)

    def test_a_union_of_prefixed_texts_is_prefixed_member_by_member(self):
        # Its outer characters are parentheses, but of two members.
        foo = "(:u///work/fake/a.py :sC|0| Foo)"
        bar = "(:u///work/fake/a.py :sC|0| Bar)"
        cases = (
            (foo + "|" + bar, self.here, "Foo|Bar"),
            (foo + "|" + bar, self.sibling, "(:sC|0| Foo)|(:sC|0| Bar)"),
            # blanks around the bar, as a bound variable's union is written
            (foo + " | " + bar, self.here, "Foo|Bar"),
            (foo + " | " + bar, self.sibling, "(:sC|0| Foo)|(:sC|0| Bar)"),
            # a union inside one pair of parentheses is one term
            ("(" + foo + "|" + bar + ")", scope(C), "(:u///work/fake/b.py :s (" + foo + "|" + bar + "))"),
        )
        for text, to_scope, expected in cases:
            with self.subTest(text=text, to_scope=to_scope):
                self.assertEqual(self.prefix(text, to_scope, self.other_file), expected)

    def test_inside_a_literal(self):
        color = record(b":cColor", A)
        self.engine = fake_engine(self.memo, resolve={(self.here, "Color"): {color}}, store=self.store)
        self.support = support_for(self.engine)
        self.store.class_details[color] = reasonnotes.CClassDetails(fDefinedScope=scope(A, "Color"))
        cases = (
            ("'a|b'", self.other_file, "'a|b'"),
            ("42", self.other_file, "42"),
            ("Color.RED", self.other_file, "(:u///work/fake/a.py :sColor|0| RED)"),
            ("Color.RED", scope(A, "Color"), "RED"),
            ("Other.X", self.sibling, "(:sC|0| Other.X)"),
            ("Plain", self.sibling, "(:sC|0| Plain)"),
        )
        for text, to_scope, expected in cases:
            with self.subTest(text=text, to_scope=to_scope):
                self.assertEqual(self.prefix(text, to_scope, in_literal=True), expected)
        # Only the parent of a dotted name is resolved.
        self.assertEqual(sorted(t.name for t in self.engine.resolved), ["Color", "Color", "Other"])

    def test_subscripts(self):
        trailer = "[ Foo,  int ,]"
        cases = (
            ("[]", self.other_file, self.here, "[]"),
            (trailer, self.other_file, self.here, "[(:u///work/fake/a.py :sC|0| Foo),int]"),
            ("[Foo, , int]", self.sibling, self.here, "[(:sC|0| Foo),,int]"),
            ("not a trailer", self.sibling, self.here, "[]"),
        )
        for text, to_scope, from_scope, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.support._PrefixSubscripts(text, to_scope, None, from_scope), expected)
        self.assertIs(self.support._PrefixSubscripts(trailer, self.here, None, self.here), trailer)

    def test_subscripts_default_to_the_whole_expression(self):
        from duderuro.reasonframe import CInferContext

        ctx = CInferContext.__new__(CInferContext)
        ctx.SetWholeExpr(self.sibling.ExprIn("x"), None)
        self.assertEqual(self.support._PrefixSubscripts("[Foo]", self.here, ctx), "[(:sD|0| Foo)]")
        self.assertEqual(self.support._PrefixSubscripts("[Foo]", self.sibling, ctx), "[Foo]")
        with self.assertRaisesRegex(AttributeError, "'NoneType' object has no attribute 'fWholeExpr'"):
            self.support._PrefixSubscripts("[Foo]", self.here, None)

    def test_sub_expression_lists(self):
        terms = [self.here.ExprIn("Foo"), self.sibling.ExprIn(""), self.here.ExprIn("int")]
        self.assertEqual(self.support._PrefixSubExprList(terms, self.other_file, None),
                         "[(:u///work/fake/a.py :sC|0| Foo),,int]")
        self.assertEqual(self.support._PrefixSubExprList([], self.other_file, None), "[]")

    def test_bad_arguments(self):
        s, term = self.support, self.here.ExprIn("Foo")
        cases = (
            (lambda: s._PrefixSingleExpr("Foo", self.here, None), TypeError, "Argument 'scoped_expr' has incorrect"),
            (lambda: s._PrefixSingleExpr(term, "x", None), TypeError, "Argument 'to_scope' has incorrect"),
            (lambda: s._PrefixSingleExpr(None, self.here, None), AttributeError, "attribute 'name'"),
            (lambda: s._PrefixSingleExpr(term, None, None), AttributeError, "attribute 'loc'"),
            (lambda: s._PrefixSubscripts(b"[x]", self.here, None), TypeError, "Argument 'trailer' has incorrect"),
            (lambda: s._PrefixSubExprList((term,), self.here, None), TypeError, "Argument 'sub_term_list'"),
            (lambda: s._PrefixSubExprList([term, 3], self.other_file, None), TypeError, "Cannot convert int to"),
            (lambda: s._PrefixSubExprList([None], self.other_file, None), AttributeError, "attribute 'name'"),
            (lambda: s._PrefixSubExprList(None, self.other_file, None), TypeError, "'NoneType' object is not iter"),
        )
        assert_each_raises(self, cases)

    def test_a_subclass_redefinition_is_used_and_checked(self):
        from duderuro.hintreason import CTypingGenericSupport
        from hintreason_support import Manager

        class Loud(CTypingGenericSupport):
            def _PrefixSingleExpr(self, scoped_expr, to_scope, ctx, in_literal=False):
                return scoped_expr.name.upper()

        class Wrong(CTypingGenericSupport):
            def _PrefixSingleExpr(self, scoped_expr, to_scope, ctx, in_literal=False):
                return 3

        loud = Loud(self.engine, Manager())
        self.assertEqual(loud._PrefixSubExprList([self.here.ExprIn("foo")], self.sibling, None), "[FOO]")
        self.assertEqual(loud._PrefixSubscripts("[foo,bar]", self.sibling, None, self.here), "[FOO,BAR]")
        wrong = Wrong(self.engine, Manager())
        with self.assertRaisesRegex(TypeError, "Expected str, got int"):
            wrong._PrefixSubExprList([self.here.ExprIn("foo")], self.sibling, None)


if __name__ == "__main__":
    unittest.main()
