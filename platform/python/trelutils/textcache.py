"""The cache manager of the environment: editor text buffers by location."""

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


class CCacheMgr:
    """Holds the open text buffers; none until a test opens one."""

    def __init__(self):
        self._fBuffers = {}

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
