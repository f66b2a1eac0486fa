"""Kind filters and the shared inline predicates, from Python."""
import unittest

from duderuro import namefacts as nf
from duderuro.namefacts import CKindFilter

ALL_KINDS = range(-128, 128)


def accepted(f):
    return {k for k in ALL_KINDS if f.KindMatches(k)}


class KindFilterTest(unittest.TestCase):

    def test_empty_filter_accepts_nothing(self):
        f = CKindFilter()
        self.assertEqual(f.fValidKinds, ())
        self.assertIs(f.fIncludesPlainEquiv, False)
        self.assertEqual(accepted(f), set())

    def test_prefixes_and_characters_make_the_same_filter(self):
        by_prefix = CKindFilter(nf.kClassPrefix, nf.kPlainEquivSpec)
        by_char = CKindFilter(nf.kClassKind, nf.kPlainEquivKind)
        self.assertEqual(by_prefix.fValidKinds, (b":c", b":!"))
        self.assertEqual(by_char.fValidKinds, by_prefix.fValidKinds)
        for f in (by_prefix, by_char):
            self.assertIs(f.fIncludesPlainEquiv, True)
            self.assertEqual(accepted(f), {ord("c"), ord("!")})

    def test_filters_and_info_bytes(self):
        defs = CKindFilter(nf.kFunctionPrefix, nf.kMethodPrefix)
        cases = [(b":dfoo(a)", True), (b":mbar()", True), (b":cC()", False), (b"x + 1", False), (b":", False),
                 (b"", False)]
        for ibytes, matches in cases:
            with self.subTest(ibytes=ibytes):
                self.assertIs(defs.KindMatches(nf.GetInfoBytesKind(ibytes)), matches)
        plain = CKindFilter(nf.kPlainEquivSpec)
        self.assertTrue(plain.KindMatches(nf.GetInfoBytesKind(b"x + 1")))
        self.assertTrue(plain.KindMatches(nf.GetInfoBytesKind(b":!x")))

    def test_order_kept_and_fields_read_only(self):
        f = CKindFilter(nf.kSetPrefix, nf.kGetPrefix, nf.kSetPrefix)
        self.assertEqual(f.fValidKinds, (b":n", b":g", b":n"))
        for name in ("fValidKinds", "fIncludesPlainEquiv"):
            with self.assertRaises(AttributeError):
                setattr(f, name, None)
        self.assertFalse(hasattr(f, "_fValidSecondCharArray"))

    def test_bytes_above_ascii(self):
        f = CKindFilter(255, 0x80)
        self.assertEqual(f.fValidKinds, (b":\xff", b":\x80"))
        self.assertEqual(accepted(f), {-1, -128})

    def test_refused_arguments(self):
        cases = [((), {"kinds": b":c"}, TypeError), ((99, b":c"), {}, TypeError), ((b":c", 99), {}, TypeError),
                 ((256,), {}, ValueError), ((-1,), {}, ValueError), (("c",), {}, TypeError),
                 ((b":c", ":d"), {}, TypeError)]
        for args, kwargs, error in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(error):
                    CKindFilter(*args, **kwargs)

    def test_kind_matches_takes_a_char(self):
        f = CKindFilter(nf.kClassPrefix)
        for value in (128, -129, 1 << 40):
            with self.subTest(value=value):
                with self.assertRaisesRegex(OverflowError, "value too large to convert to char"):
                    f.KindMatches(value)
        with self.assertRaises(TypeError):
            f.KindMatches("c")


class PredicatesTest(unittest.TestCase):

    def test_kind_tests(self):
        for kind in "dmU":
            with self.subTest(kind=kind):
                self.assertTrue(nf.IsDefKind(ord(kind)))
                self.assertTrue(nf.IsDefOrClassKind(ord(kind)))
        self.assertFalse(nf.IsDefKind(ord("c")))
        self.assertTrue(nf.IsDefOrClassKind(ord("c")))
        for kind in "!iu":
            self.assertFalse(nf.IsDefOrClassKind(ord(kind)))
        with self.assertRaises(OverflowError):
            nf.IsDefKind(300)

    def test_info_bytes_kind(self):
        cases = [(b":dfoo", ord("d")), (b":", ord("!")), (b"", ord("!")), (b"foo", ord("!")), (b":B:cC()", ord("B")),
                 (b"::", ord(":"))]
        for ibytes, kind in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(nf.GetInfoBytesKind(ibytes), kind)
        for wrong in (":d", None, bytearray(b":d")):
            with self.assertRaises(TypeError):
                nf.GetInfoBytesKind(wrong)

    def test_scope_name_tests(self):
        ops = nf.scopenameops
        self.assertTrue(nf.IsTopLevelModuleScope(""))
        self.assertFalse(nf.IsTopLevelModuleScope("a"))
        self.assertTrue(nf.IsDefLineScope("a.f" + nf._kDotLineScopeName))
        self.assertFalse(nf.IsDefLineScope("a." + ops.LeafDefLinePseudoName("f")))
        self.assertFalse(nf.IsDefLineScope("<def>"))
        name = "A.f"
        self.assertTrue(nf.IsParentOfDefLineScope(name, name + nf._kDotLineScopeName))
        self.assertFalse(nf.IsParentOfDefLineScope(name, name + nf._kDotLineScopeName + "x"))
        self.assertFalse(nf.IsParentOfDefLineScope(name, name + ".<de"))
        self.assertTrue(nf.IsParentOfDefLineScope("B.g", "A.f.<def>"))  # lengths only
        for call, args in ((nf.IsTopLevelModuleScope, (None,)), (nf.IsDefLineScope, (None,)),
                           (nf.IsDefLineScope, (b"a.<def>",)), (nf.IsParentOfDefLineScope, (None, "a"))):
            with self.subTest(call=call.__name__, args=args):
                with self.assertRaises(TypeError):
                    call(*args)

    def test_next_non_nested_index(self):
        text = b'ab(c[d]e)f "x(y" fr\'q\' [1'
        cases = [(0, len(text), 1), (2, len(text), 9), (4, 9, 7), (11, len(text), 16), (17, len(text), 18),
                 (18, len(text), 19), (19, len(text), 22), (23, len(text), len(text)), (len(text), len(text), -1),
                 (5, 5, -1), (9, 4, -1)]
        for pos, end, expected in cases:
            with self.subTest(pos=pos, end=end):
                self.assertEqual(nf.NextNonNestedUtf8PtrIndex(text, pos, end), expected)
        self.assertEqual(nf.NextNonNestedUtf8PtrIndex(text, pos=2, end_pos=5), 5)  # the group runs past the end

    def test_next_non_nested_index_stays_in_the_bytes(self):
        for pos, end in ((-1, 3), (0, 5), (6, 6), (0, -1)):
            with self.subTest(pos=pos, end=end):
                with self.assertRaises(IndexError):
                    nf.NextNonNestedUtf8PtrIndex(b"(abc", pos, end)
        with self.assertRaises(TypeError):
            nf.NextNonNestedUtf8PtrIndex("(abc", 0, 4)


if __name__ == "__main__":
    unittest.main()
