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
