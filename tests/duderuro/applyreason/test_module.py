"""duderuro.applyreason as a module: its names, the match codes, the methods
of CCallableSupport, a second import, and the failures of an import that
misses one of the names it binds."""
import importlib
import sys
import textwrap
import unittest

from duderuro import applyreason as ar

from applyreason_support import CLASSES, run_python, spelled

# The modules the body binds, by attribute name.
MODULES = {
    "typing": "typing",
    "sys": "sys",
    "singleton": "singleton",
    "srctools": "duderuro.srctools",
    "recencymap": "duderuro.recencymap",
    "destroyable": "trelbase.destroyable",
    "_quickpath": "duderuro._quickpath",
    "canonicalize": "duderuro.canonicalize",
    "reasondefs": "duderuro.reasondefs",
    "hintreason": "duderuro.hintreason",
    "reasonloops": "duderuro.reasonloops",
    "deducer": "duderuro.deducer",
    "reasonframe": "duderuro.reasonframe",
    "reasonquirks": "duderuro.reasonquirks",
    "reasonnotes": "duderuro.reasonnotes",
    "constfold": "duderuro.constfold",
    "sitememo": "duderuro.sitememo",
    "textkit": "duderuro.textkit",
    "namefacts": "duderuro.namefacts",
    "treeprobe": "duderuro.treeprobe",
    "nestfacts": "duderuro.nestfacts",
}

# CCallableSupport's methods in table order after CDestroyable's three, "="
# marking a default.
SUPPORT_METHODS = [
    ("Clear", []),
    ("FindMatchingCallables", ["callables", "arg_text", "arg_mismatches_ok", "ctx"]),
    ("FindOverloadGroups", ["resolved", "ctx"]),
    ("_GetOverloadGroup", ["single_seq", "ctx"]),
    ("_GetIndexFromDefSingle", ["single"]),
    ("_AddPyiDefinedMethods", ["def_single", "all_singles", "ctx"]),
    ("_OverloadForPrimaryDef", ["def_single", "ctx"]),
    ("_OverloadForPerFileDef", ["def_single", "ctx"]),
    ("_CreateHintInfo", ["term", "allow_type_vars", "ctx"]),
    ("_CreateSingleOverloadArgData", ["arg_info", "def_line_scope", "ctx"]),
    ("_AnyBuiltinSliceInResolved", ["resolved", "find_class", "find_instance"]),
    ("_ParseInvokeArgs", ["invoke_args", "match_data", "ctx"]),
    ("_GetBaseTypeVarSubstitutionDict", ["overload", "ctx"]),
    ("_FindCompatibleTypeVarBinding", ["types_of_value", "type_var_info", "binding_dict", "ctx"]),
    ("IsCompatible", ["val_resolved", "hint_info", "binding_dict", "ctx"]),
    ("_FindMatchingFromOverloadGroup", ["overload_group", "trailer", "arg_mismatches_ok", "ctx"]),
    ("GetMatchForInvocation", ["overload", "all_overload_data", "ctx", "arg_mismatches_ok=True"]),
    ("_VisitArgDuringMatch", ["per_overload_data", "overload_arg", "invoke_arg", "ctx"]),
    ("_FindMatchingTwoPlusOverloads", ["overload_group", "trailer", "arg_mismatches_ok", "ctx"]),
    ("GetUnpackedDefInfo", ["single"]),
    ("_ArgListMatchOverload", ["overload", "match_data", "mismatch_type_ok", "ctx"]),
    ("_MatchSingleArg", ["invoke_arg", "overload", "overload_arg", "match_data", "new_typevar_bindings", "ctx"]),
    ("IsTypesOfCompatible", ["types_of_value", "hint_info", "binding_dict", "ctx"]),
    ("_IsDetailsCompatible", ["value_details", "hint_info", "binding_dict", "ctx"]),
    ("_IsLeafDetailsCompatibleWithSpecialForm",
     ["val_details", "sp_form_details", "hint_info", "typevar_binding_dict", "ctx"]),
    ("_IsLeafDetailsCompatible", ["val_details", "hint_info", "typevar_binding_dict", "ctx"]),
    ("_IsArbitraryLengthTuple", ["details"]),
    ("_IsArbitraryLengthTupleSubTermList", ["sub_term_list"]),
    ("_IsArbitraryLengthTupleValueCompatible",
     ["val_details", "to_match_with", "binding_dict", "ctx", "val_sub_list=None", "to_match_sub_list=None"]),
    ("_IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple",
     ["val_details", "to_match_with", "binding_dict", "ctx", "val_sub_list=None", "to_match_sub_list=None"]),
    ("_IsCompatibleWithArbitraryLengthTuple",
     ["val_details", "to_match_with", "binding_dict", "ctx", "val_sub_list=None", "to_match_sub_list=None"]),
    ("_AreNonNoneSubscriptsCompatible", ["val_details", "to_match_with", "binding_dict", "ctx"]),
    ("_FindTypeVars", ["hint_term", "ctx"]),
    ("SpecializeDefSingle", ["single", "leaf_subscripts"]),
    ("SpecializeOverload", ["overload", "typevar_bindings", "ctx"]),
    ("_GetTypeHintForScope", ["type_as_scope", "def_scope"]),
    ("_BuildBoundMethodInfoBytes", ["unbound_ibytes", "leaf_subscripts"]),
    ("GetBuiltinMethodDecorator", ["single", "ctx"]),
    ("MakeBoundMethod", ["single", "before_scope", "ctx"]),
]


