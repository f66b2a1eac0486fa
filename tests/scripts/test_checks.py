"""The layout checks of scripts/checks: each finds what it is written for in
a scratch repository, and lets pass what is not a fault (names in comments
and literals, names on the exception list, used functions, support imports)."""
import contextlib
import io
import os
import shutil
import subprocess
import unittest

from scripts_support import SOURCE, ScratchRepo

import format as format_check
import idioms
import reserved_names
import sources
import suite_imports
import unused_functions


def run(check, root, notes=None):
    """(exit status, printed findings) of one check's main over root; the
    notes it prints go to the list `notes` when one is given."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = check.main(["--root", root])
    lines = out.getvalue().splitlines()
    if notes is not None:
        notes.extend(line for line in lines if line.startswith("note: "))
    return status, [line for line in lines if not line.startswith("note: ")]


class CodeOnlyTest(unittest.TestCase):

    def test_comments_and_literals_are_blanked(self):
        cases = [
            ('int a; // __x\n', 'int a;'),
            ('int a; /* _X\n__y */ int b;\n', 'int a;'),
            ('f("__x", \'_\');\n', 'f('),
            ('auto s = R"delim(__x ) " _Y)delim"; int c;\n', 'int c;'),
            ('#include "a__b.h"\nint d;\n', 'int d;'),
            ('int e = 1\'000;\n', 'int e = 1'),
        ]
        for text, kept in cases:
            with self.subTest(text=text):
                code = sources.code_only(text)
                self.assertEqual(code.count("\n"), text.count("\n"))
                self.assertIn(kept, code)
                self.assertNotRegex(code, r"__x|_X|__y|_Y|a__b")


class ReservedNamesTest(unittest.TestCase):

    def test_findings(self):
        # (source, reserved names the check reports)
        cases = [
            ("int _Value = 0;\n", ["_Value"]),
            ("void run__now();\n", ["run__now"]),
            ("struct T { int __count; };\n", ["__count"]),
            ("int _value = 0; int value_ = 1; int a_b_c;\n", []),
            ('const char* k = "_Hidden"; // __not_code\n', []),
            ("int x = _PyLong_Thing(); PyObject* PyInit__demo();\n", []),
            ("int PyInit__other();\n", ["PyInit__other"]),
        ]
        for text, expected in cases:
            with self.subTest(text=text), ScratchRepo({"src/a.cpp": text}) as root:
                status, lines = run(reserved_names, root)
                self.assertEqual([line.rsplit(" ", 1)[1] for line in lines], expected)
                self.assertEqual(status, 1 if expected else 0)

    def test_line_numbers_and_headers(self):
        with ScratchRepo({"src/a.h": "// a\n\nint _Bad;\n"}) as root:
            self.assertEqual(run(reserved_names, root), (1, ["src/a.h:3: reserved identifier _Bad"]))

    def test_an_exception_that_matches_nothing_is_noted(self):
        for text, noted in (("int PyInit__demo();\n", []), ("int a;\n", ["PyInit__demo"])):
            with self.subTest(text=text), ScratchRepo({"src/a.cpp": text}) as root:
                notes = []
                self.assertEqual(run(reserved_names, root, notes), (0, []))
                self.assertEqual([n.split()[3] for n in notes], noted)

    def test_a_section_without_reason_is_refused(self):
        with ScratchRepo({"src/a.cpp": "int a;\n"}, exceptions="[reserved]\n_X\n") as root:
            with self.assertRaises(SystemExit):
                run(reserved_names, root)


class UnusedFunctionsTest(unittest.TestCase):

    def test_findings(self):
        # (files, functions reported unused)
        cases = [
            ({"a.cpp": "int Helper(int x) {\n  return x;\n}\n"}, ["Helper"]),
            ({"a.cpp": "int Helper(int x) { return x; }\nint Caller() { return Helper(1); }\n"}, ["Caller"]),
            ({"a.h": "int Helper(int x);\n", "a.cpp": "int Helper(int x) { return x; }\n",
              "b.cpp": "int Use() { return Helper(2); }\nint k = Use();\n"}, []),
            ({"a.h": "int Helper(int x);\n", "a.cpp": "int Helper(int x) { return x; }\n"}, ["Helper"]),
            ({"a.cpp": "int Helper() { return 1; }\nint Other() { return 2; }\nint (*table[])() = {Helper, Other};\n"},
             []),
            ({"a.cpp": "struct B { virtual int Go() { return 0; } };\n"
                       "struct D : B { int Go() override { return 1; } };\nint k = B().Go();\n"}, []),
            ({"a.cpp": "struct Box {\n  Box(int v) {\n    (void)v;\n  }\n};\nBox b(1);\n"}, []),
            ({"a.cpp": 'extern "C" int PyInit_demo() { return 0; }\nint PyInit_two() {\n  return 0;\n}\n'}, []),
            ({"a.cpp": "int Helper() { return 1; }\nint Caller() {\n  return Helper();\n}\nint k = Caller();\n"}, []),
            ({"a.cpp": "int Helper() { return 1; } // Helper() is called nowhere\n"}, ["Helper"]),
            ({"a.h": "template <class T>\nstruct Later;\ntemplate <class T>\nstruct Later<T*> {};\n"}, ["Later", "Later"]),
            ({"a.h": "template <class T>\nstruct Box {};\nusing IntBox = Box<int>;\nIntBox b;\n"}, []),
            ({"a.h": "template <int N>\nusing Arg = int;\n"}, ["Arg"]),
            ({"a.h": "template <int N>\ninline constexpr int kTwice = 2 * N;\nint k = kTwice<1>;\n"}, []),
            ({"a.h": "template <int N>\ninline constexpr int kTwice = 2 * N;\n"}, ["kTwice"]),
        ]
        for files, expected in cases:
            with self.subTest(files=files), ScratchRepo({"src/" + p: t for p, t in files.items()}) as root:
                status, lines = run(unused_functions, root)
                self.assertEqual([line.split(": ")[1].split()[0] for line in lines], expected)
                self.assertEqual(status, 1 if expected else 0)


class IdiomsTest(unittest.TestCase):
    # The tables of two modules: each may call its own through ->vtab->.
    TABLES = {
        "duderuro/one/one.h": "struct OneVTable {\n  int (*Ping)(OneObject* self);\n};\n",
        "duderuro/two/two.h": "struct TwoVTable : OneVTable {\n  int (*Pong)(TwoObject* self);\n};\n",
    }
    EXCEPTIONS = "[argparse] formats spelled out\nhelpers/*\n[typetext] the kit's texts\nkit/*\n"

    def test_findings(self):
        # (path, text, rules reported)
        cases = [
            ("duderuro/two/a.cpp", "int f(PyObject* a) { return PyArg_ParseTuple(a, \"O\", &x); }\n", ["argparse"]),
            ("helpers/h_module.cpp", "int f(PyObject* a) { return PyArg_ParseTuple(a, \"O\", &x); }\n", []),
            ("tests/two/t.cpp", "int f(PyObject* a) { return PyArg_ParseTuple(a, \"O\", &x); }\n", []),
            ("duderuro/two/a.cpp", "int f() { return api.PyArg_ParseTuple(a, \"O\"); }\n", []),
            ("duderuro/two/a.cpp", 'void f() { PyErr_Format(PyExc_TypeError, "Expected str, got %.200s", n); }\n',
             ["typetext"]),
            ("duderuro/two/a.cpp", 'void f() { PyErr_Format(PyExc_TypeError,\n "Expected a " "pair, got %.200s", n); }\n',
             ["typetext"]),
            ("kit/include/kit/e.hpp", 'void f() { PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", a, n); }\n',
             []),
            ("duderuro/two/a.cpp", 'void f() { PyErr_Format(PyExc_ValueError, "expected 2, got %zd", n); }\n', []),
            ("duderuro/two/a.cpp", "int f(TwoObject* t) { return t->vtab->Pong(t); }\n", []),
            ("duderuro/two/a.cpp", "int f(TwoObject* t) { return t->vtab->Ping(t); }\n", []),  # inherited
            ("duderuro/one/a.cpp", "int f(TwoObject* t) { return t->vtab->Pong(t); }\n", ["vtab"]),
            ("duderuro/three/a.cpp", "int f(OneObject* o) { return o->vtab->Ping(o); }\n", ["vtab"]),
            ("duderuro/three/a.cpp", "int f(OneObject* o) { return o->vtab->Other(o); } // ->vtab->Ping\n", []),
        ]
        for path, text, expected in cases:
            files = dict(self.TABLES, **{path: text})
            with self.subTest(path=path, text=text), ScratchRepo(files, exceptions=self.EXCEPTIONS) as root:
                status, lines = run(idioms, root)
                self.assertEqual([line.split("[")[1].split("]")[0] for line in lines], expected)
                self.assertEqual(status, 1 if expected else 0)
                if expected:
                    self.assertTrue(lines[0].startswith(path + ":"))

    def test_excused_paths_and_their_notes(self):
        files = dict(self.TABLES, **{"duderuro/three/a.cpp": "int f(OneObject* o) { return o->vtab->Ping(o); }\n"})
        excused = "[vtab] moving\nduderuro/three/a.cpp\nduderuro/three/gone.cpp\n"
        with ScratchRepo(files, exceptions=excused) as root:
            notes = []
            self.assertEqual(run(idioms, root, notes), (0, []))
            self.assertEqual([n.split()[3] for n in notes], ["duderuro/three/gone.cpp"])


class TestImportsTest(unittest.TestCase):

    def test_findings(self):
        # (the importing file's text, reported)
        cases = [
            ("import test_other\n", True),
            ("from test_other import helper\n", True),
            ("def f():\n    from test_other import helper\n", True),
            ("from demo_support import helper\n", False),
            ("import unittest\nfrom duderuro import textkit\n", False),
            ("from test_elsewhere import helper\n", False),  # no such test file beside it
        ]
        for text, reported in cases:
            files = {"tests/demo/test_one.py": text, "tests/demo/test_other.py": "def helper(): pass\n",
                     "tests/demo/demo_support.py": "def helper(): pass\n",
                     "tests/else/test_elsewhere.py": "def helper(): pass\n"}
            with self.subTest(text=text), ScratchRepo(files) as root:
                status, lines = run(suite_imports, root)
                self.assertEqual(status, 1 if reported else 0)
                self.assertEqual(len(lines), 1 if reported else 0)
                if reported:
                    self.assertTrue(lines[0].startswith("tests/demo/test_one.py:"))


@unittest.skipUnless(format_check.formatter(), "needs clang-format 14")
class FormatTest(unittest.TestCase):

    def test_only_unformatted_files_are_listed(self):
        style = os.path.join(SOURCE, ".clang-format")
        with open(style, encoding="utf-8") as f:
            config = f.read()
        files = {".clang-format": config, "src/good.cpp": "int Add(int a, int b) { return a + b; }\n",
                 "src/bad.cpp": "int Add( int a,int b ){return a+b;}\n",
                 "src/long.h": "int Sum(" + ", ".join("int value%d" % i for i in range(12)) + ");\n"}
        with ScratchRepo(files) as root:
            status, lines = run(format_check, root)
        self.assertEqual(status, 1)
        self.assertEqual([line.split(":")[0] for line in lines], ["src/bad.cpp", "src/long.h"])


class CheckScriptTest(unittest.TestCase):
    """scripts/check.sh over this repository: every check but the format one
    passes, and a check name it does not know is refused."""

    def test_repository_passes(self):
        if not shutil.which("git") or not os.path.isdir(os.path.join(SOURCE, ".git")) and not os.path.isfile(
                os.path.join(SOURCE, ".git")):
            self.skipTest("needs the git work tree")
        r = subprocess.run([os.path.join(SOURCE, "scripts", "check.sh"), "--no-format"], capture_output=True,
                           text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for check in ("reserved", "unused", "idioms", "test-imports"):
            self.assertIn("check %s: ok" % check, r.stdout)

    def test_unknown_check_is_refused(self):
        r = subprocess.run([os.path.join(SOURCE, "scripts", "check.sh"), "spelling"], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage:", r.stderr)
