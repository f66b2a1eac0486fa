"""scopenameops (the scope-name operations object), DefLineScope and
builtintypenames."""
import unittest

from duderuro import namefacts as nf

ops = nf.scopenameops


class ScopeNameOpsTest(unittest.TestCase):

    def test_names_match(self):
        cases = [
            ("a|0|.b", "a|1|.b", True, False, True),
            ("a|0|.b", "a|1|.b", False, False, False),
            ("a|0|.b", "a.b", True, False, False),
            ("a.b|0|", "a.b", True, False, True),
            ("a.b", "a.b|0|[int]", True, True, True),
            ("a.b[int]", "a.b|0|", True, True, False),
            ("List|0|[int]", "List|0|[str]", False, True, True),
            ("f|0", "f|1", True, False, False),
            ("f|0", "f|0", True, False, False),
            ("a.b", "a.b", False, False, True),
            ("", "", False, False, True),
            ("List|0|[Dict['a]', b]]", "List|0|[x]", False, True, True),
        ]
        for a, b, ignore_index, ignore_subscripts, expected in cases:
            with self.subTest(a=a, b=b, ignore_index=ignore_index, ignore_subscripts=ignore_subscripts):
                self.assertIs(ops.NamesMatch(a, b, ignore_index, ignore_subscripts), expected)
                self.assertIs(ops.NamesMatch(name1=a, name2=b, ignore_index=ignore_index,
                                             ignore_subscripts=ignore_subscripts), expected)

    def test_names_match_of_bytes_is_plain_equality(self):
        self.assertTrue(ops.NamesMatch(b"a|0|", b"a|0|", True))
        self.assertFalse(ops.NamesMatch(b"a|0|", b"a|1|", True))
        self.assertFalse(ops.NamesMatch("a", b"a"))
        self.assertTrue(ops.NamesMatch("", b""))

    def test_module_and_index_tests(self):
        self.assertTrue(ops.IsTopLevelModule(""))
        self.assertFalse(ops.IsTopLevelModule("a"))
        for name, expected in (("", False), ("x|0|", True), ("x.List[int|str]", False), ("a.b|2|", True)):
            with self.subTest(name=name):
                self.assertIs(ops.HasIndicies(name), expected)
        with self.assertRaises(TypeError):
            ops.IsTopLevelModule(None)

    def test_find_last_part_start(self):
        self.assertEqual(ops._FindLastPartStart("a|0|.b[c.d]"), 5)
        self.assertEqual(ops._FindLastPartStart("abc"), 0)
        self.assertEqual(ops._FindLastPartStart("é.b"), 2)
        self.assertEqual(ops._FindLastPartStart("a.b.c", 0, 3), 2)
        with self.assertRaises(TypeError):
            ops._FindLastPartStart(b"a.b")

    def test_is_pseudo_name(self):
        for name, expected in (("a.<def-line-f>", True), ("<type-X>", True), ("<def>", True), ("a.<x y>", False),
                               ("a.<def-line-f>|0|", False), ("x", False), ("<>", True), ("<a-b>", True),
                               ("a.<é>", True), ("", False)):
            with self.subTest(name=name):
                self.assertIs(ops.IsPseudoName(name, 0, len(name)), expected)
        self.assertTrue(ops.IsPseudoName("a.<def-line-f>|0|", 0, 14))
        self.assertFalse(ops.IsPseudoName("<a>", 2, 1))
        self.assertFalse(ops.IsPseudoName("<a>", -1, 3))
        with self.assertRaisesRegex(IndexError, "string index out of range"):
            ops.IsPseudoName("<a>", 0, 4)
        with self.assertRaises(TypeError):
            ops.IsPseudoName("<a>", 0)

    def test_type_alias_pseudo_names(self):
        self.assertEqual(ops.LeafTypeAliasPseudoName("Alias"), "<type-Alias>|0|")
        self.assertEqual(ops.LeafTypeAliasPseudoName("Alias|2|[T]"), "<type-Alias>|2|[T]")
        self.assertTrue(ops.IsTypeAliasPseudoName("m|0|.<type-Alias>|0|"))
        self.assertFalse(ops.IsTypeAliasPseudoName("m|0|.Alias|0|"))
        self.assertEqual(ops.ExtractLeafTypeAliasName("m|0|.<type-Alias>|2|[T]"), "Alias|2|[T]")
        self.assertIsNone(ops.ExtractLeafTypeAliasName("m|0|.f|0|"))

    def test_def_line_pseudo_names(self):
        self.assertEqual(ops.LeafDefLinePseudoName("f|2|[T]"), "<def-line-f>|2|[T]")
        self.assertEqual(ops.DefLineName("C|0|.f|0|"), "C|0|.<def-line-f>|0|")
        self.assertEqual(ops.DefLineName("f"), "<def-line-f>|0|")
        self.assertEqual(nf.DefLineScope("C|0|.f|0|"), "C|0|.<def-line-f>|0|")
        self.assertEqual(nf.DefLineScope(b"C|0|.f|0|"), "C|0|.<def-line-f>|0|")
        self.assertTrue(ops.IsDefLinePseudoName("C|0|.<def-line-f>|0|"))
        self.assertFalse(ops.IsDefLinePseudoName("C|0|.f|0|"))
        self.assertEqual(ops.ExtractPlainNameFromDefLineName("C|0|.<def-line-f>|0|"), "C|0|.f|0|")
        self.assertIsNone(ops.ExtractPlainNameFromDefLineName("C|0|.f|0|"))
        self.assertEqual(ops.ExtractLeafDefLineName("C|0|.<def-line-f>|3|"), "f|3|")
        self.assertIsNone(ops.ExtractLeafDefLineName("C|0|.f|3|"))

    def test_remove_leaf_subscripts(self):
        self.assertEqual(ops.RemoveLeafSubscripts("a.List|1|[int]"), "a|0|.List|1|")
        self.assertEqual(ops.RemoveLeafSubscripts("List[int]:"), "List|0|:")

    def test_str_arguments_refuse_other_types(self):
        for method, args in ((ops.IsTypeAliasPseudoName, (b"x",)), (ops.DefLineName, (b"x",)),
                             (ops.ExtractLeafTypeAliasName, (3,)), (ops.IsDefLinePseudoName, (3,))):
            with self.subTest(method=method.__name__):
                with self.assertRaisesRegex(TypeError, "has incorrect type"):
                    method(*args)

    def test_python_subclass_overrides_the_method_looked_up_by_name(self):
        class Ops(type(ops)):
            def LeafDefLinePseudoName(self, leaf):
                return "<custom>"

        self.assertEqual(Ops().DefLineName("C|0|.f|0|"), "C|0|.<custom>")

        class Bad(type(ops)):
            def LeafDefLinePseudoName(self, leaf):
                return b"bytes"

        with self.assertRaises(TypeError):
            Bad().DefLineName("C|0|.f|0|")

    def test_construction(self):
        self.assertIsInstance(type(ops)(), type(ops))
        with self.assertRaises(TypeError):
            type(ops)(1)