class NamesTest(unittest.TestCase):
    def test_match_codes(self):
        codes = [("kUnknownIfMatches", 0), ("kMatches", 1), ("kCouldMatches", 2), ("kDoesNotMatch", 3)]
        for name, value in codes:
            with self.subTest(name):
                self.assertIs(type(getattr(ar, name)), int)
                self.assertEqual(getattr(ar, name), value)

    def test_kind_filter_is_no_attribute(self):
        self.assertFalse(hasattr(ar, "_kClassOrDefInfoOnly"))

    def test_the_classes_are_the_seven(self):
        classes = sorted(name for name, value in vars(ar).items() if isinstance(value, type))
        self.assertEqual(classes, sorted(CLASSES))
        for name in CLASSES:
            with self.subTest(name):
                cls = getattr(ar, name)
                self.assertEqual((cls.__module__, cls.__qualname__), ("duderuro.applyreason", name))

    def test_bound_modules(self):
        for attr, full in MODULES.items():
            with self.subTest(attr):
                self.assertIs(getattr(ar, attr), sys.modules[full])

    def test_member_still_loading_is_found_as_loaded_now(self):
        # deducer imported first is still loading when applyreason's body
        # imports it: found through the module's __getattr__, so an import of
        # deducer that fails and is retried leaves no stale module behind.
        code = textwrap.dedent("""
            import sys
            first = {first!r}
            for name in first:
                __import__("duderuro." + name)
            from duderuro import applyreason as ar
            print("deducer" in vars(ar), ar.deducer is sys.modules["duderuro.deducer"])
            try:
                ar.nothing_here
            except AttributeError as e:
                print(e)
        """)
        for first, kept in ((["deducer"], False), (["applyreason", "deducer"], True)):
            with self.subTest(first=first):
                r = run_python(code.format(first=first))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.splitlines(), [f"{kept} True",
                                                         "module 'duderuro.applyreason' has no attribute 'nothing_here'"])

    def test_publishes_no_native_table(self):
        self.assertFalse(hasattr(ar, "__native_table__"))


class SupportMethodsTest(unittest.TestCase):
    def test_methods_in_table_order(self):
        cls = ar.CCallableSupport
        own = [name for name, value in vars(cls).items() if callable(value) and not name.startswith("__")]
        self.assertEqual(sorted(own), sorted(name for name, _ in SUPPORT_METHODS))
        for name, params in SUPPORT_METHODS:
            with self.subTest(name):
                self.assertEqual(spelled(getattr(cls, name)), params)

    def test_inherited_operations(self):
        for name in ("destroy", "destroyed", "_get_impl_list"):
            with self.subTest(name):
                self.assertNotIn(name, vars(ar.CCallableSupport))
                self.assertTrue(callable(getattr(ar.CCallableSupport, name)))

    def test_required_arguments_only(self):
        support = ar.CCallableSupport.__new__(ar.CCallableSupport)
        for name, params in SUPPORT_METHODS:
            required = [p for p in params if "=" not in p]
            with self.subTest(name):
                with self.assertRaisesRegex(TypeError, name):
                    getattr(support, name)(*([None] * (len(params) + 1)))
                if required:
                    with self.assertRaisesRegex(TypeError, name):
                        getattr(support, name)(*([None] * (len(required) - 1)))


class ReimportTest(unittest.TestCase):
    def test_import_again_gives_the_same_module(self):
        again = importlib.import_module("duderuro.applyreason")
        self.assertIs(again, ar)
        self.assertIs(importlib.reload(ar), ar)
        self.assertEqual([ar.kUnknownIfMatches, ar.kMatches, ar.kCouldMatches, ar.kDoesNotMatch], [0, 1, 2, 3])
        self.assertIs(sys.modules["duderuro.applyreason"], ar)

    def test_second_module_object_is_refused(self):
        code = textwrap.dedent("""
            import importlib.util
            import duderuro.applyreason as first
            spec = importlib.util.find_spec("duderuro.applyreason")
            other = importlib.util.module_from_spec(spec)
            try:
                spec.loader.exec_module(other)
            except RuntimeError as e:
                print(e)
            assert first.kMatches == 1
        """)
        r = run_python(code)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "Module 'applyreason' has already been imported. "
                                                                "Re-initialisation is not supported."), r.stderr)


