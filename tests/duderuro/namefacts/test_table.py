"""The native table of namefacts as a whole, as the other analysis modules bind
it: the 94 variables and 67 functions by name and signature in their order,
the variables' values read through their published addresses, the classes
with tables of virtual operations, the singletons and the Python-level
constants."""
import ctypes
import unittest

from duderuro import namefacts as nf
from namefacts_support import KIND_NAMES, KINDS, OTHER_CONSTANTS, prefix_name

_get_name = ctypes.pythonapi.PyCapsule_GetName
_get_name.restype = ctypes.c_char_p
_get_name.argtypes = [ctypes.py_object]
_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

# The kind letters in the order of the table: the first ten pairs, the
# instance suffix, the scope and URL terms, then the other kinds.
FIRST_KINDS = "ngHoGhpfA@"
LATER_KINDS = "BTbtay!OmUdcliMYICPEDLXN"


def kind_name(letter):
    return KIND_NAMES[KINDS.index(letter)]


def expected_variables():
    """(name, signature) of the 94 variables, in order."""
    out = []
    for letter in FIRST_KINDS:
        out += [(prefix_name(kind_name(letter)), "PyObject *"), ("k%sKind" % kind_name(letter), "signed char")]
    out.append(("kClassInstanceSuffix", "PyObject *"))
    for name in ("SpecificScope", "SpecificUrl"):
        out += [("k%sPrefix" % name, "PyObject *"), ("k%sKind" % name, "signed char"),
                ("k%sPrefixStr" % name, "PyObject *")]
    for letter in LATER_KINDS:
        out += [(prefix_name(kind_name(letter)), "PyObject *"), ("k%sKind" % kind_name(letter), "signed char")]
    out += [(name, "PyObject *") for name in (
        "kIterationSubscript", "kTypingModuleSymbol", "kTypingModuleSymbolDot", "kTypingModuleSymbolDotAny",
        "kTypingModuleSymbolStr", "kTypingModuleSymbolDotAnyStr", "kTypingModuleSymbolDotStr", "kSelfTypeVarName")]
    out += [("kUnknownLogicalIndex", "long"), ("kPrefixLen", "long")]
    out += [(name, "PyObject *") for name in ("kScopeIndexSep", "kModuleScopeName", "kWildcardScope",
                                              "kDefLineScopeName", "_kDotLineScopeName", "scopenameops",
                                              "builtintypenames", "exprops", "packedops")]
    return out


