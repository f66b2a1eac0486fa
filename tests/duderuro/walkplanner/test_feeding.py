"""How work enters the queue: the needed scans of the info cache, needed
scans on request, and pairs for the primary and the derived scan, with their
priorities, filters and bad input."""

import os

from duderuro import walkplanner
from trelbase import location
from planner_support import D, P, WILD, PlannerCase, RecordingProxy

OPTIMIZED_TOO = True


class FeedingCase(PlannerCase):

    def Priority(self, loc, scope, scan_name):
        return self.queue._FindScanPriority(loc, scope, scan_name)

    def Stub(self, name):
        return location.CreateFromName(os.path.join(self.tmp.name, name + '.pyi'))

    def Installs(self):
        return len(self.kit.Named('idle_add'))


class NeedsScanAddedTest(FeedingCase):

    def test_default_and_explicit_priorities(self):
        p = self.planner
        a, b, c, d, e = (self.Loc(n) for n in 'abcde')
        # (call, location) -> priority it is queued at
        cases = [(lambda: p._CB_NeedsScanAdded(self.cache, {(a, WILD, P)}, None), a, 1),
                 (lambda: p._CB_NeedsScanAdded(self.cache, {(b, WILD, P)}, 0), b, 0),
                 (lambda: p.AddPairsToPrimaryQueue([(c, WILD)]), c, 1),
                 (lambda: p.AddPairsToPrimaryQueue([(d, WILD)], False), d, 2),
                 (lambda: p.AddPairsToPrimaryQueue([(e, WILD)], False, 0), e, 0)]
        for call, loc, priority in cases:
            with self.subTest(loc=loc):
                self.assertIsNone(call())
                self.assertEqual(self.Priority(loc, WILD, P), priority)
        for first, priority in [(True, 1), (False, 2)]:
            loc = self.Loc('sec%d' % priority)
            p.AddPairsToSecondaryQueue([(loc, 'f')], first)
            self.assertEqual(self.Priority(loc, 'f', D), priority)

    def test_empty_or_unwanted_still_schedules(self):
        p = self.planner
        cases = [set(), {(self.Stub('s'), WILD, D)}, {(self.Stub('t'), 'f', D)}]
        for needs in cases:
            with self.subTest(needs=needs):
                p._CancelIdle()
                p._CB_NeedsScanAdded(self.cache, needs, None)
                self.assertTrue(self.queue.Empty())
                self.assertIsNotNone(p._fIdleProcId)

    def test_scan_names_and_scopes_as_given(self):
        p = self.planner
        a, b = self.Loc('a'), self.Loc('b')
        p._CB_NeedsScanAdded(self.cache, {(a, 'f', P), (a, 'g', D), (b, WILD, ':other')}, 2)
        self.assertEqual((self.Priority(a, 'f', P), self.Priority(a, WILD, P), self.Priority(a, 'g', D),
                          self.Priority(b, WILD, ':other')), (2, None, 2, 2))

    def test_signal_of_the_info_cache_is_handled(self):
        a = self.Loc('a')
        self.cache.emit('needs-scan-added', self.cache, {(a, 'f', P)}, None)
        self.assertEqual(self.Priority(a, 'f', P), 1)

    def test_bad_input_queues_nothing(self):
        p = self.planner
        a = self.Loc('a')
        cases = [([(a, 'f', P), (a, 'g')], ValueError), ([(a, 'f', P), (a, 'g', P, 1)], ValueError),
                 ([(a, 'f', P), 5], TypeError), (5, TypeError)]
        for needs, error in cases:
            for call in (lambda: p._CB_NeedsScanAdded(self.cache, needs, None),
                         lambda: p.AddNeedsScanSetToQueues(needs)):
                with self.subTest(needs=needs), self.assertRaises(error):
                    call()
                self.assertTrue(self.queue.Empty())
        for args in [(), (self.cache, set()), (self.cache, set(), None, 1)]:
            with self.assertRaises(TypeError):
                p._CB_NeedsScanAdded(*args)
        self.assertEqual(self.Installs(), 0)


