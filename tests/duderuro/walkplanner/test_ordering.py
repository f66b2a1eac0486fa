"""The per-location map with its counts, stored priorities, single queues in
(priority, order) order, queries, completion counts, Clear and the deferred
location signals."""

import contextlib
import io
import unittest

from duderuro import walkplanner
from viewtools import panelkit
from walkplanner_support import CScanItem, Loc, QueueCase, WILD

OPTIMIZED_TOO = True


class PerLocationMapTest(QueueCase):

    def test_counts_per_scan_name(self):
        A, B = Loc('a'), Loc('b')
        q = self.q
        q._AddScanToPerLocationMap(A, 'f', 'p', 2)
        self.assertEqual(q._fPendingLocationsAdded, {A})
        q._AddScanToPerLocationMap(A, 'g', 'p', 2)
        self.assertEqual(q._fPerScanNameCounts['p'], (2, 1))
        q._AddScanToPerLocationMap(B, 'f', 'p', 2)
        self.assertEqual(q._fPerScanNameCounts['p'], (3, 2))
        self.assertFalse(q._RemoveScanFromPerLocationMap(A, 'f', 'p', 1))
        self.assertEqual(q._fPerScanNameCounts['p'], (3, 2))
        self.assertTrue(q._RemoveScanFromPerLocationMap(B, 'f', 'p', 2))
        self.assertEqual(q._fPerScanNameCounts['p'], (2, 1))
        self.assertEqual(q._fPendingLocationsRemoved, {B})
        q._RemoveScanFromPerLocationMap(A, 'f', 'p', 2)
        q._RemoveScanFromPerLocationMap(A, 'g', 'p', 2)
        self.assertNotIn('p', q._fPerScanNameCounts)
        self.assertEqual(q._fPerLocationInfo, {})

    def test_adding_twice_is_checked_with_assertions(self):
        self.q._AddScanToPerLocationMap(Loc('a'), 'f', 'p', 2)
        if __debug__:
            with self.assertRaises(AssertionError):
                self.q._AddScanToPerLocationMap(Loc('a'), 'f', 'p', 2)
        else:
            self.q._AddScanToPerLocationMap(Loc('a'), 'f', 'p', 2)
            self.assertEqual(self.q._fPerScanNameCounts['p'], (2, 1))

    def test_find_priority_of_ready_and_waiting(self):
        A, B = Loc('a'), Loc('b')
        q = self.q
        q._AddScanToPerLocationMap(A, 'f', 'p', 1)
        q._AddItemsWaitingForInspect(A, [CScanItem(A, 'g', 'p', 2)])
        q._AddItemsWaitingForInspect(B, [CScanItem(B, 'g', 'p', 2)])
        cases = [((A, 'f', 'p'), 1), ((A, 'g', 'p'), None), ((B, 'x', 'other'), 2), ((Loc('c'), 'f', 'p'), None)]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(q._FindScanPriority(*args), want)
        q._SetWholeFileCheckWaitingForInspect(B, 0)
        self.assertEqual(q._FindScanPriority(B, 'g', 'p'), 0)


