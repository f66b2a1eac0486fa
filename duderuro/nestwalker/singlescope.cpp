// CSingleScopePrimaryScanner: the primary scan of one scope. The class and
// its table are made here; the operations' bodies come later and raise
// NotImplementedError until then.
#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

// Gives one scanner class two ways in: a table of C++ slots and a set of Python methods, both
// drawn from the same list, Ops. Ops::Fill turns that list into slots of gVTable, and Ops::Methods
// turns it into the type's methods. MakeSingleScopePrimaryScanner lays down the base scanner's
// slots, puts this class's own over them, makes the type as a subclass of gScannerBaseType and
// then publishes it in this pointer. The base type and its table must be ready before that call.
PyTypeObject* gSingleScopePrimaryScannerType = nullptr;

namespace {

using Self = SingleScopePrimaryScannerObject;
using VT = SingleScopePrimaryScannerVTable;

// Has static storage because the type is given the table's address and still needs it after
// MakeSingleScopePrimaryScanner has returned. The slots start out null and get their values from
// Inherit and Fill. The unnamed namespace lets each scanner have a table of this name without a
// clash.
VT gVTable{};

using Ops = kit::Operations<
    destroyable::Lookup<&gSingleScopePrimaryScannerType>, kit::Override<ScanOp, kNotYet<&ScannerVTable::Scan>>,
    Later<"_CSingleScopePrimaryScanner__GetAnalysis", &VT::GetAnalysis_, "end_time">,
    Later<"_CB_LogicalCacheModified", &VT::CBLogicalCacheModified, "lline_cache", "delta">,
    Later<"_CSingleScopePrimaryScanner__GetScopeDef", &VT::GetScopeDef_, "end_time">,
    Later<"_FindDecoratorLogicals", &VT::FindDecoratorLogicals>, Later<"_GetBody", &VT::GetBody, "end_time">,
    Later<"_GetBodyOfNamedScope", &VT::GetBodyOfNamedScope, "scope_name">,
    Later<"_CSingleScopePrimaryScanner__ScanDefiningScopeDef", &VT::ScanDefiningScopeDef_, "end_time">,
    Later<"_CSingleScopePrimaryScanner__ProcessSingleInfoStr", &VT::ProcessSingleInfoStr_, "name", "ibytes",
          "logical_i_bytes">,
    Later<"_GetInstAttribName", &VT::GetInstAttribName, "name">,
    Later<"_CSingleScopePrimaryScanner__AddPerName", &VT::AddPerName_, "name_dict", "name", "ibytes">,
    Later<"_CSingleScopePrimaryScanner__FinalizeNameDict", &VT::FinalizeNameDict_, "name_dict", "first_set",
          "first_get", "first_type_hint_set">,
    Later<"_TryAnalyzeSingleLogical", &VT::TryAnalyzeSingleLogical, "logical">,
    Later<"_CSingleScopePrimaryScanner__ScanBodyLogicals", &VT::ScanBodyLogicals_, "end_time">,
    Later<"_UpdateSimpleConditional", &VT::UpdateSimpleConditional, "logical">,
    Later<"_IsSimpleConditionParsable", &VT::IsSimpleConditionParsable, "tok_list">,
    Later<"_IsSimpleCondition", &VT::IsSimpleCondition, "tok_list">,
    Later<"_ScanSingleScopeDefInBody", &VT::ScanSingleScopeDefInBody, "logical", "logical_i">,
    Later<"_GetFirstLogicalFromBodyOfLogical", &VT::GetFirstLogicalFromBodyOfLogical, "logical">,
    Later<"_GetInfoBytesForScopeDef", &VT::GetInfoBytesForScopeDef, "logical", "full_name", "in_cls",
          "decorator_logicals", "body0">,
    Later<"_GetFunctionDefArgsDeclWithHints", &VT::GetFunctionDefArgsDeclWithHints, "tok_seq", "lpar_i", "rpar_i",
          "hint_dict">,
    Later<"_GetHintsFromFunctionDef", &VT::GetHintsFromFunctionDef, "logical", "body0">,
    Later<"_GetScopeDefInfoBytes", &VT::GetScopeDefInfoBytes>,
    Later<"_RewriteCommentInfo", &VT::RewriteCommentInfo, "logical", "name", "istr">,
    Later<"_RewriteCommentInfoForMethod", &VT::RewriteCommentInfoForMethod, "logical", "name", "istr">,
    Later<"_AddStandardModuleNames", &VT::AddStandardModuleNames>,
    Later<"_AddToFirstDict", &VT::AddToFirstDict, "name", "first_dict">,
    Later<"_FindDecoratorDottedName", &VT::FindDecoratorDottedName, "logical">,
    Later<"SaveToInfoCache", &VT::SaveToInfoCache, "can_write=False">>;

using Fields = kit::Fields<
    Self, kit::Field<"fScopeDef", &Self::fScopeDef, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fContainingClassDef", &Self::fContainingClassDef, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fFileDoesntExist", &Self::fFileDoesntExist, kit::kReadOnly>,
    kit::Field<"fInfo", &Self::fInfo, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fInSimpleConditional", &Self::_fInSimpleConditional, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fPerFileInfo", &Self::fPerFileInfo, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fInfoCache", &Self::fInfoCache, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fAnalysis", &Self::fAnalysis_, kit::kHidden | kit::kVisited>,
    kit::Field<"fBody", &Self::fBody, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fDecoratorLogicals", &Self::fDecoratorLogicals, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fIsAsyncDef", &Self::fIsAsyncDef, kit::kReadOnly>,
    kit::Field<"_CSingleScopePrimaryScanner__fNotParsedCount", &Self::fNotParsedCount_, kit::kHidden>,
    kit::Field<"fEntireScopeScanned", &Self::fEntireScopeScanned, kit::kReadOnly>,
    kit::Field<"_CSingleScopePrimaryScanner__fSelfDotName", &Self::fSelfDotName_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fLogicalIndex", &Self::fLogicalIndex_, kit::kHidden>,
    kit::Field<"_CSingleScopePrimaryScanner__fTypeEquivs", &Self::fTypeEquivs_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fInstTypeEquivs", &Self::fInstTypeEquivs_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fDomains", &Self::fDomains_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fBodyLogicalsScanned", &Self::fBodyLogicalsScanned_, kit::kHidden>,
    kit::Field<"_CSingleScopePrimaryScanner__fScopeDefScanned", &Self::fScopeDefScanned_, kit::kHidden>,
    kit::Field<"_CSingleScopePrimaryScanner__fFirstNameSet", &Self::fFirstNameSet_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fFirstNameGet", &Self::fFirstNameGet_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fFirstAttribSet", &Self::fFirstAttribSet_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fFirstTypeHintSet", &Self::fFirstTypeHintSet_,
               kit::kHidden | kit::kVisited>,
    kit::Field<"_CSingleScopePrimaryScanner__fInstFirstTypeHintSet", &Self::fInstFirstTypeHintSet_,
               kit::kHidden | kit::kVisited>,
    kit::Field<"_fStackItem", &Self::_fStackItem, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fNotFound", &Self::_fNotFound, kit::kReadOnly>>;
using Scanner = kit::Class<Self, Fields>;

}  // namespace

