"""The environment's analysis manager and analysis factory.

CAnalysisMgr holds what the analysis modules reach through it: the analysis
database (fFactVault), the scan names (fScanNames, the primary one first, as
fPrimaryScanName), the info cache (fInfoCache), the location memo
(fLocCache), the engine (fDeducer), the scan scheduler (fWalkPlanner) and
the scanners' scope-body cache (fSuiteStash),
each set by whoever makes it, the interpreter configuration (fPyConfig,
shared with the factory), the line analysers of ordinary and stub files
(fLogicalAnalyzer, fPyiLogicalAnalyzer, made on first use), the derived
scan name (fDerivedScanName, the second scan name) and the analysis factory
(fAnalysisFactory). InstallEnvironment() makes a complete set of stand-ins
and registers them in the singleton registry. OpenProject() sets up the
whole analysis of a project over real modules, from the database to the
scan scheduler; CloseProject() takes it down again.

CAnalysisFactory answers module questions over the directories of its
configuration's python_path_locs, searched in order as Python 3 imports
absolute names, and over a folder of the standard library's type stubs
(typeshed's layout, with its VERSIONS file) when it is given one: a stub
there is the primary file of a module the directories hold no file of (a
compiled module), and the secondary file of a standard library module found
there. OpenProject gives it the folder that StdlibStubsDir() finds. It looks
at the file system only: nothing is fetched.
"""

import builtins
import keyword
import os
import stat
import sys
import sysconfig

import config
import singleton
from duderuro import factvault, prefs
from trelbase import location, locdatacache
from trelbase.destroyable import CDestroyable
from trelutils import fileattribs, savable, textcache

__all__ = ['CAnalysisFactory', 'CAnalysisMgr', 'CBuiltinModule', 'CModFileCache', 'CPyConfig', 'kPrimaryScanName',
           'kDerivedScanName', 'InstallEnvironment', 'RemoveEnvironment', 'OpenProject', 'CloseProject',
           'LibraryDir', 'StdlibStubsDir', 'ReadStubVersions', 'kStubsVariable']

# Scan names start with ':'; none contains another, so a scans-done text can
# be searched for any of them.
kPrimaryScanName = ':primary'
kDerivedScanName = ':derived'

kSourceSuffix = '.py'
kStubSuffix = '.pyi'
kInitName = '__init__'
# The builtins module's interface file, and where the build writes it in
# the install directory.
kBuiltinsInterfaceName = 'builtins.pi'
kBuiltinsInterfaceFile = 'resources/' + kBuiltinsInterfaceName

# Directory names that hold interface or stub files.
_kStubDirNames = frozenset(('stubs', 'typeshed', 'interfaces'))
_kSitePackagesNames = frozenset(('site-packages', 'dist-packages'))

# The setting that names the folder of the standard library's stubs; set
# empty, the analysis has none.
kStubsVariable = 'TRELSTDLIBSTUBS'
# Where an installed mypy package keeps them (Debian's python3-mypy), under
# a folder of installed packages.
_kStubsInPackage = os.path.join('mypy', 'typeshed', 'stdlib')
_kDebianPackagesDir = '/usr/lib/python3/dist-packages'
kStubVersionsName = 'VERSIONS'


class CPyConfig:
    """The configured interpreter: its version (a tuple of ints), its
    platform (its sys.platform), the names its builtins module defines (a
    frozenset of str, as the typing support reloads it; by default the
    running interpreter's) and its module search path (a list of directory
    locations, searched in order)."""

    def __init__(self, version_triple=None, builtins_set=None, python_path_locs=(), platform=None):
        self.version_triple = tuple(sys.version_info[:3] if version_triple is None else version_triple)
        self.platform = sys.platform if platform is None else str(platform)
        self.builtins_set = frozenset(dir(builtins) if builtins_set is None else builtins_set)
        self.python_path_locs = [_DirLocation(d) for d in python_path_locs]


class CBuiltinModule:
    """What FindBuiltinMod answers: the location of the builtins module's
    file and its import name."""

    def __init__(self, loc, local_name='builtins'):
        self.fLocation = loc
        self.fLocalName = local_name


def _DirLocation(d):
    """The location of a directory given as a location or a file name."""
    if isinstance(d, location.CResourceLocation):
        return d
    if isinstance(d, (str, os.PathLike)):
        return location.CreateFromName(os.fspath(d))
    raise TypeError('a directory is a location or a file name, not %s' % type(d).__name__)


def _CheckLocation(loc, what, none_ok=False):
    if loc is None and none_ok:
        return
    if not isinstance(loc, location.CResourceLocation):
        raise TypeError('%s must be a location, not %s' % (what, type(loc).__name__))


def _IsFile(path):
    # False for a file that cannot be looked at, as for a missing one.
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except (OSError, ValueError):
        return False


