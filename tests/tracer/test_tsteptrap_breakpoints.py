"""Breakpoints under the tracer, on every interpreter: the table functions,
hits with conditions, ignore counts and temporary breakpoints, lines of
multi-line statements, decorators and comprehensions, and file matching by
synonyms and checksums."""
import os
import sys
import unittest

import bp_targets as t
import fake_debugger
import tracer_support

tsteptrap = tracer_support.load()
L = fake_debugger.marker_lines(fake_debugger.source_of(t))
FILE = fake_debugger.source_of(t)


def set_break(filename, lineno, checksum, enabled, temporary, cond, ignore):
    """set_break with the line beside the file name, as the tests list them."""
    return tsteptrap.set_break(filename, checksum, lineno, enabled, temporary, cond, ignore)


def code_file(code):
    name = code.co_filename
    if name.endswith((".pyc", ".pyo")):
        name = name[:-1]
    return os.path.abspath(name)


def reference_lines(target):
    """{line: count} of the line events plain sys.settrace sees in the targets."""
    seen = {}

    def trace(frame, event, arg):
        if code_file(frame.f_code) == FILE and event == "line":
            seen[frame.f_lineno] = seen.get(frame.f_lineno, 0) + 1
        return trace

    sys.settrace(trace)
    try:
        target()
    finally:
        sys.settrace(None)
    return seen


class Server(fake_debugger.FakeServer):
    """Records exception reports too."""

    def __init__(self, script=(), **kwargs):
        self.exceptions = []
        self.checksum_calls = []
        self.checksums = kwargs.pop("checksums", {})
        kwargs.setdefault("exception_cb", self.exception_cb)
        kwargs.setdefault("get_checksum_cb", self.get_checksum_cb)
        fake_debugger.FakeServer.__init__(self, [FILE], script, **kwargs)

    def exception_cb(self, frame, info):
        self.exceptions.append((info[0], frame.f_code.co_name, frame.f_lineno))

    def get_checksum_cb(self, name):
        self.checksum_calls.append(name)
        return self.checksums.get(name)


class TableTest(unittest.TestCase):
    """The table functions, without running code."""

    def setUp(self):
        self.server = Server()
        self.server.start()

    def tearDown(self):
        tsteptrap.clear_all_breaks()
        tsteptrap.get_changed_bps_lists()
        self.server.finish()

    def test_ids_lists_and_clearing(self):
        first = set_break("/x/a.py", 10, "", 1, 0, None, 0)
        second = set_break("/x/a.py", 10, "", 1, 0, "x > 1", 0)
        other = set_break("/x/b.py", 10, "", 0, 1, None, 3)
        self.assertEqual((second, other), (first + 1, first + 2))
        self.assertEqual(tsteptrap.get_breaks("/x/a.py", 10),
                         [(second, 1, 0, "x > 1", 0, 0), (first, 1, 0, None, 0, 0)])
        self.assertEqual(tsteptrap.get_breaks("/x/b.py", 10), [(other, 0, 1, None, 3, 0)])
        self.assertEqual(tsteptrap.get_file_breaks("/x/b.py"), [(10, other, 0, 1, None, 3, 0)])
        self.assertEqual(tsteptrap.clear_breaks("/x/a.py", 10), None)
        self.assertEqual(tsteptrap.get_breaks("/x/a.py", 10), [])
        self.assertEqual(tsteptrap.get_breaks("/x/b.py", 10), [(other, 0, 1, None, 3, 0)])
        tsteptrap.clear_all_breaks()
        self.assertEqual(tsteptrap.get_file_breaks("/x/b.py"), [])
        self.assertEqual(set_break("/x/a.py", 1, "", 1, 0, None, 0), other + 1)

    def test_editing_every_record_of_a_line(self):
        ids = [set_break("/x/a.py", 5, "", 1, 0, None, 0) for _ in range(2)]
        set_break("/x/a.py", 6, "", 1, 0, None, 0)
        edits = [
            (tsteptrap.enable_breaks, 0, lambda bp: bp[1] == 0),
            (tsteptrap.ignore_breaks, 4, lambda bp: bp[4] == 4),
            (tsteptrap.set_breaks_cond, "y", lambda bp: bp[3] == "y"),
            (tsteptrap.set_breaks_cond, None, lambda bp: bp[3] is None),
            (tsteptrap.enable_breaks, 7, lambda bp: bp[1] == 1),
        ]
        for edit, value, check in edits:
            self.assertEqual(edit("/x/a.py", 5, value), None)
            breaks = tsteptrap.get_breaks("/x/a.py", 5)
            self.assertEqual(sorted(bp[0] for bp in breaks), ids)
            self.assertTrue(all(check(bp) for bp in breaks), (edit, breaks))
            self.assertEqual(tsteptrap.get_breaks("/x/a.py", 6)[0][1:], (1, 0, None, 0, 0))

    def test_bad_arguments(self):
        for args in [("/x", "", "bad", 1, 0, None, 0), ("/x", "", 1, 1, 0, None)]:
            self.assertRaises(TypeError, tsteptrap.set_break, *args)
        before = set_break("/x/a.py", 1, "", 1, 0, None, 0)
        self.assertRaises(MemoryError, tsteptrap.set_break, "/x/a.py", "", 1, 1, 0, 12, 0)
        self.assertEqual(len(tsteptrap.get_breaks("/x/a.py", 1)), 1)
        # The failed call used up an id.
        self.assertEqual(set_break("/x/a.py", 1, "", 1, 0, None, 0), before + 2)
        self.assertEqual(tsteptrap.get_changed_bps_lists(), ([], []))

    def test_checksums_switch(self):
        self.assertEqual(tsteptrap.enable_checksums(0), None)
        self.assertEqual(tsteptrap.enable_checksums(1), None)
        self.assertRaises(TypeError, tsteptrap.enable_checksums, "x")


