"""The records of real library modules (and a small hand-written builtins
stub) for the engine's real-source tests and benchmarks: the sample
modules, the names the runtime can judge, and an engine over the records."""
import ast
import importlib
import inspect
import os
import sys
import types
import warnings

import dcprobe
from deducer_support import EngineEnvironment
from duderuro import applyreason
from duderuro import manager
from duderuro import namefacts as nf
from duderuro import reasonnotes
from source_records import SourceRecords
from trelbase import location

MODULES = ('textwrap', 'string', 'colorsys', 'fnmatch', 'shlex', 'bisect', 'heapq', 'calendar', 'difflib', 'glob',
           'netrc', 'pprint', 'quopri', 'sched', 'tabnanny', 'wave', 'filecmp', 'graphlib', 'numbers', 'optparse')

BUILTINS_STUB = '''\
class object: pass
class type: pass
class int: pass
class bool(int): pass
class float: pass
class complex: pass
class str: pass
class bytes: pass
class bytearray: pass
class NoneType: pass
class tuple: pass
class list: pass
class dict: pass
class set: pass
class frozenset: pass
def len(obj): pass
def isinstance(obj, cls): pass
'''

LITERAL_TYPES = (int, float, complex, str, bytes, bool, type(None))


def module_bindings(tree):
    """Names bound at module level (in the body, also under if, try, for,
    with and while) with the number of bindings, and the names any function
    declares global."""
    counts = {}

    def bind(name):
        counts[name] = counts.get(name, 0) + 1

    def targets(node):
        for sub in ast.walk(node):
            if isinstance(sub, ast.Name) and isinstance(sub.ctx, ast.Store):
                bind(sub.id)

    def walk(body):
        for node in body:
            if isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
                bind(node.name)
            elif isinstance(node, (ast.Import, ast.ImportFrom)):
                for alias in node.names:
                    bind(alias.asname or alias.name.split('.')[0])
            elif isinstance(node, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
                for t in (node.targets if isinstance(node, ast.Assign) else [node.target]):
                    targets(t)
            elif isinstance(node, (ast.For, ast.AsyncFor, ast.With, ast.AsyncWith)):
                targets(node.target if isinstance(node, (ast.For, ast.AsyncFor)) else node)
            elif isinstance(node, ast.Delete):
                for t in node.targets:
                    targets(t)
            for part in ('body', 'orelse', 'finalbody', 'handlers'):
                if not isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
                    walk(getattr(node, part, []))
            if isinstance(node, ast.ExceptHandler) and node.name:
                bind(node.name)

    walk(tree.body)
    declared = {n for node in ast.walk(tree) if isinstance(node, (ast.Global, ast.Nonlocal)) for n in node.names}
    return counts, declared


def checked_names(tree, module):
    """(name, kind, runtime value) for the names the oracle can judge."""
    counts, declared = module_bindings(tree)
    out = []
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            name, kind = node.name, 'class'
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            if node.decorator_list:
                continue
            name, kind = node.name, 'def'
        elif isinstance(node, ast.Import) and len(node.names) == 1 and node.names[0].asname is None \
                and '.' not in node.names[0].name:
            name, kind = node.names[0].name, 'module'
        elif isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name) \
                and isinstance(node.value, ast.Constant):
            name, kind = node.targets[0].id, 'literal'
        else:
            continue
        if counts.get(name) != 1 or name in declared or not hasattr(module, name):
            continue
        value = getattr(module, name)
        if kind == 'class' and not (inspect.isclass(value) and value.__module__ == module.__name__
                                    and value.__qualname__ == name):
            continue
        if kind == 'def' and not (inspect.isfunction(value) and value.__qualname__ == name):
            continue
        if kind == 'module' and not (isinstance(value, types.ModuleType)
                                     and (getattr(value, '__file__', None) or '').endswith('.py')):
            continue
        if kind == 'literal' and type(value) not in LITERAL_TYPES:
            continue
        out.append((name, kind, value))
    return out


def with_binding_marks(recs, loc, tree):
    """Each plain assignment of the module scope gets the binding mark the
    primary scan writes before its value (the fixture leaves the marks out)."""
    rec = recs.records[(loc, '')]
    names = dict(rec.type_equivs)
    for node in tree.body:
        if isinstance(node, ast.Assign):
            for t in node.targets:
                if isinstance(t, ast.Name) and t.id in names and not names[t.id].startswith(b':n'):
                    names[t.id] = b':n0;' + names[t.id]
    rec.type_equivs = names


def add_module_sources(recs, names):
    """Imports each named module (warnings silenced) and adds the records of
    its source to recs; yields (module, loc, text, tree) for each."""
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        for name in names:
            module = importlib.import_module(name)
            with open(module.__file__, encoding='utf-8') as f:
                text = f.read()
            loc = location.CreateFromName(module.__file__)
            yield module, loc, text, recs.add_source(loc, text)


class LibraryEnvironment:
    """The engine over the records of the sample modules and the stub, with
    the environment's analysis factory for imports and a details store over
    the test's typing support."""

    def __init__(self, calls=False, modules=MODULES):
        # calls: class scopes record what calling them gives, as the scan
        # does, and the call matching works over the test's typing support.
        self.recs = SourceRecords(class_returns=calls)
        self.env = EngineEnvironment(info_cache=self.recs.cache)
        env = self.env
        self.factory = manager.CAnalysisFactory([os.path.dirname(os.__file__)])
        env.manager.fAnalysisFactory = self.factory
        store = reasonnotes._CDetailsStoreImpl(env.engine, env.typing)
        dcprobe.SetField(env.engine, '_fDetailsStore', store)
        if calls:
            dcprobe.SetField(env.engine, '_fCallableSupport', applyreason.CCallableSupport(env.engine, env.typing, store))
        self.recs.add_source(env.builtins_loc, BUILTINS_STUB)
        self.modules = []
        for module, loc, _, tree in add_module_sources(self.recs, modules):
            with_binding_marks(self.recs, loc, tree)
            self.modules.append((module, loc, tree))

    def close(self):
        self.factory.destroy()
        self.env.close()


STUB_CLASSES = frozenset(line.split()[1].split('(')[0].rstrip(':') for line in BUILTINS_STUB.splitlines()
                         if line.startswith('class '))


def called_names(tree, module):
    """(name, runtime value) of the names bound once, at module level, to a
    call of an undecorated module-level class or function of the module."""
    counts, declared = module_bindings(tree)
    callables = {node.name for node in tree.body
                 if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not node.decorator_list}
    out = []
    for node in tree.body:
        if not (isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name)):
            continue
        call = node.value
        if not (isinstance(call, ast.Call) and isinstance(call.func, ast.Name) and call.func.id in callables):
            continue
        name = node.targets[0].id
        if counts.get(name) != 1 or counts.get(call.func.id) != 1 or name in declared or not hasattr(module, name):
            continue
        out.append((name, getattr(module, name)))
    return out


def instance_of_type(value, builtins_loc):
    """The instance record of type(value), None when its class lies outside
    the records loaded (another module, or a builtin the stub leaves out)."""
    cls = type(value)
    if '<' in cls.__qualname__:
        return None
    if cls.__module__ == 'builtins':
        if cls.__qualname__ not in STUB_CLASSES:
            return None
        loc = builtins_loc
    else:
        path = getattr(sys.modules.get(cls.__module__), '__file__', None)
        if path is None:
            return None
        loc = location.CreateFromName(path)
    return nf.CreateSingleResolvedForInstance(loc, nf.EnsureScopeNameIndicies(cls.__qualname__))