def _IsDir(path):
    try:
        return os.path.isdir(path)
    except (OSError, ValueError):
        return False


# What a directory listing says of an entry.
_kOther, _kFile, _kDir = 0, 1, 2
# A directory without a kept listing.
_kNotListed = object()
# What one part of a dotted name finds on a list of directories.
_kPackage, _kModule, _kPortions = 1, 2, 3


def _ListDir(path):
    """{entry name: _kFile, _kDir or _kOther} of a directory (the kinds of
    the entries' targets, as os.stat sees them); {} for a path that is not a
    directory; None for a directory that cannot be listed."""
    try:
        with os.scandir(path) as entries:
            listing = {}
            for entry in entries:
                try:
                    kind = _kFile if entry.is_file() else _kDir if entry.is_dir() else _kOther
                except OSError:
                    kind = _kOther
                listing[entry.name] = kind
            return listing
    except (FileNotFoundError, NotADirectoryError, ValueError):
        return {}
    except OSError:
        return None


def _IsModuleName(part):
    return part.isidentifier() and not keyword.iskeyword(part)


def _Join(folder, name):
    """os.path.join of a directory and one entry name without a slash."""
    if not folder or folder.endswith('/'):
        return folder + name
    return folder + '/' + name


def _SplitSuffix(path):
    """(path without the .py or .pyi suffix, suffix); suffix '' for other files."""
    for suffix in (kStubSuffix, kSourceSuffix):
        if path.endswith(suffix):
            return path[:-len(suffix)], suffix
    return path, ''


def StdlibStubsDir(environ=None):
    """The folder of the standard library's stubs: the one the setting
    kStubsVariable names (None when it is set empty), else typeshed's stdlib
    folder of the first installed mypy package found on the running
    interpreter's path or in Debian's package folder; None when there is
    none. Nothing of mypy is imported."""
    environ = os.environ if environ is None else environ
    if kStubsVariable in environ:
        named = environ[kStubsVariable]
        return os.path.abspath(named) if named and _IsDir(named) else None
    folders = [d for d in sys.path if d] + [_kDebianPackagesDir]
    for d in folders:
        candidate = os.path.join(d, _kStubsInPackage)
        if _IsFile(os.path.join(candidate, kStubVersionsName)):
            return os.path.abspath(candidate)
    return None


def _VersionText(text):
    """(major, minor) of "3.9", None for an empty text; ValueError else."""
    if not text:
        return None
    major, minor = text.split('.')
    return int(major), int(minor)


def ReadStubVersions(path):
    """{module name: (first (major, minor), last (major, minor) or None)} of
    a VERSIONS file ("name: 3.7-" or "name: 2.7-3.9" lines, "#" comments);
    malformed lines are passed over. None when the file cannot be read."""
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.read().splitlines()
    except (OSError, ValueError):
        return None
    out = {}
    for line in lines:
        name, sep, rest = line.split('#', 1)[0].partition(':')
        first, dash, last = rest.strip().partition('-')
        try:
            first, last = _VersionText(first), _VersionText(last)
        except ValueError:
            continue
        if sep and dash and first is not None and name.strip():
            out[name.strip()] = (first, last)
    return out


class CModFileCache(CDestroyable):
    """The factory's cache of module files. It emits "suspend" while
    module questions wait for a remote agent and "unsuspend" once they can
    be answered again."""

    kSignals = ('suspend', 'unsuspend')

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)


