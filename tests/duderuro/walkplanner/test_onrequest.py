"""Scans on request: the needed scans run now within a budget on one
virtual clock, the claims they make and give back (also on failure and
when called again from inside a scan), one scope scanned now by the real
primary scanner through each of its outcomes, and the derived scan's
queue entry."""

import unittest

from duderuro import nestwalker as nw
from onrequest_support import D, P, WILD, OnRequestCase, scanners_recorded

OPTIMIZED_TOO = True


class ScanDictNowCase(OnRequestCase):

    def setUp(self):
        OnRequestCase.setUp(self)
        self.a = self.Source('a')
        self.triples = [(self.a, 'f|0|', P), (self.a, 'C|0|', P), (self.a, '', P)]

    def Sets(self):
        p = self.planner
        return set(p._fActiveScanNowTriples), set(p._fPendingScanNowTriples)

    def Scanned(self):
        return [(args[0], args[1]) for args in self.planner.Calls('TryToScanNow')]


class NothingScannedTest(ScanDictNowCase):

    def test_sets_without_primary_triples(self):
        a, b = self.a, self.Source('b')
        # needed scans -> pairs handed to the secondary queue, one call each
        cases = [(set(), []), ([], []), (frozenset(), []),
                 ([(a, 'f|0|', D), (b, 'g|0|', D)], [[(a, 'f|0|')], [(b, 'g|0|')]]),
                 ([(a, 'f|0|', ':other')], [[(a, 'f|0|')]])]
        for needs, secondary in cases:
            with self.subTest(needs=needs):
                self.planner.calls.clear()
                self.assertIs(self.planner.TryToScanDictNow(a, 'f|0|', needs, self.Later()), False)
                self.assertEqual([args[0] for args in self.planner.Calls('AddPairsToSecondaryQueue')], secondary)
                self.assertEqual(self.Scanned(), [])
                self.assertEqual(self.planner.Calls('AddNeedsScanSetToQueues'), [])
                self.assertEqual(self.Sets(), (set(), set()))
        self.assertEqual(self.Queued(b, 'g|0|', D), 1)
        self.assertIsNone(self.Record(a, 'f|0|'))

    def test_bad_needed_scans(self):
        a = self.a
        cases = [([(a, 'g|0|', D), (a, 'f|0|')], ValueError), ([(a, 'f|0|', P), (a, 'g|0|', P, 1)], ValueError),
                 (5, TypeError), ([(a, 'f|0|', P), 7], TypeError)]
        for needs, error in cases:
            with self.subTest(needs=needs), self.assertRaises(error):
                self.planner.TryToScanDictNow(a, '', needs, self.Later())
            self.assertEqual(self.Scanned(), [])
            self.assertEqual(self.Sets(), (set(), set()))
        # the derived pair met before the bad triple stays queued
        self.assertEqual(self.Queued(a, 'g|0|', D), 1)
        for end_time in ('soon', None):
            with self.assertRaises(TypeError):
                self.planner.TryToScanDictNow(a, '', self.triples, end_time)


class InTimeTest(ScanDictNowCase):

    def test_every_claim_scanned_in_time(self):
        p = self.planner
        for t in self.triples:
            self.queue.AddScanPairs([t[:2]], P, 2)
        self.assertIs(p.TryToScanDictNow(self.a, 'f|0|', self.triples, self.Later()), True)
        self.assertEqual(self.Scanned(), [t[:2] for t in self.triples])
        self.assertEqual([args[2] for args in p.Calls('TryToScanNow')], [[P]] * 3)
        self.assertEqual(p.Calls('AddNeedsScanSetToQueues'), [])
        self.assertEqual(self.Sets(), (set(), set()))
        for loc, scope, _ in self.triples:
            self.assertIsNotNone(self.Record(loc, scope), scope)
            self.assertIsNone(self.Queued(loc, scope), scope)
        self.assertLessEqual({'x', 'm', 'n'}, set(self.Record(self.a, 'C|0|').type_equivs))

    def test_primary_and_derived_triples_mixed(self):
        p = self.planner
        needs = [(self.a, 'f|0|', D), (self.a, 'f|0|', P), (self.a, 'C|0|', D)]
        self.assertIs(p.TryToScanDictNow(self.a, 'f|0|', needs, self.Later()), True)
        self.assertEqual(self.Scanned(), [(self.a, 'f|0|')])
        self.assertEqual([args[0] for args in p.Calls('AddPairsToSecondaryQueue')],
                         [[(self.a, 'f|0|')], [(self.a, 'C|0|')]])
        self.assertEqual(self.Queued(self.a, 'C|0|', D), 1)


