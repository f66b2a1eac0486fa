"""The scope-record walk against symtable on a sample of the standard
library, over the records the source-records fixture builds: for every name
loaded in a function nested in another function, the first step of the walk
from that function whose names count and whose scope binds the name (by
symtable's reading of that scope) is the scope where symtable resolves it:
the function itself, the enclosing function of a free name, the module of a
global, the builtins of a builtin. Names resolved in a scope the fixture
gives no record are left out."""
import ast
import builtins
import symtable
import unittest
import warnings

import dcprobe
from duderuro import deducer
from duderuro import reasonloops as rl
from reasonloops_support import FakeMemo, library_sample, loc, new_context, record, scope_names_by_line
from source_records import records_for_source

BUILTINS = loc('builtins.pyi')
BUILTINS_RECORD = record(BUILTINS, '', {name: b':cobject' for name in dir(builtins)})
CHUNKS = 4
STEP = 3


class SourceEngine(deducer.CDeducer):
    """The records of one file and of the builtins module; no module can be
    imported."""

    def __init__(self, recs):
        super().__init__()
        self.recs = recs

    def GetNestFacts(self, where, scope_name, ctx=None, primary_only=False):
        if where == BUILTINS:
            return BUILTINS_RECORD if scope_name == '' else None
        return self.recs.records.get((where, scope_name))

    def GetLocForNameInImportNamespace(self, mod_name, from_loc, ctx=None):
        return None

    def GetIsDef(self, where, scope_name, ctx):
        r = self.recs.records.get((where, scope_name))
        return r is not None and r.scope_kind in (ord('d'), ord('m'), ord('U'))


class FileScopes:
    """symtable's tables of one file by the scope names the records use."""

    def __init__(self, tree, top):
        by_line = scope_names_by_line(tree)
        self.top = top
        self.by_scope = {'': top}
        self.parent = {}
        self.nested_functions = []

        def collect(t, parent, parent_name):
            self.parent[t.get_id()] = parent
            name = by_line.get(t.get_lineno()) if t.get_type() != 'module' else ''
            if name is not None and parent_name is not None and t.get_type() in ('function', 'class'):
                self.by_scope[name] = t
                if parent.get_type() == 'function':
                    self.nested_functions.append((name, t))
            elif t.get_type() != 'module':
                name = None  # not recorded: nor is anything inside it
            for c in t.get_children():
                collect(c, t, name)

        collect(top, None, '')
        self.scope_of = {id(t): n for n, t in self.by_scope.items()}

    def outer_functions(self, table):
        t = self.parent.get(table.get_id())
        while t is not None:
            if t.get_type() == 'function':
                yield t
            t = self.parent.get(t.get_id())

    def binds(self, scope_name, name):
        """Whether Python binds `name` in that scope."""
        table = self.by_scope.get(scope_name)
        if table is None:
            return False
        try:
            sym = table.lookup(name)
        except KeyError:
            return False
        if table is self.top:
            return sym.is_assigned() or sym.is_imported()
        return sym.is_local()

    def resolves_to(self, table, sym):
        """(in the builtins, scope name) of a loaded name, or None."""
        name = sym.get_name()
        if sym.is_local():
            return False, self.scope_of[id(table)]
        if sym.is_free():
            for outer in self.outer_functions(table):
                try:
                    if outer.lookup(name).is_local():
                        return (False, self.scope_of[id(outer)]) if id(outer) in self.scope_of else None
                except KeyError:
                    continue
            return None
        if sym.is_global():
            if self.binds('', name):
                return False, ''
            if hasattr(builtins, name):
                return True, ''
        return None


def first_binding_step(it, scopes, name):
    while True:
        r = it.GetNext()
        if r is rl.kExhaustedIterValue:
            return None
        if r is None or not it.fCurrIncludeNames:
            continue
        if r.loc == BUILTINS:
            if hasattr(builtins, name):
                return True, ''
        elif scopes.binds(r.key.for_scope, name):
            return False, r.key.for_scope


class SymtableOracleTest(unittest.TestCase):
    def check_file(self, path):
        with open(path, encoding='utf-8') as f:
            source = f.read()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            try:
                tree = ast.parse(source)
                top = symtable.symtable(source, path, 'exec')
            except (SyntaxError, ValueError):
                return 0
        scopes = FileScopes(tree, top)
        if not scopes.nested_functions:
            return 0
        where, recs = records_for_source(path, source)
        engine = SourceEngine(recs)
        dcprobe.SetField(engine, '_fLocCache', FakeMemo(builtins=BUILTINS))
        checked = 0
        for leaf, table in scopes.nested_functions:
            if (where, leaf) not in recs.records:
                continue
            for sym in table.get_symbols():
                expected = scopes.resolves_to(table, sym) if sym.is_referenced() else None
                if expected is None or (not expected[0] and (where, expected[1]) not in recs.records):
                    continue
                it = rl.NestFactsIter(where, leaf, engine, new_context(), True, False)
                found = first_binding_step(it, scopes, sym.get_name())
                it.Done()
                with self.subTest(path=path, scope=leaf, name=sym.get_name()):
                    self.assertEqual(found, expected)
                checked += 1
        return checked

    def check_chunk(self, k):
        checked = sum(self.check_file(path) for path in library_sample(STEP)[k::CHUNKS])
        self.assertGreater(checked, 50)

    def test_stdlib_part_0(self):
        self.check_chunk(0)

    def test_stdlib_part_1(self):
        self.check_chunk(1)

    def test_stdlib_part_2(self):
        self.check_chunk(2)

    def test_stdlib_part_3(self):
        self.check_chunk(3)


if __name__ == '__main__':
    unittest.main()