class CAnalysisFactory(CDestroyable):
    """Decides how files relate. Class-wide signal "import-resolution-changed"
    (factory): how imports resolve has changed.

    CAnalysisFactory(python_path=(), py_config=None, stubs_dir=None): the
    directories searched are py_config's python_path_locs; without a
    configuration, one for the running interpreter's version over
    python_path (locations or file names); giving both is a ValueError. A
    directory that cannot be read holds no modules. stubs_dir (a file name)
    is the folder of the standard library's stubs, fStubsDir; a module is
    found there when its VERSIONS file lists it (or the nearest package
    above it) for the configured version, or when there is no such file.

    Module questions are answered from one listing of each directory looked
    at, and the answers of GetAllLocsForName, the module names of files and
    the library's directory are kept, until the next pass of the main loop
    (while a scan scheduler given to KeepListingsWhileScanning has work
    queued: until its "end"), "import-resolution-changed", or
    ForgetListings() (which the project set-up connects to the file
    watcher's "external-files-changed").
    """

    kSignals = ['import-resolution-changed']

    def __init__(self, python_path=(), py_config=None, stubs_dir=None):
        if py_config is not None and python_path:
            raise ValueError('the directories come either as python_path or in py_config')
        if stubs_dir is not None and not isinstance(stubs_dir, (str, os.PathLike)):
            raise TypeError('stubs_dir must be a file name, not %s' % type(stubs_dir).__name__)
        CDestroyable.__init__(self, self.kSignals)
        self.fPyConfig = py_config if py_config is not None else CPyConfig(python_path_locs=python_path)
        self.fStubsDir = None if stubs_dir is None else os.path.abspath(os.fspath(stubs_dir))
        self._fStubVersions = None if stubs_dir is None else \
            ReadStubVersions(os.path.join(self.fStubsDir, kStubVersionsName))
        self._fSecondaryLocations = {}
        self._fModFileCache = CModFileCache()
        self._fListings = {}
        self._fFound = {}
        self._fLocs = {}
        self._fSteps = {}
        self._fModuleNames = {}
        self._fLibraryPrefixes = {}
        self._fForgetTag = None
        self._fPlanner = None
        self.connect('import-resolution-changed', lambda *args: self.ForgetListings())

    def ImportResolutionChanged(self):
        self.emit('import-resolution-changed', self)

    def KeepListingsWhileScanning(self, planner):
        """Keeps the listings past the main loop's passes while the planner
        has work queued, until its "end"."""
        self._fPlanner = planner
        planner.connect('end', self.ForgetListings)

    def ForgetListings(self, *args):
        """Drops the directory listings and the answers kept from them."""
        self._fListings.clear()
        self._fFound.clear()
        self._fLocs.clear()
        self._fSteps.clear()
        self._fModuleNames.clear()
        self._fLibraryPrefixes.clear()
        if self._fForgetTag is not None:
            from viewtools import panelkit
            panelkit.idle_remove(self._fForgetTag)
            self._fForgetTag = None

    def _CB_ForgetListings(self):
        self._fForgetTag = None
        planner = self._fPlanner
        if planner is None or planner.destroyed() or planner.QueuesEmpty():
            self.ForgetListings()
        return False

    def _Listing(self, path):
        """The kept listing of a directory (None: it cannot be listed)."""
        try:
            return self._fListings[path]
        except KeyError:
            pass
        if self._fForgetTag is None and not self.destroyed():
            from viewtools import panelkit
            self._fForgetTag = panelkit.idle_add(self._CB_ForgetListings, priority=panelkit.PRIORITY_HIGH)
        # A path that the kept listing of its parent has as a file or not at
        # all is no directory: it lists as empty without asking the disk.
        head, sep, tail = path.rpartition('/')
        parent = self._fListings.get(head or sep) if tail and sep else None
        if parent is not None and parent.get(tail, _kFile) == _kFile:
            listing = {}
        else:
            listing = _ListDir(path)
        self._fListings[path] = listing
        return listing

    def _EntryKind(self, folder, name):
        """The kind of entry `name` of a directory, from its listing."""
        listing = self._fListings.get(folder, _kNotListed)
        if listing is _kNotListed:
            listing = self._Listing(folder)
        if listing is not None:
            return listing.get(name, _kOther)
        path = os.path.join(folder, name)
        return _kFile if _IsFile(path) else _kDir if _IsDir(path) else _kOther

    def _IsFile(self, path):
        head, tail = os.path.split(path)
        if not tail or tail in ('.', '..'):
            return _IsFile(path)
        return self._EntryKind(head or '.', tail) == _kFile

    def _destroy_impl(self):
        # Also for a factory whose constructor failed before its listings.
        if '_fListings' in self.__dict__:
            self.ForgetListings()
            self._fPlanner = None

    # --- Finding modules -----------------------------------------------------------

    def GetAllLocsForName(self, name, parent_dir, flag, is_pyi=False):
        """The file locations of module `name` in order of preference: its
        source file and its stub (the stub first when is_pyi), a package's
        __init__, then its stub in the standard library's stubs (before the
        source when is_pyi). An absolute name is searched in the directories
        in order, a relative one (leading dots) from parent_dir, the
        directory of the importing file (None: there is none); a relative
        name in the stubs folder stands for its absolute name. Empty when not
        found, but for `builtins` without a file of its own, which gives the
        interface file FindBuiltinMod names; `flag` is the environment's and
        changes nothing here."""
        if not isinstance(name, str):
            raise TypeError('name must be a str, not %s' % type(name).__name__)
        _CheckLocation(parent_dir, 'parent_dir', none_ok=True)
        is_pyi = bool(is_pyi)
        dots = len(name) - len(name.lstrip('.'))
        key = (name, is_pyi, parent_dir.GetPath() if dots and parent_dir is not None else None)
        found = self._fFound.get(key)
        if found is None:
            found = self._fFound[key] = self._LocsForName(name, dots, parent_dir, is_pyi)
        return list(found)

    def _LocsForName(self, name, dots, parent_dir, is_pyi):
        parts = name[dots:].split('.') if name[dots:] else []
        if any(not _IsModuleName(p) for p in parts):
            return []
        if dots:
            base = self._RelativeBase(parent_dir, dots)
            if base is None:
                return []
            in_stubs = self._StubsRelativeParts(base)
            if in_stubs is not None:
                parts = in_stubs + parts
            elif not parts:
                return self._ModuleFiles(self._PackageInit(base), is_pyi)
            else:
                return self._ModuleFiles(self._Find(parts, [base]), is_pyi)
        if not parts:
            return []
        found = self._Find(parts, self._SearchDirs())
        locs = self._WithStub(self._ModuleFiles(found, is_pyi), parts, is_pyi)
        if not locs and parts == ['builtins']:
            # A builtins module without a file of its own is its interface file.
            interface = self._BuiltinsInterfaceLoc()
            return [interface] if interface is not None else []
        return locs

    def _SearchDirs(self):
        return [p for p in (d.GetPath() for d in self.fPyConfig.python_path_locs) if p]

    @staticmethod
    def _RelativeBase(parent_dir, dots):
        """The directory a relative name with `dots` leading dots starts from."""
        if parent_dir is None or parent_dir.GetPath() is None:
            return None
        base = parent_dir.GetPath().rstrip('/') or '/'
        for _ in range(dots - 1):
            base = os.path.dirname(base)
        return base

    def _PackageInit(self, pkg_dir):
        """The path of a package's __init__ without its suffix, or None."""
        if self._EntryKind(pkg_dir, kInitName + kSourceSuffix) == _kFile or \
                self._EntryKind(pkg_dir, kInitName + kStubSuffix) == _kFile:
            return _Join(pkg_dir, kInitName)
        return None

    def _Find(self, parts, search_dirs):
        """The path (without suffix) of the module file that the dotted name
        `parts` imports from search_dirs, as Python 3 finds it: on each
        directory a regular package first, then a module file; directories
        without an __init__ are namespace portions, taken when nothing else is
        found. None when not found or when it is a namespace package."""
        dirs = tuple(search_dirs)
        last = len(parts) - 1
        for i, head in enumerate(parts):
            step = self._fSteps.get((head, dirs))
            if step is None:
                step = self._fSteps[(head, dirs)] = self._FindStep(head, dirs)
            kind, found = step
            if kind == _kPackage:
                if i == last:
                    return found[0]
                dirs = (found[1],)
            elif kind == _kModule:
                return found if i == last else None
            elif kind == _kPortions and i != last:
                dirs = found
            else:
                return None
        return None

    def _FindStep(self, head, dirs):
        """What one name finds on the directories dirs, kept with the
        listings: (_kPackage, (its __init__ path, its directory)), (_kModule,
        path), (_kPortions, the namespace directories) or (None, None)."""
        portions = []
        for d in dirs:
            sub = _Join(d, head)
            is_dir = self._EntryKind(d, head) == _kDir
            init = self._PackageInit(sub) if is_dir else None
            if init is not None:
                return _kPackage, (init, sub)
            if self._EntryKind(d, head + kSourceSuffix) == _kFile or self._EntryKind(d, head + kStubSuffix) == _kFile:
                return _kModule, sub
            if is_dir:
                portions.append(sub)
        return (_kPortions, tuple(portions)) if portions else (None, None)

    def _ModuleFiles(self, base, is_pyi):
        if base is None:
            return []
        order = (kStubSuffix, kSourceSuffix) if is_pyi else (kSourceSuffix, kStubSuffix)
        folder, name = os.path.split(base)
        return [self._FileLocation(base + suffix) for suffix in order
                if self._EntryKind(folder or '.', name + suffix) == _kFile]

    def _FileLocation(self, path):
        """location.CreateFromName(path), kept with the listings."""
        loc = self._fLocs.get(path)
        if loc is None:
            loc = self._fLocs[path] = location.CreateFromName(path)
        return loc

    # --- The standard library's stubs --------------------------------------------------

    def _UnderStubsDir(self, path):
        return self.fStubsDir is not None and path is not None and path.startswith(self.fStubsDir + '/')

    def _StubsRelativeParts(self, base):
        """The module name parts of a directory in the stubs folder (empty
        for the folder itself), None for one outside it."""
        if self.fStubsDir is None or not (base == self.fStubsDir or self._UnderStubsDir(base)):
            return None
        rel = base[len(self.fStubsDir) + 1:]
        return rel.split('/') if rel else []

    def _StubAvailable(self, parts):
        """Whether VERSIONS lists the module (or the nearest package above it
        that it lists) for the configured version."""
        if self._fStubVersions is None:
            return True
        version = tuple(self.fPyConfig.version_triple[:2])
        for end in range(len(parts), 0, -1):
            found = self._fStubVersions.get('.'.join(parts[:end]) if end > 1 else parts[0])
            if found is not None:
                first, last = found
                return first <= version and (last is None or version <= last)
        return False

    def _StubBase(self, parts):
        """The path without suffix of the module's stub in the stubs folder,
        or None."""
        if self.fStubsDir is None or not self._StubAvailable(parts):
            return None
        if not parts:
            init = os.path.join(self.fStubsDir, kInitName)
            if self._IsFile(init + kStubSuffix):
                return init
            return self.fStubsDir if self._IsFile(self.fStubsDir + kStubSuffix) else None
        folder = self.fStubsDir
        for part in parts[:-1]:
            folder = _Join(folder, part)
        path = _Join(folder, parts[-1])
        if self._EntryKind(path, kInitName + kStubSuffix) == _kFile:
            return _Join(path, kInitName)
        return path if self._EntryKind(folder, parts[-1] + kStubSuffix) == _kFile else None

    def _WithStub(self, locs, parts, is_pyi):
        """The module's files `locs` with its stub from the stubs folder:
        after them, or before its source files when is_pyi; the stub alone
        when they are empty. A module found outside the standard library
        (a project's module of the same name) takes no stub."""
        stub = self._StubBase(parts)
        if stub is None or (locs and not self.IsStdlibModule(locs[0])):
            return locs
        stub_loc = self._FileLocation(stub + kStubSuffix)
        if not is_pyi:
            return locs + [stub_loc]
        stubs = [loc for loc in locs if loc.GetPath().endswith(kStubSuffix)]
        return stubs + [stub_loc] + [loc for loc in locs if loc not in stubs]

    def _StubModuleName(self, path):
        """The dotted module name of a stub in the stubs folder, or None."""
        if not self._UnderStubsDir(path) or not path.endswith(kStubSuffix):
            return None
        parts = path[len(self.fStubsDir) + 1:-len(kStubSuffix)].split('/')
        if parts[-1] == kInitName:
            parts.pop()
        return '.'.join(parts) if parts and all(_IsModuleName(p) for p in parts) else None

    def _FindPrimaryLocsForNames(self, names, dirloc, flag):
        """The primary file of each module name of `names`, in their order:
        the module file or the package's __init__.py (a stub when no source
        exists), leading dots relative to dirloc; None for a name that
        matches nothing. `flag` is the environment's and changes nothing here."""
        out = []
        found = self._fFound
        checked = False
        for name in names:
            # After one full call has checked dirloc, a kept answer of an
            # absolute name is taken as it is.
            locs = found.get((name, False, None)) if checked and type(name) is str and name[:1] != '.' else None
            if locs is None:
                locs = self.GetAllLocsForName(name, dirloc, flag)
                checked = True
            out.append(locs[0] if locs else None)
        return out

    def _GetFullModuleName(self, loc):
        """The dotted module name of a file location: the name under which the
        directories import it (a package's __init__ gives the package's
        name); None for a file outside them."""
        _CheckLocation(loc, 'loc')
        path = loc.GetPath()
        if path is None:
            return None
        if self._UnderStubsDir(path):
            return self._StubModuleName(path)
        # Kept with the listings it is found from, for the directories asked.
        search_dirs = tuple(self._SearchDirs())
        key = (path, search_dirs)
        try:
            return self._fModuleNames[key]
        except KeyError:
            name = self._fModuleNames[key] = self._ModuleNameIn(path, search_dirs)
            return name

    def _ModuleNameIn(self, path, search_dirs):
        base, suffix = _SplitSuffix(path)
        if not suffix:
            return None
        candidates = []
        for d in search_dirs:
            prefix = d.rstrip('/') + '/'
            if not base.startswith(prefix):
                continue
            parts = base[len(prefix):].split('/')
            if parts[-1] == kInitName:
                parts.pop()
            if parts and all(_IsModuleName(p) for p in parts):
                candidates.append('.'.join(parts))
        for name in candidates:
            found = self._Find(name.split('.'), search_dirs)
            if found == base:
                return name
        return candidates[0] if candidates else None

    def GetImportNameForLocation(self, loc):
        return self._GetFullModuleName(loc)

    def LocationsForSameModule(self, loc_a, loc_b):
        """Whether both locations are files of one module: the same file, a
        source file and its stub, or two files the directories import under
        one name."""
        _CheckLocation(loc_a, 'loc_a')
        _CheckLocation(loc_b, 'loc_b')
        if loc_a == loc_b:
            return True
        path_a, path_b = loc_a.GetPath(), loc_b.GetPath()
        if path_a is None or path_b is None:
            return False
        (base_a, suffix_a), (base_b, suffix_b) = _SplitSuffix(path_a), _SplitSuffix(path_b)
        if suffix_a and suffix_b and base_a == base_b:
            return True
        name_a = self._GetFullModuleName(loc_a)
        return name_a is not None and name_a == self._GetFullModuleName(loc_b)

    # --- What the location memo asks ----------------------------------------------------

    def FindBuiltinMod(self):
        """The builtins module's file: its stub in the directories, else its
        stub in the stubs folder, else its source there, else the first
        interface file builtins.pi in the directories, else the interface
        file the build writes into the install directory's resources; None
        when there is none of them."""
        locs = self.GetAllLocsForName('builtins', None, False, True)
        return CBuiltinModule(locs[0]) if locs else None

    def _BuiltinsInterfaceLoc(self):
        candidates = [os.path.join(d, kBuiltinsInterfaceName) for d in self._SearchDirs()]
        candidates.append(config.GetTrelFilename(kBuiltinsInterfaceFile))
        for path in candidates:
            if _IsFile(path):
                return location.CreateFromName(path)
        return None

    def GetTypingLocations(self):
        return self.GetAllLocsForName('typing', None, False)

    def GetPrimaryLocation(self, loc):
        """A stub's source file when there is one beside it; for a stub in
        the stubs folder, the first file of the module it is a file of; else
        loc."""
        _CheckLocation(loc, 'loc')
        path = loc.GetPath()
        name = self._StubModuleName(path)
        if name is not None:
            locs = self.GetAllLocsForName(name, None, False)
            return locs[0] if loc in locs else loc
        if path is not None and path.endswith(kStubSuffix):
            source = path[:-len(kStubSuffix)] + kSourceSuffix
            if self._IsFile(source):
                return location.CreateFromName(source)
        return loc

    def GetSecondaryLocations(self, loc):
        """The locations whose records merge into loc's: those set with
        SetSecondaryLocations, else the stub beside a source file and the
        stub in the stubs folder of a module whose first file loc is (looked
        for on disk at each call)."""
        if not isinstance(loc, location.CResourceLocation):
            _CheckLocation(loc, 'loc')
        if loc in self._fSecondaryLocations:
            return tuple(self._fSecondaryLocations[loc])
        path = loc.GetPath()
        out = []
        if path is not None and path.endswith(kSourceSuffix) and _IsFile(path + 'i'):
            out.append(location.CreateFromName(path + 'i'))
        if self.fStubsDir is not None and path is not None and not self._UnderStubsDir(path):
            name = self._GetFullModuleName(loc)
            locs = self.GetAllLocsForName(name, None, False) if name else []
            if locs and locs[0] == loc and self._UnderStubsDir(locs[-1].GetPath()):
                out.append(locs[-1])
        return tuple(out)

    def SetSecondaryLocations(self, loc, secondary_locs):
        self._fSecondaryLocations[loc] = tuple(secondary_locs)

    def UnderInterfaceOrStubsDir(self, loc):
        """Whether the file lies in the stubs folder, or a directory of its
        path is a stub or interface directory ("stubs", "typeshed",
        "interfaces" or a "-stubs" package)."""
        _CheckLocation(loc, 'loc')
        path = loc.GetPath() or ''
        if self._UnderStubsDir(path):
            return True
        dirs = path.split('/')[:-1]
        return any(d in _kStubDirNames or d.endswith('-stubs') for d in dirs)

    def IsSitePackagesModule(self, loc):
        """Whether a directory of the file's path is a site-packages folder;
        the stubs folder's files are not (wherever it is installed)."""
        _CheckLocation(loc, 'loc')
        path = loc.GetPath() or ''
        if self._UnderStubsDir(path):
            return False
        return any(d in _kSitePackagesNames for d in path.split('/')[:-1])

    def IsStdlibModule(self, loc):
        """Whether the file lies in the standard library: under the directory
        that holds the library's os module, outside site-packages."""
        _CheckLocation(loc, 'loc')
        path = loc.GetPath()
        if path is None or self.IsSitePackagesModule(loc):
            return False
        prefix = self._LibraryPrefix()
        return prefix is not None and path.startswith(prefix)

    def _LibraryPrefix(self):
        """The first directory holding the os module, with a trailing slash
        (None: none does); kept with the listings, for the directories asked."""
        search_dirs = tuple(self._SearchDirs())
        try:
            return self._fLibraryPrefixes[search_dirs]
        except KeyError:
            pass
        prefix = None
        for d in search_dirs:
            if self._IsFile(os.path.join(d, 'os' + kSourceSuffix)):
                prefix = d.rstrip('/') + '/'
                break
        self._fLibraryPrefixes[search_dirs] = prefix
        return prefix

    def ListAllModuleNamesInDir(self, dir_loc):
        """(set of the module names of the directory's files, list of the
        names of its packages); both empty for a directory that cannot be
        read."""
        _CheckLocation(dir_loc, 'dir_loc')
        path = dir_loc.GetPath()
        modules, packages = set(), []
        try:
            entries = sorted(os.listdir(path)) if path else []
        except (OSError, ValueError):
            entries = []
        for entry in entries:
            base, suffix = _SplitSuffix(entry)
            full = os.path.join(path, entry)
            if suffix and _IsModuleName(base) and base != kInitName and _IsFile(full):
                modules.add(base)
            elif _IsModuleName(entry) and self._PackageInit(full) is not None:
                packages.append(entry)
        return modules, packages


