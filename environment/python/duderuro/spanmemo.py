"""The environment's logical-line cache of one file.

CStmtSpanCache(cache_mgr, loc, size) keeps one list of line records
(_fLogicalList) cut by the environment's splitter and named by
suitestash.CChangeFinder, served by a suitestash.CSuiteStash. A 'file:'
location is read from disk by Update(); a location of any other scheme is
remote: Update() answers false until DeliverText() hands its text over. The
signal "modified" (cache, delta) follows every change of the lines, delta
having the sized collections `added` and `removed`.

A large file is cut in main-loop slices: Update() answers false, the text
is cut a few thousand lines a slice at boundaries where a logical line
ends, the lines are named in slices too, and "modified" announces the
lines when they are all there. The lines of a destroyed cache are let go a
slice at a time as well.
"""

import array
import bisect
import gc
import operator
import os
import re
import stat
import sys
import time
import tokenize

from duderuro import stmtspan
from duderuro import suitestash
from trelbase.destroyable import CDestroyable
from viewtools import panelkit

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


def _FirstLines(data, count):
    """data.splitlines(True)[:count], splitting no more of data than those
    lines need."""
    size = 256
    while True:
        lines = data[:size].splitlines(True)
        # A line followed by another inside the prefix ends where it ends in
        # the whole of data.
        if len(lines) > count or size >= len(data):
            return lines[:count]
        size *= 4


def DecodeSource(data):
    """The text of Python source bytes, decoded as the runtime decodes a
    module (PEP 263: a BOM or a coding declaration in the first two lines,
    else UTF-8); bytes the encoding refuses become U+FFFD, an unknown
    declared encoding reads as UTF-8."""
    lines = iter(_FirstLines(data, 2))
    try:
        encoding, _ = tokenize.detect_encoding(lambda: next(lines, b''))
        return data.decode(encoding, 'replace')
    except (SyntaxError, LookupError):
        return data.decode('utf-8', 'replace')


# Texts longer than this many characters are cut in slices of about
# kSliceSeconds of work each.
kSlicedCutSize = 256 * 1024
kSliceSeconds = 0.03
kFirstPieceLines = 2000

_kLineBreak = re.compile(r'\r\n|\r|\n')


class _CLineStarts:
    """The offset in text of each physical line's start, as the splitter
    counts lines (\\r\\n, \\r and \\n end a line), found as far as they
    are asked for."""

    def __init__(self, text):
        self.fStarts = array.array('q', [0])
        self._fBreaks = _kLineBreak.finditer(text)

    def Upto(self, line):
        """The starts, found up to index `line` at least when the text has
        that many lines (then all of them are found)."""
        starts = self.fStarts
        while len(starts) <= line and self._fBreaks is not None:
            m = next(self._fBreaks, None)
            if m is None:
                self._fBreaks = None
            else:
                starts.append(m.end())
        return starts


class _CSlicedCut:
    """Cuts text into the records LogicalsForText(text, 1) gives, a piece of
    lines at a time. A piece is cut from a line where a logical line of code
    began; the records after its last complete code line are cut again with
    the next piece, so that each piece starts where the splitter's state is
    the one it has at a text's start (the open brackets, strings and the
    indentation that blank lines take are all behind). A piece's cut
    (stmtspan.CTextCut) stops when the time is up, inside a line of many
    tokens too, and goes on in the next step. The lines cut are then named
    as a change finder's FindChanges of them all names them, in steps as
    well (suitestash.CEntireListPass)."""

    def __init__(self, text):
        self.fText = text
        self.fStarts = _CLineStarts(text)
        # The list grows to the file's lines: an empty cut's list, which
        # stays out of the collector's lists as a cut's list does (only the
        # cuts' records are put in it).
        self.fLines = stmtspan.CTextCut('', 1).fLines
        self.fLine = 0        # index in the line starts of the next piece's first line
        self.fPieceLines = kFirstPieceLines
        self.fPiece = None    # the piece being cut: (its cut, its end line or None for the rest)
        self.fDone = False
        self.fNaming = None   # (change finder over fLines, its pass) while the lines are named
        self.fNamed = False

    def Step(self, end_time):
        """Cuts pieces until the time is up or the text is done; whether it
        is done."""
        while not self.fDone:
            self._CutPiece(end_time)
            if time.perf_counter() >= end_time:
                break
        return self.fDone

    def _CutPiece(self, end_time):
        first = self.fLine
        if self.fPiece is None:
            last = first + self.fPieceLines
            starts = self.fStarts.Upto(last + 1)
            if last >= len(starts) - 1 or len(self.fText) - starts[first] <= 2 * kFirstPieceLines * 80:
                self.fPiece = (stmtspan.CTextCut(self.fText[starts[first]:], first + 1), None)
            else:
                self.fPiece = (stmtspan.CTextCut(self.fText[starts[first]:starts[last]], first + 1), last)
        cut, last = self.fPiece
        starts = self.fStarts.fStarts
        if not cut.Step(end_time):
            return
        self.fPiece = None
        piece = cut.fLines
        if gc.is_tracked(piece) and not gc.is_tracked(self.fLines):
            # Records of a builder's own class: the lines are kept in a list
            # the collector sees.
            self.fLines = list(self.fLines)
        if last is None:
            self.fLines.extend(piece)
            self.fDone = True
            return
        keep = len(piece) - 1
        while keep >= 0 and (piece[keep].fIncomplete or stmtspan.IsWhitespaceLogical(piece[keep])):
            keep -= 1
        # The last complete code line is cut again: it starts the next piece.
        next_line = piece[keep].fFirstLine - 1 if keep > 0 else first
        if next_line <= first or self.fText.startswith('\ufeff', starts[next_line]):
            # One logical line (or a run of blank lines) fills the piece.
            self.fPieceLines *= 2
            return
        self.fLines.extend(piece[:keep])
        self.fLine = next_line
        self.fPieceLines = kFirstPieceLines

    def Name(self, end_time):
        """Names the lines cut until the time (time.time(), the clock the
        pass reads) is up or they are all named; whether they are."""
        if self.fNaming is None:
            finder = suitestash.CChangeFinder(self.fLines)
            self.fNaming = (finder, suitestash.CEntireListPass(finder))
        if self.fNaming[1].Step(end_time):
            self.fNamed = True
            # The sets of changed names are not used: they hold one name
            # for each class and def.
            for names in self.fNaming[1].fResult:
                _FreeSliced(names)
            self.Stop()
        return self.fNamed

    def Stop(self):
        """Lets go of the naming under way or done."""
        if self.fNaming is not None:
            finder, self.fNaming = self.fNaming[0], None
            finder.destroy()


