"""A small world for the call-matching suites: builtin classes with their
details records, values of those classes, type variables, and a call
support over a fake engine, a stand-in typing support and a details store
that answer from the world's tables.

The typing support is a Python subclass of hintreason's class: it stands in
for the operations call matching asks of it (the classes a value is an
instance of, the type variables of a hint text, the singles of a def, the
prefixing of a class name), so these suites depend on none of their
implementations."""
import contextlib
import re
import time

from analysis_fakes import FakeFactory, live_memo
from inference_fakes import A, BUILTINS, TYPING, TYPING_PYI, record, scope

WORD = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def new_context(seconds=3600.0):
    """A top-level inference state whose whole expression lies in A's module."""
    from duderuro import _quickpath, reasonframe

    ctx = reasonframe.CInferContext(time.time() + seconds, (), None, _quickpath.CLogger())
    ctx.SetWholeExpr(scope(A).ExprIn("f()"), False)
    return ctx


def reuse_count():
    """How many finished inference states wait for reuse."""
    import rfprobe

    return len(rfprobe.Values()[3])


class World:
    """The tables, the collaborators and the support; close() ends them."""

    def __init__(self, primary=None, secondary=None):
        from duderuro import reasonnotes

        self.stack = contextlib.ExitStack()
        self.factory = factory = FakeFactory(builtin_mod=_builtin_module(), locs_for_name={"builtins": [BUILTINS]},
                              typing_locs=[TYPING, TYPING_PYI], primary=primary, secondary=secondary)
        self.memo = self.stack.enter_context(live_memo(factory))
        self.resolve = {}        # text -> set of records, in whatever scope
        self.type_of = {}        # value record -> class record
        self.details = {}        # class record -> details record
        self.typevars = {}       # name -> (upper bound, constraints)
        self.defs = {}           # (loc, defined scope name) -> list of def singles
        self.lookups = {}        # (loc, scope name, text) -> lookup results
        self.records = {}        # (loc, scope name) -> {name: info bytes}
        self.callable_details = {}
        self.find_all_calls = []
        self.engine = _engine(self)
        world = self

        class Store(reasonnotes.CDetailsStore):
            def GetDetailsSet(self, types, ctx):
                return {world.details[t] for t in (types or ()) if t in world.details}

            def GetDetails(self, obj, ctx):
                return world.callable_details.get(obj)

            def GetCallableDetails(self, def_single, ctx):
                return world.callable_details.get(def_single)

        self.store = Store()
        self.typing = _typing_support(self)
        from duderuro import applyreason

        self.support = applyreason.CCallableSupport(self.engine, self.typing, self.store)
        self.classes = {}
        self.tv_single = record(b":iTypeVar", TYPING)
        for name in ("object", "int", "str", "bytes", "list", "tuple", "slice", "type", "NoneType", "bool"):
            self.cls(name, bases=() if name == "object" else ("object",))
        self.cls("bool", bases=("int", "object"))

    def close(self):
        self.stack.close()

    # --- classes, values and hints --------------------------------------------------

    def cls(self, name, bases=(), subscripts=None, loc=BUILTINS):
        """The class record of `name` (subscripted when given) with its details."""
        from duderuro import namefacts, reasonnotes

        full = name + "|0|" + (subscripts or "")
        single = namefacts.SingleResolvedInfo(b":c" + name.encode() + (subscripts or "").encode(), loc, "", None)
        base_details = tuple(self.details[self.classes[b]] for b in bases)
        self.details[single] = reasonnotes.CClassDetails(
            fDefinedScope=scope(loc, full), fNoSubscriptsDefinedScope=scope(loc, name + "|0|"),
            fSubscripts=subscripts, fDefinedScopeName=full, fAllBaseDetailsList=base_details)
        key = name + (subscripts or "")
        self.classes[key] = single
        self.resolve[key] = {single}
        self.resolve[full] = {single}
        return single

    def form(self, name, literal_values=None, type_of=None):
        """A typing special form's record with its details."""
        from duderuro import reasonnotes

        text = name + ("[" + ", ".join(literal_values) + "]" if literal_values else "")
        single = record(b":i_SpecialForm" + text.encode(), TYPING)
        self.details[single] = reasonnotes.CSpecialFormDetails(
            fDefinedScope=scope(TYPING, name + "|0|"), fNoSubscriptsDefinedScope=scope(TYPING, name + "|0|"),
            fSpecialFormName=name, fLiteralValues=tuple(literal_values) if literal_values else None,
            fTypeOfDetailsList=[self.details[self.classes[type_of]]] if type_of else None)
        self.resolve[text] = {single}
        return single

    def value(self, text, cls_key):
        """An instance of the class `cls_key` (a key or a class record) that
        the text `text` resolves to."""
        from duderuro import namefacts

        cls = self.classes[cls_key] if isinstance(cls_key, str) else cls_key
        single = namefacts.CreateSingleResolvedForInstance(cls.loc, cls.GetDefinedScopeName())
        self.type_of[single] = cls
        self.resolve.setdefault(text, set()).add(single)
        return single

    def literal_value(self, text, form_single):
        """A value whose type is a special form (a literal)."""
        single = record(b":t" + text.encode(), A)
        self.type_of[single] = form_single
        self.resolve[text] = {single}
        return single

    def typevar(self, name, bound=None, constraints=None):
        self.typevars[name] = (bound, constraints)
        self.resolve[name] = {self.tv_single}

    def hint(self, text, allow_type_vars=True, ctx=None, where=None):
        return self.support._CreateHintInfo((where or scope(A)).ExprIn(text), allow_type_vars, ctx or new_context())

    def define(self, single, *others):
        """What the typing support finds for the def `single`: it, then `others`."""
        self.defs[(single.loc, single.GetDefinedScopeName())] = [single, *others]
        return single


