"""A fake of the scan scheduler (CWalkPlanner) as the engine calls it: no
scan is ever run synchronously, no instance scope is built without
scanning, and the needed scans it is given are recorded.

`planner.fAnaMgr` is the analysis manager it was made with; every call is
recorded in `planner.calls` as (method name, arguments); the sets given to
AddNeedsScanSetToQueues are kept, copied, in `planner.queued`.
"""

__all__ = ['FakeWalkPlanner']


class FakeWalkPlanner:

    def __init__(self, ana_mgr):
        self.fAnaMgr = ana_mgr
        self.calls = []
        self.queued = []

    def TryToScanDictNow(self, for_loc, for_scope, needs_scan_set, end_time):
        """False: the caller has nothing new to fetch."""
        self.calls.append(('TryToScanDictNow', (for_loc, for_scope, needs_scan_set, end_time)))
        return False

    def BuildInstanceScopeNoScanning(self, loc, scope_name, end_time):
        """None: the records it would be built from are taken as missing."""
        self.calls.append(('BuildInstanceScopeNoScanning', (loc, scope_name, end_time)))
        return None

    def AddNeedsScanSetToQueues(self, needs_scan_set):
        self.calls.append(('AddNeedsScanSetToQueues', (needs_scan_set,)))
        self.queued.append(set(needs_scan_set))
        return None
