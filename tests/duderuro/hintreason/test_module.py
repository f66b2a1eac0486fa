"""duderuro.hintreason as Python sees it: the module's globals and imports,
the two classes with their fields, and the typing support's operations with
their parameters and argument errors. The support's construction and life
cycle are in test_typing_support.py."""
import gc
import importlib
import inspect
import sys
import unittest

import duderuro.hintreason as hintreason
import duderuro.namefacts as namefacts
import trelbase.destroyable as destroyable
from hintreason_support import OPERATIONS, PYTHON_ONLY, REQUIRED, parameters

Support = hintreason.CTypingGenericSupport
TypeVarInfo = hintreason.CTypeVarInfo

SUPPORT_FIELDS = ("_fLocCache", "_fEngine", "_fAnalysisFactory", "_fInfoCache", "_fBuiltinNames",
                  "_fSpecialFormNames", "_fClassDetailsCache")
TYPEVAR_FIELDS = ("term", "single", "upper_bound", "constraint_list", "variance", "default")

def new_support():
    """A support made without its initialiser (whose body comes later)."""
    return Support.__new__(Support)


def signature_of(method):
    params = list(inspect.signature(method).parameters.values())[1:]
    return [(p.name, REQUIRED if p.default is inspect.Parameter.empty else p.default) for p in params]


class ModuleTest(unittest.TestCase):
    def test_imported_twice_is_the_same_module(self):
        self.assertIs(importlib.import_module("duderuro.hintreason"), hintreason)
        self.assertIs(sys.modules["duderuro.hintreason"], hintreason)

    def test_never_prefixed_names(self):
        self.assertIs(type(hintreason._kNeverPrefixNames), set)
        self.assertEqual(hintreason._kNeverPrefixNames, {"None", "None|0|", "True", "False", "...", ""})

    def test_class_or_def_filter_accepts_exactly_four_kinds(self):
        kinds = hintreason._kClassOrDefInfoOnly
        self.assertIsInstance(kinds, namefacts.CKindFilter)
        prefixes = (namefacts.kClassPrefix, namefacts.kFunctionPrefix, namefacts.kMethodPrefix,
                    namefacts.kUnboundMethodPrefix)
        self.assertEqual(kinds.fValidKinds, prefixes)
        accepted = {p[1] for p in prefixes}
        for kind in range(-128, 128):
            with self.subTest(kind=kind):
                self.assertEqual(bool(kinds.KindMatches(kind)), kind in accepted)

    def test_python_imports_under_their_own_names(self):
        imports = {
            "collections": "collections", "sys": "sys", "typing": "typing", "singleton": "singleton",
            "srctools": "duderuro.srctools", "stmtspan": "duderuro.stmtspan",
            "destroyable": "trelbase.destroyable", "location": "trelbase.location", "objtools": "trelbase.objtools",
            "_quickpath": "duderuro._quickpath", "canonicalize": "duderuro.canonicalize",
            "reasondefs": "duderuro.reasondefs", "applyreason": "duderuro.applyreason",
            "reasonloops": "duderuro.reasonloops", "reasonframe": "duderuro.reasonframe",
            "deducer": "duderuro.deducer", "reasonquirks": "duderuro.reasonquirks",
            "reasonnotes": "duderuro.reasonnotes", "constfold": "duderuro.constfold",
            "sitememo": "duderuro.sitememo", "textkit": "duderuro.textkit", "namefacts": "duderuro.namefacts",
            "nestfacts": "duderuro.nestfacts",
        }
        for attr, module in imports.items():
            with self.subTest(attr=attr):
                self.assertIs(getattr(hintreason, attr), sys.modules[module])
        self.assertIs(hintreason.scopenameops, namefacts.scopenameops)

    def test_publishes_no_native_table(self):
        self.assertFalse(hasattr(hintreason, "__native_table__"))


