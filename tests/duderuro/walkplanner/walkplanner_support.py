"""What the walkplanner suites share: a queue over a fresh location data
cache, locations, and the queue's lists read back."""

import unittest

import singleton
from duderuro import walkplanner
from trelbase import locdatacache, location
from viewtools import panelkit
from library_sample import stdlib_sample as StdlibSample

CScanItem = walkplanner.CScanItem
WILD = '*'


def Loc(name):
    return location.CreateFromName('/wp/%s.py' % name)


class QueueCase(unittest.TestCase):
    """A queue over its own location data cache, destroyed after the test;
    the idle loop and the singletons start empty."""

    def setUp(self):
        panelkit.reset()
        singleton.ResetSingletons()
        self.cache = locdatacache.CLocationDataCache()
        self.q = walkplanner._CScanQueue(self.cache)
        self.q.SetScansToOrder({'p': 0, 'd': 1, 's': 2})

    def tearDown(self):
        self.q.destroy()
        location._gAsyncInspectUrls.clear()
        singleton.ResetSingletons()
        panelkit.reset()

    def Queue(self, scan_name, priority):
        """The single queue of a scan name and priority, None when missing."""
        for single in self.q._fOrderedQueues:
            if single.fScanName == scan_name and single.fPriority == priority:
                return single
        return None

    def Lists(self, scan_name, priority):
        """[(loc, scope names)] of a single queue in queue order."""
        single = self.Queue(scan_name, priority)
        return [] if single is None else [(k, list(v)) for k, v in single.fOrderedDict.items()]

    def Drain(self):
        """Every scan First hands out, completing each."""
        out = []
        while True:
            item = self.q.First()
            if item.loc is None:
                return out
            out.append(item)
            self.q.ScanCompleted(item)
            self.assertLess(len(out), 100000)

