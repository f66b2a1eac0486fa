// _CSharedObjectsForSecondaryScanners and CSingleScopeSecondaryScanner: what
// secondary scanners share, and the derived-information scan of one scope.
// The classes and the scanner's table are made here, the bodies of the
// operations in the other files of this folder.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"
#include "trelbase/destroyable/overrides.h"

namespace nestwalker {

// Null until MakeSharedObjects has succeeded. The scanner's Init checks its shared_objects
// argument against this class and calls it to build a holder when that argument is None, and
// Shared() tests the stored holder against it, so it has to be set before the first scanner is
// constructed.
PyTypeObject* gSharedObjectsType = nullptr;
// Init compares the exact type of a new object with this pointer. Only an instance of the native
// class itself, with more than 4096 items, has its compound values expanded as the loop reaches
// them. An instance of a subclass has its whole list put through ExpandInfoPairList at
// construction, whatever its length.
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
namespace ss = secondaryscan;

// Zero-initialized, so its entries are null until MakeScannerClass has been given the table. The
// scan bodies reach one another through Table(self) and not by direct calls, as HandleItem does
// for ScanCalledName.
VT gVTable{};

// HandleItem runs this for an item of kind 'n' whose name has a dot outside brackets: "a.b" gives
// position 1 and is scanned, "x" gives -1 and is passed over. The result is 1 for timed out, 0 for
// not, and -1 with an error set.
struct SetAttrOp
    : kit::Op<"_ScanForSetAttr", &VT::ScanForSetAttr, ss::ScanForSetAttr, "name", "set_ibytes", "parent_ctx">,
      kit::ArgClasses<kit::StrArg<0>, kit::BytesArg<1>> {};
// The numbers in ArgClasses are positions in the list of argument names, counted from 0 without
// self. Position 1, inst, is left out, so no class is stated for it. A parameter inserted before
// name or term would shift their numbers too.
struct AddForNameOp
    : kit::Op<"_AddDerivedInfoForName", &VT::AddDerivedInfoForName, ss::AddDerivedInfoForName, "derived", "inst",
              "name", "term">,
      kit::ArgClasses<kit::SubclassArg<0, &gNestfacts.nestFacts.type>, kit::StrArg<2>, kit::BytesArg<3>> {};
struct ResolveOp : kit::Op<"_ResolveInThisScope", &VT::ResolveInThisScope, ss::ResolveInThisScope, "expr_text",
                           "reduce_resolved", "ctx">,
                   kit::ArgClasses<kit::StrArg<0>> {};
struct PrefixOp : kit::Op<"_PrefixInfoBytes", &VT::PrefixInfoBytes, ss::PrefixInfoBytes, "ibytes", "derived">,
                  kit::ArgClasses<kit::BytesArg<0>, kit::SubclassArg<1, &gNestfacts.nestFacts.type>> {};
// Run for items of kind 'G'. It hands back an object, null on error, and has no way to report a
// timeout. HandleItem also leaves `ran` unset for it, so in a run of such cheap items Scan reads
// the clock at the 51st, when count exceeds 50.
struct GlobalOp : kit::Op<"_AddInfoForGlobal", &VT::AddInfoForGlobal, ss::AddInfoForGlobal, "name", "ctx">,
                  kit::ArgClasses<kit::StrArg<0>> {};
// The counterpart for kind 'o', with the same result convention. The kind is the byte after a
// leading colon, so info bytes that are shorter than two bytes or lack the colon count as '!' and
// reach neither handler.
struct NonlocalOp : kit::Op<"_AddInfoForNonlocal", &VT::AddInfoForNonlocal, ss::AddInfoForNonlocal, "name", "ctx">,
                    kit::ArgClasses<kit::StrArg<0>> {};

// Takes the address of the type pointer because the class object is known only at run time, while
// a template argument has to be a constant.
template <std::size_t I>
using Single = kit::SubclassArg<I, &gNamefacts.singleResolvedInfo.type>;
template <std::size_t I>
using Context = ss::ContextArg<I>;

// Reached for an item of any kind while fScanFunctionCalls is set, if the name ends in "]" but not
// in "[]": "d[k]" is scanned, "d[]" is not. An item whose earlier handler timed out does not get
// here.
struct SubscriptOp : kit::Op<"_ScanSubscriptTarget", &VT::ScanSubscriptTarget, ss::ScanSubscriptTarget, "name",
                             "compound_ibytes", "parent_ctx">,
                     kit::ArgClasses<kit::StrArg<0>, kit::BytesArg<1>> {};
struct MethodWithTypeVarOp : kit::Op<"_MethodWithTypeVariable", &VT::MethodWithTypeVariable, ss::MethodWithTypeVariable,
                                     "single_method", "ctx">,
                             kit::ArgClasses<Single<0>> {};
struct TypevarMethodsOp
    : kit::Op<"_GetTypevarMethodList", &VT::GetTypevarMethodList, ss::GetTypevarMethodList, "resolved", "ctx">,
      kit::ArgClasses<kit::SetArg<0>, Context<1>> {};
struct SpecializedOp
    : kit::Op<"_AddInfoForSpecializedGenerics", &VT::AddInfoForSpecializedGenerics, ss::AddInfoForSpecializedGenerics,
              "name", "callable_resolved", "arg_ibytes_list", "ctx">,
      kit::ArgClasses<kit::StrArg<0>, kit::ListArg<1>, kit::ListArg<2>, Context<3>> {};
// Positions 1 and 3, obj_cls_details and arg_ibytes_list, have no class stated here, unlike the
// list at position 2 of _AddInfoForSpecializedGenerics.
struct SingleTypevarMethodOp : kit::Op<"_ProcessSingleCalledTypevarMethod", &VT::ProcessSingleCalledTypevarMethod,
                                       ss::ProcessSingleCalledTypevarMethod, "obj_name", "obj_cls_details",
                                       "single_method", "arg_ibytes_list", "ctx">,
                               kit::ArgClasses<kit::StrArg<0>, Single<2>, Context<4>> {};
struct OneArgOp : kit::Op<"_OneArgMatches", &VT::OneArgMatches, ss::OneArgMatches, "callable_single", "arg_def",
                          "value_resolved", "ctx">,
                  kit::ArgClasses<Single<0>, kit::SubclassArg<1, &ss::gArgTextInfoType>, kit::SetArg<2>, Context<3>> {};
struct HintOp : kit::Op<"_GetHintFromResolved", &VT::GetHintFromResolved, ss::GetHintFromResolved, "resolved">,
                kit::ArgClasses<kit::SetArg<0>> {};

// The types of a call's arguments.
struct ArgTextOp : kit::Op<"_GetInfoBytesForResolvedArgText", &VT::GetInfoBytesForResolvedArgText,
                           ss::GetInfoBytesForResolvedArgText, "arg_text", "ctx">,
                   kit::ArgClasses<kit::StrArg<0>, ss::ContextArg<1>> {};
// Match::Subclass admits classes derived from set. A frozenset is not one of them, since it does
// not derive from set.
struct ReducedOp : kit::Op<"_GetInfoBytesForReducedResolved", &VT::GetInfoBytesForReducedResolved,
                           ss::GetInfoBytesForReducedResolved, "resolved">,
                   kit::ArgClasses<kit::BuiltinArgClass<0, &PySet_Type, kit::Match::Subclass>> {};
struct ArgListOp
    : kit::Op<"_GetArgInfoBytesList", &VT::GetArgInfoBytesList, ss::GetArgInfoBytesList, "called_ibytes", "ctx">,
      kit::ArgClasses<kit::BytesArg<0>, ss::ContextArg<1>> {};

// The call items: the callables and the scopes that receive argument types.
struct CalledNameOp : kit::Op<"_ScanCalledName", &VT::ScanCalledName, ss::ScanCalledName, "name", "ibytes", "ctx">,
                      kit::ArgClasses<kit::StrArg<0>, kit::BytesArg<1>, ss::ContextArg<2>> {};
struct CallablesOp : kit::Op<"_GetCallables", &VT::GetCallables, ss::GetCallables, "fully_scoped", "ctx">,
                     kit::ArgClasses<kit::SubclassArg<0, &gNamefacts.fullyScopedName.type>, ss::ContextArg<1>> {};
// Only resolved and ctx have a class stated; loc, scope_name and method_name are left open.
struct AddMethodOp : kit::Op<"_AddMethodToResolved", &VT::AddMethodToResolved, ss::AddMethodToResolved, "loc",
                             "scope_name", "method_name", "resolved", "ctx">,
                     kit::ArgClasses<kit::BuiltinArgClass<3, &PySet_Type, kit::Match::Subclass>, ss::ContextArg<4>> {};
struct DerivedListOp : kit::Op<"_GetDerivedListForCallables", &VT::GetDerivedListForCallables,
                               ss::GetDerivedListForCallables, "resolved", "ctx">,
                       kit::ArgClasses<ss::ContextArg<1>> {};
// The one operation struct here without an ArgClasses base, so the declaration states no class for
// any of its three arguments.
struct UsedArgsOp : kit::Op<"_AddInfoForUsedArgs", &VT::AddInfoForUsedArgs, ss::AddInfoForUsedArgs, "derived_list",
                            "arg_ibytes_list", "ctx"> {};
struct NamedTupleOp
    : kit::Op<"_FindNamedTupleClassName", &VT::FindNamedTupleClassName, ss::FindNamedTupleClassName, "hint_info">,
      kit::ArgClasses<kit::SubclassArg<0, &gNamefacts.singleResolvedInfo.type>> {};
struct ArgsUsedOp : kit::Op<"_ScanCalledNameForArgsUsed", &VT::ScanCalledNameForArgsUsed, ss::ScanCalledNameForArgsUsed,
                            "callable_resolved", "arg_text_list", "ctx">,
                    kit::ArgClasses<ss::ContextArg<2>> {};

using Ops = kit::Operations<
    destroyable::Lookup<&gSingleScopeSecondaryScannerType>, kit::Override<ScanOp, ss::Scan>,
    kit::Op<"ExpandInfoPairList", &VT::ExpandInfoPairList, ss::ExpandInfoPairList, "item_list">,
    kit::Op<"_AddDerivedFor", &VT::AddDerivedFor, ss::AddDerivedFor, "loc">, AddMethodOp, CallablesOp,
    kit::Op<"_CSingleScopeSecondaryScanner__DerivedInfo", &VT::DerivedInfo_, ss::DerivedInfo, "fully_scoped", "ctx">,
    NamedTupleOp, SetAttrOp, AddForNameOp, ResolveOp, SubscriptOp, MethodWithTypeVarOp, ArgTextOp, ReducedOp, ArgListOp,
    ArgsUsedOp, UsedArgsOp, CalledNameOp, TypevarMethodsOp, SpecializedOp, DerivedListOp, SingleTypevarMethodOp,
    OneArgOp, HintOp, PrefixOp, GlobalOp, NonlocalOp,
    kit::Doc<kit::Op<"_SaveDerivedInfoDict", &VT::SaveDerivedInfoDict, ss::SaveDerivedInfoDict>,
             "Save everything in fDerivedInfoDict to the info cache">>;

using Fields = kit::Fields<
    Self, kit::Field<"fPrimaryInfo", &Self::fPrimaryInfo, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fDerivedInfoDict", &Self::fDerivedInfoDict, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fPossibleNamedTupleClasses", &Self::fPossibleNamedTupleClasses, kit::kHidden | kit::kVisited>,
    kit::Field<"_fItemsToScan", &Self::_fItemsToScan, kit::kHidden | kit::kVisited>,
    kit::Field<"_fInterruptedItem", &Self::_fInterruptedItem, kit::kHidden | kit::kVisited>,
    kit::Field<"_fFinalTry", &Self::_fFinalTry, kit::kHidden>,
    kit::Field<"_fSharedObjects", &Self::_fSharedObjects, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fScanningWholeFile", &Self::_fScanningWholeFile, kit::kReadOnly>,
    kit::Field<"_fUnexpanded", &Self::_fUnexpanded, kit::kHidden>,
    kit::Field<"_fUnpairedNames", &Self::_fUnpairedNames, kit::kHidden | kit::kVisited>,
    kit::Field<"_fUnpairedInfos", &Self::_fUnpairedInfos, kit::kHidden | kit::kVisited>>;
using Scanner = kit::Class<Self, Fields>;

}  // namespace

