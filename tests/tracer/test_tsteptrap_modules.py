"""Module registration, the import hook, reload detection and frame file
names, on every interpreter."""
import os
import shutil
import sys
import tempfile
import unittest

import fake_debugger
import tracer_support

tsteptrap = tracer_support.load()

try:
    from importlib import reload
except ImportError:  # 2.x
    pass


def here():
    return sys._getframe(1)


class FrameFileTest(unittest.TestCase):

    def setUp(self):
        tsteptrap.init(*tracer_support.init_args())

    def test_frame_file_names(self):
        own = os.path.abspath(__file__)
        if own.endswith((".pyc", ".pyo")):
            own = own[:-1]
        namespace = {"here": here}
        exec(compile("f = here()", "<string>", "exec"), namespace)
        shell = "x-trelide-python-shell://shell/3"
        exec(compile("g = here()", shell, "exec"), namespace)
        cases = [(sys._getframe(), own), (namespace["f"], "<string>"), (namespace["g"], shell)]
        for canonical in (1, 0):
            tsteptrap.set_use_canonical_pathnames(canonical)
            for frame, expected in cases:
                self.assertEqual(tsteptrap.get_frame_file(frame), expected)
        tsteptrap.set_use_canonical_pathnames(1)
        self.assertRaises(TypeError, tsteptrap.get_frame_file, "frame")


class ImportTest(unittest.TestCase):

    # Files are known by their identity for the life of the process: the
    # folder and its files stay until every case has run.
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        sys.path.insert(0, cls.folder)

    @classmethod
    def tearDownClass(cls):
        sys.path.remove(cls.folder)
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.server = fake_debugger.FakeServer([])

    def tearDown(self):
        self.server.finish()
        for name in list(sys.modules):
            if name.startswith("tracer_probe_"):
                del sys.modules[name]

    def write_module(self, name, text="VALUE = 1\n\ndef f():\n    return VALUE\n"):
        path = os.path.join(self.folder, name + ".py")
        with open(path, "w") as out:
            out.write(text)
        return path

    def test_import_reaches_import_cb_and_new_imports(self):
        path = self.write_module("tracer_probe_a")
        self.server.start()
        tsteptrap.get_new_imports()
        module = __import__("tracer_probe_a")
        self.assertEqual(module.f(), 1)
        self.assertTrue("tracer_probe_a" in self.server.imports)
        self.assertEqual(tsteptrap.get_new_imports(), [path])
        self.assertEqual(tsteptrap.get_new_imports(), [])
        # A reload runs the top level again: its file is listed again.
        reload(module)
        self.assertEqual(tsteptrap.get_new_imports(), [path])
        # Code compiled from a string is never listed.
        exec(compile("X = 1", "<string>", "exec"), {})
        self.assertEqual(tsteptrap.get_new_imports(), [])
        self.assertEqual(tsteptrap.get_frame_file(sys._getframe()), fake_debugger.source_of(sys.modules[__name__]))

    def test_raising_import_cb_does_not_fail_the_import(self):
        self.server.raise_in.add("import")
        self.write_module("tracer_probe_b")
        self.server.start()
        module = __import__("tracer_probe_b")
        self.assertEqual(module.VALUE, 1)
        self.assertEqual(sys.exc_info()[0], None)
        self.assertTrue("tracer_probe_b" in self.server.imports)

    def test_failed_import_raises_as_usual(self):
        self.server.start()
        self.assertRaises(ImportError, __import__, "tracer_probe_missing")

    def test_register_module(self):
        path = self.write_module("tracer_probe_c")
        module = __import__("tracer_probe_c")
        before = tsteptrap.get_registered_module_count()
        self.assertEqual(tsteptrap.register_module(module), path)
        self.assertEqual(tsteptrap.get_registered_module_count(), before + 1)
        self.assertTrue("tracer_probe_c" in self.server.imports)
        # The module's functions are known under its file now.
        self.assertEqual(tsteptrap.register_module(sys), None)
        try:
            tsteptrap.register_module(5)
        except TypeError as exc:
            self.assertEqual(str(exc), "object is not a module instance")
        else:
            self.fail("no TypeError")

    def test_default_import_must_not_be_the_hook(self):
        try:
            tsteptrap.init(*tracer_support.init_args(default_import=tsteptrap.__import__))
        except AssertionError as exc:
            self.assertEqual(str(exc), "The default import hook cannot be equal to our import hook")
        else:
            # The hook is installed once per process; a later init keeps it.
            self.assertTrue(tsteptrap.__import__ is not tracer_support.ORIGINAL_IMPORT)

    def test_initial_scan_registers_loaded_modules(self):
        self.write_module("tracer_probe_d")
        __import__("tracer_probe_d")
        before = tsteptrap.get_registered_module_count()
        self.server.start()
        self.assertTrue(tsteptrap.get_registered_module_count() > before)
        self.assertTrue("tracer_probe_d" in self.server.imports)


if __name__ == "__main__":
    unittest.main()
