"""What the scheduler suites share: the environment of stand-ins around one
CWalkPlanner (a CInfoCacheImpl over an in-memory database, a real scan
queue), panelkit's virtual loop recorded, its clock behind _quickpath's,
and the planner's signals recorded."""

import gc
import os
import tempfile
import unittest

import singleton
from duderuro import _quickpath, manager, walkplanner
from duderuro import nestfacts as nf
from duderuro.sitememo import CSiteMemo
from trelbase import location
from trelbase.destroyable import CDestroyable
from trelutils import savable, textcache
from viewtools import panelkit

P, D = manager.kPrimaryScanName, manager.kDerivedScanName
WILD = '*'
kSignals = ('scheduled', 'end', 'scan-status-update', 'modtimes-updated')


class RecordingPanelkit:
    """panelkit as the planner sees it: every call recorded as (name, args,
    kwargs), then passed to the real module."""

    def __init__(self, log):
        self.calls = []
        self._fLog = log

    def __getattr__(self, name):
        real = getattr(panelkit, name)
        if not callable(real):
            return real

        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            self._fLog.append(name)
            return real(*args, **kwargs)

        return call

    def Named(self, name):
        return [c for c in self.calls if c[0] == name]


class RecordingInfoCache(nf.CInfoCacheImpl):
    """Counts the database writes the planner asks for and records the
    scans-done and import questions; a test may set the answers
    (`scans_done`: location -> text, `imports`: (importer, kind, equiv)
    items), else the info cache answers."""

    def __init__(self, *args):
        nf.CInfoCacheImpl.__init__(self, *args)
        self.writes = []
        self.questions = []
        self.scans_done = None
        self.imports = None

    def WriteToDatabase(self, loc_seq=None):
        self.writes.append(loc_seq)
        return nf.CInfoCacheImpl.WriteToDatabase(self, loc_seq)

    def GetScansDoneForMultipleFiles(self, loc_mtime_dict):
        self.questions.append(('GetScansDoneForMultipleFiles', dict(loc_mtime_dict)))
        if self.scans_done is None:
            return nf.CInfoCacheImpl.GetScansDoneForMultipleFiles(self, loc_mtime_dict)
        return {loc: text for loc, text in self.scans_done.items() if loc in loc_mtime_dict}

    def GetAllImports(self, loc_seq):
        self.questions.append(('GetAllImports', list(loc_seq)))
        if self.imports is None:
            return nf.CInfoCacheImpl.GetAllImports(self, loc_seq)
        return [item for item in self.imports if item[0] in loc_seq]


class RecordingCacheMgr(textcache.CCacheMgr):

    def __init__(self, log):
        textcache.CCacheMgr.__init__(self)
        self._fLog = log

    def _ClearEOLBlindCacheAndScans(self):
        self._fLog.append('clear-eol-blind')


class RecordingProxy:
    """A helper-process proxy that records FlushQueue and the pairs sent."""

    def __init__(self, log):
        self._fLog = log

    def FlushQueue(self, **kwargs):
        self._fLog.append(('proxy-flush', kwargs))

    def AddPairsToPrimaryQueue(self, pairs, first, **kwargs):
        self._fLog.append(('proxy-add', list(pairs), first, kwargs))


class HelperCallbackObj(CDestroyable):
    """The helper's callback object: it reports its queue's locations."""

    kSignals = ('scan-queue-locs-added', 'scan-queue-locs-removed')

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)


def Loc(root, name):
    return location.CreateFromName(os.path.join(root, name + '.py'))


class PlannerCase(unittest.TestCase):
    """One planner over a fresh environment whose search path is a
    temporary folder; the planner's panelkit is recorded and the clock of
    _quickpath is the loop's."""

    kIdlePriority = 200
    kInfoCacheClass = RecordingInfoCache
    kPlannerClass = walkplanner.CWalkPlanner

    def setUp(self):
        panelkit.reset()
        singleton.ResetSingletons()
        self.log = []
        self.tmp = tempfile.TemporaryDirectory()
        s = singleton.GetSingletons()
        s.fSavableMgr = savable.CSavableMgr()
        s.fCacheMgr = RecordingCacheMgr(self.log)
        self.mgr = manager.CAnalysisMgr(py_config=manager.CPyConfig(python_path_locs=[self.tmp.name]))
        s.fAnalysisMgr = self.mgr
        self.memo = CSiteMemo(self.mgr)
        self.cache = self.kInfoCacheClass(self.mgr, self.memo)
        self.cache.SetScanNames([P, D])
        self.mgr.fInfoCache = self.cache
        self.kit = RecordingPanelkit(self.log)
        walkplanner.panelkit = self.kit
        self._fPreviousClock = _quickpath._SetTimeFunc(panelkit.clock)
        self.planner = self.NewPlanner()
        self.queue = self.planner._fScanQueue

    def NewPlanner(self):
        planner = self.kPlannerClass(self.mgr, self.kIdlePriority)
        planner._fScanQueue.SetScansToOrder({P: 0, D: 1})
        self.signals = []
        for name in kSignals:
            planner.connect(name, self._Record, name)
        return planner

    def _Record(self, *args):
        self.signals.append((args[-1],) + args[:-1])
        self.log.append(args[-1])

    def tearDown(self):
        if not self.planner.destroyed():
            self.planner.destroy()
        walkplanner.panelkit = panelkit
        _quickpath._SetTimeFunc(None)
        if not self.cache.destroyed():
            self.cache.destroy()
        self.mgr.fInfoCache = None
        singleton.ResetSingletons()
        panelkit.reset()
        self.tmp.cleanup()
        gc.collect()

    def Loc(self, name):
        return Loc(self.tmp.name, name)

    def File(self, name, text='x = 1\n'):
        """A module file of the search path and its location."""
        path = os.path.join(self.tmp.name, name.replace('/', os.sep) + '.py')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return location.CreateFromName(path)

    def RecordFactory(self):
        """The names the planner asks the analysis factory to resolve."""
        factory = self.mgr.fAnalysisFactory
        asked = []
        find = factory._FindPrimaryLocsForNames

        def Record(names, dirloc, flag):
            asked.append((set(names), dirloc, flag))
            return find(names, dirloc, flag)

        factory._FindPrimaryLocsForNames = Record
        return asked

    def Emitted(self, name=None):
        """The planner's signals recorded, or those of one name."""
        return [s for s in self.signals if name is None or s[0] == name]

    def Queue(self, names, scan_name=P, priority=None):
        """Queues the whole files of names through the scan queue and
        delivers its locations-added emission."""
        locs = [self.Loc(n) for n in names]
        self.queue.AddScanPairs([(loc, WILD) for loc in locs], scan_name, priority)
        return locs

    def Deliver(self):
        """Runs the queue's pending emission without running the planner's
        own idle callback (whose body belongs to the idle loop)."""
        if self.queue._fSignalEmitIdle is not None:
            panelkit.idle_remove(self.queue._fSignalEmitIdle)
            self.queue._SignalEmitIdle()
