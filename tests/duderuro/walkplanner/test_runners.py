"""The four scan runners over the real scanners and small files: scanners
kept under their keys across slices, parked while they wait for data,
dropped when their scan ends, and the follow-up scans each result queues."""

import types

from duderuro import nestwalker as nw
from duderuro import spanmemo, walkplanner
from duderuro.analysis import CDuDeruroAnalysis
from trelbase import location
from viewtools import panelkit
from planner_support import D, P, WILD
from scanning_support import SOURCE, CScanItem, ScanningCase, scanner_class

OPTIMIZED_TOO = True

FAR = 1e9


def Keeping(made):
    """A single-scope primary scanner class that keeps its instances in made."""

    class Kept(nw.CSingleScopePrimaryScanner):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            made.append(self)

    return Kept


class PrimarySingleScopeTest(ScanningCase):

    def Run(self, loc, scope_name, priority=0, end_time=FAR):
        """The scope's item run the way the idle loop runs it."""
        return self.planner._DoSingleScan(CScanItem(loc, scope_name, P, priority), end_time)

    def test_follow_ups_by_scope(self):
        # scope -> (instance scope queued, import names asked of the factory)
        cases = [('C', 'C:', set()), ('C.m', 'C:', set()), ('f', None, {'json'}),
                 ('', None, {'os', 'a.b.c', 'a.b', 'a'})]
        for n, (scope, instance, names) in enumerate(cases):
            with self.subTest(scope=scope):
                loc = self.File('s%d' % n, SOURCE)
                asked = self.RecordFactory()
                self.assertIs(self.Run(loc, scope), False)
                self.assertEqual(self.planner._CWalkPlanner__fActivePrimarySingleNestWalkers, {})
                self.assertEqual(self.Priority(loc, scope, D), 0)
                self.assertEqual(self.Priority(loc, 'C:'), 0 if instance else None)
                self.assertEqual(set().union(*(a[0] for a in asked)), names)
                self.assertTrue(all(a[1] == loc.GetParentDir() for a in asked))
                self.assertEqual(self.cache.finished[-1], (loc, scope, P))
                self.assertEqual(self.planner._fScanTripleCompletedCount[(loc, scope, P)], 1)
                self.assertIn("starting primary scope scan: scope=%r, file=%r" % (scope, loc), self.lines)
                self.assertIn("finished primary scope scan: scope=%r, file=%r, changed=True" % (scope, loc),
                              self.lines)

    def test_unchanged_record_queues_nothing(self):
        loc = self.File('same', SOURCE)
        self.Run(loc, 'C')
        self.planner.FlushQueue()
        made = []
        with scanner_class('CSingleScopePrimaryScanner', Keeping(made)):
            self.assertIs(self.Run(loc, 'C'), False)
        self.assertEqual(self.planner.GetStatus().queue_status_list, [])
        self.assertTrue(made[0].destroyed())
        self.assertEqual(self.lines[-1], "finished primary scope scan: scope='C', file=%r, changed=False" % loc)

    def test_instance_scope_builds_without_a_scanner(self):
        loc = self.File('inst', SOURCE)
        item = CScanItem(loc, 'C:', P, 1)
        self.assertIs(self.planner._CWalkPlanner__DoPrimarySingleScopeScan(item, 50.0), False)
        self.assertEqual(self.planner.built, [(loc, 'C:', 50.0)])
        self.assertEqual(self.planner._CWalkPlanner__fActivePrimarySingleNestWalkers, {})
        self.assertEqual(self.lines, [])

    def test_scanner_arguments_and_the_analysis_brought_up_to_date(self):
        loc = self.File('args', SOURCE)
        ana = self.singletons().fCacheMgr.GetAnalysis(loc, True)
        before = ana.fUpdateCount
        seen = []

        class Recording(nw.CSingleScopePrimaryScanner):
            def __init__(self, *args, **kwargs):
                seen.append((args, dict(kwargs)))
                super().__init__(*args, **kwargs)

        with scanner_class('CSingleScopePrimaryScanner', Recording):
            self.Run(loc, 'f')
        (args, kwargs), = seen
        self.assertEqual(args, (loc, 'f'))
        self.assertEqual(set(kwargs), {'incomplete_scope_set', 'log'})
        self.assertIs(kwargs['incomplete_scope_set'], self.planner._fIncompleteScansByLoc[loc])
        self.assertIs(kwargs['log'], self.planner.fLog)
        self.assertGreater(ana.fUpdateCount, before)

    def test_import_terms_of_the_new_record(self):
        # info bytes of one name -> import names asked
        cases = [(b':pp.q;:n1;:fr.s t', {'p.q', 'r.s.t', 'r.s', 'r'}),
                 (b":p'x;y'", {"'x;y'"}),
                 (b':n(a;b);:c(x)', set())]
        for equivs, names in cases:
            with self.subTest(equivs=equivs):
                loc = self.File('imp', 'x = 1\n')
                record = types.SimpleNamespace(type_equivs={'x': equivs, 'z': b':n2'})

                class Scripted(nw.CSingleScopePrimaryScanner):
                    fInfo = record
                    fScopeDef = None

                    def Scan(self, end_time):
                        return nw.kFinishedScanning

                    def SaveToInfoCache(self, can_write=False):
                        return True

                asked = self.RecordFactory()
                with scanner_class('CSingleScopePrimaryScanner', Scripted):
                    self.assertIs(self.Run(loc, ''), False)
                self.assertEqual(set().union(*(a[0] for a in asked)), names)

    def test_a_missing_file(self):
        loc = self.Loc('missing')
        made = []
        with scanner_class('CSingleScopePrimaryScanner', Keeping(made)):
            self.assertIs(self.Run(loc, ''), False)
        self.assertTrue(made[0].fFileDoesntExist)
        self.assertTrue(made[0].destroyed())
        self.assertEqual(self.planner._CWalkPlanner__fActivePrimarySingleNestWalkers, {})

    def test_timed_out_then_resumed(self):
        loc = self.File('slow', SOURCE)
        clock = self.StepClock()
        item = CScanItem(loc, 'C', P, 1)
        run = self.planner._CWalkPlanner__DoPrimarySingleScopeScan
        self.assertIs(run(item, clock.now + 0.0015), True)
        walkers = self.planner._CWalkPlanner__fActivePrimarySingleNestWalkers
        scanner = walkers[(loc, 'C')]
        for _ in range(1000):
            if not run(item, clock.now + 0.0015):
                break
            self.assertIs(walkers[(loc, 'C')], scanner)
        self.assertEqual(walkers, {})
        self.assertTrue(scanner.destroyed())
        self.assertEqual(sum(1 for line in self.lines if line.startswith('starting primary scope scan')), 1)

    def test_waiting_for_data_parks_then_resumes(self):
        loc = location.CreateFromUrl('remote://host/pkg/wait.py')
        cache_mgr = self.singletons().fCacheMgr
        lines = spanmemo.CStmtSpanCache(cache_mgr, loc, 300)
        cache_mgr.RegisterAnalysis(CDuDeruroAnalysis(loc, lline_cache=lines))
        self.planner.AddPairsToPrimaryQueue([(loc, 'f')], True, 1)
        item = self.queue.First()
        run = self.planner._CWalkPlanner__DoPrimarySingleScopeScan
        self.assertIs(run(item, FAR), True)
        scanner = self.planner._CWalkPlanner__fActivePrimarySingleNestWalkers[(loc, 'f')]
        self.assertEqual(self.planner.parked, [(scanner, item)])
        self.assertEqual((self.queue.GetWaitingCount(), self.queue.First().loc), (1, None))
        lines.DeliverText(SOURCE)
        self.assertEqual((self.queue.GetWaitingCount(), self.queue.First()), (0, item))
        self.assertIs(run(item, FAR), False)
        self.assertTrue(scanner.destroyed())
        self.assertEqual(self.lines[-1], "finished primary scope scan: scope='f', file=%r, changed=True" % loc)

    def singletons(self):
        return walkplanner.singleton.GetSingletons()


