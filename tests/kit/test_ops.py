"""Operations declared as rows (kitops): the Python method of each row, the
dispatch through the table under each lookup policy, the conversion and
check of an override's result, class options (free list, hidden class) and
Python source embedded in a module."""
import gc
import inspect
import traceback
import unittest

import kitops

from kit_support import assert_type_error_texts

POLICY_CLASSES = [kitops.CByClass, kitops.CByInstance, kitops.CEngine, kitops.CNode, kitops.CLeaf]


class RowMethodTest(unittest.TestCase):
    def test_text_signatures_show_defaults_keyword_only_and_rest(self):
        cases = [
            (kitops.CByClass.Area, "(self, /)"),
            (kitops.CByClass.Scale, "(self, /, factor, around=None, *, times=1)"),
            (kitops.CByClass.Join, "(self, /, sep, *parts)"),
            (kitops.CLeaf.Count, "(self, /, n=2)"),
        ]
        for func, text in cases:
            with self.subTest(func=func.__qualname__):
                self.assertEqual(str(inspect.signature(func)), text)

    def test_a_row_gives_its_method_a_docstring_after_the_signature(self):
        self.assertEqual((kitops.CLeaf.Count.__doc__, kitops.CLeaf.Count.__text_signature__),
                         ("n times the size.", "($self, n=2)"))
        self.assertIsNone(kitops.CLeaf.Text.__doc__)

    def test_arguments_reach_the_implementation(self):
        # Scale gives (size * factor, around, times, how many optional values were given).
        cases = [
            ((3,), {}, (6.0, None, 1, 0)),
            ((3, "x"), {}, (6.0, "x", 1, 1)),
            ((3,), {"times": 4}, (6.0, None, 4, 2)),  # around filled with its default
            ((), {"factor": 0.5, "around": 1, "times": 2}, (1.0, 1, 2, 2)),
        ]
        for cls in POLICY_CLASSES:
            for args, kwargs, want in cases:
                with self.subTest(cls=cls.__name__, args=args, kwargs=kwargs):
                    self.assertEqual(cls(2.0).Scale(*args, **kwargs), want)

    def test_rest_and_default_conversion(self):
        self.assertEqual(kitops.CByClass(1).Join("-", "a", "b", "c"), "a-b-c")
        self.assertEqual(kitops.CByClass(1).Join(sep="+"), "")
        self.assertEqual((kitops.CLeaf(3).Count(), kitops.CLeaf(3).Count(5)), (6, 15))

    def test_argument_errors_use_the_system_texts(self):
        item = kitops.CByClass(1)
        cases = [
            (lambda: item.Scale(), "Scale() takes at least 1 positional argument (0 given)"),
            (lambda: item.Scale(1, 2, 3), "Scale() takes at most 2 positional arguments (3 given)"),
            (lambda: item.Scale(1, bad=2), "Scale() got an unexpected keyword argument 'bad'"),
            (lambda: item.Scale(1, factor=2), "Scale() got multiple values for keyword argument 'factor'"),
            (lambda: item.Join(), "Join() takes at least 1 positional argument (0 given)"),
            (lambda: item.Area(1), "Area() takes exactly 0 positional arguments (1 given)"),
            (lambda: item.Scale("x"), "must be real number, not str"),
            (lambda: item.Scale(1, None, times="x"), "'str' object cannot be interpreted as an integer"),
        ]
        assert_type_error_texts(self, cases)

    def test_argument_classes_are_checked_first(self):
        class Text(str):
            pass

        item = kitops.CByClass(1)
        for sep in (3, b"-", Text("-")):
            with self.subTest(sep=sep):
                with self.assertRaises(TypeError) as cm:
                    item.Join(sep, "a")
                self.assertEqual(str(cm.exception), "Argument 'sep' has incorrect type (expected str, got %s)"
                                 % type(sep).__name__)
        with self.assertRaisesRegex(TypeError, "NoneType"):
            item.Join(None, "a", "b")  # None passes the check, the implementation refuses it
        self.assertEqual(item.Join("-", "a", "b"), "a-b")

    def test_implementation_errors_propagate(self):
        with self.assertRaises(ValueError) as cm:
            kitops.CLeaf(3).Count(-1)
        self.assertEqual(str(cm.exception), "negative count")
        with self.assertRaises(ValueError):
            kitops.CallCount(kitops.CLeaf(3), -1)


