// _CCrossFileData: the info cache's in-memory index of scope records across
// files: info keys and needs-scan keys by described and scanned file, the
// records in order of use, parked transient records and dependent scans.
//
// The class is made here over CDestroyable with its fields; its operations,
// methods and initialiser are in crossdata.cpp.
#include "duderuro/nestfacts/crossfile.h"
#include "duderuro/nestfacts/crossdata.h"
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using Self = CrossFileDataObject;
CrossFileDataVTable gVTable{};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using CrossFields =
    kit::Fields<Self,  //
                kit::Field<"_fInfoCache", &Self::_fInfoCache, kRead>,
                kit::Field<"_fActiveScopeTrimCount", &Self::_fActiveScopeTrimCount, kit::kReadOnly>,
                kit::Field<"_fAllInfoKeys", &Self::_fAllInfoKeys, kRead>,
                kit::Field<"_fInfoKeysByScannedLoc", &Self::_fInfoKeysByScannedLoc, kRead>,
                kit::Field<"_fInfoKeysByForLoc", &Self::_fInfoKeysByForLoc, kRead>,
                kit::Field<"_fAllNeedsScanInfoKeys", &Self::_fAllNeedsScanInfoKeys, kRead>,
                kit::Field<"_fNeedsScanInfoKeyByScannedLoc", &Self::_fNeedsScanInfoKeyByScannedLoc, kRead>,
                kit::Field<"_fNeedsScanInfoKeyByForLoc", &Self::_fNeedsScanInfoKeyByForLoc, kRead>,
                kit::Field<"_fInfoDictByScope", &Self::_fInfoDictByScope, kRead>,
                kit::Field<"_fDependentScans", &Self::_fDependentScans, kRead>,
                kit::Field<"_fTrimmedTransientInfoDict", &Self::_fTrimmedTransientInfoDict, kRead>>;
using Cross = kit::Class<Self, CrossFields>;

}  // namespace

bool MakeCrossFileDataClass(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  FillCrossFileDataOperations(gVTable);
  if (!Cross::Make(m, {.name = "duderuro.nestfacts._CCrossFileData",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .methods = kCrossFileDataMethods,
                       .init = CrossFileDataInit,
                       .vtable = &gVTable,
                       .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gCrossFileDataType = Cross::type;
  return true;
}

}  // namespace nestfacts
