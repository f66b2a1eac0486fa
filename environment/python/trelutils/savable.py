"""Savable files and the manager that watches files on disk.

CSavable is an open file of the environment; its class-wide signal
"save-point" (savable, not_modified) goes out whenever a savable reaches a
save point. CSavableMgr watches files on disk: CheckForChanges() compares the
modification times of the watched files with those last seen and emits
"external-files-changed" (manager, {location: (old time, new time)}).
"""

import os

from trelbase.destroyable import CDestroyable

__all__ = ['CSavable', 'CSavableMgr', 'GetFileModTime', 'KnownModTime']


def GetFileModTime(loc):
    """The modification time of a location's file on disk; 0 when there is no
    such file (or the location is not a local file)."""
    path = loc.GetPath()
    if path is None:
        return 0
    try:
        return os.stat(path).st_mtime
    except OSError:
        return 0


def KnownModTime(loc, known):
    """A last known modification time: known, or when None the time on disk."""
    return GetFileModTime(loc) if known is None else known


class CSavable(CDestroyable):
    """A file the environment holds open. Tests set its state by hand:
    fInitialReadCompleted, fLastKnownModTime (None: the time on disk)."""

    kSignals = ['save-point']

    def __init__(self, loc, initial_read_completed=True, last_known_mtime=None):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = loc
        self.fInitialReadCompleted = bool(initial_read_completed)
        self.fLastKnownModTime = last_known_mtime

    def _GetInitialReadCompleted(self):
        return self.fInitialReadCompleted

    def _GetLastKnownModTime(self):
        return KnownModTime(self.fLocation, self.fLastKnownModTime)

    def SavePoint(self, not_modified):
        """Emits "save-point" (self, not_modified): the text now matches the
        disk (not_modified true) or no longer does."""
        self.emit('save-point', self, bool(not_modified))


class CSavableMgr(CDestroyable):
    """Watches files on disk and gives their modification times."""

    kSignals = ['external-files-changed']

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)
        self._fWatched = {}

    def AddFileLocToWatch(self, loc):
        if loc not in self._fWatched:
            self._fWatched[loc] = GetFileModTime(loc)

    def RemoveFileLocsToWatch(self, locs):
        for loc in locs:
            self._fWatched.pop(loc, None)

    def RemoveLocToWatch(self, loc):
        """Stops watching loc; whether it was watched."""
        return self._fWatched.pop(loc, None) is not None

    def IsWatched(self, loc):
        return loc in self._fWatched

    def GetWatchedLocs(self):
        return list(self._fWatched)

    def GetLastModTimes(self, locs, from_disk=True):
        """The modification times of the files of locs, in order, read from the
        file system now; 0 for a missing file."""
        return [GetFileModTime(loc) for loc in locs]

    def CheckForChanges(self):
        """Emits "external-files-changed" for the watched files whose time
        changed since last seen (a file that went away has the new time 0);
        returns the dict it emitted, empty when nothing changed."""
        changed = {}
        for loc, old in list(self._fWatched.items()):
            new = GetFileModTime(loc)
            if new != old:
                self._fWatched[loc] = new
                changed[loc] = (old, new)
        if changed:
            self.emit('external-files-changed', self, changed)
        return changed
