"""Stepping under the tracer with a fake debugger server, on every
interpreter: step into, over, out, line ranges, generators, coroutines,
several threads, and callbacks that raise."""
import sys
import threading
import time
import unittest

import fake_debugger
import stepping_targets as t
import tracer_support

tsteptrap = tracer_support.load()
L = fake_debugger.marker_lines(fake_debugger.source_of(t))
HAS_ASYNC = sys.version_info[:2] >= (3, 5)
if HAS_ASYNC:
    import async_targets as a
    A = fake_debugger.marker_lines(fake_debugger.source_of(a))


class SteppingTest(unittest.TestCase):
    """One target run per case: the script answers the stops in order."""

    def run_target(self, target, script, files=(t,), **kwargs):
        server = fake_debugger.FakeServer([fake_debugger.source_of(m) for m in files], script, **kwargs)
        server.start()
        try:
            tsteptrap.step_into()
            result = target()
            tsteptrap.continue_run()
        finally:
            server.finish()
        return server, result

    def test_stepping_commands(self):
        cases = [
            ("step into follows the call",
             t.simple, ["into"] * 7,
             [("line", "simple", L["s1"]), ("line", "simple", L["s2"]), ("line", "callee", L["callee1"]),
              ("line", "callee", L["callee2"]), ("return", "callee", 2), ("line", "simple", L["s3"]),
              ("line", "simple", L["s4"]), ("return", "simple", 3)]),
            ("step over skips the call and stops at the return",
             t.simple, ["over"] * 4,
             [("line", "simple", L["s1"]), ("line", "simple", L["s2"]), ("line", "simple", L["s3"]),
              ("line", "simple", L["s4"]), ("return", "simple", 3)]),
            # After the callee's return the caller has no local trace: the
            # step over stops at the caller's return.
            ("step out stops at the return of the frame",
             t.simple, ["into", "into", "out", "over", "continue"],
             [("line", "simple", L["s1"]), ("line", "simple", L["s2"]), ("line", "callee", L["callee1"]),
              ("return", "callee", 2), ("return", "simple", 3)]),
            ("step over a line range",
             t.ranged, [("step_over_line_range", L["r1"], L["r3"]), "over"],
             [("line", "ranged", L["r1"]), ("line", "ranged", L["r4"]), ("line", "ranged", L["r5"])]),
            ("step over one line",
             t.ranged, ["line", "line"],
             [("line", "ranged", L["r1"]), ("line", "ranged", L["r2"]), ("line", "ranged", L["r3"])]),
            ("continue runs to the end",
             t.simple, ["continue"], [("line", "simple", L["s1"])]),
            ("step over a generator's yield runs on to its next line",
             t.use_gen, ["into", "into", "over", "continue"],
             [("line", "use_gen", L["u1"]), ("line", "use_gen", L["u2"]), ("line", "gen", L["g1"]),
              ("line", "gen", L["g2"])]),
            ("an exception leaving the stepped frame stops at its exit",
             t.catches, ["into", "into", "over", "continue"],
             [("line", "catches", L["c1"]), ("line", "catches", L["c2"]), ("line", "raiser", L["x1"]),
              ("return", "raiser", None)]),
        ]
        for name, target, script, expected in cases:
            server, _ = self.run_target(target, script)
            self.assertEqual(server.stops()[:len(expected)], expected, name)
            if script[-1] == "continue" or len(script) < len(expected):
                self.assertEqual(server.stops(), expected, name)

    def test_results_are_not_disturbed(self):
        server, result = self.run_target(t.simple, ["into"] * 20)
        self.assertEqual(result, 3)
        server, result = self.run_target(t.use_gen, ["into"] * 30)
        self.assertEqual(result, 3)

    def test_coroutine_step_over_await(self):
        if not HAS_ASYNC:
            return
        server, result = self.run_target(a.drive, ["into", "into", "over", "continue"], files=(a,))
        self.assertEqual(result, 5)
        self.assertEqual(server.stops()[:4],
                         [("line", "drive", A["d1"]), ("line", "drive", A["d2"]), ("line", "coro", A["a1"]),
                          ("line", "coro", A["a2"])])

    def test_no_stops_without_stepping(self):
        server = fake_debugger.FakeServer([fake_debugger.source_of(t)])
        server.start()
        try:
            self.assertEqual(t.simple(), 3)
        finally:
            server.finish()
        self.assertEqual(server.events, [])

    def test_stop_command_steps_into(self):
        server, _ = self.run_target(t.simple, ["stop", "continue"])
        self.assertEqual(server.stops(), [("line", "simple", L["s1"]), ("line", "simple", L["s2"])])

    def test_pending_exception_raised_at_next_event(self):
        def raise_then_continue(event):
            tsteptrap.raise_exception(None, KeyError("queued"))

        server = fake_debugger.FakeServer([fake_debugger.source_of(t)], ["continue"])
        server.stop_hook = raise_then_continue
        server.start()
        try:
            tsteptrap.step_into()
            self.assertRaises(KeyError, t.simple)
        finally:
            server.finish()
        self.assertEqual(server.stops(), [("line", "simple", L["s1"])])


