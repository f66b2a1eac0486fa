// CNativeDeducerImpl, the engine: its fields, the debugging switches, and
// its table (the interface's fourteen operations replaced, then its own
// forty-eight). The class is final, so no entry looks for an override.
#include <initializer_list>
#include <vector>

#include "duderuro/deducer/engineops.h"
#include "duderuro/deducer/nativededucer/engineimpl.h"
#include "kit/op.hpp"

namespace deducer {
namespace {

using Self = NativeDeducerObject;
using NT = NativeDeducerVTable;

// The one table behind this class. It is empty until MakeNativeDeducer builds it in three layers:
// a copy of the base's slots, the rows of NativeOps over that copy, and the single-scope lookup
// last. The new type is handed its address, not a copy, so it has to live as long as the type
// does, which static storage provides.
NativeDeducerVTable gVTable{};

// The interface's _SingleResolvedInfo: the engine's own, with
// keep_logical_index at its default.
PyObject* ForwardSingleResolvedInfo(DeducerObject* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                                    const SingleResolvedInfoArgs* opt) {
  // The interface knows two optional arguments, the engine's own operation three. The count
  // travels with the values, so an argument the caller left out stays left out. With opt null the
  // count stays 0 and condition, pop_leading and keep_logical_index are all absent. With a count
  // of 2 only keep_logical_index is, since nothing here sets the third value.
  OwnSingleResolvedInfoArgs own{};
  if (opt) {
    own.count = opt->count;
    std::get<0>(own.values) = std::get<0>(opt->values);
    std::get<1>(own.values) = std::get<1>(opt->values);
  }
  // The downcast holds because this function is installed only in the native class's own table, so
  // self is a Self by the time it gets here. The call goes through the table's own slot, and its
  // result, or null with the error set, is passed on as it is. The own struct lives on this stack
  // frame and is valid only during the call.
  auto* engine = static_cast<Self*>(self);
  return VTableOf(engine)->OwnSingleResolvedInfo(engine, ibytes, loc, scope_name, &own);
}

// The slot of the interface's _SingleResolvedInfo has no Python method here:
// the engine's own operation of that name is the Python-visible one.
struct ForwardSingleResolvedInfoOp : kit::Override<SingleResolvedInfoOp, ForwardSingleResolvedInfo> {
  static constexpr bool kHasMethod = false;
};

// A field's object as the engine stores it: None or an instance of `type`
// ("Cannot convert %.200s to %.200s" otherwise).
PyObject* Checked(PyObject* value, PyTypeObject* type) {
  // A null value passes straight through, so an attribute read can be nested directly in the call
  // and its error survives. Otherwise the function owns the reference it was given: it hands the
  // same one back when the type fits and drops it when it does not, so the caller has nothing to
  // release in either case.
  if (!value) return nullptr;
  if (kit::ConvertType(value, type)) return value;
  Py_DECREF(value);
  return nullptr;
}

// Calls a type with positional arguments and returns a new reference, or null with an error set.
// The arguments are borrowed, so the caller's fields have to keep them alive during the call. The
// plain size is passed without the vectorcall offset flag, which means the callee may not write to
// the place before the first argument.
PyObject* Make(PyTypeObject* type, std::initializer_list<PyObject*> args) {
  std::vector<PyObject*> argv(args);
  return PyObject_Vectorcall(reinterpret_cast<PyObject*>(type), argv.data(), argv.size(), nullptr);
}

// Stores a new reference; false when there is none (an error is set).
bool Store(PyObject*& field, PyObject* new_ref) {
  // On null the field keeps its old value and false is returned. This lets Init chain the calls
  // with && and stop at the first failure with the error still set.
  if (!new_ref) return false;
  kit::Assign(field, new_ref);
  return true;
}

// CNativeDeducerImpl(py_engine, ana_mgr): the collaborators are made in an
// order where each finds the engine fields it reads already set. A failure
// stops the construction; the fields set so far keep their values.
int Init(Self* self, PyObject* py_engine, PyObject* ana_mgr) {
  // The collaborators get the engine itself as a constructor argument while it is still being
  // built, so they may rely only on the fields stored before their turn.
  auto* engine = reinterpret_cast<PyObject*>(self);
  // tp_init wants an argument tuple even when there are no arguments. This empty one is made on
  // the first construction and kept for the rest of the process.
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals) return -1;
  // The inherited initialiser runs before any field is stored. It gets the empty tuple, so
  // py_engine and ana_mgr do not reach it.
  if (gDestroyable.destroyable.type->tp_init(engine, no_signals, nullptr) < 0) return -1;
  // && evaluates from left to right and stops at the first false, so a row may read a field that
  // an earlier row stored. The is-defined support needs _fLocCache, the details store needs
  // _fTypingSupportImpl, and the callable support needs both the typing support and the details
  // store. Moving a row above one it reads would hand its constructor a field that is not set yet.
  // _fTypingGenericSupport is a second reference to the object in _fTypingSupportImpl, not a
  // second support.
  const bool built =
      Store(self->_fAnalysisFactory, PyObject_GetAttr(ana_mgr, kit::Interned<"fAnalysisFactory">())) &&
      Store(self->_fInfoCache,
            Checked(PyObject_GetAttr(ana_mgr, kit::Interned<"fInfoCache">()), gNestfacts.infoCache.type)) &&
      Store(self->_fLocCache,
            Checked(PyObject_GetAttr(ana_mgr, kit::Interned<"fLocCache">()), gSiteMemo.siteMemo.type)) &&
      Store(self->_fPyEngine, Py_NewRef(py_engine)) &&
      Store(self->_fIsDefinedSupport, Make(gReasondefs.isDefinedSupport.type, {engine, self->_fLocCache})) &&
      Store(self->_fTypingSupportImpl, Make(gHintreason.typingGenericSupport.type, {engine, ana_mgr})) &&
      Store(self->_fTypingGenericSupport, Py_NewRef(self->_fTypingSupportImpl)) &&
      Store(self->_fDetailsStore, Make(gReasonnotes.detailsStoreImpl.type, {engine, self->_fTypingSupportImpl})) &&
      Store(self->_fCallableSupport,
            Make(gApplyreason.callableSupport.type, {engine, self->_fTypingSupportImpl, self->_fDetailsStore})) &&
      Store(self->_fLiteralSupport, Make(gConstfold.literalSupport.type, {engine})) &&
      Store(self->_fSpecialCasedTypesSupport,
            Make(gReasonquirks.specialCasedTypesSupport.type, {engine, self->_fTypingSupportImpl})) &&
      Store(self->_fResolvedCache, PyObject_Call(reinterpret_cast<PyObject*>(gReasonframe.contextAwareCache.type),
                                                 gTables.resolvedCacheArgs, nullptr)) &&
      Store(self->_fInstanceScopeListCache,
            PyObject_Call(reinterpret_cast<PyObject*>(gReasonframe.contextAwareCache.type),
                          gTables.instanceScopeListCacheArgs, nullptr)) &&
      Store(self->_fBuiltinLocs, Py_NewRef(Py_None)) && Store(self->_fPrimaryLocForImportName, PyDict_New());
  // The Python error set by the failed row is left as it is, and -1 reports it to the caller.
  if (!built) return -1;
  self->_fDbgLogCacheMisses = false;
  self->_fDbgSaveAllTermsResolved = false;
  // This set is made whether or not the switch _fDbgSaveAllTermsResolved is on, so turning the
  // switch on later finds a set in place.
  if (!Store(self->_fDbgTermsResolved, PySet_New(nullptr))) return -1;
  self->_fResolveCount = 0;
  self->_fIncompleteResolveCount = 0;
  self->_fResolveImplCount = 0;
  // The evaluator also receives the engine. It is made once the supports, the caches and the
  // counters have their values, so its constructor can read any of them.
  if (!Store(self->_fSimpleConditionEvaluator, Make(gConditionEvaluatorType, {engine}))) return -1;
  // The logger comes from py_engine, while the caches came from ana_mgr. It is stored last, so the
  // constructors called above cannot count on fLog. A logger of the wrong type makes the
  // construction fail even though the other fields are already filled.
  return Store(self->fLog, Checked(PyObject_GetAttr(py_engine, kit::Interned<"fLog">()), gQuickpath.logger.type)) ? 0
                                                                                                                  : -1;
}

// Calls `name()` on a collaborator; a field still None (a construction that
// stopped early) raises the runtime's AttributeError.
bool CallOn(PyObject* field, const char* name) {
  // The None test comes first so that the error names the missing method in the usual way, and
  // NoneHasNo supplies the false that callers test. The method is looked up by name at run time,
  // so the spelling has to match exactly: "destroy" is lower case, "Clear" is not. The result is
  // released at once, and only success or failure is reported.
  if (field == Py_None) return kit::NoneHasNo(name);
  kit::Ref result = kit::Ref::steal(PyObject_CallMethod(field, name, nullptr));
  return static_cast<bool>(result);
}

// The engine's part of destroy(): the caches and the supports it owns, the
// condition evaluator and the is-defined support excepted. The fields keep
// their objects.
PyObject* DestroyImpl(Self* self) {
  // The calls run in the order listed. _fTypingGenericSupport is not in the list because Init made
  // it the same object as _fTypingSupportImpl, which would otherwise be destroyed twice. The list
  // copies borrowed pointers before the loop starts, and the references held by the fields keep
  // the objects alive.
  for (PyObject* owned :
       {self->_fResolvedCache, self->_fInstanceScopeListCache, self->_fDetailsStore, self->_fTypingSupportImpl,
        self->_fCallableSupport, self->_fLiteralSupport, self->_fSpecialCasedTypesSupport}) {
    // The first failure ends the loop. The objects before it are already destroyed, those after it
    // are untouched, and nothing is rolled back.
    if (!CallOn(owned, "destroy")) return nullptr;
  }
  Py_RETURN_NONE;
}

// Returns the engine's own caches to the state Init gave them and has the callable support clear
// itself. The info and location caches taken from the analysis manager are left alone, as are the
// counters and the set of recorded terms. A failure part of the way through leaves the earlier
// steps done.
PyObject* ClearAllCaches(Self* self) {
  if (!CallOn(self->_fResolvedCache, "Clear") || !CallOn(self->_fInstanceScopeListCache, "Clear")) return nullptr;
  // None is the value Init stores here, so after this the field looks as it does on a new engine.
  kit::Assign(self->_fBuiltinLocs, Py_NewRef(Py_None));
  // PyDict_Clear works on a real dict and reports no error, so None has to be caught here. It is
  // turned into the same AttributeError that CallOn raises for the other fields.
  if (self->_fPrimaryLocForImportName == Py_None) {
    kit::NoneHasNo("clear");
    return nullptr;
  }
  // The dict is emptied in place, not replaced, so whoever holds a reference to it sees it empty
  // as well.
  PyDict_Clear(self->_fPrimaryLocForImportName);
  if (!CallOn(self->_fCallableSupport, "Clear")) return nullptr;
  Py_RETURN_NONE;
}

// A top-level context: the last finished one when there is one, else a new
// one, initialised with the engine's logger.
PyObject* NewContext(DeducerObject* self, const NewContextArgs* opt) {
  // An argument the caller left out takes the default given here: -1.0 for the end time and false
  // for dont_scan.
  const double end_time = kit::OptionalOr<0>(opt, -1.0);
  const bool dont_scan = kit::OptionalOr<1>(opt, false);
  // Null stands for "not given" and is replaced below by an empty tuple, so NewContext gets a real
  // object in that case. no_terms owns that tuple until the function returns, while terms is only
  // borrowed in either case.
  PyObject* terms = kit::OptionalOr<2>(opt, static_cast<PyObject*>(nullptr));
  kit::Ref no_terms;
  if (!terms) {
    no_terms = kit::Ref::steal(PyTuple_New(0));
    if (!no_terms) return nullptr;
    terms = no_terms.get();
  }
  // This takes the interface's object type and reads only fLog from it. Init has to have finished
  // for that to be the engine's logger, since fLog is the last field it stores.
  return reinterpret_cast<PyObject*>(gReasonframe.NewContext(end_time, terms, self->fLog, dont_scan));
}

// The Python face of the shared function: a ctx that was not given is passed on as None. It has no
// slot in the table and is reached through its row in kMethods.
PyObject* AllBasesResolved(Self* self, PyObject* leaf_cls_resolved, kit::Opt<PyObject*> ctx) {
  return engine::AllBasesResolved(self, leaf_cls_resolved, ctx.or_(Py_None));
}

// Replaces the docstring of the interface's operation in this class. kit::Doc takes it as a
// template argument, so it has to be a compile-time constant.
inline constexpr kit::FixedString kTypeHintForResolvedDoc =
    " Return hint string to be evaluated in loc and scope for types in resolved,\n    The loc and scope default to the "
    "loc & scope from ctx.fWholeExpr ";

// Rows of the engine's own operations whose faces check their arguments.
template <std::size_t I>
using Scope = kit::SubclassArg<I, &gScopeType>;

// A row names the Python method, the slot it fills, the function behind it and then the arguments,
// where "name=value" marks one that may be left out. The numbers in ArgClasses are positions in
// that argument list, counted from 0 without self. Scope<0> therefore checks scope here, and ctx
// goes unchecked. When an argument is added or moved, these numbers have to move with it.
struct GetTypeAliasNestFactsOp
    : kit::Op<"_GetTypeAliasNestFacts", &NT::GetTypeAliasNestFacts, engine::GetTypeAliasNestFacts, "scope", "ctx">,
      kit::ArgClasses<Scope<0>> {};
struct GetDefLineNestFactsOp : kit::Op<"_GetDefLineNestFacts", &NT::GetDefLineNestFacts, engine::GetDefLineNestFacts,
                                       "scope", "ctx", "primary_only">,
                               kit::ArgClasses<Scope<0>> {};
// Three arguments are optional here. ForwardSingleResolvedInfo passes on at most the first two, so
// calls through the interface's slot get the default of keep_logical_index.
struct OwnSingleResolvedInfoOp
    : kit::Op<"_SingleResolvedInfo", &NT::OwnSingleResolvedInfo, engine::SingleResolvedInfo, "ibytes", "loc",
              "scope_name", "condition=None", "pop_leading=True", "keep_logical_index=True">,
      kit::ArgClasses<kit::BytesArg<0>> {};
// ctx is the fourth argument, hence Context<3>, and it may be left out.
struct ResolveInImportNamespaceOp
    : kit::Op<"ResolveInImportNamespace", &NT::ResolveInImportNamespace, engine::ResolveInImportNamespace, "loc",
              "dotted_name", "last_is_attrib", "ctx=None">,
      kit::ArgClasses<Context<3>> {};
struct UnwrapTermAndPopPrefixesOp
    : kit::Op<"_UnwrapTermAndPopPrefixes", &NT::UnwrapTermAndPopPrefixes, engine::UnwrapTermAndPopPrefixes, "term">,
      kit::ArgClasses<FullyScoped<0>> {};
struct ResolveImplOp : kit::Op<"_ResolveImpl", &NT::ResolveImpl, engine::ResolveImpl, "fully_scoped", "ctx">,
                       kit::ArgClasses<FullyScoped<0>, Context<1>> {};
struct ResolveInitialPartOp
    : kit::Op<"_ResolveInitialPart", &NT::ResolveInitialPart, engine::ResolveInitialPart, "part", "ctx">,
      kit::ArgClasses<kit::StrArg<0>, Context<1>> {};
// _ResolveGetItem, _ResolveGetAttr and _ResolveCall share one shape: a set of results to start
// from, a piece of text and the context, checked at positions 0, 1 and 2. _ResolveIterItem has no
// text argument and declares no argument checks.
struct ResolveGetItemOp
    : kit::Op<"_ResolveGetItem", &NT::ResolveGetItem, engine::ResolveGetItem, "base_resolved", "part", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, kit::StrArg<1>, Context<2>> {};
using ResolveIterItemOp =
    kit::Op<"_ResolveIterItem", &NT::ResolveIterItem, engine::ResolveIterItem, "base_resolved", "ctx">;
struct ResolveGetAttrOp
    : kit::Op<"_ResolveGetAttr", &NT::ResolveGetAttr, engine::ResolveGetAttr, "base_found", "part", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, kit::StrArg<1>, Context<2>> {};
struct ResolveCallOp
    : kit::Op<"_ResolveCall", &NT::ResolveCall, engine::ResolveCall, "base_resolved", "trailer", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, kit::StrArg<1>, Context<2>> {};

// last_dot_pos sits between the term and the context, so ctx is at position 2. In the single-part
// lookup below, which takes no dot position, it is at 1. The three flags after ctx are the same in
// both.
struct LookupMultiPartNameOp
    : kit::Op<"_LookupMultiPartName", &NT::LookupMultiPartName, engine::LookupMultiPartName, "term", "last_dot_pos",
              "ctx=None", "non_none_only=False", "check_for_dummy_variable=True", "pyi_file_only=False">,
      ExactResult<&PyList_Type>,
      kit::ArgClasses<FullyScoped<0>, Context<2>> {};

struct LookupSinglePartNameOp
    : kit::Op<"_LookupSinglePartName", &NT::LookupSinglePartName, engine::LookupSinglePartName, "fully_scoped",
              "ctx=None", "non_none_only=False", "check_for_dummy_variable=True", "pyi_file_only=False">,
      ExactResult<&PyList_Type>,
      kit::ArgClasses<FullyScoped<0>, Context<1>> {};
// Nine arguments, none of them optional. ctx is the last, at position 8, and only it and the first
// have a class check.
struct IsDefinedInBytesOp
    : kit::Op<"_IsDefinedInBytes", &NT::IsDefinedInBytes, engine::IsDefinedInBytes, "fully_scoped", "compound_ibytes",
              "info", "include_used", "local_only", "pyi_only", "include_names", "include_type_params", "ctx">,
      kit::ArgClasses<FullyScoped<0>, Context<8>> {};
struct IsSingleNameToLookupOp
    : kit::Op<"_IsSingleNameToLookup", &NT::IsSingleNameToLookup, engine::IsSingleNameToLookup, "name">,
      kit::ArgClasses<kit::StrArg<0>> {};

// The prefix is Python's name mangling: inside a class CNativeDeducerImpl,
// self.__LookupResultsFromInstInfoBytes is looked up under this longer name. Outside such a class
// the full name has to be written. The two locations at positions 3 and 4 have no check.
struct LookupResultsFromInstInfoBytesOp
    : kit::Op<"_CNativeDeducerImpl__LookupResultsFromInstInfoBytes", &NT::LookupResultsFromInstInfoBytes,
              engine::LookupResultsFromInstInfoBytes, "info", "name", "inst_equivs", "match_loc", "secondary_file_loc",
              "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gNestFactsType>, kit::StrArg<1>, kit::BytesArg<2>, Context<5>> {};
// The template receives the address of the type pointer and not its value, because the type
// objects exist only at run time.
template <std::size_t I>
using SingleArg = kit::SubclassArg<I, &gSingleResolvedInfoType>;

// name may be one string or a sequence of them, so a string check on position 1 would turn away
// valid calls. For that reason the row has no ArgClasses.
struct IsStdlibModuleOp : kit::Op<"IsStdlibModule", &NT::IsStdlibModule, engine::IsStdlibModule, "loc", "name"> {
  static constexpr const char* kDoc =
      " Return whether loc is a stdlib module with given name.  The name\n    argument can be a string or sequence of "
      "names ";
};
struct ResolveUsingLookupNameOp
    : kit::Op<"_ResolveUsingLookupName", &NT::ResolveUsingLookupName, engine::ResolveUsingLookupName, "term", "ctx">,
      kit::ArgClasses<FullyScoped<0>, Context<1>> {
  static constexpr const char* kDoc =
      " Resolve the info in the compound ibytes string.  The loc and scope_name\n    are the defaults.  If as_attrib "
      "is "
      "true, resolved for a .attribute. ";
};
// By the docstring's two conditions, Pairs = list[T] counts as an implicit type alias while T is
// unbound. Ints = list[int] does not, because it holds no type variable, and the result is None.
struct ResolveImplicitTypeAliasOp : kit::Op<"_ResolveImplicitTypeAlias", &NT::ResolveImplicitTypeAlias,
                                            engine::ResolveImplicitTypeAlias, "single", "ctx">,
                                    kit::ArgClasses<SingleArg<0>, Context<1>> {
  static constexpr const char* kDoc =
      " Create implicit type alias from single or return None if it\n    doesn't resolve to an implicit type alias. An "
      "implicit type alias\n    is an type expression that (1) contains an unbound type var and\n    (2) is assigned "
      "to a single name identifier ";
};
// The rows named _AddResolveds... take the set to fill first and the entry or node to work from
// second. The position of ctx depends on what lies between: three more arguments put it at 5 here,
// and none put it at 2 in the class row below.
struct AddResolvedsForDefInfoBytesOp
    : kit::Op<"_AddResolvedsForDefInfoBytes", &NT::AddResolvedsForDefInfoBytes, engine::AddResolvedsForDefInfoBytes,
              "resolved", "single", "as_attrib", "val_loc", "val_scope_name", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, SingleArg<1>, Context<5>> {};
struct AddResolvedsForClassInfoBytesOp : kit::Op<"_AddResolvedsForClassInfoBytes", &NT::AddResolvedsForClassInfoBytes,
                                                 engine::AddResolvedsForClassInfoBytes, "resolved", "single", "ctx">,
                                         kit::ArgClasses<kit::SetArg<0>, SingleArg<1>, Context<2>> {};
struct AddResolvedsForTypeHintOp : kit::Op<"_AddResolvedsForTypeHint", &NT::AddResolvedsForTypeHint,
                                           engine::AddResolvedsForTypeHint, "resolved", "single", "ctx">,
                                   kit::ArgClasses<kit::SetArg<0>, SingleArg<1>, Context<2>> {
  static constexpr const char* kDoc = " Add to resolved set for single resolved info ";
};
// No context is passed to this operation; only the instance entry at position 0 has a check.
struct FindConstructorOfInstanceOp : kit::Op<"_FindConstructorOfInstance", &NT::FindConstructorOfInstance,
                                             engine::FindConstructorOfInstance, "inst_r", "step_seq", "parent_term">,
                                     kit::ArgClasses<SingleArg<0>> {
  static constexpr const char* kDoc =
      " Return the first constructor that from the inference step seq that created\n    the instance ";
};
struct AddResolvedsForPropertyOp : kit::Op<"_AddResolvedsForProperty", &NT::AddResolvedsForProperty,
                                           engine::AddResolvedsForProperty, "resolved", "single", "ctx">,
                                   kit::ArgClasses<kit::SetArg<0>, SingleArg<1>, Context<2>> {
  static constexpr const char* kDoc =
      " If the single resolved info is a property call, add the return types\n    if the callable arg to the resolved "
      "set.  Returns true iff single is a\n    property call.  The single info can either be a def or a plain equiv ";
};
struct IsSingleResolvedPropertyOp : kit::Op<"IsSingleResolvedProperty", &NT::IsSingleResolvedProperty,
                                            engine::IsSingleResolvedProperty, "single", "ctx">,
                                    kit::ArgClasses<SingleArg<0>, Context<1>> {
  static constexpr const char* kDoc =
      " Tests whether given CSingleResolvedInfo defines a property.  Exposed so\n    find uses code can call it. ";
};
struct ResolveInstanceNameOp
    : kit::Op<"_ResolveInstanceName", &NT::ResolveInstanceName, engine::ResolveInstanceName, "fully_scoped", "ctx">,
      kit::ArgClasses<FullyScoped<0>, Context<1>> {
  static constexpr const char* kDoc =
      " Resolve the given fully scoped instance name.  Looks up classes\n    and then returns instance info for them "
      "if "
      "found ";
};

struct BuildInstanceScopeListOp
    : kit::Op<"_BuildInstanceScopeList", &NT::BuildInstanceScopeList, engine::BuildInstanceScopeList, "leaf_loc",
              "leaf_scope_name", "fallback_leaf_loc", "ctx">,
      ExactResult<&PyList_Type>,
      kit::ArgClasses<kit::StrArg<1>, Context<3>> {};
// The two flags before ctx are optional as well, so a Python caller who wants to give only a
// context has to pass it by keyword or spell out both flags.
struct NestFactsIterOp
    : kit::Op<"NestFactsIter", &NT::NestFactsIter, engine::NestFactsIter, "leaf_loc", "leaf_scope_name", "for_attrib",
              "leaf_only=False", "include_builtins=True", "ctx=None">,
      kit::ArgClasses<Context<5>> {};
struct GetIsDefOp : kit::Op<"GetIsDef", &NT::GetIsDef, engine::GetIsDef, "loc", "name", "ctx">,
                    kit::ArgClasses<kit::StrArg<1>, Context<2>> {};

// Hints, unions and typing constructs.
struct ResolvePossibleUnionTypeHintOp
    : kit::Op<"_ResolvePossibleUnionTypeHint", &NT::ResolvePossibleUnionTypeHint, engine::ResolvePossibleUnionTypeHint,
              "fully_scoped", "as_type_hint", "ctx", "alias_details=None", "resolve_optional=False">,
      kit::ArgClasses<FullyScoped<0>, Context<2>> {
  // By this text, int | str and Union[int, str] resolve, and a plain class name gives None.
  // Optional[int] resolves only when resolve_optional is true. None means "not a union", so a
  // caller can go on with the ordinary path.
  static constexpr const char* kDoc =
      " Resolves fully_scoped.name if it is a union type hint using | or\n    typing.Union. Returns None if "
      "fully_scoped.name is not a union\n    type hint. Implemented to either resolve or to return None as an\n    "
      "optimization.\n    \n    If resolve_optional is true, typing.Optional is resolved as well as\n    "
      "typing.Union\n    ";
};
// Two kinds of "nothing" come back, and callers have to keep them apart. None means the enclosing
// scope does not use the type variable, and an empty set means it does but nothing is bound. Both
// are false in a truth test, so compare with None.
struct ResolveKnownTypeVarBindingOp
    : kit::Op<"_ResolveKnownTypeVarBinding", &NT::ResolveKnownTypeVarBinding, engine::ResolveKnownTypeVarBinding,
              "type_var_term", "type_hint_context", "ctx">,
      kit::ArgClasses<FullyScoped<0>, Context<2>> {
  static constexpr const char* kDoc =
      " Resolve the type variable and return the set it's bound to or set() if\n    it's not bound. Returns None if "
      "the type var is not used by the enclosing\n    scope.\n    \n    The term must be a type variable. ";
};
struct GetClassNameOfClassOrInstanceOp : kit::Op<"_GetClassNameOfClassOrInstance", &NT::GetClassNameOfClassOrInstance,
                                                 engine::GetClassNameOfClassOrInstance, "single">,
                                         kit::ArgClasses<SingleArg<0>> {};
struct ExpandBaseStrInResolvedOp : kit::Op<"_ExpandBaseStrInResolved", &NT::ExpandBaseStrInResolved,
                                           engine::ExpandBaseStrInResolved, "resolved", "ctx", "always_add=False">,
                                   kit::ArgClasses<kit::SetArg<0>, Context<1>> {};
struct ResolveHintOp : kit::Op<"ResolveHint", &NT::ResolveHint, engine::ResolveHint, "hint_term", "ctx",
                               "ignore_set=None", "alias_details=None">,
                       kit::ArgClasses<FullyScoped<0>, Context<1>> {};
struct ResolveHintImplOp : kit::Op<"_ResolveHintImpl", &NT::ResolveHintImpl, engine::ResolveHintImpl, "hint_term",
                                   "ctx", "ignore_set=None", "alias_details=None">,
                           kit::ArgClasses<FullyScoped<0>, Context<1>> {};
struct GetDetailsForSubscriptableHintTermOp
    : kit::Op<"_GetDetailsForSubscriptableHintTerm", &NT::GetDetailsForSubscriptableHintTerm,
              engine::GetDetailsForSubscriptableHintTerm, "term", "ctx">,
      kit::ArgClasses<FullyScoped<0>, Context<1>> {};
// The set comes first here, so the term is checked at position 1, unlike in the hint rows above
// where it is at 0. The type variable row below has the same layout, with a single entry in front.
struct ConvertNonHintResolvedToHintResultOp
    : kit::Op<"_ConvertNonHintResolvedToHintResult", &NT::ConvertNonHintResolvedToHintResult,
              engine::ConvertNonHintResolvedToHintResult, "non_hint_resolved", "hint_term", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, FullyScoped<1>, Context<2>> {};
struct ResolveHintTypeVarOp
    : kit::Op<"_ResolveHintTypeVar", &NT::ResolveHintTypeVar, engine::ResolveHintTypeVar, "single", "term", "ctx">,
      kit::ArgClasses<SingleArg<0>, FullyScoped<1>, Context<2>> {};

// Equivalences, parse trees and operators.
struct AddResolvedsForPlainEquivOp
    : kit::Op<"_AddResolvedsForPlainEquiv", &NT::AddResolvedsForPlainEquiv, engine::AddResolvedsForPlainEquiv,
              "resolved", "single", "as_attrib", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, SingleArg<1>, Context<3>> {};
struct AddResolvedsForExpressionEquivOp
    : kit::Op<"_AddResolvedsForExpressionEquiv", &NT::AddResolvedsForExpressionEquiv,
              engine::AddResolvedsForExpressionEquiv, "resolved", "single", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, SingleArg<1>, Context<2>> {};
// node has no class check, so the scope is at position 2 and the context at 3.
struct AddResolvedsForNodeOp : kit::Op<"_AddResolvedsForNode", &NT::AddResolvedsForNode, engine::AddResolvedsForNode,
                                       "resolved", "node", "scope", "ctx">,
                               kit::ArgClasses<kit::SetArg<0>, Scope<2>, Context<3>> {};
struct AddResolvedsForOperatorExpressionNodeOp
    : kit::Op<"_AddResolvedsForOperatorExpressionNode", &NT::AddResolvedsForOperatorExpressionNode,
              engine::AddResolvedsForOperatorExpressionNode, "resolved", "op_node", "scope", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, Scope<2>, Context<3>> {};
// None is an ordinary answer here: it says the expression is not a class union. int | str gives a
// result, while 1 | 2 gives None and remains for the caller to treat as a normal operator.
struct FindResolvedForOrTypingUnionExprOp
    : kit::Op<"_FindResolvedForOrTypingUnionExpr", &NT::FindResolvedForOrTypingUnionExpr,
              engine::FindResolvedForOrTypingUnionExpr, "op_node", "scope", "ctx">,
      kit::ArgClasses<Scope<1>, Context<2>> {
  static constexpr const char* kDoc =
      " Finds resolved for class | class | class typing union introduced in\n    Python 3.10. Returns None if not a "
      "typing union expression (so any \n    COperatorExpression may be passed and None means it's not a class "
      "type\n    hint union) ";
};
struct FindResolvedForUnaryOperatorOp
    : kit::Op<"_FindResolvedForUnaryOperator", &NT::FindResolvedForUnaryOperator, engine::FindResolvedForUnaryOperator,
              "op_str", "term_node", "scope", "ctx">,
      kit::ArgClasses<Scope<2>, Context<3>> {};
// The slot takes the right operand's node too; the Python face below takes
// either form.
struct FindResolvedsForSlotResultOp
    : kit::Op<"_FindResolvedsForSlotResult", &NT::FindResolvedsForSlotResult, engine::FindResolvedsForSlotResult,
              "exp_resolved", "slot_str", "arg_value_node", "ctx"> {
  // The Python method of this name comes from the row in kMethods, so this row fills only the
  // slot. Turning the method on here as well would put the same name into the method list twice.
  static constexpr bool kHasMethod = false;
};

// Calls.
struct ResolveSingleCallableOp : kit::Op<"_ResolveSingleCallable", &NT::ResolveSingleCallable,
                                         engine::ResolveSingleCallable, "call_info", "trailer", "ctx">,
                                 kit::ArgClasses<SingleArg<0>, kit::StrArg<1>, Context<2>> {};
// obj_resolved is not checked by the face. ctx is at position 2, after the optional flag.
struct GetDefsInvokedWhenCalledOp
    : kit::Op<"GetDefsInvokedWhenCalled", &NT::GetDefsInvokedWhenCalled, engine::GetDefsInvokedWhenCalled,
              "obj_resolved", "include_base_object=False", "ctx=None">,
      kit::ArgClasses<Context<2>> {};

using NativeOps = kit::Operations<
    kit::Engine<&gNativeDeducerType>, kit::Override<NewContextOp, NewContext>,
    kit::Override<ResolveOp, engine::Resolve>, kit::Override<GetNestFactsOp, engine::GetNestFacts>,
    kit::Override<GetLocForNameInImportNamespaceOp, engine::GetLocForNameInImportNamespace>,
    kit::Override<GetInstanceScopeListOp, engine::GetInstanceScopeList>, ForwardSingleResolvedInfoOp,
    kit::Override<PopPrefixesFromWithinTypeHintOp, engine::PopPrefixesFromWithinTypeHint>,
    kit::Override<ReduceResolvedOp, engine::ReduceResolved>,
    kit::Override<kit::Doc<TypeHintForResolvedOp, kTypeHintForResolvedDoc>, engine::TypeHintForResolved>,
    kit::Override<ReplaceTypingConstructsOp, engine::ReplaceTypingConstructs>,
    kit::Override<LookupNameOp, engine::LookupName>, kit::Override<SingleResolvedIterOp, engine::SingleResolvedIter>,
    kit::Override<SingleIterFromLookupResultsOp, engine::SingleIterFromLookupResults>,
    kit::Override<kit::Doc<IsNameBuiltinOp, " Returns whether term resolves only to a builtin ">,
                  engine::IsNameBuiltin>,
    GetTypeAliasNestFactsOp, GetDefLineNestFactsOp, OwnSingleResolvedInfoOp, ResolveInImportNamespaceOp,
    UnwrapTermAndPopPrefixesOp, ResolveImplOp, ResolveInitialPartOp, ResolveGetItemOp, ResolveIterItemOp,
    ResolveGetAttrOp, ResolveCallOp, ResolveSingleCallableOp, ResolvePossibleUnionTypeHintOp,
    ResolveKnownTypeVarBindingOp, IsStdlibModuleOp, ResolveUsingLookupNameOp, ResolveImplicitTypeAliasOp,
    AddResolvedsForPlainEquivOp, AddResolvedsForExpressionEquivOp, AddResolvedsForNodeOp,
    AddResolvedsForOperatorExpressionNodeOp, FindResolvedForOrTypingUnionExprOp, FindResolvedForUnaryOperatorOp,
    FindResolvedsForSlotResultOp, AddResolvedsForDefInfoBytesOp, AddResolvedsForClassInfoBytesOp,
    AddResolvedsForTypeHintOp, FindConstructorOfInstanceOp, AddResolvedsForPropertyOp, IsSingleResolvedPropertyOp,
    ResolveInstanceNameOp, LookupMultiPartNameOp, LookupSinglePartNameOp, BuildInstanceScopeListOp, NestFactsIterOp,
    IsSingleNameToLookupOp, LookupResultsFromInstInfoBytesOp, GetIsDefOp, IsDefinedInBytesOp,
    GetClassNameOfClassOrInstanceOp, ExpandBaseStrInResolvedOp, ResolveHintOp, ResolveHintImplOp,
    GetDetailsForSubscriptableHintTermOp, ConvertNonHintResolvedToHintResultOp, ResolveHintTypeVarOp,
    GetDefsInvokedWhenCalledOp>;
// Every slot but the internal lookup in one scope, filled by hand.
static_assert(NativeOps::size() == 14 + 48 - 1);

// Methods that do not come from a NativeOps row: three functions without a slot, and the separate
// Python face of _FindResolvedsForSlotResult. MakeNativeDeducer joins them with the methods of the
// rows. kEnd has to stay last, since it ends the array.
PyMethodDef kMethods[] = {
    kit::Def<"_destroy_impl", DestroyImpl>::Method(),
    kit::Def<"ClearAllCaches", ClearAllCaches>::Method(),
    kit::Def<"AllBasesResolved", AllBasesResolved, "leaf_cls_resolved", "ctx">::Method(),
    kit::Def<"_FindResolvedsForSlotResult", engine::FindResolvedsForSlotResultFace, "exp_resolved", "slot_str",
             "arg_value_node", "ctx">::Method(),
    kit::kEnd,
};

// The debugging switches: read as bools, set by the truth of any object,
// never deleted.
template <bool Self::*Switch>
PyObject* GetSwitch(PyObject* o, void*) {
  // The member pointer is a template argument, so each switch gets its own getter and the closure
  // pointer is not needed.
  return PyBool_FromLong(reinterpret_cast<Self*>(o)->*Switch);
}
template <bool Self::*Switch>
int SetSwitch(PyObject* o, PyObject* value, void*) {
  // Python calls a setter with a null value for del. This has to be caught before PyObject_IsTrue,
  // which needs a real object.
  if (!value) {
    PyErr_SetString(PyExc_NotImplementedError, "__del__");
    return -1;
  }
  // The truth test can run Python code and fail, for instance when __bool__ raises. The switch
  // then keeps its old value and the error goes to the caller. Otherwise 1 or "no" turns it on,
  // and 0, "" or None turns it off.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  reinterpret_cast<Self*>(o)->*Switch = truth != 0;
  return 0;
}

// The two switches are also listed in NativeFields, but as hidden, so these entries are what
// Python sees under their names. The row of nulls ends the array.
PyGetSetDef kSwitches[] = {
    {"_fDbgLogCacheMisses", GetSwitch<&Self::_fDbgLogCacheMisses>, SetSwitch<&Self::_fDbgLogCacheMisses>, nullptr,
     nullptr},
    {"_fDbgSaveAllTermsResolved", GetSwitch<&Self::_fDbgSaveAllTermsResolved>,
     SetSwitch<&Self::_fDbgSaveAllTermsResolved>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

using NativeFields =
    kit::Fields<Self, kit::Field<"_fAnalysisFactory", &Self::_fAnalysisFactory, kObjectField>,
                kit::Field<"_fInfoCache", &Self::_fInfoCache, kObjectField>,
                kit::Field<"_fPyEngine", &Self::_fPyEngine, kObjectField>,
                kit::Field<"_fIsDefinedSupport", &Self::_fIsDefinedSupport, kObjectField>,
                kit::Field<"_fTypingSupportImpl", &Self::_fTypingSupportImpl, kObjectField>,
                kit::Field<"_fLiteralSupport", &Self::_fLiteralSupport, kObjectField>,
                kit::Field<"_fSpecialCasedTypesSupport", &Self::_fSpecialCasedTypesSupport, kObjectField>,
                kit::Field<"_fResolvedCache", &Self::_fResolvedCache, kObjectField>,
                kit::Field<"_fInstanceScopeListCache", &Self::_fInstanceScopeListCache, kObjectField>,
                kit::Field<"_fBuiltinLocs", &Self::_fBuiltinLocs, kObjectField>,
                kit::Field<"_fPrimaryBuiltinLoc", &Self::_fPrimaryBuiltinLoc, kObjectField>,
                kit::Field<"_fPrimaryLocForImportName", &Self::_fPrimaryLocForImportName, kObjectField>,
                kit::Field<"_fDbgLogCacheMisses", &Self::_fDbgLogCacheMisses, kit::kHidden>,
                kit::Field<"_fDbgSaveAllTermsResolved", &Self::_fDbgSaveAllTermsResolved, kit::kHidden>,
                kit::Field<"_fDbgTermsResolved", &Self::_fDbgTermsResolved, kObjectField>,
                kit::Field<"_fResolveCount", &Self::_fResolveCount, kit::kReadOnly>,
                kit::Field<"_fIncompleteResolveCount", &Self::_fIncompleteResolveCount, kit::kReadOnly>,
                kit::Field<"_fResolveImplCount", &Self::_fResolveImplCount, kit::kReadOnly>>;
using NativeDeducer = kit::Class<Self, NativeFields>;

}  // namespace

// Made after CDeducer: its table starts with a copy of CDeducer's.
bool MakeNativeDeducer(PyObject* m) {
  // The base's table has to exist by now. If it cannot be found, the function stops before gVTable
  // is touched.
  const DeducerVTable* base = kit::GetVTable<DeducerVTable>(gDeducerType);
  if (!base) return false;
  // The copy has to come before Fill. Done the other way round, it would overwrite the replaced
  // interface slots with the base's functions again.
  kit::Inherit<DeducerVTable>(gVTable, *base);
  NativeOps::Fill(gVTable);
  // The table has 14 + 48 = 62 slots and NativeOps fills 61 of them, which the assertion above
  // checks at compile time. This is the remaining one. Both of its entries are the same function,
  // because a final class has no override to look for.
  gVTable.LookupInSingleScope = {engine::LookupInSingleScope, engine::LookupInSingleScope};
  // The base type goes in as a Python object, so gDeducerType has to be set before this call. The
  // table is complete at this point, so no instance can be made while a slot is still empty.
  if (!NativeDeducer::Make(m, {.name = "duderuro.deducer.CNativeDeducerImpl",
                               .methods = NativeOps::Methods(kMethods),
                               .getsets = kSwitches,
                               .init = kit::Def<"__init__", Init, "py_engine", "ana_mgr">::Init(),
                               .vtable = &gVTable,
                               .base = reinterpret_cast<PyObject*>(gDeducerType)}))
    return false;
  // Published only once the type has been made. The rows of NativeOps refer to this variable by
  // address, so they can be compiled before it has a value.
  gNativeDeducerType = NativeDeducer::type;
  return true;
}

}  // namespace deducer
