"""The virtual main loop of viewtools.panelkit: idle callbacks by priority
then FIFO, time-outs on a millisecond clock, repeats while a callback returns
true, removal, and the Qt fakes beside it in one viewtools package."""

import contextlib
import os
import subprocess
import sys
import unittest

from viewtools import panelkit
from viewtools.panelkit import NoArgCallback

_FAKES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'support',
                      'fakes')


class Recorder:
    """Callbacks that log their name and answer from a list of results."""

    def __init__(self):
        self.log = []

    def cb(self, name, *results):
        answers = list(results)

        def callback(*args):
            self.log.append((name,) + args if args else name)
            return answers.pop(0) if answers else None

        return callback


class _LoopCase(unittest.TestCase):

    def setUp(self):
        panelkit.reset()
        self.rec = Recorder()


class IdleTest(_LoopCase):

    def test_priority_then_fifo_and_one_pass_at_a_time(self):
        cb = self.rec.cb
        low = panelkit.idle_add(cb('low'), priority=panelkit.PRIORITY_LOW_IDLE)
        first = panelkit.idle_add(cb('first'))
        high = panelkit.idle_add(cb('high'), priority=panelkit.PRIORITY_HIGH_IDLE)
        second = panelkit.idle_add(cb('second', True, True, False))
        self.assertEqual(len({low, first, high, second}), 4)
        self.assertTrue(all(isinstance(t, int) and t > 0 for t in (low, first, high, second)))
        self.assertEqual(panelkit.pending_idle(), [(high, panelkit.PRIORITY_HIGH_IDLE),
                                                   (first, panelkit.PRIORITY_DEFAULT_IDLE),
                                                   (second, panelkit.PRIORITY_DEFAULT_IDLE),
                                                   (low, panelkit.PRIORITY_LOW_IDLE)])
        self.assertEqual(panelkit.run_idle(), 4)
        self.assertEqual(self.rec.log, ['high', 'first', 'second', 'low'])
        self.assertEqual(panelkit.pending_idle(), [(second, panelkit.PRIORITY_DEFAULT_IDLE)])
        self.assertEqual((panelkit.run_idle(), panelkit.run_idle(), panelkit.run_idle()), (1, 1, 0))
        self.assertEqual(self.rec.log[4:], ['second', 'second'])
        self.assertEqual(panelkit.pending_idle(), [])

    def test_arguments_and_callbacks_added_or_removed_during_a_pass(self):
        log = self.rec.log
        later = []

        def adder():
            log.append('adder')
            later.append(panelkit.idle_add(self.rec.cb('added')))
            panelkit.idle_remove(victim)

        panelkit.idle_add(adder)
        victim = panelkit.idle_add(self.rec.cb('victim'))
        panelkit.idle_add(self.rec.cb('args'), 1, 'two')
        self.assertEqual(panelkit.run_idle(), 2)
        self.assertEqual(log, ['adder', ('args', 1, 'two')])
        self.assertEqual(panelkit.run_idle(), 1)
        self.assertEqual(log[-1], 'added')

    def test_a_callback_that_removes_itself_stops_even_when_it_returns_true(self):
        def selfish():
            self.rec.log.append('selfish')
            panelkit.idle_remove(tag)
            return True

        tag = panelkit.idle_add(selfish)
        panelkit.run_idle()
        self.assertEqual(panelkit.pending_idle(), [])

    def test_removal_of_unknown_or_spent_tags_is_no_error(self):
        tag = panelkit.idle_add(self.rec.cb('once'))
        self.assertIs(panelkit.idle_remove(tag + 1000), False)
        panelkit.run_idle()
        for bad in (tag, None, 'x', -1, 0, True):
            with self.subTest(tag=bad):
                self.assertIs(panelkit.idle_remove(bad), False)
                self.assertIs(panelkit.timeout_remove(bad), False)
        live = panelkit.idle_add(self.rec.cb('live'))
        self.assertIs(panelkit.timeout_remove(live), False)
        self.assertIs(panelkit.idle_remove(live), True)
        self.assertIs(panelkit.idle_remove(live), False)

    def test_an_exception_is_logged_and_ends_its_callback(self):
        def failing():
            raise ValueError('boom')

        panelkit.idle_add(failing)
        panelkit.idle_add(self.rec.cb('next', True))
        with self.assertLogs('trelbase', level='ERROR') as cm:
            self.assertEqual(panelkit.run_idle(), 2)
        self.assertIn('ValueError: boom', cm.output[0])
        self.assertEqual(self.rec.log, ['next'])
        self.assertEqual(len(panelkit.pending_idle()), 1)

    def test_bad_arguments(self):
        for call in (lambda: panelkit.idle_add(None), lambda: panelkit.idle_add(print, priority='low'),
                     lambda: panelkit.timeout_add(1.5, print), lambda: panelkit.timeout_add('5', print),
                     lambda: panelkit.timeout_add(5, 'print'), lambda: panelkit.advance(0.5)):
            with self.assertRaises(TypeError):
                call()
        for call in (lambda: panelkit.timeout_add(-1, print), lambda: panelkit.advance(-1)):
            with self.assertRaises(ValueError):
                call()
        self.assertEqual((panelkit.pending_idle(), panelkit.pending_timeouts()), ([], []))


