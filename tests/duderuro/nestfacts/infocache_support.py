"""What the info cache suites share: a recording fake of the analysis
database (a CDestroyable, so the info cache can connect to it), the
environment of stand-ins around one CInfoCacheImpl, record makers and
signal recorders."""

import os
import tempfile
import unittest

import singleton
from duderuro import manager
from duderuro import nestfacts as nf
from trelbase import location
from trelutils import savable, textcache
from viewtools import panelkit

from recording_db import RecordingDb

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
