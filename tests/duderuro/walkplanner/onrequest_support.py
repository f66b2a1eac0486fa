"""What the suites of the scans on request share: one virtual clock behind
_quickpath's, a planner subclass that records the operations the scans on
request call through its table and scripts the derived single-scope scan,
a primary scanner subclass that records its instances and can script its
states, and small source files with their analyses registered."""

import contextlib
import os
import unittest

import singleton
from duderuro import _quickpath, analysis, manager, spanmemo, walkplanner
from duderuro import nestwalker as nw
from trelbase import location
from planner_support import D, P, WILD, PlannerCase, RecordingInfoCache

__all__ = ['CLASS_TEXT', 'D', 'OnRequestCase', 'P', 'RecordingScanner', 'ScriptedPlanner', 'TEXT', 'VirtualClock',
           'WILD']

TEXT = """\
import os
class C:
    x = os.sep
    def m(self, a):
        self.v = a
    def n(self):
        self.w = 2
def f(b):
    return b
"""

# A class of five methods, each setting one instance attribute.
CLASS_TEXT = 'class K:\n' + ''.join('    def m%d(self):\n        self.a%d = %d\n' % (i, i, i) for i in range(5))


class VirtualClock:
    """The clock every step reads: `now` seconds, moved by `step` after
    each reading."""

    def __init__(self, now=1000.0, step=0.0):
        self.now = now
        self.step = step
        self.reads = 0

    def __call__(self):
        value = self.now
        self.now += self.step
        self.reads += 1
        return value


class ScriptedPlanner(walkplanner.CWalkPlanner):
    """The planner with its table's calls recorded in `calls` as (name,
    args). `derived_answers` scripts the derived single-scope scan (popped
    in order, False once empty; None runs the real one); `during_scan(loc, scope, names)` runs
    inside each TryToScanNow call before the scan, `after_scan()` after
    it."""

    def __init__(self, *args):
        walkplanner.CWalkPlanner.__init__(self, *args)
        self.calls = []
        self.derived_answers = []
        self.during_scan = None
        self.after_scan = None
        self.depth = 0

    def Calls(self, name):
        return [args for n, args in self.calls if n == name]

    def TryToScanNow(self, loc, scope_name, scan_name_list, end_time, *rest):
        self.calls.append(('TryToScanNow', (loc, scope_name, scan_name_list, self.depth)))
        self.depth += 1
        try:
            if self.during_scan is not None:
                self.during_scan(loc, scope_name, scan_name_list)
            result = walkplanner.CWalkPlanner.TryToScanNow(self, loc, scope_name, scan_name_list, end_time, *rest)
            if self.after_scan is not None:
                self.after_scan()
            return result
        finally:
            self.depth -= 1

    def TryToScanDictNow(self, for_loc, for_scope, needs_scan_set, end_time):
        self.calls.append(('TryToScanDictNow', (set(needs_scan_set), self.depth)))
        return walkplanner.CWalkPlanner.TryToScanDictNow(self, for_loc, for_scope, needs_scan_set, end_time)

    def _TryToScanInstanceScopeNow(self, loc, scope_name, end_time):
        self.calls.append(('_TryToScanInstanceScopeNow', (loc, scope_name, end_time)))
        return walkplanner.CWalkPlanner._TryToScanInstanceScopeNow(self, loc, scope_name, end_time)

    def AddNeedsScanSetToQueues(self, needs_scan_set):
        self.calls.append(('AddNeedsScanSetToQueues', set(needs_scan_set)))
        return walkplanner.CWalkPlanner.AddNeedsScanSetToQueues(self, needs_scan_set)

    def AddPairsToPrimaryQueue(self, pairs, *rest):
        self.calls.append(('AddPairsToPrimaryQueue', (list(pairs),) + rest))
        return walkplanner.CWalkPlanner.AddPairsToPrimaryQueue(self, pairs, *rest)

    def AddPairsToSecondaryQueue(self, pairs, *rest):
        self.calls.append(('AddPairsToSecondaryQueue', (list(pairs),) + rest))
        return walkplanner.CWalkPlanner.AddPairsToSecondaryQueue(self, pairs, *rest)

    def _CWalkPlanner__DoSecondarySingleScopeScan(self, loc, scope_name, end_time):
        self.calls.append(('DoSecondarySingleScopeScan', (loc, scope_name, end_time)))
        if self.derived_answers is None:
            return walkplanner.CWalkPlanner._CWalkPlanner__DoSecondarySingleScopeScan(self, loc, scope_name, end_time)
        return self.derived_answers.pop(0) if self.derived_answers else False


