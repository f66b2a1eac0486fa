// CTypingGenericSupport: the engine's typing support, a CDestroyable whose
// table holds CDestroyable's three operations and its own 40. Each
// operation is also a Python method (but IsSpecialFormName and
// GetSpecialFormInfo, in the table only); a Python subclass's redefinition
// is what a call through the table runs. It reloads the analysed
// interpreter's builtin names each time the analysis factory emits
// import-resolution-changed, for as long as it is not destroyed.
#include "duderuro/hintreason/ops.h"
#include "trelbase/destroyable/overrides.h"

namespace hintreason {

// Null until MakeTypingGenericSupport has built the class. Lookup is given the address of this
// variable, not its value, so it is already usable at compile time and sees the type once it is
// assigned.
PyTypeObject* gTypingGenericSupportType = nullptr;

namespace {

// The one table behind the class. MakeTypingGenericSupport fills it and hands its address to
// Support::Make, so it needs static storage: the type goes on using it after that function
// returns.
VT gVTable;

// Parameters of the Python faces: a class of the system takes its
// subclasses; str, list and set are exact. None passes.
template <std::size_t I>
using Context = kit::SubclassArg<I, &gInferContextType>;

// A redefinition's result that must be str or None.
struct TextResult {
  // Runs on what a Python redefinition returns, so that a caller going through the table meets the
  // same result types as with the C++ implementation. A wrong type becomes an exception here
  // instead of spreading into text handling further on.
  static bool CheckResult(PyObject* r) { return kit::ExpectType(r, &PyUnicode_Type); }
};

// A redefinition's result that must be a list or None.
struct ListResult {
  static bool CheckResult(PyObject* r) { return kit::ExpectType(r, &PyList_Type); }
};

// The defaults of max_count and of the union split's end are sys.maxsize,
// spelled as its value.
static_assert(PY_SSIZE_T_MAX == 9223372036854775807LL);

// Each operation struct ties together the Python name, the slot in the table, the C++
// implementation and the parameter names. The order of the names is the order of the arguments,
// and the numbers in ArgClasses are positions in that list, counted from 0. Inserting a parameter
// therefore means renumbering the classes after it.
struct IsGenericClassOp : kit::Op<"IsGenericClass", &VT::IsGenericClass, IsGenericClass, "cls_single">,
                          kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>> {};
// Only positions 0 and 2 have a class here. compound_ibytes, at position 1, is passed on
// unchecked, so the implementation has to cope with whatever type it gets.
struct IsTypingPyiDummyVariableOp : kit::Op<"IsTypingPyiDummyVariable", &VT::IsTypingPyiDummyVariable,
                                            IsTypingPyiDummyVariable, "resolved_name", "compound_ibytes", "ctx">,
                                    kit::ArgClasses<kit::SubclassArg<0, &gFullyScopedNameType>, Context<2>> {};
struct SplitHintNameOp : kit::Op<"SplitHintNameFromPossibleSubscripts", &VT::SplitHintNameFromPossibleSubscripts,
                                 SplitHintNameFromPossibleSubscripts, "hint">,
                         kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>> {};
// The list and the set must be exact because they are the caller's own containers, passed by
// reference; None passes the check too, so it is no proof that a container is there.
struct AddTypeVarNamesOp
    : kit::Op<"_AddTypeVarNamesFromTypeExpr", &VT::AddTypeVarNamesFromTypeExpr, AddTypeVarNamesFromTypeExpr, "hint",
              "parent_scope", "ordered_names", "seen_names", "ctx">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>, kit::SubclassArg<1, &gScopeType>,
                      kit::BuiltinArgClass<2, &PyList_Type>, kit::BuiltinArgClass<3, &PySet_Type>, Context<4>> {};
// arg, at position 0, has no declared class. resolved may be left out, and an explicit None passes
// its check as well, so the set is optional either way.
struct IsTypeVarOp : kit::Op<"IsTypeVar", &VT::IsTypeVar, IsTypeVar, "arg", "ctx", "resolved=None">,
                     kit::ArgClasses<Context<1>, kit::BuiltinArgClass<2, &PySet_Type>> {};
struct IsSingleTypeVarOp : kit::Op<"_IsSingleTypeVar", &VT::IsSingleTypeVar, IsSingleTypeVar, "single">,
                           kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>> {};
struct GetTypeVarInfoOp
    : kit::Op<"GetTypeVarInfo", &VT::GetTypeVarInfo, GetTypeVarInfo, "type_var_term", "resolved", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gFullyScopedNameType>, kit::BuiltinArgClass<1, &PySet_Type>, Context<2>> {};
struct ResolveUnboundTypeVarOp : kit::Op<"ResolveUnboundTypeVar", &VT::ResolveUnboundTypeVar, ResolveUnboundTypeVar,
                                         "type_var_term", "single", "ctx">,
                                 kit::ArgClasses<kit::SubclassArg<0, &gFullyScopedNameType>,
                                                 kit::SubclassArg<1, &gSingleResolvedType>, Context<2>> {};
struct DoesSingleAllowAnythingOp
    : kit::Op<"DoesSingleAllowAnything", &VT::DoesSingleAllowAnything, DoesSingleAllowAnything, "single">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>> {};
using IsAnyOp = kit::Op<"IsAny", &VT::IsAny, IsAny, "term", "ctx">;
struct IsSpecializedTupleInstanceSingleOp
    : kit::Op<"IsSpecializedTupleInstanceSingle", &VT::IsSpecializedTupleInstanceSingle,
              IsSpecializedTupleInstanceSingle, "single">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>> {};
// can_resolve and ctx carry no class check, unlike the operations that list Context for their ctx
// position. The same holds for GetSpecialFormName below.
struct IsSingleResolvedAnyOp
    : kit::Op<"IsSingleResolvedAny", &VT::IsSingleResolvedAny, IsSingleResolvedAny, "single_r", "can_resolve", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>> {};
// Takes TextResult as a base, so a redefinition in a Python subclass may answer with a str or None
// and nothing else.
struct GetSpecialFormNameOp
    : kit::Op<"GetSpecialFormName", &VT::GetSpecialFormName, GetSpecialFormName, "single_r", "can_resolve", "ctx">,
      TextResult,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>> {};
using IsAnythingOp = kit::Op<"IsAnything", &VT::IsAnything, IsAnything, "term", "ctx">;
struct RemoveRedundantSinglesOp
    : kit::Op<"RemoveRedundantSingles", &VT::RemoveRedundantSingles, RemoveRedundantSingles, "resolved">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PySet_Type>> {};
// Only defined_scope_name is checked on the way in; loc, kind and ctx are not. On the way out
// ListResult limits a redefinition to a list or None.
struct FindAllClsOrDefSinglesOp : kit::Op<"_FindAllClsOrDefSingles", &VT::FindAllClsOrDefSingles,
                                          FindAllClsOrDefSingles, "loc", "defined_scope_name", "kind", "ctx">,
                                  ListResult,
                                  kit::ArgClasses<kit::BuiltinArgClass<1, &PyUnicode_Type>> {};
// The check for scope sits at position 4, after three unchecked parameters. Since scope defaults
// to None and None passes, a call with four arguments is valid.
struct AreAllSubscriptsUnboundTypeVarsOp
    : kit::Op<"_AreAllSubscriptsUnboundTypeVars", &VT::AreAllSubscriptsUnboundTypeVars, AreAllSubscriptsUnboundTypeVars,
              "get_item_trailer", "non_typevars", "bound_typevars", "ctx", "scope=None">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>, kit::SubclassArg<4, &gScopeType>> {};
struct PrefixSingleExprOp
    : kit::Op<"_PrefixSingleExpr", &VT::PrefixSingleExpr, PrefixSingleExpr, "scoped_expr", "to_scope", "ctx",
              "in_literal=False">,
      TextResult,
      kit::ArgClasses<kit::SubclassArg<0, &gFullyScopedNameType>, kit::SubclassArg<1, &gScopeType>, Context<2>> {};
// Two scopes are taken: to_scope at position 1 is required, while from_scope at position 3 may be
// omitted or None. in_literal follows it, so a positional caller that wants to set in_literal must
// pass from_scope too.
struct PrefixSubscriptsOp : kit::Op<"_PrefixSubscripts", &VT::PrefixSubscripts, PrefixSubscripts, "trailer", "to_scope",
                                    "ctx", "from_scope=None", "in_literal=False">,
                            TextResult,
                            kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>, kit::SubclassArg<1, &gScopeType>,
                                            Context<2>, kit::SubclassArg<3, &gScopeType>> {};
struct PrefixSubExprListOp
    : kit::Op<"_PrefixSubExprList", &VT::PrefixSubExprList, PrefixSubExprList, "sub_term_list", "to_scope", "ctx",
              "in_literal=False">,
      TextResult,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyList_Type>, kit::SubclassArg<1, &gScopeType>, Context<2>> {};
struct ResolveTypingGetItemOp
    : kit::Op<"ResolveTypingGetItem", &VT::ResolveTypingGetItem, ResolveTypingGetItem, "base_resolved", "part", "ctx">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PySet_Type>, kit::BuiltinArgClass<1, &PyUnicode_Type>, Context<2>> {};
// ctx, at position 3, is left unchecked here although the three parameters before it have classes.
struct ResolveGetItemForSpecialFormOp
    : kit::Op<"_ResolveGetItemForSpecialForm", &VT::ResolveGetItemForSpecialForm, ResolveGetItemForSpecialForm,
              "special_form_name", "getitem_trailer", "scope", "ctx">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>, kit::BuiltinArgClass<1, &PyUnicode_Type>,
                      kit::SubclassArg<2, &gScopeType>> {};
using IsSpecialFormHintSingleOp =
    kit::Op<"IsSpecialFormHintSingle", &VT::IsSpecialFormHintSingle, IsSpecialFormHintSingle, "single">;
using IsSpecialFormOp = kit::Op<"IsSpecialForm", &VT::IsSpecialForm, IsSpecialForm, "arg0", "arg1=None">;
using IsSpecialFormReturnsNameOp =
    kit::Op<"IsSpecialFormReturnsName", &VT::IsSpecialFormReturnsName, IsSpecialFormReturnsName, "arg0", "arg1=None">;
using ResolveEachSubscriptOp = kit::Op<"_ResolveEachSubscript", &VT::ResolveEachSubscript, ResolveEachSubscript,
                                       "subscripts", "scope", "hint", "ctx", "max_count=9223372036854775807">;
using ExpandSpecialFormOp = kit::Op<"ExpandSpecialForm", &VT::ExpandSpecialForm, ExpandSpecialForm, "single", "ctx">;
using GetSingleForSpecialFormNameOp =
    kit::Op<"GetSingleForSpecialFormName", &VT::GetSingleForSpecialFormName, GetSingleForSpecialFormName, "name",
            "instance", "ctx", "pos_sub_list=None", "kw_sub_list=None">;
struct GetTypeVarCanstructorGeneratedHintArgsOp
    : kit::Op<"_GetTypeVarCanstructorGeneratedHintArgs", &VT::GetTypeVarCanstructorGeneratedHintArgs,
              GetTypeVarCanstructorGeneratedHintArgs, "single_r">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>> {};
struct GetNameFromTypeVarConstructorHintOp
    : kit::Op<"_GetNameFromTypeVarConstructorHint", &VT::GetNameFromTypeVarConstructorHint,
              GetNameFromTypeVarConstructorHint, "single_r">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>> {};
// Despite its name, call_info must be a single resolved record or None. loc and scope, at
// positions 2 and 3, are passed on unchecked.
struct GetResolvedForTypingPrimitiveCallOp
    : kit::Op<"GetResolvedForTypingPrimitiveCall", &VT::GetResolvedForTypingPrimitiveCall,
              GetResolvedForTypingPrimitiveCall, "call_info", "trailer", "loc", "scope", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>, kit::BuiltinArgClass<1, &PyUnicode_Type>, Context<4>> {
};
struct FindNextUnionVbarOp
    : kit::Op<"_FindNextUnionVbar", &VT::FindNextUnionVbar, FindNextUnionVbar, "text", "start", "end">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>> {
  // An integer result has no null to signal an exception, and the usual -1 is a valid answer here.
  // SplitPossibleVbarUnion relies on this split: it treats anything below -1 as a raised exception
  // and -1 as the end of the search.
  static constexpr Py_ssize_t kError = -2;  // -1 is "no bar"
};
// With the defaults the whole text is split: end starts as the largest Py_ssize_t and the
// implementation clamps it to the length. The literal must equal PY_SSIZE_T_MAX, which the
// static_assert above guards.
struct SplitPossibleVbarUnionOp : kit::Op<"SplitPossibleVbarUnion", &VT::SplitPossibleVbarUnion, SplitPossibleVbarUnion,
                                          "text", "start=0", "end=9223372036854775807", "strip=True">,
                                  kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>> {};
struct SpecialFormScopeOp
    : kit::Op<"SpecialFormScope", &VT::SpecialFormScope, SpecialFormScope, "sp_form_name", "subscript_terms", "ctx">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>, kit::BuiltinArgClass<1, &PyList_Type>, Context<2>> {};
// typing_type_semantics is on unless the caller turns it off; it decides whether a value such as 3
// is typed as a Literal hint or as its plain class.
struct GetTypeOfResolvedOp : kit::Op<"GetTypeOfResolved", &VT::GetTypeOfResolved, GetTypeOfResolved, "val_resolved",
                                     "ctx", "typing_type_semantics=True">,
                             kit::ArgClasses<kit::BuiltinArgClass<0, &PySet_Type>, Context<1>> {};
struct GetLiteralHintForSingleOp
    : kit::Op<"_GetLiteralHintForSingle", &VT::GetLiteralHintForSingle, GetLiteralHintForSingle, "single", "ctx">,
      TextResult,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedType>, Context<1>> {};
struct SubstituteBoundTypeVarsOp
    : kit::Op<"SubstituteBoundTypeVars", &VT::SubstituteBoundTypeVars, SubstituteBoundTypeVars, "scoped_hint_expr",
              "typevar_binding_dict", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gFullyScopedNameType>, kit::BuiltinArgClass<1, &PyDict_Type>, Context<2>> {};
struct AppendSubTermsToExprOp
    : kit::Op<"AppendSubTermsToExpr", &VT::AppendSubTermsToExpr, AppendSubTermsToExpr, "scoped_expr", "sub_term_list",
              "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gFullyScopedNameType>, kit::BuiltinArgClass<1, &PyList_Type>, Context<2>> {};

using Lookup = destroyable::Lookup<&gTypingGenericSupportType>;

// Every operation with a Python method, in table order.
using SupportOps = kit::Operations<
    Lookup, IsGenericClassOp, IsTypingPyiDummyVariableOp, SplitHintNameOp, AddTypeVarNamesOp, IsTypeVarOp,
    IsSingleTypeVarOp, GetTypeVarInfoOp, ResolveUnboundTypeVarOp, DoesSingleAllowAnythingOp, IsAnyOp,
    IsSpecializedTupleInstanceSingleOp, IsSingleResolvedAnyOp, GetSpecialFormNameOp, IsAnythingOp,
    RemoveRedundantSinglesOp, FindAllClsOrDefSinglesOp, AreAllSubscriptsUnboundTypeVarsOp, PrefixSingleExprOp,
    PrefixSubscriptsOp, PrefixSubExprListOp, ResolveTypingGetItemOp, ResolveGetItemForSpecialFormOp,
    IsSpecialFormHintSingleOp, IsSpecialFormOp, IsSpecialFormReturnsNameOp, ResolveEachSubscriptOp, ExpandSpecialFormOp,
    GetSingleForSpecialFormNameOp, GetTypeVarCanstructorGeneratedHintArgsOp, GetNameFromTypeVarConstructorHintOp,
    GetResolvedForTypingPrimitiveCallOp, FindNextUnionVbarOp, SplitPossibleVbarUnionOp, SpecialFormScopeOp,
    GetTypeOfResolvedOp, GetLiteralHintForSingleOp, SubstituteBoundTypeVarsOp, AppendSubTermsToExprOp>;
// Guards the table against slots left empty: 38 listed operations and the 2 set by hand in
// MakeTypingGenericSupport give 40. A new slot fails to compile until it is given an operation in
// the list, or the 2 is raised along with another hand-set entry.
static_assert(SupportOps::size() + 2 == kOwnOperationCount, "two operations are in the table only");

// The two operations in the table only: a Python subclass may redefine
// them; one that does not runs the class's own.
struct TableOnlyLookup : Lookup {
  // Has three outcomes. A found redefinition is returned; null without an exception means there is
  // none and the class's own implementation runs; null with an exception set means the lookup
  // itself failed. Callers must tell the last two apart by the pending exception.
  static PyObject* Find(PyObject* self, PyObject* name, PyCFunction own) {
    PyObject* found = Lookup::Find(self, name, own);
    // The class has no Python method of this name, so for an ordinary instance the attribute
    // lookup ends in AttributeError. That is the normal case and is cleared; any other exception
    // stays set and reaches the caller.
    if (!found && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return found;
  }
};

// Builds the table entry from a name, an implementation and parameter names, as the operation
// structs do, but through SlotOnly, so no Python method is defined on the class. The name is still
// needed to look for a redefinition in a subclass.
template <kit::FixedString Name, auto Impl, kit::FixedString... P>
constexpr auto TableOnly() {
  return kit::SlotEntry<kit::SlotOnly<Name, Impl, P...>, TableOnlyLookup>();
}

// --- Construction, the reload of the builtin names, teardown -------------------------

// An attribute of `obj` that must be of `type` (a subclass passes) or None:
// TypeError "Cannot convert %.200s to %.200s" otherwise.
kit::Ref CheckedAttr(PyObject* obj, PyObject* name, PyTypeObject* type) {
  // A null result means an exception is set, either from the attribute read or from the type
  // check. None comes back as a normal value, so a caller that stores the result may be storing
  // None.
  kit::Ref value = kit::Ref::steal(PyObject_GetAttr(obj, name));
  if (value && !kit::ConvertType(value.get(), type)) return {};
  return value;
}

// The handler of import-resolution-changed: takes the builtin names from the
// environment's current analysis manager (`singleton` as the module holds it
// now), whatever the emission passed. Anything but a frozenset or None is
// refused and the names in place stay.
PyObject* OnImportResolutionChanged(Self* self, PyObject*) {
  kit::Ref singleton = kit::Ref::borrow(ModuleGlobal(kit::Interned<"singleton">()));
  if (!singleton) return nullptr;
  // Each step runs only if the one before gave an object, so the first failure skips the rest and
  // its exception stays pending. One test of names at the end covers the whole chain.
  kit::Ref registry = kit::CallMethod<"GetSingletons">(singleton.get());
  kit::Ref manager = registry ? kit::Attr<"fAnalysisMgr">(registry.get()) : kit::Ref();
  kit::Ref config = manager ? kit::Attr<"fPyConfig">(manager.get()) : kit::Ref();
  kit::Ref names = config ? kit::Attr<"builtins_set">(config.get()) : kit::Ref();
  // The match is exact, so a subclass of frozenset is refused too. None is accepted and stored,
  // which means that code reading fBuiltinNames has to allow for None.
  if (!names || !kit::ExpectType(names.get(), &PyFrozenSet_Type, true, kit::Match::Exact)) return nullptr;
  // Reached only after the check, so the field goes from one complete value to the next. release()
  // hands the reference over to the field.
  kit::Assign(self->fBuiltinNames, names.release());
  return kit::NewNone();
}

// The handler as a function holding the support.
PyObject* NewHandler(Self* self) {
  // The function object keeps a pointer to this definition instead of a copy, so it must be
  // static. The function also owns a reference to the support passed as its self, which is how the
  // handler finds the object to update.
  static PyMethodDef def = kit::Def<"on_import_resolution_changed", OnImportResolutionChanged, "*args">::Method();
  return PyCFunction_NewEx(&def, reinterpret_cast<PyObject*>(self), nullptr);
}

// CTypingGenericSupport(engine, ana_mgr). Each field is set as soon as its
// value is checked, so a failure leaves the ones before it set and the rest
// as they were; the handler is connected last.
int Init(Self* self, PyObject* engine, PyObject* ana_mgr) {
  // The base class's initializer runs first, with an empty argument tuple of its own, because the
  // engine and the manager mean nothing to it. The tuple is made once and kept for later
  // constructions.
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals || gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0)
    return -1;
  // Read before the engine's own class is checked. An object without _fLocCache, None included,
  // therefore fails here with AttributeError and never gets to the TypeError of the check below.
  kit::Ref loc_cache = CheckedAttr(engine, kit::Interned<"_fLocCache">(), gSiteMemo.siteMemo.type);
  if (!loc_cache) return -1;
  kit::Assign(self->fLocCache, loc_cache.release());
  if (!kit::ConvertType(engine, gDeducer.deducer.type)) return -1;
  kit::Assign(self->fEngine, Py_NewRef(engine));
  // The factory is taken without a type check. The field gets a reference of its own, because the
  // local one is still needed at the end to connect the handler.
  kit::Ref factory = kit::Attr<"fAnalysisFactory">(ana_mgr);
  if (!factory) return -1;
  kit::Assign(self->fAnalysisFactory, Py_NewRef(factory.get()));
  kit::Ref info_cache = CheckedAttr(ana_mgr, kit::Interned<"fInfoCache">(), gNestfacts.infoCache.type);
  if (!info_cache) return -1;
  kit::Assign(self->fInfoCache, info_cache.release());
  // The names start as an empty frozenset and are not loaded here. Until the first
  // import-resolution-changed reaches the handler, no name counts as a builtin through this field.
  kit::Ref builtin_names = kit::Ref::steal(PyFrozenSet_New(nullptr));
  if (!builtin_names) return -1;
  kit::Assign(self->fBuiltinNames, builtin_names.release());
  kit::Ref special_forms = kit::Ref::steal(NewTextSet(kSpecialFormNames));
  if (!special_forms) return -1;
  kit::Assign(self->fSpecialFormNames, special_forms.release());
  // In the format, "s" takes a C string and "n" a Py_ssize_t. The arguments are variadic, so the
  // size constant must really have that type; a narrower integer would be misread without a
  // compile error.
  kit::Ref details_cache =
      kit::Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(gReasonframe.contextAwareCache.type), "sn",
                                            kClassDetailsCacheName, kClassDetailsCacheSize));
  if (!details_cache) return -1;
  kit::Assign(self->fClassDetailsCache, details_cache.release());
  // By now each field has its value, so an emission that arrives straight after connecting finds a
  // complete object. If connecting fails, construction reports failure although the fields are
  // set.
  kit::Ref handler = kit::Ref::steal(NewHandler(self));
  kit::Ref connected =
      handler ? kit::CallMethod<"connect_while_alive">(factory.get(), kit::Interned<"import-resolution-changed">(),
                                                       handler.get(), reinterpret_cast<PyObject*>(self))
              : kit::Ref();
  return connected ? 0 : -1;
}

