"""Name records and leading terms whose outcome depends on the runtime's
assertion checks: with them on the precondition fails with AssertionError,
under -O the operation goes on."""
import unittest

from analysis_fakes import live_memo
from duderuro import namefacts as nf
from duderuro.namefacts import CKindFilter, CScope, Scope
from trelbase.location import CResourceLocation

OPTIMIZED_TOO = True

LOC = CResourceLocation("file:///proj/checks.py")


class CheckedTest(unittest.TestCase):

    def expect(self, call, optimized=None, check=None):
        """AssertionError with checks on; under -O the result, given to
        `check` (or compared with `optimized`)."""
        if __debug__:
            with self.assertRaises(AssertionError):
                call()
            return None
        result = call()
        if check is not None:
            check(result)
        else:
            self.assertEqual(result, optimized)
        return result


class ScopeConstructionTest(CheckedTest):

    def test_class_constructor_is_refused(self):
        def not_interned(s):
            self.assertIs(type(s), CScope)
            self.assertEqual((s.loc, s.name), (LOC, "a"))  # as given: not normalised
            self.assertIsNot(s, Scope(LOC, "a"))
            self.assertNotIn((LOC, "a"), nf._TestHookScopeCache()._fScopeDict)

        for args in ((LOC, "a"), (LOC, "a", None), (LOC, "a", "a")):
            with self.subTest(args=args):
                self.expect(lambda: CScope(*args), check=not_interned)
        # A location that is none, or a name that is no str: refused as well
        # with the checks on.
        self.expect(lambda: CScope(3, "b"), check=lambda s: self.assertEqual(s.loc, 3))
        if __debug__:
            with self.assertRaises(AssertionError):
                CScope(LOC, 5)
        else:
            with self.assertRaisesRegex(TypeError, "Expected str, got int"):
                CScope(LOC, 5)

    def test_scope_name_none(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                Scope(LOC, None)
        else:
            with self.assertRaisesRegex(TypeError, "has no len"):
                Scope(LOC, None)

    def test_init_wants_a_str_name(self):
        # The empty name is not normalised, so a bytes one reaches _Init.
        if __debug__:
            with self.assertRaisesRegex(AssertionError, r"^Not a str: b''$"):
                Scope(LOC, b"")
        else:
            with self.assertRaisesRegex(TypeError, "Expected str, got bytes"):
                Scope(LOC, b"")

    def test_unspecialized_name_equal_but_not_the_name(self):
        equal_copy = "".join(["Copied", "|0|"])

        def made(s):
            self.assertEqual(s.name, "Copied|0|")
            self.assertIs(s._unspecialized_name, equal_copy)

        self.expect(lambda: Scope(LOC, "Copied", unspecialized_name=equal_copy), check=made)
        # The very same string, or another one, passes.
        same = Scope(LOC, "Same|0|", unspecialized_name=None)
        self.assertIs(Scope(LOC, "Own|0|", unspecialized_name=same.name).name, "Own|0|")
        self.assertEqual(Scope(LOC, "List|0|[x]", unspecialized_name="List|0|")._unspecialized_name, "List|0|")


class ScopeOperationsTest(CheckedTest):

    def test_specialized_scope_of_a_specialised_leaf(self):
        s = Scope(LOC, "List|0|[int]")
        self.expect(lambda: s.SpecializedScope("[str]").name, "List|0|[int][str]")

    def test_parent_of_a_def_line_scope(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                Scope(LOC, "a.f.<def>")  # the "<def>" part cannot be indexed
            return
        s = Scope(LOC, "a.f.<def>")
        self.assertEqual(s.name, "a|0|.f|0|.<def>")
        self.assertEqual(s.ParentName(), "a|0|")
        self.assertIs(s.Parent(False), Scope(LOC, "a"))
        self.assertIs(s.Parent(), Scope(LOC, ""))  # one level above ParentName's scope


class TermsTest(CheckedTest):

    def test_condition_among_the_popped_terms(self):
        with live_memo():
            e = Scope(LOC, "m").ExprIn(":I(x > 1) :sOther y")

            def dropped(r):
                self.assertEqual((r.loc, r.scope_name, r.name), (LOC, "Other|0|", "y"))

            self.expect(e.UnwrapAndPopPrefixes, check=dropped)

    def test_expression_with_terms_of_its_own(self):
        self.expect(lambda: nf.PrefixExprWithLocationAndScope(":sFoo x", None, "A", False), ":sA :sFoo x")
        self.expect(lambda: nf.PrefixExprWithLocationAndScope(":u/x.py x", None, None, False), ":u/x.py x")
        self.assertEqual(nf.PrefixExprWithLocationAndScope(":B x", None, None, False), ":B x")

    def test_kind_prefix_of_a_wrong_length(self):
        def accepts(kind):
            return lambda f: self.assertTrue(f.KindMatches(kind))

        self.expect(lambda: CKindFilter(b":ab"), check=accepts(ord("a")))
        if __debug__:
            with self.assertRaises(AssertionError):
                CKindFilter(b":")
        else:
            with self.assertRaises(IndexError):
                CKindFilter(b":")


if __name__ == "__main__":
    unittest.main()
