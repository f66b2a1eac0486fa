"""cmake/Python312.cmake: an interpreter that PYTHON names is used only when it
is CPython 3.12; anything else stops the configure step."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CMAKE = shutil.which("cmake")
PYTHON312 = "/root/.pyenv/versions/3.12.1/bin/python3.12"
PYTHON27 = sorted(glob.glob("/root/.pyenv/versions/2.7*/bin/python"))

# A project that only finds the interpreter: no compilers to look for.
PROBE = """cmake_minimum_required(VERSION 3.22)
project(probe NONE)
list(APPEND CMAKE_MODULE_PATH "%s/cmake")
include(Python312)
""" % SOURCE


@unittest.skipUnless(CMAKE and os.path.exists(PYTHON312), "needs cmake and the pyenv CPython 3.12")
class NamedInterpreterTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="python312-")
        self.addCleanup(shutil.rmtree, self.root, True)
        with open(os.path.join(self.root, "CMakeLists.txt"), "w") as f:
            f.write(PROBE)
        self.build = os.path.join(self.root, "build")

    def configure(self, python, source=None, build=None, path="/usr/bin:/bin"):
        env = {k: v for k, v in os.environ.items() if k != "PYTHON"}
        env["PATH"] = path
        if python is not None:
            env["PYTHON"] = python
        return subprocess.run([CMAKE, "-S", source or self.root, "-B", build or self.build], env=env,
                              capture_output=True, text=True, timeout=120)

    def cached(self, name):
        with open(os.path.join(self.build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.rstrip("\n").split("=", 1)[1]
        return None

    def assert_refused(self, result, python, why):
        self.assertNotEqual(result.returncode, 0, result.stdout)
        message = " ".join(result.stderr.split())
        self.assertIn("PYTHON names %s, which %s" % (python, why), message)

    def test_wrong_interpreters_are_refused(self):
        cases = [("/bin/false", "does not run as a Python interpreter"),
                 (os.path.join(self.root, "no-such-python"), "is not an existing file"),
                 (self.root, "is not an existing file"),
                 ("no-such-python3.12", "is not an existing file")]
        cases += [(py, "is CPython 2.7, not CPython 3.12") for py in PYTHON27[:1]]
        for python, why in cases:
            with self.subTest(python=python):
                shutil.rmtree(self.build, ignore_errors=True)
                self.assert_refused(self.configure(python), python, why)

    def test_cpython_312_by_path_or_command_name(self):
        for python, path in ((PYTHON312, "/usr/bin:/bin"), ("python3.12", os.path.dirname(PYTHON312) + ":/bin")):
            with self.subTest(python=python):
                shutil.rmtree(self.build, ignore_errors=True)
                result = self.configure(python, path=path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.cached("Python312_INTERPRETER"), PYTHON312)

    def test_a_newly_named_interpreter_replaces_the_cached_one(self):
        self.assertEqual(self.configure(PYTHON312).returncode, 0)
        again = self.configure(None)  # not named again: the cached one stays
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.cached("Python312_INTERPRETER"), PYTHON312)
        self.assert_refused(self.configure("/bin/false"), "/bin/false", "does not run")

    def test_the_project_does_not_configure_with_a_wrong_interpreter(self):
        result = self.configure("/bin/false", source=SOURCE)
        self.assert_refused(result, "/bin/false", "does not run as a Python interpreter")
        self.assertFalse(os.path.exists(os.path.join(self.build, "Makefile")))


if __name__ == "__main__":
    unittest.main()
