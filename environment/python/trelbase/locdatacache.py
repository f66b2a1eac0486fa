"""The analysis manager's location data cache: which remote locations have
their tree branch inspected. Tests fill the ready set with MarkReady, which
emits now-tree-branch-ready; MarkFailed and ClearReady emit inspect-failed
and cleared."""

from trelbase.destroyable import CDestroyable

__all__ = ['CLocationDataCache']


class CLocationDataCache(CDestroyable):

    def __init__(self):
        CDestroyable.__init__(self, ('now-tree-branch-ready', 'inspect-failed', 'cleared'))
        self.fReady = set()
        self.fQueries = []  # (leaf_loc, flag) of each TreeBranchReady call

    def TreeBranchReady(self, leaf_loc, flag):
        self.fQueries.append((leaf_loc, flag))
        return leaf_loc in self.fReady

    def MarkReady(self, locs):
        locs = set(locs)
        self.fReady |= locs
        self.emit('now-tree-branch-ready', self, locs)

    def MarkFailed(self, locs):
        self.emit('inspect-failed', self, set(locs))

    def ClearReady(self):
        self.fReady.clear()
        self.emit('cleared', self)
