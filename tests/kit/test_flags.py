"""Flags and open defaults of operation rows (kitflags): integer arguments
taken by their truth value and given to overrides as bools, and values of an
optional block whose default is the implementation's own, shown as `...`."""
import inspect
import unittest

import kitflags

CLASSES = [kitflags.CByClass, kitflags.CEngine]


class Falsy:
    def __bool__(self):
        return False


class Broken:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class Recorder:
    """The overrides a Python subclass gives; each records what it received."""

    def Cut(self, text, *rest):
        self.calls.append(("Cut", text) + rest)
        return "py cut"

    def Label(self, name, depth, upper=None, *, strip=None):
        self.calls.append(("Label", name, depth, upper, strip))
        return "py label"

    def Trim(self, text, *rest):
        self.calls.append(("Trim", text) + rest)
        return "py trim"


def recording(cls):
    obj = type("Sub" + cls.__name__, (Recorder, cls), {})()
    obj.calls = []
    return obj


def typed(values):
    return [(type(v).__name__, v) for v in values]


class MethodTest(unittest.TestCase):
    def test_text_signatures_show_open_defaults_as_ellipsis(self):
        cases = [
            ("Cut", "(self, /, text, start=0, end=Ellipsis)", "($self, text, start=0, end=...)"),
            ("Label", "(self, /, name, depth, upper=False, *, strip=True)", None),
            ("Trim", "(self, /, text, strip=True, keep=Ellipsis)", "($self, text, strip=True, keep=...)"),
        ]
        for cls in CLASSES:
            for name, shown, text in cases:
                with self.subTest(cls=cls.__name__, method=name):
                    method = getattr(cls, name)
                    self.assertEqual(str(inspect.signature(method)), shown)
                    if text:
                        self.assertEqual(method.__text_signature__, text)

    def test_an_omitted_open_default_leaves_its_value_uncounted(self):
        # Cut gives (count given, start, end); the implementation's end is the text's length.
        cases = [
            ((), {}, (0, 0, 5)),
            ((1,), {}, (1, 1, 5)),
            ((1, 3), {}, (2, 1, 3)),
            ((), {"end": 2}, (2, 0, 2)),  # start filled with its default
            ((), {"start": 4}, (1, 4, 5)),
        ]
        for cls in CLASSES:
            for args, kwargs, want in cases:
                with self.subTest(cls=cls.__name__, args=args, kwargs=kwargs):
                    self.assertEqual(cls().Cut("abcde", *args, **kwargs), want)

    def test_flags_are_taken_by_their_truth_value(self):
        cases = [
            ((), {}, ("n", 2, 0, 1)),
            ((True,), {"strip": False}, ("n", 2, 1, 0)),
            (([1],), {"strip": ""}, ("n", 2, 1, 0)),
            ((Falsy(),), {"strip": "yes"}, ("n", 2, 0, 1)),
            ((None,), {"strip": 7}, ("n", 2, 0, 1)),
        ]
        for cls in CLASSES:
            for args, kwargs, want in cases:
                with self.subTest(cls=cls.__name__, args=args, kwargs=kwargs):
                    self.assertEqual(cls().Label("n", 2, *args, **kwargs), want)
            with self.subTest(cls=cls.__name__, block="Trim"):
                self.assertEqual(cls().Trim("abc", []), (1, 0, 3))
                self.assertEqual(cls().Trim("abc", "x", 1), (2, 1, 1))

    def test_a_number_that_is_no_flag_is_still_converted(self):
        obj = kitflags.CByClass()
        with self.assertRaises(TypeError):
            obj.Label("n", [1])
        with self.assertRaises(TypeError):
            obj.Cut("abc", None)

    def test_a_failing_truth_test_raises(self):
        for cls in CLASSES:
            for call in (lambda o: o.Label("n", 1, Broken()), lambda o: o.Label("n", 1, strip=Broken()),
                         lambda o: o.Trim("abc", Broken())):
                with self.subTest(cls=cls.__name__):
                    with self.assertRaisesRegex(ZeroDivisionError, "no truth"):
                        call(cls())


class OverrideTest(unittest.TestCase):
    def test_an_override_receives_flags_as_bools_and_numbers_as_ints(self):
        for cls in CLASSES:
            obj = recording(cls)
            with self.subTest(cls=cls.__name__):
                self.assertEqual(kitflags.CallLabel(obj, "n", 1, 5, 0), "py label")
                self.assertEqual(kitflags.CallLabel(obj, "m", 0, 0, 1), "py label")
                self.assertEqual(typed(obj.calls[0][1:]), [("str", "n"), ("int", 1), ("bool", True), ("bool", False)])
                self.assertEqual(typed(obj.calls[1][1:]), [("str", "m"), ("int", 0), ("bool", False), ("bool", True)])

    def test_a_flag_of_an_optional_block_reaches_the_override_as_a_bool(self):
        for cls in CLASSES:
            obj = recording(cls)
            with self.subTest(cls=cls.__name__):
                kitflags.CallTrim(obj, "abc", 7)
                kitflags.CallTrim(obj, "abc", 0)
                self.assertEqual([typed(c[2:3]) for c in obj.calls], [[("bool", True)], [("bool", False)]])

    def test_the_engine_fills_literal_defaults_but_not_open_ones(self):
        # CallCut passes how many range values it is given.
        cases = [
            ((), ("Cut", "ab"), ("Cut", "ab", 0)),
            ((3,), ("Cut", "ab", 3), ("Cut", "ab", 3)),
            ((3, 4), ("Cut", "ab", 3, 4), ("Cut", "ab", 3, 4)),
        ]
        for rng, by_class, engine in cases:
            with self.subTest(range=rng):
                for cls, want in ((kitflags.CByClass, by_class), (kitflags.CEngine, engine)):
                    obj = recording(cls)
                    self.assertEqual(kitflags.CallCut(obj, "ab", *rng), "py cut")
                    self.assertEqual(obj.calls, [want], cls.__name__)

    def test_without_an_override_the_table_runs_the_implementation(self):
        for cls in CLASSES:
            with self.subTest(cls=cls.__name__):
                self.assertEqual(kitflags.CallCut(cls(), "abcd", 1), (1, 1, 4))
                self.assertEqual(kitflags.CallLabel(cls(), "n", 3, 9, 0), ("n", 3, 9, 0))
                self.assertEqual(kitflags.CallTrim(cls(), "abcd", 7), (1, 7, 4))

    def test_super_from_an_override_reaches_the_implementation(self):
        class Sub(kitflags.CEngine):
            def Cut(self, text, start=0, end=None):
                return ("sub",) + super().Cut(text, start) if end is None else super().Cut(text, start, end)

        self.assertEqual(kitflags.CallCut(Sub(), "abc"), ("sub", 1, 0, 3))
        self.assertEqual(kitflags.CallCut(Sub(), "abc", 1, 2), (2, 1, 2))


if __name__ == "__main__":
    unittest.main()
