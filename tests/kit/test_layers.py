"""The kit's upper layers seen from Python: set-up phases with a module pair
that binds each other, classes made from field tables (members, collection,
pickling), declared methods with text signatures, and a C++ subclass of
another module's class."""
import gc
import inspect
import os
import pickle
import subprocess
import sys
import unittest

import kitderived
import kitdemo


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ), timeout=60)


class CycleTest(unittest.TestCase):
    def test_pair_imports_in_either_order(self):
        for first, second in [("kitcyclea", "kitcycleb"), ("kitcycleb", "kitcyclea")]:
            with self.subTest(first=first):
                code = (
                    "import %s as x, %s as y\n"
                    "assert x.PartnerName() == %r, x.PartnerName()\n"
                    "assert y.PartnerName() == %r, y.PartnerName()\n"
                    "assert type(x.MakePartner()) is y.CNode%s\n"
                    "assert type(y.MakePartner()) is x.CNode%s\n"
                    "print('ok')\n" % (first, second, second, first, second[-1].upper(), first[-1].upper()))
                r = run_python(code)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, "ok"), r.stderr)

    def test_pair_deriving_from_each_other_imports_in_either_order(self):
        for first, second in [("kitringa", "kitringb"), ("kitringb", "kitringa")]:
            with self.subTest(first=first):
                a, b = first[-1].upper(), second[-1].upper()
                code = (
                    "import %(first)s as x, %(second)s as y\n"
                    "assert (x.OtherName(), y.OtherName()) == (%(second)r, %(first)r)\n"
                    "dx, dy = x.CFrom%(b)s(), y.CFrom%(a)s()\n"
                    "assert type(dx).__mro__[1] is y.CBase%(b)s and type(dy).__mro__[1] is x.CBase%(a)s\n"
                    "assert y.CallWho(dx) == '%(first)s over %(second)s', y.CallWho(dx)\n"
                    "assert x.CallWho(dy) == '%(second)s over %(first)s', x.CallWho(dy)\n"
                    "assert (x.CallWho(x.CBase%(a)s()), y.CallWho(y.CBase%(b)s())) == (%(first)r, %(second)r)\n"
                    "class P(type(dx)):\n"
                    "    def Who(self): return 'py ' + super().Who()\n"
                    "assert y.CallWho(P()) == 'py %(first)s over %(second)s'\n"
                    "print('ok')\n" % dict(first=first, second=second, a=a, b=b))
                r = run_python(code)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, "ok"), r.stderr)

    def test_a_partner_still_loading_is_found_through_getattr(self):
        for first, second in [("kitringa", "kitringb"), ("kitringb", "kitringa")]:
            with self.subTest(first=first):
                code = (
                    "import sys, %(first)s as x, %(second)s as y\n"
                    "assert 'other' in vars(x) and x.other is y\n"
                    "assert 'other' not in vars(y) and y.other is x\n"
                    "sys.modules[%(first)r] = z = type(sys)(%(first)r)\n"
                    "assert y.other is z and x.other is y\n"
                    "try:\n"
                    "    y.missing\n"
                    "except AttributeError as e:\n"
                    "    assert str(e) == \"module '%(second)s' has no attribute 'missing'\", e\n"
                    "print('ok')\n" % dict(first=first, second=second))
                r = run_python(code)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, "ok"), r.stderr)

    def test_sub_interpreters_are_refused(self):
        r = run_python(
            "import _xxsubinterpreters as s\n"
            "i = s.create()\n"
            "try:\n"
            "    s.run_string(i, 'import kitdemo')\n"
            "except Exception as e:\n"
            "    print(type(e).__name__)\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("RunFailedError", r.stdout)

    def test_sub_interpreters_are_refused_with_the_systems_text(self):
        # Before and after the main interpreter loaded the module, of either
        # kind (kept once per process or not), and under the legacy (shared
        # GIL) sub-interpreters too.
        code = (
            "import _xxsubinterpreters as s, _testcapi\n"
            "text = 'Interpreter change detected - this module can only be loaded into one interpreter per process.'\n"
            "probe = ('try:\\n    import {0}\\nexcept ImportError as e:\\n'\n"
            "         '    assert str(e) == %r, e\\nelse:\\n    raise AssertionError(\"loaded\")\\n' % text)\n"
            "for name in ('kitdemo', 'kitonce', 'duderuro.suitestash'):\n"
            "    for when in ('before', 'after'):\n"
            "        if when == 'after':\n"
            "            __import__(name)\n"
            "        s.run_string(s.create(), probe.format(name))\n"
            "        assert _testcapi.run_in_subinterp(probe.format(name)) == 0, (name, when)\n"
            "print('ok')\n")
        r = run_python(code)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "ok"), r.stderr)


