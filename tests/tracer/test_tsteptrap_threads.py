"""Thread records, the debugger-server mutex and installing the trace, on
every interpreter."""
import sys
import threading
import unittest

import tracer_support

tsteptrap = tracer_support.load()


def thread_ident():
    return threading.current_thread().ident


class Waiter(object):
    """A second thread that runs a step on request and then waits."""

    def __init__(self, step=None):
        self.step = step
        self.result = None
        self.ready = threading.Event()
        self.go = threading.Event()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.daemon = True
        self.thread.start()
        self.ready.wait(30)

    def _run(self):
        self.ident = thread_ident()
        self.ready.set()
        self.go.wait(30)
        if self.step:
            self.result = self.step()
        self.done.set()

    def finish(self):
        self.go.set()
        self.done.wait(30)
        self.thread.join(30)


class MutexTest(unittest.TestCase):

    def setUp(self):
        tsteptrap.init(*tracer_support.init_args())

    def test_recursive_per_thread(self):
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 0)
        self.assertEqual(tsteptrap.acquire_stepserver_mutex(), 1)
        self.assertEqual(tsteptrap.acquire_stepserver_mutex(), 1)
        tsteptrap.release_stepserver_mutex()
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 1)
        tsteptrap.release_stepserver_mutex()
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 0)
        # A release too many does not unbalance the lock.
        tsteptrap.release_stepserver_mutex()
        self.assertEqual(tsteptrap.acquire_stepserver_mutex(), 1)
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 1)
        tsteptrap.release_stepserver_mutex()

    def test_other_thread_waits_for_the_owner(self):
        order = []

        def take():
            got = tsteptrap.acquire_stepserver_mutex()
            order.append("other took it")
            held = tsteptrap.is_stepserver_mutex_held()
            tsteptrap.release_stepserver_mutex()
            return got, held

        self.assertEqual(tsteptrap.acquire_stepserver_mutex(), 1)
        other = Waiter(take)
        other.go.set()
        # The waiting thread released the interpreter lock, so this thread runs.
        other.done.wait(0.2)
        order.append("owner releases")
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 1)
        tsteptrap.release_stepserver_mutex()
        other.finish()
        self.assertEqual(order, ["owner releases", "other took it"])
        self.assertEqual(other.result, (1, 1))
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 0)


class ThreadRecordTest(unittest.TestCase):

    def setUp(self):
        tsteptrap.init(*tracer_support.init_args())

    def test_records_come_and_go(self):
        self.assertEqual(tsteptrap.get_tracing(), 0)
        self.assertEqual(tsteptrap.get_threads(), [])
        me = tsteptrap.get_current_tstate_id()
        self.assertEqual(tsteptrap.get_thread_ident_for_tstate_id(me), None)
        tsteptrap.acquire_stepserver_mutex()  # makes the record
        tsteptrap.release_stepserver_mutex()
        self.assertEqual(tsteptrap.get_threads(), [me])
        self.assertEqual(tsteptrap.get_tracing(), 1)
        self.assertEqual(tsteptrap.get_thread_ident_for_tstate_id(me), thread_ident())
        self.assertTrue(tsteptrap.get_curr_frame(me) is None)
        self.assertTrue(tsteptrap.get_thread_name(me) is None)
        tsteptrap.thread_exiting()
        self.assertEqual(tsteptrap.get_threads(), [])
        self.assertEqual(tsteptrap.get_thread_ident_for_tstate_id(me), None)

    def test_unknown_thread(self):
        try:
            tsteptrap.get_curr_frame(12345)
        except IndexError as exc:
            self.assertEqual(str(exc), "get_curr_frame called for unknown or terminated thread")
        else:
            self.fail("no IndexError")
        self.assertTrue(tsteptrap.get_thread_name(12345) is None)

    def test_thread_exiting_while_holding_the_mutex(self):
        tsteptrap.acquire_stepserver_mutex()
        tsteptrap.thread_exiting()
        self.assertEqual(tsteptrap.get_threads(), [])
        # The record lives on until the mutex is released.
        tsteptrap.release_stepserver_mutex()
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 0)
        self.assertEqual(tsteptrap.acquire_stepserver_mutex(), 1)
        tsteptrap.release_stepserver_mutex()

    def test_raise_exception_queue(self):
        tsteptrap.raise_exception(None, ValueError("x"))
        tsteptrap.raise_exception(None, KeyError("y"))
        tsteptrap.raise_exception(None, None)
        self.assertEqual(len(tsteptrap.get_threads()), 1)

    def test_tstate_tracing_counter(self):
        base = tsteptrap.get_tstate_tracing()
        tsteptrap.add_to_tstate_tracing(2)
        self.assertEqual(tsteptrap.get_tstate_tracing(), base + 2)
        tsteptrap.add_to_tstate_tracing(-2)
        self.assertEqual(tsteptrap.get_tstate_tracing(), base)

    def test_tstate_use_tracing(self):
        if sys.version_info[:2] >= (3, 10):
            self.assertEqual(tsteptrap.get_tstate_use_tracing(), 1)
        else:
            old = sys.gettrace()
            self.assertEqual(tsteptrap.get_tstate_use_tracing(), 0 if old is None else 1)
            sys.settrace(lambda *a: None)
            self.assertEqual(tsteptrap.get_tstate_use_tracing(), 1)
            sys.settrace(None)
            self.assertEqual(tsteptrap.get_tstate_use_tracing(), 0)

    def test_internal_frames(self):
        here = sys._getframe()
        self.assertEqual(tsteptrap.is_internal_frame(here), 0)
        # The map is keyed by full file names.
        name = tsteptrap.get_frame_file(here)
        tsteptrap.init(*tracer_support.init_args(internal_modules_map={name: 1}))
        self.assertEqual(tsteptrap.is_internal_frame(here), 1)
        self.assertEqual(tsteptrap.is_internal_frame(here.f_back), 0)
        self.assertRaises(TypeError, tsteptrap.is_internal_frame, "frame")


