// CInfoCacheImpl: the info cache of the system: construction, outside
// events, merged records, storing scan results, change signals, database
// writes, idle work, clearing and trimming.
//
// Set-up seam: the class is made over CInfoCache with its fields and its
// table (CInfoCache's entries copied); its operations are to come.
#include <utility>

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

// The class constants, and _CB_OnIdle replaced by its form wrapped with
// invoketools.log_exceptions(False).
bool AddInfoCacheImplBody(PyObject*) {
  auto* cls = reinterpret_cast<PyObject*>(gInfoCacheImplType);
  const std::pair<const char*, long> counts[] = {{"kMergedInfoTrimCount", 2000},
                                                 {"kSerializeRecordScopeTrimCount", 2000},
                                                 {"kCrossDataScopeTrimCount", 2000},
                                                 {"kMaxForAllScopeRead", 50}};
  for (const auto& [name, value] : counts) {
    kit::Ref v = kit::Ref::steal(PyLong_FromLong(value));
    if (!v || PyObject_SetAttrString(cls, name, v.get()) < 0) return false;
  }
  kit::Ref signals = kit::Ref::steal(Py_BuildValue("[ss]", "scopes-modified", "needs-scan-added"));
  if (!signals || PyObject_SetAttrString(cls, "kSignals", signals.get()) < 0) return false;
  PyObject* handler = PyDict_GetItemString(gInfoCacheImplType->tp_dict, "_CB_OnIdle");
  if (!handler) return true;
  kit::Ref wrapped = kit::Ref::steal(PyObject_CallOneArg(gLogExceptionsWrapper, handler));
  return wrapped && PyObject_SetAttrString(cls, "_CB_OnIdle", wrapped.get()) == 0;
}

}  // namespace nestfacts