class OnePerProcessTest(unittest.TestCase):
    """A set-up that asks for it keeps one module object per process."""

    def test_import_after_removal_gives_the_same_module(self):
        r = run_python(
            "import sys, importlib, importlib.util\n"
            "import kitonce as a\n"
            "del sys.modules['kitonce']\n"
            "import kitonce as b\n"
            "spec = importlib.util.find_spec('kitonce')\n"
            "c = importlib.util.module_from_spec(spec)\n"
            "spec.loader.exec_module(c)\n"
            "print(a is b, b is c, a.marker is c.marker, a.SetUps())\n")
        self.assertEqual(r.stdout.split(), ['True', 'True', 'True', '1'], r.stderr)

    def test_a_failed_set_up_starts_again(self):
        r = run_python(
            "import os, sys\n"
            "os.environ['KITONCE_FAIL'] = '1'\n"
            "try:\n"
            "    import kitonce\n"
            "except ValueError as e:\n"
            "    print('failed:', e)\n"
            "del os.environ['KITONCE_FAIL']\n"
            "sys.modules.pop('kitonce', None)\n"
            "import kitonce\n"
            "print(kitonce.SetUps(), hasattr(kitonce, 'marker'))\n")
        self.assertEqual(r.stdout.splitlines(), ['failed: asked to fail', '1 True'], r.stderr)


class FieldTableTest(unittest.TestCase):
    def test_members_are_read_only_and_typed(self):
        s = kitdemo.CShape(2.5)
        self.assertEqual(s.fSize, 2.5)
        with self.assertRaises(AttributeError):
            s.fSize = 3

    def test_pickle_round_trip_keeps_fields_and_class(self):
        s = kitdemo.CShape(1.5)
        restore, (state,) = s.__reduce__()
        self.assertIs(restore, kitdemo._RestoreCShape)
        self.assertEqual(state, (1.5,))
        back = pickle.loads(pickle.dumps(s))
        self.assertIs(type(back), kitdemo.CShape)
        self.assertEqual((back.fSize, kitdemo.CallArea(back)), (1.5, 2.25))

    def test_set_state_checks_its_argument(self):
        s = kitdemo.CShape(1)
        cases = [
            ([1.0], TypeError, "Expected tuple, got list"),
            ((1.0, 2.0), ValueError, "a state of 1 fields was expected, got 2"),
            (("x",), TypeError, "must be real number, not str"),
        ]
        for state, error, text in cases:
            with self.subTest(state=state):
                with self.assertRaises(error) as cm:
                    s.__setstate__(state)
                self.assertEqual(str(cm.exception), text)
        s.__setstate__((4.0,))
        self.assertEqual(s.fSize, 4.0)

    def test_visited_fields_take_part_in_collection(self):
        r = kitderived.CResource()
        r.fLog.append(r)  # a cycle through the derived class's own field
        self.assertIn(r.fLog, gc.get_referents(r))
        del r
        self.assertGreaterEqual(gc.collect(), 1)


class MethodLayerTest(unittest.TestCase):
    def test_text_signatures(self):
        cases = [
            (kitdemo.Slice, "(text, start=Ellipsis, end=Ellipsis)"),
            (kitdemo.CallDescribe, "(shape, prefix)"),
            (kitdemo.CShape.Describe, "(self, /, prefix)"),
            (kitdemo.CShape.Area, "(self, /)"),
        ]
        for func, text in cases:
            with self.subTest(func=func.__name__):
                self.assertEqual(str(inspect.signature(func)), text)

    def test_keywords_conversions_and_results(self):
        self.assertEqual(kitdemo.Slice(text="abcdef", end=3), "abc")
        self.assertEqual(kitdemo.CheckPositive(value=5), 5)
        self.assertIsNone(kitdemo.SetLabel("x"))
        with self.assertRaises(OverflowError):
            kitdemo.Slice("abc", 1 << 70)
        with self.assertRaises(TypeError) as cm:
            kitdemo.CallArea(3)
        self.assertEqual(str(cm.exception), "Argument 'shape' has incorrect type (expected kitdemo.CShape, got int)")


class DerivedClassTest(unittest.TestCase):
    def test_cpp_override_through_table_and_python_method(self):
        for call in (kitderived.CallDestroy, lambda r: r.destroy()):
            r = kitderived.CResource()
            seen = []
            r.connect("destroy", lambda obj: seen.append("signal"))
            call(r)
            self.assertEqual((r.fLog, seen, r.destroyed()), (["c++"], ["signal"], True))

    def test_python_override_of_cpp_override(self):
        class Managed(kitderived.CResource):
            def destroy(self):
                self.fLog.append("py")
                super().destroy()

        m = Managed()
        kitderived.CallDestroy(m)
        self.assertEqual(m.fLog, ["py", "c++"])
        self.assertTrue(m.destroyed())

    def test_base_state_and_signals_are_kept(self):
        r = kitderived.CResource(("changed",))
        got = []
        r.connect("changed", lambda *a: got.append(a))
        r.emit("changed", 1)
        self.assertEqual(got, [(1,)])
        self.assertIn("changed", type(r).signals())


if __name__ == "__main__":
    unittest.main()
