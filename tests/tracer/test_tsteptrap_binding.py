"""Binding the interpreter at import: the preferred-handle variable and the
version the module sees."""
import ctypes
import os
import sys
import unittest

import tracer_support


def interpreter_library():
    """The loaded libpython, as a ctypes handle."""
    for line in open("/proc/self/maps"):
        path = line.split()[-1]
        name = os.path.basename(path)
        if name.startswith("libpython") and ".so" in name and not name.startswith("libpython3.so"):
            return ctypes.CDLL(path, mode=getattr(os, "RTLD_NOLOAD", 4))
    raise RuntimeError("no libpython loaded")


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
        self.check_works(self.import_with("%x" % ctypes.CDLL(None)._handle))

    def test_without_preferred_handle(self):
        self.check_works(self.import_with(None))


if __name__ == "__main__":
    unittest.main()