class NeedsScanSetTest(FeedingCase):

    def test_primary_scopes_widen_without_a_buffer(self):
        p = self.planner
        open_loc, closed_loc, derived_loc, other_loc = (self.Loc(n) for n in ('open', 'closed', 'der', 'other'))
        walkplanner.singleton.GetSingletons().fCacheMgr.OpenBuffer(open_loc)
        p.AddNeedsScanSetToQueues([(open_loc, 'f', P), (closed_loc, 'f', P), (derived_loc, 'g', D),
                                   (other_loc, 'h', ':other'), (self.Stub('s'), 'k', D)])
        cases = [((open_loc, 'f', P), 1), ((closed_loc, 'f', P), None), ((closed_loc, WILD, P), 1),
                 ((derived_loc, 'g', D), 1), ((other_loc, 'h', ':other'), None), ((self.Stub('s'), 'k', D), None)]
        for triple, priority in cases:
            with self.subTest(triple=triple[1:]):
                self.assertEqual(self.Priority(*triple), priority)
        self.assertEqual(self.Installs(), 1)

    def test_nothing_known_queues_nothing(self):
        self.planner.AddNeedsScanSetToQueues([(self.Loc('x'), 'h', ':other')])
        self.assertTrue(self.queue.Empty())
        self.assertEqual(self.Installs(), 0)


class PairsTest(FeedingCase):

    def test_primary_whole_files_are_filed_for_the_check(self):
        p = self.planner
        a, b, c = self.Loc('a'), self.Loc('b'), self.Loc('c')
        p.AddPairsToPrimaryQueue([(a, WILD), (b, 'f')])
        p.AddPairsToSecondaryQueue([(c, WILD)])
        self.assertIn(a, self.queue._fWholeFilesToCheck)
        self.assertNotIn(c, self.queue._fWholeFilesToCheck)

    def test_secondary_keeps_wanted_locations_only(self):
        p = self.planner
        a, s = self.Loc('a'), self.Stub('s')
        p.AddPairsToSecondaryQueue([(s, WILD)])
        self.assertEqual((self.Installs(), self.queue.Empty()), (0, True))
        p.AddPairsToSecondaryQueue(iter([(s, WILD), (a, 'f')]))
        self.assertEqual((self.Priority(s, WILD, D), self.Priority(a, 'f', D)), (None, 1))
        self.assertEqual(self.Installs(), 1)

    def test_empty_pairs(self):
        p = self.planner
        p.AddPairsToPrimaryQueue([])
        self.assertEqual((self.Installs(), self.queue.Empty()), (1, True))
        p._CancelIdle()
        self.mgr.fHelperProcessProxy = RecordingProxy(self.log)
        del self.log[:]
        p.AddPairsToPrimaryQueue([])
        self.assertEqual((self.Installs(), self.log), (1, []))

    def test_bad_pairs_queue_and_send_nothing(self):
        p = self.planner
        a = self.Loc('a')
        for proxy in (None, RecordingProxy(self.log)):
            self.mgr.fHelperProcessProxy = proxy
            cases = [([(a, WILD), (a,)], ValueError), ([(a, WILD), (a, WILD, 1)], ValueError),
                     ([(a, WILD), 3], TypeError)]
            for pairs, error in cases:
                with self.subTest(proxy=proxy is not None, pairs=pairs), self.assertRaises(error):
                    p.AddPairsToPrimaryQueue(pairs)
                self.assertTrue(self.queue.Empty())
                self.assertEqual(p._fLocsQueuedInHelper, set())
        for args in [(), ([], True, None, 1)]:
            with self.assertRaises(TypeError):
                p.AddPairsToPrimaryQueue(*args)
            with self.assertRaises(TypeError):
                p.AddPairsToSecondaryQueue(*args)

    def test_a_better_priority_moves_a_queued_scan(self):
        p = self.planner
        a = self.Loc('a')
        p.AddPairsToPrimaryQueue([(a, WILD)], False)
        p.AddPairsToPrimaryQueue([(a, WILD)], False, 1)
        p.AddPairsToPrimaryQueue([(a, WILD)], False)
        self.assertEqual(self.Priority(a, WILD, P), 1)


if __name__ == '__main__':
    import unittest
    unittest.main()