class FailingCallbackTest(unittest.TestCase):
    """A callback's exception is reported and cleared: never left pending."""

    def setUp(self):
        self.out = tracer_support.Collector()

    def debug_text(self):
        return self.out.text()

    def make(self, script, raise_in, **kwargs):
        server = fake_debugger.FakeServer([fake_debugger.source_of(t)], script, raise_in=raise_in, **kwargs)
        tsteptrap.set_dprintf_file(self.out, -1, 0)
        tsteptrap.set_dprintf_mask(0x40)
        return server

    def tearDown(self):
        tsteptrap.set_dprintf_file(None, -1, 0)
        tsteptrap.set_dprintf_mask(0x54)

    def test_raising_stop_callbacks_end_tracing_of_the_thread(self):
        for kind, script in [("line", ["into"] * 5), ("return", ["over"] * 5)]:
            self.out.parts[:] = []
            server = self.make(script, [kind])
            server.start()
            try:
                tsteptrap.step_into()
                result = t.simple()
                after = sys.exc_info()
            finally:
                server.finish()
            self.assertEqual(result, 3, kind)
            self.assertEqual(after[0], None, kind)
            # The first stop of that kind raised: nothing is recorded after it.
            kinds = [e[0] for e in server.events]
            self.assertEqual(kinds.count(kind), 1, kind)
            self.assertEqual(kinds[-1], kind, kind)
            self.assertTrue(("Exception raised by %s callback" % kind) in self.debug_text(), kind)

    def test_raising_idle_callback(self):
        server = self.make([], ["idle"], idle_period=0.001)
        server.start()
        try:
            t.long_running(0.2)
            result = t.loop(1000)
        finally:
            server.finish()
        self.assertEqual(result, sum(range(1000)))
        self.assertTrue(server.idle_calls > 1)
        self.assertTrue("Exception raised by idle callback" in self.debug_text())

    def test_raising_quit_callback(self):
        server = self.make([], ["quit"])
        results = []
        server.start()
        try:
            worker = threading.Thread(target=lambda: results.append(t.simple()))
            worker.start()
            tracer_support.join_until(worker, lambda: server.quits > 0)
        finally:
            server.finish()
        self.assertEqual(results, [3])
        self.assertEqual(server.quits, 1)
        self.assertTrue("Exception raised by quit callback" in self.debug_text())


