"""The cache manager of the environment: editor text buffers by location."""

import collections
import importlib
import sys

from trelutils import savable

__all__ = ['CCacheMgr', 'CTextBuffer']


class CTextBuffer:
    """The editor buffer of one file: whether its text differs from the disk
    (fModified) and the disk time it last knew (fLastKnownModTime; None: the
    time on disk)."""

    def __init__(self, loc, modified=False, last_known_mtime=None):
        self.fLocation = loc
        self.fModified = bool(modified)
        self.fLastKnownModTime = last_known_mtime

    def IsModified(self):
        return self.fModified

    def _GetLastKnownModTime(self):
        return savable.KnownModTime(self.fLocation, self.fLastKnownModTime)


# Name endings of the files the environment analyses.
_kSourceSuffixes = ('.py', '.pyw', '.pyi', '.pi')


def _Loaded(name):
    """The module `name` as sys.modules holds it, imported only when it is
    not there."""
    module = sys.modules.get(name)
    return module if module is not None else importlib.import_module(name)


def _IsSource(loc):
    """Whether the environment analyses the file: a Python source or stub
    file by its name, or one whose first line names python."""
    if (loc.GetPath() or '').endswith(_kSourceSuffixes):
        return True
    return _Loaded('duderuro.utils').IsPythonSource(loc)


class CCacheMgr:
    """Holds the open text buffers and the registered analyses; none until a
    test opens or registers one. Analyses made on request are kept in order
    of use, at most kMaxMadeAnalyses of them: the least recently used one is
    forgotten (not destroyed: a scanner may still hold it)."""

    kMaxMadeAnalyses = 64

    def __init__(self):
        self._fBuffers = {}
        self._fAnalyses = {}
        self._fMade = collections.OrderedDict()

    def GetAnalysis(self, loc, create=False):
        """The analysis registered or made for loc; with create, one made over
        a source file on disk (see _IsSource), with a line cache of its own;
        else None."""
        ana = self._fAnalyses.get(loc)
        if ana is not None:
            return ana
        ana = self._fMade.get(loc)
        if ana is not None:
            self._fMade.move_to_end(loc)
            return ana
        if not create or not loc.IsLocalFile() or not loc.DoesResourceExist() or not _IsSource(loc):
            return None
        ana = _Loaded('duderuro.analysis').CDuDeruroAnalysis(
            loc, lline_cache=_Loaded('duderuro.spanmemo').CStmtSpanCache(self, loc, 300))
        self._fMade[loc] = ana
        ana.connect('destroy', self._CB_AnalysisDestroyed)
        while len(self._fMade) > self.kMaxMadeAnalyses:
            self._fMade.popitem(last=False)
        return ana

    def RegisterAnalysis(self, ana):
        """Makes ana the analysis of its fLocation until it is destroyed."""
        self._fAnalyses[ana.fLocation] = ana
        ana.connect('destroy', self._CB_AnalysisDestroyed)

    def UnregisterAnalysis(self, loc):
        self._fAnalyses.pop(loc, None)
        self._fMade.pop(loc, None)

    def _CB_AnalysisDestroyed(self, ana):
        for held in (self._fAnalyses, self._fMade):
            if held.get(ana.fLocation) is ana:
                del held[ana.fLocation]

    def DoesCacheBufferExist(self, loc, include_unloaded=True):
        """The editor buffer of loc, or None."""
        return self._fBuffers.get(loc)

    def OpenBuffer(self, loc, modified=False, last_known_mtime=None):
        """Makes (or replaces) the buffer of loc and returns it."""
        buf = CTextBuffer(loc, modified, last_known_mtime)
        self._fBuffers[loc] = buf
        return buf

    def CloseBuffer(self, loc):
        self._fBuffers.pop(loc, None)

    def _ClearEOLBlindCacheAndScans(self):
        """Forgets the line-ending-blind copies of texts and what was scanned
        from them; the stand-in keeps none."""
        return None
