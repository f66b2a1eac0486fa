"""The module surface of tsteptrap: functions, settings, init and the
interpreter pass-throughs, on every interpreter."""
import inspect
import io
import os
import sys
import unittest

import tracer_support

tsteptrap = tracer_support.load()

ALL_FUNCTIONS = [
    "init", "reset", "destroy", "set_autoquit", "set_idle_period", "set_debug_all_threads",
    "set_debug_thread_cb", "set_dprintf_mask", "get_dprintf_mask", "start_trace", "stop_trace", "step_into",
    "step_over", "step_over_line", "step_over_line_range", "step_out", "step_out_to_frame", "continue_run",
    "stop", "get_threads", "get_curr_frame", "get_thread_name", "is_botframe", "get_tracing", "set_break",
    "clear_breaks", "enable_breaks", "ignore_breaks", "set_breaks_cond", "clear_all_breaks", "get_breaks",
    "get_file_breaks", "set_exception_mode", "get_exception_mode", "ignore_exception_loc",
    "exception_loc_ignored", "clear_exception_ignores", "exiting_on_exception", "set_always_stop_excepts",
    "get_always_stop_excepts", "set_never_stop_excepts", "get_never_stop_excepts", "set_exc_catch_info_list",
    "get_new_imports", "register_module", "get_registered_module_count", "register_sub_language_hook",
    "sub_language_get_active_hook", "sub_language_get_frame_category", "add_to_tstate_tracing",
    "get_tstate_tracing", "set_tstate_use_tracing", "get_tstate_use_tracing", "set_use_eval_frame",
    "get_use_eval_frame", "set_use_idle_thread", "get_use_idle_thread", "set_save_and_restore_errno",
    "get_save_and_restore_errno", "set_use_canonical_pathnames", "get_use_canonical_pathnames",
    "acquire_stepserver_mutex", "release_stepserver_mutex", "is_stepserver_mutex_held", "raise_exception",
    "get_frame_file", "get_current_tstate_id", "get_thread_ident_for_tstate_id", "is_internal_frame",
    "fork_ok", "getpid", "enable_checksums", "get_changed_bps_lists", "PyFile_SetEncoding",
    "PyFile_WriteObject", "GetFileBufferCount", "CopyIntoBuffer", "PyFrame_LocalsToFast", "breakpointhook",
    "atexit_func", "trace_dispatch", "bootstrap_new_thread", "thread_exiting", "__import__",
    "lookup_canonical_pathname", "register_canonical_pathname", "set_dprintf_file",
]


