// CNativeDeducerImpl, the engine: its fields, the debugging switches, and
// its table (the interface's fourteen operations replaced, then its own
// forty-eight). The class is final, so no entry looks for an override.
#include "duderuro/deducer/engineops.h"

namespace deducer {
namespace {

using Self = NativeDeducerObject;
using NT = NativeDeducerVTable;

// One table for the process, with static storage because the class is given its address. It starts
// zeroed and is filled in MakeNativeDeducer before the class is made.
NativeDeducerVTable gVTable{};

// The interface's _SingleResolvedInfo: the engine's own, with
// keep_logical_index at its default.
PyObject* ForwardSingleResolvedInfo(DeducerObject* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                                    const SingleResolvedInfoArgs* opt) {
  // Value-initialised, so a null `opt` means a count of 0 and every optional argument at its
  // default. Otherwise the count and the two values the interface knows, condition and
  // pop_leading, are carried over. keep_logical_index is the third optional argument and the count
  // passed on comes from a call that has only two, so it is not taken as given. With a count of 1,
  // just the condition is used.
  OwnSingleResolvedInfoArgs own{};
  if (opt) {
    own.count = opt->count;
    std::get<0>(own.values) = std::get<0>(opt->values);
    std::get<1>(own.values) = std::get<1>(opt->values);
  }
  // The downcast holds because this function is put only in the native engine's table, so `self`
  // is such an object. The call then goes through the slot and not straight to an implementation,
  // which keeps a single route to the operation.
  auto* engine = static_cast<Self*>(self);
  return VTableOf(engine)->OwnSingleResolvedInfo(engine, ibytes, loc, scope_name, &own);
}

// The slot of the interface's _SingleResolvedInfo has no Python method here:
// the engine's own operation of that name is the Python-visible one.
struct ForwardSingleResolvedInfoOp : kit::Override<SingleResolvedInfoOp, ForwardSingleResolvedInfo> {
  // Otherwise the method list would hold `_SingleResolvedInfo` twice, once from this row and once
  // from the engine's own.
  static constexpr bool kHasMethod = false;
};

// Takes over a row of the interface, with its name, slot and parameters, and swaps in the kPending
// entry for the same slot. Because the implementation is found from the member pointer, a row
// cannot be paired with the body of another slot by mistake.
template <class Row>
using Replaced = kit::Override<Row, kPending<Row::kMember>>;

// A row for a slot that the interface lacks. After the name and the slot come the Python
// parameters in call order, with any default written in the text: "pop_leading=True" is optional,
// "ibytes" is required. The order has to agree with the slot's C++ parameters, as the row ties the
// two together.
template <kit::FixedString Name, auto Member, kit::FixedString... P>
using Own = kit::Op<Name, Member, kPending<Member>, P...>;

using NativeOps = kit::Operations<
    kit::Engine<&gNativeDeducerType>, Replaced<NewContextOp>, Replaced<ResolveOp>, Replaced<GetNestFactsOp>,
    Replaced<GetLocForNameInImportNamespaceOp>, Replaced<GetInstanceScopeListOp>, ForwardSingleResolvedInfoOp,
    Replaced<PopPrefixesFromWithinTypeHintOp>, Replaced<ReduceResolvedOp>, Replaced<TypeHintForResolvedOp>,
    Replaced<ReplaceTypingConstructsOp>, Replaced<LookupNameOp>, Replaced<SingleResolvedIterOp>,
    Replaced<SingleIterFromLookupResultsOp>, Replaced<IsNameBuiltinOp>,
    Own<"_GetTypeAliasNestFacts", &NT::GetTypeAliasNestFacts, "scope", "ctx">,
    Own<"_GetDefLineNestFacts", &NT::GetDefLineNestFacts, "scope", "ctx", "primary_only">,
    Own<"_SingleResolvedInfo", &NT::OwnSingleResolvedInfo, "ibytes", "loc", "scope_name", "condition=None",
        "pop_leading=True", "keep_logical_index=True">,
    Own<"ResolveInImportNamespace", &NT::ResolveInImportNamespace, "loc", "dotted_name", "last_is_attrib", "ctx=None">,
    Own<"_UnwrapTermAndPopPrefixes", &NT::UnwrapTermAndPopPrefixes, "term">,
    Own<"_ResolveImpl", &NT::ResolveImpl, "fully_scoped", "ctx">,
    Own<"_ResolveInitialPart", &NT::ResolveInitialPart, "part", "ctx">,
    Own<"_ResolveGetItem", &NT::ResolveGetItem, "base_resolved", "part", "ctx">,
    Own<"_ResolveIterItem", &NT::ResolveIterItem, "base_resolved", "ctx">,
    Own<"_ResolveGetAttr", &NT::ResolveGetAttr, "base_found", "part", "ctx">,
    Own<"_ResolveCall", &NT::ResolveCall, "base_resolved", "trailer", "ctx">,
    Own<"_ResolveSingleCallable", &NT::ResolveSingleCallable, "call_info", "trailer", "ctx">,
    Own<"_ResolvePossibleUnionTypeHint", &NT::ResolvePossibleUnionTypeHint, "fully_scoped", "as_type_hint", "ctx",
        "alias_details=None", "resolve_optional=False">,
    Own<"_ResolveKnownTypeVarBinding", &NT::ResolveKnownTypeVarBinding, "type_var_term", "type_hint_context", "ctx">,
    Own<"IsStdlibModule", &NT::IsStdlibModule, "loc", "name">,
    Own<"_ResolveUsingLookupName", &NT::ResolveUsingLookupName, "term", "ctx">,
    Own<"_ResolveImplicitTypeAlias", &NT::ResolveImplicitTypeAlias, "single", "ctx">,
    Own<"_AddResolvedsForPlainEquiv", &NT::AddResolvedsForPlainEquiv, "resolved", "single", "as_attrib", "ctx">,
    Own<"_AddResolvedsForExpressionEquiv", &NT::AddResolvedsForExpressionEquiv, "resolved", "single", "ctx">,
    Own<"_AddResolvedsForNode", &NT::AddResolvedsForNode, "resolved", "node", "scope", "ctx">,
    Own<"_AddResolvedsForOperatorExpressionNode", &NT::AddResolvedsForOperatorExpressionNode, "resolved", "op_node",
        "scope", "ctx">,
    Own<"_FindResolvedForOrTypingUnionExpr", &NT::FindResolvedForOrTypingUnionExpr, "op_node", "scope", "ctx">,
    Own<"_FindResolvedForUnaryOperator", &NT::FindResolvedForUnaryOperator, "op_str", "term_node", "scope", "ctx">,
    Own<"_FindResolvedsForSlotResult", &NT::FindResolvedsForSlotResult, "exp_resolved", "slot_str", "arg_value_node",
        "ctx">,
    Own<"_AddResolvedsForDefInfoBytes", &NT::AddResolvedsForDefInfoBytes, "resolved", "single", "as_attrib", "val_loc",
        "val_scope_name", "ctx">,
    Own<"_AddResolvedsForClassInfoBytes", &NT::AddResolvedsForClassInfoBytes, "resolved", "single", "ctx">,
    Own<"_AddResolvedsForTypeHint", &NT::AddResolvedsForTypeHint, "resolved", "single", "ctx">,
    Own<"_FindConstructorOfInstance", &NT::FindConstructorOfInstance, "inst_r", "step_seq", "parent_term">,
    Own<"_AddResolvedsForProperty", &NT::AddResolvedsForProperty, "resolved", "single", "ctx">,
    Own<"IsSingleResolvedProperty", &NT::IsSingleResolvedProperty, "single", "ctx">,
    Own<"_ResolveInstanceName", &NT::ResolveInstanceName, "fully_scoped", "ctx">,
    Own<"_LookupMultiPartName", &NT::LookupMultiPartName, "term", "last_dot_pos", "ctx=None", "non_none_only=False",
        "check_for_dummy_variable=True", "pyi_file_only=False">,
    Own<"_LookupSinglePartName", &NT::LookupSinglePartName, "fully_scoped", "ctx=None", "non_none_only=False",
        "check_for_dummy_variable=True", "pyi_file_only=False">,
    Own<"_BuildInstanceScopeList", &NT::BuildInstanceScopeList, "leaf_loc", "leaf_scope_name", "fallback_leaf_loc",
        "ctx">,
    Own<"NestFactsIter", &NT::NestFactsIter, "leaf_loc", "leaf_scope_name", "for_attrib", "leaf_only=False",
        "include_builtins=True", "ctx=None">,
    Own<"_IsSingleNameToLookup", &NT::IsSingleNameToLookup, "name">,
    Own<"_CNativeDeducerImpl__LookupResultsFromInstInfoBytes", &NT::LookupResultsFromInstInfoBytes, "info", "name",
        "inst_equivs", "match_loc", "secondary_file_loc", "ctx">,
    Own<"GetIsDef", &NT::GetIsDef, "loc", "name", "ctx">,
    Own<"_IsDefinedInBytes", &NT::IsDefinedInBytes, "fully_scoped", "compound_ibytes", "info", "include_used",
        "local_only", "pyi_only", "include_names", "include_type_params", "ctx">,
    Own<"_GetClassNameOfClassOrInstance", &NT::GetClassNameOfClassOrInstance, "single">,
    Own<"_ExpandBaseStrInResolved", &NT::ExpandBaseStrInResolved, "resolved", "ctx", "always_add=False">,
    Own<"ResolveHint", &NT::ResolveHint, "hint_term", "ctx", "ignore_set=None", "alias_details=None">,
    Own<"_ResolveHintImpl", &NT::ResolveHintImpl, "hint_term", "ctx", "ignore_set=None", "alias_details=None">,
    Own<"_GetDetailsForSubscriptableHintTerm", &NT::GetDetailsForSubscriptableHintTerm, "term", "ctx">,
    Own<"_ConvertNonHintResolvedToHintResult", &NT::ConvertNonHintResolvedToHintResult, "non_hint_resolved",
        "hint_term", "ctx">,
    Own<"_ResolveHintTypeVar", &NT::ResolveHintTypeVar, "single", "term", "ctx">,
    Own<"GetDefsInvokedWhenCalled", &NT::GetDefsInvokedWhenCalled, "obj_resolved", "include_base_object=False",
        "ctx=None">>;
// Every slot but the internal lookup in one scope, filled by hand.
static_assert(NativeOps::size() == 14 + 48 - 1);

// The Python-only methods and the constructor, whose bodies come later.
int Init(Self*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "not implemented yet");
  return -1;
}
PyObject* NotYet(Self*) {
  PyErr_SetString(PyExc_NotImplementedError, "not implemented yet");
  return nullptr;
}
PyObject* AllBasesResolved(Self*, PyObject*, kit::Opt<PyObject*>) {
  PyErr_SetString(PyExc_NotImplementedError, "not implemented yet");
  return nullptr;
}

// Methods with no slot in the operation table. NativeOps::Methods joins them to those that come
// from the rows above, so a name should appear in one place only. The kEnd row closes the list.
PyMethodDef kMethods[] = {
    kit::Def<"_destroy_impl", NotYet>::Method(),
    kit::Def<"ClearAllCaches", NotYet>::Method(),
    kit::Def<"AllBasesResolved", AllBasesResolved, "leaf_cls_resolved", "ctx">::Method(),
    kit::kEnd,
};

// The debugging switches: read as bools, set by the truth of any object,
// never deleted.
template <bool Self::*Switch>
PyObject* GetSwitch(PyObject* o, void*) {
  // The switch is a template argument, so each field gets its own getter and the closure pointer
  // goes unused. The cast relies on Python's attribute descriptor, which checks the object's type
  // before it calls the getter.
  return PyBool_FromLong(reinterpret_cast<Self*>(o)->*Switch);
}
template <bool Self::*Switch>
int SetSwitch(PyObject* o, PyObject* value, void*) {
  // Python calls a setter with a null value for `del obj.attr`. It has to be caught before the
  // truth test, which needs a real object.
  if (!value) {
    PyErr_SetString(PyExc_NotImplementedError, "__del__");
    return -1;
  }
  // The truth is worked out before the field is touched, so an object whose __bool__ raises leaves
  // the switch as it was. An empty list stores false, the string "no" stores true.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  reinterpret_cast<Self*>(o)->*Switch = truth != 0;
  return 0;
}

// Each row gives name, getter, setter, doc and closure, and the all-null row ends the array. These
// rows are how Python reaches the two switches, since their entries in NativeFields are marked
// hidden. A new switch needs both a field entry and a row here.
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
  // Needs MakeDeducer to have run, because gDeducerType is null before that. A null table ends the
  // set-up of this class.
  const DeducerVTable* base = kit::GetVTable<DeducerVTable>(gDeducerType);
  if (!base) return false;
  // The copy has to come before the fill. Done the other way round, CDeducer's entries would
  // overwrite the fourteen that the engine replaces. Slots that no row replaces keep the inherited
  // entry.
  kit::Inherit<DeducerVTable>(gVTable, *base);
  NativeOps::Fill(gVTable);
  // The one slot that has no row in NativeOps, which is why the size check above subtracts 1. It
  // takes a pointer to a flags struct, which Python code could not pass, so it has no Python
  // method. Both members of the slot are given the same function. A further slot of this kind
  // needs a line here and a change to that count.
  gVTable.LookupInSingleScope = {kPending<&NT::LookupInSingleScope>, kPending<&NT::LookupInSingleScope>};
  // The table is complete by now, so the class never sees a half-filled one. `.base` makes it a
  // Python subclass of CDeducer, in step with the table copied from there, and __init__ takes
  // `py_engine` and `ana_mgr`.
  if (!NativeDeducer::Make(m, {.name = "duderuro.deducer.CNativeDeducerImpl",
                               .methods = NativeOps::Methods(kMethods),
                               .getsets = kSwitches,
                               .init = kit::Def<"__init__", Init, "py_engine", "ana_mgr">::Init(),
                               .vtable = &gVTable,
                               .base = reinterpret_cast<PyObject*>(gDeducerType)}))
    return false;
  // Set only after the class was made, so a failure leaves it null. NativeOps was given the
  // address of this variable and not its value, which is why the rows could be written before the
  // type existed.
  gNativeDeducerType = NativeDeducer::type;
  return true;
}

}  // namespace deducer