class TimeoutTest(_LoopCase):

    def test_time_outs_fire_in_time_order_on_the_virtual_clock(self):
        cb = self.rec.cb
        slow = panelkit.timeout_add(500, cb('slow'))
        fast = panelkit.timeout_add(100, cb('fast', True, True, False))
        tie = panelkit.timeout_add(200, cb('tie'))
        self.assertEqual(panelkit.pending_timeouts(), [(fast, 100), (tie, 200), (slow, 500)])
        self.assertEqual(panelkit.advance(99), 0)
        self.assertEqual(panelkit.pending_timeouts(), [(fast, 1), (tie, 101), (slow, 401)])
        self.assertEqual(panelkit.advance(401), 5)
        # fast at 100, 200 (rescheduled after tie, which was scheduled at 200 first), 300; tie 200; slow 500
        self.assertEqual(self.rec.log, ['fast', 'tie', 'fast', 'fast', 'slow'])
        self.assertEqual(panelkit.now_ms(), 500)
        self.assertEqual(panelkit.pending_timeouts(), [])

    def test_the_clock_as_callbacks_see_it_and_nested_scheduling(self):
        seen = []

        def at_300():
            seen.append(panelkit.now_ms())
            panelkit.timeout_add(50, lambda: seen.append(panelkit.now_ms()))

        panelkit.timeout_add(300, at_300)
        panelkit.advance(1000)
        self.assertEqual(seen, [300, 350])
        self.assertEqual(panelkit.now_ms(), 1000)

    def test_removed_time_outs_do_not_fire_and_zero_repeats_advance_time(self):
        gone = panelkit.timeout_add(10, self.rec.cb('gone'))
        self.assertIs(panelkit.timeout_remove(gone), True)
        self.assertIs(panelkit.timeout_remove(gone), False)
        count = [0]

        def spin():
            count[0] += 1
            return True

        panelkit.timeout_add(0, spin)
        self.assertEqual(panelkit.advance(0), 1)
        self.assertEqual(panelkit.advance(5), 5)
        self.assertEqual(self.rec.log, [])
        self.assertEqual(count[0], 6)

    def test_reset_drops_everything_but_never_reuses_tags(self):
        old = panelkit.timeout_add(10, self.rec.cb('old'))
        panelkit.idle_add(self.rec.cb('idle'))
        panelkit.advance(5)
        panelkit.reset()
        self.assertEqual((panelkit.pending_idle(), panelkit.pending_timeouts(), panelkit.now_ms()), ([], [], 0))
        new = panelkit.timeout_add(10, self.rec.cb('new'))
        self.assertGreater(new, old)
        self.assertIs(panelkit.timeout_remove(old), False)
        panelkit.advance(10)
        self.assertEqual(self.rec.log, ['new'])


class NoArgCallbackTest(unittest.TestCase):

    def test_calls_the_handler_without_arguments(self):
        calls = []
        wrapped = NoArgCallback(lambda: calls.append('called') or 7)
        self.assertEqual(wrapped(1, 2, key=3), 7)
        self.assertEqual(wrapped(), 7)
        self.assertEqual(calls, ['called', 'called'])
        with self.assertRaises(TypeError):
            NoArgCallback(None)