# Every function that checks its arguments, with its argument format.
ARGUMENT_FORMATS = [
    ("init", "fiOOOOOOOOOO:tracer_init"), ("set_autoquit", "i:set_autoquit"),
    ("set_idle_period", "f:tracer_set_idle_period"), ("set_debug_all_threads", "i:set_debug_all_threads"),
    ("set_debug_thread_cb", "O:set_debug_thread_cb"), ("set_dprintf_mask", "i:set_dprintf_mask"),
    ("get_dprintf_mask", ":get_dprintf_mask"), ("stop_trace", ":tracer_stop_trace"),
    ("step_into", ":step_into"), ("step_over_line_range", "ii"), ("step_out_to_frame", "O:step_out_to_frame"),
    ("get_thread_name", "O:get_thread_name"), ("get_tracing", ":get_tracing"),
    ("set_break", "ssiiiOi:tracer_set_break"), ("clear_breaks", "si:tracer_clear_breaks"),
    ("enable_breaks", "sii:tracer_enable_breaks"), ("ignore_breaks", "sii:tracer_ignore_breaks"),
    ("set_breaks_cond", "siO:tracer_set_breaks_cond"), ("get_breaks", "si:tracer_get_breaks"),
    ("get_file_breaks", "s:tracer_get_file_breaks"), ("set_exception_mode", "i:tracer_set_exception_mode"),
    ("ignore_exception_loc", "sOi:tracer_ignore_exception_loc"),
    ("exception_loc_ignored", "sO:tracer_exception_loc_ignored"),
    ("exiting_on_exception", ":exiting_on_exception"),
    ("set_always_stop_excepts", "O!:set_always_stop_excepts"),
    ("get_always_stop_excepts", ":get_always_stop_excepts"),
    ("set_never_stop_excepts", "O!:set_never_stop_excepts"),
    ("get_never_stop_excepts", ":get_never_stop_excepts"),
    ("set_exc_catch_info_list", "O!:set_exc_catch_info_list"), ("register_module", "O:register_module"),
    ("get_registered_module_count", ":get_registered_module_count"),
    ("register_sub_language_hook", "O:register_sub_language_hook"),
    ("add_to_tstate_tracing", "i:add_to_tstate_tracing"), ("get_tstate_tracing", ":get_tstate_tracing"),
    ("set_tstate_use_tracing", "i:set_tstate_use_tracing"),
    ("get_tstate_use_tracing", ":get_tstate_use_tracing"), ("set_use_eval_frame", "i:set_use_eval_frame"),
    ("get_use_eval_frame", ":get_use_eval_frame"), ("set_use_idle_thread", "i:set_use_idle_thread"),
    ("get_use_idle_thread", ":get_use_idle_thread"),
    ("set_save_and_restore_errno", "i:set_save_and_restore_errno"),
    ("get_save_and_restore_errno", ":get_save_and_restore_errno"),
    ("set_use_canonical_pathnames", "i:set_use_canonical_pathnames"),
    ("get_use_canonical_pathnames", ":get_use_canonical_pathnames"),
    ("acquire_stepserver_mutex", ":acquire_stepserver_mutex"),
    ("release_stepserver_mutex", ":release_stepserver_mutex"),
    ("is_stepserver_mutex_held", ":is_stepserver_mutex_held"), ("raise_exception", "OO:raise_exception"),
    ("get_frame_file", "O!:get_frame_file"), ("get_current_tstate_id", ":get_current_tstate_id"),
    ("get_thread_ident_for_tstate_id", "O:get_thread_ident_for_tstate_id"),
    ("is_internal_frame", "O!:is_internal_frame"), ("enable_checksums", "i:enable_checksums"),
    ("get_changed_bps_lists", ":get_changed_bps_lists"), ("PyFile_SetEncoding", "Os"),
    ("PyFile_WriteObject", "OOi"), ("GetFileBufferCount", "O"), ("CopyIntoBuffer", "w#is#"),
    ("PyFrame_LocalsToFast", "O!i:PyFrame_LocalsToFast"), ("breakpointhook", ":breakpointhook"),
    ("atexit_func", ":atexit_func"), ("lookup_canonical_pathname", "s|z:lookup_canonical_pathname"),
    ("register_canonical_pathname", "s|z:register_canonical_pathname"),
    ("set_dprintf_file", "Onn:set_dprintf_file"),
]


