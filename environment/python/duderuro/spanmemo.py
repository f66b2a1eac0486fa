"""The environment's logical-line cache of one file.

CStmtSpanCache(cache_mgr, loc, size) keeps one list of line records
(_fLogicalList) cut by the environment's splitter and named by
suitestash.CChangeFinder, served by a suitestash.CSuiteStash. A 'file:'
location is read from disk by Update(); a location of any other scheme is
remote: Update() answers false until DeliverText() hands its text over. The
signal "modified" (cache, delta) follows every change of the lines, delta
having the sized collections `added` and `removed`.
"""

import bisect
import os
import stat
import tokenize

from duderuro import stmtspan
from duderuro import suitestash
from trelbase.destroyable import CDestroyable

__all__ = ['CStmtSpanCache', 'CLogicalDelta', 'ReadSourceFile', 'DecodeSource']


def ReadSourceFile(path, size=-1):
    """The bytes of the regular file at path (its first `size` bytes when
    size is not negative); None when there is none (a FIFO, a device or a
    folder is never read: it could block for ever) or it cannot be read."""
    try:
        with open(path, 'rb', opener=_OpenNonBlocking) as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                return None
            return f.read(size)
    except (OSError, ValueError):
        return None


def _OpenNonBlocking(path, flags):
    # Opening a FIFO blocks until a writer comes, unless it is non-blocking.
    return os.open(path, flags | getattr(os, 'O_NONBLOCK', 0))


def DecodeSource(data):
    """The text of Python source bytes, decoded as the runtime decodes a
    module (PEP 263: a BOM or a coding declaration in the first two lines,
    else UTF-8); bytes the encoding refuses become U+FFFD, an unknown
    declared encoding reads as UTF-8."""
    lines = iter(data.splitlines(True)[:2])
    try:
        encoding, _ = tokenize.detect_encoding(lambda: next(lines, b''))
        return data.decode(encoding, 'replace')
    except (SyntaxError, LookupError):
        return data.decode('utf-8', 'replace')


def _FirstLine(record):
    return record.fFirstLine


class CLogicalDelta:
    """What changed in a list of lines: the records added and removed."""

    def __init__(self, added=(), removed=()):
        self.added = list(added)
        self.removed = list(removed)


def _Same(a, b):
    return (a.fToks == b.fToks and a.fIndentLevel == b.fIndentLevel and a.fType == b.fType
            and a.fLineCount == b.fLineCount)


class CStmtSpanCache(CDestroyable):
    """The logical lines of the file at loc. `size` is the environment's and
    only kept (fSize)."""

    kSignals = ['modified']

    def __init__(self, cache_mgr, loc, size):
        CDestroyable.__init__(self, self.kSignals)
        self.fCacheMgr = cache_mgr
        self.fLocation = loc
        self.fSize = size
        self.fMatchedDiskMTime = 0
        self.fSaveWordsCount = 0
        self.fUpdateCount = 0
        self._fLogicalList = None
        self._fChangeFinder = None
        self._fSuiteStash = None
        self._fDeliveredText = None
        # The bytes the lines were last cut from when read from disk; None
        # after the lines were set otherwise.
        self._fDiskData = None

    # --- What the scanners use ----------------------------------------------------

    def Update(self):
        """Brings the lines up to date with the file's content: true when they
        are available now. A remote location answers false until its text
        is delivered; a missing file gives an empty list and a matched time
        of 0. Lines cut from the same bytes are kept."""
        self.fUpdateCount += 1
        if not self.fLocation.IsLocalFile():
            if self._fDeliveredText is None:
                return False
            self._SetText(self._fDeliveredText, 0)
            return True
        data = ReadSourceFile(self.fLocation.GetPath())
        if data is None:
            self._SetText('', 0)
            return True
        mtime = self.fLocation.GetLastModificationTime()
        if self._fLogicalList is not None and data == self._fDiskData:
            self.fMatchedDiskMTime = mtime
            return True
        self._SetText(DecodeSource(data), mtime)
        self._fDiskData = data
        return True

    def _IndexForLineno(self, lineno):
        """Index in _fLogicalList of the record holding physical line
        `lineno`; the nearest one before it when none holds it, -1 before the
        first and when there is no list."""
        lst = self._fLogicalList
        if not lst:
            return -1
        return bisect.bisect_right(lst, lineno, key=_FirstLine) - 1

    def SaveWordsToDb(self):
        self.fSaveWordsCount += 1

    def GetScopeDef(self, scope_name):
        """The defining record of the full scope name (None: unknown)."""
        if self._fSuiteStash is None:
            return None
        try:
            return self._fSuiteStash.GetScopeDef(scope_name)
        except (KeyError, IndexError, ValueError):
            return None

    # --- Hooks of the tests ---------------------------------------------------------

    def DeliverText(self, text):
        """The content of a remote location arrives: it is kept for Update()
        and "modified" is emitted with the whole new list as added."""
        self._fDeliveredText = text
        old = list(self._fLogicalList or ())
        self._SetText(text, 0)
        self.emit('modified', self, CLogicalDelta(self._fLogicalList, old))

    def ReplaceText(self, text):
        """The file's content becomes `text`: the records that differ are
        replaced in place (the list object stays) and "modified" is emitted
        with what was added and removed."""
        if self._fLogicalList is None:
            self._SetText(text, self.fMatchedDiskMTime)
            self.emit('modified', self, CLogicalDelta(self._fLogicalList, ()))
            return
        lst = self._fLogicalList
        new = stmtspan.LogicalsForText(text, 1)
        start = 0
        while start < len(lst) and start < len(new) and _Same(lst[start], new[start]) \
                and lst[start].fFirstLine == new[start].fFirstLine:
            start += 1
        tail = 0
        while tail < len(lst) - start and tail < len(new) - start and _Same(lst[-1 - tail], new[-1 - tail]):
            tail += 1
        removed = lst[start:len(lst) - tail]
        added = new[start:len(new) - tail]
        for old, fresh in zip(lst[len(lst) - tail:], new[len(new) - tail:]):
            old.SetLineRange(fresh.fFirstLine, fresh.fLineCount)
        lst[start:len(lst) - tail] = added
        self._fDiskData = None
        self._fChangeFinder.FindChanges(list(added), list(removed))
        self._fSuiteStash.Clear()
        self.emit('modified', self, CLogicalDelta(added, removed))

    # --- Inside -------------------------------------------------------------------------

    def _SetText(self, text, mtime):
        self._fDiskData = None
        lst = stmtspan.LogicalsForText(text, 1)
        if self._fLogicalList is None:
            self._fLogicalList = lst
        else:
            self._fLogicalList[:] = lst
        self._DestroyHelpers()
        self._fChangeFinder = suitestash.CChangeFinder(self._fLogicalList)
        self._fSuiteStash = suitestash.CSuiteStash(self._fLogicalList)
        self._fChangeFinder.FindChanges(list(self._fLogicalList), [])
        self.fMatchedDiskMTime = mtime

    def _DestroyHelpers(self):
        for obj in (self._fChangeFinder, self._fSuiteStash):
            if obj is not None:
                obj.destroy()
        self._fChangeFinder = self._fSuiteStash = None

    def _destroy_impl(self):
        self._DestroyHelpers()
