"""The idle scan loop on the virtual main loop: what one idle call does
with an empty, waiting or ready queue, the rescan guard, the Python test,
time-outs and resumption, failures that lose nothing, and a small project
run from nothing to `end`."""

import sys

from duderuro import deducer
from duderuro import nestwalker as nw
from duderuro import spanmemo, walkplanner
from duderuro.analysis import CDuDeruroAnalysis
from trelbase import location
from viewtools import panelkit
from planner_support import D, P, WILD
from scanning_support import SOURCE, CScanItem, ScanningCase, ScriptedPlanner, scanner_class

OPTIMIZED_TOO = True

ENTER = 'Entering _CB_DoIdleAnalysis()'
NOT_EMPTY = 'Returning True from _CB_DoIdleAnalysis() because scan queue is not empty'
EMPTY = 'Returning False from _CB_DoIdleAnalysis() because scan queue is empty (not including waiting)'
NO_ITEM = 'loc is None in scan_item'


class IdleCallTest(ScanningCase):

    def setUp(self):
        ScanningCase.setUp(self)
        self.NoBuiltins()

    def Idle(self):
        return self.planner._CB_DoIdleAnalysis()

    def Count(self, loc, scope_name, scan_name=P):
        return self.planner._fScanTripleCompletedCount.get((loc, scope_name, scan_name), 0)

    def test_an_empty_queue(self):
        p = self.planner
        self.assertIs(self.Idle(), False)
        self.assertEqual(self.lines, [ENTER, NO_ITEM, EMPTY])
        self.assertEqual(self.Dumps(), 1)
        self.assertEqual(self.Emitted('end'), [('end',)])
        self.assertEqual((p._fIdleProcId, p._fActiveIdleStart), (None, -1.0))
        self.assertIsNotNone(p._fIdleToWriteToDatabase)
        self.assertIsNone(p._CWalkPlanner__fStatusTimeout)
        self.assertEqual(len(self.kit.Named('idle_add_while_alive')), 1)

    def test_only_scans_waiting_for_inspection(self):
        p = self.planner
        loc = self.File('far', SOURCE)
        location.SetAsyncInspectLocation(loc)
        self.addCleanup(location.SetAsyncInspectLocation, loc, False)
        self.queue.AddScanPairs([(loc, 'f')], P, 1)
        panelkit.advance(1500)
        self.assertIs(self.Idle(), False)
        self.assertEqual(self.Emitted('end'), [])
        self.assertEqual(p._fActiveIdleStart, 1.5)
        self.assertEqual(self.queue.GetWaitingCount(), 1)
        self.assertFalse(p.QueuesEmpty())

    def test_rescan_guard(self):
        # seconds after the first scan finished -> scanned again
        for delay, again in [(3000, False), (6000, True)]:
            with self.subTest(delay=delay):
                loc = self.File('guard%d' % delay, SOURCE)
                other = self.File('other%d' % delay, SOURCE)
                self.queue.AddScanPairs([(loc, 'f')], P, 1)
                self.assertIs(self.Idle(), False)
                self.assertEqual(self.Count(loc, 'f'), 1)
                panelkit.advance(delay)
                del self.logged.lines[:]
                self.queue.AddScanPairs([(loc, 'f')], P, 1)
                self.queue.AddScanPairs([(other, 'f')], P, 2)
                self.Idle()
                self.assertEqual(self.Count(loc, 'f'), 2 if again else 1)
                skipped = 'Skipping scan because last scan is too recent: %r' % ((loc, 'f', P),)
                self.assertEqual(skipped in self.lines, not again)
                self.assertEqual(self.Count(other, 'f'), 1 if again else 0)
                self.assertFalse(self.queue.LocationInQueue(loc))
                self.queue.Clear()

    def test_what_counts_as_python(self):
        # (file name, text, analysis registered) -> scanned
        cases = [('notes.txt', 'x = 1\n', False, False),
                 ('tool', '#!/usr/bin/env python3\nx = 1\n', False, True),
                 ('shell', '#!/bin/sh\necho\n', False, False),
                 ('page.cgi', 'x = 1\n', True, True),
                 ('types.pi', 'x = 1\n', False, True)]
        for name, text, registered, scanned in cases:
            with self.subTest(name=name):
                loc = self.Other(name, text)
                if registered:
                    cache_mgr = walkplanner.singleton.GetSingletons().fCacheMgr
                    lines = spanmemo.CStmtSpanCache(cache_mgr, loc, 300)
                    cache_mgr.RegisterAnalysis(CDuDeruroAnalysis(loc, lline_cache=lines))
                after = self.File('after_' + name.replace('.', '_'), 'y = 2\n')
                self.queue.AddScanPairs([(loc, '')], P, 0)
                self.queue.AddScanPairs([(after, '')], P, 1)
                del self.logged.lines[:]
                self.assertIs(self.Idle(), False)
                self.assertEqual(self.Count(loc, ''), 1 if scanned else 0)
                self.assertEqual(self.Count(after, ''), 1)
                removed = 'Removing scan because not python: %r' % ((loc, '', P),)
                self.assertEqual(removed in self.lines, not scanned)
                self.assertFalse(self.queue.LocationInQueue(loc))

    def test_time_out_then_resumed(self):
        p = self.planner
        loc = self.File('long', SOURCE * 20)
        self.StepClock(0.01)
        self.queue.AddScanPairs([(loc, WILD)], P, 1)
        self.assertIs(self.Idle(), True)
        self.assertEqual(self.lines[-1], NOT_EMPTY)
        self.assertIsNotNone(p._CWalkPlanner__fStatusTimeout)
        self.assertEqual(len(self.kit.Named('timeout_add_while_alive')), 1)
        scanner = p._CWalkPlanner__fActivePrimaryWholeFileScanners[loc]
        self.assertIs(p._CWalkPlanner__fActiveLoc, loc)
        self.assertEqual(self.queue.First(), CScanItem(loc, WILD, P, 1))
        calls = 1
        while self.Idle():
            calls += 1
            self.assertIs(p._CWalkPlanner__fActivePrimaryWholeFileScanners.get(loc, scanner), scanner)
            self.assertLess(calls, 10000)
        self.assertTrue(scanner.destroyed())
        self.assertEqual(self.Count(loc, WILD), 1)
        self.assertIsNone(p._CWalkPlanner__fActiveLoc)
        self.assertEqual(len(self.kit.Named('timeout_add_while_alive')), 1)
        self.assertEqual(self.lines.count('Starting primary whole file scan: %r' % loc), 1)

    def test_a_scan_waiting_for_data_leaves_the_run_then_comes_back(self):
        p = self.planner
        loc = location.CreateFromUrl('remote://host/pkg/late.py')
        cache_mgr = walkplanner.singleton.GetSingletons().fCacheMgr
        lines = spanmemo.CStmtSpanCache(cache_mgr, loc, 300)
        cache_mgr.RegisterAnalysis(CDuDeruroAnalysis(loc, lline_cache=lines))
        self.queue.AddScanPairs([(loc, WILD)], P, 1)
        self.Deliver()
        self.assertTrue(panelkit.run_until(lambda: p._fIdleProcId is None, 30))
        self.assertEqual((self.Emitted('end'), self.queue.GetWaitingCount()), ([], 1))
        self.assertIn(loc, p._CWalkPlanner__fActivePrimaryWholeFileScanners)
        scheduled = len(self.Emitted('scheduled'))
        lines.DeliverText(SOURCE)
        self.assertEqual(len(self.Emitted('scheduled')), scheduled + 1)
        self.assertTrue(panelkit.run_until(lambda: self.Emitted('end'), 30))
        self.assertEqual(self.Count(loc, WILD), 1)
        self.assertEqual(p._CWalkPlanner__fActivePrimaryWholeFileScanners, {})
        self.assertIsNotNone(self.cache.GetNestFacts(loc, 'f|0|', False))

    def test_out_of_time_after_the_whole_file_check(self):
        loc = self.File('checked', SOURCE)
        clock = self.StepClock(0.01)
        self.planner.AddPairsToPrimaryQueue([(loc, WILD)], True, 1)
        self.planner._CWalkPlanner__DoScans(clock.now + 0.015)
        self.assertEqual(self.lines[-1], 'Out of time after whole file check')
        self.assertEqual(self.Count(loc, WILD), 0)
        self.assertTrue(self.queue.LocationInQueue(loc, P))

    def test_a_file_s_scan_ending_in_the_slice_s_second_half_ends_the_pass(self):
        # The next file's scan, which may begin by reading a large file's
        # records, then starts in a call of its own.
        clock = self.StepClock(0.001)
        probe = self.File('probe', SOURCE)
        self.planner.AddPairsToPrimaryQueue([(probe, WILD)], True, 1)
        start = clock.now
        self.planner._CWalkPlanner__DoScans(clock.now + 1000)
        one_scan = clock.now - start
        self.assertEqual(self.Count(probe, WILD), 1)
        active = self.planner._CWalkPlanner__fActivePrimaryWholeFileScanners
        for name, slice_, second_started in [('late', 1.5 * one_scan, False), ('early', 4 * one_scan, True)]:
            with self.subTest(ends=name):
                first, second = self.File(name + '1', SOURCE), self.File(name + '2', SOURCE)
                self.planner.AddPairsToPrimaryQueue([(first, WILD), (second, WILD)], True, 1)
                self.planner._CWalkPlanner__DoScans(clock.now + slice_)
                self.assertEqual(self.Count(first, WILD), 1)
                self.assertEqual(second in active or self.Count(second, WILD) == 1, second_started)

    def test_a_pass_with_no_time(self):
        loc = self.File('late', SOURCE)
        self.queue.AddScanPairs([(loc, 'f')], P, 1)
        self.planner._CWalkPlanner__DoScans(panelkit.clock())
        self.assertEqual(self.lines, [])
        self.assertEqual(self.queue.First(), CScanItem(loc, 'f', P, 1))

    def test_derived_scan_without_builtins(self):
        p = self.planner
        loc = self.File('derived', SOURCE)
        self.queue.AddScanPairs([(loc, 'f')], D, 1)
        panelkit.advance(700)
        self.assertIs(self.Idle(), False)
        self.assertEqual(self.Count(loc, 'f', D), 0)
        self.assertEqual(p._fLastScanCompleted, {loc: {('f', D): 0.7}})
        self.assertEqual(p._CWalkPlanner__fCompletedLocs, {loc})
        self.assertEqual((self.cache.finished, self.cache.trims), ([], 1))
        self.assertFalse(self.queue.LocationInQueue(loc))

    def test_waiting_for_remote(self):
        loc = self.File('remote', SOURCE)
        mod_cache = self.mgr.fAnalysisFactory._fModFileCache
        mod_cache.emit('suspend', mod_cache)
        self.queue.AddScanPairs([(loc, 'f')], P, 1)
        for _ in range(3):
            self.assertIs(self.Idle(), True)
        self.assertEqual(self.Count(loc, 'f'), 0)
        self.assertEqual(self.lines, [ENTER, NOT_EMPTY] * 3)
        mod_cache.emit('unsuspend', mod_cache)
        self.assertIs(self.Idle(), False)
        self.assertEqual(self.Count(loc, 'f'), 1)

    def test_quitting(self):
        p = self.planner
        loc = self.File('quit', SOURCE)
        p.AddPairsToPrimaryQueue([(loc, 'f')], True, 1)
        installed = p._fIdleProcId
        self.assertIsNotNone(installed)
        p.Quitting()
        self.assertIs(self.Idle(), False)
        self.assertEqual(self.lines, [ENTER, 'Returning False from _CB_DoIdleAnalysis because Trel in quitting'])
        self.assertEqual((p._fIdleProcId, p._CWalkPlanner__fStatusTimeout), (installed, None))
        self.assertEqual(self.queue.First(), CScanItem(loc, 'f', P, 1))

    def test_queue_dumps(self):
        # milliseconds moved before a call -> (_fLastLogQueue, dumps so far with the log on)
        steps = [(0, 0.0, 0), (1500, 0.0, 0), (1000, 2.5, 1), (500, 2.5, 1), (2100, 5.1, 2)]
        for level in (1, 0):
            with self.subTest(level=level):
                self.planner.destroy()
                p = self.planner = self.NewPlanner()
                p.fLog.fLevel = level
                loc = self.File('dumped%d' % level, SOURCE)
                mod_cache = self.mgr.fAnalysisFactory._fModFileCache
                mod_cache.emit('suspend', mod_cache)
                self.queue = p._fScanQueue
                self.queue.AddScanPairs([(loc, 'f')], P, 1)
                start = panelkit.clock()
                for ms, last, dumps in steps:
                    panelkit.advance(ms)
                    self.assertIs(self.Idle(), True)
                    self.assertAlmostEqual(p._fLastLogQueue - start, last)
                    self.assertEqual(self.Dumps(), dumps if level else 0)
                mod_cache.emit('unsuspend', mod_cache)
                self.assertIs(self.Idle(), False)
                # the run ends with one more dump
                self.assertEqual(self.Dumps(), 3 if level else 0)
                self.assertEqual(p._fActiveIdleStart, -1.0)
                del self.logged.lines[:]

    def test_failures_lose_nothing(self):
        p = self.planner
        loc = self.File('boom', SOURCE)
        made = []
        reported = []

        class Failing(nw.CSingleScopePrimaryScanner):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                made.append(self)

            def Scan(self, end_time):
                if len(made) == 1 and not reported:
                    raise RuntimeError('scan failed')
                return super().Scan(end_time)

        class Reflect:
            @staticmethod
            def ReportCurrentException():
                reported.append(sys.exc_info()[1])

        real_reflect = walkplanner.reflect
        walkplanner.reflect = Reflect
        self.addCleanup(setattr, walkplanner, 'reflect', real_reflect)
        p.AddPairsToPrimaryQueue([(loc, 'f')], True, 1)
        with scanner_class('CSingleScopePrimaryScanner', Failing):
            if __debug__:
                with self.assertRaises(RuntimeError):
                    self.Idle()
            else:
                self.assertIsNone(self.Idle())
            self.assertEqual([str(e) for e in reported], ['scan failed'])
            self.assertEqual(self.lines[-1], 'Exception raised in _CB_DoIdleAnalysis(); implicitly returning None')
            self.assertIsNone(p._fIdleProcId)
            self.assertIsNone(p.fActiveScanItem)
            self.assertEqual(self.queue.First(), CScanItem(loc, 'f', P, 1))
            self.assertIs(p._CWalkPlanner__fActivePrimarySingleNestWalkers[(loc, 'f')], made[0])
            self.assertIs(self.Idle(), False)
        self.assertEqual(len(made), 1)
        self.assertEqual(self.Count(loc, 'f'), 1)

    def test_python_face(self):
        p = self.planner
        loc = self.File('face', SOURCE)
        self.assertIsNone(p._CWalkPlanner__GetAnalysis(loc, False))
        made = p._CWalkPlanner__GetAnalysis(loc, True)
        self.assertIsInstance(made, CDuDeruroAnalysis)
        self.assertIs(p._CWalkPlanner__GetAnalysis(loc=loc, create=False), made)
        cache_mgr = walkplanner.singleton.GetSingletons().fCacheMgr
        other = self.File('other', SOURCE)
        cache_mgr._fAnalyses[other] = object()
        self.assertIsNone(p._CWalkPlanner__GetAnalysis(other, False))
        bad = [(p._CB_DoIdleAnalysis, (1,)), (p._CWalkPlanner__DoScans, ('soon',)),
               (p._DoSingleScan, (CScanItem(loc, 'f', P, 1),)), (p._CWalkPlanner__GetAnalysis, (loc,))]
        for op, args in bad:
            with self.subTest(op=op.__name__), self.assertRaises(TypeError):
                op(*args)