class DispatchTest(unittest.TestCase):
    def test_native_objects_use_their_implementation(self):
        for cls in POLICY_CLASSES:
            with self.subTest(cls=cls.__name__):
                item = cls(2.0)
                self.assertEqual(kitops.CallArea(item), 4.0)
                self.assertEqual(kitops.CallScale(item, 2, "a", 5, 1), (4.0, "a", 1, 1))
                self.assertEqual(kitops.CallJoin(item, "-", ("a", "b")), "a-b")
        self.assertEqual(kitops.CallText(kitops.CNode(1)), "item")
        self.assertEqual(kitops.CallText(kitops.CLeaf(1)), "leaf")  # the derived class's implementation

    def test_python_override_gets_given_arguments_positionally_keyword_only_by_name(self):
        for cls in POLICY_CLASSES:
            class Sub(cls):
                def Scale(self, *args, **kwargs):
                    return args, kwargs

                def Join(self, sep, *parts):
                    return sep, parts

            with self.subTest(cls=cls.__name__):
                fill = cls is kitops.CEngine
                cases = [
                    (0, ((2.0, None), {"times": 1}) if fill else ((2.0,), {})),
                    (1, ((2.0, "a"), {"times": 1}) if fill else ((2.0, "a"), {})),
                    (2, ((2.0, "a"), {"times": 5})),
                    (-1, ((2.0, None), {"times": 1}) if fill else ((2.0,), {})),  # no optional block at all
                ]
                for given, want in cases:
                    self.assertEqual(kitops.CallScale(Sub(1), 2, "a", 5, given), want)
                self.assertEqual(kitops.CallJoin(Sub(1), "-", ("a", "b")), ("-", ("a", "b")))

    def test_override_results_are_converted_and_checked(self):
        class AreaAsText(kitops.CByClass):
            def Area(self):
                return "wide"

        class TextAsNumber(kitops.CNode):
            def Text(self):
                return 3

        class Truthy(kitops.CByInstance):
            def IsEmpty(self):
                return [1]

        class Numeric(kitops.CByClass):
            def IsEmpty(self):
                return "yes"

        self.assertEqual(kitops.CallIsEmpty(Truthy(1)), 1)  # an int slot of a truth policy: the truth
        cases = [
            (lambda: kitops.CallArea(AreaAsText(1)), TypeError, "must be real number, not str"),
            (lambda: kitops.CallText(TextAsNumber(1)), TypeError, "Expected str, got int"),
            (lambda: kitops.CallIsEmpty(Numeric(1)), TypeError, "'str' object cannot be interpreted as an integer"),
        ]
        for call, error, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(error) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)

    def test_override_errors_propagate_and_super_does_not_loop(self):
        class Failing(kitops.CEngine):
            def Area(self):
                raise KeyError("area")

        class Chained(kitops.CByClass):
            def Area(self):
                return super().Area() + 1

        with self.assertRaises(KeyError):
            kitops.CallArea(Failing(1))
        self.assertEqual(kitops.CallArea(Chained(3)), 10.0)

    def test_where_each_policy_looks(self):
        # An override set on the instance counts for the instance lookups only.
        want = {kitops.CByClass: 1.0, kitops.CByInstance: 99.0, kitops.CEngine: 99.0, kitops.CNode: 1.0}
        for cls, area in want.items():
            class Sub(cls):
                pass

            with self.subTest(cls=cls.__name__):
                item = Sub(1)
                item.Area = lambda: 99
                self.assertEqual(kitops.CallArea(item), area)

    def test_override_of_a_derived_native_class(self):
        class Leaf(kitops.CLeaf):
            def Count(self, n):
                return n + 100

            def Text(self):
                return "py " + super().Text()

        self.assertEqual((kitops.CallCount(Leaf(1), 5), kitops.CallText(Leaf(1))), (105, "py leaf"))

    def test_row_of_its_own_conversions_argument_check_and_doc(self):
        leaf, other = kitops.CLeaf(1), kitops.CNode(3)
        # A number, where the leaf's policy would give a truth value.
        self.assertIs(type(leaf.SizeOf(other)), int)
        self.assertEqual((leaf.SizeOf(other), kitops.CallSizeOf(leaf, other)), (3, 3))
        self.assertEqual(kitops.CLeaf.SizeOf.__doc__, "The other node's size as a whole number.")
        self.assertEqual(kitops.CByClass.Join.__doc__, "Joins the parts with sep.")
        self.assertEqual(str(inspect.signature(kitops.CLeaf.SizeOf)), "(self, /, other)")
        for bad in (5, None, "node"):
            with self.subTest(bad=bad), self.assertRaises(TypeError) as cm:
                leaf.SizeOf(bad)
            self.assertEqual(str(cm.exception), "Argument 'other' has incorrect type (expected kitops.CNode, got %s)"
                             % type(bad).__name__)

        class Leaf(kitops.CLeaf):
            def SizeOf(self, other):
                return 2 + super().SizeOf(other)

        # The override's result is read as a number, not as a truth value.
        self.assertEqual(kitops.CallSizeOf(Leaf(1), other), 5)


