"""The environment's source analysis of one file, as far as the analysis
modules meet it: its location, its logical-line cache and the class-wide
signal "scope-logicals-modified" (analysis, set of scope names)."""

from trelbase.destroyable import CDestroyable

__all__ = ['CDuDeruroAnalysis', 'CLogicalCache', 'kNotMatchedMTime']

# fMatchedDiskMTime of a cache whose lines were matched to no disk time.
kNotMatchedMTime = -100.0


class CLogicalCache:
    """The logical-line cache of an analysis: the disk time its lines were
    matched to."""

    def __init__(self, matched_mtime=kNotMatchedMTime):
        self.fMatchedDiskMTime = matched_mtime


class CDuDeruroAnalysis(CDestroyable):
    """The analysis of the file at loc."""

    kSignals = ['scope-logicals-modified']

    def __init__(self, loc, matched_mtime=kNotMatchedMTime):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = loc
        self.fLogicalCache = CLogicalCache(matched_mtime)

    def LogicalsModified(self, scope_names):
        """Emits "scope-logicals-modified" (self, set of scope_names); "*" among
        them names every scope of the file."""
        self.emit('scope-logicals-modified', self, set(scope_names))
