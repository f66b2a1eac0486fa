"""What the suites of hintreason share: the typing support's operations with
their Python parameters, in the order of its table."""
import sys

MAXSIZE = sys.maxsize

# (name, parameters with their defaults, callable from Python); defaults are
# the Python values. The order is the table's, after CDestroyable's three.
OPERATIONS = (
    ("IsGenericClass", ("cls_single",), True),
    ("IsTypingPyiDummyVariable", ("resolved_name", "compound_ibytes", "ctx"), True),
    ("SplitHintNameFromPossibleSubscripts", ("hint",), True),
    ("_AddTypeVarNamesFromTypeExpr", ("hint", "parent_scope", "ordered_names", "seen_names", "ctx"), True),
    ("IsTypeVar", ("arg", "ctx", ("resolved", None)), True),
    ("_IsSingleTypeVar", ("single",), True),
    ("GetTypeVarInfo", ("type_var_term", "resolved", "ctx"), True),
    ("ResolveUnboundTypeVar", ("type_var_term", "single", "ctx"), True),
    ("DoesSingleAllowAnything", ("single",), True),
    ("IsAny", ("term", "ctx"), True),
    ("IsSpecializedTupleInstanceSingle", ("single",), True),
    ("IsSingleResolvedAny", ("single_r", "can_resolve", "ctx"), True),
    ("GetSpecialFormName", ("single_r", "can_resolve", "ctx"), True),
    ("IsAnything", ("term", "ctx"), True),
    ("RemoveRedundantSingles", ("resolved",), True),
    ("_FindAllClsOrDefSingles", ("loc", "defined_scope_name", "kind", "ctx"), True),
    ("_AreAllSubscriptsUnboundTypeVars",
     ("get_item_trailer", "non_typevars", "bound_typevars", "ctx", ("scope", None)), True),
    ("_PrefixSingleExpr", ("scoped_expr", "to_scope", "ctx", ("in_literal", False)), True),
    ("_PrefixSubscripts", ("trailer", "to_scope", "ctx", ("from_scope", None), ("in_literal", False)), True),
    ("_PrefixSubExprList", ("sub_term_list", "to_scope", "ctx", ("in_literal", False)), True),
    ("ResolveTypingGetItem", ("base_resolved", "part", "ctx"), True),
    ("_ResolveGetItemForSpecialForm", ("special_form_name", "getitem_trailer", "scope", "ctx"), True),
    ("IsSpecialFormHintSingle", ("single",), True),
    ("IsSpecialForm", ("arg0", ("arg1", None)), True),
    ("IsSpecialFormReturnsName", ("arg0", ("arg1", None)), True),
    ("IsSpecialFormName", ("loc", "name"), False),
    ("_ResolveEachSubscript", ("subscripts", "scope", "hint", "ctx", ("max_count", MAXSIZE)), True),
    ("ExpandSpecialForm", ("single", "ctx"), True),
    ("GetSpecialFormInfo", ("loc", "name"), False),
    ("GetSingleForSpecialFormName",
     ("name", "instance", "ctx", ("pos_sub_list", None), ("kw_sub_list", None)), True),
    ("_GetTypeVarCanstructorGeneratedHintArgs", ("single_r",), True),
    ("_GetNameFromTypeVarConstructorHint", ("single_r",), True),
    ("GetResolvedForTypingPrimitiveCall", ("call_info", "trailer", "loc", "scope", "ctx"), True),
    ("_FindNextUnionVbar", ("text", "start", "end"), True),
    ("SplitPossibleVbarUnion", ("text", ("start", 0), ("end", MAXSIZE), ("strip", True)), True),
    ("SpecialFormScope", ("sp_form_name", "subscript_terms", "ctx"), True),
    ("GetTypeOfResolved", ("val_resolved", "ctx", ("typing_type_semantics", True)), True),
    ("_GetLiteralHintForSingle", ("single", "ctx"), True),
    ("SubstituteBoundTypeVars", ("scoped_hint_expr", "typevar_binding_dict", "ctx"), True),
    ("AppendSubTermsToExpr", ("scoped_expr", "sub_term_list", "ctx"), True),
)

# Methods callable from Python only, with no slot.
PYTHON_ONLY = (
    ("_destroy_impl", ()),
    ("GetSpecialFormCanonicalName", ("term", "ctx")),
    ("GetMatchingLiterals", ("hint_term", "ctx")),
)


def parameters(params):
    """(name, default or the marker REQUIRED) for each parameter."""
    return [(p, REQUIRED) if isinstance(p, str) else p for p in params]


REQUIRED = object()


SPECIAL_FORM_NAMES = frozenset(("Optional", "Union", "Literal", "Callable", "Tuple", "Type", "ClassVar", "Any",
                                "TypeVar", "Self", "Protocol", "Generic", "Final", "Annotated"))


def engine_with(loc_cache):
    """A fake engine: a Python subclass of CDeducer whose _fLocCache is
    `loc_cache`, made without its initialiser."""
    from duderuro import deducer

    cls = type("Engine", (deducer.CDeducer,), {"_fLocCache": loc_cache})
    return cls.__new__(cls)


def signalling_factory():
    """An analysis factory as the environment's: a CDestroyable with the
    signal import-resolution-changed."""
    from trelbase.destroyable import CDestroyable

    class Factory(CDestroyable):
        def __init__(self):
            CDestroyable.__init__(self, ["import-resolution-changed"])

        def changed(self, *args):
            self.emit("import-resolution-changed", *args)

    return Factory()


class Manager:
    """An analysis manager: the factory, the info cache and the configuration
    whose builtins_set the support reloads."""

    def __init__(self, factory=None, info_cache=None, builtins_set=None):
        self.fAnalysisFactory = factory if factory is not None else signalling_factory()
        self.fInfoCache = info_cache
        self.fPyConfig = Config(builtins_set)


class Config:
    def __init__(self, builtins_set):
        self.builtins_set = builtins_set


class Registry:
    """singleton as the support looks it up: GetSingletons() gives an object
    whose fAnalysisMgr is `manager`; the calls are counted."""

    def __init__(self, manager):
        self.fAnalysisMgr = manager
        self.calls = 0

    def GetSingletons(self, *args):
        self.calls += 1
        return self