class IdleTest(unittest.TestCase):

    def run_busy(self, period, seconds=0.3):
        server = fake_debugger.FakeServer([fake_debugger.source_of(t)], idle_period=period)
        server.start()
        try:
            t.long_running(seconds)
        finally:
            server.finish()
        return server.idle_calls

    def test_idle_period(self):
        self.assertEqual(self.run_busy(0), 0)
        start = time.time()
        calls = self.run_busy(0.05, seconds=0.5)
        elapsed = time.time() - start
        # about every 50 ms of the run; a loaded machine may give fewer, never more
        self.assertTrue(2 <= calls <= elapsed / 0.05 + 2, (calls, elapsed))

    def test_mutex_holder_blocks_idle_calls(self):
        server = fake_debugger.FakeServer([fake_debugger.source_of(t)], idle_period=0.001)
        server.start()
        try:
            tsteptrap.acquire_stepserver_mutex()
            before = server.idle_calls
            t.long_running(0.1)
            held_calls = server.idle_calls - before
            tsteptrap.release_stepserver_mutex()
            t.long_running(0.1)
        finally:
            server.finish()
        self.assertEqual(held_calls, 0)
        self.assertTrue(server.idle_calls > 0)

    def test_idle_thread_calls_while_in_native_code(self):
        if sys.version_info[:2] < (3, 7):
            return
        server = fake_debugger.FakeServer([fake_debugger.source_of(t)], idle_period=0.05)
        tsteptrap.set_use_idle_thread(1)
        sleeper = threading.Thread(target=time.sleep, args=(0.6,))
        server.start()
        try:
            sleeper.start()
            time.sleep(0.6)  # native code: no trace events here
            sleeper.join(30)
        finally:
            server.finish()
            tsteptrap.set_use_idle_thread(0)
        self.assertTrue(server.idle_calls >= 2, server.idle_calls)

    def test_short_idle_period_thread_does_not_spin(self):
        if sys.version_info[:2] < (3, 7):
            return
        # A period below a second still sleeps between wake-ups: CPU time of
        # the process stays far below the wall time.
        server = fake_debugger.FakeServer([fake_debugger.source_of(t)], idle_period=0.2)
        tsteptrap.set_use_idle_thread(1)
        server.start()
        try:
            start_cpu = time.process_time()
            time.sleep(0.5)
            used = time.process_time() - start_cpu
        finally:
            server.finish()
            tsteptrap.set_use_idle_thread(0)
        self.assertTrue(used < 0.25, used)


class Worker(threading.Thread):
    """A thread class of its own: its threads are named after its run."""
    ids = []

    def run(self):
        Worker.ids.append(tsteptrap.get_current_tstate_id())
        t.callee(1)


