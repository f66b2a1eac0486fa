"""Sub-language hooks under the tracer, on every interpreter: loading,
activation, frame categories, stops and breakpoints in translated
locations, and the per-code implementation answers."""
import os
import sys
import unittest

import fake_debugger
import sublang_impl
import sublang_targets as t
import tracer_support

tsteptrap = tracer_support.load()
FILE = fake_debugger.source_of(t)
IMPL = fake_debugger.source_of(sublang_impl)
TEMPLATE = "page.tpl"
L = fake_debugger.marker_lines(FILE)


def category_here(depth=1):
    return tsteptrap.sub_language_get_frame_category(tsteptrap.get_current_tstate_id(), sys._getframe(depth))


class Hook(object):
    """Marker render(), key frames step(), implementation files under the
    folder of sublang_impl (prefix written in capitals)."""

    def __init__(self, markers=None, stop_kinds=(1,)):
        self.markers = [t.render.__code__] if markers is None else markers
        self.stop_kinds = stop_kinds
        self.marker_calls = 0
        self.stop_calls = []
        self.evals = []

    def _GetMarkerFrames(self):
        self.marker_calls += 1
        return self.markers

    def _GetModulePaths(self):
        return [(os.path.join(os.path.dirname(IMPL), "sublang_").upper(), 1), ("", 0)]

    def _GetSubLanguageFrames(self):
        return [t.step.__code__]

    def _StopHere(self, frame, kind, step_code):
        self.stop_calls.append((kind, step_code))
        # Stops only from the breakpoint test, for lines.
        return step_code == 1 and kind in self.stop_kinds

    def _TranslateFrame(self, frame, flag):
        return (TEMPLATE, frame.f_locals["lineno"])

    def _Eval(self, cond, frame):
        self.evals.append(cond)
        return eval(cond, {}, {"line": frame.f_locals["lineno"]})

    def _GetStepOutFrame(self, frame):
        return None


class SubLanguageTest(unittest.TestCase):

    def run_render(self, hook, lines, breaks=(), inside=None):
        server = fake_debugger.FakeServer([FILE])
        server.start()
        try:
            tsteptrap.register_sub_language_hook(hook)
            for line, cond in breaks:
                tsteptrap.set_break(TEMPLATE, "", line, 1, 0, cond, 0)
            tsteptrap.continue_run()
            result = t.render(lines, inside)
            after = tsteptrap.sub_language_get_active_hook(tsteptrap.get_current_tstate_id())
            bps = [tsteptrap.get_breaks(TEMPLATE, line) for line, _ in breaks]
        finally:
            tsteptrap.clear_all_breaks()
            server.finish()
            tsteptrap.reset()
        return server, result, after, bps

    def test_no_hook(self):
        server = fake_debugger.FakeServer([FILE])
        server.start()
        try:
            tstate = tsteptrap.get_current_tstate_id()
            self.assertEqual(tsteptrap.sub_language_get_active_hook(tstate), None)
            self.assertEqual(category_here(), -1)
        finally:
            server.finish()

    def test_breakpoints_on_translated_lines(self):
        hook = Hook()
        server, result, after, bps = self.run_render(hook, [1, 2, 3], breaks=[(2, None), (3, "line > 5")])
        self.assertEqual(result, [2, 4, 6])
        self.assertEqual(server.stops(), [("line", "step", L["step"])])
        self.assertEqual([b[0][5] for b in bps], [1, 1])  # both hit once; the condition is false
        self.assertEqual(hook.evals, ["line > 5"])
        self.assertEqual(after, None)  # the sub-language ended with render()
        self.assertTrue((0, -1) in hook.stop_calls and (1, -1) in hook.stop_calls, hook.stop_calls)

    def test_categories_and_active_hook_while_running(self):
        seen = []

        def probe():
            tstate = tsteptrap.get_current_tstate_id()
            seen.append((category_here(2), tsteptrap.sub_language_get_active_hook(tstate) is hook))

        hook = Hook()
        sublang_impl.probe = probe
        try:
            self.run_render(hook, [1], inside=lambda: seen.append((category_here(), None)))
        finally:
            sublang_impl.probe = None
        # expand() lies under the capital prefix: hidden (0); the lambda is an ordinary frame.
        self.assertEqual(seen, [(0, True), (-1, None)])

    def test_hook_without_markers_keeps_waiting(self):
        hook = Hook(markers=[])
        server, result, after, bps = self.run_render(hook, [1, 2])
        self.assertTrue(hook.marker_calls >= 2, hook.marker_calls)
        self.assertEqual(server.stops(), [])
        self.assertEqual(hook.stop_calls, [])

    def test_answers_for_new_code_objects_at_reused_addresses(self):
        # Code objects come and go; each new one must get its own answer,
        # whatever address it is given.
        inside_impl = os.path.join(os.path.dirname(IMPL), "sublang_generated.py")
        outside = os.path.join(os.sep, "elsewhere", "generated.py")
        answers = []

        def run_generated():
            for i in range(40):
                name = inside_impl if i % 2 else outside
                space = {"here": category_here}
                exec(compile("def f():\n    return here()\n", name, "exec"), space)
                answers.append(space["f"]())
                del space

        self.run_render(Hook(), [1], inside=run_generated)
        self.assertEqual(answers, [-1, 0] * 20)


if __name__ == "__main__":
    unittest.main()