bool MakeSharedObjects(PyObject* m) {
  // Py_TPFLAGS_BASETYPE lets Python code subclass the holder, which fits the subclass matches in
  // Init and Shared(). InitShared looks up everything before it assigns the first field, so a
  // failed lookup leaves the fields untouched.
  if (!SharedObjects::Make(
          m, {.name = "duderuro.nestwalker._CSharedObjectsForSecondaryScanners",
              .flags = Py_TPFLAGS_BASETYPE,
              .init = kit::Def<"_CSharedObjectsForSecondaryScanners", ss::InitShared, "ana_mgr">::Init()}))
    return false;
  // Published only after Make has succeeded; on failure the pointer keeps its old value and the
  // caller gets false.
  gSharedObjectsType = SharedObjects::type;
  return true;
}

bool MakeSingleScopeSecondaryScanner(PyObject* m) {
  // The last three arguments may be omitted and then count as None, None and False. When
  // shared_objects is given, ana_mgr is not used, because the manager comes with the holder.
  return MakeScannerClass<Scanner, Ops>(m, "duderuro.nestwalker.CSingleScopeSecondaryScanner", gVTable,
                                        &gSingleScopeSecondaryScannerType,
                                        kit::Def<"CSingleScopeSecondaryScanner", ss::Init, "primary_info", "log",
                                                 "shared_objects", "ana_mgr", "scanning_whole_file">::Init());
}

namespace {

// Has static storage because the function objects Python creates keep pointers into this table.
// ParentScope cuts at the last dot: "a.b.c" gives "a.b", "a" gives an empty string, and an empty
// name gives None.
PyMethodDef kFunctions[] = {
    kit::Def<"ParentScope", ss::ParentScope, "name">::Function(),
    kit::kEnd,
};

}  // namespace

bool AddSecondaryScanFunctions(PyObject* m) {
  // The generics classes are bound only once the functions have been added; if adding them fails,
  // its Python error stays set and false is returned.
  return PyModule_AddFunctions(m, kFunctions) == 0 && ss::BindGenericsClasses(m);
}

}  // namespace nestwalker