_PrimaryScanner = nw.CSingleScopePrimaryScanner


class RecordingScanner(_PrimaryScanner):
    """The real primary scanner, its instances kept in `made`; a state in
    `script` (popped per Scan) is answered instead of scanning, an
    exception class raised."""

    made = []
    script = []

    def __init__(self, *args, **kwargs):
        _PrimaryScanner.__init__(self, *args, **kwargs)
        RecordingScanner.made.append((self, args, kwargs))

    def Scan(self, end_time):
        if RecordingScanner.script:
            state = RecordingScanner.script.pop(0)
            if isinstance(state, type) and issubclass(state, BaseException):
                raise state('scripted')
            self._SetScanState(state)
            return state
        return _PrimaryScanner.Scan(self, end_time)


@contextlib.contextmanager
def scanners_recorded(script=()):
    """RecordingScanner in place of the module's primary scanner."""
    RecordingScanner.made = []
    RecordingScanner.script = list(script)
    nw.CSingleScopePrimaryScanner = RecordingScanner
    try:
        yield RecordingScanner.made
    finally:
        nw.CSingleScopePrimaryScanner = _PrimaryScanner
        RecordingScanner.script = []


class StoringInfoCache(RecordingInfoCache):
    """The recording info cache, keeping also every record handed to
    AddNestFacts in `stored` (the cache itself may refuse it)."""

    def __init__(self, *args):
        RecordingInfoCache.__init__(self, *args)
        self.stored = []

    def AddNestFacts(self, scope_info, allow_write=False):
        self.stored.append((scope_info, allow_write))
        return RecordingInfoCache.AddNestFacts(self, scope_info, allow_write)


class OnRequestCase(PlannerCase, unittest.TestCase):
    """The planner environment with a ScriptedPlanner, the scanners' body
    cache and location memo, and one virtual clock. (TestCase is named so
    that the test discovery, which reads the sources, sees a test case.)"""

    kPlannerClass = ScriptedPlanner
    kInfoCacheClass = StoringInfoCache
    kWithEngine = False  # an engine over a real CNativeDeducerImpl

    def setUp(self):
        PlannerCase.setUp(self)
        self.mgr.fSuiteStash = nw.CSuiteStash()
        self.mgr.fLocCache = self.memo
        self.clock = VirtualClock()
        _quickpath._SetTimeFunc(self.clock)

    def NewPlanner(self):
        self.mgr.fLocCache = self.memo
        if self.kWithEngine:
            self.holder = manager.InstallEngine(self.mgr)
            self.addCleanup(self.holder.destroy)
        planner = PlannerCase.NewPlanner(self)
        self.mgr.fWalkPlanner = planner
        return planner

    def Source(self, name, text=TEXT):
        """A source file of the search path; the cache manager makes its
        analysis when a scanner asks."""
        return self.File(name, text)

    def Remote(self, name):
        """A location whose lines the cache manager's analysis waits for
        until text is delivered: (location, line cache)."""
        loc = location.CreateFromUrl('remote://host/' + name)
        cache_mgr = singleton.GetSingletons().fCacheMgr
        lines = spanmemo.CStmtSpanCache(cache_mgr, loc, 300)
        ana = analysis.CDuDeruroAnalysis(loc, lline_cache=lines)
        cache_mgr.RegisterAnalysis(ana)
        self.addCleanup(ana.destroy)
        return loc, lines

    def ScanInto(self, loc, *scopes):
        """Primary records of the scopes stored by the real scanner."""
        for scope in scopes:
            scanner = nw.CSingleScopePrimaryScanner(loc, scope)
            try:
                state = scanner.Scan(self.Later())
                assert state is nw.kFinishedScanning, (scope, state)
                scanner.SaveToInfoCache()
            finally:
                scanner.destroy()

    def Missing(self, name):
        return location.CreateFromName(os.path.join(self.tmp.name, name + '.py'))

    def Later(self, seconds=60.0):
        return self.clock.now + seconds

    def Record(self, loc, scope):
        return self.cache.GetNestFacts(loc, scope, False)

    def Queued(self, loc, scope, scan_name=P):
        return self.queue._FindScanPriority(loc, scope, scan_name)