class TraceInstallTest(unittest.TestCase):

    def setUp(self):
        self.hooks = []
        tsteptrap.init(*tracer_support.init_args(install_thread_hooks_cb=self.hooks.append))

    def tearDown(self):
        tsteptrap.stop_trace()
        sys.settrace(None)

    def test_start_and_stop(self):
        self.assertEqual(sys.gettrace(), None)
        tsteptrap.start_trace()
        self.assertTrue(sys.gettrace() is tsteptrap.trace_dispatch)
        self.assertEqual(self.hooks, [1])
        self.assertEqual(tsteptrap.get_threads(), [tsteptrap.get_current_tstate_id()])
        outer = sys._getframe()
        while outer.f_back is not None:
            outer = outer.f_back
        self.assertEqual(tsteptrap.is_botframe(outer), 1)
        self.assertEqual(tsteptrap.is_botframe(sys._getframe()), 0)
        tsteptrap.stop_trace()
        self.assertEqual(sys.gettrace(), None)
        self.assertEqual(self.hooks, [1, 0])
        # Starting again traces again.
        tsteptrap.start_trace()
        self.assertTrue(sys.gettrace() is tsteptrap.trace_dispatch)
        self.assertEqual(self.hooks, [1, 0, 1])

    def test_stop_after_traced_threads_have_ended(self):
        # Records outlive threads that end without thread_exiting; stopping
        # must not reach into their freed thread states. Threads that exist
        # when tracing starts, and threads started later (which 3.6 to 3.11
        # trace through the frame-evaluation hook).
        for _ in range(30):
            before = [Waiter(sys.gettrace) for _ in range(2)]
            tsteptrap.start_trace()
            after = [Waiter(sys.gettrace) for _ in range(2)]
            for other in before + after:
                other.finish()
            if (3, 10) <= sys.version_info[:2] <= (3, 12):
                # These versions let the tracer install itself in other threads.
                self.assertEqual([o.result for o in before], [tsteptrap.trace_dispatch] * 2)
            scribble = [bytearray(200) for _ in range(2000)]  # reuses the freed memory
            tsteptrap.stop_trace()
            sys.settrace(None)
            del scribble
        self.assertEqual(sys.gettrace(), None)

    def test_threads_that_exist_get_records(self):
        other = Waiter(lambda: (tsteptrap.get_current_tstate_id(), sys.gettrace()))
        tsteptrap.start_trace()
        other.finish()
        tstate_id, trace = other.result
        self.assertTrue(tstate_id in tsteptrap.get_threads())
        self.assertEqual(tsteptrap.get_thread_ident_for_tstate_id(tstate_id), other.ident)
        if sys.version_info[:2] >= (3, 10) and sys.version_info[:2] <= (3, 12):
            # These versions let the tracer set another thread's trace.
            self.assertTrue(trace is tsteptrap.trace_dispatch)

    def test_new_threads_traced_through_frame_evaluation(self):
        hooked = (3, 6) <= sys.version_info[:2] <= (3, 11)
        tsteptrap.start_trace()
        first = Waiter(lambda: (sys.gettrace(), tsteptrap.get_current_tstate_id()))
        first.finish()
        trace, tstate_id = first.result
        if hooked:
            self.assertTrue(trace is tsteptrap.trace_dispatch)
            self.assertTrue(tstate_id in tsteptrap.get_threads())
        # Switched off, or after the trace stops, new threads run untraced.
        tsteptrap.set_use_eval_frame(0)
        second = Waiter(sys.gettrace)
        second.finish()
        tsteptrap.set_use_eval_frame(1)
        tsteptrap.stop_trace()
        third = Waiter(sys.gettrace)
        third.finish()
        if sys.version_info[:2] < (3, 12):
            self.assertTrue(second.result is None)
            self.assertTrue(third.result is None)

    def test_reset_keeps_the_callables(self):
        tsteptrap.reset()
        # reset keeps init's callables: tracing still works after it.
        tsteptrap.start_trace()
        self.assertTrue(sys.gettrace() is tsteptrap.trace_dispatch)

    def test_reset_ends_tracing(self):
        tsteptrap.start_trace()
        tsteptrap.reset()
        self.assertEqual(sys.gettrace(), None)
        self.assertEqual(tsteptrap.get_threads(), [])
        self.assertEqual(self.hooks, [1, 0])


