"""A scanner that waits for data parks its scan until its next state
change, whatever the new state, once; and the scopes whose last primary
scan was incomplete are queued again when the line under edit moves,
except the scope holding that line."""

import unittest

import singleton
from duderuro import nestwalker as nw
from duderuro import walkplanner
from onrequest_support import P, OnRequestCase

OPTIMIZED_TOO = True

LINES = 'def f(a):\n    return a\n'


class WaitingTest(OnRequestCase):

    def setUp(self):
        OnRequestCase.setUp(self)
        self.loc, self.lines = self.Remote('waiting.py')
        self.item = walkplanner.CScanItem(self.loc, 'f|0|', P, 1)
        self.queue.AddScanPairs([(self.loc, 'f|0|')], P, 1)
        self.scanner = nw.CSingleScopePrimaryScanner(self.loc, 'f|0|')
        self.addCleanup(self.scanner.destroy)
        self.assertIs(self.scanner.Scan(self.Later()), nw.kWaitingForData)

    def Parked(self):
        return self.queue.GetWaitingCount(), self.Queued(self.loc, 'f|0|')

    def test_the_first_state_change_returns_the_scan_once(self):
        p = self.planner
        # how the scanner's state changes first
        changes = [lambda: self.lines.DeliverText(LINES), lambda: self.scanner._SetScanState(nw.kScanAbandoned),
                   lambda: self.scanner._SetScanState(nw.kFinishedScanning)]
        for i, change in enumerate(changes):
            with self.subTest(change=i):
                if i:
                    self.tearDown()
                    self.setUp()
                    p = self.planner
                p._CancelIdle()
                self.assertIsNone(p._WaitForScannerToBeReady(self.scanner, self.item))
                self.assertEqual(self.Parked(), (1, None))
                self.assertTrue(self.queue.Empty(False))
                change()
                self.assertEqual(self.Parked(), (0, 1))
                self.assertIsNotNone(p._fIdleProcId)
                # a second change finds no handler: the scan stays where it is
                self.queue.ScanCompleted(self.item)
                p._CancelIdle()
                self.scanner._SetScanState(nw.kReadyToScan)
                self.scanner._SetScanState(nw.kTimedOut)
                self.assertEqual(self.Parked(), (0, None))
                self.assertIsNone(p._fIdleProcId)

    def test_the_primary_runner_parks_and_resumes_through_it(self):
        p = self.planner
        run = p._CWalkPlanner__DoPrimarySingleScopeScan
        self.queue.ScanCompleted(self.item)
        self.queue.AddScanPairs([(self.loc, 'f|0|')], P, 1)
        self.assertIs(run(self.item, self.Later()), True)
        self.assertEqual(self.Parked(), (1, None))
        self.lines.DeliverText(LINES)
        self.assertEqual(self.Parked(), (0, 1))
        self.assertIs(run(self.item, self.Later()), False)
        self.assertEqual(self.Record(self.loc, 'f|0|').type_equivs['a'], b':a0;:n-1;:g0')

    def test_a_destroyed_planner_drops_the_wait(self):
        p = self.planner
        p._WaitForScannerToBeReady(self.scanner, self.item)
        p.destroy()
        self.lines.DeliverText(LINES)
        self.assertIs(self.scanner.fScanState, nw.kReadyToScan)
        # no handler ran: the scan stays parked in the destroyed queue
        self.assertEqual(self.Parked(), (1, None))

    def test_bad_arguments(self):
        p = self.planner
        cases = [((self.scanner, 'item'), AttributeError), ((object(), self.item), TypeError),
                 ((None, self.item), TypeError), ((self.scanner,), TypeError)]
        for args, error in cases:
            with self.subTest(args=args), self.assertRaises(error):
                p._WaitForScannerToBeReady(*args)
            # nothing is parked without a scanner to report
            self.assertEqual(self.Parked(), (0, 1))


class EditLineTest(OnRequestCase):

    def setUp(self):
        OnRequestCase.setUp(self)
        self.a = self.Source('a')
        self.ana = singleton.GetSingletons().fCacheMgr.GetAnalysis(self.a, True)
        self.assertTrue(self.ana.UpdateFromCache())
        self.planner._fLastScanCompleted[self.a] = {('f|0|', P): 1.0}

    def test_incomplete_scopes_queued_again(self):
        p = self.planner
        every = ['', 'C|0|.m|0|', 'f|0|']
        # (incomplete scopes or None, line under edit) -> scopes queued
        cases = [(None, 9, []), (None, -1, []), (set(), -1, []), ({'f|0|'}, 9, []),
                 (set(every), -1, every), (set(every), 9, ['', 'C|0|.m|0|']), (set(every), 5, ['', 'f|0|']),
                 ({'C|0|'}, 3, []), ({'C|0|'}, 1, ['C|0|'])]
        for incomplete, lineno, queued in cases:
            with self.subTest(incomplete=incomplete, lineno=lineno):
                self.queue.Clear()
                p.calls.clear()
                p._fIncompleteScansByLoc.clear()
                p._fLastScanCompleted[self.a] = {('f|0|', P): 1.0}
                if incomplete is not None:
                    p._fIncompleteScansByLoc[self.a] = set(incomplete)
                self.assertIsNone(p._CB_ActiveEditLinenoChanged(self.ana, lineno))
                self.assertEqual(sorted(s for s in every + ['C|0|'] if self.Queued(self.a, s) is not None), queued)
                self.assertEqual(all(self.Queued(self.a, s) == 1 for s in queued), True)
                self.assertEqual(self.a in p._fLastScanCompleted, not queued)
                self.assertEqual(self.a in p._fIncompleteScansByLoc, incomplete is not None)
                calls = p.Calls('AddPairsToPrimaryQueue')
                self.assertEqual(len(calls), int(bool(queued)))
                if queued:
                    pairs, first, priority = calls[0]
                    self.assertEqual((sorted(s for _, s in pairs), first, priority),
                                     (queued, True, walkplanner.kInteractivePriority))

    def test_the_signal_of_the_analysis(self):
        p = self.planner
        p._fIncompleteScansByLoc[self.a] = {'', 'f|0|'}
        self.ana.SetActiveEditLineno(9)
        self.assertEqual((self.Queued(self.a, ''), self.Queued(self.a, 'f|0|')), (1, None))
        self.assertNotIn(self.a, p._fLastScanCompleted)


if __name__ == '__main__':
    unittest.main()
