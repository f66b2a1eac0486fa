// CInfoCacheImpl: the info cache of the system: construction, outside
// events, merged records, storing scan results, change signals, database
// writes, idle work, clearing and trimming.
//
// Set-up seam: the class is made over CInfoCache with its fields and its
// table (CInfoCache's entries copied); its operations are to come.
#include "duderuro/nestfacts/infocacheimpl.h"
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using Self = InfoCacheImplObject;
InfoCacheImplVTable gVTable{};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using ImplFields = kit::Fields<
    Self,  //
    kit::Field<"fScanNames", &Self::fScanNames, kRead>, kit::Field<"fLocCache", &Self::fLocCache, kRead>,
    kit::Field<"_fMaxForAllScopeRead", &Self::_fMaxForAllScopeRead, kit::kReadOnly>,
    kit::Field<"_fAnaMgr", &Self::_fAnaMgr, kRead>, kit::Field<"fSavableMgr", &Self::fSavableMgr, kRead>,
    kit::Field<"fCacheMgr", &Self::fCacheMgr, kRead>, kit::Field<"_fPerFileDict", &Self::_fPerFileDict, kRead>,
    kit::Field<"_fCrossFileData", &Self::_fCrossFileData, kRead>,
    kit::Field<"_fSerializedStore", &Self::_fSerializedStore, kRead>,
    kit::Field<"_fMergedInfoCache", &Self::_fMergedInfoCache, kRead>,
    kit::Field<"_CInfoCacheImpl__fSecondaryFiles", &Self::fSecondaryFiles_, kRead>,
    kit::Field<"_fReverseSecondaryFiles", &Self::_fReverseSecondaryFiles, kRead>,
    kit::Field<"_CInfoCacheImpl__fIdleCallbackTag", &Self::fIdleCallbackTag_, kRead>,
    kit::Field<"_fTimeoutForWriteToDatabase", &Self::_fTimeoutForWriteToDatabase, kRead>,
    kit::Field<"fInfoSerializer", &Self::fInfoSerializer, kRead>, kit::Field<"fLog", &Self::fLog, kRead>>;
using Impl = kit::Class<Self, ImplFields>;

}  // namespace

bool MakeInfoCacheImplClass(PyObject* m) {
  kit::Inherit<InfoCacheVTable>(gVTable, *kit::GetVTable<InfoCacheVTable>(gInfoCacheType));
  if (!Impl::Make(m, {.name = "duderuro.nestfacts.CInfoCacheImpl",
                      .flags = Py_TPFLAGS_BASETYPE,
                      .vtable = &gVTable,
                      .base = reinterpret_cast<PyObject*>(gInfoCacheType)}))
    return false;
  gInfoCacheImplType = Impl::type;
  return true;
}

bool AddInfoCacheImplBody(PyObject*) { return true; }

}  // namespace nestfacts
