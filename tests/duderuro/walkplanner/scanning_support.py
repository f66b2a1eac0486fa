"""What the runner and idle-loop suites share: a planner whose scans on
request are scripted as the scheduler's own operations would do them, an
info cache counting the calls the loop makes, a clock that moves a fixed
step per reading, the planner's log lines captured, and scanner classes put
on the nestwalker module for one test."""

import contextlib
import logging
import os
import unittest

from duderuro import _quickpath, manager, nestwalker, walkplanner
from trelbase import location
from planner_support import P, PlannerCase, RecordingInfoCache

CScanItem = walkplanner.CScanItem

# Scopes of SOURCE by the names the single-scope scanner takes.
SOURCE = ('import os.path\n'
          'from a.b import c\n'
          'class C:\n'
          '    def m(self):\n'
          '        self.v = 1\n'
          'def f():\n'
          '    import json\n'
          '    return 1\n')


class ScriptedPlanner(walkplanner.CWalkPlanner):
    """The planner with the two operations of the scans on request that the
    runners call: instance scopes are recorded (no record is built), and a
    waiting scanner's item is parked until the scanner's next state change."""

    def __init__(self, *args):
        walkplanner.CWalkPlanner.__init__(self, *args)
        self.built = []
        self.parked = []

    def BuildInstanceScopeNoScanning(self, loc, scope_name, end_time):
        self.built.append((loc, scope_name, end_time))
        return None

    def _WaitForScannerToBeReady(self, scanner, scan_item):
        self.parked.append((scanner, scan_item))
        self._fScanQueue.StartWaitingForData(scan_item)
        held = [None]

        def changed(emitter):
            self._fScanQueue.FinishedWaitingForData(scan_item)
            self._ScheduleIdle()
            if held[0] is not None:
                emitter.disconnect(held[0])

        held[0] = scanner.connect_while_alive('scan-state-changed', changed, self)


class CountingInfoCache(RecordingInfoCache):
    """Records FinishedWithScans and counts Trim, both reached through the
    info cache's table."""

    def __init__(self, *args):
        RecordingInfoCache.__init__(self, *args)
        self.finished = []
        self.trims = 0

    def FinishedWithScans(self, loc, scope_name, scan_name):
        self.finished.append((loc, scope_name, scan_name))
        return RecordingInfoCache.FinishedWithScans(self, loc, scope_name, scan_name)

    def Trim(self):
        self.trims += 1
        return RecordingInfoCache.Trim(self)


class StepClock:
    """A clock that moves `step` seconds each time it is read."""

    def __init__(self, start=100.0, step=0.001):
        self.now = start
        self.step = step

    def __call__(self):
        self.now += self.step
        return self.now


class LogLines(logging.Handler):
    """The messages of one logger channel."""

    def __init__(self):
        logging.Handler.__init__(self, logging.DEBUG)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


@contextlib.contextmanager
def scanner_class(name, cls):
    """nestwalker.<name> is cls for the duration."""
    real = getattr(nestwalker, name)
    setattr(nestwalker, name, cls)
    try:
        yield cls
    finally:
        setattr(nestwalker, name, real)


class ScanningCase(PlannerCase, unittest.TestCase):
    """A scripted planner over a real info cache, with a real engine for the
    derived scans, and its log captured (self.lines). TestCase is named
    among the bases for the test discovery, which reads bases by name."""

    kInfoCacheClass = CountingInfoCache
    kPlannerClass = ScriptedPlanner

    def setUp(self):
        PlannerCase.setUp(self)
        self.mgr.fLocCache = self.memo
        self.mgr.fSuiteStash = nestwalker.CSuiteStash()
        manager.InstallEngine(self.mgr)
        self.logged = LogLines()
        channel = logging.getLogger('IdleAnalysis')
        channel.addHandler(self.logged)
        self._fChannelState = channel.level, channel.propagate
        channel.setLevel(logging.DEBUG)
        channel.propagate = False
        self.planner.fLog.fLevel = 1
        self.mgr.fWalkPlanner = self.planner

    def tearDown(self):
        channel = logging.getLogger('IdleAnalysis')
        channel.removeHandler(self.logged)
        channel.level, channel.propagate = self._fChannelState
        engine = self.mgr.fDeducer
        PlannerCase.tearDown(self)
        if engine is not None and not engine.destroyed():
            engine.destroy()
        self.mgr.fDeducer = None
        self.mgr.fSuiteStash = None
        self.mgr.fWalkPlanner = None

    @property
    def lines(self):
        """The log lines, without the pieces of queue dumps (which end with a
        line break)."""
        return [line for line in self.logged.lines if not line.endswith('\n')]

    def Dumps(self):
        """How many times the queue was written to the log."""
        return self.logged.lines.count('_CScanQueue contents:\n')

    def NoBuiltins(self):
        """The analysis factory knows no builtins module: no basic modules are
        queued and no derived scan runs."""
        self.mgr.fAnalysisFactory.FindBuiltinMod = lambda: None

    def StepClock(self, step=0.001):
        clock = StepClock(step=step)
        _quickpath._SetTimeFunc(clock)
        return clock

    def Priority(self, loc, scope_name, scan_name=P):
        return self.queue._FindScanPriority(loc, scope_name, scan_name)

    def Other(self, name, text):
        """A file of the folder that is not named as Python source."""
        path = os.path.join(self.tmp.name, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return location.CreateFromName(path)
