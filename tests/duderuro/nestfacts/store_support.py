"""What the record store and per-file entry tests share: a recording fake of
the analysis database, an info cache with the attributes the store and the
entries reach by name, record makers, and calls through the classes' tables
of virtual operations (for the operations that have no Python face)."""

import ctypes
import unittest

import singleton

from duderuro import factvault, manager
from duderuro import nestfacts as nf
from trelbase import location
from viewtools import panelkit

from recording_db import RecordingDb as RecordingVault

P, D = ':primary', ':derived'
T1, T2 = 1700000000.25, 1700000100.5
kModified, kMissing, kWaiting = -1.0, 0.0, 1.0


def Loc(name):
    return location.CreateFromUrl('file:///src/' + name)


def Key(loc, scope, scan=P, scanned_loc=True, scanned_scope=True):
    return nf.CNestFactsKey(loc, scope, scan, loc if scanned_loc is True else scanned_loc,
                            scope if scanned_scope is True else scanned_scope)


def Record(loc, scope, data=b'data', scan=P, to_write=True, mtime=T1, seen=None, incomplete=False,
           classes=b'', imports=b''):
    """A serialized record of (loc, scope) made by `scan`; `to_write` marks it
    queued for the database."""
    return nf._SerializedRecord(Key(loc, scope, scan), data, classes, imports, seen, incomplete, to_write, mtime)


def Info(loc, scope, scan=P, mtime=T1, seen=None, names=None, incomplete=False):
    """A scope record of (loc, scope) made by `scan`, with `names` (name ->
    info bytes) and its scopes seen."""
    info = nf.CNestFacts(Key(loc, scope, scan), b':c' + scope.encode(), mtime, incomplete, False)
    for name, ibytes in (names or {'x': b':v ' + scope.encode()}).items():
        info._SetInfoBytes(name, ibytes, False)
    info.scope_seen_dict = seen
    return info


class LogRecorder:
    def __init__(self):
        self.lines = []

    def __call__(self, fmt, *args):
        self.lines.append(fmt % args)


class FakeInfoCache(nf.CInfoCache):
    """What the store and the entries reach of the info cache, by name."""

    def __init__(self, vault, scan_names=(P, D), record_trim_count=2000, all_scope_read_max=50):
        nf.CInfoCache.__init__(self)
        self.fScanNames = list(scan_names)
        self._fAnaMgr = manager.CAnalysisMgr(fact_vault=vault, scan_names=scan_names)
        self.fInfoSerializer = nf.CNestFactsSerializer()
        self.fLog = LogRecorder()
        self._fPerFileDict = {}
        self.mtimes = {}
        self.discarded = []
        self._fSerializedStore = nf._CSerializedRecordStore(self, record_trim_count, all_scope_read_max)
        self._fCrossFileData = nf._CCrossFileData(self, 2000)

    def _GetPerFile(self, loc, create):
        entry = self._fPerFileDict.get(loc)
        if entry is None and create:
            entry = self._fPerFileDict[loc] = nf._CPerFileEntry(self, loc, self.mtimes.get(loc, T1))
        return entry

    def MaybeDiscardPerFile(self, loc):
        self.discarded.append(loc)

    def Close(self):
        self._fSerializedStore.destroy()
        self._fCrossFileData.destroy()
        self.__dict__.clear()


# --- Calls through a class's table of virtual operations ---------------------------------
#
# Each slot is a pair of pointers (dispatch, own implementation); the tables
# of the store and the cross-file data start with CDestroyable's three.

_kGetPointer = ctypes.pythonapi.PyCapsule_GetPointer
_kGetPointer.restype = ctypes.c_void_p
_kGetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

kPerFileSlots = ['ClearAllInfo', '_GetOtherPerFile', 'DiscardInfoForScannedScopes', 'StoreNestFacts',
                 '_CheckScopesSeen', 'CreateInfoFromSerializedRecord', 'GetScopeNamesInMemory',
                 'GetScopeNamesNotInMemory', 'GetScopeCacheStatus', 'GetAllScopeNames', 'UpdateDiskMtime',
                 'IsPrimaryScanDone', 'SetScansDone']

_O = ctypes.py_object
_kPerFileSignatures = {
    'ClearAllInfo': (_O, []),
    '_GetOtherPerFile': (_O, [ctypes.py_object, ctypes.c_bool]),
    'DiscardInfoForScannedScopes': (_O, [ctypes.py_object, ctypes.c_bool]),
    'CreateInfoFromSerializedRecord': (_O, [ctypes.py_object]),
    'UpdateDiskMtime': (_O, [ctypes.c_double, ctypes.py_object]),
}


def PerFileTableCall(entry, name, *args):
    """Calls operation `name` of a per-file entry through its table."""
    table = _kGetPointer(type(entry).__dict__['__vtable__'], None)
    slot = kPerFileSlots.index(name)
    dispatch = ctypes.c_void_p.from_address(table + slot * 2 * ctypes.sizeof(ctypes.c_void_p)).value
    restype, argtypes = _kPerFileSignatures[name]
    func = ctypes.PYFUNCTYPE(restype, ctypes.py_object, *argtypes)(dispatch)
    return func(entry, *args)


class StoreTestCase(unittest.TestCase):
    """An info cache over a database made by MakeVault, with its store."""

    def MakeVault(self):
        return RecordingVault()

    def setUp(self):
        panelkit.reset()
        self.vault = self.MakeVault()
        self.cache = FakeInfoCache(self.vault, **self.CacheOptions())
        self.addCleanup(self.cache.Close)
        self.store = self.cache._fSerializedStore
        self.cross = self.cache._fCrossFileData
        # Records write their bytes through the running info cache's serializer.
        self.cache._fAnaMgr.fInfoCache = self.cache
        singleton.GetSingletons().fAnalysisMgr = self.cache._fAnaMgr
        self.addCleanup(singleton.ResetSingletons)

    def CacheOptions(self):
        return {}

    def Entry(self, loc, mtime=T1):
        self.cache.mtimes[loc] = mtime
        return self.cache._GetPerFile(loc, True)

    def WriteAll(self, loc):
        self.store.WriteOneFileToDatabase(self.cache._GetPerFile(loc, True))


class RealVaultMixin:
    """Runs a store test class on the SQLite database (in memory)."""

    def MakeVault(self):
        vault = factvault.CFactVault()
        self.addCleanup(vault.destroy)
        return vault