class ThreadsTest(unittest.TestCase):

    def run_two(self, debug_all):
        """Main thread stops in the targets and, while stopped, lets a worker
        that steps into the same code go on; answers who stopped when."""
        server = fake_debugger.FakeServer([fake_debugger.source_of(t)], ["continue"] * 10)
        tsteptrap.set_debug_all_threads(debug_all)
        order = []
        # The worker waits on a bare lock, polled: while the main thread is
        # stopped, every other thread blocks at its next event, so it must not
        # be inside a threading.Event (holding the event's own lock, which the
        # stopped main thread then needs to set it).
        go = threading.Lock()
        go.acquire()
        worker_done = threading.Event()

        def worker_body():
            deadline = time.time() + 30
            while not go.acquire(False) and time.time() < deadline:
                time.sleep(0.001)
            tsteptrap.step_into()
            t.ranged()
            tsteptrap.continue_run()
            order.append("worker done")
            worker_done.set()

        worker = threading.Thread(target=worker_body, name="worker")

        def hook(event):
            if event[3] == "MainThread" and not order:
                order.append("main stopped")
                go.release()
                worker_done.wait(0.5)  # a waiting worker cannot finish meanwhile
                order.append("main resumes")

        server.stop_hook = hook
        server.start()
        try:
            worker.start()
            tsteptrap.step_into()
            t.simple()
            tsteptrap.continue_run()
            worker.join(30)
        finally:
            server.finish()
        return server, order

    def test_second_thread_waits_for_the_stopped_one(self):
        server, order = self.run_two(1)
        self.assertEqual(order, ["main stopped", "main resumes", "worker done"])
        self.assertEqual(server.stops("worker"), [("line", "ranged", L["r1"])])

    def test_second_thread_runs_through_when_not_debugging_all(self):
        server, order = self.run_two(0)
        self.assertEqual(order, ["main stopped", "worker done", "main resumes"])
        self.assertEqual(server.stops("worker"), [])

    def test_raising_line_callback_stops_only_that_thread(self):
        server = fake_debugger.FakeServer([fake_debugger.source_of(t)], raise_in=["line"])
        tsteptrap.set_dprintf_mask(0)
        results = []

        def body():
            tsteptrap.step_into()
            results.append(t.ranged())

        server.start()
        try:
            for name in ("first", "second"):
                worker = threading.Thread(target=body, name=name)
                worker.start()
                worker.join(30)
        finally:
            server.finish()
            tsteptrap.set_dprintf_mask(0x54)
        self.assertEqual(results, [10, 10])
        self.assertEqual(server.stops("first"), [("line", "ranged", L["r1"])])
        self.assertEqual(server.stops("second"), [("line", "ranged", L["r1"])])

    def test_thread_names(self):
        def target_function():
            Worker.ids.append(tsteptrap.get_current_tstate_id())
            t.callee(1)

        server = fake_debugger.FakeServer([fake_debugger.source_of(t)])
        server.start()
        names = []
        try:
            # One at a time: a new thread may reuse the state of an ended one.
            for thread in (threading.Thread(target=target_function), Worker()):
                thread.start()
                thread.join(30)
                names.append(tsteptrap.get_thread_name(Worker.ids[-1]))
        finally:
            server.finish()
        self.assertEqual(names, ["target_function", "Worker.run"])

    def test_autoquit(self):
        for autoquit, expected in [(1, 1), (0, 0)]:
            server = fake_debugger.FakeServer([fake_debugger.source_of(t)])
            tsteptrap.set_autoquit(autoquit)
            server.start()
            try:
                worker = threading.Thread(target=t.simple)
                worker.start()
                tracer_support.join_until(worker, lambda: server.quits >= expected)
            finally:
                server.finish()
            self.assertEqual(server.quits, expected, autoquit)


class RecursionLimitTest(unittest.TestCase):
    """The debugger's callbacks run with the recursion limit raised, so that
    its code does not hit the program's limit; the limit is back after."""

    def test_callbacks_run_with_the_limit_raised(self):
        base = sys.getrecursionlimit()
        seen = {}

        def recorder(name):
            def callback(*args):
                seen.setdefault(name, sys.getrecursionlimit())
            return callback

        callbacks = dict((name, recorder(name)) for name in ("line_cb", "return_cb", "exception_cb", "idle_cb",
                                                                "quit_cb"))
        tsteptrap.init(*tracer_support.init_args(
            idle_period=0.001, exception_mode=1,
            install_thread_hooks_cb=lambda flag: threading.settrace(tsteptrap.bootstrap_new_thread if flag else None),
            **callbacks))
        tsteptrap.start_trace()
        try:
            tsteptrap.step_into()
            t.catches()  # line, return and exception stops
            tsteptrap.continue_run()
            end = time.time() + 30
            while "idle_cb" not in seen and time.time() < end:
                t.loop(1000)
            worker = threading.Thread(target=t.simple)  # its end calls quit_cb
            worker.start()
            tracer_support.join_until(worker, lambda: "quit_cb" in seen)
        finally:
            tsteptrap.stop_trace()
            sys.settrace(None)
            threading.settrace(None)
        # (callback, how far above the program's limit it runs)
        cases = [("line_cb", 50), ("return_cb", 50), ("idle_cb", 50), ("quit_cb", 50), ("exception_cb", 150)]
        for name, above in cases:
            self.assertEqual(seen.get(name), base + above, name)
        self.assertEqual(sys.getrecursionlimit(), base)


if __name__ == "__main__":
    unittest.main()
