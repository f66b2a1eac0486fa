"""What the info cache suites share: a recording fake of the analysis
database (a CDestroyable, so the info cache can connect to it), the
environment of stand-ins around one CInfoCacheImpl, record makers and
signal recorders."""

import os
import tempfile
import unittest

import singleton
from duderuro import factvault, manager
from duderuro import nestfacts as nf
from trelbase import location
from trelbase.destroyable import CDestroyable
from trelutils import savable, textcache
from viewtools import panelkit

P, D = manager.kPrimaryScanName, manager.kDerivedScanName


def Loc(name):
    return location.CreateFromUrl('file:///nonexistent/' + name)


def Key(loc, scope, scan=P, scanned_loc=None, scanned_scope=None):
    return nf.CNestFactsKey(loc, scope, scan, loc if scanned_loc is None else scanned_loc,
                            scope if scanned_scope is None else scanned_scope)


def Info(loc, scope, mtime, scan=P, names=None, seen=None, incomplete=False, scanned_loc=None,
         scanned_scope=None, ibytes=None, does_not_exist=False):
    """A record of (loc, scope) made by `scan` against `mtime`."""
    key = Key(loc, scope, scan, scanned_loc, scanned_scope)
    info = nf.CNestFacts(key, (b':c' + scope.encode()) if ibytes is None else ibytes, mtime, incomplete,
                         does_not_exist)
    info.type_equivs = dict(names if names is not None else {'x': b':v' + scope.encode()})
    info.scope_seen_dict = seen
    return info


class RecordingDb(CDestroyable):
    """An analysis database in plain dicts that records every call. With
    `refuse` set, saves and deletes answer False and change nothing."""

    kSignals = ['external-db-contents-changed']

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)
        self.calls = []
        self.refuse = False
        self.files = {}  # loc -> [mtime, scans_done, {five key fields: tuple}]

    def Calls(self, name):
        return [c[1:] for c in self.calls if c[0] == name]

    def Put(self, loc, mtime, scans_done, tuples):
        self.files[loc] = [mtime, scans_done, {t[:5]: t for t in tuples}]

    def SaveDataForFile(self, loc, tuples, scans_done, disk_mtime):
        self.calls.append(('SaveDataForFile', loc, list(tuples), scans_done, disk_mtime))
        if self.refuse:
            return False
        entry = self.files.get(loc)
        if entry is None or entry[0] != disk_mtime:
            entry = self.files[loc] = [disk_mtime, scans_done, {}]
        entry[1] = scans_done
        for t in tuples:
            entry[2][t[:5]] = t
        return True

    def ClearInfoForFiles(self, loc_list):
        self.calls.append(('ClearInfoForFiles', list(loc_list)))
        if self.refuse:
            return False
        for loc in loc_list:
            self.files.pop(loc, None)
        return True

    def _Rows(self, loc, disk_mtime):
        entry = self.files.get(loc)
        return [] if entry is None or entry[0] != disk_mtime else list(entry[2].values())

    def ReadScopeNames(self, loc, scan_name, disk_mtime):
        self.calls.append(('ReadScopeNames', loc, scan_name, disk_mtime))
        return {t[1] for t in self._Rows(loc, disk_mtime) if t[2] == scan_name}

    def ReadScopeDataRecords(self, loc, scan_names, scope_names, disk_mtime):
        self.calls.append(('ReadScopeDataRecords', loc, list(scan_names), list(scope_names), disk_mtime))
        return [t for t in self._Rows(loc, disk_mtime)
                if t[2] in scan_names and ('*' in scope_names or t[1] in scope_names)]

    def GetScansDone(self, loc_mtime_dict):
        self.calls.append(('GetScansDone', dict(loc_mtime_dict)))
        return {loc: e[1] for loc, e in self.files.items() if loc_mtime_dict.get(loc) == e[0]}

    def _Primary(self, loc_list, scan_name):
        for loc in loc_list:
            entry = self.files.get(loc)
            for t in ([] if entry is None else entry[2].values()):
                if t[2] == scan_name and t[3] is loc and t[4] == t[1]:
                    yield t

    def GetAllImports(self, loc_list, scan_name):
        self.calls.append(('GetAllImports', list(loc_list), scan_name))
        return [(t[0], t[1], t[7]) for t in self._Primary(loc_list, scan_name) if t[7]]

    def GetAllClasses(self, loc_list, scan_name):
        self.calls.append(('GetAllClasses', list(loc_list), scan_name))
        return [(t[0], part) for t in self._Primary(loc_list, scan_name) if t[6]
                for part in factvault.SplitInfos(t[6])]


class Recorder:
    """Records the emissions of one signal."""

    def __init__(self, obj, signal):
        self.calls = []
        obj.connect(signal, self)

    def __call__(self, *args):
        self.calls.append(args[1:])


class CacheTestCase(unittest.TestCase):
    """A CInfoCacheImpl over a fresh environment: the savable and cache
    managers, an analysis manager over `MakeDb()` (a RecordingDb unless a
    suite says otherwise), panelkit's virtual clock at 0."""

    def MakeDb(self):
        return RecordingDb()

    def setUp(self):
        panelkit.reset()
        singleton.ResetSingletons()
        s = singleton.GetSingletons()
        s.fSavableMgr = savable.CSavableMgr()
        s.fCacheMgr = textcache.CCacheMgr()
        self.db = self.MakeDb()
        self.mgr = s.fAnalysisMgr = manager.CAnalysisMgr(fact_vault=self.db)
        self.cache = self.NewCache()
        self.modified = Recorder(self.cache, 'scopes-modified')
        self.needs = Recorder(self.cache, 'needs-scan-added')

    def NewCache(self):
        cache = nf.CInfoCacheImpl(self.mgr, None)
        cache.SetScanNames([P, D])
        self.mgr.fInfoCache = cache
        return cache

    def tearDown(self):
        for obj in (self.cache, self.db):
            if not obj.destroyed():
                obj.destroy()
        singleton.ResetSingletons()
        panelkit.reset()

    def SetTime(self, loc, mtime, modified=False):
        """The editor buffer of loc gives mtime (or -1.0 when modified)."""
        singleton.GetSingletons().fCacheMgr.OpenBuffer(loc, modified, mtime)


class TempDir:
    def __enter__(self):
        self._d = tempfile.TemporaryDirectory()
        return self._d.name

    def __exit__(self, *exc):
        self._d.cleanup()


def RecordsWithFileTimes(paths):
    """The records of stdlib_records for the given files, each made against
    its file's own modification time."""
    import stdlib_records
    out = []
    for path in paths:
        mtime = os.stat(path).st_mtime
        for made in stdlib_records.records_for([path]):
            r = nf.CNestFacts(made.key, made.scope_ibytes, mtime, False, made.does_not_exist)
            r.type_equivs, r._domains = made.type_equivs, made._domains
            r.inst_type_equivs, r._inst_domains = made.inst_type_equivs, made._inst_domains
            out.append(r)
    return out


def WriteFile(folder, name, text='x = 1\n', mtime=1700000000.0):
    path = os.path.join(folder, name)
    with open(path, 'w') as f:
        f.write(text)
    os.utime(path, (mtime, mtime))
    return location.CreateFromName(path)
