"""Fakes of the environment's analysis manager, analysis factory and singleton
registry, serving what the module location memo calls and nothing more.

Every factory call is counted in `factory.calls` (by method name, with the
arguments in `factory.args`). `connect_while_alive` records its handler;
`factory.emit(name, *args)` calls the handlers connected to that signal whose
tie object is not destroyed, as the environment's factory does when import
resolution changes.
"""
import collections
import contextlib

__all__ = ['FakeBuiltinModule', 'FakeConfig', 'FakeFactory', 'FakeAnalysisManager', 'FakeRegistry', 'bound_memo', 'live_memo']


class FakeBuiltinModule:
    """What FindBuiltinMod answers: the module's location and import name."""

    def __init__(self, location, local_name='builtins'):
        self.fLocation = location
        self.fLocalName = local_name


class FakeConfig:
    def __init__(self, version_triple=None):
        self.version_triple = version_triple


class FakeFactory:
    """Answers from plain tables given at construction (or set later)."""

    def __init__(self, builtin_mod=None, locs_for_name=None, typing_locs=(), primary=None, secondary=None,
                 stub_dirs=(), stdlib=(), site_packages=(), import_names=None, dir_modules=None,
                 version_triple=None):
        self.builtin_mod = builtin_mod
        self.locs_for_name = dict(locs_for_name or {})
        self.typing_locs = list(typing_locs)
        self.primary = dict(primary or {})
        self.secondary = dict(secondary or {})
        self.stub_dirs = set(stub_dirs)
        self.stdlib = set(stdlib)
        self.site_packages = set(site_packages)
        self.import_names = dict(import_names or {})
        self.dir_modules = dict(dir_modules or {})
        self.fPyConfig = FakeConfig(version_triple)
        self.calls = collections.Counter()
        self.args = collections.defaultdict(list)
        self.connections = []

    def _count(self, name, *args):
        self.calls[name] += 1
        self.args[name].append(args)

    # --- Signals ----------------------------------------------------------------------

    def connect_while_alive(self, signal_name, proc, alive_obj, *extra):
        self._count('connect_while_alive', signal_name, proc, alive_obj)
        self.connections.append((signal_name, proc, alive_obj, extra))
        return len(self.connections)

    def emit(self, signal_name, *args):
        """Calls the live handlers of the signal; the number called."""
        called = 0
        for name, proc, alive_obj, extra in list(self.connections):
            if name == signal_name and not alive_obj.destroyed():
                proc(*(args + extra))
                called += 1
        return called

    # --- Questions ---------------------------------------------------------------------

    def FindBuiltinMod(self):
        self._count('FindBuiltinMod')
        return self.builtin_mod

    def GetAllLocsForName(self, name, scope, flag, *is_pyi):
        """`is_pyi`, the stub flag, is recorded only when given."""
        self._count('GetAllLocsForName', name, scope, flag, *is_pyi)
        return list(self.locs_for_name.get(name, ()))

    def GetTypingLocations(self):
        self._count('GetTypingLocations')
        return list(self.typing_locs)

    def GetPrimaryLocation(self, loc):
        self._count('GetPrimaryLocation', loc)
        return self.primary.get(loc, loc)

    def GetSecondaryLocations(self, primary_loc):
        self._count('GetSecondaryLocations', primary_loc)
        return self.secondary.get(primary_loc, ())

    def UnderInterfaceOrStubsDir(self, loc):
        self._count('UnderInterfaceOrStubsDir', loc)
        return loc in self.stub_dirs

    def IsStdlibModule(self, loc):
        self._count('IsStdlibModule', loc)
        return loc in self.stdlib

    def IsSitePackagesModule(self, loc):
        self._count('IsSitePackagesModule', loc)
        return loc in self.site_packages

    def GetImportNameForLocation(self, loc):
        self._count('GetImportNameForLocation', loc)
        return self.import_names.get(loc)

    def ListAllModuleNamesInDir(self, dir_loc):
        self._count('ListAllModuleNamesInDir', dir_loc)
        modules, packages = self.dir_modules.get(dir_loc, ((), ()))
        return set(modules), list(packages)


class FakeAnalysisManager:
    """Owns the factory and, once made, the memo (fLocCache)."""

    def __init__(self, factory=None):
        self.fAnalysisFactory = factory if factory is not None else FakeFactory()
        self.fLocCache = None


class FakeRegistry:
    """The singleton registry: fAnalysisMgr, None until set. Counts the calls
    of its GetSingletons with the arguments they had."""

    def __init__(self, ana_mgr=None):
        self.fAnalysisMgr = ana_mgr
        self.get_calls = []

    def GetSingletons(self, *args, **kwargs):
        self.get_calls.append((args, kwargs))
        return self


@contextlib.contextmanager
def live_memo(factory=None):
    """The running environment's memo for the duration of a with block: a
    registry whose manager holds a memo bound to `factory` (a new FakeFactory
    by default), installed as singleton.GetSingletons. The memo is destroyed
    at the end, which makes sitememo forget it."""
    import singleton
    from duderuro.sitememo import CSiteMemo

    mgr = FakeAnalysisManager(factory)
    mgr.fLocCache = CSiteMemo(mgr)
    saved = singleton.GetSingletons
    singleton.GetSingletons = FakeRegistry(mgr).GetSingletons
    try:
        yield mgr.fLocCache
    finally:
        mgr.fLocCache.destroy()
        singleton.GetSingletons = saved


def bound_memo(**tables):
    """A memo bound to a new FakeFactory made of `tables`, and that factory."""
    from duderuro.sitememo import CSiteMemo

    factory = FakeFactory(**tables)
    return CSiteMemo(FakeAnalysisManager(factory)), factory
