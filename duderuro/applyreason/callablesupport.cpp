// CCallableSupport: the engine's call matching, a final subclass of
// CDestroyable. Its table is CDestroyable's three operations, then its own 39.
#include "duderuro/applyreason/matchops.h"

namespace applyreason {

// Builds the Python class CCallableSupport from a native operation table and a list of rows. A row
// ties a Python method name to a table slot, the C++ function behind it, the parameter names and
// the argument classes its Python face checks. MakeCallableSupport fills the table and creates the
// type, Init gives an instance its six fields, and Clear empties the two caches among them. This
// pointer stays null until the type exists, so MakeCallableSupport has to succeed before code that
// reads it can work.
PyTypeObject* gCallableSupportType = nullptr;

namespace {

// Zeroed at load and filled by MakeCallableSupport. The type keeps a pointer to this table, not to
// a temporary, so it must live as long as the process.
VT gVTable{};

// Clear(): empties the overload-group and unpacked-definition caches. The
// caches are held for the calls, which may run Python code.
PyObject* Clear(Self* self) {
  const kit::Ref caches[] = {kit::Ref::borrow(self->fOverloadGroupCache),
                             kit::Ref::borrow(self->fUnpackedDefInfoCache)};
  // A cache field is null on an object whose Init has not run; None then takes its place, so the
  // lookup of Clear fails as a Python error and not on a null pointer. The first failure ends the
  // loop, which leaves the second cache as it was.
  for (const kit::Ref& cache : caches)
    if (!kit::CallMethod<"Clear">(cache ? cache.get() : Py_None)) return nullptr;
  Py_RETURN_NONE;
}

// Parameters of the Python faces: a class of the system takes its
// subclasses; str, bytes and dict are exact. None passes.
struct SpecializeDefSingleOp
    : kit::Op<"SpecializeDefSingle", &VT::SpecializeDefSingle, SpecializeDefSingle, "single", "leaf_subscripts">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedInfoType>, kit::StrArg<1>> {};
// The number in an ArgClasses entry is the parameter's position counted from zero: 0 is overload
// and 1 is typevar_bindings. Position 2, ctx, has no entry, so the row asks for no class there.
// Reordering the parameter names means renumbering these entries as well.
struct SpecializeOverloadOp
    : kit::Op<"SpecializeOverload", &VT::SpecializeOverload, SpecializeOverload, "overload", "typevar_bindings", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gOverloadType>, kit::DictArg<1>> {};
struct GetTypeHintForScopeOp
    : kit::Op<"_GetTypeHintForScope", &VT::GetTypeHintForScope, GetTypeHintForScope, "type_as_scope", "def_scope">,
      kit::ArgClasses<kit::SubclassArg<0, &gScopeType>, kit::SubclassArg<1, &gScopeType>> {};
// Position 0 takes bytes and position 1 takes str, both exact, so a bytearray or a subclass of str
// does not pass for them.
struct BuildBoundMethodInfoBytesOp : kit::Op<"_BuildBoundMethodInfoBytes", &VT::BuildBoundMethodInfoBytes,
                                             BuildBoundMethodInfoBytes, "unbound_ibytes", "leaf_subscripts">,
                                     kit::ArgClasses<kit::BytesArg<0>, kit::StrArg<1>> {};
struct GetBuiltinMethodDecoratorOp
    : kit::Op<"GetBuiltinMethodDecorator", &VT::GetBuiltinMethodDecorator, GetBuiltinMethodDecorator, "single", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedInfoType>> {};
// Two positions are listed, single and before_scope; ctx at position 2 is left without an entry.
struct MakeBoundMethodOp
    : kit::Op<"MakeBoundMethod", &VT::MakeBoundMethod, MakeBoundMethod, "single", "before_scope", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedInfoType>, kit::SubclassArg<1, &gScopeType>> {};

// Rows of the matching operations, with the classes their Python faces
// check.
using kit::ArgClasses;
using kit::DictArg;
using kit::ListArg;
using kit::SetArg;
using kit::StrArg;
using kit::SubclassArg;
template <std::size_t I>
using SingleArg = SubclassArg<I, &gSingleResolvedInfoType>;
// Here the address is that of a slot inside the import record gReasonframe, so the check sees
// whatever type has been bound there by the time of the call.
template <std::size_t I>
using CtxArg = SubclassArg<I, &gReasonframe.inferContext.type>;
template <std::size_t I>
using OverloadArg = SubclassArg<I, &gOverloadType>;
template <std::size_t I>
using GroupArg = SubclassArg<I, &gOverloadGroupType>;
template <std::size_t I>
using HintArg = SubclassArg<I, &gHintInfoType>;
template <std::size_t I>
using MatchDataArg = SubclassArg<I, &gCallableMatchDataType>;
template <std::size_t I>
using ParamArg = SubclassArg<I, &gSingleOverloadArgDataType>;
template <std::size_t I>
using ArgTextArg = SubclassArg<I, &gArgTextInfoType>;
// Same pattern as the context alias, with the type slot taken from the gReasonnotes record.
template <std::size_t I>
using DetailsArg = SubclassArg<I, &gReasonnotes.reasonNotes.type>;

// The set and the text are the positions with an entry; arg_mismatches_ok and ctx at 2 and 3 have
// none.
struct FindMatchingCallablesOp : kit::Op<"FindMatchingCallables", &VT::FindMatchingCallables, FindMatchingCallables,
                                         "callables", "arg_text", "arg_mismatches_ok", "ctx">,
                                 ArgClasses<SetArg<0>, StrArg<1>> {};
struct FindOverloadGroupsOp
    : kit::Op<"FindOverloadGroups", &VT::FindOverloadGroups, FindOverloadGroups, "resolved", "ctx">,
      ArgClasses<SetArg<0>> {};
// The sequence must be a list, unlike the set that FindOverloadGroups takes for its resolved
// values.
struct GetOverloadGroupOp : kit::Op<"_GetOverloadGroup", &VT::GetOverloadGroup, GetOverloadGroup, "single_seq", "ctx">,
                            ArgClasses<ListArg<0>, CtxArg<1>> {};
struct GetIndexFromDefSingleOp
    : SizeOp<"_GetIndexFromDefSingle", &VT::GetIndexFromDefSingle, GetIndexFromDefSingle, "single">,
      ArgClasses<SingleArg<0>> {};
// Positions 0, 1 and 2 all have an entry, so a wrong class for any of them is caught before the
// C++ function runs.
struct AddPyiDefinedMethodsOp : kit::Op<"_AddPyiDefinedMethods", &VT::AddPyiDefinedMethods, AddPyiDefinedMethods,
                                        "def_single", "all_singles", "ctx">,
                                ArgClasses<SingleArg<0>, ListArg<1>, CtxArg<2>> {};
struct OverloadForPrimaryDefOp
    : kit::Op<"_OverloadForPrimaryDef", &VT::OverloadForPrimaryDef, OverloadForPrimaryDef, "def_single", "ctx">,
      ArgClasses<SingleArg<0>, CtxArg<1>> {};
struct OverloadForPerFileDefOp
    : kit::Op<"_OverloadForPerFileDef", &VT::OverloadForPerFileDef, OverloadForPerFileDef, "def_single", "ctx">,
      ArgClasses<SingleArg<0>, CtxArg<1>> {};
// Position 1, allow_type_vars, is a flag and has no class entry. Native callers pass it as a plain
// bool, as PlainHint does with false.
struct CreateHintInfoOp
    : kit::Op<"_CreateHintInfo", &VT::CreateHintInfo, CreateHintInfo, "term", "allow_type_vars", "ctx">,
      ArgClasses<SubclassArg<0, &gFullyScopedNameType>, CtxArg<2>> {};
struct CreateSingleOverloadArgDataOp : kit::Op<"_CreateSingleOverloadArgData", &VT::CreateSingleOverloadArgData,
                                               CreateSingleOverloadArgData, "arg_info", "def_line_scope", "ctx">,
                                       ArgClasses<ArgTextArg<0>, SubclassArg<1, &gScopeType>, CtxArg<2>> {};
struct AnyBuiltinSliceInResolvedOp : kit::Op<"_AnyBuiltinSliceInResolved", &VT::AnyBuiltinSliceInResolved,
                                             AnyBuiltinSliceInResolved, "resolved", "find_class", "find_instance">,
                                     ArgClasses<SetArg<0>> {};
// invoke_args at position 0 has no entry here. match_data may be None, since None passes the class
// check, and ParseInvokeArgs then makes a new record.
struct ParseInvokeArgsOp
    : kit::Op<"_ParseInvokeArgs", &VT::ParseInvokeArgs, ParseInvokeArgs, "invoke_args", "match_data", "ctx">,
      ArgClasses<MatchDataArg<1>, CtxArg<2>> {};
struct GetBaseTypeVarSubstitutionDictOp
    : kit::Op<"_GetBaseTypeVarSubstitutionDict", &VT::GetBaseTypeVarSubstitutionDict, GetBaseTypeVarSubstitutionDict,
              "overload", "ctx">,
      ArgClasses<OverloadArg<0>, CtxArg<1>> {};
// The dictionary at position 2 holds the bindings made so far. It must be an exact dict, because
// the C++ side reads it with PyDict calls.
struct FindCompatibleTypeVarBindingOp
    : kit::Op<"_FindCompatibleTypeVarBinding", &VT::FindCompatibleTypeVarBinding, FindCompatibleTypeVarBinding,
              "types_of_value", "type_var_info", "binding_dict", "ctx">,
      ArgClasses<SetArg<0>, SubclassArg<1, &gHintreason.typeVarInfo>, DictArg<2>, CtxArg<3>> {};
// The same slot is used natively as Op<&VT::IsCompatible>, where an answer of 1, 0 or -1 comes
// back as an int, with -1 meaning that an error is set.
struct IsCompatibleOp
    : kit::Op<"IsCompatible", &VT::IsCompatible, IsCompatible, "val_resolved", "hint_info", "binding_dict", "ctx">,
      ArgClasses<SetArg<0>, HintArg<1>, DictArg<2>, CtxArg<3>> {};
struct FindMatchingFromOverloadGroupOp
    : kit::Op<"_FindMatchingFromOverloadGroup", &VT::FindMatchingFromOverloadGroup, FindMatchingFromOverloadGroup,
              "overload_group", "trailer", "arg_mismatches_ok", "ctx">,
      ArgClasses<GroupArg<0>> {};
// The text after the equals sign is the default, so a Python caller may leave out
// arg_mismatches_ok and gets True.
struct GetMatchForInvocationOp : kit::Op<"GetMatchForInvocation", &VT::GetMatchForInvocation, GetMatchForInvocation,
                                         "overload", "all_overload_data", "ctx", "arg_mismatches_ok=True">,
                                 ArgClasses<OverloadArg<0>, MatchDataArg<1>> {};
struct VisitArgDuringMatchOp : kit::Op<"_VisitArgDuringMatch", &VT::VisitArgDuringMatch, VisitArgDuringMatch,
                                       "per_overload_data", "overload_arg", "invoke_arg", "ctx">,
                               ArgClasses<SubclassArg<0, &gPerOverloadMatchDataType>, ParamArg<1>, ArgTextArg<2>> {};
struct FindMatchingTwoPlusOverloadsOp
    : kit::Op<"_FindMatchingTwoPlusOverloads", &VT::FindMatchingTwoPlusOverloads, FindMatchingTwoPlusOverloads,
              "overload_group", "trailer", "arg_mismatches_ok", "ctx">,
      ArgClasses<GroupArg<0>> {};
struct GetUnpackedDefInfoOp : kit::Op<"GetUnpackedDefInfo", &VT::GetUnpackedDefInfo, GetUnpackedDefInfo, "single">,
                              ArgClasses<SingleArg<0>> {};
struct ArgListMatchOverloadOp : SizeOp<"_ArgListMatchOverload", &VT::ArgListMatchOverload, ArgListMatchOverload,
                                       "overload", "match_data", "mismatch_type_ok", "ctx">,
                                ArgClasses<OverloadArg<0>, MatchDataArg<1>> {};
// Five of the six parameters have an entry. new_typevar_bindings, at position 4, is a dictionary
// of its own, apart from the match record at position 3.
struct MatchSingleArgOp : SizeOp<"_MatchSingleArg", &VT::MatchSingleArg, MatchSingleArg, "invoke_arg", "overload",
                                 "overload_arg", "match_data", "new_typevar_bindings", "ctx">,
                          ArgClasses<ArgTextArg<0>, OverloadArg<1>, ParamArg<2>, MatchDataArg<3>, DictArg<4>> {};
struct IsTypesOfCompatibleOp : kit::Op<"IsTypesOfCompatible", &VT::IsTypesOfCompatible, IsTypesOfCompatible,
                                       "types_of_value", "hint_info", "binding_dict", "ctx">,
                               ArgClasses<SetArg<0>, HintArg<1>, DictArg<2>> {};
struct IsDetailsCompatibleOp : kit::Op<"_IsDetailsCompatible", &VT::IsDetailsCompatible, IsDetailsCompatible,
                                       "value_details", "hint_info", "binding_dict", "ctx">,
                               ArgClasses<DetailsArg<0>, HintArg<1>, DictArg<2>> {};
// The two details arguments are checked against different classes: val_details against the general
// details type, sp_form_details against the special-form one.
struct IsLeafDetailsCompatibleWithSpecialFormOp
    : kit::Op<"_IsLeafDetailsCompatibleWithSpecialForm", &VT::IsLeafDetailsCompatibleWithSpecialForm,
              IsLeafDetailsCompatibleWithSpecialForm, "val_details", "sp_form_details", "hint_info",
              "typevar_binding_dict", "ctx">,
      ArgClasses<DetailsArg<0>, SubclassArg<1, &gReasonnotes.specialFormDetails.type>> {};
struct IsLeafDetailsCompatibleOp
    : kit::Op<"_IsLeafDetailsCompatible", &VT::IsLeafDetailsCompatible, IsLeafDetailsCompatible, "val_details",
              "hint_info", "typevar_binding_dict", "ctx">,
      ArgClasses<DetailsArg<0>, HintArg<1>, DictArg<2>> {};
struct IsArbitraryLengthTupleOp
    : kit::Op<"_IsArbitraryLengthTuple", &VT::IsArbitraryLengthTuple, IsArbitraryLengthTuple, "details">,
      ArgClasses<DetailsArg<0>> {};
struct IsArbitraryLengthTupleSubTermListOp
    : kit::Op<"_IsArbitraryLengthTupleSubTermList", &VT::IsArbitraryLengthTupleSubTermList,
              IsArbitraryLengthTupleSubTermList, "sub_term_list">,
      ArgClasses<ListArg<0>> {};
using TupleArgs = ArgClasses<DetailsArg<0>, DetailsArg<1>, DictArg<2>, ListArg<4>, ListArg<5>>;
// TupleArgs covers positions 0, 1, 2, 4 and 5 and skips 3, which is ctx. The two lists at 4 and 5
// default to None, and None passes the check, so a caller may leave them out. The alias fits a row
// only while its parameters keep this order.
struct IsArbitraryLengthTupleValueCompatibleOp
    : kit::Op<"_IsArbitraryLengthTupleValueCompatible", &VT::IsArbitraryLengthTupleValueCompatible,
              IsArbitraryLengthTupleValueCompatible, "val_details", "to_match_with", "binding_dict", "ctx",
              "val_sub_list=None", "to_match_sub_list=None">,
      TupleArgs {};
// Takes the same six parameters in the same order as the row before, which is what lets it share
// TupleArgs.
struct IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTupleOp
    : kit::Op<"_IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple",
              &VT::IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple,
              IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple, "val_details", "to_match_with",
              "binding_dict", "ctx", "val_sub_list=None", "to_match_sub_list=None">,
      TupleArgs {};
// Shares TupleArgs too; a parameter added before the sub-lists in one of these three rows would
// shift the checked positions for that row alone.
struct IsCompatibleWithArbitraryLengthTupleOp
    : kit::Op<"_IsCompatibleWithArbitraryLengthTuple", &VT::IsCompatibleWithArbitraryLengthTuple,
              IsCompatibleWithArbitraryLengthTuple, "val_details", "to_match_with", "binding_dict", "ctx",
              "val_sub_list=None", "to_match_sub_list=None">,
      TupleArgs {};
// Has no sub-list parameters, so it lists its own three entries; TupleArgs would name positions 4
// and 5, which do not exist here.
struct AreNonNoneSubscriptsCompatibleOp
    : kit::Op<"_AreNonNoneSubscriptsCompatible", &VT::AreNonNoneSubscriptsCompatible, AreNonNoneSubscriptsCompatible,
              "val_details", "to_match_with", "binding_dict", "ctx">,
      ArgClasses<DetailsArg<0>, DetailsArg<1>, DictArg<2>> {};
struct FindTypeVarsOp : kit::Op<"_FindTypeVars", &VT::FindTypeVars, FindTypeVars, "hint_term", "ctx">,
                        ArgClasses<SubclassArg<0, &gFullyScopedNameType>> {};

using Ops = kit::Operations<
    kit::ByClass<&gCallableSupportType, kit::TruthConversions>, kit::Op<"Clear", &VT::Clear, Clear>,
    FindMatchingCallablesOp, FindOverloadGroupsOp, GetOverloadGroupOp, GetIndexFromDefSingleOp, AddPyiDefinedMethodsOp,
    OverloadForPrimaryDefOp, OverloadForPerFileDefOp, CreateHintInfoOp, CreateSingleOverloadArgDataOp,
    AnyBuiltinSliceInResolvedOp, ParseInvokeArgsOp, GetBaseTypeVarSubstitutionDictOp, FindCompatibleTypeVarBindingOp,
    IsCompatibleOp, FindMatchingFromOverloadGroupOp, GetMatchForInvocationOp, VisitArgDuringMatchOp,
    FindMatchingTwoPlusOverloadsOp, GetUnpackedDefInfoOp, ArgListMatchOverloadOp, MatchSingleArgOp,
    IsTypesOfCompatibleOp, IsDetailsCompatibleOp, IsLeafDetailsCompatibleWithSpecialFormOp, IsLeafDetailsCompatibleOp,
    IsArbitraryLengthTupleOp, IsArbitraryLengthTupleSubTermListOp, IsArbitraryLengthTupleValueCompatibleOp,
    IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTupleOp, IsCompatibleWithArbitraryLengthTupleOp,
    AreNonNoneSubscriptsCompatibleOp, FindTypeVarsOp, SpecializeDefSingleOp, SpecializeOverloadOp,
    GetTypeHintForScopeOp, BuildBoundMethodInfoBytesOp, GetBuiltinMethodDecoratorOp, MakeBoundMethodOp>;
// Clear and the 38 named rows make 39; the ByClass entry at the head is not counted. The assertion
// stops the build when a row is dropped or added without a change to this number, but it says
// nothing about a row bound to the wrong slot.
static_assert(Ops::size() == 39);

// The engine's location memo, read by name; None without an engine.
PyObject* EngineLocCache(PyObject* engine) {
  // Both successful paths return a new reference, so the caller can take ownership without asking
  // whether there was an engine.
  if (engine == Py_None) return Py_NewRef(Py_None);
  kit::Ref loc_cache = kit::Ref::steal(PyObject_GetAttr(engine, kit::Interned<"_fLocCache">()));
  // A failed attribute read and a value of the wrong class end the same way, with null. Init needs
  // that, because it treats null as failure and None as a valid value for the field.
  if (!loc_cache || !kit::ExpectType(loc_cache.get(), gSiteMemoType, true, kit::Match::Subclass)) return nullptr;
  return loc_cache.release();
}

// Works in two stages. The arguments are checked, the base is initialised and the new objects are
// built first; the fields are assigned after that. A failure before the assignments returns -1
// with this class's own fields still as they were.
int Init(Self* self, PyObject* engine, PyObject* typing_support, PyObject* details_store) {
  if (!CheckArg(engine, gDeducerType, "engine") ||
      !CheckArg(typing_support, gTypingGenericSupportType, "typing_support") ||
      !CheckArg(details_store, gDetailsStoreType, "details_store"))
    return -1;
  // The empty argument tuple is made on the first call and kept for the rest of the process, so
  // later instances share it.
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals) return -1;
  // The base part is set up through the type's own tp_init, with no positional or keyword
  // arguments, before any field of this class is written.
  if (gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0) return -1;
  kit::Ref loc_cache = kit::Ref::steal(EngineLocCache(engine));
  if (!loc_cache) return -1;
  // The format "si" passes the name as a string and the number as an int to the cache type's
  // constructor. The result is a new reference held by group_cache until it is handed to the
  // field, so an early return frees it.
  kit::Ref group_cache = kit::Ref::steal(PyObject_CallFunction(
      reinterpret_cast<PyObject*>(gReasonframe.contextAwareCache.type), "si", "OverloadGroupCache", 20000));
  if (!group_cache) return -1;
  // This cache is a plain map made through the import record, not by calling a Python type, hence
  // the cast back to PyObject.
  kit::Ref def_info_cache = kit::Ref::steal(reinterpret_cast<PyObject*>(gRecencymap.NewMap(10000)));
  if (!def_info_cache) return -1;
  // No step from here on reports failure. Assign takes over the reference it is given: the
  // arguments are borrowed and need Py_NewRef, while the objects built above give up theirs with
  // release().
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fTypingSupportImpl, Py_NewRef(typing_support));
  kit::Assign(self->fDetailsStore, Py_NewRef(details_store));
  kit::Assign(self->fLocCache, loc_cache.release());
  kit::Assign(self->fOverloadGroupCache, group_cache.release());
  kit::Assign(self->fUnpackedDefInfoCache, def_info_cache.release());
  return 0;
}