class PrimaryWholeFileTest(ScanningCase):

    def Run(self, loc, priority=0, end_time=FAR):
        return self.planner._DoSingleScan(CScanItem(loc, WILD, P, priority), end_time)

    def test_finished_file_and_its_follow_ups(self):
        stub = self.Other('lib.pyi', 'def g() -> int: ...\n')
        loc = self.File('lib', SOURCE)
        self.mgr.fAnalysisFactory.SetSecondaryLocations(loc, [stub])
        self.File('json/__init__', 'x = 1\n')
        self.assertIs(self.Run(loc), False)
        self.assertEqual(self.planner._CWalkPlanner__fActivePrimaryWholeFileScanners, {})
        self.assertEqual((self.Priority(stub, WILD), self.Priority(loc, WILD, D)), (0, 0))
        self.assertEqual(self.Priority(self.Loc('json/__init__'), WILD), 0)
        self.assertIn(('GetAllImports', [loc]), self.cache.questions)
        self.assertEqual([line for line in self.lines if 'whole file' in line],
                         ['Starting primary whole file scan: %r' % loc, 'Finished primary whole file scan: %r' % loc])
        self.assertIsNotNone(self.cache.GetNestFacts(loc, 'C|0|', False))

    def test_incomplete_sets_after_the_scan(self):
        # scope names left in the set before the scan -> entry kept
        for left, kept in [((), False), (('elsewhere',), True)]:
            with self.subTest(left=left):
                loc = self.File('inc%d' % len(left), 'x = 1\n')
                self.planner._fIncompleteScansByLoc[loc].update(left)
                self.Run(loc)
                self.assertEqual(loc in self.planner._fIncompleteScansByLoc, kept)

    def test_no_imports_and_no_secondary_files(self):
        loc = self.File('plain', 'x = 1\n')
        asked = self.RecordFactory()
        self.Run(loc, 2)
        self.assertEqual(asked, [])
        self.assertIn(('GetAllImports', [loc]), self.cache.questions)
        rows = [(r.scan_name, r.priority, r.file_count) for r in self.planner.GetStatus().queue_status_list]
        self.assertEqual(rows, [(D, 2, 1)])

    def test_abandoned_when_the_file_changes_between_slices(self):
        loc = self.File('moving', SOURCE)
        cache_mgr = walkplanner.singleton.GetSingletons().fCacheMgr
        ana = CDuDeruroAnalysis(loc, lline_cache=spanmemo.CStmtSpanCache(cache_mgr, loc, 300))
        cache_mgr.RegisterAnalysis(ana)
        self.planner._fIncompleteScansByLoc[loc]
        clock = self.StepClock()
        self.assertIs(self.Run(loc, 1, clock.now + 0.0025), True)
        scanner = self.planner._CWalkPlanner__fActivePrimaryWholeFileScanners[loc]
        ana.fLogicalCache.ReplaceText(SOURCE + 'g = 1\n')
        self.assertIs(self.Run(loc, 1, FAR), False)
        self.assertTrue(scanner.destroyed())
        self.assertEqual(self.planner._CWalkPlanner__fActivePrimaryWholeFileScanners, {})
        self.assertEqual(self.planner.GetStatus().queue_status_list, [])
        self.assertIn(loc, self.planner._fIncompleteScansByLoc)
        self.assertNotIn(('GetAllImports', [loc]), self.cache.questions)
        self.assertEqual(self.lines[-1], 'Finished primary whole file scan: %r' % loc)

    def test_waiting_file_is_parked(self):
        loc = location.CreateFromUrl('remote://host/pkg/later.py')
        cache_mgr = walkplanner.singleton.GetSingletons().fCacheMgr
        lines = spanmemo.CStmtSpanCache(cache_mgr, loc, 300)
        cache_mgr.RegisterAnalysis(CDuDeruroAnalysis(loc, lline_cache=lines))
        item = CScanItem(loc, WILD, P, 1)
        self.queue.AddScanPairs([(loc, WILD)], P, 1)
        self.assertIs(self.planner._DoSingleScan(item, FAR), True)
        scanner = self.planner._CWalkPlanner__fActivePrimaryWholeFileScanners[loc]
        self.assertEqual(self.planner.parked, [(scanner, item)])
        self.assertEqual(self.cache.finished, [])
        lines.DeliverText(SOURCE)
        self.assertIs(self.planner._DoSingleScan(item, FAR), False)
        self.assertEqual(self.cache.finished, [(loc, WILD, P)])


