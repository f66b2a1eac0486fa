"""Exception stops under the tracer, on every interpreter: ignored
locations, the catch-info list, exception modes and the always- and
never-stop tuples."""
import os
import sys
import unittest

import bp_targets as t
import fake_debugger
import tracer_support

tsteptrap = tracer_support.load()
L = fake_debugger.marker_lines(fake_debugger.source_of(t))
FILE = fake_debugger.source_of(t)
SAME_FILE = os.path.join(os.path.dirname(FILE), ".", os.path.basename(FILE))


class CatchInfo(object):
    def __init__(self, co_name, mod_name="*", containing_class="*", prints=1, parent=0):
        self.co_name = co_name
        self.mod_name = mod_name
        self.containing_class = containing_class
        self.prints = prints
        self.parent = parent


class Server(fake_debugger.FakeServer):
    """Records each exception report as (type, stop frame name, line)."""

    def __init__(self, mode=0, **kwargs):
        self.exceptions = []
        kwargs.setdefault("exception_cb", self.exception_cb)
        kwargs.setdefault("exception_mode", mode)
        fake_debugger.FakeServer.__init__(self, [FILE], (), **kwargs)

    def exception_cb(self, frame, info):
        self.exceptions.append((info[0], frame.f_code.co_name, frame.f_lineno))


class IgnoreTableTest(unittest.TestCase):

    def setUp(self):
        self.server = Server()

    def tearDown(self):
        tsteptrap.clear_exception_ignores()

    def test_keys_of_lines_and_tuples(self):
        self.assertEqual(tsteptrap.ignore_exception_loc(FILE, 12, 1), None)
        for lineno, expected in [(12, 1), ((10, 2), 1), ((12, 0, 99), 1), (13, 0), ((12, 1), 0)]:
            answer = tsteptrap.exception_loc_ignored(FILE, lineno)
            self.assertEqual(answer, expected, lineno)
            self.assertFalse(isinstance(answer, bool))
        self.assertEqual(tsteptrap.exception_loc_ignored("/no/such/file.py", 12), 0)

    def test_two_names_of_one_file(self):
        tsteptrap.ignore_exception_loc(FILE, 20, 1)
        tsteptrap.ignore_exception_loc(SAME_FILE, 20, 1)  # already ignored: nothing added
        tsteptrap.ignore_exception_loc(SAME_FILE, 20, 0)  # not the name it was added under
        self.assertEqual(tsteptrap.exception_loc_ignored(FILE, 20), 1)
        self.assertEqual(tsteptrap.exception_loc_ignored(SAME_FILE, 20), 1)
        tsteptrap.ignore_exception_loc(FILE, 20, 0)
        self.assertEqual(tsteptrap.exception_loc_ignored(SAME_FILE, 20), 0)

    def test_clear(self):
        for line in (1, 2, 3):
            tsteptrap.ignore_exception_loc(FILE, line, 1)
        self.assertEqual(tsteptrap.clear_exception_ignores(), None)
        self.assertEqual([tsteptrap.exception_loc_ignored(FILE, n) for n in (1, 2, 3)], [0, 0, 0])

    def test_catch_info_list_arguments(self):
        self.assertRaises(TypeError, tsteptrap.set_exc_catch_info_list, (CatchInfo("f"),))
        self.assertRaises(AttributeError, tsteptrap.set_exc_catch_info_list, [object()])
        self.assertEqual(tsteptrap.set_exc_catch_info_list([CatchInfo("f"), CatchInfo("f")]), None)
        self.assertEqual(tsteptrap.set_exc_catch_info_list([]), None)


class ExceptionStopTest(unittest.TestCase):

    def run_target(self, target, mode, setup=None, **kwargs):
        server = Server(mode, **kwargs)
        server.start()
        try:
            if setup:
                setup()
            tsteptrap.continue_run()
            result = target()
        finally:
            server.finish()
            tsteptrap.set_always_stop_excepts(())
            tsteptrap.set_never_stop_excepts(())
            tsteptrap.set_exc_catch_info_list([])
            tsteptrap.clear_exception_ignores()
        return server, result

    def test_modes_and_tuples(self):
        raised = (ValueError, "raiser", L["raise"])
        cases = [
            ("mode 0 says nothing", t.catches, 0, None, []),
            # One report per exception event (raiser, then catches), both
            # at the place of the raise.
            ("mode 1 reports the raise", t.catches, 1, None, [raised] * 2),
            ("never-stop tuple wins over mode 1", t.key_error, 1,
             lambda: tsteptrap.set_never_stop_excepts((KeyError,)), []),
            ("always-stop tuple in mode 0", t.catches, 0,
             lambda: tsteptrap.set_always_stop_excepts((ValueError,)), [raised] * 2),
            ("always-stop tuple of another type", t.catches, 0,
             lambda: tsteptrap.set_always_stop_excepts((KeyError,)), []),
            ("ignored location", t.catches, 1,
             lambda: tsteptrap.ignore_exception_loc(FILE, L["raise"], 1), []),
            ("StopIteration without step over", t.stop_iteration, 1, None, []),
            ("catch info that prints", t.catches, 4,
             lambda: tsteptrap.set_exc_catch_info_list([CatchInfo("raiser")]), [raised]),
            # Not at the raise: reported once the exception leaves the frame.
            ("catch info that hands to its parent", t.catches, 4,
             lambda: tsteptrap.set_exc_catch_info_list([CatchInfo("raiser", parent=1)]), [raised]),
            ("catch info of another module", t.catches, 5,
             lambda: tsteptrap.set_exc_catch_info_list([CatchInfo("raiser", mod_name="elsewhere")]), []),
            ("catch info of this module", t.catches, 5,
             lambda: tsteptrap.set_exc_catch_info_list([CatchInfo("raiser", mod_name=t.__name__)]), [raised]),
            ("catch info naming a class", t.catches, 4,
             lambda: tsteptrap.set_exc_catch_info_list([CatchInfo("raiser", containing_class="Cls")]), []),
            # Frames that return or yield None are not left by an exception
            # (3.12 gives both kinds of exit the same return event).
            ("returning or yielding None", t.calls_quiet, 4,
             lambda: tsteptrap.set_exc_catch_info_list([CatchInfo("returns_none", parent=1),
                                                        CatchInfo("yields_none", parent=1)]), []),
        ]
        for name, target, mode, setup, expected in cases:
            server, result = self.run_target(target, mode, setup)
            self.assertEqual(result, 1, name)
            self.assertEqual(server.exceptions, expected, name)

    def test_reported_where_raised_at_every_event(self):
        server, result = self.run_target(t.through_two, 1)
        self.assertEqual(result, 2)
        self.assertTrue(len(server.exceptions) >= 2, server.exceptions)
        self.assertEqual(set(server.exceptions), set([(ValueError, "raiser", L["raise"])]))

    def test_failing_exception_callback_is_not_raised_into_the_program(self):
        def failing(frame, info):
            raise RuntimeError("exception_cb fails")

        server, result = self.run_target(t.catches, 1, exception_cb=failing)
        self.assertEqual(result, 1)


if __name__ == "__main__":
    unittest.main()