// Applied to all six fields, so Python code can read them by name but not rebind them.
// EngineLocCache relies on the same kind of access when it reads _fLocCache from the engine.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"_fEngine", &Self::fEngine, kRead>,
                            kit::Field<"_fTypingSupportImpl", &Self::fTypingSupportImpl, kRead>,
                            kit::Field<"_fDetailsStore", &Self::fDetailsStore, kRead>,
                            kit::Field<"_fLocCache", &Self::fLocCache, kRead>,
                            kit::Field<"_fOverloadGroupCache", &Self::fOverloadGroupCache, kRead>,
                            kit::Field<"_fUnpackedDefInfoCache", &Self::fUnpackedDefInfoCache, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

}  // namespace

// Made once CDestroyable is bound: its table starts with a copy of
// CDestroyable's, which it replaces none of.
bool MakeCallableSupport(PyObject* m) {
  // The inherited slots come from the bound CDestroyable table, so gDestroyable must be filled
  // before this call; otherwise a null table pointer would be read here.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  // Adds this class's own slots. Both steps come before Make, so the table is complete before an
  // instance can exist.
  Ops::Fill(gVTable);
  // The base type and the copied table come from the same gDestroyable record, which keeps the
  // Python inheritance and the native table in step. If Make fails, gCallableSupportType is left
  // unset.
  if (!Cls::Make(m, {.name = "duderuro.applyreason.CCallableSupport",
                     .methods = Ops::Methods(),
                     .init = kit::Def<"__init__", Init, "engine", "typing_support", "details_store">::Init(),
                     .vtable = &gVTable,
                     .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Published last. The rows refer to this variable by address, so they see the type from here on
  // although they were compiled before it existed.
  gCallableSupportType = Cls::type;
  return true;
}

}  // namespace applyreason
