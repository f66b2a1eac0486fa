"""Scope records of source text as a primary scan builds them, for the tests
of the modules that read them.

`SourceRecords.add_source(loc, source)` parses the text with `ast` and gives
each scope (module, classes, defs) a CNestFacts whose names carry the terms
the namefacts packers write: class infos with their bases and type
parameters, def infos with their parameters, hints and decorators, type-alias
terms, imports, assignments (expression terms), returns and call
equivalences, and for classes the `self.x` attributes of their methods. The
records are served by `SourceInfoCache`, an info cache answering only
`GetNestFacts`. `FakeEngine` answers `GetNestFacts` from the records and
`Resolve` from a dict of the names each scope binds to classes."""
import ast

from duderuro import namefacts as nf
from duderuro import nestfacts
from trelbase import location

kScanName = ':primary'


class _Source:
    """Source text with its line starts, for the text of nodes (ast's
    offsets count UTF-8 bytes)."""

    def __init__(self, text):
        self.data = text.encode('utf-8')
        self.starts = [0]
        for line in self.data.splitlines(keepends=True):
            self.starts.append(self.starts[-1] + len(line))


def _text(source, node):
    end = getattr(node, 'end_lineno', None)
    if end is None:
        return ast.unparse(node)
    begin = source.starts[node.lineno - 1] + node.col_offset
    return source.data[begin:source.starts[end - 1] + node.end_col_offset].decode('utf-8')


def _type_params(source, node):
    params = getattr(node, 'type_params', None)
    if not params:
        return None
    return '[' + ', '.join(_text(source, p) for p in params) + ']'


class SourceInfoCache(nestfacts.CInfoCache):
    """An info cache over a dict of records by (loc, scope name)."""

    def __init__(self, records):
        super().__init__()
        self.records = records

    def GetNestFacts(self, loc, scope_name, merge_secondary=True, needs_scan_set=None):
        return self.records.get((loc, nf.EnsureScopeNameIndicies(scope_name)))


