"""Adding with the merge rules, the next scan, the whole files due for their
check, and removal."""

import unittest

from trelbase import location
from walkplanner_support import CScanItem, Loc, QueueCase, WILD

OPTIMIZED_TOO = True


class AddTest(QueueCase):

    def test_merge_rules_for_priorities(self):
        L = Loc('a')
        q = self.q
        q.AddScanPairs([(L, 'f')], 'p', 2)
        q.AddScanPairs([(L, 'f')], 'p', 2)
        self.assertEqual(self.Lists('p', 2), [(L, ['f'])])
        q.AddScanPairs([(L, 'f')], 'p', 1)
        self.assertEqual((self.Lists('p', 2), self.Lists('p', 1)), ([], [(L, ['f'])]))
        self.assertEqual(q._FindScanPriority(L, 'f', 'p'), 1)
        q.AddScanPairs([(L, 'f')], 'p', 2)
        self.assertEqual((self.Lists('p', 2), q._FindScanPriority(L, 'f', 'p')), ([], 1))

    def test_whole_file_rules(self):
        L = Loc('a')
        q = self.q
        q.AddScanPairs([(L, WILD)], 'p', 1)
        q.AddScanPairs([(L, 'f')], 'p', 1)
        q.AddScanPairs([(L, 'f')], 'p', 2)
        self.assertEqual((self.Lists('p', 1), self.Lists('p', 2)), ([(L, [WILD])], []))
        q.AddScanPairs([(L, 'f')], 'p', 0)
        self.assertEqual((self.Lists('p', 0), self.Lists('p', 1)), ([(L, ['f'])], [(L, [WILD])]))

    def test_whole_file_absorbs_single_scopes(self):
        L = Loc('a')
        q = self.q
        q.AddScanPairs([(L, 'b'), (L, 'd')], 'p', 2)
        q.AddScanPairs([(L, 'c')], 'p', 1)
        q.AddScanPairs([(L, WILD)], 'p', 2)
        self.assertEqual(self.Lists('p', 2), [(L, [WILD])])
        self.assertEqual(q.GetPendingDictForLoc(L), {(WILD, 'p'): 2, ('c', 'p'): 1})
        self.assertEqual(q._fPerScanNameCounts['p'], (2, 1))
        q.AddScanPairs([(L, 'b')], 'p', 2)
        self.assertEqual(self.Lists('p', 2), [(L, [WILD])])

    def test_sorted_scope_lists(self):
        L = Loc('a')
        steps = [(['b', 'd'], ['b', 'd']), (['c'], ['b', 'c', 'd']), (['e'], ['b', 'c', 'd', 'e']),
                 (['a'], ['a', 'b', 'c', 'd', 'e'])]
        for scopes, want in steps:
            self.q.AddScanPairs([(L, s) for s in scopes], 'p', 2)
            self.assertEqual(self.Lists('p', 2), [(L, want)])

    def test_visible_locations_go_first(self):
        A, B, V = Loc('a'), Loc('b'), Loc('v')
        q = self.q
        q.AddScanPairs([(A, 'f'), (V, 'f'), (B, 'f')], 'p', 2)
        q.UpdateForVisibleDocuments(None, [])  # nothing changes
        self.assertEqual([k for k, _ in self.Lists('p', 2)], [A, V, B])
        q.UpdateForVisibleDocuments(None, [])
        q._fVisibleDocLocs.add(V)
        q.AddScanPairs([(V, 'f')], 'p', 2)  # already there at this priority: keeps its place
        self.assertEqual([k for k, _ in self.Lists('p', 2)], [A, V, B])
        q.AddScanPairs([(V, 'g')], 'p', 2)
        q.AddScanPairs([(Loc('w'), 'f')], 'p', 2)
        self.assertEqual([k for k, _ in self.Lists('p', 2)], [V, A, B, Loc('w')])

    def test_bad_pairs(self):
        L = Loc('a')
        cases = [([CScanItem(L, 'f', 'p', 1)], TypeError), ([(L, 'f', 'x')], ValueError), ([None], TypeError),
                 ([[L, 'f']], TypeError)]
        for pairs, exc in cases:
            with self.subTest(pairs=pairs), self.assertRaises(exc):
                self.q.AddScanPairs([(L, 'ok')] + pairs, 'p', 2)
        self.assertTrue(self.q.Empty())
        with self.assertRaises(TypeError):
            self.q._AddReadyScanPairs([(L, 'f')], 'p', 'x', False)