class CAnalysisMgr(CDestroyable):
    """The analysis manager. fact_vault and analysis_factory default to new
    ones (an in-memory database); scan_names to the primary and the derived
    scan. fPyConfig is the factory's configuration (py_config or a new one
    for a factory without)."""

    def __init__(self, fact_vault=None, analysis_factory=None, scan_names=(kPrimaryScanName, kDerivedScanName),
                 py_config=None):
        CDestroyable.__init__(self)
        scan_names = list(scan_names)
        if len(scan_names) < 2:
            raise ValueError('scan names sequence must have 2+ item')
        for name in scan_names:
            if not isinstance(name, str) or not name.startswith(':'):
                raise ValueError('a scan name is a str starting with ":", not %r' % (name,))
        self.fScanNames = scan_names
        self.fPrimaryScanName = scan_names[0]
        self.fDerivedScanName = scan_names[1]
        self.fFactVault = fact_vault if fact_vault is not None else factvault.CFactVault()
        if analysis_factory is None:
            analysis_factory = CAnalysisFactory(py_config=py_config)
        self.fAnalysisFactory = analysis_factory
        self.fPyConfig = getattr(analysis_factory, 'fPyConfig', None) or py_config or CPyConfig()
        self.fInfoCache = None
        self.fLocCache = None
        self.fDeducer = None
        self.fPrefMgr = prefs.CPrefMgr()
        self.fWalkPlanner = None
        self.fLocationDataCache = locdatacache.CLocationDataCache()
        self.fSuiteStash = None
        # No helper process scans whole files for this environment.
        self.fHelperProcessProxy = None
        self._fHelperProcessSupport = None
        self._fPyiLogicalAnalyzer = None
        self._fLogicalAnalyzer = None

    @property
    def fLogicalAnalyzer(self):
        """The line analyser of ordinary files, made on first use."""
        if self._fLogicalAnalyzer is None:
            from duderuro import treeprobe
            self._fLogicalAnalyzer = treeprobe.CPGenAnalyzerImpl(tuple(self.fPyConfig.version_triple))
        return self._fLogicalAnalyzer

    @fLogicalAnalyzer.setter
    def fLogicalAnalyzer(self, analyzer):
        self._fLogicalAnalyzer = analyzer

    @property
    def fPyiLogicalAnalyzer(self):
        """The line analyser for the configured version, made on first use."""
        if self._fPyiLogicalAnalyzer is None:
            from duderuro import treeprobe
            self._fPyiLogicalAnalyzer = treeprobe.CPGenAnalyzerImpl(tuple(self.fPyConfig.version_triple))
        return self._fPyiLogicalAnalyzer

    @fPyiLogicalAnalyzer.setter
    def fPyiLogicalAnalyzer(self, analyzer):
        self._fPyiLogicalAnalyzer = analyzer

    def GetScanNames(self):
        return list(self.fScanNames)

    def _destroy_impl(self):
        # The scheduler and the engine go first; the info cache writes its
        # pending records when destroyed, so it goes before the database. The
        # location memo goes too: the memo module keeps the live one until it
        # is destroyed, and a later environment would find this one.
        for name in ('fWalkPlanner', 'fDeducer', 'fSuiteStash', 'fInfoCache', 'fLocCache', 'fFactVault',
                     'fAnalysisFactory'):
            obj = self.__dict__.get(name)
            if obj is not None and hasattr(obj, 'destroy'):
                obj.destroy()