# The 67 functions in the order of the table, with the signatures importers
# are built against.
FUNCTIONS = {
    "EncodeUrl": "PyObject * (PyObject *)",
    "PrefixWithLocationAndScope": "PyObject * (PyObject *, PyObject *, PyObject *)",
    "PrefixExprWithLocationAndScope": "PyObject * (PyObject *, PyObject *, PyObject *, Optional<int> const *)",
    "PopLeadingPrefixes": "PyObject * (PyObject *)",
    "FindExplicitLocationAndScope": "PyObject * (PyObject *, Optional<long, long, PyObject *> const *)",
    "IsWrappedInParens": "int (PyObject *)",
    "IsInstanceScope": "int (PyObject *)",
    "EncodeStringLiteral": "PyObject * (PyObject *)",
    "DecodeStringLiteral": "PyObject * (PyObject *)",
    "BuildLiteralInfo": "PyObject * (PyObject *, PyObject *)",
    "UnpackDefInfoStr": "CDefInfo * (PyObject *, Optional<int, int, int> const *)",
    "UnpackClassInfo": "CUnpackedClassInfo * (PyObject *)",
    "ScopeNameDefinedByInfo": "PyObject * (PyObject *)",
    "BuildArgInfo": "PyObject * (long, PyObject *)",
    "BuildDecoratorInfo": "PyObject * (long, PyObject *)",
    "Scope": "CScope * (PyObject *, PyObject *, Optional<PyObject *> const *)",
    "FullyScopedName": "CFullyScopedName * (PyObject *, PyObject *, PyObject *, Optional<int> const *)",
    "FullyScopedNameWithScope": "CFullyScopedName * (CScope *, PyObject *, Optional<int> const *)",
    "FullyScopedForScopeName": "CFullyScopedName * (PyObject *, PyObject *)",
    "InfoContains": "int (PyObject *, PyObject *)",
    "InfoDefinesScope": "int (PyObject *)",
    "SingleResolvedInfo": "CSingleResolvedInfo * (PyObject *, PyObject *, PyObject *, PyObject *, Optional<long> const *)",
    "SingleResolvedInfoWithScope": "CSingleResolvedInfo * (PyObject *, PyObject *, Optional<PyObject *, long> const *)",
    "CreateSingleResolvedForInstance": "PyObject * (PyObject *, Optional<PyObject *> const *)",
    "CreateSingleResolvedForClass": "PyObject * (PyObject *, Optional<PyObject *> const *)",
    "CreateSingleResolvedForModule": "PyObject * (PyObject *)",
    "JoinInfoBytes": "PyObject * (PyObject *, PyObject *)",
    "JoinTwoScopeNames": "PyObject * (PyObject *, PyObject *)",
    "SpecializeScopeName": "PyObject * (PyObject *, PyObject *)",
    "ScopeNameMatches": "int (PyObject *, PyObject *)",
    "GetSpecializedClassName": "PyObject * (PyObject *)",
    "LeafScopeName": "PyObject * (PyObject *)",
    "ParentAndLeafScopeNames": "PyObject * (PyObject *)",
    "SplitScopeNameFromSuffixes": "PyObject * (PyObject *)",
    "SplitScopeNames": "PyObject * (PyObject *)",
    "RemoveAllScopeNameSubscripts": "PyObject * (PyObject *)",
    "EnsureScopeNameIndicies": "PyObject * (PyObject *)",
    "StripSubscriptsFromLeafScopeName": "PyObject * (PyObject *)",
    "GetInstanceNameForClass": "PyObject * (PyObject *)",
    "GetClassForInstanceName": "PyObject * (PyObject *)",
    "IsSingleScopeName": "int (PyObject *)",
    "ParentScopeName": "PyObject * (PyObject *, Optional<int> const *)",
    "RemoveAllScopeSuffixes": "PyObject * (PyObject *, Optional<int> const *)",
    "RemoveAllScopeIndicies": "PyObject * (PyObject *, Optional<int> const *)",
    "AppendScopeSuffixes": "PyObject * (PyObject *, PyObject *, PyObject *)",
    "NonNestedFind": "long (PyObject *, PyObject *, Optional<long, long, int> const *)",
    "NonNestedFindBytes": "long (PyObject *, PyObject *, Optional<long, long, int> const *)",
    "NonNestedSplit": "PyObject * (PyObject *, PyObject *, Optional<long, long, int> const *)",
    "NonNestedSplitBytes": "PyObject * (PyObject *, PyObject *, long, long, int)",
    "NonNestedSplitUnicode": "PyObject * (PyObject *, PyObject *, long, long, int)",
    "SplitTrailers": "PyObject * (PyObject *)",
    "SplitSubscripts": "PyObject * (PyObject *, Optional<long, long, int> const *)",
    "SplitArguments": "PyObject * (PyObject *, Optional<long, long, int> const *)",
    "IsFloat": "int (PyObject *)",
    "IsDictLiteral": "int (PyObject *)",
    "IsPrivateName": "int (PyObject *)",
    "IsTupleLiteral": "int (PyObject *)",
    "IsSemiPrivateName": "int (PyObject *, Optional<long> const *)",
    "IsSingleNameWithSuffixes": "int (PyObject *, long)",
    "ObjectForStringLiteral": "PyObject * (PyObject *)",
    "AllDotsInSlice": "int (PyObject *, long, long)",
    "IsAfterNameTok": "int (PyObject *, long, long)",
    "FindEndOfPossibleIndexSuffix": "long (PyObject *, long, long)",
    "NextMatchingTokTypeIndex": "long (PyObject *, long, Optional<long, long, int> const *)",
    "_NonInlineNextNonNestedUtf8PtrIndex": "long (char const *, long, long)",
    "FindEndSubscript": "long (PyObject *)",
    "HoldsForKeyword": "int (PyObject *)",
}