# One name taken from (or spoiled in) a module below applyreason before it is
# imported: (label, code spoiling it, code defining `restore`, exception, the
# start of its text). The import is tried again once the name is put back.
BROKEN = [
    ("missing class", "saved = namefacts.CUnpackedDeclTypeParam; del namefacts.CUnpackedDeclTypeParam",
     "restore = lambda: setattr(namefacts, 'CUnpackedDeclTypeParam', saved)", "AttributeError",
     "module 'duderuro.namefacts' has no attribute 'CUnpackedDeclTypeParam'"),
    ("not a class", "saved = nestfacts.CInfoCache; nestfacts.CInfoCache = 5",
     "restore = lambda: setattr(nestfacts, 'CInfoCache', saved)", "TypeError",
     "duderuro.nestfacts.CInfoCache is not a type object"),
    ("smaller class", "saved = treeprobe.CNodeClassInfo; treeprobe.CNodeClassInfo = type('Small', (), {'__slots__': ()})",
     "restore = lambda: setattr(treeprobe, 'CNodeClassInfo', saved)", "ValueError",
     "duderuro.treeprobe.CNodeClassInfo size changed, may indicate binary incompatibility. Expected "),
    ("class without its table",
     "saved = namefacts.CKindFilter; namefacts.CKindFilter = type('Big', (), {'__slots__': tuple('s%d' % i for i in range(200))})",
     "restore = lambda: setattr(namefacts, 'CKindFilter', saved)", "RuntimeError",
     "invalid vtable found for imported type"),
    ("missing variable", "t = namefacts.__native_table__; saved = t.pop('kDecoratorKind')",
     "restore = lambda: t.__setitem__('kDecoratorKind', saved)", "ImportError",
     "duderuro.namefacts does not export expected C variable kDecoratorKind"),
    ("variable of another type", "t = namefacts.__native_table__; saved = t['kDecoratorKind']; t['kDecoratorKind'] = t['kDecoratorPrefix']",
     "restore = lambda: t.__setitem__('kDecoratorKind', saved)", "TypeError",
     "C variable duderuro.namefacts.kDecoratorKind has wrong signature (expected "),
    ("missing stmtspan string", "t = stmtspan.__native_table__; saved = t.pop('kPrint')",
     "restore = lambda: t.__setitem__('kPrint', saved)", "ImportError",
     "duderuro.stmtspan does not export expected C variable kPrint"),
    ("missing function", "t = textkit.__native_table__; saved = t.pop('_NonInlineUcs4CharAtUtf8Pos')",
     "restore = lambda: t.__setitem__('_NonInlineUcs4CharAtUtf8Pos', saved)", "ImportError",
     "duderuro.textkit does not export expected C function _NonInlineUcs4CharAtUtf8Pos"),
    ("function of another signature", "t = textkit.__native_table__; saved = t['Utf8Concat5']; t['Utf8Concat5'] = t['AsStr']",
     "restore = lambda: t.__setitem__('Utf8Concat5', saved)", "TypeError",
     "C function duderuro.textkit.Utf8Concat5 has wrong signature (expected "),
    ("missing parse-tree entry", "t = treeprobe.__native_table__; saved = t.pop('__FinishedWithNode')",
     "restore = lambda: t.__setitem__('__FinishedWithNode', saved)", "ImportError",
     "duderuro.treeprobe does not export expected C function __FinishedWithNode"),
]

BROKEN_CHECK = """
import sys
from duderuro import namefacts, nestfacts, stmtspan, textkit, treeprobe
{spoil}
{restore}
try:
    import duderuro.applyreason
except Exception as e:
    print(type(e).__name__)
    print(e)
    tb = e.__traceback__
    frames = []
    while tb:
        frames.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    print("init duderuro.applyreason" in frames)
else:
    raise SystemExit("imported with the name spoiled")
assert "duderuro.applyreason" not in sys.modules
restore()
import duderuro.applyreason as ar
print(ar.kDoesNotMatch)
"""


LARGER = """
import warnings
from duderuro import treeprobe
treeprobe.CNodeClassInfo = type("Big", (), {{"__slots__": tuple("s%d" % i for i in range(200))}})
warnings.simplefilter("{action}")
try:
    import duderuro.applyreason
except Warning as e:
    print("refused:", e)
else:
    print("imported:")
"""


class BrokenBindingTest(unittest.TestCase):
    def test_each_missing_or_wrong_name_fails_the_import(self):
        for label, spoil, restore, exc, text in BROKEN:
            with self.subTest(label):
                r = run_python(BROKEN_CHECK.format(spoil=spoil, restore=restore))
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[0], exc, r.stdout)
                self.assertTrue(lines[1].startswith(text), lines[1])
                self.assertEqual(lines[2:], ["True", "3"])

    def test_larger_class_warns_and_imports(self):
        for action, expected in (("always", "imported"), ("error", "refused")):
            with self.subTest(action):
                r = run_python(LARGER.format(action=action))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.split(":")[0], expected)
                self.assertIn("duderuro.treeprobe.CNodeClassInfo size changed, may indicate binary incompatibility",
                              r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
