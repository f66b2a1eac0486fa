"""The environment's source analysis of one file, as far as the analysis
modules meet it: its location, its logical-line cache and the class-wide
signal "scope-logicals-modified" (analysis, set of scope names); "modified"
(analysis) tells that the file's content changed.

An analysis given a line cache (a spanmemo.CStmtSpanCache) answers through
it: UpdateFromCache() and _GetScopeDefForFullName(name). The line under
edit (fActiveEditLineno, -1 for none) moves with SetActiveEditLineno(),
which emits "active-edit-lineno-changed" (analysis, lineno); Etherealize()
drops the backing content (fEthereal) and emits "etherealized". Parse errors
handed to SaveParseErrors(pairs) are kept in fParseErrors."""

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

    kSignals = ['scope-logicals-modified', 'active-edit-lineno-changed', 'etherealized', 'modified']

    def __init__(self, loc, matched_mtime=kNotMatchedMTime, lline_cache=None):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = loc
        self.fLogicalCache = lline_cache if lline_cache is not None else CLogicalCache(matched_mtime)
        self.fActiveEditLineno = -1
        self.fEthereal = False
        self.fParseErrors = []
        self.fUpdateCount = 0

    def UpdateFromCache(self):
        """Whether the logical lines are available now (the line cache's
        Update(); always for a cache without one)."""
        self.fUpdateCount += 1
        update = getattr(self.fLogicalCache, 'Update', None)
        return True if update is None else update()

    def _GetScopeDefForFullName(self, scope_name):
        """The defining line record of the scope with that full dotted name,
        or None."""
        find = getattr(self.fLogicalCache, 'GetScopeDef', None)
        return None if find is None else find(scope_name)

    def FindScopeContainingLine(self, lineno):
        """The scope name of the logical line holding physical line lineno
        (the nearest one before it); None when the line cache has no lines
        there."""
        cache = self.fLogicalCache
        find = getattr(cache, '_IndexForLineno', None)
        index = -1 if find is None else find(lineno)
        return None if index < 0 else cache._fLogicalList[index].fScopeName

    def SaveParseErrors(self, pairs):
        self.fParseErrors.extend(pairs)

    def SetActiveEditLineno(self, lineno):
        if lineno != self.fActiveEditLineno:
            self.fActiveEditLineno = lineno
            self.emit('active-edit-lineno-changed', self, lineno)

    def Etherealize(self):
        if not self.fEthereal:
            self.fEthereal = True
            self.emit('etherealized', self)

    def LogicalsModified(self, scope_names):
        """Emits "scope-logicals-modified" (self, set of scope_names); "*" among
        them names every scope of the file."""
        self.emit('scope-logicals-modified', self, set(scope_names))
