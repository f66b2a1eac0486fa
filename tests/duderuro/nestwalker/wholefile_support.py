"""What the whole-file scan suites share: an info cache that records what
the scanners hand it, the end reports included, a scanner driven to its end,
and a single-scope scanner class put in the module's place for one test."""
import contextlib
import time

from duderuro import nestwalker as nw
from primaryscan_fakes import RecordingInfoCache
from nestwalker_support import ScanEnvironment


class ReportingInfoCache(RecordingInfoCache):
    """A RecordingInfoCache that also keeps the calls of ChangeScansDone and
    WriteToDatabase, in one list of events with the stored scope names."""

    def __init__(self, loc_cache=None, answer=True):
        super().__init__(loc_cache, answer)
        self.events = []
        self.done = []
        self.written = []

    def AddNestFacts(self, scope_info, allow_write=False):
        self.events.append(('add', scope_info.for_scope))
        return super().AddNestFacts(scope_info, allow_write)

    def ChangeScansDone(self, loc, scan_name, done, mtime):
        self.events.append(('done',))
        self.done.append((loc, scan_name, done, mtime))

    def WriteToDatabase(self, loc_seq):
        self.events.append(('write',))
        self.written.append(list(loc_seq))


class WholeFileEnvironment(ScanEnvironment):
    """The stand-ins with the real analyzer and a ReportingInfoCache."""

    def __init__(self):
        super().__init__(real=False)
        self.cache = ReportingInfoCache(self.loc_cache)
        self.mgr.fInfoCache = self.cache
        self.scan_name = self.mgr.GetScanNames()[0]

    def scanner(self, loc, cls=None, **kwargs):
        return (cls or nw.CWholeFilePrimaryScanner)(loc, self.scan_name, **kwargs)


def run(scanner, slice_seconds=30.0, limit=10000):
    """Scan until the state is not kTimedOut; (state, number of calls)."""
    for calls in range(1, limit + 1):
        state = scanner.Scan(time.time() + slice_seconds)
        if state is not nw.kTimedOut:
            return state, calls
    raise AssertionError('scan did not end')


@contextlib.contextmanager
def single_scope_class(cls):
    """Has the whole-file scanners make their single-scope scanners of cls."""
    old = nw.CSingleScopePrimaryScanner
    nw.CSingleScopePrimaryScanner = cls
    try:
        yield
    finally:
        nw.CSingleScopePrimaryScanner = old


BUILTINS_STUB = '''\
class object: pass
class type: pass
class int: pass
class bool(int): pass
class float: pass
class str: pass
class bytes: pass
class NoneType: pass
class tuple: pass
class list: pass
class dict: pass
def print(*args): pass
'''


class EngineEnvironment(ScanEnvironment):
    """The stand-ins with the real analyzer, info cache and engine, a module
    search path holding a builtins stub, and the manager's engine holder.
    `primary(*locs)` gives files their whole-file primary scan."""

    def __init__(self, scan_calls=False):
        super().__init__(real=False)
        from duderuro import manager, nestfacts, sitememo
        mgr = self.mgr
        mgr.fAnalysisFactory = manager.CAnalysisFactory(python_path=[self.tmp.name])
        self.builtins = self.write('builtins.pyi', BUILTINS_STUB)
        mgr.fLocCache = self.loc_cache = sitememo.CSiteMemo(mgr)
        mgr.fInfoCache = self.cache = KeepingInfoCache(mgr, mgr.fLocCache)
        mgr.fInfoCache.SetScanNames(mgr.GetScanNames())
        self.holder = manager.InstallEngine(mgr)
        mgr.fPrefMgr[prefs_key()] = scan_calls
        self.primary(self.builtins)

    def primary(self, *locs):
        for loc in locs:
            scanner = nw.CWholeFilePrimaryScanner(loc, self.mgr.fPrimaryScanName)
            try:
                state, _ = run(scanner)
                assert state is nw.kFinishedScanning, state
            finally:
                scanner.destroy()

    def record(self, loc, scope):
        return self.mgr.fInfoCache.GetNestFacts(loc, scope)


def prefs_key():
    from duderuro import prefs
    return prefs.kAnalyzeFunctionCalls


def keeping_info_cache_class():
    from duderuro import nestfacts

    class Keeping(nestfacts.CInfoCacheImpl):
        """The real info cache, keeping the calls the secondary scans make."""

        def __init__(self, *args):
            super().__init__(*args)
            self.single_scans = []
            self.finished = []
            self.trims = 0
            self.events = []

        def AddNestFactsListForSingleScan(self, scanned_loc, scanned_scope, scan_name, scope_info_list,
                                          allow_write=False):
            self.single_scans.append((scanned_loc, scanned_scope, scan_name, list(scope_info_list), allow_write))
            return super().AddNestFactsListForSingleScan(scanned_loc, scanned_scope, scan_name, scope_info_list,
                                                         allow_write)

        def FinishedWithScans(self, loc, scope_name, scan_name):
            self.finished.append((loc, scope_name, scan_name))
            self.events.append('finished')
            return super().FinishedWithScans(loc, scope_name, scan_name)

        def Trim(self):
            self.trims += 1
            self.events.append('trim')
            return super().Trim()

    return Keeping


def KeepingInfoCache(*args):
    return keeping_info_cache_class()(*args)
