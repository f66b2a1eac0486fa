"""Scans waiting for inspection and for data."""

import unittest

from trelbase import location
from walkplanner_support import CScanItem, Loc, QueueCase

OPTIMIZED_TOO = True


class InspectTest(QueueCase):

    def Remote(self, name):
        loc = Loc(name)
        location.SetAsyncInspectLocation(loc)
        return loc

    def test_parked_scans_come_back_by_priority(self):
        R = self.Remote('r')
        q = self.q
        q.AddScanPairs([(R, 'f')], 'p', 1)
        q.AddScanPairs([(R, 'g')], 'p', 2, True)
        self.assertEqual(q._fWaitingForInspectByLoc[R], ({CScanItem(R, 'f', 'p', 1), CScanItem(R, 'g', 'p', 2)}, 2))
        self.assertTrue(q.Empty(False))
        self.assertFalse(q.LocationInQueue(R))
        self.cache.MarkReady([Loc('other')])
        self.assertEqual(q.GetWaitingCount(), 1)
        self.cache.MarkReady([R])
        self.assertEqual(q.GetWaitingCount(), 0)
        self.assertEqual(q.GetPendingDictForLoc(R), {('f', 'p'): 1, ('g', 'p'): 2})
        # The whole-file check comes back with a group's own priority.
        self.assertIn(q._fWholeFilesToCheck[R], (1, 2))

    def test_check_filed_with_the_scans_priority(self):
        R = self.Remote('r')
        self.q.AddScanPairs([(R, 'f')], 'p', 2, True)
        self.q._SetWholeFileCheckWaitingForInspect(R, 0)
        self.cache.MarkReady([R])
        self.assertEqual(dict(self.q._fWholeFilesToCheck), {R: 2})

    def test_check_not_filed_again_without_add_to_check(self):
        R = self.Remote('r')
        self.q.AddScanPairs([(R, 'f')], 'p', 2)
        self.cache.MarkReady([R])
        self.assertEqual(dict(self.q._fWholeFilesToCheck), {})

    def test_failed_and_cleared_change_nothing(self):
        R = self.Remote('r')
        self.q.AddScanPairs([(R, 'f')], 'p', 2)
        before = (self.q.GetWaitingCount(), self.q.Empty())
        self.cache.MarkFailed([R])
        self.cache.ClearReady()
        self.assertEqual((self.q.GetWaitingCount(), self.q.Empty()), before)

    def test_move_scans_to_waiting(self):
        L = Loc('a')
        q = self.q
        q._MoveScansForLocToWaitingForInspect(L, 1)
        self.assertEqual(q._fWaitingForInspectByLoc, {})
        q.AddScanPairs([(L, 'f')], 'p', 2, True)
        q._MoveScansForLocToWaitingForInspect(L)
        self.assertEqual(q._fWaitingForInspectByLoc[L], ({CScanItem(L, 'f', 'p', 2)}, 2))
        self.assertEqual(dict(q._fWholeFilesToCheck), {L: 2})
        self.assertIsNone(q.GetPendingDictForLoc(L))
        q._SetWholeFileCheckWaitingForInspect(L, None)
        self.assertEqual(q._fWaitingForInspectByLoc[L], ({CScanItem(L, 'f', 'p', 2)}, None))

    def test_ready_test_asks_nothing_until_an_async_location(self):
        R = self.Remote('r')
        self.assertTrue(self.q.IsTreeBranchReady(R))
        self.assertEqual(self.cache.fQueries, [])
        self.q.AddScanPairs([(R, 'f')], 'p', 2)
        self.assertFalse(self.q.IsTreeBranchReady(R))
        self.assertTrue(self.q.IsTreeBranchReady(Loc('local')))
        self.q.Clear()
        self.assertTrue(self.q.IsTreeBranchReady(R))
        with self.assertRaises(AttributeError):
            self.q._CB_TreeBranchesNowReady(self.cache, [R])


class DataTest(QueueCase):

    def test_start_and_finish(self):
        L = Loc('a')
        q = self.q
        item = CScanItem(L, 'f', 'p', 1)
        q.AddScanPairs([(L, 'f')], 'p', 1)
        q.StartWaitingForData(item)
        q.StartWaitingForData(item)
        self.assertEqual((len(q._fScanItemsWaitingForData), q.LocationInQueue(L)), (1, False))
        q.FinishedWaitingForData(CScanItem(L, 'f', 'p', 2))
        self.assertEqual(len(q._fScanItemsWaitingForData), 1)
        q.FinishedWaitingForData(item)
        self.assertEqual((len(q._fScanItemsWaitingForData), q.First()), (0, item))
        q.FinishedWaitingForData(item)
        self.assertEqual(q.GetPendingDictForLoc(L), {('f', 'p'): 1})


if __name__ == '__main__':
    unittest.main()