class CEngineHolder(CDestroyable):
    """The environment's engine object (the manager's fDeducer): its logger
    fLog and the native engine _fNativeEngine, a deducer.CNativeDeducerImpl
    over the manager, made by InstallEngine. NewContext and GetNestFacts
    are the native engine's, as the scan scheduler asks for them."""

    def __init__(self, log=None):
        CDestroyable.__init__(self)
        from duderuro import _quickpath
        self.fLog = log if log is not None else _quickpath.CLogger()
        self._fNativeEngine = None

    def NewContext(self, *args, **kwargs):
        return self._fNativeEngine.NewContext(*args, **kwargs)

    def GetNestFacts(self, *args, **kwargs):
        return self._fNativeEngine.GetNestFacts(*args, **kwargs)

    def _destroy_impl(self):
        self._fNativeEngine = None


def InstallEngine(ana_mgr):
    """Gives ana_mgr an engine object over a real native engine (its info
    cache and location memo set before); returns the holder."""
    from duderuro import deducer
    holder = CEngineHolder()
    holder._fNativeEngine = deducer.CNativeDeducerImpl(holder, ana_mgr)
    ana_mgr.fDeducer = holder
    return holder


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


def LibraryDir():
    """The folder of the running interpreter's standard library."""
    return sysconfig.get_paths()['stdlib']


