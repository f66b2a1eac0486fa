// _CSerializedRecordStore: the serialized records of all files in order of
// use, the per-file queues of records to write, the parked records, and the
// store's database traffic.
//
// Set-up seam: the class is made over CDestroyable with its fields and the
// base part of its table; its operations are to come.
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/store.h"

namespace nestfacts {
namespace {

using Self = SerializedRecordStoreObject;
SerializedRecordStoreVTable gVTable{};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using StoreFields = kit::Fields<
    Self,  //
    kit::Field<"fMaxRecordCount", &Self::fMaxRecordCount, kit::kReadOnly>,
    kit::Field<"fMaxForAllScopeRead", &Self::fMaxForAllScopeRead, kit::kReadOnly>,
    kit::Field<"_fInfoCache", &Self::_fInfoCache, kRead>,
    kit::Field<"_fRecordsByForScope", &Self::_fRecordsByForScope, kRead>,
    kit::Field<"_fToWriteByLoc", &Self::_fToWriteByLoc, kRead>,
    kit::Field<"_fTrimmedToWriteRecordsForScope", &Self::_fTrimmedToWriteRecordsForScope, kRead>,
    kit::Field<"_fTrimmedTransientRecordsForScope", &Self::_fTrimmedTransientRecordsForScope, kRead>,
    kit::Field<"_fToWriteRecordCount", &Self::_fToWriteRecordCount, kit::kReadOnly>,
    kit::Field<"_fMaybeDiscardLocs", &Self::_fMaybeDiscardLocs, kRead>,
    kit::Field<"_fScheduledIdleToMaybeDiscardLocs", &Self::_fScheduledIdleToMaybeDiscardLocs, kRead>>;
using Store = kit::Class<Self, StoreFields>;

}  // namespace

bool MakeSerializedRecordStoreClass(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  if (!Store::Make(m, {.name = "duderuro.nestfacts._CSerializedRecordStore",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .vtable = &gVTable,
                       .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gSerializedRecordStoreType = Store::type;
  return true;
}

bool AddSerializedRecordStoreBody(PyObject*) { return true; }

}  // namespace nestfacts
