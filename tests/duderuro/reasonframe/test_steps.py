"""CInferContext: the deadline on a fake clock, abandonment, the context
stack print-out, the log indentation and the record of resolution steps."""
import logging
import sys
import unittest

import rfprobe
from duderuro import reasonframe as rf

from reasonframe_support import (CHANNEL, LOGGER_KINDS, captured_stdout, chain, context, fake_clock, states, term)

OPTIMIZED_TOO = True

OUT = 'out-of-time'


class OutOfTimeTest(unittest.TestCase):
    def test_strictly_after_the_deadline(self):
        for kind in ('off', 'none'):
            with self.subTest(kind):
                top, middle, child = chain(kind, end_time=10.0)
                with fake_clock(10.0) as clock:
                    self.assertFalse(child.OutOfTime())
                    self.assertEqual(states(top, middle, child), [(False, None)] * 3)
                    clock.now = 10.001
                    self.assertTrue(child.OutOfTime())
                self.assertEqual([c.abandoned for c in (top, middle, child)], [True] * 3)
                self.assertEqual(states(top, middle, child), [(True, OUT)] * 3)

    def test_abandoned_contexts_do_not_read_the_clock(self):
        top, middle, child = chain('off', end_time=10.0)
        with fake_clock(11.0) as clock:
            self.assertTrue(child.OutOfTime())
            reads = clock.reads
            self.assertEqual([top.OutOfTime(), middle.OutOfTime(), rfprobe.OutOfTime(top)], [True] * 3)
            self.assertEqual(clock.reads, reads)

    def test_an_incomplete_ancestor_keeps_its_reason(self):
        top, middle, child = chain('off', end_time=10.0)
        top.MarkAsIncomplete('cannot-scan')
        with fake_clock(10.5):
            child.OutOfTime()
        self.assertEqual(states(top, middle, child), [(True, 'cannot-scan'), (True, OUT), (True, OUT)])
        self.assertTrue(top.abandoned)

    def test_isolated_child_still_abandons_its_parent(self):
        top = context('off', end_time=10.0)
        child = top.SubContext(isolated=True)
        with fake_clock(12.0):
            self.assertTrue(child.OutOfTime())
        self.assertEqual(states(top, child), [(True, OUT)] * 2)
        self.assertTrue(top.abandoned)

    def test_failing_clock_raises(self):
        ctx = context('off', end_time=10.0)
        with fake_clock('late'):
            with self.assertRaises(TypeError):
                ctx.OutOfTime()
        self.assertFalse(ctx.abandoned)

    def test_logged_message_and_stack(self):
        top = context('on', end_time=10.0)
        child = top.SubContext()
        with fake_clock(10.25), captured_stdout() as out, self.assertLogs(CHANNEL, logging.INFO) as logs:
            self.assertTrue(child.OutOfTime())
        self.assertEqual(logs.records[0].getMessage(),
                         'Abandoning inference, out of time: end time = 10.000; now = 10.250')
        printed = out.getvalue()
        self.assertTrue(printed.startswith('  stack is:\n'))
        self.assertIn('test_logged_message_and_stack', printed)

    def test_silent_without_logging(self):
        for kind in ('off', 'none'):
            ctx = context(kind, end_time=1.0)
            with fake_clock(2.0), captured_stdout() as out:
                ctx.OutOfTime()
            self.assertEqual(out.getvalue(), '')


class DeadlineTest(unittest.TestCase):
    def test_disable_time_checks_moves_every_deadline(self):
        top, middle, child = chain('off', end_time=10.0)
        top.abandoned = True
        child._DbgDisableTimeChecks()
        self.assertEqual([c.end_time for c in (top, middle, child)], [float(sys.maxsize)] * 3)
        self.assertTrue(top.abandoned)

    def test_print_ctx_stack(self):
        with fake_clock(5.0):
            top = context('off', whole_expr=term('t'))
            middle = top.SubContext()
            child = middle.SubContext()
        child.SetWholeExpr(term('c'), False)
        with captured_stdout() as out:
            self.assertEqual(child._PrintCtxStack(), 2)
        self.assertEqual(out.getvalue().splitlines(), [
            '  0: start time = 5.000; whole expr: %r' % (term('t'),),
            '  1: start time = 5.000; whole expr: None',
            '  2: start time = 5.000; whole expr: %r' % (term('c'),),
        ])


