"""The binding kit seen from Python: published tables, classes with virtual
operations and overrides, argument errors, and every binding failure."""
import importlib
import os
import sys
import unittest
import warnings

import kitbinder
import kitdemo
import kitmismatch

from kit_support import assert_type_error_texts


class TableTest(unittest.TestCase):
    def test_functions_bound_by_name_and_signature(self):
        self.assertEqual(kitbinder.Add(40, 2), 42)

    def test_optional_arguments_travel_with_their_count(self):
        self.assertEqual(kitbinder.Slice("abcdef"), "abcdef")
        self.assertEqual(kitbinder.Slice("abcdef", 2), "cdef")
        self.assertEqual(kitbinder.Slice("abcdef", 2, 4), "cd")

    def test_variables_are_read_through_their_addresses(self):
        before = kitbinder.ReadVariables()
        kitdemo.SetLabel("later")
        label, count = kitbinder.ReadVariables()
        self.assertEqual(label, "later")
        self.assertEqual(count, before[1] + 1)


class VirtualOperationTest(unittest.TestCase):
    def test_c_class_and_c_subclass(self):
        shape = kitdemo.CShape(3)
        square = kitbinder.CSquare(3)
        self.assertEqual(kitdemo.CallArea(shape), 9.0)
        # The subclass's table starts with the base's and replaces Area.
        self.assertEqual(kitdemo.CallArea(square), 18.0)
        self.assertEqual(square.Area(), 18.0)
        self.assertEqual(kitdemo.CallDescribe(square, "a "), "a kitbinder.CSquare")
        self.assertEqual(kitbinder.CallName(square), "square")

    def test_python_override_is_called_through_the_table(self):
        class Triangle(kitdemo.CShape):
            def Area(self):
                return super().Area() / 2

            def Describe(self, prefix):
                return prefix + "triangle"

        t = Triangle(4)
        self.assertEqual(kitdemo.CallArea(t), 8.0)
        self.assertEqual(kitdemo.CallDescribe(t, "a "), "a triangle")

    def test_override_of_c_subclass_reaches_base_without_looping(self):
        class Half(kitbinder.CSquare):
            def Area(self):
                return super().Area() / 4

        self.assertEqual(kitdemo.CallArea(Half(2)), 2.0)

    def test_subclass_without_override_uses_c_operation(self):
        class Plain(kitdemo.CShape):
            pass

        self.assertEqual(kitdemo.CallArea(Plain(2)), 4.0)

    def test_override_errors_and_bad_results_propagate(self):
        class Broken(kitdemo.CShape):
            def Area(self):
                raise KeyError("no area")

        class Wrong(kitdemo.CShape):
            def Area(self):
                return "big"

        with self.assertRaises(KeyError):
            kitdemo.CallArea(Broken(1))
        with self.assertRaises(TypeError):
            kitdemo.CallArea(Wrong(1))


class ArgumentErrorTest(unittest.TestCase):
    def test_texts(self):
        cases = [
            (lambda: kitdemo.Slice(b"x"), "Argument 'text' has incorrect type (expected str, got bytes)"),
            (lambda: kitdemo.CShape(1).Describe(prefix=None),
             "Argument 'prefix' has incorrect type (expected str, got NoneType)"),
            (lambda: kitdemo.Expect(3), "Expected str, got int"),
            (lambda: kitdemo.CShape(), "__init__() takes exactly 1 positional argument (0 given)"),
            (lambda: kitdemo.CShape(1, 2), "__init__() takes exactly 1 positional argument (2 given)"),
            (lambda: kitdemo.CShape(1).Area(1), "Area() takes exactly 0 positional arguments (1 given)"),
            (lambda: kitdemo.Slice("x", stop=1), "Slice() got an unexpected keyword argument 'stop'"),
        ]
        assert_type_error_texts(self, cases)

    def test_exact_type_refuses_subclass_instances(self):
        class MyStr(str):
            pass

        with self.assertRaises(TypeError):
            kitdemo.Slice(MyStr("abc"))
        self.assertEqual(kitdemo.Slice("abc", 1), "bc")


class BindingFailureTest(unittest.TestCase):
    def check(self, case, error, text):
        with self.assertRaises(error) as cm:
            kitmismatch.Try(case)
        self.assertEqual(str(cm.exception), text)

    def test_failure_texts(self):
        size = kitdemo.CShape.__basicsize__
        cases = [
            ("function_signature", TypeError,
             "C function kitdemo.Add has wrong signature (expected double (double, double), "
             "got long long (long long, long long))"),
            ("variable_signature", TypeError,
             "C variable kitdemo.gCount has wrong signature (expected long, got int)"),
            ("missing_function", ImportError, "kitdemo does not export expected C function Subtract"),
            ("missing_variable", ImportError, "kitdemo does not export expected C variable gMissing"),
            ("not_a_type", TypeError, "kitdemo.NotAClass is not a type object"),
            ("size_smaller", ValueError,
             "kitdemo.CShape size changed, may indicate binary incompatibility. "
             "Expected %d from C header, got %d from PyObject" % (size + 8, size)),
            ("no_vtable", RuntimeError, "invalid vtable found for imported type"),
        ]
        for case, error, text in cases:
            with self.subTest(case=case):
                self.check(case, error, text)

    def test_larger_class_warns_and_binds(self):
        size = kitdemo.CShape.__basicsize__
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            kitmismatch.Try("size_larger")
        self.assertEqual(
            [str(w.message) for w in caught],
            ["kitdemo.CShape size changed, may indicate binary incompatibility. "
             "Expected %d from C header, got %d from PyObject" % (size - 8, size)])


class ModuleInitTest(unittest.TestCase):
    def test_second_module_object_is_refused(self):
        saved = sys.modules.pop("kitdemo")
        try:
            with self.assertRaises(RuntimeError) as cm:
                importlib.import_module("kitdemo")
            self.assertEqual(str(cm.exception),
                             "Module 'kitdemo' has already been imported. Re-initialisation is not supported.")
        finally:
            sys.modules["kitdemo"] = saved

    def test_failed_set_up_names_the_module_and_is_not_kept(self):
        for mode, error, text in [
            ("signature", TypeError,
             "C function kitdemo.Add has wrong signature (expected int (int, int), "
             "got long long (long long, long long))"),
            ("silent", ImportError, "init kitbroken"),
        ]:
            with self.subTest(mode=mode):
                os.environ["KITBROKEN_MODE"] = mode
                try:
                    with self.assertRaises(error) as cm:
                        importlib.import_module("kitbroken")
                finally:
                    del os.environ["KITBROKEN_MODE"]
                self.assertEqual(str(cm.exception), text)
                self.assertNotIn("kitbroken", sys.modules)
        # The set-up can run again once it failed.
        self.assertTrue(importlib.import_module("kitbroken"))

    def test_failed_set_up_leaves_init_entry_in_traceback(self):
        os.environ["KITBROKEN_MODE"] = "signature"
        try:
            importlib.import_module("kitbroken")
        except TypeError as e:
            tb = e.__traceback__
        else:
            self.fail("kitbroken imported")
        finally:
            del os.environ["KITBROKEN_MODE"]
        names = []
        while tb:
            names.append(tb.tb_frame.f_code.co_name)
            tb = tb.tb_next
        self.assertIn("init kitbroken", names)


if __name__ == "__main__":
    unittest.main()
