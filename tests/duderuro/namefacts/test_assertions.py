"""Outcomes that depend on the runtime's assertion checks: with them on the
precondition fails with AssertionError, under -O the operation goes on."""
import unittest

from duderuro import namefacts as nf

OPTIMIZED_TOO = True

ops = nf.scopenameops


class PreconditionTest(unittest.TestCase):

    def expect(self, call, optimized):
        """AssertionError with checks on; `optimized` (a value) under -O."""
        if __debug__:
            with self.assertRaises(AssertionError):
                call()
        else:
            self.assertEqual(call(), optimized)

    def test_def_leaf_in_parent_scope_name(self):
        self.expect(lambda: nf.ParentScopeName("a.f.<def>"), "a")
        self.expect(lambda: nf.ParentScopeName("f.<def>"), "")
        self.expect(lambda: nf.ParentScopeName(b"a.b.f.<def>", True), "a.b")
        # Other leaves that begin with "<" take the ordinary path.
        self.assertEqual(nf.ParentScopeName("a.f.<def>|0|"), "a.f")
        self.assertEqual(nf.ParentScopeName("a.<def-line-f>|0|"), "a")

    def test_join_scope_names_without_arguments(self):
        self.expect(nf.JoinScopeNames, "")

    def test_def_part_in_ensure_indices(self):
        self.expect(lambda: nf.EnsureScopeNameIndicies("a.<def>"), "a|0|.<def>")
        self.expect(lambda: nf.EnsureScopeNameIndicies("<def>"), "<def>")

    def test_leaf_with_index_in_append_suffixes(self):
        if __debug__:
            with self.assertRaises(AssertionError) as cm:
                nf.AppendScopeSuffixes("a.f|1|", 2, None)
            self.assertEqual(str(cm.exception), "a.f|1|")
        else:
            self.assertEqual(nf.AppendScopeSuffixes("a.f|1|", 2, None), "a|0|.f|1||2|")
        self.expect(lambda: nf.AppendScopeIndex("f|1|", 2), "f|1||2|")
        self.expect(lambda: nf.AppendScopeSubscripts("List[int]", "[str]"), "List[int][str]")

    def test_pseudo_names_need_an_identifier(self):
        self.expect(lambda: ops.LeafTypeAliasPseudoName("a b"), "<type-a b>|0|")
        self.expect(lambda: ops.LeafDefLinePseudoName("1x"), "<def-line-1x>|0|")

    def test_module_scope_has_no_def_line(self):
        for call in (ops.DefLineName, nf.DefLineScope):
            with self.subTest(call=call.__name__):
                # Under -O the parent of "" is None, which has no length.
                with self.assertRaises(AssertionError if __debug__ else TypeError):
                    call("")

    def test_nul_byte_fails_the_search_check(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                nf.ParentScopeName("a.b\0c")
        else:
            self.assertEqual(nf.ParentScopeName("a.b\0c"), "a")


class ExpressionTextPreconditionTest(unittest.TestCase):
    """The preconditions of the expression-text functions."""

    expect = PreconditionTest.expect

    def test_specialized_name_needs_subscripts(self):
        self.expect(lambda: nf.SpecializeScopeName("List|0|.pop", "List|0|"), "List|0|.pop")
        self.expect(lambda: nf.SpecializeInfoBytes(b":cA|0|(object)", "A|0|"), b":cA|0|(object)")
        self.expect(lambda: nf.SpecializeScopeName("", None), "")
        self.expect(lambda: nf.SpecializeInfoBytes(b":iA|0|", None), b":iA|0|")

    def test_specialized_leaf_and_instance_forms(self):
        self.expect(lambda: nf.SpecializeScopeName("List|0|[str]", "List|0|[int]"), "List|0|[int][str]")
        self.expect(lambda: nf.SpecializeScopeName("List|0|.pop", "List|0|[int]:"), "List|0|[int].pop")
        self.expect(lambda: nf.SpecializeScopeName("List|0|:", "List|0|[int]"), "List|0|[int]:")

    def test_scope_name_without_index(self):
        self.expect(lambda: nf.ScopeNameMatches("a.b|1|", "a.b|1|"), True)
        self.expect(lambda: nf.ScopeNameMatches("a|1|", "a|"), False)
        with self.assertRaisesRegex(TypeError, "not iterable" if __debug__ else "startswith first arg must be str"):
            nf.ScopeNameMatches("a", None)

    def test_string_literal_that_does_not_parse(self):
        for text in ("'a' b", "'a' +", "  'x'", "'a' 'b' c"):
            for value in (text, text.encode()):
                with self.subTest(value=value):
                    if __debug__:
                        with self.assertRaises(AssertionError) as cm:
                            nf.ObjectForStringLiteral(value)
                        self.assertEqual(str(cm.exception),
                                         "Failed to convert string literal to object: b=" + repr(text.encode()))
                    else:
                        self.assertIsNone(nf.ObjectForStringLiteral(value))

    def test_rejected_escapes_give_none_either_way(self):
        for text in ("'\\N{BOGUS}'", "'\\x4'", "b'\u00e9'", "'a' b'b'"):
            with self.subTest(text=text):
                self.assertIsNone(nf.ObjectForStringLiteral(text))


if __name__ == "__main__":
    unittest.main()
