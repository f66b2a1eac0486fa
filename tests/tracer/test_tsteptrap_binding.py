"""Binding the interpreter at import: the preferred-handle variable, an
interpreter linked into the program, and set-up failures."""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import tracer_support

RTLD_NOLOAD = getattr(os, "RTLD_NOLOAD", 4)


def libpython_path():
    """The file of the loaded libpython, or None when the program has the
    interpreter linked in (as distributions build it)."""
    for line in open("/proc/self/maps"):
        path = line.split()[-1]
        name = os.path.basename(path)
        if name.startswith("libpython") and ".so" in name and not name.startswith("libpython3.so"):
            return path
    return None


def interpreter_library():
    """The interpreter, as a ctypes handle: its library, or the program."""
    path = libpython_path()
    return ctypes.CDLL(path, mode=RTLD_NOLOAD) if path else ctypes.CDLL(None)


class BindingTest(unittest.TestCase):

    def import_with(self, value):
        if value is None:
            os.environ.pop("TRELDB_XPY_PREFERRED_DLLHANDLE", None)
        else:
            os.environ["TRELDB_XPY_PREFERRED_DLLHANDLE"] = value
        return tracer_support.load()

    def check_works(self, module):
        self.assertTrue(module.kUsesSysMonitoring is False)
        self.assertEqual(module.get_current_tstate_id() != 0, True)
        self.assertEqual(module.getpid(), os.getpid())

    def test_preferred_handle_of_the_interpreter(self):
        handle = interpreter_library()._handle
        self.check_works(self.import_with("%x" % handle))

    # Each bad value falls back to the scan of all loaded libraries; the
    # module is imported once per process, so each value has its own test.
    def test_non_hexadecimal_handle_is_ignored(self):
        self.check_works(self.import_with("zz"))

    def test_zero_handle_is_ignored(self):
        self.check_works(self.import_with("0"))

    def test_too_long_handle_is_ignored(self):
        self.check_works(self.import_with("1" * 40))

    def test_handle_of_another_library_is_ignored(self):
        self.check_works(self.import_with("%x" % ctypes.CDLL("libc.so.6", mode=RTLD_NOLOAD)._handle))

    def test_without_preferred_handle(self):
        self.check_works(self.import_with(None))


class SetUpFailureTest(unittest.TestCase):

    def test_no_interpreter_found_raises_import_error(self):
        # This interpreter's program, made to load its library under a name
        # that is no interpreter library's: the module finds no interpreter
        # and says so with ImportError.
        library = libpython_path()
        if library is None:
            self.skipTest("the interpreter is linked into its program: there is no library to hide")
        with open(sys.executable, "rb") as program:
            image = program.read()
        needed = re.search(br"libpython[0-9.]+m?\.so[0-9.]*", image).group(0)
        hidden = b"libq" + needed[len(b"libp"):]
        folder = tempfile.mkdtemp(prefix="tsteptrap_hidden_")
        try:
            renamed = os.path.join(folder, "python")
            with open(renamed, "wb") as out:
                out.write(image.replace(needed, hidden))
            os.chmod(renamed, 0o755)
            os.symlink(library, os.path.join(folder, hidden.decode()))
            env = dict(os.environ, LD_LIBRARY_PATH=folder, PYTHONHOME=sys.prefix)
            env.pop("TRELDB_XPY_PREFERRED_DLLHANDLE", None)
            script = ("import sys; sys.path.insert(0, %r)\n"
                      "try:\n    import tsteptrap\n"
                      "except ImportError as exc:\n    print('ImportError: %%s' %% exc)\n") % tracer_support.module_dir()
            out = subprocess.Popen([renamed, "-c", script], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT).communicate()[0].decode()
        finally:
            shutil.rmtree(folder)
        self.assertEqual(out.strip(), "ImportError: tsteptrap: no Python interpreter found in this process "
                                      "(no interpreter library is loaded and the program does not export the C API)")


if __name__ == "__main__":
    unittest.main()
