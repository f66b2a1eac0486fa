"""What the reasonnotes suites share: a store over fixture records of a
source text, contexts, and finding records by scope name."""
import time
import unittest

from duderuro import _quickpath
from duderuro import namefacts as nf
from duderuro import reasonframe
from duderuro import reasonnotes as rn

import source_records


def Context():
    """A complete top-level context with a deadline far away and a silent
    logger."""
    return reasonframe.CInferContext(time.time() + 3600.0, (), None, _quickpath.CLogger())


class StoreTestCase(unittest.TestCase):
    """A store over the records of SOURCE read as /tmp/rn_test.py."""

    SOURCE = ''
    PATH = '/tmp/rn_test.py'

    def setUp(self):
        self.loc, self.recs = source_records.records_for_source(self.PATH, self.SOURCE)
        self.engine = source_records.FakeEngine(self.recs)
        self.store = rn._CDetailsStoreImpl(self.engine, None)

    def tearDown(self):
        if not self.store.destroyed():
            self.store.destroy()

    def Scope(self, name):
        return nf.Scope(self.loc, name)

    def Class(self, name, ctx=None):
        return self.store.GetDetails(self.Scope(name), ctx)

    def Def(self, scope_name, name):
        """The def record of `name` in the record of `scope_name`."""
        ibytes = self.recs.GetNestFacts(self.loc, scope_name).type_equivs[name]
        return nf.SingleResolvedInfo(ibytes, self.loc, nf.EnsureScopeNameIndicies(scope_name), None)

    def Names(self, details_list):
        return [None if d is None else d.fDefinedScopeName for d in details_list]


# Standard-library modules whose classes derive from classes of the same
# module, several with diamonds and deep chains.
LIBRARY_SAMPLE = ('fractions', 'numbers', 'collections.abc', '_collections_abc', 'argparse', 'email.errors',
                  'configparser', 'json.decoder', 'urllib.error', 'http.client', 'asyncio.exceptions',
                  'concurrent.futures._base', 'io', 'selectors', 'socketserver', 'logging', 'zipfile',
                  'tarfile', 'xml.dom.minidom', 'shelve', 'string', 'pathlib', 'calendar', 'ipaddress')

BUILTINS_SOURCE = 'class object: pass\n'


def library_classes(module_name):
    """(path, source, [(class, ast node)]) of the top-level classes of a
    library module that are bound under their own name, first definitions
    only."""
    import ast
    import importlib
    mod = importlib.import_module(module_name)
    path = mod.__file__
    with open(path, encoding='utf-8') as f:
        source = f.read()
    seen, out = set(), []
    for node in ast.parse(source).body:
        if not isinstance(node, ast.ClassDef) or node.name in seen:
            continue
        seen.add(node.name)
        cls = getattr(mod, node.name, None)
        if isinstance(cls, type) and cls.__module__ == mod.__name__ and cls.__qualname__ == node.name:
            out.append((cls, node))
    return path, source, out


class FakeMemo:
    """The module memo's two answers the store asks: the configured
    interpreter's major version and the builtins file (None: not known)."""

    def __init__(self, builtins_loc, major=3):
        self.builtins_loc = builtins_loc
        self.major = major

    def GetPythonMajorVersion(self):
        return self.major

    def GetBuiltinLoc(self):
        return self.builtins_loc


def builtins_engine(recs, with_memo=False, source=BUILTINS_SOURCE):
    """A fake engine over `recs` plus a builtins file of `source` (where
    `object` is defined), answering the name `object` in every file; with
    `with_memo` it has a module memo that names that file."""
    from trelbase import location
    builtins_loc = location.CreateFromName('/fake/builtins.pyi')
    recs.add_source(builtins_loc, source)
    engine = source_records.FakeEngine(recs)
    engine.answers[(None, None, 'object')] = {nf.CreateSingleResolvedForClass(builtins_loc, 'object|0|')}
    if with_memo:
        engine._fLocCache = FakeMemo(builtins_loc)
    return engine