class WhileAliveTest(_LoopCase):
    """Callbacks tied to an object's life, the callback without the emitter,
    and the loop's clock in seconds."""

    def test_dropped_when_the_object_is_destroyed(self):
        from trelbase.destroyable import CDestroyable
        # (adds a callback tied to alive) -> what is left pending afterwards
        cases = [('idle', lambda cb, alive: panelkit.idle_add_while_alive(cb, alive), panelkit.pending_idle),
                 ('timeout', lambda cb, alive: panelkit.timeout_add_while_alive(10, cb, alive),
                  panelkit.pending_timeouts)]
        for kind, add, pending in cases:
            with self.subTest(kind=kind):
                alive, other = CDestroyable(), CDestroyable()
                kept = add(self.rec.cb('kept', True), other)
                dropped = add(self.rec.cb('dropped', True), alive)
                self.assertEqual([t for t, _ in pending()], [kept, dropped])
                alive.destroy()
                self.assertEqual([t for t, _ in pending()], [kept])
                other.destroy()
                self.assertEqual(pending(), [])

    def test_spent_callback_then_destroy(self):
        from trelbase.destroyable import CDestroyable
        alive = CDestroyable()
        panelkit.idle_add_while_alive(self.rec.cb('once'), alive)
        panelkit.run_idle()
        later = panelkit.idle_add(self.rec.cb('later'))
        alive.destroy()
        self.assertEqual(panelkit.pending_idle(), [(later, panelkit.PRIORITY_DEFAULT_IDLE)])
        self.assertEqual(self.rec.log, ['once'])

    def test_a_source_that_ends_drops_its_tie_to_the_object(self):
        from trelbase.destroyable import CDestroyable
        # (how the source is added, how it ends) for each way a source ends:
        # its callback answers false, raises, or its tag is removed.
        cases = [
            ('idle answers false', lambda cb, a: panelkit.idle_add_while_alive(cb, a), lambda tag: panelkit.run_idle()),
            ('timeout answers false', lambda cb, a: panelkit.timeout_add_while_alive(10, cb, a),
             lambda tag: panelkit.advance(10)),
            ('idle raises', lambda cb, a: panelkit.idle_add_while_alive(lambda: 1 / 0, a),
             lambda tag: panelkit.run_idle()),
            ('idle removed', lambda cb, a: panelkit.idle_add_while_alive(cb, a), panelkit.idle_remove),
            ('timeout removed', lambda cb, a: panelkit.timeout_add_while_alive(10, cb, a), panelkit.timeout_remove),
            ('reset', lambda cb, a: panelkit.timeout_add_while_alive(10, cb, a), lambda tag: panelkit.reset()),
        ]
        for label, add, end in cases:
            with self.subTest(label):
                alive = CDestroyable()
                before = alive.num_catchers('destroy')
                tags = [add(self.rec.cb(label), alive) for _ in range(50)]
                self.assertEqual(alive.num_catchers('destroy'), before + 50)
                with self.assertLogs('trelbase', 'ERROR') if 'raises' in label else contextlib.nullcontext():
                    for tag in tags:
                        end(tag)
                self.assertEqual(alive.num_catchers('destroy'), before)
                alive.destroy()

    def test_no_obj_callback_drops_the_first_argument(self):
        calls = []
        cb = panelkit.NoObjCallback(lambda *args, **kw: calls.append((args, kw)) or 'r')
        cases = [(('emitter',), ((), {})), (('emitter', 1, 2), ((1, 2), {}))]
        for args, expected in cases:
            self.assertEqual(cb(*args), 'r')
            self.assertEqual(calls.pop(), expected)
        with self.assertRaises(TypeError):
            cb()
        with self.assertRaises(TypeError):
            panelkit.NoObjCallback(3)

    def test_clock_follows_advance(self):
        self.assertEqual(panelkit.clock(), 0.0)
        panelkit.advance(1500)
        self.assertEqual(panelkit.clock(), 1.5)
        panelkit.reset()
        self.assertEqual(panelkit.clock(), 0.0)


class RunUntilTest(unittest.TestCase):

    def setUp(self):
        panelkit.reset()
        self.addCleanup(panelkit.reset)

    def test_passes_move_the_clock_by_their_wall_time(self):
        import time
        fired = []
        passes = []

        def idle():
            passes.append(panelkit.now_ms())
            time.sleep(0.004)
            return len(passes) < 30

        panelkit.idle_add(idle)
        panelkit.timeout_add(50, lambda: fired.append(panelkit.now_ms()) or True)
        self.assertFalse(panelkit.run_until(lambda: False, 0.5))
        self.assertEqual(len(passes), 30)
        self.assertTrue(all(b - a >= 4 for a, b in zip(passes, passes[1:])), passes)
        self.assertGreaterEqual(len(fired), 2)
        self.assertTrue(all(later - earlier == 50 for earlier, later in zip(fired, fired[1:])), fired)

    def test_stops_on_the_predicate_and_when_nothing_is_left(self):
        done = []
        panelkit.idle_add(lambda: done.append(1) or len(done) < 3)
        self.assertTrue(panelkit.run_until(lambda: len(done) == 2, 5))
        self.assertEqual(len(done), 2)
        panelkit.timeout_add(1000, lambda: done.append('t'))
        # the clock jumps to the time-out once no idle callback is left
        self.assertFalse(panelkit.run_until(lambda: False, 5))
        self.assertEqual(done, [1, 1, 1, 't'])
        self.assertGreaterEqual(panelkit.now_ms(), 1000)
        self.assertTrue(panelkit.run_until(lambda: True, 0))


class QtFakesBesideTest(unittest.TestCase):

    def test_fakes_and_panelkit_share_the_viewtools_package(self):
        # Its own process: the fakes are looked up once per process.
        code = ('import sys; sys.path.insert(0, %r)\n'
                'from viewtools import panelkit, qt_base, qt_mainloop\n'
                'assert callable(panelkit.idle_add) and qt_base.QObject and qt_mainloop.OnMainThread()\n'
                'print("ok")' % _FAKES)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        out = subprocess.run([sys.executable, '-c', code], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual((out.returncode, out.stdout.strip()), (0, 'ok'), out.stderr)


if __name__ == '__main__':
    unittest.main()