class RestOfDefTest(unittest.TestCase):
    def test_plain_method_taking_rest(self):
        t = kitops.CToken()
        self.assertEqual(str(inspect.signature(kitops.CToken.Collect)), "(self, /, first, times, *rest)")
        self.assertEqual(t.Collect(1, 2, 3, 4), (1, 2, (3, 4)))
        self.assertEqual(t.Collect(first=1, times=2), (1, 2, ()))
        cases = [
            (lambda: t.Collect(1), "Collect() takes at least 2 positional arguments (1 given)"),
            (lambda: t.Collect(1, "x"), "'str' object cannot be interpreted as an integer"),
            (lambda: t.Collect(1, 2, first=3), "Collect() got multiple values for keyword argument 'first'"),
            (lambda: t.Collect(1, 2, rest=()), "Collect() got an unexpected keyword argument 'rest'"),
        ]
        assert_type_error_texts(self, cases)


class ClassOptionTest(unittest.TestCase):
    def test_free_list_is_bounded_and_reused_objects_are_fresh(self):
        gc.collect()
        base = kitops.TokenFreeCount()
        tokens = [kitops.CToken() for _ in range(3 + base)]
        for t in tokens:
            t.fValue = [t]  # a cycle, freed by the collector
        self.assertEqual(kitops.TokenFreeCount(), 0)
        del tokens, t
        gc.collect()
        self.assertEqual(kitops.TokenFreeCount(), 2)
        reused = kitops.CToken()
        self.assertEqual(kitops.TokenFreeCount(), 1)
        self.assertIsNone(reused.fValue)
        self.assertTrue(gc.is_tracked(reused))

    def test_subclass_instances_do_not_enter_the_free_list(self):
        class Sub(kitops.CToken):
            pass

        gc.collect()
        before = kitops.TokenFreeCount()
        s = Sub()
        del s
        self.assertEqual(kitops.TokenFreeCount(), before)

    def test_hidden_callable_class(self):
        cb = kitops.MakeCallback(lambda *a, **kw: (a, kw))
        self.assertEqual(cb(1, x=2), ((1,), {"x": 2}))
        self.assertEqual(type(cb).__name__, "_CCallback")
        self.assertFalse(hasattr(kitops, "_CCallback"))


class EmbeddedSourceTest(unittest.TestCase):
    def test_source_runs_in_the_module_and_names_its_file(self):
        log = kitops.CHelperLog()
        self.assertEqual((log.Add("a"), log.Add("b"), log.lines), (1, 2, ["a", "b"]))
        self.assertEqual(kitops.CHelperLog.__module__, "kitops")
        try:
            log.Add(1)
        except TypeError as e:
            self.assertEqual(traceback.extract_tb(e.__traceback__)[-1].filename, "kitops/kitops_helper.py")
        else:
            self.fail("a line that is not a str was kept")


if __name__ == "__main__":
    unittest.main()
