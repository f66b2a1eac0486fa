"""What the nestwalker suites share: named line records from text, a finder
walk that records every body, the environment made of the stand-ins, fresh
interpreters and the standard-library sample."""
import os
import subprocess
import sys
import tempfile
import textwrap

import singleton
from duderuro import analysis, manager, spanmemo, stmtspan, suitestash
from duderuro import nestwalker as nw
from trelbase import location
from library_sample import stdlib_sample, read_source

CHANNEL = 'duderuro.nestwalker.test'


def records(text):
    """The line records of a text, named as the environment names them."""
    lst = stmtspan.LogicalsForText(textwrap.dedent(text), 1)
    finder = suitestash.CChangeFinder(lst)
    finder.FindChanges(list(lst), [])
    finder.destroy()
    return lst


def first_text(line):
    """The text of a record's tokens, for tables of expected lines."""
    return ' '.join(line.fToks)


def walk(lst, scope_def_i=-1, top_scope_only=False):
    """{scope name: [indices of its body lines]} in order of completion, and
    the lines ProcessNextLogical returned, as indices."""
    finder = nw._CScopeBodyFinder(lst, scope_def_i, top_scope_only)
    index = {id(r): i for i, r in enumerate(lst)}
    returned = []
    while True:
        line = finder.ProcessNextLogical()
        if line is None:
            break
        returned.append(index[id(line)])
    bodies = []
    for item in list(finder.fCompletedScopeList):
        bodies.append(item.scope_name)
    out = []
    while True:
        name = bodies.pop() if bodies else None
        body = finder.PopCompletedScopeBody()
        if body is None:
            break
        out.append((name, [index[id(r)] for r in body]))
    finder.destroy()
    out.reverse()
    return out, returned


def run_python(code):
    """Runs code in a new interpreter with this one's environment."""
    return subprocess.run([sys.executable, '-c', textwrap.dedent(code)], capture_output=True, text=True,
                          env=dict(os.environ), timeout=120)


class Environment:
    """The stand-ins registered as singletons, with files written to a
    temporary folder and their analyses registered with the cache manager."""

    def __init__(self):
        self.mgr = manager.InstallEnvironment()
        self.cache_mgr = singleton.GetSingletons().fCacheMgr
        self.tmp = tempfile.TemporaryDirectory()

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(textwrap.dedent(text))
        return location.CreateFromName(path)

    def analysis(self, loc):
        """A registered analysis of loc over a line cache of its own."""
        ana = analysis.CDuDeruroAnalysis(loc, lline_cache=spanmemo.CStmtSpanCache(self.cache_mgr, loc, 300))
        self.cache_mgr.RegisterAnalysis(ana)
        return ana

    def close(self):
        manager.RemoveEnvironment()
        self.tmp.cleanup()




class ScanEnvironment(Environment):
    """The stand-ins with what the primary scans read of the analysis
    manager: the info cache (the real CInfoCacheImpl over a CSiteMemo, or a
    RecordingInfoCache over a FakeLocCache), the scanners' body cache and,
    when given, one analyzer for ordinary and stub files."""

    def __init__(self, real=False, analyzer=None, major=3):
        super().__init__()
        from duderuro import nestfacts, sitememo
        from primaryscan_fakes import FakeLocCache, RecordingInfoCache
        mgr = self.mgr
        if real:
            mgr.fLocCache = self.loc_cache = sitememo.CSiteMemo(mgr)
            mgr.fInfoCache = nestfacts.CInfoCacheImpl(mgr, mgr.fLocCache)
            mgr.fInfoCache.SetScanNames(mgr.GetScanNames())
        else:
            self.loc_cache = FakeLocCache(major=major)
            mgr.fInfoCache = RecordingInfoCache(self.loc_cache)
        mgr.fSuiteStash = nw.CSuiteStash()
        if analyzer is not None:
            mgr.fLogicalAnalyzer = mgr.fPyiLogicalAnalyzer = analyzer

    def source(self, text, name='mod.py', stub=False):
        """A file with its registered analysis: (location, analysis). The real
        memo takes a .pyi name for a stub file; the fake one is told."""
        loc = self.write(name, text)
        if stub and hasattr(self.loc_cache, 'pyi_locs'):
            self.loc_cache.pyi_locs.append(loc)
        return loc, self.analysis(loc)

    def scan(self, loc, scope_name, **kwargs):
        """A scanner of the scope driven to its end with a generous slice."""
        import time
        scanner = nw.CSingleScopePrimaryScanner(loc, scope_name, **kwargs)
        for _ in range(1000):
            state = scanner.Scan(time.time() + 30.0)
            if state is not nw.kTimedOut:
                break
        return scanner