class SecondaryTest(ScanningCase):

    def test_unwanted_files_make_no_scanner(self):
        stub = self.Other('typed.pyi', 'def g() -> int: ...\n')
        site = self.File('site-packages/vendor', 'def g():\n    return 1\n')
        made = []

        class Never(nw.CWholeFileSecondaryScanner):
            def __init__(self, *args):
                made.append(args)

        class NeverSingle(nw.CSingleScopeSecondaryScanner):
            def __init__(self, *args):
                made.append(args)

        p = self.planner
        with scanner_class('CWholeFileSecondaryScanner', Never), \
                scanner_class('CSingleScopeSecondaryScanner', NeverSingle):
            for loc in (stub, site, self.memo.GetBuiltinLoc()):
                with self.subTest(loc=loc):
                    self.assertFalse(self.memo.WantDerivedInfo(loc))
                    self.assertIs(p._CWalkPlanner__DoSecondaryWholeFileScan(CScanItem(loc, WILD, D, 1), FAR), False)
                    self.assertIs(p._CWalkPlanner__DoSecondarySingleScopeScan(loc, 'g|0|', FAR), False)
            loc = self.File('norecord', 'x = 1\n')
            self.assertIs(p._CWalkPlanner__DoSecondarySingleScopeScan(loc, 'nothing', FAR), False)
        self.assertEqual(made, [])

    def test_states_of_the_single_scope_derived_scan(self):
        loc = self.File('derived', SOURCE)
        self.planner._DoSingleScan(CScanItem(loc, WILD, P, 1), FAR)
        seen = []
        states = [nw.kTimedOut, nw.kReadyToScan, nw.kWaitingForData, nw.kFinishedScanning]

        class Scripted(nw.CSingleScopeSecondaryScanner):
            def __init__(self, *args):
                seen.append(args)
                super().__init__(*args)

            def Scan(self, end_time):
                return states.pop(0)

        run = self.planner._CWalkPlanner__DoSecondarySingleScopeScan
        walkers = self.planner._CWalkPlanner__fActiveSecondarySingleNestWalkers
        with scanner_class('CSingleScopeSecondaryScanner', Scripted):
            for expected in (True, True, True, False):
                self.assertIs(run(loc, 'f|0|', FAR), expected)
                self.assertEqual(len(seen), 1)
        (record, log, shared, mgr), = seen
        self.assertEqual((record.key.for_scope, log, shared, mgr), ('f|0|', self.planner.fLog, None, self.mgr))
        self.assertEqual(walkers, {})
        self.assertEqual(self.lines.count('Starting secondary whole file scan: %r' % loc), 0)

    def test_whole_file_derived_scan_runs_to_its_end(self):
        loc = self.File('wholederived', SOURCE)
        self.planner._DoSingleScan(CScanItem(loc, WILD, P, 1), FAR)
        self.planner.FlushQueue()
        clock = self.StepClock()
        item = CScanItem(loc, WILD, D, 1)
        scanners = self.planner._CWalkPlanner__fActiveSecondaryWholeFileScanners
        first = None
        for _ in range(10000):
            if not self.planner._DoSingleScan(item, clock.now + 0.01):
                break
            first = first or scanners[loc]
            self.assertIs(scanners[loc], first)
        self.assertEqual(scanners, {})
        self.assertEqual([line for line in self.lines if 'secondary whole file' in line],
                         ['Starting secondary whole file scan: %r' % loc, 'Finished secondary whole file scan: %r' % loc])
        self.assertEqual(self.cache.finished[-1], (loc, WILD, D))
        self.assertEqual(self.planner._fScanTripleCompletedCount[(loc, WILD, D)], 1)

    def test_needed_scans_go_to_the_running_whole_file_scanner_first(self):
        a = self.File('a', SOURCE)
        b = self.File('b', SOURCE)
        for loc in (a, b):
            self.planner._DoSingleScan(CScanItem(loc, WILD, P, 1), FAR)
        self.planner.FlushQueue()
        cache = self.cache
        taken = []

        class Offered(nw.CWholeFileSecondaryScanner):
            def Scan(self, end_time):
                state = super().Scan(end_time)
                cache.emit('needs-scan-added', cache, {(a, 'f|0|', D), (b, 'f|0|', D), (a, 'C|0|', P)}, None)
                return state

            def FilterNeedsScan(self, needs_scan):
                rest = super().FilterNeedsScan(needs_scan)
                taken.append(set(needs_scan) - set(rest))
                return rest

        with scanner_class('CWholeFileSecondaryScanner', Offered):
            self.planner._DoSingleScan(CScanItem(a, WILD, D, 0), FAR)
        self.assertEqual(taken, [{(a, 'f|0|', D)}])
        self.assertEqual((self.Priority(a, 'f|0|', D), self.Priority(b, 'f|0|', D)), (None, 0))
        self.assertEqual(self.Priority(a, 'C|0|'), 0)

    def test_needed_scans_of_other_running_scans_take_their_priority(self):
        a = self.File('a', SOURCE)
        cache = self.cache

        class Emitting(nw.CSingleScopePrimaryScanner):
            def Scan(self, end_time):
                cache.emit('needs-scan-added', cache, {(a, 'g', D), (a, 'h', P)}, None)
                return super().Scan(end_time)

        with scanner_class('CSingleScopePrimaryScanner', Emitting):
            self.planner._DoSingleScan(CScanItem(a, 'f', P, 0), FAR)
        self.assertEqual((self.Priority(a, 'g', D), self.Priority(a, 'h')), (0, 0))
        self.assertIsNone(self.planner.fActiveScanItem)
        cache.emit('needs-scan-added', cache, {(a, 'k', P)}, None)
        self.assertEqual(self.Priority(a, 'k'), 1)