def _SearchPath(folders, library_dir):
    """The project folders, then the library, each once, as absolute paths."""
    out = []
    for d in list(folders) + [library_dir]:
        path = os.path.abspath(os.fspath(d))
        if path not in out:
            out.append(path)
    return out


def OpenProject(folders, db_path=None, library_dir=None):
    """Sets up the analysis of the project in `folders` (file names of
    directories) and registers it as the singleton fAnalysisMgr; returns the
    analysis manager. It makes, in this order: the analysis database over
    db_path (as CFactVault takes it), the analysis factory over the project
    folders then the library (library_dir, by default the running
    interpreter's) with the stubs folder StdlibStubsDir() finds, the
    location memo, the info cache with the scan names
    (and the scanners' body cache), the engine, the scan scheduler as
    fWalkPlanner and its queue's scan order. An exception undoes what was
    made and propagates; nothing is registered then."""
    from duderuro import nestfacts, nestwalker, sitememo, walkplanner
    from viewtools import panelkit
    RemoveEnvironment()
    folders = [folders] if isinstance(folders, (str, os.PathLike)) else list(folders)
    search_path = _SearchPath(folders, LibraryDir() if library_dir is None else library_dir)
    singletons = singleton.GetSingletons()
    vault = factvault.CFactVault(db_path)
    mgr = None
    try:
        factory = CAnalysisFactory(python_path=search_path, stubs_dir=StdlibStubsDir())
        mgr = CAnalysisMgr(vault, factory)
        singletons.fSavableMgr = savable.CSavableMgr()
        singletons.fSavableMgr.connect('external-files-changed', factory.ForgetListings)
        singletons.fCacheMgr = textcache.CCacheMgr()
        singletons.fFileAttribMgr = fileattribs.CFileAttribMgr()
        singletons.fPrefMgr = mgr.fPrefMgr
        singletons.fAnalysisMgr = mgr
        mgr.fLocCache = sitememo.CSiteMemo(mgr)
        mgr.fInfoCache = nestfacts.CInfoCacheImpl(mgr, mgr.fLocCache)
        mgr.fInfoCache.SetScanNames(mgr.GetScanNames())
        mgr.fSuiteStash = nestwalker.CSuiteStash()
        InstallEngine(mgr)
        mgr.fWalkPlanner = walkplanner.CWalkPlanner(mgr, panelkit.PRIORITY_DEFAULT_IDLE)
        factory.KeepListingsWhileScanning(mgr.fWalkPlanner)
        mgr.fWalkPlanner._fScanQueue.SetScansToOrder({mgr.fPrimaryScanName: 0, mgr.fDerivedScanName: 1})
        # The configuration is in place: those who follow import resolution
        # (the engine's builtin names among them) take it up.
        factory.ImportResolutionChanged()
    except BaseException:
        if mgr is None:
            vault.destroy()
        else:
            _TearDown(mgr, write=False)
        raise
    return mgr


