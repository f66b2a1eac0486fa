"""Specialised scope names and info bytes: the specialised class inside a
name, names without subscripts, the insertion of a specialised class's
subscripts, the replace length and its steps (looked up by name), the
conditional info term and the substitution of type-hint tokens."""
import unittest

from duderuro import namefacts as nf


class SpecializedNamesTest(unittest.TestCase):

    def test_specialized_class_name(self):
        cases = [
            ("List|0|[int].pop", "List|0|[int]"), ("a.C|0|[T]:", "a.C|0|[T]"),
            ("a.C|0|[T].D|0|[U].m", "a.C|0|[T]"), ("List|0|.pop", None), ("", None),
            (b"List|0|[int].pop", "List|0|[int]"), ("D|0|[Dict[a.b, c]].x", "D|0|[Dict[a.b, c]]"),
            ("é|0|[int].x", "é|0|[int]"),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(nf.GetSpecializedClassName(name), expected)
        with self.assertRaises(TypeError):
            nf.GetSpecializedClassName(None)

    def test_remove_all_subscripts(self):
        cases = [
            ("List|0|[int].pop", "List|0|.pop"), ("a.C|0|[T].D|0|[U]", "a.C|0|.D|0|"), ("List|0|[int]:", "List|0|"),
            ("a.b", "a.b"), ("", ""), ("x[a.b].é[1]", "x.é"),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(nf.RemoveAllScopeNameSubscripts(name), expected)
        plain = "".join(["a.", "b|0|"])
        self.assertIs(nf.RemoveAllScopeNameSubscripts(plain), plain)  # not copied
        self.assertEqual(nf.RemoveAllScopeNameSubscripts(b""), b"")
        for bad, error in ((b"a[b]", TypeError), (None, TypeError)):
            with self.subTest(bad=bad), self.assertRaises(error):
                nf.RemoveAllScopeNameSubscripts(bad)

    def test_is_specialized_scope(self):
        self.assertTrue(nf.IsSpecializedScope("a.b[c]"))
        self.assertFalse(nf.IsSpecializedScope("a.b"))
        for bad in (b"a[", None):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                nf.IsSpecializedScope(bad)

    def test_specialize_scope_name(self):
        cases = [
            ("List|0|.pop", "List|0|[int]", "List|0|[int].pop"),
            ("List|0|:", "List|0|[int]:", "List|0|[int]:"),
            ("a.Outer|0|.Inner|0|.m", "a.Outer|0|[int].Inner|0|[str]", "a.Outer|0|[int].Inner|0|[str].m"),
            ("Dict|0|.get", "List|0|[int]", "Dict|0|.get"),
            ("List|0|[str].pop", "List|0|[int]", "List|0|[int][str].pop"),
            ("Lé|0|.pép.x", "Lé|0|[int]", "Lé|0|[int].pép.x"),
            ("List|0|.pop", "List|0|[Dict[str, int]]", "List|0|[Dict[str, int]].pop"),
            ("", "List|0|[int]", ""),
        ]
        for name, spec, expected in cases:
            with self.subTest(name=name, spec=spec):
                self.assertEqual(nf.SpecializeScopeName(name, spec), expected)
        unchanged = "".join(["Dict|0|", ".get"])
        self.assertIs(nf.SpecializeScopeName(unchanged, "List|0|[int]"), unchanged)
        self.assertIs(nf.SpecializeScopeName(scope_name="", specialized_scope="X[a]"), "")

    def test_specialize_info_bytes(self):
        cases = [
            (b":dList|0|.append(self, x)", "List|0|[int]", b":dList|0|[int].append(self, x)"),
            (b":cList|0|(object)", "List|0|[int]", b":cList|0|[int](object)"),
            (b":cList|0|[T](object)", "List|0|[int]", b":cList|0|[int][T](object)"),
            (b":mList|0|.pop(self) :L3", b"List|0|[int]", b":mList|0|[int].pop(self) :L3"),
            (b":UList|0|.pop", "List|0|[int]", b":UList|0|[int].pop"),
            (b":iList|0|", "List|0|[int]", b":iList|0|"),
            (b"List|0|.pop", "List|0|[int]", b"List|0|.pop"),
            (b":cDict|0|(object)", "List|0|[int]", b":cDict|0|(object)"),
            (b":c", "List|0|[int]", b":c"),
            (b":cList|0|(object)", "List|0|[int]:", b":cList|0|(object)"),  # instance form kept: no match
        ]
        for info, spec, expected in cases:
            with self.subTest(info=info):
                self.assertEqual(nf.SpecializeInfoBytes(info, spec), expected)
        plain = b"".join([b"x.", b"y"])
        self.assertIs(nf.SpecializeInfoBytes(plain, "X[a]"), plain)
        self.assertEqual(nf.SpecializeInfoBytes(":iX", "X[a]"), ":iX")  # not a definition: whatever it is
        with self.assertRaises(TypeError):
            nf.SpecializeInfoBytes(":cX", "X[a]")
        with self.assertRaises(TypeError):
            nf.SpecializeInfoBytes(None, "X[a]")


class ReplaceLengthTest(unittest.TestCase):

    def test_replace_length(self):
        cases = [
            (b"List|0|.pop", b"List|0|[Dict[str, int]]", 7), (b"a.Outer|0|.Inner|0|.m", b"a.Outer|0|[int].Inner|0|[str]", 19),
            (b"Dict|0|.get", b"List|0|[int]", -1), (b"List|0|.pop", b"List|0|[int", -1), (b"List|0|.pop", b"List|0|", 7),
        ]
        for unspec, spec, expected in cases:
            with self.subTest(spec=spec):
                self.assertEqual(nf._GeUtf8SpecializationReplaceLen(unspec, len(unspec), spec, len(spec)), expected)
        # The length given for the specialised name bounds it.
        self.assertEqual(nf._GeUtf8SpecializationReplaceLen(b"List|0|.pop", 11, b"List|0|[int]", 4), 4)

    def test_lengths_outside_the_bytes_raise(self):
        for args in ((b"ab", 3, b"a", 1), (b"ab", 2, b"a", 2), (b"ab", -1, b"a", 1), (b"ab", 2, b"a", -1)):
            with self.subTest(args=args), self.assertRaises(IndexError):
                nf._GeUtf8SpecializationReplaceLen(*args)
        with self.assertRaises(TypeError):
            nf._GeUtf8SpecializationReplaceLen(b"ab", 2, "a[b]", 4)

    def test_parts_equal(self):
        cases = [
            ((b"abc", 0, 2, b"xab", 1, 2), True), ((b"abc", 0, 2, b"xab", 1, 1), False),
            ((b"abc", 2, 2, b"abcd", 0, 2), False), ((b"abc", 3, 0, b"", 0, 0), True),
            (("abc", 1, 2, "bc", 0, 2), True), (([1, 2], 0, 1, (1,), 0, 1), False), (([1, 2], 0, 1, [1], 0, 1), True),
            ((b"abc", 0, 1 << 62, b"abc", 0, 1 << 62), False),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertIs(nf._Utf8PartsEqual(*args), expected)

    def test_steps_are_looked_up_by_name(self):
        calls = []

        def replace_len(unspec, unspec_len, spec, spec_len):
            calls.append((unspec, unspec_len, spec, spec_len))
            return 4

        saved = nf._GeUtf8SpecializationReplaceLen
        nf._GeUtf8SpecializationReplaceLen = replace_len
        try:
            self.assertEqual(nf.SpecializeScopeName("List|0|.pop", "X[y]"), "X[y]|0|.pop")
            self.assertEqual(nf.SpecializeInfoBytes(b":cList(object)", "X[y]"), b":cX[y](object)")
        finally:
            nf._GeUtf8SpecializationReplaceLen = saved
        self.assertEqual(calls, [(b"List|0|.pop", 11, b"X[y]", 4), (b"List", 4, b"X[y]", 4)])

        saved = nf._Utf8PartsEqual
        nf._Utf8PartsEqual = lambda *args: calls.append(args) or True
        try:
            self.assertEqual(nf.SpecializeScopeName("Dict|0|.get", "List|0|[int]"), "List|0|[int].get")
        finally:
            nf._Utf8PartsEqual = saved
        self.assertEqual(calls[-1], (b"List|0|[int]", 0, 7, b"Dict|0|.get", 0, 7))
        self.assertEqual(nf.SpecializeScopeName("Dict|0|.get", "List|0|[int]"), "Dict|0|.get")


class TextBuildersTest(unittest.TestCase):

    def test_conditional_info(self):
        self.assertEqual(nf.BuildConditionalInfo("c", b":cA|0|"), b":I(c) :cA|0|")
        self.assertEqual(nf.BuildConditionalInfo(b"x > 1", b""), b":I(x > 1) ")
        self.assertEqual(nf.BuildConditionalInfo(cond="é", info=b"i"), ":I(é) i".encode())
        for cond, info in (("c", ":cA"), (None, b":cA")):
            with self.subTest(cond=cond, info=info), self.assertRaises(TypeError):
                nf.BuildConditionalInfo(cond, info)

    def test_substitute_type_hints(self):
        cases = [
            ("List[T]", {"T": "int"}, "List[int]"),
            ("Dict[ K ,V ]", {"K": "str", "V": "List[T]"}, "Dict[ str ,List[T] ]"),
            ("T", {"T": None}, "T"),
            ("Tuple[T, ...]", {}, "Tuple[T, ...]"),
            (b"Callable[[T], T]", {"T": "é"}, "Callable[[é], é]"),
            ("TT.T", {"T": "x"}, "TT.x"),
            ("", None, ""),
        ]
        for hint, mapping, expected in cases:
            with self.subTest(hint=hint):
                self.assertEqual(nf.SubstituteTypeHints(hint, mapping), expected)
        self.assertEqual(nf.SubstituteTypeHints(b"List[T]", {}), "List[T]")
        self.assertEqual(nf.SubstituteTypeHints("T", {"T": "int"}, multi_tok_mapping={"x": 1}), "int")

    def test_substitute_type_hints_refusals(self):
        class Mapping(dict):
            pass

        with self.assertRaisesRegex(TypeError, "Argument 'mapping' has incorrect type"):
            nf.SubstituteTypeHints("T", Mapping(T="int"))
        with self.assertRaises(AttributeError):
            nf.SubstituteTypeHints("T", None)
        with self.assertRaisesRegex(TypeError, "Expected str, got int"):
            nf.SubstituteTypeHints("T", {"T": 1})


if __name__ == "__main__":
    unittest.main()
