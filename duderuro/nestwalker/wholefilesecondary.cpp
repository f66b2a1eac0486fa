// CWholeFileSecondaryScanner: the secondary scan of every scope of one file.
// The class and its table are made here; the operations' bodies come later
// and raise NotImplementedError until then.
#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

// Builds the type for a file's secondary scan on top of gScannerBaseType, with Ops as the single
// source of its C++ slots and Python methods. MakeWholeFileSecondaryScanner has to run after the
// base scanner is set up, because it starts from the base's table and names the base's type as its
// parent.
PyTypeObject* gWholeFileSecondaryScannerType = nullptr;

namespace {

using Self = WholeFileSecondaryScannerObject;
using VT = WholeFileSecondaryScannerVTable;

VT gVTable{};

using Ops =
    kit::Operations<destroyable::Lookup<&gWholeFileSecondaryScannerType>,
                    kit::Override<ScanOp, kNotYet<&ScannerVTable::Scan>>,
                    Later<"_CWholeFileSecondaryScanner__ScanOneScope", &VT::ScanOneScope_, "scope_name", "end_time">,
                    Later<"FilterNeedsScan", &VT::FilterNeedsScan, "needs_scan">>;

using Fields =
    kit::Fields<Self, kit::Field<"_fActiveNestWalker", &Self::_fActiveNestWalker, kit::kHidden | kit::kVisited>,
                kit::Field<"fToScan", &Self::fToScan, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fToScanSet", &Self::fToScanSet, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fScanCompletedCount", &Self::fScanCompletedCount, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fSharedObjects", &Self::_fSharedObjects, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fDiskMTime", &Self::fDiskMTime, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fIncompleteCount", &Self::fIncompleteCount, kit::kReadOnly>>;
using Scanner = kit::Class<Self, Fields>;

}  // namespace

// Returns true only once the type is made and published. A caller that gets false must not use
// gWholeFileSecondaryScannerType.
bool MakeWholeFileSecondaryScanner(PyObject* m) {
  kit::Inherit<ScannerBaseVTable>(gVTable, gScannerBaseVTable);
  // Replaces the inherited Scan and fills the slots this class adds, ScanOneScope_ and
  // FilterNeedsScan. A new slot in VT needs its entry in Ops, or it stays null.
  Ops::Fill(gVTable);
  if (!Scanner::Make(m, {.name = "duderuro.nestwalker.CWholeFileSecondaryScanner",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = Ops::Methods(),
                         .init = InitNotYet,
                         .vtable = &gVTable,
                         .base = reinterpret_cast<PyObject*>(gScannerBaseType)}))
    return false;
  gWholeFileSecondaryScannerType = Scanner::type;
  return true;
}

}  // namespace nestwalker
