"""A final class whose table holds plain function pointers, with its Python
methods as rows (kitfaces): results that give nothing shown as None,
defaults shown as `...`, an omitted object argument, instance arguments and
results, an argument class refusing None, the constructor from a row, and a
method without a slot in its place among the rows."""
import inspect
import unittest

import kitfaces

from kit_support import assert_type_error_texts

C = kitfaces.CCounter


class FacesTest(unittest.TestCase):
    def test_hidden_defaults_are_shown_as_ellipsis(self):
        cases = [
            (C._Init, "($self, start=..., twice=..., label=...)"),
            (C.Bump, "($self, by, twice=...)"),
            (C.Label, "($self, suffix=...)"),
            (C.IsZero, "($self)"),
        ]
        for func, text in cases:
            with self.subTest(func=func.__name__):
                self.assertEqual(func.__text_signature__, text)

    def test_hidden_defaults_take_their_values_when_omitted(self):
        c = C(3)  # twice=False
        self.assertEqual((c.fCount, c.fLabel), (3, "none"))
        self.assertIsNone(c.Bump(2))  # twice=True: a status result is None
        self.assertEqual(c.fCount, 7)
        self.assertIsNone(c.Bump(1, 0))
        self.assertEqual(c.fCount, 8)
        self.assertEqual(kitfaces.CallBump(c, 1), 9)  # the table reaches the implementation

    def test_constructor_and_init_method_take_the_same_arguments(self):
        cases = [((), {}, (0, "none")), ((2, True), {}, (4, "none")), ((), {"label": "x", "start": 5}, (5, "x"))]
        for args, kwargs, want in cases:
            with self.subTest(args=args, kwargs=kwargs):
                c = C(*args, **kwargs)
                self.assertEqual((c.fCount, c.fLabel), want)
                d = C()
                self.assertIsNone(d._Init(*args, **kwargs))
                self.assertEqual((d.fCount, d.fLabel), want)

    def test_errors_name_the_constructor_or_the_method(self):
        cases = [
            (lambda: C(1, 2, 3, 4), "CCounter() takes at most 3 positional arguments (4 given)"),
            (lambda: C(bogus=1), "CCounter() got an unexpected keyword argument 'bogus'"),
            (lambda: C()._Init(bogus=1), "_Init() got an unexpected keyword argument 'bogus'"),
            (lambda: C(label=3), "Argument 'label' has incorrect type (expected str, got int)"),
            (lambda: C().Child(None), "Argument 'other' has incorrect type (expected kitfaces.CCounter, got NoneType)"),
            (lambda: C().Child(3), "Argument 'other' has incorrect type (expected kitfaces.CCounter, got int)"),
        ]
        assert_type_error_texts(self, cases)

    def test_status_error_raises_and_truth_is_a_bool(self):
        c = C()
        with self.assertRaisesRegex(ValueError, "by < 0"):
            c.Bump(-1)
        self.assertIs(c.IsZero(), True)
        c.Bump(1)
        self.assertIs(c.IsZero(), False)

    def test_instance_argument_and_result(self):
        a, b = C(2), C(5)
        child = a.Child(b)
        self.assertIs(type(child), C)
        self.assertEqual(child.fCount, 7)

    def test_a_method_without_a_slot_keeps_its_place_among_the_rows(self):
        names = [n for n in vars(C) if n[0] != "_" or n == "_Init"]
        self.assertEqual(names[:6], ["_Init", "Bump", "Twice", "IsZero", "Child", "Label"])
        self.assertEqual((C.Twice.__doc__, C(4).Twice()), ("Twice the count.", 8))

    def test_an_omitted_object_argument_is_null_not_none(self):
        c = C(label="L")
        self.assertEqual(c.Label(), "L")
        self.assertEqual(c.Label(None), ("L", None))
        self.assertEqual(c.Label(suffix="s"), ("L", "s"))


if __name__ == "__main__":
    unittest.main()