def _FreeSliced(items, tries=100):
    """Lets go of a list of records (or a set) a slice at a time once
    nothing else holds it (after `tries` idle calls it is let go as it is)."""
    left = [tries]

    def Free():
        # The references: this function's cell and getrefcount's argument.
        if sys.getrefcount(items) > 2:
            left[0] -= 1
            return left[0] > 0
        end = time.perf_counter() + kSliceSeconds
        while items and time.perf_counter() < end:
            if type(items) is list:
                del items[-kFirstPieceLines:]
            else:
                for _ in range(min(kFirstPieceLines, len(items))):
                    items.pop()
        return bool(items)
    panelkit.idle_add(Free)


def _CopyLines(lines):
    """A copy of a list of lines, out of the collector's lists when the list
    is (it then holds line records of the exact class only)."""
    if gc.is_tracked(lines):
        return list(lines)
    copy = stmtspan.CTextCut('', 1).fLines
    copy.extend(lines)
    return copy


# A line record's first physical line.
_FirstLine = operator.attrgetter('fFirstLine')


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
        # The cut under way of a large text: (cut, mtime, data, idle tag).
        self._fSlicedCut = None

    # --- What the scanners use ----------------------------------------------------

    def Update(self):
        """Brings the lines up to date with the file's content: true when they
        are available now. A remote location answers false until its text
        is delivered; a missing file gives an empty list and a matched time
        of 0. Lines cut from the same bytes are kept. A large text is cut in
        main-loop slices: false until "modified" says the lines are there."""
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
        if self._fSlicedCut is not None:
            if data == self._fSlicedCut[2]:
                return False
            self._StopSlicedCut()
        text = DecodeSource(data)
        if len(text) > kSlicedCutSize:
            self._StartSlicedCut(text, mtime, data)
            return False
        self._SetText(text, mtime)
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
        self._SetLines(stmtspan.LogicalsForText(text, 1), mtime)

    def _SetLines(self, lst, mtime, named=False):
        """The lines become lst's records, named unless `named` says a
        change finder's FindChanges of them all has named them already."""
        self._fDiskData = None
        if self._fLogicalList is None:
            self._fLogicalList = lst
        else:
            self._fLogicalList[:] = lst
        self._DestroyHelpers()
        self._fChangeFinder = suitestash.CChangeFinder(self._fLogicalList)
        self._fSuiteStash = suitestash.CSuiteStash(self._fLogicalList)
        if not named:
            self._fChangeFinder.FindChanges(list(self._fLogicalList), [])
        self.fMatchedDiskMTime = mtime

    def _StartSlicedCut(self, text, mtime, data):
        cut = _CSlicedCut(text)
        tag = panelkit.idle_add(self._CB_CutSlice)
        self._fSlicedCut = (cut, mtime, data, tag)

    def _StopSlicedCut(self):
        if self._fSlicedCut is not None:
            panelkit.idle_remove(self._fSlicedCut[3])
            self._fSlicedCut[0].Stop()
            self._fSlicedCut = None

    def _CB_CutSlice(self):
        """One slice of the cut under way, then of the naming of its lines;
        the lines' helpers are made and "modified" is emitted in a slice of
        their own."""
        cut, mtime, data, tag = self._fSlicedCut
        if not cut.fDone:
            cut.Step(time.perf_counter() + kSliceSeconds)
            return True
        if not cut.fNamed:
            cut.Name(time.time() + kSliceSeconds)
            return True
        self._fSlicedCut = None
        old = _CopyLines(self._fLogicalList or [])
        self._SetLines(cut.fLines, mtime, named=True)
        self._fDiskData = data
        delta = CLogicalDelta()
        delta.added = _CopyLines(self._fLogicalList)
        delta.removed, old = old, None
        self.emit('modified', self, delta)
        # What the receivers did not keep is let go in slices.
        for lines in (delta.added, delta.removed):
            if len(lines) > kFirstPieceLines:
                _FreeSliced(lines)
        return False

    def _DestroyHelpers(self):
        for obj in (self._fChangeFinder, self._fSuiteStash):
            if obj is not None:
                obj.destroy()
        self._fChangeFinder = self._fSuiteStash = None

    def _destroy_impl(self):
        self._StopSlicedCut()
        self._DestroyHelpers()
        lines = self._fLogicalList
        if lines and len(lines) > kFirstPieceLines:
            self._fLogicalList = None
            _FreeSliced(lines)
