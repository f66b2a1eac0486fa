"""The namefacts module as a whole: its Python-level constants, its
singletons, and its set-up with sitememo in either import order, including
the failures a binding reports."""
import os
import subprocess
import sys
import textwrap
import unittest

from duderuro import namefacts as nf
from namefacts_support import KIND_NAMES, KINDS, OTHER_CONSTANTS, prefix_name


class ConstantsTest(unittest.TestCase):

    def test_kind_constants(self):
        self.assertEqual(len(KINDS), 36)
        for kind, name in zip(KINDS, KIND_NAMES):
            with self.subTest(name=name):
                self.assertEqual(getattr(nf, prefix_name(name)), b":" + kind.encode())
                self.assertEqual(getattr(nf, "k%sKind" % name), ord(kind))
        self.assertEqual(nf.kSetKind, 110)
        self.assertEqual(nf.kSetPrefix, b":n")

    def test_other_constants(self):
        for name, value in OTHER_CONSTANTS.items():
            with self.subTest(name=name):
                got = getattr(nf, name)
                self.assertEqual(got, value)
                self.assertIs(type(got), type(value))

    def test_all_97_constants(self):
        names = {prefix_name(n) for n in KIND_NAMES} | {"k%sKind" % n for n in KIND_NAMES} | set(OTHER_CONSTANTS)
        self.assertEqual(len(names), 97)
        self.assertTrue(all(hasattr(nf, n) for n in names))

    def test_native_table(self):
        table = nf.__native_table__
        self.assertEqual(list(table)[:3], ["kSetPrefix", "kSetKind", "kGetPrefix"])
        self.assertNotIn("kAugAssignPrefix", table)
        self.assertNotIn("kAugAssignKind", table)
        self.assertIn("scopenameops", table)
        self.assertIn("_NonInlineNextNonNestedUtf8PtrIndex", table)

    def test_singletons_and_imported_modules(self):
        self.assertIs(type(nf.scopenameops), nf._CScopeNameOps)
        self.assertIs(type(nf.builtintypenames), nf._CBuiltinTypeNames)
        for name in ("sys", "typing", "weakref", "ast", "_quickpath", "octetpool", "sitememo", "srctools", "textkit",
                     "panelkit", "duderuro", "location", "objtools", "trelbase", "singleton"):
            with self.subTest(name=name):
                self.assertTrue(hasattr(nf, name))
        self.assertEqual(nf.OrdAt("ab", 1), 98)  # the text layer's inline helpers

    def test_text_signatures(self):
        import inspect
        self.assertEqual(str(inspect.signature(nf.NonNestedSplit)), "(text, sep, start=Ellipsis, end=Ellipsis, strip=Ellipsis)")
        self.assertEqual(str(inspect.signature(nf.EnsureScopeNameIndicies)), "(scope_name)")


def run_python(code):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                          timeout=60)


class ImportOrderTest(unittest.TestCase):

    def check(self, first, second):
        result = run_python("""
            import importlib
            first = importlib.import_module("duderuro.%s")
            second = importlib.import_module("duderuro.%s")
            from duderuro import namefacts, sitememo
            assert namefacts.sitememo is sitememo and sitememo.namefacts is namefacts
            memo = sitememo.GetLocCache()
            assert type(memo) is sitememo.CSiteMemo
            assert namefacts.EnsureScopeNameIndicies("a.b") == "a|0|.b|0|"
            print("ok")
        """ % (first, second))
        self.assertEqual(result.stdout.strip(), "ok", result.stderr)

    def test_namefacts_first(self):
        self.check("namefacts", "sitememo")

    def test_sitememo_first(self):
        self.check("sitememo", "namefacts")

    def test_reinitialisation_is_refused(self):
        result = run_python("""
            import importlib.util, sys
            import duderuro.namefacts as nf
            spec = importlib.util.find_spec("duderuro.namefacts")
            try:
                spec.loader.exec_module(importlib.util.module_from_spec(spec))
            except RuntimeError as e:
                print(e)
        """)
        self.assertIn("Module 'namefacts' has already been imported. Re-initialisation is not supported.",
                      result.stdout, result.stderr)


class BindingFailureTest(unittest.TestCase):
    """A sitememo that does not match what namefacts was built against."""

    def import_with_stub(self, *body):
        return run_python("""
            import sys, types, ctypes, traceback
            from trelbase.destroyable import CDestroyable
            stub = types.ModuleType("duderuro.sitememo")
            exec(%r)
            sys.modules["duderuro.sitememo"] = stub
            try:
                import duderuro.namefacts
            except Exception as e:
                print(type(e).__name__ + ": " + str(e))
                print("".join(traceback.format_tb(e.__traceback__)))
        """ % "\n".join(body))

    # A class as large as CSiteMemo: CDestroyable and 28 slots.
    SIZED_CLASS = 'stub.CSiteMemo = type("CSiteMemo", (CDestroyable,), {"__slots__": ["s%d" % i for i in range(28)]})'

    def test_not_a_class(self):
        result = self.import_with_stub("stub.CSiteMemo = 3")
        self.assertIn("TypeError: duderuro.sitememo.CSiteMemo is not a type object", result.stdout, result.stderr)
        self.assertIn("init duderuro.namefacts", result.stdout)

    def test_class_too_small(self):
        result = self.import_with_stub('stub.CSiteMemo = type("CSiteMemo", (CDestroyable,), {})')
        self.assertIn("ValueError: duderuro.sitememo.CSiteMemo size changed, may indicate binary incompatibility.",
                      result.stdout, result.stderr)

    def test_missing_function(self):
        result = self.import_with_stub(self.SIZED_CLASS)
        self.assertIn("ImportError: duderuro.sitememo does not export expected C function GetLocCache", result.stdout,
                      result.stderr)

    def test_mistyped_function(self):
        result = self.import_with_stub(
            self.SIZED_CLASS,
            "new = ctypes.pythonapi.PyCapsule_New",
            "new.restype = ctypes.py_object",
            "new.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]",
            "stub.name = ctypes.create_string_buffer(b'int ()')",
            "address = ctypes.addressof(stub.name)",
            "stub.__native_table__ = {'GetLocCache': new(address, address, None)}")
        self.assertIn("TypeError: C function duderuro.sitememo.GetLocCache has wrong signature (expected PyObject * (), "
                      "got int ())", result.stdout, result.stderr)


if __name__ == "__main__":
    unittest.main()