// Destroys the class details cache; the other fields go with the object.
PyObject* DestroyImpl(Self* self) {
  // A support whose cache field is None cannot be torn down quietly: the call raises, as calling
  // destroy on None would in Python, instead of succeeding with nothing done.
  if (self->fClassDetailsCache == Py_None) {
    kit::NoneHasNo("destroy");
    return nullptr;
  }
  // The local reference keeps the cache alive during the call even if code run by the teardown
  // replaces the field. The field itself is not cleared, so it still refers to the destroyed cache
  // afterwards.
  const kit::Ref cache = kit::Ref::borrow(self->fClassDetailsCache);
  return destroyable::Imports::Destroy(cache.get());
}

// Methods outside SupportOps, with no slot among the class's own operations. SupportOps::Methods
// joins them to the methods of the operations. kEnd has to stay last because it ends the array.
PyMethodDef kPythonOnly[] = {
    kit::Def<"_destroy_impl", DestroyImpl>::Method(),
    kit::Def<"GetSpecialFormCanonicalName", GetSpecialFormCanonicalName, "term", "ctx">::Method(),
    kit::Def<"GetMatchingLiterals", GetMatchingLiterals, "hint_term", "ctx">::Method(),
    kit::kEnd,
};

using SupportFields =
    kit::Fields<Self,  //
                kit::Field<"_fLocCache", &Self::fLocCache, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fEngine", &Self::fEngine, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fAnalysisFactory", &Self::fAnalysisFactory, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fInfoCache", &Self::fInfoCache, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fBuiltinNames", &Self::fBuiltinNames, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fSpecialFormNames", &Self::fSpecialFormNames, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fClassDetailsCache", &Self::fClassDetailsCache, kit::kReadOnly | kit::kVisited>>;
using Support = kit::Class<Self, SupportFields>;

}  // namespace

// Made once CDestroyable is bound: its table starts with a copy of
// CDestroyable's three operations.
bool MakeTypingGenericSupport(PyObject* m) {
  // Copying the base operations comes first and filling in the class's own follows, so that the
  // table is complete before Support::Make exposes the class to callers.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  SupportOps::Fill(gVTable);
  gVTable.IsSpecialFormName = TableOnly<"IsSpecialFormName", IsSpecialFormName, "loc", "name">();
  gVTable.GetSpecialFormInfo = TableOnly<"GetSpecialFormInfo", GetSpecialFormInfo, "loc", "name">();
  // Py_TPFLAGS_BASETYPE is what lets Python code subclass the type; without it there could be no
  // redefinitions for the table to find. A failure returns before the global is set, so
  // gTypingGenericSupportType does not point to a class that was not made.
  if (!Support::Make(m, {.name = "duderuro.hintreason.CTypingGenericSupport",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = SupportOps::Methods(kPythonOnly),
                         .init = kit::Def<"__init__", Init, "engine", "ana_mgr">::Init(),
                         .vtable = &gVTable,
                         .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gTypingGenericSupportType = Support::type;
  return true;
}

}  // namespace hintreason