class SurfaceTest(unittest.TestCase):

    def test_doc_strings_give_the_parameters(self):
        # (function, its parameters after the module): inspect.signature on
        # 3.x shows them; on 2.7 the doc string starts with them.
        cases = [
            ("init", "idle_period, exception_mode, install_thread_hooks_cb, get_checksum_cb, idle_cb, line_cb, "
                     "return_cb, exception_cb, quit_cb, import_cb, default_import, internal_modules_map, /"),
            ("reset", "/"),
            ("set_idle_period", "seconds, /"),
            ("step_over_line_range", "first, last, /"),
            ("set_break", "filename, checksum, lineno, enabled, temporary, cond, ignore_count, /"),
            ("sub_language_get_frame_category", "tstate_id, frame, /"),
            ("raise_exception", "thread, exc, /"),
            ("CopyIntoBuffer", "buffer, offset, data, /"),
            ("trace_dispatch", "frame, event, arg, /"),
            ("__import__", "*args, **kwargs"),
            ("lookup_canonical_pathname", "pathname, checksum=None, /"),
            ("set_dprintf_file", "file, fileno, handle, /"),
        ]
        for name, params in cases:
            function = getattr(tsteptrap, name)
            if sys.version_info[0] >= 3:
                shown = "()" if params == "/" else "(%s)" % params
                self.assertEqual(str(inspect.signature(function)), shown, name)
            else:
                head = "%s($module, %s)\n--\n\n" % (name, params)
                self.assertTrue(function.__doc__.startswith(head), "%s: %r" % (name, function.__doc__))
        # Every function: a signature its name starts, then one sentence.
        for name in ALL_FUNCTIONS:
            function = getattr(tsteptrap, name)
            doc = function.__doc__
            if sys.version_info[0] < 3:
                self.assertTrue(doc.startswith(name + "($module, "), name)
                doc = doc.split(")\n--\n\n", 1)[1]
            else:
                self.assertTrue(function.__text_signature__.startswith("($module, "), name)
            self.assertTrue(doc.endswith(".") and "\n" not in doc, "%s: %r" % (name, doc))

    def test_functions_and_attribute(self):
        self.assertEqual(len(ALL_FUNCTIONS), 87)
        self.assertEqual(len(set(ALL_FUNCTIONS)), 87)
        exported = set(name for name in dir(tsteptrap) if callable(getattr(tsteptrap, name)))
        self.assertEqual(exported, set(ALL_FUNCTIONS))
        self.assertTrue(tsteptrap.kUsesSysMonitoring is False)
        self.assertEqual(tsteptrap.__name__, "tsteptrap")

    def test_setting_defaults_and_round_trips(self):
        # (setter, getter, default, new value)
        cases = [
            ("set_dprintf_mask", "get_dprintf_mask", 0x54, 0x7e),
            ("set_use_eval_frame", "get_use_eval_frame", 1, 0),
            ("set_save_and_restore_errno", "get_save_and_restore_errno", 0, 1),
            ("set_use_canonical_pathnames", "get_use_canonical_pathnames", 1, 0),
        ]
        for setter, getter, default, value in cases:
            self.assertEqual(getattr(tsteptrap, getter)(), default, getter)
            self.assertTrue(getattr(tsteptrap, setter)(value) is None, setter)
            self.assertEqual(getattr(tsteptrap, getter)(), value, getter)

    def test_exception_mode_from_init_and_setter(self):
        tsteptrap.init(*tracer_support.init_args(exception_mode=2))
        self.assertEqual(tsteptrap.get_exception_mode(), 2)
        tsteptrap.set_exception_mode(5)
        self.assertEqual(tsteptrap.get_exception_mode(), 5)
        tsteptrap.get_exception_mode("extras", "are", "ignored")

    def test_idle_thread_only_from_3_7(self):
        tsteptrap.init(*tracer_support.init_args())
        tsteptrap.set_use_idle_thread(1)
        self.assertEqual(tsteptrap.get_use_idle_thread(), 1 if sys.version_info[:2] >= (3, 7) else 0)
        tsteptrap.set_use_idle_thread(0)
        self.assertEqual(tsteptrap.get_use_idle_thread(), 0)

    def test_argument_errors_name_the_function(self):
        # Wrong argument counts: the interpreter names the function by the
        # name after the colon of its format, or "function" for a format
        # without one. Too many arguments, and none where some are required.
        for name, format in ARGUMENT_FORMATS:
            units = format.split(":")[0]
            count = sum(1 for c in units if c.isalpha())
            required = sum(1 for c in units.split("|")[0] if c.isalpha())
            prefix = format.split(":")[1] + "() takes " if ":" in format else "function takes "
            for args in [(None,) * (count + 1)] + ([()] if required else []):
                try:
                    getattr(tsteptrap, name)(*args)
                except TypeError as exc:
                    self.assertTrue(str(exc).startswith(prefix), "%s%r: %s" % (name, args, exc))
                else:
                    self.fail("%s accepted %r" % (name, args))

    def test_functions_without_a_format_ignore_extra_arguments(self):
        tsteptrap.init(*tracer_support.init_args())
        # (function, answer)
        cases = [("get_exception_mode", 0), ("clear_all_breaks", None), ("clear_exception_ignores", None),
                 ("fork_ok", None), ("getpid", os.getpid())]
        for name, answer in cases:
            self.assertEqual(getattr(tsteptrap, name)("extra", 2), answer, name)

    def test_init_checks_its_callables_in_order(self):
        cases = [
            ("install_thread_hooks_cb", 1, "install_thread_hooks_cb must be callable"),
            ("get_checksum_cb", 1, "get_checksum_cb must be callable"),
            ("idle_cb", 1, "idle_cb must be callable"),
            ("line_cb", 1, "line_cb must be callable"),
            ("return_cb", 1, "return_cb must be callable"),
            ("exception_cb", 1, "exception_cb must be callable"),
            ("quit_cb", 1, "quit_cb must be callable"),
            ("import_cb", 5, "import_cb must be None or callable"),
            ("default_import", None, "default_import must be callable"),
            ("internal_modules_map", [], "internal_modules_map must be a dict"),
        ]
        for name, value, message in cases:
            try:
                tsteptrap.init(*tracer_support.init_args(**{name: value}))
            except TypeError as exc:
                self.assertEqual(str(exc), message)
            else:
                self.fail("init accepted %s=%r" % (name, value))
        # Two bad values: the first in order is reported.
        try:
            tsteptrap.init(*tracer_support.init_args(idle_cb=1, quit_cb=2))
        except TypeError as exc:
            self.assertEqual(str(exc), "idle_cb must be callable")

    def test_init_accepts_none_import_cb_and_dict_subclass(self):
        class Map(dict):
            pass
        self.assertTrue(tsteptrap.init(*tracer_support.init_args(import_cb=None)) is None)
        self.assertTrue(tsteptrap.init(*tracer_support.init_args(import_cb=len, internal_modules_map=Map())) is None)

    def test_getpid(self):
        self.assertEqual(tsteptrap.getpid(), os.getpid())

    def test_copy_into_buffer(self):
        # (buffer size, offset, data, copied)
        cases = [(10, 8, b"abcdef", 2), (10, 0, b"abc", 3), (10, 10, b"abc", 0), (10, 12, b"abc", 0),
                 (4, 0, b"abcdefgh", 4), (0, 0, b"x", 0), (5, 2, b"", 0)]
        for size, offset, data, copied in cases:
            buf = bytearray(b"." * size)
            self.assertEqual(tsteptrap.CopyIntoBuffer(buf, offset, data), copied, (size, offset, data))
            expected = bytearray(b"." * size)
            expected[offset:offset + copied] = data[:copied]
            self.assertEqual(buf, expected)
        self.assertRaises(ValueError, tsteptrap.CopyIntoBuffer, bytearray(4), -1, b"a")
        self.assertRaises(TypeError, tsteptrap.CopyIntoBuffer, b"read-only", 0, b"a")

    def test_interpreter_pass_throughs(self):
        out = tracer_support.Collector()
        self.assertTrue(tsteptrap.PyFile_WriteObject("text", out, 1) is None)
        self.assertEqual(out.text(), "text")
        self.assertTrue(tsteptrap.PyFile_WriteObject([1], out, 0) is None)
        self.assertEqual(out.text(), "text[1]")
        self.assertRaises((TypeError, AttributeError), tsteptrap.PyFile_WriteObject, "x", 5, 1)
        self.assertEqual(tsteptrap.GetFileBufferCount(out), -1)
        frame = sys._getframe()
        self.assertTrue(tsteptrap.PyFrame_LocalsToFast(frame, 0) is None)
        self.assertRaises(TypeError, tsteptrap.PyFrame_LocalsToFast, "not a frame", 0)

    def test_exception_tuples(self):
        tsteptrap.init(*tracer_support.init_args())
        for setter, getter in [("set_always_stop_excepts", "get_always_stop_excepts"),
                               ("set_never_stop_excepts", "get_never_stop_excepts")]:
            self.assertEqual(getattr(tsteptrap, getter)(), ())
            getattr(tsteptrap, setter)((ValueError, KeyError))
            self.assertEqual(getattr(tsteptrap, getter)(), (ValueError, KeyError))
            getattr(tsteptrap, setter)(())
            self.assertEqual(getattr(tsteptrap, getter)(), ())
            self.assertRaises(TypeError, getattr(tsteptrap, setter), [ValueError])
        tsteptrap.set_always_stop_excepts((ValueError,))
        tsteptrap.reset()
        self.assertEqual(tsteptrap.get_always_stop_excepts(), ())
        self.assertEqual(tsteptrap.exiting_on_exception(), 0)

    def test_breakpoint_exception_and_hook_functions_check_arguments(self):
        for name in ["set_break", "get_breaks", "ignore_exception_loc", "clear_breaks", "get_file_breaks",
                     "set_exc_catch_info_list", "register_sub_language_hook", "sub_language_get_active_hook",
                     "sub_language_get_frame_category", "exception_loc_ignored"]:
            self.assertRaises(TypeError, getattr(tsteptrap, name))
        self.assertRaises(TypeError, tsteptrap.set_exc_catch_info_list, ())
        self.assertEqual(tsteptrap.get_changed_bps_lists(), ([], []))


if __name__ == "__main__":
    unittest.main()