class SourceRecords:
    """The records of one or more files."""

    def __init__(self):
        self.records = {}
        self.classes = {}   # (loc, scope name) -> {plain name: class scope name}
        self.class_nodes = []  # (loc, class scope name, ast node), in source order
        self.cache = SourceInfoCache(self.records)

    def add_source(self, loc, source):
        tree = ast.parse(source)
        self._body(loc, _Source(source), '', b'', tree.body, False)
        return tree

    def GetNestFacts(self, loc, scope_name, ctx=None, primary_only=False):
        return self.cache.GetNestFacts(loc, scope_name, not primary_only, None)

    def _record(self, loc, scope_name, ibytes=b''):
        key = (loc, scope_name)
        if key not in self.records:
            k = nestfacts.NestFactsKey(loc, scope_name, kScanName, loc, scope_name)
            r = nestfacts.CNestFacts(k, ibytes, 1.0, False, False)
            r.type_equivs = {}
            self.records[key] = r
            self.classes[key] = {}
        return self.records[key]

    def _add(self, loc, scope_name, name, ibytes, inst=False):
        r = self._record(loc, scope_name)
        names = dict((r.inst_type_equivs or {}) if inst else r.type_equivs)
        old = names.get(name)
        names[name] = ibytes if old is None else nf.JoinInfoBytes(old, ibytes)
        if inst:
            r.inst_type_equivs = names
        else:
            r.type_equivs = names

    def _body(self, loc, source, scope_name, ibytes, body, in_class):
        self._record(loc, scope_name, ibytes)
        seen = {}
        for node in body:
            self._statement(loc, source, scope_name, node, seen, in_class)

    @staticmethod
    def _child(scope_name, name, seen):
        seen[name] = seen.get(name, -1) + 1
        return nf.JoinTwoScopeNames(scope_name, '%s|%d|' % (name, seen[name]))

    def _statement(self, loc, source, scope_name, node, seen, in_class):
        if isinstance(node, ast.ClassDef):
            child = self._child(scope_name, node.name, seen)
            bases = [_text(source, b) for b in node.bases] + [_text(source, k) for k in node.keywords]
            info = nf.BuildClassInfo(child, _type_params(source, node), '(%s)' % ', '.join(bases) if bases else None)
            self._add(loc, scope_name, node.name, info)
            self.classes[(loc, scope_name)][node.name] = child
            self.class_nodes.append((loc, child, node))
            self._body(loc, source, child, info, node.body, True)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            child = self._child(scope_name, node.name, seen)
            prefix = nf.kUnboundMethodPrefix if in_class else nf.kFunctionPrefix
            ret = _text(source, node.returns) if node.returns else None
            decorators = [_text(source, d) for d in node.decorator_list]
            info = nf.BuildDefInfoStr(prefix, child, _type_params(source, node), '(%s)' % ast.unparse(node.args),
                                      ret, decorators)
            self._add(loc, scope_name, node.name, info)
            self._body(loc, source, child, info, node.body, False)
            if in_class:
                self._instance_attributes(loc, source, scope_name, node)
            self._returns(loc, source, child, node)
        elif isinstance(node, ast.TypeAlias):
            self._add(loc, scope_name, node.name.id,
                      nf.packedops.PackTypeAlias(node.name.id, _type_params(source, node) or '',
                                                 _text(source, node.value)))
        elif isinstance(node, (ast.Assign, ast.AnnAssign)) and node.value is not None:
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            for t in targets:
                if isinstance(t, ast.Name):
                    self._add(loc, scope_name, t.id, nf.packedops.PackExpression(_text(source, node.value)))
        elif isinstance(node, ast.Import):
            for a in node.names:
                self._add(loc, scope_name, (a.asname or a.name).split('.')[0], nf.kImportPrefix + a.name.encode())
        elif isinstance(node, ast.ImportFrom):
            for a in node.names:
                self._add(loc, scope_name, a.asname or a.name,
                          nf.packedops.PackFromImport('.' * node.level + (node.module or ''), a.name))
        elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Call):
            self._add(loc, scope_name, _text(source, node.value.func),
                      nf.packedops.PackExpression(_text(source, node.value)))
        elif isinstance(node, (ast.If, ast.Try, ast.With, ast.For, ast.While)):
            for part in ('body', 'orelse', 'finalbody'):
                for sub in getattr(node, part, []):
                    self._statement(loc, source, scope_name, sub, seen, in_class)

    def _returns(self, loc, source, scope_name, node):
        for sub in ast.walk(node):
            if isinstance(sub, ast.Return) and sub.value is not None:
                self._add(loc, scope_name, 'return', nf.packedops.PackExpression(_text(source, sub.value)))

    def _instance_attributes(self, loc, source, class_scope, node):
        for sub in ast.walk(node):
            if isinstance(sub, ast.Assign):
                for t in sub.targets:
                    if (isinstance(t, ast.Attribute) and isinstance(t.value, ast.Name) and t.value.id == 'self'):
                        self._add(loc, class_scope, t.attr, nf.packedops.PackExpression(_text(source, sub.value)),
                                  inst=True)


class FakeEngine:
    """Answers GetNestFacts from the records (recording the scope as seen in
    the context) and Resolve from a dict of (loc, scope name, text) to
    records, searched in the term's scope and then its parents; entries of
    (None, None, text) answer in every file."""

    def __init__(self, records, extra=None):
        self.records = records
        self.answers = dict(extra or {})
        self.resolve_calls = 0
        self.nestfacts_calls = 0
        for (loc, scope_name), names in records.classes.items():
            for name, cls in names.items():
                self.answers[(loc, scope_name, name)] = {nf.CreateSingleResolvedForClass(loc, cls)}

    def GetNestFacts(self, loc, scope_name, ctx=None, primary_only=False):
        self.nestfacts_calls += 1
        if ctx is not None:
            ctx.AddScopeSeen(loc, scope_name)
        found = self.records.records.get((loc, scope_name))
        return found if found is not None else self.records.GetNestFacts(loc, scope_name, ctx, primary_only)

    def Resolve(self, term, ctx=None):
        self.resolve_calls += 1
        scope = term.scope_name
        while scope is not None:
            found = self.answers.get((term.loc, scope, term.name))
            if found is not None:
                return set(found)
            scope = nf.ParentScopeName(scope) if scope else None
        return set(self.answers.get((None, None, term.name), ()))


def records_for_source(path, source):
    """(loc, SourceRecords) of one source text read as the file `path`."""
    recs = SourceRecords()
    loc = location.CreateFromName(path)
    recs.add_source(loc, source)
    return loc, recs
