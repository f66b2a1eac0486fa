// _CSharedObjectsForSecondaryScanners and CSingleScopeSecondaryScanner: what
// secondary scanners share, and the derived-information scan of one scope.
// The classes and the scanner's table are made here; the bodies come later
// and raise NotImplementedError until then.
#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

// Describes two Python extension types as compile-time tables of fields and methods, and creates
// the types when their Make functions are called. One type holds the services that scanners have
// in common; the other, the scanner, keeps a reference to such a holder beside its own scan state.
// The scanner's method names and the slots of its function table come from a single list, so a
// Python call and a direct C++ call share a slot. The scanner base table and base type have to be
// ready before the scanner is made, because both are read at that point.
PyTypeObject* gSharedObjectsType = nullptr;
// Null until the scanner type has been made. The operations list below takes the address of this
// pointer as a template argument, so it can be compiled before there is a type to point to.
PyTypeObject* gSingleScopeSecondaryScannerType = nullptr;

namespace {

using Shared = SharedObjectsObject;

using SharedFields =
    kit::Fields<Shared, kit::Field<"fAnalysisMgr", &Shared::fAnalysisMgr, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fInfoCache", &Shared::fInfoCache, kit::kHidden | kit::kVisited>,
                kit::Field<"fDeducer", &Shared::fDeducer, kit::kHidden | kit::kVisited>,
                kit::Field<"fTypingSupport", &Shared::fTypingSupport, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fDetailsStore", &Shared::fDetailsStore, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fLocCache", &Shared::fLocCache, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fScanFunctionCalls", &Shared::fScanFunctionCalls, kit::kReadOnly>,
                kit::Field<"fDerivedScanName", &Shared::fDerivedScanName, kit::kReadOnly | kit::kVisited>>;
using SharedObjects = kit::Class<Shared, SharedFields>;

using Self = SingleScopeSecondaryScannerObject;
using VT = SingleScopeSecondaryScannerVTable;

// Needs static storage because its address is handed to the type when that is made and must stay
// valid from then on. It starts zeroed and has no usable slots until
// MakeSingleScopeSecondaryScanner has filled it.
VT gVTable{};

using Ops = kit::Operations<
    destroyable::Lookup<&gSingleScopeSecondaryScannerType>, kit::Override<ScanOp, kNotYet<&ScannerVTable::Scan>>,
    Later<"ExpandInfoPairList", &VT::ExpandInfoPairList, "item_list">,
    Later<"_AddDerivedFor", &VT::AddDerivedFor, "loc">,
    Later<"_AddMethodToResolved", &VT::AddMethodToResolved, "loc", "scope_name", "method_name", "resolved", "ctx">,
    Later<"_GetCallables", &VT::GetCallables, "fully_scoped", "ctx">,
    Later<"_CSingleScopeSecondaryScanner__DerivedInfo", &VT::DerivedInfo_, "fully_scoped", "ctx">,
    Later<"_FindNamedTupleClassName", &VT::FindNamedTupleClassName, "hint_info">,
    Later<"_ScanForSetAttr", &VT::ScanForSetAttr, "name", "set_ibytes", "parent_ctx">,
    Later<"_AddDerivedInfoForName", &VT::AddDerivedInfoForName, "derived", "inst", "name", "term">,
    Later<"_ResolveInThisScope", &VT::ResolveInThisScope, "expr_text", "reduce_resolved", "ctx">,
    Later<"_ScanSubscriptTarget", &VT::ScanSubscriptTarget, "name", "compound_ibytes", "parent_ctx">,
    Later<"_MethodWithTypeVariable", &VT::MethodWithTypeVariable, "single_method", "ctx">,
    Later<"_GetInfoBytesForResolvedArgText", &VT::GetInfoBytesForResolvedArgText, "arg_text", "ctx">,
    Later<"_GetInfoBytesForReducedResolved", &VT::GetInfoBytesForReducedResolved, "resolved">,
    Later<"_GetArgInfoBytesList", &VT::GetArgInfoBytesList, "called_ibytes", "ctx">,
    Later<"_ScanCalledNameForArgsUsed", &VT::ScanCalledNameForArgsUsed, "callable_resolved", "arg_text_list", "ctx">,
    Later<"_AddInfoForUsedArgs", &VT::AddInfoForUsedArgs, "derived_list", "arg_ibytes_list", "ctx">,
    Later<"_ScanCalledName", &VT::ScanCalledName, "name", "ibytes", "ctx">,
    Later<"_GetTypevarMethodList", &VT::GetTypevarMethodList, "resolved", "ctx">,
    Later<"_AddInfoForSpecializedGenerics", &VT::AddInfoForSpecializedGenerics, "name", "callable_resolved",
          "arg_ibytes_list", "ctx">,
    Later<"_GetDerivedListForCallables", &VT::GetDerivedListForCallables, "resolved", "ctx">,
    Later<"_ProcessSingleCalledTypevarMethod", &VT::ProcessSingleCalledTypevarMethod, "obj_name", "obj_cls_details",
          "single_method", "arg_ibytes_list", "ctx">,
    Later<"_OneArgMatches", &VT::OneArgMatches, "callable_single", "arg_def", "value_resolved", "ctx">,
    Later<"_GetHintFromResolved", &VT::GetHintFromResolved, "resolved">,
    Later<"_PrefixInfoBytes", &VT::PrefixInfoBytes, "ibytes", "derived">,
    Later<"_AddInfoForGlobal", &VT::AddInfoForGlobal, "name", "ctx">,
    Later<"_AddInfoForNonlocal", &VT::AddInfoForNonlocal, "name", "ctx">,
    Later<"_SaveDerivedInfoDict", &VT::SaveDerivedInfoDict>>;

using Fields = kit::Fields<
    Self, kit::Field<"fPrimaryInfo", &Self::fPrimaryInfo, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fDerivedInfoDict", &Self::fDerivedInfoDict, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fPossibleNamedTupleClasses", &Self::fPossibleNamedTupleClasses, kit::kHidden | kit::kVisited>,
    kit::Field<"_fItemsToScan", &Self::_fItemsToScan, kit::kHidden | kit::kVisited>,
    kit::Field<"_fInterruptedItem", &Self::_fInterruptedItem, kit::kHidden | kit::kVisited>,
    kit::Field<"_fFinalTry", &Self::_fFinalTry, kit::kHidden>,
    kit::Field<"_fSharedObjects", &Self::_fSharedObjects, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fScanningWholeFile", &Self::_fScanningWholeFile, kit::kReadOnly>>;
using Scanner = kit::Class<Self, Fields>;

}  // namespace