class _Record:
    """A scope's record as far as its names' info bytes go."""

    def __init__(self, names):
        self.names = names

    def GetInfoBytes(self, name, dflt=None, inst=False):
        return self.names.get(name, dflt)


def _engine(world):
    """A Python subclass of CDeducer resolving texts from the world's table
    (scopes ignored; a text "a | b" joins what its members resolve to); every
    term it resolves is recorded in `engine.resolved`."""
    import dcprobe
    from duderuro import deducer

    class Engine(deducer.CDeducer):
        def Resolve(self, fully_scoped, ctx=None):
            self.resolved.append(fully_scoped)
            out = set()
            for part in fully_scoped.name.split("|") if "|0|" not in fully_scoped.name else [fully_scoped.name]:
                out |= world.resolve.get(part.strip(), set())
            return out

        def GetNestFacts(self, loc, scope_name, ctx=None, primary_only=False):
            names = world.records.get((loc, scope_name))
            return None if names is None else _Record(names)

        def LookupName(self, fully_scoped, ctx=None, non_none_only=False, check_for_dummy_variable=True,
                       pyi_file_only=False):
            self.looked_up.append((fully_scoped.loc, fully_scoped.scope_name, fully_scoped.name, pyi_file_only))
            return list(world.lookups.get((fully_scoped.loc, fully_scoped.scope_name, fully_scoped.name), ()))

        def SingleIterFromLookupResults(self, lookup_results, kind_filter=None, ctx=None, defined_only=True):
            from duderuro import reasonloops

            self.iterated.append((lookup_results, kind_filter))
            return reasonloops.ClearedSingleResolvedIter()

    engine = Engine.__new__(Engine)
    engine.looked_up = []
    engine.iterated = []
    engine.resolved = []
    dcprobe.SetField(engine, "_fLocCache", world.memo)
    return engine


def _builtin_module():
    from analysis_fakes import FakeBuiltinModule

    return FakeBuiltinModule(BUILTINS)


def _typing_support(world):
    from analysis_fakes import FakeFactory
    from duderuro import hintreason

    class Manager:
        fAnalysisFactory = FakeFactory()
        fInfoCache = None

    class Typing(hintreason.CTypingGenericSupport):
        def GetTypeOfResolved(self, val_resolved, ctx, typing_type_semantics=True):
            return {world.type_of.get(v, v) for v in (val_resolved or ())}

        def GetTypeVarInfo(self, type_var_term, resolved, ctx):
            name = type_var_term.name if type_var_term is not None else None
            if name not in world.typevars:
                return None
            bound, constraints = world.typevars[name]
            return hintreason.CTypeVarInfo(type_var_term, world.tv_single, bound, constraints, None, None)

        def _AddTypeVarNamesFromTypeExpr(self, hint, parent_scope, ordered_names, seen_names, ctx):
            for name in WORD.findall(hint or ""):
                if name in world.typevars and name not in seen_names:
                    seen_names.add(name)
                    ordered_names.append(name)

        def _FindAllClsOrDefSingles(self, loc, defined_scope_name, kind, ctx):
            world.find_all_calls.append((loc, defined_scope_name))
            return list(world.defs.get((loc, defined_scope_name), ()))

        def _PrefixSingleExpr(self, scoped_expr, to_scope, ctx, in_literal=False):
            return scoped_expr.name

    return Typing(world.engine, Manager())
