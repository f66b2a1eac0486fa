// CCallableSupport: the engine's call matching, a final subclass of
// CDestroyable. Its table is CDestroyable's three operations, then its own 39.
#include "duderuro/applyreason/methodops.h"

namespace applyreason {

PyTypeObject* gCallableSupportType = nullptr;

namespace {

VT gVTable{};

// Clear(): empties the overload-group and unpacked-definition caches. The
// caches are held for the calls, which may run Python code.
PyObject* Clear(Self* self) {
  const kit::Ref caches[] = {kit::Ref::borrow(self->fOverloadGroupCache),
                             kit::Ref::borrow(self->fUnpackedDefInfoCache)};
  for (const kit::Ref& cache : caches)
    if (!kit::CallMethod<"Clear">(cache ? cache.get() : Py_None)) return nullptr;
  Py_RETURN_NONE;
}

// Parameters of the Python faces: a class of the system takes its
// subclasses; str, bytes and dict are exact. None passes.
struct SpecializeDefSingleOp
    : kit::Op<"SpecializeDefSingle", &VT::SpecializeDefSingle, SpecializeDefSingle, "single", "leaf_subscripts">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedInfoType>, kit::BuiltinArgClass<1, &PyUnicode_Type>> {};
struct SpecializeOverloadOp
    : kit::Op<"SpecializeOverload", &VT::SpecializeOverload, SpecializeOverload, "overload", "typevar_bindings", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gOverloadType>, kit::BuiltinArgClass<1, &PyDict_Type>> {};
struct GetTypeHintForScopeOp
    : kit::Op<"_GetTypeHintForScope", &VT::GetTypeHintForScope, GetTypeHintForScope, "type_as_scope", "def_scope">,
      kit::ArgClasses<kit::SubclassArg<0, &gScopeType>, kit::SubclassArg<1, &gScopeType>> {};
struct BuildBoundMethodInfoBytesOp
    : kit::Op<"_BuildBoundMethodInfoBytes", &VT::BuildBoundMethodInfoBytes, BuildBoundMethodInfoBytes, "unbound_ibytes",
              "leaf_subscripts">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyBytes_Type>, kit::BuiltinArgClass<1, &PyUnicode_Type>> {};
struct GetBuiltinMethodDecoratorOp
    : kit::Op<"GetBuiltinMethodDecorator", &VT::GetBuiltinMethodDecorator, GetBuiltinMethodDecorator, "single", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedInfoType>> {};
struct MakeBoundMethodOp
    : kit::Op<"MakeBoundMethod", &VT::MakeBoundMethod, MakeBoundMethod, "single", "before_scope", "ctx">,
      kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedInfoType>, kit::SubclassArg<1, &gScopeType>> {};

using Ops = kit::Operations<
    kit::ByClass<&gCallableSupportType, kit::TruthConversions>,  //
    kit::Op<"Clear", &VT::Clear, Clear>,
    LaterOp<"FindMatchingCallables", &VT::FindMatchingCallables, "callables", "arg_text", "arg_mismatches_ok", "ctx">,
    LaterOp<"FindOverloadGroups", &VT::FindOverloadGroups, "resolved", "ctx">,
    LaterOp<"_GetOverloadGroup", &VT::GetOverloadGroup, "single_seq", "ctx">,
    SizeOp<"_GetIndexFromDefSingle", &VT::GetIndexFromDefSingle, kLater<&VT::GetIndexFromDefSingle>, "single">,
    LaterOp<"_AddPyiDefinedMethods", &VT::AddPyiDefinedMethods, "def_single", "all_singles", "ctx">,
    LaterOp<"_OverloadForPrimaryDef", &VT::OverloadForPrimaryDef, "def_single", "ctx">,
    LaterOp<"_OverloadForPerFileDef", &VT::OverloadForPerFileDef, "def_single", "ctx">,
    LaterOp<"_CreateHintInfo", &VT::CreateHintInfo, "term", "allow_type_vars", "ctx">,
    LaterOp<"_CreateSingleOverloadArgData", &VT::CreateSingleOverloadArgData, "arg_info", "def_line_scope", "ctx">,
    LaterOp<"_AnyBuiltinSliceInResolved", &VT::AnyBuiltinSliceInResolved, "resolved", "find_class", "find_instance">,
    LaterOp<"_ParseInvokeArgs", &VT::ParseInvokeArgs, "invoke_args", "match_data", "ctx">,
    LaterOp<"_GetBaseTypeVarSubstitutionDict", &VT::GetBaseTypeVarSubstitutionDict, "overload", "ctx">,
    LaterOp<"_FindCompatibleTypeVarBinding", &VT::FindCompatibleTypeVarBinding, "types_of_value", "type_var_info",
            "binding_dict", "ctx">,
    LaterOp<"IsCompatible", &VT::IsCompatible, "val_resolved", "hint_info", "binding_dict", "ctx">,
    LaterOp<"_FindMatchingFromOverloadGroup", &VT::FindMatchingFromOverloadGroup, "overload_group", "trailer",
            "arg_mismatches_ok", "ctx">,
    LaterOp<"GetMatchForInvocation", &VT::GetMatchForInvocation, "overload", "all_overload_data", "ctx",
            "arg_mismatches_ok=True">,
    LaterOp<"_VisitArgDuringMatch", &VT::VisitArgDuringMatch, "per_overload_data", "overload_arg", "invoke_arg", "ctx">,
    LaterOp<"_FindMatchingTwoPlusOverloads", &VT::FindMatchingTwoPlusOverloads, "overload_group", "trailer",
            "arg_mismatches_ok", "ctx">,
    LaterOp<"GetUnpackedDefInfo", &VT::GetUnpackedDefInfo, "single">,
    SizeOp<"_ArgListMatchOverload", &VT::ArgListMatchOverload, kLater<&VT::ArgListMatchOverload>, "overload",
           "match_data", "mismatch_type_ok", "ctx">,
    SizeOp<"_MatchSingleArg", &VT::MatchSingleArg, kLater<&VT::MatchSingleArg>, "invoke_arg", "overload",
           "overload_arg", "match_data", "new_typevar_bindings", "ctx">,
    LaterOp<"IsTypesOfCompatible", &VT::IsTypesOfCompatible, "types_of_value", "hint_info", "binding_dict", "ctx">,
    LaterOp<"_IsDetailsCompatible", &VT::IsDetailsCompatible, "value_details", "hint_info", "binding_dict", "ctx">,
    LaterOp<"_IsLeafDetailsCompatibleWithSpecialForm", &VT::IsLeafDetailsCompatibleWithSpecialForm, "val_details",
            "sp_form_details", "hint_info", "typevar_binding_dict", "ctx">,
    LaterOp<"_IsLeafDetailsCompatible", &VT::IsLeafDetailsCompatible, "val_details", "hint_info",
            "typevar_binding_dict", "ctx">,
    LaterOp<"_IsArbitraryLengthTuple", &VT::IsArbitraryLengthTuple, "details">,
    LaterOp<"_IsArbitraryLengthTupleSubTermList", &VT::IsArbitraryLengthTupleSubTermList, "sub_term_list">,
    LaterOp<"_IsArbitraryLengthTupleValueCompatible", &VT::IsArbitraryLengthTupleValueCompatible, "val_details",
            "to_match_with", "binding_dict", "ctx", "val_sub_list=None", "to_match_sub_list=None">,
    LaterOp<"_IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple",
            &VT::IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple, "val_details", "to_match_with",
            "binding_dict", "ctx", "val_sub_list=None", "to_match_sub_list=None">,
    LaterOp<"_IsCompatibleWithArbitraryLengthTuple", &VT::IsCompatibleWithArbitraryLengthTuple, "val_details",
            "to_match_with", "binding_dict", "ctx", "val_sub_list=None", "to_match_sub_list=None">,
    LaterOp<"_AreNonNoneSubscriptsCompatible", &VT::AreNonNoneSubscriptsCompatible, "val_details", "to_match_with",
            "binding_dict", "ctx">,
    LaterOp<"_FindTypeVars", &VT::FindTypeVars, "hint_term", "ctx">, SpecializeDefSingleOp, SpecializeOverloadOp,
    GetTypeHintForScopeOp, BuildBoundMethodInfoBytesOp, GetBuiltinMethodDecoratorOp, MakeBoundMethodOp>;
static_assert(Ops::size() == 39);

// The engine's location memo, read by name; None without an engine.
PyObject* EngineLocCache(PyObject* engine) {
  if (engine == Py_None) return Py_NewRef(Py_None);
  kit::Ref loc_cache = kit::Ref::steal(PyObject_GetAttr(engine, kit::Interned<"_fLocCache">()));
  if (!loc_cache || !kit::ExpectType(loc_cache.get(), gSiteMemoType, true, kit::Match::Subclass)) return nullptr;
  return loc_cache.release();
}

int Init(Self* self, PyObject* engine, PyObject* typing_support, PyObject* details_store) {
  if (!CheckArg(engine, gDeducerType, "engine") ||
      !CheckArg(typing_support, gTypingGenericSupportType, "typing_support") ||
      !CheckArg(details_store, gDetailsStoreType, "details_store"))
    return -1;
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals) return -1;
  if (gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0) return -1;
  kit::Ref loc_cache = kit::Ref::steal(EngineLocCache(engine));
  if (!loc_cache) return -1;
  kit::Ref group_cache = kit::Ref::steal(PyObject_CallFunction(
      reinterpret_cast<PyObject*>(gReasonframe.contextAwareCache.type), "si", "OverloadGroupCache", 20000));
  if (!group_cache) return -1;
  kit::Ref def_info_cache = kit::Ref::steal(reinterpret_cast<PyObject*>(gRecencymap.NewMap(10000)));
  if (!def_info_cache) return -1;
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fTypingSupportImpl, Py_NewRef(typing_support));
  kit::Assign(self->fDetailsStore, Py_NewRef(details_store));
  kit::Assign(self->fLocCache, loc_cache.release());
  kit::Assign(self->fOverloadGroupCache, group_cache.release());
  kit::Assign(self->fUnpackedDefInfoCache, def_info_cache.release());
  return 0;
}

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
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.applyreason.CCallableSupport",
                     .methods = Ops::Methods(),
                     .init = kit::Def<"__init__", Init, "engine", "typing_support", "details_store">::Init(),
                     .vtable = &gVTable,
                     .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gCallableSupportType = Cls::type;
  return true;
}

}  // namespace applyreason