class SliceTest(ScanningCase):

    class Recording(ScriptedPlanner):
        def _CWalkPlanner__DoScans(self, end_time):
            self.slices = getattr(self, 'slices', [])
            self.slices.append(round(end_time - panelkit.clock(), 6))

    kPlannerClass = Recording

    def test_slice_by_the_engine_module_file(self):
        real = deducer.__file__
        self.addCleanup(setattr, deducer, '__file__', real)
        # the engine's module file -> slice
        cases = [(real, 0.05), ('/x/deducer.py', 0.1 if __debug__ else 0.05), ('/x/deducer.pyd', 0.05),
                 ('/x/deducer.so', 0.05)]
        for file, expected in cases:
            with self.subTest(file=file):
                deducer.__file__ = file
                self.planner._CB_DoIdleAnalysis()
                self.assertEqual(self.planner.slices[-1], expected)


class RunToEndTest(ScanningCase):

    def test_a_small_project_from_nothing_to_end(self):
        p = self.planner
        a = self.File('pkg/a', 'from pkg import b\nclass K(b.Base):\n    def go(self):\n        return b.f()\n')
        self.File('pkg/__init__', '')
        b = self.File('pkg/b', 'class Base:\n    pass\ndef f():\n    return 1\n')
        p.AddPairsToPrimaryQueue([(a, WILD)], True, 1)
        self.assertTrue(panelkit.run_until(lambda: self.Emitted('end'), 120))
        self.assertEqual(self.Emitted('end'), [('end',)])
        self.assertTrue(p.QueuesEmpty())
        self.assertEqual((p._fActiveScanNowTriples, p._fPendingScanNowTriples), (set(), set()))
        for loc, scope in [(a, ''), (a, 'K|0|'), (a, 'K|0|.go|0|'), (b, ''), (b, 'Base|0|'), (b, 'f|0|')]:
            with self.subTest(loc=loc, scope=scope):
                self.assertIsNotNone(self.cache.GetNestFacts(loc, scope, False))
        self.assertEqual(p._fScanTripleCompletedCount[(a, WILD, P)], 1)
        self.assertEqual(p._fScanTripleCompletedCount[(b, WILD, P)], 1)
        self.assertEqual(p._fScanTripleCompletedCount[(a, WILD, D)], 1)
        self.assertIsNone(p._fIdleProcId)
        self.assertEqual(p._fActiveIdleStart, -1.0)


if __name__ == '__main__':
    import unittest
    unittest.main()