# The functions as the interface states them: arguments and result, "object"
# for any object, "opt" for the optional-argument block, "size" for a signed
# size, "bool" for a truth value, a class name for a record of that class.
INTERFACE = [
    ("EncodeUrl", "object", "object"), ("PrefixWithLocationAndScope", "object object object", "object"),
    ("PrefixExprWithLocationAndScope", "object object object opt", "object"), ("PopLeadingPrefixes", "object", "object"),
    ("FindExplicitLocationAndScope", "object opt", "object"), ("IsWrappedInParens", "object", "bool"),
    ("IsInstanceScope", "object", "bool"), ("EncodeStringLiteral", "object", "object"),
    ("DecodeStringLiteral", "object", "object"), ("BuildLiteralInfo", "object object", "object"),
    ("UnpackDefInfoStr", "object opt", "CDefInfo"), ("UnpackClassInfo", "object", "CUnpackedClassInfo"),
    ("ScopeNameDefinedByInfo", "object", "object"), ("BuildArgInfo", "size object", "object"),
    ("BuildDecoratorInfo", "size object", "object"), ("Scope", "object object opt", "CScope"),
    ("FullyScopedName", "object object object opt", "CFullyScopedName"),
    ("FullyScopedNameWithScope", "CScope object opt", "CFullyScopedName"),
    ("FullyScopedForScopeName", "object object", "CFullyScopedName"), ("InfoContains", "object object", "bool"),
    ("InfoDefinesScope", "object", "bool"),
    ("SingleResolvedInfo", "object object object object opt", "CSingleResolvedInfo"),
    ("SingleResolvedInfoWithScope", "object object opt", "CSingleResolvedInfo"),
    ("CreateSingleResolvedForInstance", "object opt", "object"), ("CreateSingleResolvedForClass", "object opt", "object"),
    ("CreateSingleResolvedForModule", "object", "object"), ("JoinInfoBytes", "object object", "object"),
    ("JoinTwoScopeNames", "object object", "object"), ("SpecializeScopeName", "object object", "object"),
    ("ScopeNameMatches", "object object", "bool"),
] + [(name, "object", "object") for name in (
    "GetSpecializedClassName", "LeafScopeName", "ParentAndLeafScopeNames", "SplitScopeNameFromSuffixes",
    "SplitScopeNames", "RemoveAllScopeNameSubscripts", "EnsureScopeNameIndicies", "StripSubscriptsFromLeafScopeName",
    "GetInstanceNameForClass", "GetClassForInstanceName")] + [
    ("IsSingleScopeName", "object", "bool"), ("ParentScopeName", "object opt", "object"),
    ("RemoveAllScopeSuffixes", "object opt", "object"), ("RemoveAllScopeIndicies", "object opt", "object"),
    ("AppendScopeSuffixes", "object object object", "object"), ("NonNestedFind", "object object opt", "size"),
    ("NonNestedFindBytes", "object object opt", "size"), ("NonNestedSplit", "object object opt", "object"),
    ("NonNestedSplitBytes", "object object size size int", "object"),
    ("NonNestedSplitUnicode", "object object size size int", "object"), ("SplitTrailers", "object", "object"),
    ("SplitSubscripts", "object opt", "object"), ("SplitArguments", "object opt", "object"),
    ("IsFloat", "object", "bool"), ("IsDictLiteral", "object", "bool"), ("IsPrivateName", "object", "bool"),
    ("IsTupleLiteral", "object", "bool"), ("IsSemiPrivateName", "object opt", "bool"),
    ("IsSingleNameWithSuffixes", "object size", "bool"), ("ObjectForStringLiteral", "object", "object"),
    ("AllDotsInSlice", "object size size", "bool"), ("IsAfterNameTok", "object size size", "bool"),
    ("FindEndOfPossibleIndexSuffix", "object size size", "size"), ("NextMatchingTokTypeIndex", "object size opt", "size"),
    ("_NonInlineNextNonNestedUtf8PtrIndex", "utf8 size size", "size"), ("FindEndSubscript", "object", "size"),
    ("HoldsForKeyword", "object", "bool"),
]

