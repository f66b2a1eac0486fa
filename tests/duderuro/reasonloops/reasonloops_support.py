"""What the reasonloops suites share: a fake engine (a Python subclass of
CDeducer whose collaborators are set with dcprobe), a fake location memo, a
condition evaluator and a details store that answer from tables and record
what they were asked, and scope records built by hand."""
import dcprobe
from duderuro import deducer
from duderuro import namefacts as nf
from duderuro import nestfacts
from duderuro import reasonloops as rl
from trelbase import location

END = rl.kExhaustedIterValue


def loc(name):
    return location.CreateFromName('/work/fake/' + name)


def url_term(location_obj):
    """The leading location term of info bytes naming `location_obj`."""
    return b':u' + nf.EncodeUrl(location_obj.fUrl) + b' '


class FakeMemo:
    """The engine's location memo, answering from its attributes."""

    def __init__(self, builtins=None, typing=None, types=None, stubs=(), stdlib=(), major=3, packages=None):
        self.builtins, self.typing, self.types = builtins, typing, types
        self.stubs, self.stdlib, self.major = set(stubs), set(stdlib), major
        self.packages = dict(packages or {})  # init loc -> generated record
        self.calls = []

    def _note(self, *call):
        self.calls.append(call)

    def GetBuiltinLoc(self):
        self._note('GetBuiltinLoc')
        return self.builtins

    def GetTypingLoc(self):
        self._note('GetTypingLoc')
        return self.typing

    def GetTypesLoc(self):
        return self.types

    def IsBuiltinLoc(self, where):
        return where == self.builtins

    def IsPyiLocation(self, where):
        self._note('IsPyiLocation', where)
        return where in self.stubs

    def IsStdlibModule(self, where):
        return where in self.stdlib

    def GetPythonMajorVersion(self):
        return self.major

    def GetImplicitImportPairs(self, where):
        return [('m', where)] if where in self.packages else []

    def GetImplicitPackageInfo(self, where):
        return self.packages.get(where)


class FakeEvaluator:
    """Answers conditions from a dict of condition bytes to truth values,
    `default` for the others."""

    def __init__(self, answers=None, default=False):
        self.answers = dict(answers or {})
        self.default = default
        self.asked = []

    def EvaluateSimpleCondition(self, where, scope_name, condition, ctx):
        self.asked.append((where, scope_name, condition))
        return self.answers.get(condition, self.default)


class FakeEngine(deducer.CDeducer):
    """Records by (loc, scope name), import locations by module name,
    instance scope lists by (loc, scope name) and def scopes by name."""

    def __init__(self, records=None, memo=None, evaluator=None, imports=None, instance_lists=None, defs=(),
                 details=None, typing_support=None):
        super().__init__()
        self.records = dict(records or {})
        self.imports = dict(imports or {})
        self.instance_lists = dict(instance_lists or {})
        self.defs = set(defs)
        self.asked = []
        for name, value in (('_fLocCache', memo), ('_fSimpleConditionEvaluator', evaluator),
                            ('_fDetailsStore', details), ('_fTypingGenericSupport', typing_support)):
            dcprobe.SetField(self, name, value)

    def GetNestFacts(self, where, scope_name, ctx=None, primary_only=False):
        self.asked.append(('GetNestFacts', where, scope_name))
        return self.records.get((where, scope_name))

    def GetLocForNameInImportNamespace(self, mod_name, from_loc, ctx=None):
        self.asked.append(('GetLocForNameInImportNamespace', mod_name, from_loc))
        return self.imports.get(mod_name)

    def _GetInstanceScopeList(self, leaf_loc, leaf_scope_name, fallback_leaf_loc, ctx):
        return self.instance_lists.get((leaf_loc, leaf_scope_name))

    def _SingleResolvedInfo(self, ibytes, where, scope_name, condition=None, pop_leading=True):
        self.asked.append(('_SingleResolvedInfo', ibytes, where, scope_name, pop_leading))
        return nf.SingleResolvedInfo(ibytes, where, scope_name, None)

    def _PopPrefixesFromWithinTypeHint(self, single, ctx):
        self.asked.append(('_PopPrefixesFromWithinTypeHint', single.ibytes))
        return single.ReplaceInfoBytes(single.ibytes + b'#popped')

    def GetIsDef(self, where, scope_name, ctx):
        return scope_name in self.defs


def record(where, scope_name, names=None, kind='', inst_names=None):
    """A scope record of `where` and `scope_name` holding `names` (str ->
    info bytes); `kind` the kind character of its scope info ('' for none)."""
    key = nestfacts.NestFactsKey(where, scope_name, ':primary', where, scope_name)
    scope_ibytes = (':%s%s' % (kind, scope_name)).encode() if kind else b''
    r = nestfacts.CNestFacts(key, scope_ibytes, 1.0, False, False)
    r.type_equivs = dict(names or {})
    if inst_names is not None:
        r.inst_type_equivs = dict(inst_names)
    return r


