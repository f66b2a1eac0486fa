"""Flags of the record and helper methods: any object is taken by its truth
value, a failing truth test raises, and the text signatures show the
defaults the methods apply."""
import inspect
import unittest

from duderuro import namefacts as nf
from trelbase.location import CResourceLocation

LOC = CResourceLocation("file:///proj/pkg/mod.py")


class Broken:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


def calls():
    """(label, call taking one flag value): each call puts the flag in a
    different place (positional, keyword, first or second flag)."""
    scope = nf.Scope(LOC, "C|0|.f[int]|2|")
    single = nf.SingleResolvedInfo(b":c", LOC, "C[int]|0|", None, -10)
    name = nf.CFullyScopedName(LOC, "C|0|", "a.b[int]")
    ops = nf._CScopeNameOps()
    expr_ops = nf._CExprOps()
    return [
        ("Scope.Parent", lambda f: scope.Parent(f)),
        ("Scope.LeafName index", lambda f: scope.LeafName(f)),
        ("Scope.LeafName subscripts", lambda f: scope.LeafName(include_subscripts=f)),
        ("Scope.ExprIn", lambda f: scope.ExprIn("x.y", f)),
        ("Scope.NameMatches", lambda f: scope.NameMatches("C.f", ignore_index=f)),
        ("IsClass", lambda f: single.IsClass("C", f)),
        ("IsInstance", lambda f: single.IsInstance(f)),
        ("ClassNameMatches", lambda f: single.ClassNameMatches("C", need_exact_subscripts=f)),
        ("_SingleClassNameMatches", lambda f: single._SingleClassNameMatches("C", f)),
        ("DefinedNameMatches", lambda f: single.DefinedNameMatches("C", f, f)),
        ("IsSubscriptedName", lambda f: name.IsSubscriptedName(f)),
        ("IsSubscriptedDottedName", lambda f: name.IsSubscriptedDottedName(True, require_attr=f)),
        ("ReplaceTypeHint", lambda f: name.ReplaceTypeHint(f).type_hint),
        ("NamesMatch", lambda f: ops.NamesMatch("a|0|", "a", f)),
        ("SplitSubscriptsIntoTerms", lambda f: [t.name for t in expr_ops.SplitSubscriptsIntoTerms("[ int ]", scope,
                                                                                                strip=f)]),
    ]


class FlagTest(unittest.TestCase):
    def test_a_flag_is_the_truth_of_any_object(self):
        for label, call in calls():
            with self.subTest(method=label):
                yes, no = call(True), call(False)
                for value in (1, [0], "x", object()):
                    self.assertEqual(call(value), yes, value)
                for value in (0, [], "", None):
                    self.assertEqual(call(value), no, value)

    def test_the_flag_reaches_the_implementation(self):
        # Calls whose answer the flag decides on these records.
        decided = {"Scope.LeafName index", "Scope.ExprIn", "ReplaceTypeHint", "NamesMatch", "SplitSubscriptsIntoTerms"}
        for label, call in calls():
            if label in decided:
                with self.subTest(method=label):
                    self.assertNotEqual(call(True), call(False))

    def test_a_failing_truth_test_raises(self):
        for label, call in calls():
            with self.subTest(method=label):
                with self.assertRaisesRegex(ZeroDivisionError, "no truth"):
                    call(Broken())

    def test_the_signatures_show_the_defaults(self):
        cases = [
            (nf.CScope.Parent, "(self, /, special_case_def_line=True)"),
            (nf.CScope.LeafName, "(self, /, include_index=False, include_subscripts=False)"),
            (nf.CSingleResolvedInfo.IsInstance, "(self, /, include_literals=True, cls_name=None)"),
            (nf.CSingleResolvedInfo.Replace, "(self, /, ibytes, scope=None)"),
            (nf._CPackedOps.Kind, "(self, /, ibytes, start=Ellipsis)"),
            (nf._CPackedOps.UnpackTypeAlias, "(self, /, packed, start=0, end=Ellipsis)"),
            (nf._CScopeNameOps._FindLastPartStart, "(self, /, maybe_scope, start=0, end=9223372036854775807)"),
        ]
        for method, text in cases:
            with self.subTest(method=method.__qualname__):
                self.assertEqual(str(inspect.signature(method)), text)


if __name__ == "__main__":
    unittest.main()