class UninitialisedTest(unittest.TestCase):

    def test_start_trace_needs_init(self):
        self.assertRaises(RuntimeError, tsteptrap.start_trace)
        self.assertEqual(sys.gettrace(), None)


class ThreadPolicyTest(unittest.TestCase):

    def run_bootstrap(self, answer):
        asked = []

        def policy(tstate_id):
            asked.append(tstate_id)
            return answer

        tsteptrap.init(*tracer_support.init_args())
        tsteptrap.start_trace()
        tsteptrap.set_debug_thread_cb(policy)

        def bootstrap():
            frame = sys._getframe()
            result = tsteptrap.bootstrap_new_thread(frame, "call", None)
            return result, sys.gettrace(), tsteptrap.get_current_tstate_id()

        other = Waiter(bootstrap)
        other.finish()
        tsteptrap.stop_trace()
        return asked, other.result

    def test_ignored_thread_runs_untraced(self):
        asked, (result, trace, tstate_id) = self.run_bootstrap(0)
        # Asked once for the new thread (the traced main thread is asked too).
        self.assertEqual(asked.count(tstate_id), 1)
        self.assertTrue(result is None)
        self.assertTrue(trace is None)

    def test_debugged_thread_gets_the_tracer(self):
        asked, (result, trace, tstate_id) = self.run_bootstrap(1)
        self.assertEqual(asked.count(tstate_id), 1)
        self.assertTrue(result is tsteptrap.trace_dispatch)
        self.assertTrue(trace is tsteptrap.trace_dispatch)
        self.assertTrue(tstate_id in tsteptrap.get_threads())

    def test_failing_policy_means_debug(self):
        asked, (result, trace, tstate_id) = self.run_bootstrap("not a number")
        self.assertTrue(result is tsteptrap.trace_dispatch)

    def test_no_policy_means_debug(self):
        tsteptrap.init(*tracer_support.init_args())
        self.assertRaises(TypeError, tsteptrap.set_debug_thread_cb)
        result = tsteptrap.bootstrap_new_thread(sys._getframe(), "call", None)
        self.assertTrue(result is tsteptrap.trace_dispatch)
        sys.settrace(None)


class BreakpointHookTest(unittest.TestCase):

    def test_calls_line_cb_with_the_caller(self):
        seen = []

        def line_cb(frame):
            seen.append((frame.f_code.co_name, tsteptrap.is_stepserver_mutex_held()))

        tsteptrap.init(*tracer_support.init_args(line_cb=line_cb))

        def target():
            tsteptrap.breakpointhook()

        target()
        self.assertEqual(seen, [("target", 1)])
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 0)

    def test_raising_callback_is_swallowed(self):
        def line_cb(frame):
            raise RuntimeError("from the debugger")

        tsteptrap.init(*tracer_support.init_args(line_cb=line_cb))
        self.assertTrue(tsteptrap.breakpointhook() is None)
        self.assertEqual(tsteptrap.is_stepserver_mutex_held(), 0)


if __name__ == "__main__":
    unittest.main()