def drain(it):
    """Every value of a walk through GetNext up to the end value; the
    iterator handed back."""
    out = []
    while True:
        value = it.GetNext()
        if value is END:
            break
        out.append(value)
    it.Done()
    return out


def new_context():
    from duderuro import _quickpath as qp
    from duderuro import reasonframe as rf
    return rf.CInferContext(logger=qp.CLogger())


class FakeDetails:
    """A class's details: its primary record and defining scope name, its
    bases' details, and a specialisation that marks the records it is given."""

    def __init__(self, primary=None, scope_name=None, bases=(), specialize=None):
        self.fPrimarySingle = primary
        self.fDefinedScopeName = scope_name
        self.fAllBaseDetailsList = list(bases)
        self.specialize = specialize or (lambda single: single.ReplaceInfoBytes(single.ibytes + b'[int]'))
        self.specialized = []

    def SpecializeSingle(self, single):
        self.specialized.append(single.ibytes)
        return self.specialize(single)


class FakeDetailsStore:
    """Details by (loc, scope name); records the scopes asked for."""

    def __init__(self, details=None):
        self.details = dict(details or {})
        self.asked = []

    def GetDetails(self, scope, ctx):
        self.asked.append((scope.loc, scope.name))
        return self.details.get((scope.loc, scope.name))


class FakeTypingSupport:
    """Special forms by name: IsSpecialForm and the form's record."""

    def __init__(self, forms):
        self.forms = dict(forms)  # text name -> record
        self.asked = []

    def IsSpecialForm(self, name):
        self.asked.append(('IsSpecialForm', name.name))
        return name.name.lstrip('.') in self.forms

    def GetSingleForSpecialFormName(self, name, instance, ctx, pos_sub_list=None, kw_sub_list=None):
        self.asked.append(('GetSingleForSpecialFormName', name, instance))
        return self.forms.get(name)


class FakeValueFinder:
    """Values of __all__ by module location (or a function of the term and
    the context giving them); records that it was destroyed."""

    made = []

    def __init__(self, engine, all_values):
        self.engine, self.all_values, self.destroyed = engine, all_values, False
        FakeValueFinder.made.append(self)

    def FindValues(self, term, ctx):
        assert term.name == '__all__' and term.scope_name == ''
        values = self.all_values.get(term.loc, ())
        if isinstance(values, Exception):
            raise values
        if callable(values):
            values = values(term, ctx)
        return tuple(values)

    def destroy(self):
        self.destroyed = True


class ValueFinders:
    """constfold.CreateValueFinder replaced, for a with block, by fake
    finders answering from `all_values` (module location -> values)."""

    def __init__(self, all_values):
        self.all_values = all_values

    def __enter__(self):
        from duderuro import constfold
        self.saved = constfold.CreateValueFinder
        constfold.CreateValueFinder = lambda engine: FakeValueFinder(engine, self.all_values)
        FakeValueFinder.made = []
        return self

    def __exit__(self, *exc):
        from duderuro import constfold
        constfold.CreateValueFinder = self.saved


def walk(it):
    """Every step of a scope-record walk as (record, include names, include
    type parameters, is the def-line's def); the iterator handed back."""
    out = []
    while True:
        r = it.GetNext()
        if r is END:
            break
        out.append((r, it.fCurrIncludeNames, it.fCurrIncludeTypeParams, it.fCurrIsDefLineScope))
    it.Done()
    return out


def library_sample(step, offset=0):
    """Every step-th source file of the standard library from `offset`
    (tests, site-packages and caches left out), in path order."""
    import os
    root = os.path.dirname(os.__file__)
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', '__pycache__', 'test', 'tests', 'idlelib'))
        paths.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    return paths[offset::step]


def scope_names_by_line(tree):
    """The scope name the source-records fixture gives each def and class it
    records, by the line of its def or class statement."""
    import ast
    names = {}

    def body(scope_name, statements):
        seen = {}
        for node in statements:
            statement(scope_name, node, seen)

    def statement(scope_name, node, seen):
        if isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            seen[node.name] = seen.get(node.name, -1) + 1
            child = nf.JoinTwoScopeNames(scope_name, '%s|%d|' % (node.name, seen[node.name]))
            names[node.lineno] = child
            body(child, node.body)
        elif isinstance(node, (ast.If, ast.Try, ast.With, ast.For, ast.While)):
            for part in ('body', 'orelse', 'finalbody'):
                for sub in getattr(node, part, []):
                    statement(scope_name, sub, seen)

    body('', tree.body)
    return names