class HitTest(unittest.TestCase):
    """Breakpoints in running code."""

    def run_with(self, target, breaks, **kwargs):
        server = Server(**kwargs)
        server.start()
        try:
            ids = [set_break(*b) for b in breaks]
            tsteptrap.continue_run()
            result = target()
        finally:
            changed = tsteptrap.get_changed_bps_lists()
            leftover = [tsteptrap.get_breaks(b[0], b[1]) for b in breaks]
            tsteptrap.clear_all_breaks()
            server.finish()
        return server, ids, changed, leftover, result

    def test_plain_hits_count_every_pass(self):
        server, ids, changed, left, result = self.run_with(lambda: t.counter(4), [(FILE, L["loop"], "", 1, 0, None, 0)])
        self.assertEqual(result, 6)
        self.assertEqual(server.stops(), [("line", "counter", L["loop"])] * 4)
        self.assertEqual(changed, ([], [(FILE, L["loop"], ids[0], 1, 0, None, 0, 4)]))

    def test_conditions_ignore_counts_and_temporary(self):
        loop = L["loop"]
        cases = [
            ("condition on a local", (None, "i == 2", 0), 1, (0, 4)),
            ("false condition counts hits", (None, "i > 10", 0), 0, (0, 4)),
            ("ignore count then stops", (None, None, 2), 2, (0, 4)),
            ("ignore count only when true", (None, "i >= 1", 1), 2, (0, 4)),
            ("raising condition stops every time", (None, "1/0", 1), 4, (1, 4)),
            ("empty condition stops every time", (None, "", 0), 4, (0, 4)),
            ("temporary stops once", ("temp", None, 0), 1, None),
            ("temporary with condition", ("temp", "i == 3", 0), 1, None),
        ]
        for name, (temp, cond, ignore), stops, after in cases:
            server, ids, changed, left, _ = self.run_with(
                lambda: t.counter(4), [(FILE, loop, "", 1, 1 if temp else 0, cond, ignore)])
            self.assertEqual(len(server.stops()), stops, name)
            if after is None:
                self.assertEqual(left, [[]], name)
                self.assertEqual(changed[0], ids, name)
            else:
                self.assertEqual([(bp[4], bp[5]) for bp in left[0]], [after], name)

    def test_condition_that_clears_every_breakpoint(self):
        cond = "__import__('sys').modules['tsteptrap'].clear_all_breaks()"
        breaks = [(FILE, L["loop"], "", 1, 0, None, 0), (FILE, L["loop"], "", 1, 1, cond, 0),
                  (FILE, L["loop"], "", 1, 0, None, 0)]
        server, ids, changed, left, result = self.run_with(lambda: t.counter(3), breaks)
        self.assertEqual(result, 3)
        self.assertEqual(left, [[], [], []])
        self.assertTrue(len(server.stops()) <= 1, server.stops())

    def test_disabled_neither_stops_nor_counts(self):
        server, ids, changed, left, _ = self.run_with(lambda: t.counter(3), [(FILE, L["loop"], "", 0, 0, None, 0)])
        self.assertEqual(server.stops(), [])
        self.assertEqual(changed, ([], []))

    def test_lines_of_statements_decorators_and_comprehensions(self):
        targets = [(t.multi_line, ["inner", "call_arg"]), (t.make_decorated, ["deco", "deco_body"]),
                   (t.comprehension, ["comp", "comp_cond"]), (t.counter_call, ["c1", "loop", "c3"])]
        for target, names in targets:
            seen = reference_lines(target)
            for name in names:
                line = L[name]
                server, ids, changed, left, _ = self.run_with(target, [(FILE, line, "", 1, 0, None, 0)])
                got = len([s for s in server.stops() if s[2] == line])
                self.assertEqual(got, seen.get(line, 0), (name, server.stops(), seen))
                hits = left[0][0][5]
                self.assertEqual(hits, seen.get(line, 0), name)

    def test_breakpoint_under_another_name_of_the_file(self):
        other_name = os.path.join(os.path.dirname(FILE), ".", os.path.basename(FILE))
        server, ids, changed, left, _ = self.run_with(lambda: t.counter(2), [(other_name, L["c1"], "", 1, 0, None, 0)])
        self.assertEqual(server.stops(), [("line", "counter", L["c1"])])

    def test_checksum_names_the_file(self):
        for enabled, expected in [(1, 1), (0, 0)]:
            server = Server(checksums={FILE: "sum-1"})
            server.start()
            try:
                tsteptrap.set_use_canonical_pathnames(0)
                tsteptrap.enable_checksums(enabled)
                tsteptrap.register_module(t)
                set_break("/elsewhere/remote_copy.py", L["c1"], "sum-1", 1, 0, None, 0)
                set_break("/elsewhere/no_sum.py", L["c3"], "", 1, 0, None, 0)
                tsteptrap.continue_run()
                t.counter(1)
            finally:
                tsteptrap.clear_all_breaks()
                tsteptrap.enable_checksums(1)
                tsteptrap.set_use_canonical_pathnames(1)
                server.finish()
            self.assertEqual(len(server.stops()), expected, enabled)

    def test_registered_module_counted_once(self):
        server = Server()
        server.start()
        try:
            before = tsteptrap.get_registered_module_count()
            tsteptrap.register_module(t)
            middle = tsteptrap.get_registered_module_count()
            tsteptrap.register_module(t)
            self.assertEqual(tsteptrap.get_registered_module_count(), middle)
            self.assertTrue(middle >= before)
        finally:
            server.finish()


if __name__ == "__main__":
    unittest.main()