class SingleQueueOrderTest(QueueCase):

    def test_insertion_in_sorted_place(self):
        q = self.q
        q.SetScansToOrder({'a': 0, 'b': 1, 'c': 2, 'e': 5})
        made = [q._GetSingleQueue(n, p) for n, p in [('a', 1), ('c', 1), ('a', 2)]]
        q._GetSingleQueue('b', 1)
        q._GetSingleQueue('e', 0)
        q._GetSingleQueue('a', 3)
        self.assertIs(q._GetSingleQueue('c', 1), made[1])
        self.assertEqual([(s.fPriority, s.fOrder) for s in q._fOrderedQueues],
                         [(0, 5), (1, 0), (1, 1), (1, 2), (2, 0), (3, 0)])

    def test_scan_names_without_order(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            x = self.q._GetSingleQueue('x', 2)
            y = self.q._GetSingleQueue('y', 2)
        self.assertEqual((x.fOrder, y.fOrder), (0, 0))
        # Two names of one order keep a queue each.
        self.assertIsNot(x, y)
        self.assertEqual(out.getvalue(), 'Scan without order: x\nScan without order: y\n' if __debug__ else '')
        self.assertEqual([s.fScanName for s in self.q._fOrderedQueues], ['x', 'y'])

    def test_set_scans_to_order(self):
        q = self.q
        old = q._GetSingleQueue('s', 2)
        orders = {'s': 0, 'p': 0, 'd': 1}
        q.SetScansToOrder(orders)
        self.assertIs(q._fScansToOrder, orders)
        self.assertEqual(old.fOrder, 2)
        new = q._GetSingleQueue('s', 2)
        self.assertIsNot(new, old)
        self.assertEqual(new.fOrder, 0)
        import collections
        for bad in [collections.OrderedDict(), [], 'x']:
            with self.subTest(bad=type(bad)), self.assertRaises(TypeError):
                q.SetScansToOrder(bad)
        self.assertIs(q._fScansToOrder, orders)

    def test_scans_between_two_names_of_one_order_are_kept_apart(self):
        L = Loc('a')
        self.q.SetScansToOrder({})
        with contextlib.redirect_stdout(io.StringIO()):
            self.q.AddScanPairs([(L, 'f')], 'x', 2)
            self.q.AddScanPairs([(L, 'g')], 'y', 2)
            got = self.Drain()
        self.assertEqual([(i.scope_name, i.scan_name) for i in got], [('f', 'x'), ('g', 'y')])


class QueriesTest(QueueCase):

    def test_empty_and_waiting(self):
        q = self.q
        L = Loc('a')
        self.assertTrue(q.Empty())
        q.AddScanPairs([(L, 'f')], 'p', 2, True)
        q.RemoveScanTriple((L, 'f', 'p'))
        self.assertEqual(len(q._fWholeFilesToCheck), 1)
        self.assertTrue(q.Empty())
        q.StartWaitingForData(CScanItem(L, 'f', 'p', 2))
        self.assertEqual((q.Empty(), q.Empty(False), q.GetWaitingCount()), (False, True, 1))

    def test_location_in_queue_and_pending_dict(self):
        q = self.q
        A, B = Loc('a'), Loc('b')
        q.AddScanPairs([(A, 'f')], 'p')
        q.AddScanPairs([(A, 'f')], 'd')
        q._AddItemsWaitingForInspect(B, [CScanItem(B, 'f', 'p', 2)])
        cases = [((A,), True), ((A, 'p'), True), ((A, 's'), False), ((B,), False), ((B, 'p'), False)]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertIs(q.LocationInQueue(*args), want)
        q.RemoveScanTriple((A, 'f', 'p'))
        self.assertEqual((q.LocationInQueue(A, 'p'), q.LocationInQueue(A)), (False, True))
        pending = q.GetPendingDictForLoc(A)
        self.assertEqual(pending, {('f', 'd'): 2})
        q.AddScanPairs([(A, 'g')], 'd', 1)
        self.assertEqual(pending, {('f', 'd'): 2, ('g', 'd'): 1})
        self.assertIsNone(q.GetPendingDictForLoc(B))
        self.assertEqual(q.GetAllLocations(), {A, B})

    def test_file_count(self):
        q = self.q
        A, B = Loc('a'), Loc('b')
        q.AddScanPairs([(A, 'f'), (B, 'f')], 'p', 2)
        q.AddScanPairs([(A, 'g')], 'd', 1)
        cases = [((None, None), 3), (('p', None), 2), ((None, 1), 1), (('d', 2), 0), (('s', None), 0)]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(q.GetFileCount(*args), want)

    def test_completion_counts(self):
        q = self.q
        L, M = Loc('a'), Loc('b')
        q.ScanCompleted(CScanItem(L, 'f', 'S', 1))
        q.ScanCompleted(CScanItem(L, WILD, 'S', 2))
        cases = [(CScanItem(L, 'f', 'S', 0), 2), (CScanItem(L, 'f', 'S', None), 2), (CScanItem(L, WILD, 'S', 1), 1),
                 (CScanItem(L, 'g', 'S', 2), 1), (CScanItem(M, 'f', 'S', 2), 0), (CScanItem(L, 'f', 'T', 2), 0)]
        for item, want in cases:
            with self.subTest(item=item):
                self.assertEqual(q.GetScanCount(item), want)
        self.assertEqual(q._fCompletedCount, {CScanItem(L, 'f', 'S', None): 1, CScanItem(L, WILD, 'S', None): 1})
        with self.assertRaises(AttributeError):
            q.ScanCompleted((L, 'f', 'S', 1))


class SignalsTest(QueueCase):

    def Record(self):
        seen = []
        self.q.connect('locations-added', lambda q, s: seen.append(('added', set(s))))
        self.q.connect('locations-removed', lambda q, s: seen.append(('removed', set(s))))
        return seen

    def test_added_then_removed_and_the_reverse(self):
        A, B = Loc('a'), Loc('b')
        q = self.q
        seen = self.Record()
        q.AddScanPairs([(B, 'f')], 'p')
        panelkit.run_idle()
        self.assertEqual(seen, [('added', {B})])
        del seen[:]
        q.AddScanPairs([(A, 'f')], 'p')
        q.RemoveScanTriple((A, 'f', 'p'))
        q.RemoveScanTriple((B, 'f', 'p'))
        q.AddScanPairs([(B, 'g')], 'p')
        self.assertEqual(len(panelkit.pending_idle()), 1)
        panelkit.run_idle()
        self.assertEqual(seen, [('added', {A}), ('removed', {A})])
        self.assertIsNone(q._fSignalEmitIdle)
        q._UpdatePendingSets(None, set())
        self.assertIsNotNone(q._fSignalEmitIdle)

    def test_update_pending_sets_rules(self):
        L = Loc('a')
        cases = [([({L}, None), (None, {L})], {L}, {L}, ['added', 'removed']),
                 ([(None, {L}), ({L}, None)], set(), set(), []),
                 ([({L}, None), (None, {L}), ({L}, None)], {L}, set(), ['added']),
                 ([(None, {L}), ({L}, None), (None, {L})], set(), {L}, ['removed'])]
        for steps, added, removed, signals in cases:
            with self.subTest(steps=steps):
                self.q.destroy()
                self.q = walkplanner._CScanQueue(self.cache)
                seen = self.Record()
                for a, r in steps:
                    self.q._UpdatePendingSets(a, r)
                self.assertEqual((self.q._fPendingLocationsAdded, self.q._fPendingLocationsRemoved),
                                 (added, removed))
                panelkit.run_idle()
                self.assertEqual([name for name, _ in seen], signals)

    def test_clear(self):
        A, B = Loc('a'), Loc('b')
        q = self.q
        q.AddScanPairs([(A, 'f'), (B, 'f')], 'p')
        q.ScanCompleted(CScanItem(A, 'f', 'p', 2))
        q.StartWaitingForData(CScanItem(B, 'f', 'p', 2))
        q.AddScanPairs([(A, 'g')], 'p')
        panelkit.run_idle()
        seen = self.Record()
        singles = list(q._fOrderedQueues)
        q.Clear()
        self.assertTrue(all(s.destroyed() for s in singles))
        self.assertEqual((q._fOrderedQueues, q._fCompletedCount, q._fPerLocationInfo), ([], {}, {}))
        self.assertEqual(len(q._fScanItemsWaitingForData), 1)
        panelkit.run_idle()
        self.assertEqual(seen, [('removed', {A})])
        q.Clear()
        self.assertEqual(len(panelkit.pending_idle()), 1)
        panelkit.run_idle()
        self.assertEqual(seen, [('removed', {A})])

    def test_destroy_while_scheduled_emits_nothing(self):
        seen = self.Record()
        self.q.AddScanPairs([(Loc('a'), 'f')], 'p')
        single = self.q._fOrderedQueues[0]
        self.q.destroy()
        panelkit.run_idle()
        self.assertEqual(seen, [])
        self.assertTrue(single.destroyed())


if __name__ == '__main__':
    unittest.main()
