"""Text, name and info-bytes predicates, import names and token-type runs,
and the expression-text entries of the native table."""
import ctypes
import unittest

from duderuro import namefacts as nf

TYPING = nf.kTypingModuleSymbolDot


class TextPredicatesTest(unittest.TestCase):

    def test_is_float(self):
        floats = ["1.5", ".5", "1e3", "-2.0", "inf", "1_0.5", "1_0e3", "+-1.5", " 1.5 ", "-Infinity", "1.5\u3000"]
        # Digits grouped by underscores are an int, as the runtime reads 1_000.
        not_floats = ["12", "+12", "1_000", "-1_0", "nan", "+", "- 1.5", "0x10", "", "-", "١٢", "1,5", "+\u30001"]
        for text, expected in [(t, True) for t in floats] + [(t, False) for t in not_floats]:
            for value in (text, text.encode()):
                with self.subTest(value=value):
                    self.assertIs(nf.IsFloat(value), expected)
        for bad in (None, 1.5):
            with self.subTest(bad=bad), self.assertRaisesRegex(TypeError, "object of type 'NoneType' has no len"):
                nf.IsFloat(bad)

    def test_is_dict_literal(self):
        cases = [
            ("{}", True), ("{ }", True), ("{'a': 1}", True), ("{k: v for k, v in x}", True), ("{lambda x: x}", True),
            ("{\u3000}", True), ("{1, 2}", False), ("{a[1:2]}", False), ("{'a:b'}", False), ("{**d}", False),
            ("{", False), ("", False), ("x{a: b}", False),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertIs(nf.IsDictLiteral(text), expected)
        with self.assertRaises(AttributeError):
            nf.IsDictLiteral(None)
        with self.assertRaisesRegex(TypeError, "Argument 's' has incorrect type"):
            nf.IsDictLiteral(b"{}")

    def test_get_first_arg_list(self):
        cases = [
            (b"f()", []), (b"f(a, (b, c))", [b"a", b" (b, c)"]), (b"f(a)(b)", [b"a"]), (b"x.f(1)", [b"1"]),
            (b"f", None), (b"f[0]", None), (b"x['(']", None), (b"f(a", None), (b"(a)(b)", [b"b"]),
            (b"f( 'x,y' , z )", [b"'x,y' ", b" z "]), ("f(é)".encode(), ["é".encode()]), (b"a+b(c)", [b"c"]),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(nf.GetFirstArgList(text), expected)
        with self.assertRaisesRegex(TypeError, "has no len"):
            nf.GetFirstArgList(None)
        with self.assertRaisesRegex(TypeError, "expected bytes"):
            nf.GetFirstArgList("f(a)")

    def test_is_named_typing_symbol(self):
        cases = [
            ((b"NamedTuple('P', [])", b"NamedTuple"), True), ((TYPING + b"NamedTuple('P')", b"NamedTuple"), True),
            ((b"NamedTupleX", b"NamedTuple"), True), ((b"x.NamedTuple", b"NamedTuple"), False),
            ((b"x.NamedTuple", b"NamedTuple", 2), True), ((b"= " + TYPING + b"NamedTuple", b"NamedTuple", 2), True),
            ((TYPING + b"Named", b"NamedTuple"), False), ((b"", b"NamedTuple"), False),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertIs(nf.IsNamedTypingSymbol(*args), expected)
        self.assertTrue(nf.IsNamedTypingSymbol("NamedTuple()", "NamedTuple"))
        with self.assertRaises(TypeError):
            nf.IsNamedTypingSymbol("x", "NamedTuple")
        with self.assertRaises(AttributeError):
            nf.IsNamedTypingSymbol(None, b"x")

    def test_is_single_name_with_suffixes(self):
        yes = ["List", "List|0|", "List|0|[int]", "List|0|[int]:", "x:", "é|0|[x, 'y]']:", b"List|0|"]
        no = ["List||", "List|0", "List|a|", "List[int]|0|", "List[int", "a.b", "(x)", "x::", "", "1x"]
        for text, expected in [(t, True) for t in yes] + [(t, False) for t in no]:
            with self.subTest(text=text):
                self.assertIs(nf.IsSingleNameWithSuffixes(text, 0), expected)
        self.assertTrue(nf.IsSingleNameWithSuffixes(".List|0|[int]", 1))
        self.assertTrue(nf.IsSingleNameWithSuffixes(b=".é|1|", start_pos=1))
        self.assertTrue(nf.IsSingleNameWithSuffixes("é.x", 3))  # a byte offset
        for pos in (-1, 4):
            with self.subTest(pos=pos), self.assertRaises(IndexError):
                nf.IsSingleNameWithSuffixes("abc", pos)
        with self.assertRaises(TypeError):
            nf.IsSingleNameWithSuffixes(None, 0)

    def test_scope_name_matches(self):
        cases = [
            ("a.b", "a.b", True), ("a.b|3|", "a.b", True), ("a.b|x|", "a.b", False), ("a.b||", "a.b", False),
            ("a.b|3", "a.b", False), ("a.b|3|:", "a.b", False), ("a|0|.b", "a.b", False), ("a.bc", "a.b", False),
            ("a", "a.b", False), ("é|٣|", "é", False), ("é|3|", "é", True),
        ]
        for maybe, scope_name, expected in cases:
            with self.subTest(maybe=maybe):
                self.assertIs(nf.ScopeNameMatches(maybe, scope_name), expected)
        with self.assertRaises(AttributeError):
            nf.ScopeNameMatches(None, "a")
        with self.assertRaisesRegex(TypeError, "Argument 'maybe' has incorrect type"):
            nf.ScopeNameMatches(b"a", "a")

    def test_private_names(self):
        for name, expected in (("__x", True), ("__x_", True), ("__", True), ("___", True), ("____", True),
                               ("__x__", False), ("_____", False), ("_x", False), ("x", False), (b"__x", True)):
            with self.subTest(name=name):
                self.assertIs(nf.IsPrivateName(name), expected)
        for bad in (None, 1):
            with self.subTest(bad=bad), self.assertRaises(AttributeError):
                nf.IsPrivateName(bad)

    def test_semi_private_names(self):
        cases = [
            (("_x",), True), (("_x_",), True), (("_",), False), (("__x",), False), (("x_",), False), (("",), False),
            (("a._b", 2), True), ((b"_x",), True), (("a._", 2), False), (("_é",), True),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertIs(nf.IsSemiPrivateName(*args), expected)
        with self.assertRaisesRegex(TypeError, "has no len"):
            nf.IsSemiPrivateName(None)


class InfoBytesTest(unittest.TestCase):

    def test_logical_index(self):
        cases = [
            (nf.kSetPrefix + b"12", 12), (nf.kGetPrefix + b"0", 0), (nf.kSetTypeHintPrefix + b"0", 0),
            (nf.kSetPrefix, None), (nf.kSetPrefix + b"12 :L3", None), (nf.kSetPrefix + b"-3", -3),
            (nf.kInstancePrefix + b"12", None), (b"12", None), (b"", None), (nf.kGetPrefix + b" 1_0 ", 10),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(nf.GetLogicalIndexFromInfoBytes(ibytes), expected)
        with self.assertRaises(AttributeError):
            nf.GetLogicalIndexFromInfoBytes(None)
        with self.assertRaises(TypeError):
            nf.GetLogicalIndexFromInfoBytes(":n12")

    def test_join_info_bytes(self):
        self.assertIsNone(nf.JoinInfoBytes(b"", None))
        with self.assertRaisesRegex(TypeError, "has no len"):
            nf.JoinInfoBytes(None, b"")
        with self.assertRaisesRegex(TypeError, "has no len"):
            nf.JoinInfoBytes(b":cA", None)
        first = b"".join([b":cA", b"|0|"])
        self.assertIs(nf.JoinInfoBytes(first, b""), first)
        self.assertIs(nf.JoinInfoBytes(b"", first), first)
        # The merge keeps bytes order and takes an info found in both once.
        self.assertEqual(nf.JoinInfoBytes(b":cB;:dA(x;y)", b":cA;:cB"), b":cA;:cB;:dA(x;y)")
        with self.assertRaisesRegex(TypeError, "Argument 'ibytes2' has incorrect type"):
            nf.JoinInfoBytes(b":cA", ":cB")

    def test_definition_kinds(self):
        for kind, is_def, is_def_or_class in ((ord("d"), True, True), (ord("m"), True, True), (ord("U"), True, True),
                                              (ord("c"), False, True), (ord("n"), False, False),
                                              (b"d", False, False), ("d", False, False), (100.0, True, True)):
            with self.subTest(kind=kind):
                self.assertIs(nf._ByteCodeIsDefKind(kind), is_def)
                self.assertIs(nf._ByteCodeIsDefOrClassKind(kind=kind), is_def_or_class)


class ImportNamesTest(unittest.TestCase):

    def test_all_dots_in_slice(self):
        cases = [((b"..a", 0, 2), True), ((b"..a", 0, 3), False), ((b"..a", 1, 1), True), (("..a", 2, 0), True),
                 (("a..", -2, 0), True), (("a..", -2, 3), False), (("...", 0, 3), True)]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertIs(nf.AllDotsInSlice(*args), expected)
        with self.assertRaisesRegex(IndexError, "string index out of range"):
            nf.AllDotsInSlice("..", 0, 3)
        with self.assertRaises(TypeError):
            nf.AllDotsInSlice(None, 0, 1)

    def test_split_import_mod_from_attrib(self):
        cases = [("os.path.join", ("os.path", ".join")), ("os", ("os", None)), (".mod", (".", ".mod")),
                 ("..mod", ("..", ".mod")), ("..pkg.mod", ("..pkg", ".mod")), ("pkg.", ("pkg", ".")),
                 ("...", ("...", ".")), ("é.ü", ("é", ".ü"))]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(nf.SplitImportModFromAttrib(name), expected)
        module, attr = nf.SplitImportModFromAttrib("os.path")
        self.assertEqual(module + attr, "os.path")
        with self.assertRaises(TypeError):
            nf.SplitImportModFromAttrib(b"a.b")
        with self.assertRaises(AttributeError):
            nf.SplitImportModFromAttrib(None)

    def test_next_matching_tok_type_index(self):
        types = [7, 1, 12, 1, 8, 12, 1]
        cases = [
            ({}, 2), ({"non_nested": True}, 5), ({"end_i": 5, "non_nested": True}, -1),
            ({"start_i": 3, "non_nested": True}, -1), ({"start_i": 3}, 5), ({"start_i": 9}, -1),
            ({"start_i": -2}, -2), ({"non_nested": 1}, 5),
        ]
        for kwargs, expected in cases:
            with self.subTest(kwargs=kwargs):
                self.assertEqual(nf.NextMatchingTokTypeIndex(types, 12, **kwargs), expected)
        self.assertEqual(nf.NextMatchingTokTypeIndex([61, 12, 63, 12], 12, non_nested=True), 3)  # f-strings nest
        self.assertEqual(nf.NextMatchingTokTypeIndex([26, 26], 26, non_nested=True), 0)  # found before it counts
        with self.assertRaisesRegex(TypeError, "Argument 'tok_type_list' has incorrect type"):
            nf.NextMatchingTokTypeIndex((12,), 12)
        with self.assertRaisesRegex(TypeError, "has no len"):
            nf.NextMatchingTokTypeIndex(None, 12)
        with self.assertRaises(TypeError):
            nf.NextMatchingTokTypeIndex([1, "x"], 12)
        with self.assertRaises(IndexError):
            nf.NextMatchingTokTypeIndex([1, 2], 12, start_i=-5)

    def test_indexed_arg_names_and_scope_tests(self):
        for s, expected in ((":a0 f", True), (":i", False), ("a", False), (b":a", True)):
            with self.subTest(s=s):
                self.assertIs(nf.IsIndexedArgName(s), expected)
        for bad in ("", ":"):
            with self.subTest(bad=bad), self.assertRaises(IndexError):
                nf.IsIndexedArgName(bad)
        self.assertTrue(nf._ByteCode_IsTopLevelModuleScope(""))
        self.assertFalse(nf._ByteCode_IsTopLevelModuleScope(b"a"))
        self.assertTrue(nf._ByteCode_IsDefLineScope("A.f.<def>"))
        self.assertFalse(nf._ByteCode_IsDefLineScope("A.<def>x"))
        self.assertFalse(nf._ByteCode_IsParentOfDefLineScope("A", "A.f.<def>"))
        self.assertTrue(nf._ByteCode_IsParentOfDefLineScope("A.f", "A.f.<def>"))
        self.assertTrue(nf._ByteCode_IsParentOfDefLineScope(maybe_parent="B.g", def_line_scope="A.f.<def>"))
        for call, bad, error in ((nf._ByteCode_IsTopLevelModuleScope, 1, TypeError),
                                 (nf._ByteCode_IsDefLineScope, b"a.<def>", TypeError),
                                 (nf._ByteCode_IsDefLineScope, None, AttributeError)):
            with self.subTest(call=call.__name__, bad=bad), self.assertRaises(error):
                call(bad)
        with self.assertRaises(TypeError):
            nf._ByteCode_IsParentOfDefLineScope(None, "a")


# The native entries of these Parts, in the order of the table, with the
# signatures their capsules carry.
NATIVE_ENTRIES = [
    ("JoinInfoBytes", "PyObject * (PyObject *, PyObject *)"),
    ("SpecializeScopeName", "PyObject * (PyObject *, PyObject *)"),
    ("ScopeNameMatches", "int (PyObject *, PyObject *)"),
    ("GetSpecializedClassName", "PyObject * (PyObject *)"),
    ("RemoveAllScopeNameSubscripts", "PyObject * (PyObject *)"),
    ("SplitTrailers", "PyObject * (PyObject *)"),
    ("SplitSubscripts", "PyObject * (PyObject *, Optional<long, long, int> const *)"),
    ("SplitArguments", "PyObject * (PyObject *, Optional<long, long, int> const *)"),
    ("IsFloat", "int (PyObject *)"),
    ("IsDictLiteral", "int (PyObject *)"),
    ("IsPrivateName", "int (PyObject *)"),
    ("IsTupleLiteral", "int (PyObject *)"),
    ("IsSemiPrivateName", "int (PyObject *, Optional<long> const *)"),
    ("IsSingleNameWithSuffixes", "int (PyObject *, long)"),
    ("ObjectForStringLiteral", "PyObject * (PyObject *)"),
    ("AllDotsInSlice", "int (PyObject *, long, long)"),
    ("IsAfterNameTok", "int (PyObject *, long, long)"),
    ("FindEndOfPossibleIndexSuffix", "long (PyObject *, long, long)"),
    ("NextMatchingTokTypeIndex", "long (PyObject *, long, Optional<long, long, int> const *)"),
    ("FindEndSubscript", "long (PyObject *)"),
]


class NativeTableTest(unittest.TestCase):

    def test_entries_in_table_order_with_their_signatures(self):
        get_name = ctypes.pythonapi.PyCapsule_GetName
        get_name.restype = ctypes.c_char_p
        get_name.argtypes = [ctypes.py_object]
        table = list(nf.__native_table__.items())
        names = [name for name, _ in table]
        positions = [names.index(name) for name, _ in NATIVE_ENTRIES]
        self.assertEqual(positions, sorted(positions))
        for name, signature in NATIVE_ENTRIES:
            with self.subTest(name=name):
                self.assertEqual(get_name(nf.__native_table__[name]).decode(), signature)
                self.assertTrue(callable(getattr(nf, name)))
        # Among the scope-name entries, in the order of the table.
        for before, after in (("JoinInfoBytes", "JoinTwoScopeNames"), ("JoinTwoScopeNames", "SpecializeScopeName"),
                              ("SplitScopeNames", "RemoveAllScopeNameSubscripts"),
                              ("NonNestedSplitUnicode", "SplitTrailers"),
                              ("NextMatchingTokTypeIndex", "_NonInlineNextNonNestedUtf8PtrIndex"),
                              ("_NonInlineNextNonNestedUtf8PtrIndex", "FindEndSubscript")):
            with self.subTest(before=before, after=after):
                self.assertEqual(names.index(before) + 1, names.index(after))

    def test_argument_names(self):
        import inspect
        expected = {
            "SpecializeScopeName": "(scope_name, specialized_scope)",
            "SubstituteTypeHints": "(hint, mapping, multi_tok_mapping=Ellipsis)",
            "_GeUtf8SpecializationReplaceLen": "(utf8_unspecialized_ptr, utf8_unspecialized_len, utf8_specialized_ptr, "
                                               "utf8_specialized_len)",
            "_Utf8PartsEqual": "(s1, offset1, sub_len1, s2, offset2, sub_len2)",
            "_AppendOneTrailer": "(trailer_list, utf8_ptr, start_pos, end_pos)",
            "SplitSubscripts": "(s, start=Ellipsis, end=Ellipsis, strip=Ellipsis)",
            "IsNamedTypingSymbol": "(ibytes, sym, start=Ellipsis)",
            "IsSemiPrivateName": "(name, start_pos=Ellipsis)",
            "NextMatchingTokTypeIndex": "(tok_type_list, to_find, start_i=Ellipsis, end_i=Ellipsis, non_nested=Ellipsis)",
            "_ByteCode_IsParentOfDefLineScope": "(maybe_parent, def_line_scope)",
            "FindNonNestedTokenInList": "(tok_list, tok, start)",
            "UpdatePossiblyNoneSet": "(current_set, values)",
            "ObjectForConstantLiteral": "(s)",
            "IsTupleLiteral": "(code)",
        }
        for name, signature in expected.items():
            with self.subTest(name=name):
                self.assertEqual(str(inspect.signature(getattr(nf, name))), signature)


if __name__ == "__main__":
    unittest.main()
