"""Term readers and writers whose outcome depends on the runtime's assertion
checks: with them on a term of another kind or a malformed one fails with
AssertionError, under -O the operation returns what it reads."""
import unittest

from duderuro import namefacts as nf
from duderuro import octetpool

OPTIMIZED_TOO = True

ops = nf.packedops


class CheckedTest(unittest.TestCase):

    def expect(self, call, optimized, message=None):
        """AssertionError (with `message`, or none) with checks on; `optimized`
        under -O."""
        if __debug__:
            with self.assertRaises(AssertionError) as cm:
                call()
            self.assertEqual(str(cm.exception), message or "")
        else:
            self.assertEqual(call(), optimized)


class PackedTermsTest(CheckedTest):

    def test_terms_of_another_kind(self):
        cases = [
            (ops.UnpackCalled, b":n1", ("", "")), (ops.UnpackSetTrailers, b":n1", ("", "")),
            (ops.UnpackFromImport, b":n1", ("", "")), (ops.UnpackDiscardCallResultStatement, b":n1", ""),
            (ops.UnpackPlainEquiv, b":n1", ""), (ops.UnpackSet, b":g1", -1),
        ]
        for reader, ibytes, optimized in cases:
            with self.subTest(reader=reader.__name__):
                self.expect(lambda: reader(ibytes), optimized)

    def test_payloads_without_their_separator(self):
        self.expect(lambda: ops.UnpackCalled(b":Cf :L2"), ("", "f"))
        self.expect(lambda: ops.UnpackSetTrailers(b":N[0]"), ("", "[0]"))
        self.expect(lambda: ops.UnpackSetTrailers(b":N[a, b] :L3"), ("", "[a, b]"))

    def test_typed_literal_of_a_class_name(self):
        self.expect(lambda: ops.UnpackTypedLiteral(b":tint|0| 3"), ("int|0|", "3"))
        self.assertEqual(ops.UnpackTypedLiteral(b":t:iint|0| 3"), (":iint|0|", "3"))

    def test_type_parameter_prefix(self):
        self.expect(lambda: ops.PackTypeParameter("x", "int", None), b":Px int")
        self.expect(lambda: ops.PackTypeParameter(b"*", "int", None), b":P* int")


class DefInfoTest(CheckedTest):

    def test_writer_checks(self):
        cases = [
            ((b":c", "f|0|", None, "()", None, []), b":cf|0|()"),
            ((b":d", "f|0|", "T", "()", None, []), b":df|0|(T,)"),
            ((b":d", "f|0|", None, "x", None, []), b":df|0|x"),
            ((b":d", "C|0|.f", None, "()", None, []), b":dC|0|.f()"),
        ]
        buffer = octetpool.ObtainWritableOctetPool()
        octetpool.ReleaseWritableOctetPool(buffer)
        for args, optimized in cases:
            with self.subTest(args=args):
                self.expect(lambda: nf.BuildDefInfoStr(*args), optimized)
        self.assertIs(octetpool.ObtainWritableOctetPool(), buffer)
        octetpool.ReleaseWritableOctetPool(buffer)

    def test_reader_checks(self):
        info = nf.UnpackDefInfoStr
        self.expect(lambda: (info(b":cC(A)").scope_name, info(b":cC(A)").signature), ("C", "(A)"))
        for malformed, scope_name in [(b":df|0|", "f|0|"), (b":d(a)", "(a)"), (b":df|0|(a", "f|0|")]:
            with self.subTest(info=malformed):
                self.expect(lambda: (info(malformed, True).scope_name, info(malformed).signature,
                                     info(malformed).decorators, info(malformed, True).arg_info_list,
                                     info(malformed, True).return_hint),
                            (scope_name, "()", (), (), None), "No signature in: %r" % malformed)
        self.expect(lambda: nf.ScopeNameDefinedByInfo(b":df|0|"), "f|0|", "No signature in: b':df|0|'")


class ClassAndArgInfoTest(CheckedTest):

    def test_class_info_checks(self):
        self.expect(lambda: nf.BuildClassInfo("C", None, "A"), b":cCA")
        self.expect(lambda: nf.BuildClassInfo("C", "T", None), b":cC(T)")
        self.expect(lambda: nf.BuildClassInfo("C", "", "(A)"), b":cC(A)")
        self.expect(lambda: nf.BuildClassInfo("C", None, b"(A)"), b":cC(A)")
        self.expect(lambda: nf.UnpackClassInfo(b":dC(A)").bases_text, "(A)")

    def test_argument_info_check(self):
        self.expect(lambda: nf.UnpackArgInfo(b":@1 x"), (1, "x"))
        self.assertEqual(nf.UnpackArgInfo(b":ax y"), (None, "y"))


if __name__ == "__main__":
    unittest.main()
