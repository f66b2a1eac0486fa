// _CPerFileInfo: what the primary scans of one file share. The class and its
// table are made here; the operations' bodies come later and raise
// NotImplementedError until then.
#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

PyTypeObject* gPerFileInfoType = nullptr;

namespace {

using Self = PerFileInfoObject;
using VT = PerFileInfoVTable;

VT gVTable{};

struct ActiveEditLinenoOp : Later<"GetActiveEditLineno", &VT::GetActiveEditLineno> {
  static constexpr Py_ssize_t kError = -2;
};

using Ops =
    kit::Operations<destroyable::Lookup<&gPerFileInfoType>, Later<"GetAnalysis", &VT::GetAnalysis>, ActiveEditLinenoOp,
                    Later<"_CB_ActiveEditLinenoChanged", &VT::CBActiveEditLinenoChanged, "ana", "lineno">>;

using Fields =
    kit::Fields<Self, kit::Field<"fLocation", &Self::fLocation, kit::kHidden | kit::kVisited>,
                kit::Field<"fInfoCache", &Self::fInfoCache, kit::kHidden | kit::kVisited>,
                kit::Field<"fAstAnalyzer", &Self::fAstAnalyzer, kit::kHidden | kit::kVisited>,
                kit::Field<"fPGenAnalyzer", &Self::fPGenAnalyzer, kit::kHidden | kit::kVisited>,
                kit::Field<"fPrimaryScanName", &Self::fPrimaryScanName, kit::kHidden | kit::kVisited>,
                kit::Field<"fSuiteStash", &Self::fSuiteStash, kit::kHidden | kit::kVisited>,
                kit::Field<"_fAnalysis", &Self::_fAnalysis, kit::kHidden | kit::kVisited>,
                kit::Field<"_fAttemptedToGetAnalysis", &Self::_fAttemptedToGetAnalysis, kit::kHidden>,
                kit::Field<"_fConnectedToActiveLinenoSignal", &Self::_fConnectedToActiveLinenoSignal, kit::kHidden>,
                kit::Field<"_fActiveEditLineno", &Self::_fActiveEditLineno, kit::kHidden>,
                kit::Field<"fMatchedDiskMTime", &Self::fMatchedDiskMTime, kit::kHidden | kit::kVisited>,
                kit::Field<"fIncompleteScopeSet", &Self::fIncompleteScopeSet, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fPyiFile", &Self::fPyiFile, kit::kReadOnly>,
                kit::Field<"fPy3Grammar", &Self::fPy3Grammar, kit::kReadOnly>>;
using PerFileInfo = kit::Class<Self, Fields>;

}  // namespace

bool MakePerFileInfo(PyObject* m) {
  kit::Inherit<DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  Ops::Fill(gVTable);
  if (!PerFileInfo::Make(m, {.name = "duderuro.nestwalker._CPerFileInfo",
                             .flags = Py_TPFLAGS_BASETYPE,
                             .methods = Ops::Methods(),
                             .init = InitNotYet,
                             .vtable = &gVTable,
                             .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gPerFileInfoType = PerFileInfo::type;
  return true;
}

}  // namespace nestwalker