class SupportClassTest(unittest.TestCase):
    def test_a_destroyable_that_python_may_derive_from(self):
        self.assertIs(Support.__base__, destroyable.CDestroyable)

        class Derived(Support):
            pass

        self.assertIsInstance(Derived.__new__(Derived), Support)

    def test_fields_are_none_until_set_and_read_only(self):
        support = new_support()
        for name in SUPPORT_FIELDS:
            with self.subTest(field=name):
                self.assertIsNone(getattr(support, name))
                with self.assertRaises(AttributeError):
                    setattr(support, name, frozenset())

    def test_collected(self):
        self.assertTrue(gc.is_tracked(new_support()))

    def test_constructor_arguments(self):
        cases = [
            ((), {}, "__init__() takes exactly 2 positional arguments (0 given)"),
            ((1,), {}, "__init__() takes exactly 2 positional arguments (1 given)"),
            ((), {"engine": 1}, "__init__() takes exactly 2 positional arguments (1 given)"),
            ((1, 2, 3), {}, "__init__() takes exactly 2 positional arguments (3 given)"),
            ((1,), {"ana_mgr": 2, "signals": ()}, "__init__() got an unexpected keyword argument 'signals'"),
        ]
        for args, kwargs, text in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError) as cm:
                    Support(*args, **kwargs)
                self.assertEqual(str(cm.exception), text)


class OperationFaceTest(unittest.TestCase):
    def test_methods_have_the_operations_parameters(self):
        for name, params, callable_from_python in OPERATIONS:
            with self.subTest(operation=name):
                if not callable_from_python:
                    self.assertFalse(hasattr(Support, name))
                    continue
                self.assertEqual(signature_of(getattr(Support, name)), parameters(params))

    def test_python_only_methods(self):
        for name, params in PYTHON_ONLY:
            with self.subTest(method=name):
                self.assertEqual(signature_of(getattr(Support, name)), parameters(params))

    def test_maxsize_defaults_are_the_runtimes(self):
        for name, param in (("SplitPossibleVbarUnion", "end"), ("_ResolveEachSubscript", "max_count")):
            with self.subTest(operation=name):
                self.assertEqual(inspect.signature(getattr(Support, name)).parameters[param].default, sys.maxsize)

    def test_argument_errors(self):
        support = new_support()
        cases = [
            (lambda: support.IsTypeVar(), "IsTypeVar() takes at least 2 positional arguments (0 given)"),
            (lambda: support.IsAny(1, 2, 3), "IsAny() takes exactly 2 positional arguments (3 given)"),
            (lambda: support.IsSpecialForm(1, 2, 3), "IsSpecialForm() takes at most 2 positional arguments (3 given)"),
            (lambda: support.IsAny(1, 2, bogus=3), "IsAny() got an unexpected keyword argument 'bogus'"),
            (lambda: support.IsAny(1, term=2), "IsAny() got multiple values for keyword argument 'term'"),
            (lambda: support._destroy_impl(1), "_destroy_impl() takes exactly 0 positional arguments (1 given)"),
            (lambda: support._FindNextUnionVbar("a|b", "0", 3), "'str' object cannot be interpreted as an integer"),
        ]
        for call, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)


class TypeVarInfoTest(unittest.TestCase):
    def test_final(self):
        with self.assertRaises(TypeError):
            type("Derived", (TypeVarInfo,), {})

    def test_fields_are_none_until_set_and_read_only(self):
        info = TypeVarInfo.__new__(TypeVarInfo)
        for name in TYPEVAR_FIELDS:
            with self.subTest(field=name):
                self.assertIsNone(getattr(info, name))
                with self.assertRaises(AttributeError):
                    setattr(info, name, "int")

    def test_collected_through_its_fields(self):
        info = TypeVarInfo.__new__(TypeVarInfo)
        self.assertTrue(gc.is_tracked(info))
        # Its class, then term, single and constraint_list: the three fields
        # the collector visits.
        self.assertEqual(gc.get_referents(info), [TypeVarInfo, None, None, None])

    def test_constructor_arguments(self):
        cases = [
            ((None,), {}, "__init__() takes exactly 6 positional arguments (1 given)"),
            ((None,) * 7, {}, "__init__() takes exactly 6 positional arguments (7 given)"),
            ((None,) * 5, {"bound": None}, "__init__() got an unexpected keyword argument 'bound'"),
            ((None,) * 6, {"term": None}, "__init__() got multiple values for keyword argument 'term'"),
        ]
        for args, kwargs, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(TypeError) as cm:
                    TypeVarInfo(*args, **kwargs)
                self.assertEqual(str(cm.exception), text)
        # All six, by position or by name, reach the fields.
        values = ("u", ["c"], "v", "d")
        for args, kwargs in (((None, None) + values, {}), ((), dict(zip(TYPEVAR_FIELDS, (None, None) + values)))):
            record = TypeVarInfo(*args, **kwargs)
            self.assertEqual([getattr(record, f) for f in TYPEVAR_FIELDS], [None, None, "u", ["c"], "v", "d"])


if __name__ == "__main__":
    unittest.main()