class PastEndTimeTest(ScanningCase):

    def test_every_runner_times_out_and_keeps_its_scanner(self):
        loc = self.File('past', SOURCE)
        self.planner._DoSingleScan(CScanItem(loc, WILD, P, 1), FAR)
        self.planner.FlushQueue()
        p = self.planner
        past = panelkit.clock() - 1.0
        # runner -> its dictionary and key
        cases = [(lambda: p._CWalkPlanner__DoPrimarySingleScopeScan(CScanItem(loc, 'f', P, 1), past),
                  p._CWalkPlanner__fActivePrimarySingleNestWalkers, (loc, 'f')),
                 (lambda: p._CWalkPlanner__DoPrimaryWholeFileScan(CScanItem(loc, WILD, P, 1), past),
                  p._CWalkPlanner__fActivePrimaryWholeFileScanners, loc),
                 (lambda: p._CWalkPlanner__DoSecondaryWholeFileScan(CScanItem(loc, WILD, D, 1), past),
                  p._CWalkPlanner__fActiveSecondaryWholeFileScanners, loc)]
        for run, scanners, key in cases:
            with self.subTest(key=key):
                self.assertIs(run(), True)
                kept = scanners[key]
                self.assertIs(run(), True)
                self.assertIs(scanners[key], kept)
                self.assertFalse(kept.destroyed())
        self.assertEqual(self.planner.GetStatus().queue_status_list, [])

    def test_nested_derived_scan_of_a_scope_under_way(self):
        loc = self.File('nested', SOURCE)
        self.planner._DoSingleScan(CScanItem(loc, WILD, P, 1), FAR)
        run = self.planner._CWalkPlanner__DoSecondarySingleScopeScan
        walkers = self.planner._CWalkPlanner__fActiveSecondarySingleNestWalkers
        nested = []

        class Reentered(nw.CSingleScopeSecondaryScanner):
            inside = False

            def Scan(self, end_time):
                if self.inside:
                    return nw.kTimedOut
                self.inside = True
                try:
                    nested.append((run(loc, 'f|0|', end_time), walkers[(loc, 'f|0|')] is self))
                    return super().Scan(end_time)
                finally:
                    self.inside = False

        with scanner_class('CSingleScopeSecondaryScanner', Reentered):
            self.assertIs(run(loc, 'f|0|', FAR), False)
        self.assertEqual(nested, [(True, True)])
        self.assertEqual(walkers, {})


