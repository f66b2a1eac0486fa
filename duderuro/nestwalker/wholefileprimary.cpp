// CWholeFilePrimaryScanner: the primary scan of every scope of one file. The
// class and its table are made here; the operations' bodies come later and
// raise NotImplementedError until then.
#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

// Sets up the file-level counterpart of a scanner type: one list of operations supplies both the
// C++ slots in gVTable and the Python methods. MakeWholeFilePrimaryScanner fills the table from
// the base scanner and then from Ops, makes the type on gScannerBaseType and stores it here. It
// relies on the base type and the base table having been set up earlier.
PyTypeObject* gWholeFilePrimaryScannerType = nullptr;

namespace {

using Self = WholeFilePrimaryScannerObject;
using VT = WholeFilePrimaryScannerVTable;

// Must outlive the type, which is handed its address, so it can't be a local of the function that
// fills it.
VT gVTable{};

using Ops = kit::Operations<
    destroyable::Lookup<&gWholeFilePrimaryScannerType>, kit::Override<ScanOp, kNotYet<&ScannerVTable::Scan>>,
    Later<"_CWholeFilePrimaryScanner__PrepareLogicalList", &VT::PrepareLogicalList_, "end_time">,
    Later<"_CWholeFilePrimaryScanner__GetLogicalCache", &VT::GetLogicalCache_>,
    Later<"_CB_LogicalCacheModified", &VT::CBLogicalCacheModified, "lline_cache", "delta">,
    Later<"AbandonScan", &VT::AbandonScan>, Later<"GetMatchedDiskMTime", &VT::GetMatchedDiskMTime>,
    Later<"_CWholeFilePrimaryScanner__GetClsItemOfLeafMethod", &VT::GetClsItemOfLeafMethod_, "method_def">,
    Later<"_IsScopeDefForClsName", &VT::IsScopeDefForClsName, "scope_def", "maybe_cls_name">,
    Later<"_ScanCompletedScopes", &VT::ScanCompletedScopes, "end_time">,
    Later<"_ScanSingleStackItem", &VT::ScanSingleStackItem, "item", "end_time">>;

using Fields = kit::Fields<
    Self, kit::Field<"fPerFileInfo", &Self::fPerFileInfo, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fScanAbandoned", &Self::fScanAbandoned, kit::kReadOnly>,
    kit::Field<"fReady", &Self::fReady, kit::kReadOnly>,
    kit::Field<"_CWholeFilePrimaryScanner__fLogicalCache", &Self::fLogicalCache_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CWholeFilePrimaryScanner__fDestroyLogicalCache", &Self::fDestroyLogicalCache_, kit::kHidden>,
    kit::Field<"_CWholeFilePrimaryScanner__fAnalysis", &Self::fAnalysis_, kit::kHidden | kit::kVisited>,
    kit::Field<"_fBodyFinder", &Self::_fBodyFinder, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_CWholeFilePrimaryScanner__fUpdateFromCacheCalled", &Self::fUpdateFromCacheCalled_, kit::kHidden>,
    kit::Field<"_fAllScopeNames", &Self::_fAllScopeNames, kit::kReadOnly | kit::kVisited>>;
using Scanner = kit::Class<Self, Fields>;

}  // namespace

bool MakeWholeFilePrimaryScanner(PyObject* m) {
  // The base's slots go in first so that the entries in Ops win. Scan is in both, and swapping
  // these two calls would bring the base's version back.
  kit::Inherit<ScannerBaseVTable>(gVTable, gScannerBaseVTable);
  Ops::Fill(gVTable);
  // The type's name and the _CWholeFilePrimaryScanner__ prefix in Ops and Fields belong together:
  // Python code in a class of that name finds self.__fAnalysis only under the prefixed name.
  if (!Scanner::Make(m, {.name = "duderuro.nestwalker.CWholeFilePrimaryScanner",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = Ops::Methods(),
                         .init = InitNotYet,
                         .vtable = &gVTable,
                         .base = reinterpret_cast<PyObject*>(gScannerBaseType)}))
    return false;
  // Reached only when Make succeeded; after a failure the pointer isn't touched.
  gWholeFilePrimaryScannerType = Scanner::type;
  return true;
}

}  // namespace nestwalker
