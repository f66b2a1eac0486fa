// CInfoCache: the abstract info cache (its eight operations raise
// NotImplementedError), and the module functions of the info cache's
// change dicts, needs-scan sets and critical log.
//
// Set-up seam: the class is made over CDestroyable with its table; its
// initialiser, signals and the module functions are to come.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using VT = InfoCacheVTable;

VT gVTable{};

using InfoFields = kit::Fields<InfoCacheObject>;
using Info = kit::Class<InfoCacheObject, InfoFields>;

}  // namespace

bool MakeInfoCacheClass(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  gVTable.GetDiskMTime = NotImplemented<decltype(VT::GetDiskMTime)>();
  gVTable.AddNestFacts = NotImplemented<decltype(VT::AddNestFacts)>();
  gVTable.AddNestFactsListForSingleScan = NotImplemented<decltype(VT::AddNestFactsListForSingleScan)>();
  gVTable.GetDiskModTimeUsed = NotImplemented<decltype(VT::GetDiskModTimeUsed)>();
  gVTable.GetNestFacts = NotImplemented<decltype(VT::GetNestFacts)>();
  gVTable.WriteToDatabase = NotImplemented<decltype(VT::WriteToDatabase)>();
  gVTable.FinishedWithScans = NotImplemented<decltype(VT::FinishedWithScans)>();
  gVTable.Trim = NotImplemented<decltype(VT::Trim)>();
  if (!Info::Make(m, {.name = "duderuro.nestfacts.CInfoCache",
                      .flags = Py_TPFLAGS_BASETYPE,
                      .vtable = &gVTable,
                      .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gInfoCacheType = Info::type;
  return true;
}

bool AddInfoCacheBody(PyObject*) { return true; }
bool AddInfoCacheFunctions(PyObject*) { return true; }

}  // namespace nestfacts