// Returns false if the type can't be made. gSingleScopePrimaryScannerType then keeps its earlier
// value, which is null on a first call.
bool MakeSingleScopePrimaryScanner(PyObject* m) {
  // Has to run before Fill, since both write the Scan slot: the base's entry goes in here and the
  // ScanOp override in Ops then replaces it. In the opposite order the base's Scan would end up in
  // this class's table.
  kit::Inherit<ScannerBaseVTable>(gVTable, gScannerBaseVTable);
  // Slots that this class adds to the base's, such as GetAnalysis_, get their first value here. An
  // operation added to VT but left out of Ops would keep a null slot, and a C++ call through it
  // would crash.
  Ops::Fill(gVTable);
  // The operation and field names that begin with _CSingleScopePrimaryScanner__ are in Python's
  // mangled form for private names: inside a class called CSingleScopePrimaryScanner,
  // self.__fAnalysis is looked up as _CSingleScopePrimaryScanner__fAnalysis. The prefix has to
  // match the last part of the type name given here, so a rename must change those strings too.
  // Py_TPFLAGS_BASETYPE lets Python classes derive from the type.
  if (!Scanner::Make(m, {.name = "duderuro.nestwalker.CSingleScopePrimaryScanner",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = Ops::Methods(),
                         .init = InitNotYet,
                         .vtable = &gVTable,
                         .base = reinterpret_cast<PyObject*>(gScannerBaseType)}))
    return false;
  // Set last, so a non-null pointer means the type was made. Ops holds the address of this
  // pointer, not its value, which is why the pointer can be named in a template before the type
  // exists.
  gSingleScopePrimaryScannerType = Scanner::type;
  return true;
}

}  // namespace nestwalker
