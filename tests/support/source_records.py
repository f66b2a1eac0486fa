"""Scope records of source text as a primary scan builds them, for the tests
of the modules that read them.

`SourceRecords.add_source(loc, source)` gives each scope (module, classes,
defs) a CNestFacts. Its names carry what the line analyser records for each
logical line of the scope (assignments, imports, calls, returns, hints,
type aliases, parameters; `self.x` assignments of methods go to the class's
instance names), and the class and def infos that the namefacts packers
write from the `ast` of the text (bases and type parameters; parameters,
return hints and decorators); the scope of a line comes from the `ast` too. The
records are served by `SourceInfoCache`, an info cache answering only
`GetNestFacts`. `FakeEngine` answers `GetNestFacts` from the records and
`Resolve` from a dict of the names each scope binds to classes."""
import ast

from duderuro import namefacts as nf
from duderuro import nestfacts
from duderuro import stmtspan
from duderuro import treeprobe
from trelbase import location

kScanName = ':primary'

_analyzer = []


def line_analyzer():
    """One line analyser (3.12 grammar) for the process."""
    if not _analyzer:
        _analyzer.append(treeprobe.CPGenAnalyzerImpl((3, 12, 1)))
    return _analyzer[0]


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

    def __init__(self, as_scanned=False, class_returns=False):
        # As the primary scan writes them: each info ends with " :L" and its
        # line's logical index, and the marks of bindings are kept.
        self.as_scanned = as_scanned
        # As the primary scan does, each class scope records under "return"
        # the instance of its class (what calling the class gives).
        self.class_returns = class_returns
        self.records = {}
        self.classes = {}   # (loc, scope name) -> {plain name: class scope name}
        self.class_nodes = []  # (loc, class scope name, ast node), in source order
        self.cache = SourceInfoCache(self.records)

    def add_source(self, loc, source):
        tree = ast.parse(source)
        self._line_scopes = {}
        self._body(loc, _Source(source), '', b'', tree.body, False)
        self._add_lines(loc, source)
        return tree

    def _add_lines(self, loc, source):
        analyzer = line_analyzer()
        for line in stmtspan.LogicalsForText(source):
            if analyzer.AnalyzeSingleLogical(line, False) is not None:
                continue  # a line the analyser refuses adds nothing
            scope, own, cls = self._line_scopes.get(line.fFirstLine + 1, ('', None, None))
            for name, info in line.fTypeEquivs or ():
                name = name.decode('utf-8')
                if info == b':g' or (info == b':n' and not self.as_scanned):
                    continue  # loads and the bare mark of a binding
                if self.as_scanned:
                    info += b' :L%d' % line.fFirstLine
                if name.startswith('self.') and cls is not None and '.' not in name[5:]:
                    self._add(loc, cls, name[5:], info, inst=True)
                elif '.' not in name:
                    self._add(loc, scope, name, info)
            for name, info in (line.fArgTypeEquivs or ()) if own is not None else ():
                if info != b':n':
                    self._add(loc, own, name.decode('utf-8'), info)

    def _mark_lines(self, node, scope_name, child, cls, is_def):
        """Lines of a def or class header stand in `scope_name` (a def's give
        their parameters to the def); body lines stand in `child`, and in a
        method `self.x` goes to the class `cls`."""
        first_body = node.body[0].lineno if node.body else node.end_lineno + 1
        start = min([node.lineno] + [d.lineno for d in getattr(node, 'decorator_list', ())])
        for n in range(start, first_body):
            self._line_scopes[n] = (scope_name, child if is_def else None, None)
        for n in range(first_body, node.end_lineno + 1):
            self._line_scopes[n] = (child, None, cls)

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

    def _add(self, loc, scope_name, name, ibytes, inst=False, line=None):
        if line is not None and self.as_scanned:
            ibytes += b' :L%d' % line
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
            self._add(loc, scope_name, node.name, info, line=node.lineno - 1)
            self.classes[(loc, scope_name)][node.name] = child
            self.class_nodes.append((loc, child, node))
            self._mark_lines(node, scope_name, child, None, False)
            self._body(loc, source, child, info, node.body, True)
            if self.class_returns:
                self._add(loc, child, 'return', b':i')
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            child = self._child(scope_name, node.name, seen)
            prefix = nf.kUnboundMethodPrefix if in_class else nf.kFunctionPrefix
            ret = _text(source, node.returns) if node.returns else None
            decorators = [_text(source, d) for d in node.decorator_list]
            info = nf.BuildDefInfoStr(prefix, child, _type_params(source, node), '(%s)' % ast.unparse(node.args),
                                      ret, decorators)
            self._add(loc, scope_name, node.name, info, line=node.lineno - 1)
            self._mark_lines(node, scope_name, child, scope_name if in_class else None, True)
            self._body(loc, source, child, info, node.body, False)
        elif isinstance(node, (ast.If, ast.Try, ast.With, ast.For, ast.While)):
            for part in ('body', 'orelse', 'finalbody'):
                for sub in getattr(node, part, []):
                    self._statement(loc, source, scope_name, sub, seen, in_class)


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