class OutOfTimeTest(ScanDictNowCase):

    def test_the_clock_passes_the_end_time(self):
        # scans after which the clock is past the end time (0: before the
        # first) -> scans run
        for late_after, runs in [(0, 1), (1, 1), (2, 2), (3, 3)]:
            with self.subTest(late_after=late_after):
                self.tearDown()
                self.setUp()
                p = self.planner
                end_time = self.Later()
                if late_after == 0:
                    self.clock.now = end_time + 1.0

                def Jump(late_after=late_after, end_time=end_time):
                    if len(p.Calls('TryToScanNow')) == late_after:
                        self.clock.now = end_time + 1.0

                p.after_scan = Jump
                self.assertIs(p.TryToScanDictNow(self.a, '', self.triples, end_time), False)
                self.assertEqual(len(self.Scanned()), runs)
                # every claim not finished in time, the last one scanned included
                self.assertEqual(p.Calls('AddNeedsScanSetToQueues'), [set(self.triples[runs - 1:])])
                self.assertEqual(self.Sets(), (set(), set()))
                self.assertEqual(self.Queued(self.a, WILD), 1)
                self.assertEqual(self.Record(self.a, 'f|0|') is None, late_after == 0)


class FailureTest(ScanDictNowCase):

    def test_an_exception_gives_the_claims_back(self):
        p = self.planner
        outside = (self.Source('b'), 'g|0|', P)
        p._fPendingScanNowTriples.add(outside)

        def Fail(loc, scope, names):
            if scope == 'C|0|':
                raise RuntimeError('scan failed')

        p.during_scan = Fail
        with self.assertRaisesRegex(RuntimeError, 'scan failed'):
            p.TryToScanDictNow(self.a, '', self.triples + [outside], self.Later())
        self.assertEqual(self.Scanned(), [(self.a, 'f|0|'), (self.a, 'C|0|')])
        # what this call claimed is released; the claim made before it stays
        self.assertEqual(self.Sets(), (set(), {outside}))
        self.assertEqual(p.Calls('AddNeedsScanSetToQueues'), [set(self.triples[1:]) | {outside}])
        self.assertIsNotNone(self.Record(self.a, 'f|0|'))
        self.assertEqual(self.Queued(self.a, WILD), 1)

    def test_a_failing_scanner_is_destroyed_and_the_claims_given_back(self):
        p = self.planner
        with scanners_recorded([KeyError]) as made:
            with self.assertRaises(KeyError):
                p.TryToScanDictNow(self.a, '', self.triples[:1], self.Later())
        self.assertEqual(len(made), 1)
        self.assertTrue(made[0][0].destroyed())
        self.assertEqual(self.Sets(), (set(), set()))
        self.assertEqual(p.Calls('AddNeedsScanSetToQueues'), [set(self.triples[:1])])


class ReentranceTest(ScanDictNowCase):

    def test_a_nested_call_skips_active_claims_and_takes_pending_ones(self):
        p = self.planner
        t1, t2, t3 = self.triples
        seen = {}

        def Nested(loc, scope, names):
            if scope == 'f|0|' and 'nested' not in seen:
                seen['sets'] = self.Sets()
                seen['nested'] = p.TryToScanDictNow(loc, scope, [t1, t2], self.Later())

        p.during_scan = Nested
        self.assertIs(p.TryToScanDictNow(self.a, '', [t1, t2, t3], self.Later()), True)
        self.assertEqual(seen['sets'], ({t1}, {t1, t2, t3}))
        self.assertIs(seen['nested'], True)
        # (scope, nesting depth): t2 is scanned by the nested call only
        self.assertEqual([(args[1], args[3]) for args in p.Calls('TryToScanNow')],
                         [('f|0|', 0), ('C|0|', 1), ('', 0)])
        # the nested call queues nothing; the outer one gives back the claim
        # the nested call took over
        self.assertEqual(p.Calls('AddNeedsScanSetToQueues'), [{t2}])
        self.assertEqual(self.Sets(), (set(), set()))
        for loc, scope, _ in self.triples:
            self.assertIsNotNone(self.Record(loc, scope))


