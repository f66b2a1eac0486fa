"""Rows whose table entries look for no override (kitslots): a class under
the no-lookup policy, a table-only slot in a list under class lookup, an
argument for which None stands for a number, an exact argument class, and
a module function taking *rest."""
import inspect
import unittest

import kitslots

CLASSES = [kitslots.CDirect, kitslots.CMixed]


class Recorder:
    """The overrides a Python subclass gives; each records its call."""

    def Add(self, n):
        self.calls.append(("Add", n))
        return 1000

    def Trim(self, count=-1):
        self.calls.append(("Trim", count))
        return "py trim"

    def Extend(self, items):
        self.calls.append(("Extend", items))
        return "py extend"

    def Reset(self):
        self.calls.append(("Reset",))
        return "py reset"


def recording(cls):
    sub = type("Sub" + cls.__name__, (Recorder, cls), {})
    obj = sub()
    obj.calls = []
    return obj


class NoLookupTest(unittest.TestCase):
    def test_table_calls_of_a_no_lookup_class_run_the_implementation(self):
        obj = recording(kitslots.CDirect)
        cases = [
            (lambda: kitslots.CallAdd(obj, 3), 3),
            (lambda: kitslots.CallAdd(obj, 4), 7),
            (lambda: kitslots.CallTrim(obj, 5), ("trim", 5)),
            (lambda: kitslots.CallExtend(obj, [1, 2]), 2),
            (lambda: kitslots.CallReset(obj), "reset"),
        ]
        for call, want in cases:
            with self.subTest(want=want):
                self.assertEqual(call(), want)
        self.assertEqual(obj.calls, [])
        self.assertEqual(obj.fTotal, 0)

    def test_python_methods_of_a_no_lookup_class_stay_overridable_from_python(self):
        obj = recording(kitslots.CDirect)
        self.assertEqual((obj.Add(2), obj.Reset()), (1000, "py reset"))
        self.assertEqual(obj.calls, [("Add", 2), ("Reset",)])
        self.assertEqual(kitslots.CDirect.Add(obj, 2), 2)  # super() reaches the implementation

    def test_overrides_answer_table_calls_under_class_lookup_except_table_only_slots(self):
        obj = recording(kitslots.CMixed)
        self.assertEqual((kitslots.CallAdd(obj, 3), kitslots.CallTrim(obj, -1), kitslots.CallReset(obj)),
                         (1000, "py trim", "reset"))
        self.assertEqual(obj.calls, [("Add", 3), ("Trim", -1)])

    def test_table_only_slot_has_no_python_method(self):
        self.assertFalse(hasattr(kitslots.CMixed, "Reset"))
        self.assertTrue(hasattr(kitslots.CDirect, "Reset"))
        plain = kitslots.CMixed()
        plain.fTotal = 4
        self.assertEqual((kitslots.CallReset(plain), plain.fTotal), ("reset", 0))

    def test_a_plain_function_pointer_slot_is_its_implementation(self):
        class WithDouble(Recorder):
            def Double(self, n):
                self.calls.append(("Double", n))
                return -1

        for cls in CLASSES:
            with self.subTest(cls=cls.__name__):
                obj = type("Sub" + cls.__name__, (WithDouble, cls), {})()
                obj.calls = []
                obj.fTotal = 5
                self.assertEqual(kitslots.CallDouble(obj, 3), 11)
                self.assertEqual(obj.calls, [])
                self.assertFalse(hasattr(cls, "Double"))


class NoneAsTest(unittest.TestCase):
    def test_none_stands_for_the_number(self):
        for cls in CLASSES:
            obj = cls()
            cases = [((), ("trim", -1)), ((None,), ("trim", -1)), ((3,), ("trim", 3)), ((-1,), ("trim", -1))]
            for args, want in cases:
                with self.subTest(cls=cls.__name__, args=args):
                    self.assertEqual(obj.Trim(*args), want)
            self.assertEqual(obj.Trim(count=None), ("trim", -1))
            self.assertEqual(str(inspect.signature(cls.Trim)), "(self, /, count=-1)")

    def test_other_values_are_converted_as_numbers(self):
        obj = kitslots.CDirect()
        for bad, error in (("3", TypeError), (2.5, TypeError), (1 << 80, OverflowError)):
            with self.subTest(bad=bad):
                with self.assertRaises(error):
                    obj.Trim(bad)

    def test_overrides_get_the_number(self):
        obj = recording(kitslots.CMixed)
        kitslots.CallTrim(obj, -1)
        self.assertEqual(obj.calls, [("Trim", -1)])
        self.assertIs(type(obj.calls[0][1]), int)


class ExactClassTest(unittest.TestCase):
    def test_argument_of_exactly_the_class(self):
        class MyList(list):
            pass

        for cls in CLASSES:
            obj = cls()
            self.assertEqual((obj.Extend([1, 2, 3]), obj.Extend(None)), (3, 0))
            for bad in (MyList([1]), (1,), "ab"):
                with self.subTest(cls=cls.__name__, bad=bad):
                    with self.assertRaises(TypeError) as cm:
                        obj.Extend(bad)
                    self.assertEqual(str(cm.exception),
                                     "Argument 'items' has incorrect type (expected list, got %s)"
                                     % type(bad).__name__)
            self.assertEqual(obj.fTotal, 3)


class FunctionRestTest(unittest.TestCase):
    def test_module_function_taking_rest(self):
        self.assertEqual(kitslots.Gather.__text_signature__, "(first, *rest)")
        self.assertEqual(kitslots.Gather.__doc__, "The first argument and the rest.")
        cases = [((1,), {}, (1, ())), ((1, 2, 3), {}, (1, (2, 3))), ((), {"first": 4}, (4, ()))]
        for args, kwargs, want in cases:
            with self.subTest(args=args, kwargs=kwargs):
                self.assertEqual(kitslots.Gather(*args, **kwargs), want)
        errors = [
            (lambda: kitslots.Gather(), "Gather() takes at least 1 positional argument (0 given)"),
            (lambda: kitslots.Gather(1, first=2), "Gather() got multiple values for keyword argument 'first'"),
            (lambda: kitslots.Gather(1, rest=()), "Gather() got an unexpected keyword argument 'rest'"),
        ]
        for call, text in errors:
            with self.subTest(text=text):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)


if __name__ == "__main__":
    unittest.main()
