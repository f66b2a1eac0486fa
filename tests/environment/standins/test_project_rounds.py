"""What many rounds leave behind: projects opened, scanned and closed
again, and one project's file edited and scanned again and again. The
counts of scope-dependent caches, of the planner's and the info cache's
destroy handlers and of the collector's objects stay flat."""

import gc
import os
import sys
import unittest

from duderuro import manager, nestfacts
from trelbase import location
from viewtools import panelkit

from mainloop_support import MainLoopCase


def module_text(i, count, edit=0):
    return ('import m%d\n\nclass C:\n    def f(self, a):\n        return a + %d\n\nx = C().f(%d)\n'
            % ((i + 1) % count, edit, i))


def scope_caches():
    gc.collect()
    return sum(1 for o in gc.get_objects() if isinstance(o, nestfacts.CScopeDependantCache))


def live_objects():
    gc.collect()
    return len(gc.get_objects())


class RoundsCase(MainLoopCase):
    kModules = 3

    def setUp(self):
        super().setUp()
        self.project = os.path.join(self.tmp, 'project')
        os.makedirs(self.project)
        self.paths = [os.path.join(self.project, 'm%d.py' % i) for i in range(self.kModules)]
        for i, path in enumerate(self.paths):
            self.Write(path, module_text(i, self.kModules))

    def Write(self, path, text, mtime=None):
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        if mtime is not None:
            os.utime(path, (mtime, mtime))

    def Scan(self, mgr, paths):
        ended = []
        tag = mgr.fWalkPlanner.connect('end', lambda *args: ended.append(True))
        try:
            mgr.fWalkPlanner.AddParseablesToQueue([location.CreateFromName(p) for p in paths])
            panelkit.run_until(lambda: ended and mgr.fWalkPlanner.QueuesEmpty(), 10)
        finally:
            mgr.fWalkPlanner.disconnect(tag)
        self.assertTrue(ended)


class OpenCloseRoundsTest(RoundsCase):

    def Round(self):
        mgr = manager.OpenProject([self.project], ':memory:', library_dir=self.project)
        try:
            self.Scan(mgr, self.paths)
        finally:
            manager.CloseProject(mgr)
        panelkit.reset()

    def test_open_scan_close_rounds_leave_nothing_behind(self):
        for _ in range(20):
            self.Round()
        caches, objects, blocks = scope_caches(), live_objects(), sys.getallocatedblocks()
        for _ in range(180):
            self.Round()
        # Each round left a merged-record cache (with its class-wide handlers)
        # behind: 180 caches, some 2,500 objects.
        self.assertEqual(scope_caches(), caches)
        self.assertLess(live_objects() - objects, 60)
        self.assertLess(sys.getallocatedblocks() - blocks, 2000)


class EditRescanRoundsTest(RoundsCase):

    def test_edit_rescan_rounds_leave_no_handlers_behind(self):
        mgr = manager.OpenProject([self.project], ':memory:', library_dir=self.project)
        self.addCleanup(manager.CloseProject, mgr)
        planner, cache = mgr.fWalkPlanner, mgr.fInfoCache
        self.Scan(mgr, self.paths)
        path, base = self.paths[0], os.stat(self.paths[0]).st_mtime

        def Round(n):
            self.Write(path, module_text(0, self.kModules, n), base + n)
            self.Scan(mgr, [path])
            # The last status report and the idle write end the round.
            panelkit.run_until(lambda: planner._CWalkPlanner__fStatusTimeout is None
                               and planner._fIdleToWriteToDatabase is None, 10)

        for n in range(1, 21):
            Round(n)
        handlers = (planner.num_catchers('destroy'), cache.num_catchers('destroy'))
        objects = live_objects()
        for n in range(21, 2001):
            Round(n)
        # Each round left two destroy handlers on the planner.
        self.assertEqual((planner.num_catchers('destroy'), cache.num_catchers('destroy')), handlers)
        self.assertLess(live_objects() - objects, 60)


if __name__ == '__main__':
    unittest.main()
