"""What the deducer suites share: a fresh interpreter (the module keeps
process-wide state, and a failed or changed import must not leak into the
other tests)."""
import os
import subprocess
import sys


def run_fresh(code, optimize=False):
    """Runs `code` in a new interpreter; (exit code, stdout, stderr)."""
    flags = ['-O'] if optimize else []
    r = subprocess.run([sys.executable, *flags, '-c', code], capture_output=True, text=True,
                       env=dict(os.environ), timeout=120)
    return r.returncode, r.stdout.strip(), r.stderr


def library_files(step):
    """Every step-th source file of the standard library (site-packages and
    caches left out), in path order."""
    root = os.path.dirname(os.__file__)
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', '__pycache__'))
        paths.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    return paths[::step]


def right_hand_sides(path):
    """The source texts of the values assigned in a file (plain, annotated
    and augmented assignments); none when the file does not compile."""
    import ast
    import warnings
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            tree = ast.parse(text)
    except (UnicodeDecodeError, SyntaxError, ValueError):
        return []
    out = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.Assign, ast.AnnAssign, ast.AugAssign)) and node.value is not None:
            segment = ast.get_source_segment(text, node.value)
            if segment:
                out.append(segment)
    return out


def stub_parser_manager():
    """Registers an analysis manager whose stub-file parser is a line
    analyzer, as the environment's is; returns it."""
    import singleton
    from duderuro import treeprobe

    class Manager:
        fPyiLogicalAnalyzer = treeprobe.CPGenAnalyzerImpl((3, 12, 1))

    manager = Manager()
    singleton.GetSingletons().fAnalysisMgr = manager
    return manager


BUILTINS_URL = 'file:///lib/builtins.pyi'
TYPING_URL = 'file:///lib/typing.pyi'
MODULE_URL = 'file:///src/pkg/m.py'


