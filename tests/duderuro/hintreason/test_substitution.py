"""Bound type variables substituted into hint text, and subscript terms
appended to an expression."""
import contextlib
import unittest

from analysis_fakes import live_memo
from duderuro import _quickpath as quickpath
from duderuro import namefacts
from hintreason_support import A, B, fake_engine, memo_factory, scope, support_for
from inference_fakes import assert_each_raises


def rejoined(text):
    return namefacts.JoinTokens(quickpath.Tokenize(text)).decode()


class SubstitutionTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.memo = stack.enter_context(live_memo(memo_factory()))
        self.support = support_for(fake_engine(self.memo))
        self.here = scope(A, "f")
        self.there = scope(B)

    def substitute(self, text, bindings, type_hint=False):
        hint = self.here.ExprIn(text, type_hint)
        got = self.support.SubstituteBoundTypeVars(hint, bindings, None)
        return hint, got

    def test_nothing_to_substitute_gives_the_same_object(self):
        for text, bindings in (("list[T]", {}), ("list[U]", {"T": self.there.ExprIn("Foo")}),
                               ("mod", {"mod.T": self.there.ExprIn("Foo")}),
                               ("x.T", {"T": self.there.ExprIn("Foo")})):
            with self.subTest(text=text, bindings=bindings):
                hint, got = self.substitute(text, bindings)
                self.assertIs(got, hint)

    def test_substitutions(self):
        foo, intern = self.there.ExprIn("Foo"), self.here.ExprIn("Bar")
        located = "(:u///work/fake/b.py :s Foo)"
        cases = (
            ("list[T]", {"T": foo}, f"list[{located}]"),
            ("list[T]", {"T": self.there.ExprIn("int")}, "list[int]"),
            ("Dict[T, U]", {"T": foo, "U": intern}, f"Dict[{located},Bar]"),
            ("T.x", {"T": intern}, "Bar.x"),
            ("x.T", {"T": intern}, "x.T"),
            ("mod.T", {"mod.T": foo}, located),
            ("List[mod.T, mod]", {"mod.T": foo, "mod.U": intern}, f"List[{located},mod]"),
            ("mod.U", {"mod.T": foo, "mod.U": intern}, "Bar"),
            ("X[T, (:sC|0| T)]", {"T": intern}, "X[Bar,(:sC|0| T)]"),
            # A group before the first substitution is rejoined from its tokens.
            ("X[(:sC|0| T ), T]", {"T": intern}, f"X[{rejoined('(:sC|0| T )')},Bar]"),
            ("X[T, (:sC|0| T ]", {"T": intern}, "X[Bar,(:sC|0| T ]"),
            ("list[T]", {"T": None}, None),
        )
        for text, bindings, expected in cases:
            with self.subTest(text=text, bindings=bindings):
                hint, got = self.substitute(text, bindings, True)
                if expected is None:
                    self.assertIs(got, hint)
                    continue
                self.assertEqual(got.name, expected)
                self.assertEqual((got.scope, got.type_hint), (hint.scope, True))

    def test_appending_terms(self):
        expr = self.here.ExprIn("C")
        cases = (
            ([self.here.ExprIn("A"), self.there.ExprIn("B")], "C[A,(:u///work/fake/b.py :s B)]"),
            ([self.here.ExprIn("int")], "C[int]"),
            ([], "C[]"),
        )
        for terms, expected in cases:
            with self.subTest(expected=expected):
                got = self.support.AppendSubTermsToExpr(expr, terms, None)
                self.assertEqual((got.name, got.scope), (expected, expr.scope))
                self.assertIsNot(got, expr)

    def test_bad_arguments(self):
        s, hint = self.support, self.here.ExprIn("T")
        cases = (
            (lambda: s.SubstituteBoundTypeVars(hint, {"T": "int"}, None), TypeError, "Cannot convert str to"),
            (lambda: s.SubstituteBoundTypeVars(hint, [("T", hint)], None), TypeError, "'typevar_binding_dict'"),
            (lambda: s.SubstituteBoundTypeVars("T", {}, None), TypeError, "'scoped_hint_expr'"),
            (lambda: s.SubstituteBoundTypeVars(None, {"T": hint}, None), AttributeError, "'name'"),
            (lambda: s.AppendSubTermsToExpr(hint, [3], None), TypeError, "Cannot convert int to"),
            (lambda: s.AppendSubTermsToExpr(hint, (hint,), None), TypeError, "'sub_term_list'"),
            (lambda: s.AppendSubTermsToExpr(hint, None, None), TypeError, "'NoneType' object is not iterable"),
            (lambda: s.AppendSubTermsToExpr(None, [], None), AttributeError, "'scope'"),
        )
        assert_each_raises(self, cases)


if __name__ == "__main__":
    unittest.main()
