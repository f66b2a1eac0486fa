"""The scan-scheduler fake answers as the engine expects of a scheduler that
scans nothing now, and keeps the needed scans it is given."""
import unittest

from duderuro import manager
from trelbase import location
from walkplanner_fakes import FakeWalkPlanner


class FakeWalkPlannerTest(unittest.TestCase):

    def test_answers_and_records(self):
        mgr = manager.CAnalysisMgr()
        self.addCleanup(mgr.destroy)
        planner = mgr.fWalkPlanner = FakeWalkPlanner(mgr)
        loc = location.CreateFromUrl('file:///src/m.py')
        needed = {(loc, 'A', manager.kPrimaryScanName)}
        self.assertIs(planner.fAnaMgr, mgr)
        self.assertEqual(planner.fAnaMgr.fPrimaryScanName, manager.kPrimaryScanName)
        self.assertIs(planner.TryToScanDictNow(loc, 'A', needed, 10.0), False)
        self.assertIsNone(planner.BuildInstanceScopeNoScanning(loc, 'A|0|:', 10.0))
        self.assertIsNone(planner.AddNeedsScanSetToQueues(needed))
        needed.add((loc, 'B', manager.kPrimaryScanName))
        self.assertEqual(planner.queued, [{(loc, 'A', manager.kPrimaryScanName)}])
        self.assertEqual([c[0] for c in planner.calls],
                         ['TryToScanDictNow', 'BuildInstanceScopeNoScanning', 'AddNeedsScanSetToQueues'])


if __name__ == '__main__':
    unittest.main()