class ScanNowTest(OnRequestCase):

    def setUp(self):
        OnRequestCase.setUp(self)
        self.a = self.Source('a')

    def test_scan_name_lists(self):
        p = self.planner
        # (scan names, do_secondary) -> primary scanned, derived scan run
        cases = [(None, True, True, True), ([P], True, True, False), ([D], False, False, True),
                 ((P, D), False, True, True), ([], True, False, False), ([':other'], True, False, False)]
        for i, (names, do_secondary, primary, derived) in enumerate(cases):
            scope = 'f|0|' if i % 2 else 'C|0|'
            with self.subTest(names=names, do_secondary=do_secondary):
                p.calls.clear()
                with scanners_recorded() as made:
                    self.assertIsNone(p.TryToScanNow(self.a, scope, names, self.Later(), do_secondary))
                self.assertEqual(len(made), int(primary))
                self.assertEqual(p.Calls('DoSecondarySingleScopeScan'),
                                 [(self.a, scope, self.clock.now + 60.0)] if derived else [])
                self.assertTrue(all(s.destroyed() for s, _, _ in made))

    def test_primary_outcomes(self):
        p = self.planner
        remote, _ = self.Remote('waiting.py')
        missing = self.Missing('gone')
        # (loc, scope, script, end in the past) -> (result, record stored,
        # primary queued afterwards, derived scan run)
        cases = [(missing, 'f|0|', [], False, (False, None, None), False, False, False),
                 (remote, 'f|0|', [], False, (True, None, None), False, True, False),
                 (self.a, 'f|0|', [], False, None, True, False, True),
                 (self.a, 'C|0|', [], True, None, False, False, True),
                 (self.a, '', [nw.kScanAbandoned], False, None, False, False, True),
                 (self.a, 'C|0|.m|0|', [nw.kReadyToScan], False, None, False, False, True)]
        for loc, scope, script, past, result, stored, queued, derived in cases:
            with self.subTest(loc=loc, scope=scope, script=script, past=past):
                p.calls.clear()
                self.queue.AddScanPairs([(loc, scope)], P, 2)
                end_time = self.clock.now - 1.0 if past else self.Later()
                with scanners_recorded(script) as made:
                    self.assertEqual(p.TryToScanNow(loc, scope, None, end_time), result)
                self.assertEqual(len(made), 1)
                scanner, args, kwargs = made[0]
                self.assertTrue(scanner.destroyed())
                self.assertEqual(args, (loc, scope))
                self.assertEqual(set(kwargs), {'incomplete_scope_set', 'log'})
                self.assertIs(kwargs['incomplete_scope_set'], p._fIncompleteScansByLoc[loc])
                self.assertIs(kwargs['log'], p.fLog)
                self.assertEqual(self.Record(loc, scope) is not None, stored)
                self.assertEqual(self.Queued(loc, scope), 1 if queued else None)
                self.assertEqual(len(p.Calls('DoSecondarySingleScopeScan')), int(derived))

    def test_a_scanner_class_that_makes_no_scanner(self):
        made = []

        class NotAScanner:

            def __init__(self, *args, **kwargs):
                self.destroyed = False
                made.append(self)

            def destroy(self):
                self.destroyed = True

        real = nw.CSingleScopePrimaryScanner
        nw.CSingleScopePrimaryScanner = NotAScanner
        self.addCleanup(setattr, nw, 'CSingleScopePrimaryScanner', real)
        with self.assertRaises(TypeError):
            self.planner.TryToScanNow(self.a, 'f|0|', [P], self.Later())
        self.assertEqual([s.destroyed for s in made], [True])

    def test_derived_scan_queue_entry(self):
        p = self.planner
        # answer of the derived scan -> derived triple still queued
        for more, queued in [(True, 1), (False, None)]:
            with self.subTest(more=more):
                self.queue.AddScanPairs([(self.a, 'f|0|')], D, 1)
                p.derived_answers = [more]
                self.assertIsNone(p.TryToScanNow(self.a, 'f|0|', [D], self.Later()))
                self.assertEqual(self.Queued(self.a, 'f|0|', D), queued)

    def test_bad_arguments(self):
        p = self.planner
        cases = [((self.a, 5, None, 1.0), ValueError), ((self.a, 'f|0|', None, 'soon'), TypeError),
                 ((self.a, 'f|0|', 3, 1.0), TypeError), ((self.a,), TypeError)]
        for args, error in cases:
            with self.subTest(args=args), self.assertRaises(error):
                p.TryToScanNow(*args)


if __name__ == '__main__':
    unittest.main()