class FirstTest(QueueCase):

    def test_first_order(self):
        L, M = Loc('a'), Loc('b')
        q = self.q
        self.assertEqual(q.First(), CScanItem(None, None, None, None))
        q.AddScanPairs([(L, 'C.f'), (L, '')], 'p', 1)
        q.AddScanPairs([(M, 'x')], 'd', 1)
        q.AddScanPairs([(M, 'y')], 'p', 2)
        want = CScanItem(L, '', 'p', 1)
        self.assertEqual((q.First(), q.First()), (want, want))
        got = [(i.loc, i.scope_name, i.scan_name, i.priority) for i in self.Drain()]
        self.assertEqual(got, [(L, '', 'p', 1), (L, 'C.f', 'p', 1), (M, 'x', 'd', 1), (M, 'y', 'p', 2)])
        self.assertTrue(q.Empty())

    def test_pop_whole_files(self):
        q = self.q
        locs = [Loc('f%02d' % i) for i in range(30)]
        self.assertIsNone(q.PopWholeFilesToCheck())
        for loc in locs:
            q.AddScanPairs([(loc, WILD)], 'p', 2, True)
        got = q.PopWholeFilesToCheck()
        self.assertEqual(got, [(loc, 2) for loc in reversed(locs[4:])])
        self.assertEqual(list(q._fWholeFilesToCheck), locs[:4])
        cases = [(0, 1), (-1, 0), (5, 3)]
        for max_files, count in cases:
            with self.subTest(max_files=max_files):
                self.assertEqual(len(q.PopWholeFilesToCheck(max_files)), count)
        self.assertIsNone(q.PopWholeFilesToCheck())

    def test_refiling_keeps_place_and_takes_priority(self):
        A, B = Loc('a'), Loc('b')
        self.q.AddScanPairs([(A, 'f'), (B, 'f')], 'p', 2, True)
        self.q.AddScanPairs([(A, 'g')], 'p', 1, True)
        self.assertEqual(self.q.PopWholeFilesToCheck(), [(B, 2), (A, 1)])


