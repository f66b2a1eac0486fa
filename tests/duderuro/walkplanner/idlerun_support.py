"""The analysis run by itself over real files: one CWalkPlanner with the
real info cache over an SQLite database file, the location memo, the engine
and the scanners, its idle callback driven by panelkit's loop on the real
clock, each call of it timed; and copies of library packages as a project.

Used by the real-source run of the idle loop and by its benchmark."""

import os
import shutil
import time

import singleton
from duderuro import _quickpath, factvault, manager, walkplanner
from duderuro import nestfacts as nf
from duderuro import nestwalker as nw
from duderuro.sitememo import CSiteMemo
from trelbase import location
from trelutils import fileattribs, savable, textcache
from viewtools import panelkit

P, D = manager.kPrimaryScanName, manager.kDerivedScanName
WILD = '*'
LIBRARY = os.path.dirname(os.__file__)


def CopyPackages(dest, names, lib=LIBRARY):
    """Copies the packages `names` of the library into dest; the sorted
    paths of their .py files."""
    for name in names:
        shutil.copytree(os.path.join(lib, name), os.path.join(dest, name), ignore=shutil.ignore_patterns('__pycache__'))
    paths = []
    for folder, _, files in os.walk(dest):
        paths.extend(os.path.join(folder, f) for f in files if f.endswith('.py'))
    return sorted(paths)


class TimedPanelkit:
    """panelkit as the planner sees it, each call of the planner's idle
    callback timed: `calls` holds (seconds, result, item) per call, item
    being the scan the queue offered first when the call began (None
    unless `attribute`)."""

    def __init__(self, attribute=False):
        self.calls = []
        self.attribute = attribute
        self.planner = None

    def __getattr__(self, name):
        return getattr(panelkit, name)

    def idle_add(self, callback, *args, **kwargs):
        if getattr(callback, '__name__', None) == '_CB_DoIdleAnalysis':
            callback = self._Timed(callback)
        return panelkit.idle_add(callback, *args, **kwargs)

    def _Timed(self, callback):

        def Timed():
            item = self.planner._fScanQueue.First() if self.attribute else None
            start = time.perf_counter()
            result = callback()
            self.calls.append((time.perf_counter() - start, result, item))
            return result

        return Timed


def RunUntil(predicate, timeout):
    """Runs panelkit's loop as a real main loop until predicate() holds;
    AssertionError when timeout seconds pass first or nothing is left to
    run."""
    if not panelkit.run_until(predicate, timeout):
        raise AssertionError('not done within %.0f s: %r' % (timeout, panelkit.pending_idle()))


class IdleEnvironment:
    """The environment of one planner: the singletons (savable manager,
    cache manager, file attributes, the analysis manager over a database
    file and the search directories), the info cache, the location memo,
    the scanners' body cache, the engine when `engine`, and the planner as
    fWalkPlanner, its `end` emissions counted in `ends`; without `planner`,
    no planner is made (the scans are run directly)."""

    def __init__(self, db_path, search_dirs, engine=True, planner=True, attribute=False, idle_priority=200):
        panelkit.reset()
        singleton.ResetSingletons()
        _quickpath._SetTimeFunc(None)
        s = singleton.GetSingletons()
        s.fSavableMgr = savable.CSavableMgr()
        s.fCacheMgr = textcache.CCacheMgr()
        s.fFileAttribMgr = fileattribs.CFileAttribMgr()
        self.mgr = manager.CAnalysisMgr(fact_vault=factvault.CFactVault(db_path),
                                        py_config=manager.CPyConfig(python_path_locs=search_dirs))
        s.fAnalysisMgr = self.mgr
        self.mgr.fLocCache = CSiteMemo(self.mgr)
        self.cache = nf.CInfoCacheImpl(self.mgr, self.mgr.fLocCache)
        self.cache.SetScanNames([P, D])
        self.mgr.fInfoCache = self.cache
        self.mgr.fSuiteStash = nw.CSuiteStash()
        if engine:
            manager.InstallEngine(self.mgr)
        self.kit = TimedPanelkit(attribute)
        self.ends = 0
        self.planner = None
        if not planner:
            return
        walkplanner.panelkit = self.kit
        self.planner = walkplanner.CWalkPlanner(self.mgr, idle_priority)
        self.planner._fScanQueue.SetScansToOrder({P: 0, D: 1})
        self.kit.planner = self.planner
        self.mgr.fWalkPlanner = self.planner
        self.planner.connect('end', self._End)

    def _End(self, *args):
        self.ends += 1

    def Idle(self):
        """Whether no idle callback waits: the run ended, or stopped."""
        return not panelkit.pending_idle()

    def RunToIdle(self, timeout):
        """Runs the loop until no idle callback is left; the planner's `end`
        emissions tell whether its run ended."""
        RunUntil(self.Idle, timeout)

    def RunToEnd(self, timeout):
        """Runs the loop until the planner emits `end` or stops."""
        RunUntil(lambda: self.ends > 0 or self.Idle(), timeout)

    def Locations(self, paths):
        return [location.CreateFromName(p) for p in paths]

    def Completed(self):
        """A copy of the planner's count of finished scans per triple."""
        return dict(self.planner._fScanTripleCompletedCount)

    def close(self):
        if self.mgr is None:
            return
        self.mgr.destroy()
        self.mgr = None
        walkplanner.panelkit = panelkit
        singleton.ResetSingletons()
        panelkit.reset()
