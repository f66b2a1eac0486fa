"""The environment's analysis manager and analysis factory.

CAnalysisMgr holds what the analysis modules reach through it: the analysis
database (fFactVault), the scan names (fScanNames, the primary one first, as
fPrimaryScanName), the info cache (fInfoCache, set by whoever makes it) and
the analysis factory (fAnalysisFactory). InstallEnvironment() makes a
complete set of stand-ins and registers them in the singleton registry.
"""

import singleton
from duderuro import factvault
from trelbase.destroyable import CDestroyable
from trelutils import savable, textcache

__all__ = ['CAnalysisFactory', 'CAnalysisMgr', 'kPrimaryScanName', 'kDerivedScanName',
           'InstallEnvironment', 'RemoveEnvironment']

# Scan names start with ':'; none contains another, so a scans-done text can
# be searched for any of them.
kPrimaryScanName = ':primary'
kDerivedScanName = ':derived'


class CAnalysisFactory(CDestroyable):
    """Decides how files relate. Class-wide signal "import-resolution-changed"
    (factory): how imports resolve has changed."""

    kSignals = ['import-resolution-changed']

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)
        self._fSecondaryLocations = {}

    def GetSecondaryLocations(self, loc):
        """The locations whose records merge into loc's: a tuple, empty unless
        set with SetSecondaryLocations."""
        return tuple(self._fSecondaryLocations.get(loc, ()))

    def SetSecondaryLocations(self, loc, secondary_locs):
        self._fSecondaryLocations[loc] = tuple(secondary_locs)

    def ImportResolutionChanged(self):
        self.emit('import-resolution-changed', self)


class CAnalysisMgr(CDestroyable):
    """The analysis manager. fact_vault and analysis_factory default to new
    ones (an in-memory database); scan_names to the primary and the derived
    scan."""

    def __init__(self, fact_vault=None, analysis_factory=None, scan_names=(kPrimaryScanName, kDerivedScanName)):
        CDestroyable.__init__(self)
        scan_names = list(scan_names)
        if len(scan_names) < 2:
            raise ValueError('scan names sequence must have 2+ item')
        for name in scan_names:
            if not isinstance(name, str) or not name.startswith(':'):
                raise ValueError('a scan name is a str starting with ":", not %r' % (name,))
        self.fScanNames = scan_names
        self.fPrimaryScanName = scan_names[0]
        self.fFactVault = fact_vault if fact_vault is not None else factvault.CFactVault()
        self.fAnalysisFactory = analysis_factory if analysis_factory is not None else CAnalysisFactory()
        self.fInfoCache = None

    def GetScanNames(self):
        return list(self.fScanNames)

    def _destroy_impl(self):
        # The info cache writes its pending records when destroyed, so it goes
        # before the database.
        for name in ('fInfoCache', 'fFactVault', 'fAnalysisFactory'):
            obj = self.__dict__.get(name)
            if obj is not None and hasattr(obj, 'destroy'):
                obj.destroy()


_kInstalled = ('fAnalysisMgr', 'fSavableMgr', 'fCacheMgr')


def InstallEnvironment(db_path=None):
    """Registers new stand-ins as the singletons fAnalysisMgr (over a
    CFactVault(db_path)), fSavableMgr and fCacheMgr, replacing earlier ones
    (which it destroys); returns the analysis manager."""
    RemoveEnvironment()
    singletons = singleton.GetSingletons()
    singletons.fSavableMgr = savable.CSavableMgr()
    singletons.fCacheMgr = textcache.CCacheMgr()
    singletons.fAnalysisMgr = CAnalysisMgr(factvault.CFactVault(db_path))
    return singletons.fAnalysisMgr


def RemoveEnvironment():
    """Destroys and unregisters what InstallEnvironment registered."""
    singletons = singleton.GetSingletons()
    for name in _kInstalled:
        obj = singletons.__dict__.pop(name, None)
        if obj is not None and hasattr(obj, 'destroy'):
            obj.destroy()
