"""The planner over copies of three packages of the standard library
(json, email, importlib), every file queued whole through the scan queue."""

import os
import shutil

from cache.textvault import CTextVault
from duderuro.analysis import CDuDeruroAnalysis
from trelbase import location
from planner_support import P, WILD, PlannerCase

OPTIMIZED_TOO = True

kPackages = ('json', 'email', 'importlib')


class LibraryPackagesTest(PlannerCase):

    def setUp(self):
        PlannerCase.setUp(self)
        lib = os.path.dirname(os.__file__)
        self.files = []
        for name in kPackages:
            target = os.path.join(self.tmp.name, name)
            shutil.copytree(os.path.join(lib, name), target, ignore=shutil.ignore_patterns('__pycache__'))
            for folder, _, files in os.walk(target):
                self.files.extend(os.path.join(folder, f) for f in files if f.endswith('.py'))
        self.files.sort()
        self.locs = [location.CreateFromName(f) for f in self.files]
        self.queue.AddScanPairs([(loc, WILD) for loc in self.locs], P)
        self.Deliver()

    def test_queued_whole(self):
        p = self.planner
        self.assertGreater(len(self.files), 50)
        self.assertEqual(len(self.kit.Named('idle_add')), 1)
        self.assertEqual(len(self.Emitted('scheduled')), 1)
        status = p.GetStatus()
        self.assertEqual(sum(r.file_count for r in status.queue_status_list), len(self.files))
        self.assertEqual(status.waiting_count, 0)

    def test_removing_half_leaves_the_other_half(self):
        p = self.planner
        gone, kept = self.locs[::2], self.locs[1::2]
        p.RemoveLocationsFromQueue(loc for loc in gone)
        self.assertEqual([loc for loc in self.locs if p.LocationInPrimaryScanQueue(loc)], kept)
        self.assertEqual(sum(r.file_count for r in p.GetStatus().queue_status_list), len(kept))

    def test_an_edit_drops_only_that_file(self):
        p = self.planner
        for loc in self.locs:
            p._fLastScanCompleted[loc] = {(WILD, P): 1.0}
            p._fMTimeAtLastWholeFileCheck[loc] = 1.0
        edited, changed = self.locs[len(self.locs) // 2], self.locs[0]
        vault = CTextVault(edited)
        vault.emit('text-modified', vault, 'insert', 3)
        ana = CDuDeruroAnalysis(changed)
        ana.emit('modified', ana)
        self.assertEqual(set(self.locs) - set(p._fLastScanCompleted), {edited, changed})
        self.assertEqual(set(self.locs) - set(p._fMTimeAtLastWholeFileCheck), {changed})
        self.assertTrue(all(p.LocationInScanQueues(loc) for loc in self.locs))
        vault.destroy()
        ana.destroy()

    def test_flush_empties_everything_once(self):
        p = self.planner
        for loc in self.locs:
            p._fLastScanCompleted[loc] = {(WILD, P): 1.0}
        p.FlushQueue()
        p.FlushQueue()
        self.assertEqual(len(self.Emitted('end')), 1)
        self.assertTrue(p.QueuesEmpty())
        self.assertEqual(p.GetStatus().queue_status_list, [])
        self.assertEqual(p._fLastScanCompleted, {})
        self.assertFalse(any(p.LocationInScanQueues(loc) for loc in self.locs))


if __name__ == '__main__':
    import unittest
    unittest.main()
