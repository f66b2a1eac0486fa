"""Resolved-symbol records whose outcome depends on the runtime's assertion
checks: with them on the class constructor and the record invariants fail
with AssertionError; under -O records are still made."""
import unittest

from duderuro import namefacts as nf
from duderuro.namefacts import CSingleResolvedInfo, Scope, SingleResolvedInfo, SingleResolvedInfoWithScope
from trelbase.location import CResourceLocation

OPTIMIZED_TOO = True

LOC = CResourceLocation("file:///proj/resolved_checks.py")


class ConstructorTest(unittest.TestCase):

    def test_class_constructor(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                CSingleResolvedInfo(b":n1", LOC, "f", None)
            return
        r = CSingleResolvedInfo(b":n1", LOC, "f", b"c")
        self.assertEqual((r.ibytes, r.loc, r.scope_name, r.conditional, r.logical_i), (b":n1", LOC, "f|0|", b"c", -10))
        self.assertIs(r.scope, Scope(LOC, "f"))
        self.assertEqual(r, SingleResolvedInfo(b":n1", LOC, "f", b"c"))

    def test_constructor_arguments(self):
        with self.assertRaises(TypeError):
            CSingleResolvedInfo(b":n1", LOC, "f")
        with self.assertRaises(TypeError):
            CSingleResolvedInfo("text", LOC, "f", None)


class InvariantsTest(unittest.TestCase):

    def test_logical_index_suffix_in_the_bytes(self):
        ibytes = nf.packedops.AppendLogicalIndexBytesSuffix(b":n1", b"4")
        self.assertNotEqual(nf.packedops.FindLogicalIndexSuffixStart(ibytes), -1)
        if __debug__:
            with self.assertRaises(AssertionError) as caught:
                SingleResolvedInfo(ibytes, LOC, "", None)
            self.assertEqual(str(caught.exception), "")
        else:
            self.assertEqual(SingleResolvedInfo(ibytes, LOC, "", None).ibytes, ibytes)

    def test_scope_without_location(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                SingleResolvedInfo(b":n1", None, "", None)
        else:
            self.assertIsNone(SingleResolvedInfo(b":n1", None, "", None).loc)

    def test_instance_of_the_module_or_of_an_instance(self):
        for name in ("", "C|0|:"):
            with self.subTest(name=name):
                if __debug__:
                    with self.assertRaises(AssertionError):
                        nf.CreateSingleResolvedForInstance(LOC, name)
                else:
                    self.assertEqual(nf.CreateSingleResolvedForInstance(LOC, name).ibytes, b":i")

    def test_missing_info_bytes(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                SingleResolvedInfo(None, LOC, "", None)
        else:
            with self.assertRaisesRegex(TypeError, "expected bytes, NoneType found"):
                SingleResolvedInfo(None, LOC, "", None)

    def test_type_errors_in_both_modes(self):
        with self.assertRaisesRegex(TypeError, "Argument 'ibytes' has incorrect type"):
            SingleResolvedInfo("text", LOC, "", None)
        with self.assertRaises(AttributeError):
            SingleResolvedInfoWithScope(b":n1", None)


if __name__ == "__main__":
    unittest.main()
