"""Whole-file primary scans of a sample of the standard library, each file
read by the scanner's own line cache, with the real analyzer and info
cache, against the runtime's symbol tables and syntax trees: the stored
scope names are the class and function scopes (indexed by the earlier
definitions of the name in the same parent), each class's instance scope
and the module scope; classes, methods and other functions are described as
such; every self.<name> assignment in a method is a key of its class's
instance record. Then the whole-file secondary scan of each file: every
name a function declares global and assigns holds, in the module's record,
the plain-equivalent term seen from that function. As the scan scheduler
does, the needed scans the info cache reports while the secondary scan runs
are handed to that scanner, which scans those scopes again; a scope it
refuses to scan again (more than 20 scans) may be left out of the module's
record."""
import ast
import unittest

from duderuro import manager, nestfacts
from duderuro import namefacts as nf
from trelbase import location
from nestwalker_support import ScanEnvironment
from library_sample import symtable_sample
from walkplanner_fakes import FakeWalkPlanner
from wholefile_support import run

STEP = 6
INLINE = ('lambda', 'genexpr', 'listcomp', 'setcomp', 'dictcomp')


def kind_of(table):
    kind = table.get_type()
    return getattr(kind, 'value', kind)


def scope_names(table, prefix='', seen=None):
    """{scope name: 'class' | 'method' | 'function'} of every class and
    function table under `table`; the tables of type parameters are looked
    through, lambdas and comprehensions are not scopes."""
    seen = {} if seen is None else seen
    out = {}
    for child in sorted(table.get_children(), key=lambda c: c.get_lineno()):
        kind, name = kind_of(child), child.get_name()
        if kind == 'type parameters' or name.startswith('<generic parameters'):
            out.update(scope_names(child, prefix, seen))
            continue
        if kind not in ('function', 'class') or name in INLINE or name.startswith('<'):
            continue
        index = seen.get(name, 0)
        seen[name] = index + 1
        full = '%s%s|%d|' % (prefix, name, index)
        in_class = kind_of(table) == 'class' or getattr(table, '_in_class', False)
        out[full] = 'class' if kind == 'class' else 'method' if in_class else 'function'
        out.update(scope_names(child, full + '.'))
    return out


class SelfAssignments(ast.NodeVisitor):
    """The names assigned as self.<name> in the methods of each class:
    {class node: set of names}, nested defs of a method left out."""

    def __init__(self):
        self.by_class = {}

    def visit_ClassDef(self, node):
        names = self.by_class.setdefault(node, set())
        for item in node.body:
            if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                args = item.args.posonlyargs + item.args.args
                if args and args[0].arg == 'self':
                    for stmt in item.body:
                        self.collect(stmt, names)
        self.generic_visit(node)

    def collect(self, node, names):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda)):
            return
        targets = []
        if isinstance(node, ast.Assign):
            targets = node.targets
        elif isinstance(node, ast.AnnAssign) and node.value is not None:
            targets = [node.target]
        for target in targets:
            for t in ast.walk(target):
                if isinstance(t, ast.Attribute) and isinstance(t.value, ast.Name) and t.value.id == 'self' \
                        and isinstance(t.ctx, ast.Store):
                    names.add(t.attr)
        for child in ast.iter_child_nodes(node):
            self.collect(child, names)


def class_scope_names(tree):
    """{class or def node: its scope name}, named as scope_names names them."""
    out = {}

    def walk(body_owner, prefix, seen):
        for node in iter_scopes(body_owner):
            index = seen.get(node.name, 0)
            seen[node.name] = index + 1
            full = '%s%s|%d|' % (prefix, node.name, index)
            out[node] = full
            walk(node, full + '.', {})

    walk(tree, '', {})
    return out


def iter_scopes(owner):
    """The class and def nodes directly in the scope of `owner`, in order."""
    found = []

    def visit(node):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                found.append(child)
            elif not isinstance(child, ast.Lambda):
                visit(child)

    visit(owner)
    return sorted(found, key=lambda n: (n.lineno, n.col_offset))


def assigned_globals(func):
    """The names a function declares global and assigns in its own body."""
    declared, assigned = set(), set()

    def visit(node):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda)):
                continue
            if isinstance(child, ast.Global):
                declared.update(child.names)
            elif isinstance(child, (ast.Assign, ast.AugAssign, ast.AnnAssign)):
                for target in getattr(child, 'targets', None) or [child.target]:
                    for t in ast.walk(target):
                        if isinstance(t, ast.Name) and isinstance(t.ctx, ast.Store):
                            assigned.add(t.id)
            visit(child)

    visit(func)
    return declared & assigned