class LogIndentTest(unittest.TestCase):
    def test_indentation(self):
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                ctx = context(kind)
                ctx.DecreaseLogIndent()
                self.assertEqual(ctx.fLoggingPrefix, '')
                ctx.IncreaseLogIndent()
                ctx.IncreaseLogIndent()
                ctx.DecreaseLogIndent()
                self.assertEqual(ctx.fLoggingPrefix, '  ')
                ctx.fLoggingPrefix = ' '
                ctx.DecreaseLogIndent()
                self.assertEqual(ctx.fLoggingPrefix, '')

    def test_log_writes_only_when_enabled(self):
        on = context('on')
        on.IncreaseLogIndent()
        with self.assertLogs(CHANNEL, logging.INFO) as logs:
            on.Log('value %r and %s', ['x', 2])
            on.Log('plain')
        self.assertEqual([r.getMessage() for r in logs.records], ["  value 'x' and 2", '  plain'])
        quiet = logging.getLogger(CHANNEL)
        for kind in ('off', 'none'):
            ctx = context(kind)
            with self.assertNoLogs(quiet, logging.DEBUG):
                ctx.Log('never %s %s', ('built',))  # too few arguments: nothing is formatted

    def test_log_arguments_are_checked(self):
        ctx = context('off')
        for args in ((b'bytes',), (None,), ('%s', 5)):
            with self.subTest(args), self.assertRaises(TypeError):
                ctx.Log(*args)

    def test_a_none_logger_is_off_whatever_the_flag_says(self):
        ctx = context('none')
        ctx.fLoggingEnabled = True
        ctx.Log('text %s', (1,))
        with fake_clock(ctx.end_time + 1), captured_stdout() as out:
            self.assertTrue(ctx.OutOfTime())
        self.assertEqual(out.getvalue(), '')


class StepsTest(unittest.TestCase):
    def test_add_resolution_step(self):
        t, u, r = term('t'), term('u'), {'r'}
        cases = [
            # (whole expression, steps already there, call, expected step list)
            (t, [], (t, r, ((t, r, ()),)), [(t, r, ())]),
            (None, [], (t, r, ((t, r, ()),)), [(t, r, ())]),
            (t, [('x',)], (t, r, ((t, r, ()),)), [('x',), (t, r, ((t, r, ()),))]),
            (u, [], (t, r, ((t, r, ()),)), [(t, r, ((t, r, ()),))]),
            (t, [], (t, r, ((t, {'other'}, ()),)), [(t, r, ((t, {'other'}, ()),))]),
            (t, [], (t, r, ((t, r, ()), (t, r, ()))), [(t, r, ((t, r, ()), (t, r, ())))]),
            (t, [], (t, r), [(t, r, ())]),
        ]
        for whole, before, call, want in cases:
            with self.subTest(whole=whole, call=call):
                ctx = context('off', whole_expr=whole)
                ctx._fResolutionStepList = list(before)
                ctx.AddResolutionStep(*call)
                self.assertEqual(ctx.GetResolutionStepList(), want)

    def test_parts(self):
        p, a, b, r = term('p'), term('a'), term('b'), {'r'}
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                ctx = context(kind)
                self.assertIsNone(ctx.GetLastResolutionStep())
                ctx.BeginSubStep(p)
                self.assertEqual((ctx._fCurrentSubTerm, ctx.GetCurrentPartStepList()), (p, []))
                self.assertEqual(ctx.fLoggingPrefix, '  ')
                ctx.AddResolutionStep(p, r)
                self.assertEqual(ctx.GetLastResolutionStep(), (p, r, ()))
                with self.assertRaises(NotImplementedError):
                    ctx.GetResolutionStepList()
                ctx.EndSubStep(r)
                self.assertEqual(ctx.GetResolutionStepList(), [(p, r, ())])
                self.assertIs(ctx.GetResolutionStepList(), ctx._fResolutionStepList)
                self.assertEqual((ctx._fCurrentSubTerm, ctx.GetCurrentPartStepList(), ctx.fLoggingPrefix),
                                 (None, None, ''))
                ctx.BeginSubStep(p)
                ctx.AddResolutionStep(a, r)
                ctx.AddResolutionStep(b, r)
                ctx.EndSubStep(r)
                self.assertEqual(ctx.GetResolutionStepList()[-1], (p, r, [(a, r, ()), (b, r, ())]))
                self.assertEqual(ctx.GetLastResolutionStep(), (p, r, [(a, r, ()), (b, r, ())]))

    def test_end_without_begin(self):
        ctx = context('off')
        ctx.AddResolutionStep(term('a'), set())
        with self.assertRaises(TypeError):
            ctx.EndSubStep(set())
        self.assertEqual(len(ctx.GetResolutionStepList()), 1)
        self.assertEqual(ctx.fLoggingPrefix, '')

    def test_begin_twice(self):
        ctx = context('off')
        ctx.BeginSubStep(term('p'))
        ctx.AddResolutionStep(term('a'), set())
        if __debug__:
            with self.assertRaises(AssertionError):
                ctx.BeginSubStep(term('q'))
            self.assertEqual(ctx._fCurrentSubTerm, term('p'))
        else:
            ctx.BeginSubStep(term('q'))
            self.assertEqual((ctx._fCurrentSubTerm, ctx.GetCurrentPartStepList()), (term('q'), []))

    def test_parts_are_logged(self):
        ctx = context('on')
        with self.assertLogs(CHANNEL, logging.INFO) as logs:
            ctx.BeginSubStep(term('p'))
            ctx.EndSubStep({'é'})
        self.assertEqual([r.getMessage() for r in logs.records],
                         ['Begin sub step: %r' % (term('p'),), "End sub step: {'é'}"])


if __name__ == '__main__':
    unittest.main()