CLASSES = ["CSingleResolvedInfo", "CScope", "CFullyScopedName", "CUnpackedClassInfo", "CDefInfo", "CKindFilter",
           "_CScopeNameOps", "_CBuiltinTypeNames", "_CExprOps", "CUnpackedDeclTypeParam", "_CPackedOps", "_CScopeCache"]
WITH_TABLES = ["CSingleResolvedInfo", "CScope", "CFullyScopedName", "CKindFilter", "_CScopeNameOps", "_CExprOps",
               "_CPackedOps", "_CScopeCache"]
SINGLETONS = {"scopenameops": "_CScopeNameOps", "builtintypenames": "_CBuiltinTypeNames", "exprops": "_CExprOps",
              "packedops": "_CPackedOps"}


def signature(capsule):
    return _get_name(capsule).decode()


def c_type(word):
    return {"object": "PyObject *", "bool": "int", "size": "long", "int": "int", "utf8": "char const *"}.get(
        word, word + " *")


class TableTest(unittest.TestCase):

    def setUp(self):
        self.table = nf.__native_table__

    def test_variables_then_functions_in_order(self):
        entries = list(self.table.items())
        self.assertEqual(len(entries), 161)
        got_variables = [(name, signature(c)) for name, c in entries[:94]]
        self.assertEqual(got_variables, expected_variables())
        got_functions = [(name, signature(c)) for name, c in entries[94:]]
        self.assertEqual(got_functions, list(FUNCTIONS.items()))
        self.assertEqual([name for name, _, _ in INTERFACE], list(FUNCTIONS))

    def test_functions_as_the_interface_states_them(self):
        for name, args, result in INTERFACE:
            with self.subTest(name=name):
                head, _, rest = FUNCTIONS[name].partition(" (")
                self.assertEqual(head, c_type(result))
                fixed, has_block, block = rest[:-1].partition("Optional<")
                words = args.split()
                self.assertEqual(bool(has_block), words[-1] == "opt")
                if has_block:
                    self.assertTrue(block.endswith("> const *"), block)
                    words = words[:-1]
                self.assertEqual([p.strip() for p in fixed.split(",") if p.strip()], [c_type(w) for w in words])

    def test_every_function_is_callable_from_python(self):
        for name in FUNCTIONS:
            with self.subTest(name=name):
                self.assertTrue(callable(getattr(nf, name)))

    def test_variables_hold_the_final_values(self):
        for name, sig in expected_variables():
            with self.subTest(name=name):
                capsule = self.table[name]
                address = _get_pointer(capsule, _get_name(capsule))
                if sig == "PyObject *":
                    value = ctypes.cast(address, ctypes.POINTER(ctypes.py_object))[0]
                    self.assertIs(value, getattr(nf, name))
                elif sig == "signed char":
                    self.assertEqual(ctypes.cast(address, ctypes.POINTER(ctypes.c_byte))[0], getattr(nf, name))
                else:
                    self.assertEqual(ctypes.cast(address, ctypes.POINTER(ctypes.c_ssize_t))[0], getattr(nf, name))

    def test_classes_and_singletons(self):
        for name in CLASSES:
            with self.subTest(name=name):
                cls = getattr(nf, name)
                self.assertIsInstance(cls, type)
                self.assertEqual(cls.__module__, "duderuro.namefacts")
                self.assertIs("__vtable__" in cls.__dict__, name in WITH_TABLES)
        for name, cls in SINGLETONS.items():
            with self.subTest(name=name):
                self.assertIs(type(getattr(nf, name)), getattr(nf, cls))

    def test_python_level_constants(self):
        names = {prefix_name(n) for n in KIND_NAMES} | {"k%sKind" % n for n in KIND_NAMES} | set(OTHER_CONSTANTS)
        self.assertEqual(len(names), 97)
        published = {name for name, _ in expected_variables()} - set(SINGLETONS)
        self.assertEqual(len(published), 90)
        self.assertEqual(names - published, {"kArgPrefixStr", "kIterationSubscriptStr", "kPackageDirScope",
                                             "kAugAssignPrefix", "kAugAssignKind", "kClassInstanceSuffixAsStr",
                                             "kScopeNameSep"})
        self.assertEqual(published - names, set())


if __name__ == "__main__":
    unittest.main()