class KeepingInfoCache(nestfacts.CInfoCacheImpl):
    """The real info cache, keeping the records handed to AddNestFacts."""

    def __init__(self, *args):
        super().__init__(*args)
        self.kept = []

    def AddNestFacts(self, scope_info, allow_write=False):
        self.kept.append(scope_info)
        return super().AddNestFacts(scope_info, allow_write)


class RunningSecondaryScan:
    """The scan scheduler's part in a whole-file secondary scan: every set the
    info cache reports through needs-scan-added goes to FilterNeedsScan of the
    scanner that is running."""

    def __init__(self, cache):
        self.scanner = None
        self.handed = 0
        cache.connect('needs-scan-added', self.needs_scan_added)

    def needs_scan_added(self, cache, needs_scan, priority):
        if self.scanner is not None:
            self.scanner.FilterNeedsScan(needs_scan)
            self.handed += 1

    def run(self, scanner):
        self.scanner = scanner
        try:
            return run(scanner)
        finally:
            self.scanner = None


class RealSource(unittest.TestCase):

    def test_sample_against_symbol_tables_and_trees(self):
        env = ScanEnvironment(real=True)
        self.addCleanup(env.close)
        cache = KeepingInfoCache(env.mgr, env.mgr.fLocCache)
        cache.SetScanNames(env.mgr.GetScanNames())
        env.mgr.fInfoCache = cache
        env.mgr.fWalkPlanner = FakeWalkPlanner(env.mgr)
        manager.InstallEngine(env.mgr)
        scan_name = env.mgr.GetScanNames()[0]
        running = RunningSecondaryScan(cache)
        from duderuro import nestwalker as nw
        files = scopes = globals_checked = 0
        for path, _, tree, top in symtable_sample(STEP):
            with self.subTest(path=path):
                loc = location.CreateFromName(path)
                cache.kept = []
                scanner = nw.CWholeFilePrimaryScanner(loc, scan_name)
                try:
                    self.assertIs(run(scanner)[0], nw.kFinishedScanning)
                finally:
                    scanner.destroy()
                scopes += self.check(tree, top, cache.kept)
                files += 1
                secondary = nw.CWholeFileSecondaryScanner(loc, env.mgr.fDerivedScanName, None)
                try:
                    self.assertIs(running.run(secondary)[0], nw.kFinishedScanning)
                    scans = dict(secondary.fScanCompletedCount)
                finally:
                    secondary.destroy()
                globals_checked += self.check_globals(tree, cache.GetNestFacts(loc, ''), scans)
        self.assertGreater(files, 80)
        self.assertGreater(scopes, 2000)
        self.assertGreater(globals_checked, 5)
        self.assertGreater(running.handed, 0)

    def check(self, tree, top, kept):
        stored = {r.for_scope: r for r in kept}
        self.assertEqual(len(stored), len(kept), 'a scope stored twice')
        want = scope_names(top)
        classes = [n for n, k in want.items() if k == 'class']
        self.assertEqual(set(stored), set(want) | {c + ':' for c in classes} | {''})
        for name, kind in want.items():
            prefix = {'class': b':c', 'method': b':U', 'function': b':d'}[kind]
            self.assertTrue(stored[name].scope_ibytes.startswith(prefix), (name, stored[name].scope_ibytes))
        visitor = SelfAssignments()
        visitor.visit(tree)
        names = class_scope_names(tree)
        for node, attrs in visitor.by_class.items():
            inst = stored[names[node] + ':']
            self.assertEqual(attrs - set(inst.inst_type_equivs), set(), names[node])
        return len(want)

    def check_globals(self, tree, module, scans):
        """Each global a function assigns is in the module's record, unless the
        record holds more than 20 merged keys or the function's scope was
        scanned more than 20 times (`scans`: scope name -> scans ended)."""
        names = class_scope_names(tree)
        full = len(module.merged_keys or ()) > 20
        checked = 0
        for node, scope in names.items():
            if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                continue
            for name in sorted(assigned_globals(node)):
                term = b':s' + scope.encode() + b' :!' + name.encode()
                terms = nf.NonNestedSplit(module.type_equivs.get(name, b''), b';')
                if (full or scans.get(scope, 0) > 20) and term not in terms:
                    continue
                self.assertIn(term, terms, (scope, name))
                checked += 1
        return checked


if __name__ == '__main__':
    unittest.main()
