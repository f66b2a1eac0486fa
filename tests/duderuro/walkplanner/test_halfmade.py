"""Objects whose __init__ never ran or raised: every method of every class,
each called in a forked child, raises (no signal, no SystemError); the
scheduler and the queue say they are not initialised."""

import types
import unittest

import halfmade
from duderuro import walkplanner
from planner_support import PlannerCase

CWalkPlanner, CScanQueue = walkplanner.CWalkPlanner, walkplanner._CScanQueue


class HalfMadeTest(PlannerCase):

    def late_failures(self):
        """Makers of objects whose __init__ raised after its first steps."""
        mgr = types.SimpleNamespace(fInfoCache=self.cache, fDeducer=None)  # no fLocationDataCache

        def planner():
            p = CWalkPlanner.__new__(CWalkPlanner)
            with self.assertRaises(AttributeError):
                p.__init__(mgr, 1)
            return p

        def queue():
            q = CScanQueue.__new__(CScanQueue)
            with self.assertRaises(AttributeError):
                q.__init__(object())  # fails connecting, after its first containers
            return q

        return {CWalkPlanner: [('init(late)', planner)], CScanQueue: [('init(late)', queue)]}

    def test_every_method_raises(self):
        self.assertEqual(halfmade.sweep(walkplanner, self.late_failures()), [])

    def test_not_initialised(self):
        makers = self.late_failures()
        planners = [CWalkPlanner.__new__(CWalkPlanner), makers[CWalkPlanner][0][1]()]
        queues = [CScanQueue.__new__(CScanQueue), makers[CScanQueue][0][1]()]
        loc = self.Loc('a')
        cases = [(planners, 'the scan scheduler is not initialised',
                  [('FlushQueue', ()), ('GetStatus', ()), ('LocationInScanQueues', (loc,)), ('QueuesEmpty', ()),
                   ('_CB_UpdateStatus', ()), ('_CWalkPlanner__EnsureStatusTimeout', ())]),
                 (queues, 'the scan queue is not initialised',
                  [('Empty', ()), ('GetWaitingCount', ()), ('First', ()), ('PopWholeFilesToCheck', ()),
                   ('_FirstOrNone', ()), ('LocationInQueue', (loc,)), ('GetAllLocations', ()), ('Clear', ()),
                   ('PrintScanQueues', ())])]
        for objects, text, calls in cases:
            for obj in objects:
                for name, args in calls:
                    with self.subTest(op=name, obj=obj), self.assertRaisesRegex(RuntimeError, '^%s$' % text):
                        getattr(obj, name)(*args)
        for obj in planners + queues:
            obj.destroy()  # nothing was made: nothing to take down


if __name__ == '__main__':
    unittest.main()