_kProjectParts = ('fWalkPlanner', 'fDeducer', 'fSuiteStash', 'fInfoCache', 'fLocCache', 'fAnalysisFactory',
                  'fFactVault')
_kProjectSingletons = ('fAnalysisMgr', 'fPrefMgr', 'fFileAttribMgr', 'fCacheMgr', 'fSavableMgr')


def CloseProject(mgr):
    """Takes down what OpenProject made, in reverse order, once the info
    cache has written its pending records to the database."""
    if not isinstance(mgr, CAnalysisMgr):
        raise TypeError('mgr must be a CAnalysisMgr, not %s' % type(mgr).__name__)
    _TearDown(mgr, write=True)


def _TearDown(mgr, write):
    cache = mgr.fInfoCache
    try:
        if write and cache is not None and not cache.destroyed():
            cache.WriteToDatabase()
    finally:
        for name in _kProjectParts:
            obj = mgr.__dict__.get(name)
            setattr(mgr, name, None)
            if obj is not None and hasattr(obj, 'destroy') and not obj.destroyed():
                obj.destroy()
        singletons = singleton.GetSingletons()
        for name in _kProjectSingletons:
            if name == 'fAnalysisMgr' and singletons.__dict__.get(name) is not mgr:
                continue
            singletons.__dict__.pop(name, None)
        if not mgr.destroyed():
            mgr.destroy()
