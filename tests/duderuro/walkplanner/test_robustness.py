"""Maps and lists the queue hands out, changed from Python, make its
operations raise instead of reading a wrong shape."""

import unittest

from duderuro import walkplanner
from walkplanner_support import CScanItem, Loc, QueueCase

OPTIMIZED_TOO = True


class TamperedQueueTest(QueueCase):

    def test_foreign_values_raise(self):
        L = Loc('a')

        def foreign_queue(q):
            q._fOrderedQueues.append('not a queue')

        def foreign_info(q):
            q._fPerLocationInfo[L] = 5

        def foreign_scan_key(q):
            q.GetPendingDictForLoc(L)['f-only'] = 2

        def foreign_waiting(q):
            q._fWaitingForInspectByLoc[L] = ('not a set', None)

        cases = [
            (foreign_queue, [lambda q: q.AddScanPairs([(Loc('z'), 'f')], 'p', 3), lambda q: q.Clear(),
                             lambda q: q.GetFileCount(None, None), lambda q: q.PrintScanQueues(lambda s: None)]),
            (foreign_info, [lambda q: q.LocationInQueue(L), lambda q: q.GetPendingDictForLoc(L),
                            lambda q: q.AddScanPairs([(L, 'g')], 'p', 2), lambda q: q.RemoveAllForLocations([L]),
                            lambda q: q._FindScanPriority(L, 'f', 'p')]),
            (foreign_scan_key, [lambda q: q.RemoveAllForLocations([L]), lambda q: q.UpdateForVisibleDocuments(L, []),
                                lambda q: q._MoveScansForLocToWaitingForInspect(L)]),
            (foreign_waiting, [lambda q: q.RemoveScanTriple((L, 'f', 'p')),
                               lambda q: q._AddItemsWaitingForInspect(L, [CScanItem(L, 'f', 'p', 2)]),
                               lambda q: q._CB_TreeBranchesNowReady(None, {L})]),
        ]
        for tamper, operations in cases:
            for i, operation in enumerate(operations):
                with self.subTest(tamper=tamper.__name__, operation=i):
                    q = walkplanner._CScanQueue(self.cache)
                    q.SetScansToOrder({'p': 0})
                    q.AddScanPairs([(L, 'f')], 'p', 2)
                    tamper(q)
                    with self.assertRaises(TypeError):
                        operation(q)
                    for mapping in (q._fOrderedQueues, q._fPerLocationInfo, q._fWaitingForInspectByLoc):
                        mapping.clear()
                    q.destroy()


if __name__ == '__main__':
    unittest.main()