// Returns false when the type cannot be made, and gSharedObjectsType then keeps its former value.
// Unlike the scanner, this type has no function table and no methods, just fields and an init.
bool MakeSharedObjects(PyObject* m) {
  if (!SharedObjects::Make(m, {.name = "duderuro.nestwalker._CSharedObjectsForSecondaryScanners",
                               .flags = Py_TPFLAGS_BASETYPE,
                               .init = InitNotYet}))
    return false;
  // Published after Make has succeeded, so other code never finds a half-made type behind the
  // global.
  gSharedObjectsType = SharedObjects::type;
  return true;
}

// The steps run in a fixed order: inherit the base slots, lay this class's slots over them, make
// the type with the finished table, then publish it. A false return means the type was not made
// and the global was left alone.
bool MakeSingleScopeSecondaryScanner(PyObject* m) {
  // Inherited slots go in first. Run after Fill, this step would put the base class's entries back
  // over this class's own, the Scan override among them.
  kit::Inherit<ScannerBaseVTable>(gVTable, gScannerBaseVTable);
  Ops::Fill(gVTable);
  // Py_TPFLAGS_BASETYPE lets Python classes derive from the scanner, which
  // ScanCalledNameForArgsUsed relies on when it looks for a hook defined by a subclass. The base
  // pointer is read here by value, so it must already be set.
  if (!Scanner::Make(m, {.name = "duderuro.nestwalker.CSingleScopeSecondaryScanner",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = Ops::Methods(),
                         .init = InitNotYet,
                         .vtable = &gVTable,
                         .base = reinterpret_cast<PyObject*>(gScannerBaseType)}))
    return false;
  gSingleScopeSecondaryScannerType = Scanner::type;
  return true;
}

}  // namespace nestwalker