class BuiltinTypeNamesTest(unittest.TestCase):

    NAMES = ["None", "str", "bytes", "unicode", "tuple", "list", "dict", "set", "int", "float", "bool"]

    def test_names(self):
        for name in self.NAMES:
            cls = getattr(nf.builtintypenames, "k%sClass" % name.capitalize())
            inst = getattr(nf.builtintypenames, "k%sInstance" % name.capitalize())
            with self.subTest(name=name):
                self.assertEqual(cls, name + "|0|")
                self.assertEqual(inst, cls + ":")
        self.assertEqual(nf.builtintypenames.kTemplateClass, "from.string.templatelib.import.Template|0|")
        self.assertEqual(nf.builtintypenames.kTemplateInstance, "from.string.templatelib.import.Template|0|:")
        self.assertEqual(nf.builtintypenames.kTemplateClass.count("|0|"), 1)

    def test_read_only_and_constructor(self):
        with self.assertRaises(AttributeError):
            nf.builtintypenames.kIntClass = "x"
        fresh = type(nf.builtintypenames)()
        self.assertEqual(fresh.kNoneInstance, "None|0|:")
        for args, kwargs in (((1,), {}), ((), {"x": 1})):
            with self.assertRaises(TypeError):
                type(nf.builtintypenames)(*args, **kwargs)


if __name__ == "__main__":
    unittest.main()