class RecordingCache:
    """An info cache over a dict of records by (loc, scope name): each call is
    kept in `calls` as (loc, scope name, merge_secondary), and the triples in
    `missing[(loc, scope name)]` are added to the set of scans needed."""

    def __new__(cls, records=None, missing=None):
        from duderuro import nestfacts

        class Cache(nestfacts.CInfoCache):
            def GetNestFacts(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
                self.calls.append((loc, scope_name, merge_secondary))
                for triple in self.missing.get((loc, scope_name), ()):
                    needs_scan_set.add(triple)
                return self.records.get((loc, scope_name))

        cache = Cache()
        cache.records = dict(records or {})
        cache.missing = dict(missing or {})
        cache.calls = []
        return cache


def record(loc, scope_name, ibytes=b'', does_not_exist=False):
    """A scope record as the primary scan stores it."""
    from duderuro import nestfacts
    key = nestfacts.NestFactsKey(loc, scope_name, ':primary', loc, scope_name)
    return nestfacts.CNestFacts(key, ibytes, 1.0, False, does_not_exist)


class EngineEnvironment:
    """A real engine over a site memo that knows the builtins and typing
    files, registered with a manager in the singleton registry (with a fake
    scan scheduler and the memo's factory). `close()` undoes it all."""

    def __init__(self, info_cache=None, builtins=True, **factory_tables):
        import singleton
        import dcprobe
        from analysis_fakes import FakeBuiltinModule, FakeFactory
        from walkplanner_fakes import FakeWalkPlanner
        from duderuro import _quickpath as qp
        from duderuro import deducer
        from duderuro.sitememo import CSiteMemo
        from trelbase import location

        self.builtins_loc = location.CreateFromUrl(BUILTINS_URL)
        self.typing_loc = location.CreateFromUrl(TYPING_URL)
        self.loc = location.CreateFromUrl(MODULE_URL)
        tables = dict(typing_locs=[self.typing_loc])
        if builtins:
            tables['builtin_mod'] = FakeBuiltinModule(self.builtins_loc)
        tables.update(factory_tables)
        self.factory = FakeFactory(**tables)

        from duderuro import treeprobe

        class Manager:
            fPrimaryScanName = ':primary'
            fPyiLogicalAnalyzer = treeprobe.CPGenAnalyzerImpl((3, 12, 1))
            fAnalysisFactory = self.factory
            fInfoCache = info_cache
            fLocCache = None

        self.manager = Manager()
        self.memo = CSiteMemo(self.manager)
        self.manager.fLocCache = self.memo
        self.planner = FakeWalkPlanner(self.manager)
        self.manager.fWalkPlanner = self.planner
        self.logger = qp.CLogger()

        class PyEngine:
            fLog = self.logger

        self._saved = singleton.GetSingletons().__dict__.get('fAnalysisMgr')
        singleton.GetSingletons().fAnalysisMgr = self.manager
        self.engine = deducer.CNativeDeducerImpl(PyEngine(), self.manager)
        self.manager.fDeducer = self.engine
        self._dcprobe = dcprobe
        self.literals = literal_support(self.engine, self.builtins_loc)
        dcprobe.SetField(self.engine, '_fLiteralSupport', self.literals)
        self.typing = typing_support(self.engine, self.manager)
        dcprobe.SetField(self.engine, '_fTypingSupportImpl', self.typing)
        dcprobe.SetField(self.engine, '_fTypingGenericSupport', self.typing)
        # Steps other work fills: no string expansion, typing constructs
        # left as they are, no union hints.
        self.stub('_ExpandBaseStrInResolved', lambda *args: None)
        self.stub('_ReplaceTypingConstructs', lambda *args: None)
        self.stub('_ResolvePossibleUnionTypeHint', lambda *args: None)

    def term(self, name, scope_name='', loc=None, type_hint=False):
        from duderuro import namefacts as nf
        return nf.FullyScopedName(self.loc if loc is None else loc, scope_name, name, type_hint)

    def stub(self, name, func):
        """Calls through the engine's table to slot `name` run func(engine, ...)."""
        self._dcprobe.StubSlot(name, func)

    def close(self):
        import singleton
        self._dcprobe.RestoreSlots()
        self.engine.destroy()
        self.memo.destroy()
        singleton.GetSingletons().fAnalysisMgr = self._saved


def returning(value):
    """A stand-in operation that answers a copy of `value` (a set) and keeps
    the arguments of each call in its `calls`."""
    def op(*args):
        op.calls.append(args)
        return set(value)
    op.calls = []
    return op


def literal_support(engine, builtins_loc):
    """A literal support that knows int and str literals only: each adds the
    typed-literal single of its class (in the builtins file), and typed
    literals stay as they are after a call. `calls` keeps what it was asked."""
    from duderuro import constfold
    from duderuro import namefacts as nf

    class Literals(constfold.CLiteralSupport):
        def _ClassNameForLiteral(self, literal, initial_tok_type=-1):
            self.calls.append(('_ClassNameForLiteral', literal))
            if literal[:1].isdigit():
                return 'int'
            if literal[:1] in ('"', "'"):
                return 'str'
            return None

        def _AddResolvedsForLiteral(self, resolved, cls_name, literal, scope, ctx):
            self.calls.append(('_AddResolvedsForLiteral', cls_name, literal, scope))
            resolved.add(nf.SingleResolvedInfo(nf.BuildLiteralInfo(cls_name, literal), builtins_loc, '', None))

        def _ReplaceTypedLiteralSingles(self, resolved, ctx):
            self.calls.append(('_ReplaceTypedLiteralSingles', set(resolved)))

    support = Literals(engine)
    support.calls = []
    return support


def typing_support(engine, manager):
    """A typing support that knows no special form and no generic class:
    subscripts are left to "__getitem__" and nothing is thinned."""
    from duderuro import hintreason

    class Typing(hintreason.CTypingGenericSupport):
        def IsSpecialFormName(self, loc, name):
            return False

        def IsSpecialForm(self, arg0, arg1=None):
            return False

        def ResolveTypingGetItem(self, base_resolved, part, ctx):
            self.calls.append(('ResolveTypingGetItem', part))
            return self.getitem_answer

        def RemoveRedundantSingles(self, resolved):
            self.calls.append(('RemoveRedundantSingles', set(resolved)))

    support = Typing(engine, manager)
    support.calls = []
    support.getitem_answer = None
    return support


def recording_logger():
    """A logger at detail 1 whose lines, formatted, go to its `lines`."""
    from duderuro import _quickpath as qp

    class Logger(qp.CLogger):
        def __call__(self, text, *args):
            self.lines.append(text % args if args else text)

    logger = Logger('test', 1)
    logger.lines = []
    return logger


def absolute_imports(path):
    """The absolute module names a source file imports (plain imports and
    from-imports without dots), in order, each once."""
    import ast
    import warnings
    try:
        with open(path, encoding='utf-8') as f:
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                tree = ast.parse(f.read())
    except (UnicodeDecodeError, SyntaxError, ValueError):
        return []
    names = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.extend(a.name for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.append(node.module)
    return list(dict.fromkeys(names))


def module_file(name):
    """The source file the running interpreter imports for `name` (a pure
    Python module or a package's __init__, frozen modules by the file the
    path finder finds), or None."""
    import importlib.machinery
    import importlib.util
    try:
        spec = importlib.util.find_spec(name)
        if spec is not None and spec.origin == 'frozen':
            parent = name.rpartition('.')[0]
            path = importlib.util.find_spec(parent).submodule_search_locations if parent else None
            spec = importlib.machinery.PathFinder.find_spec(name, path)
    except Exception:  # finding a submodule imports its package, which may refuse
        return None
    origin = spec.origin if spec is not None else None
    return origin if origin and origin.endswith('.py') else None


def import_sample(step):
    """(importing file, module name, module file) for the absolute imports of
    every step-th library file that the running interpreter finds as Python
    source."""
    import sys
    root = os.path.dirname(os.__file__) + os.sep
    sample = []
    for path in library_files(step):
        for name in absolute_imports(path):
            if name == '__main__' or name.split('.')[0] in sys.builtin_module_names:
                continue
            found = module_file(name)
            if found is not None and found.startswith(root) and 'site-packages' not in found:
                sample.append((path, name, found))
    return sample


def own_steps_environment(case, typing_class=None, store=None, **tables):
    """An EngineEnvironment (closed with `case`) whose own operations all run
    (no stand-in slots), with an instance of `typing_class` as its typing
    support (kept as `env.typing_support`) and `store` as its details store
    when given."""
    import dcprobe
    env = EngineEnvironment(info_cache=RecordingCache({}), **tables)
    case.addCleanup(env.close)
    dcprobe.RestoreSlots()
    if typing_class is not None:
        env.typing_support = typing_class(env.engine, env.manager)
        dcprobe.SetField(env.engine, '_fTypingSupportImpl', env.typing_support)
        dcprobe.SetField(env.engine, '_fTypingGenericSupport', env.typing_support)
    if store is not None:
        dcprobe.SetField(env.engine, '_fDetailsStore', store)
    return env