class ArgumentsTest(ScanningCase):

    def test_python_face(self):
        p = self.planner
        loc = self.File('face', SOURCE)
        item = CScanItem(loc, 'f', P, 1)
        self.assertIs(p._CWalkPlanner__DoPrimarySingleScopeScan(scan_item=item, end_time=FAR), False)
        self.assertIs(p._CWalkPlanner__DoSecondarySingleScopeScan(loc=loc, scope_name='none', end_time=1), False)
        bad = [(p._CWalkPlanner__DoPrimarySingleScopeScan, (item, 'soon')),
               (p._CWalkPlanner__DoPrimaryWholeFileScan, (item,)),
               (p._CWalkPlanner__DoSecondaryWholeFileScan, (item, 1.0, 2)),
               (p._CWalkPlanner__DoSecondarySingleScopeScan, (loc, 'f', None))]
        for op, args in bad:
            with self.subTest(op=op.__name__, args=args), self.assertRaises(TypeError):
                op(*args)

    def test_a_failing_scanner_stays_registered(self):
        loc = self.File('fails', SOURCE)
        calls = []

        class Failing(nw.CSingleScopePrimaryScanner):
            def Scan(self, end_time):
                calls.append(self)
                if len(calls) == 1:
                    raise RuntimeError('scan failed')
                return super().Scan(end_time)

        item = CScanItem(loc, 'f', P, 1)
        with scanner_class('CSingleScopePrimaryScanner', Failing):
            with self.assertRaises(RuntimeError):
                self.planner._DoSingleScan(item, FAR)
            self.assertIsNone(self.planner.fActiveScanItem)
            self.assertIs(self.planner._CWalkPlanner__fActivePrimarySingleNestWalkers[(loc, 'f')], calls[0])
            self.assertIs(self.planner._DoSingleScan(item, FAR), False)
        self.assertIs(calls[1], calls[0])

    def test_scanner_class_must_be_a_scanner(self):
        loc = self.File('notscanner', SOURCE)

        class NotScanner:
            def __init__(self, *args, **kwargs):
                pass

        with scanner_class('CWholeFilePrimaryScanner', NotScanner):
            with self.assertRaises(TypeError):
                self.planner._DoSingleScan(CScanItem(loc, WILD, P, 1), FAR)


if __name__ == '__main__':
    import unittest
    unittest.main()