class RemoveTest(QueueCase):

    def test_remove_triple(self):
        L = Loc('a')
        q = self.q
        self.assertFalse(q.RemoveScanTriple((L, 'f', 'p')))
        q.AddScanPairs([(L, 'f'), (L, 'g'), (Loc('b'), 'f')], 'p', 2)
        self.assertFalse(q.RemoveScanTriple((L, 'f', 'p'), 1))
        self.assertTrue(q.RemoveScanTriple((L, 'f', 'p')))
        self.assertEqual(self.Lists('p', 2), [(L, ['g']), (Loc('b'), ['f'])])
        self.assertTrue(q.RemoveScanTriple([L, 'g', 'p'], 2))
        self.assertEqual(self.Lists('p', 2), [(Loc('b'), ['f'])])
        self.assertEqual(len(q._fOrderedQueues), 1)
        with self.assertRaises(ValueError):
            q.RemoveScanTriple((L, 'f'))

    def test_remove_waiting_items(self):
        L = Loc('a')
        q = self.q
        q._AddItemsWaitingForInspect(L, [CScanItem(L, 'g', 'p', 1)])
        self.assertTrue(q.RemoveScanTriple((L, 'f', 'p'), 2))
        self.assertFalse(q.RemoveScanTriple((L, 'f', 'p')))
        self.assertTrue(q.RemoveScanTriple((L, 'g', 'p')))
        self.assertNotIn(L, q._fWaitingForInspectByLoc)

    def test_completed_ready_scan_leaves_with_waiting_ones(self):
        L = Loc('a')
        q = self.q
        q.AddScanPairs([(L, 'f')], 'p', 2)
        q._AddItemsWaitingForInspect(L, [CScanItem(L, 'g', 'p', 2)])
        item = q.First()
        q.ScanCompleted(item)
        self.assertNotEqual(q.First(), item)
        self.assertEqual(q._fWaitingForInspectByLoc[L][0], {CScanItem(L, 'g', 'p', 2)})

    def test_remove_all_for_locations(self):
        L = Loc('a')
        waiting = CScanItem(L, 'w', 'other', 2)
        cases = [({'p'}, True, [('f', 'd')], True), (None, True, [], False), ({'p', 'd'}, True, [], False),
                 (None, False, [], True)]
        for names, remove_waiting, left, waits in cases:
            with self.subTest(names=names, remove_waiting=remove_waiting):
                self.q.Clear()
                self.q.AddScanPairs([(L, 'f')], 'p', 2)
                self.q.AddScanPairs([(L, 'f')], 'd', 2)
                self.q._AddItemsWaitingForInspect(L, [waiting])
                self.q.RemoveAllForLocations([L], names, remove_waiting)
                self.assertEqual(sorted(self.q.GetPendingDictForLoc(L) or {}), left)
                self.assertEqual(L in self.q._fWaitingForInspectByLoc, waits)
        for bad in [frozenset(['p']), ['p'], 'p']:
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                self.q.RemoveAllForLocations([L], bad)

    def test_removal_after_order_changed(self):
        L = Loc('a')
        q = self.q
        q.AddScanPairs([(L, 'f')], 'p', 2)
        q.SetScansToOrder({'p': 7})
        self.assertTrue(q.RemoveScanTriple((L, 'f', 'p')))
        self.assertEqual(q.First(), CScanItem(None, None, None, None))


class AsyncFirstTest(QueueCase):

    def test_unready_front_is_parked(self):
        R, L, X = Loc('remote'), Loc('local'), Loc('x')
        q = self.q
        q.AddScanPairs([(R, 'f'), (L, 'f')], 'p', 2)
        location.SetAsyncInspectLocation(R)
        location.SetAsyncInspectLocation(X)
        q.AddScanPairs([(X, 'f')], 'p', 2)
        self.assertTrue(q.fAnyAsyncInspectLocation)
        self.assertEqual(q.First(), CScanItem(L, 'f', 'p', 2))
        self.assertEqual(q._fWaitingForInspectByLoc[R], ({CScanItem(R, 'f', 'p', 2)}, None))
        self.assertEqual(self.cache.fQueries, [(X, True), (R, True)])
        self.cache.MarkReady([R])
        self.assertEqual(q.First(), CScanItem(L, 'f', 'p', 2))
        self.assertEqual(self.Lists('p', 2), [(L, ['f']), (R, ['f'])])

    def test_pop_parks_unready_files(self):
        R, L, X = Loc('remote'), Loc('local'), Loc('x')
        q = self.q
        q.AddScanPairs([(R, 'f'), (L, 'f')], 'p', 2, True)
        location.SetAsyncInspectLocation(R)
        location.SetAsyncInspectLocation(X)
        q.AddScanPairs([(X, 'f')], 'p', 2)
        self.assertEqual(q.PopWholeFilesToCheck(), [(L, 2)])
        self.assertEqual(q._fWaitingForInspectByLoc[R], ({CScanItem(R, 'f', 'p', 2)}, 2))
        self.assertEqual(q._fWaitingForInspectByLoc[X], ({CScanItem(X, 'f', 'p', 2)}, None))


if __name__ == '__main__':
    unittest.main()
