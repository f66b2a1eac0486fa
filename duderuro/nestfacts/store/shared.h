// What the sources of _CSerializedRecordStore share: small helpers over the
// store, its info cache and its records, and the operations each file
// defines (named after their slots).
#pragma once

#include <initializer_list>

#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/perfile.h"
#include "duderuro/nestfacts/store.h"

namespace nestfacts::store {

using kit::Attr;
using kit::CallMethod;
using kit::Ref;
using Self = SerializedRecordStoreObject;

inline const SerializedRecordStoreVTable* VT(Self* self) { return VTableOf(self); }

// The truth of a new reference; -1 when it is null.
inline int TruthOf(const Ref& r) { return r ? PyObject_IsTrue(r.get()) : -1; }

// An error that ends the operation: null, -1 or false with the exception set.
inline PyObject* Fail(PyObject* type, const char* text) {
  PyErr_SetString(type, text);
  return nullptr;
}

inline bool CheckKey(PyObject* key) { return kit::ExpectType(key, gKeyType, "CNestFactsKey"); }
inline bool CheckRecord(PyObject* record) {
  return kit::ExpectType(record, gSerializedRecordType, "_CSerializedRecord");
}

inline PerFileEntryObject* AsPerFile(PyObject* o) {
  return kit::ExpectType(o, gPerFileEntryType, "_CPerFileEntry") ? reinterpret_cast<PerFileEntryObject*>(o) : nullptr;
}

inline PerFileEntryObject* AsPerFileUnchecked(PyObject* o) { return reinterpret_cast<PerFileEntryObject*>(o); }

inline SerializedRecordObject* AsRecord(PyObject* o) { return reinterpret_cast<SerializedRecordObject*>(o); }

inline int RecordIsEquivalent(SerializedRecordObject* rec, PyObject* other) {
  return rec->vtab->IsEquivalent(rec, other);
}

inline int RecordIsTransient(SerializedRecordObject* rec) { return rec->vtab->IsTransient(rec); }

inline NestFactsSerializerObject* Serializer(Self* self, Ref& hold) {
  return InfoCacheSerializer(self->_fInfoCache, hold);
}

// A field of the info cache: read in place for the system's own class
// (whose attribute is the field), as an attribute otherwise.
template <kit::FixedString Name>
inline Ref InfoCacheField(Self* self, PyObject* InfoCacheImplObject::*field) {
  PyObject* cache = self->_fInfoCache;
  if (Py_IS_TYPE(cache, gInfoCacheImplType) && reinterpret_cast<InfoCacheImplObject*>(cache)->*field)
    return Ref::borrow(reinterpret_cast<InfoCacheImplObject*>(cache)->*field);
  return Attr<Name>(cache);
}

// The analysis database: the info cache's _fAnaMgr.fFactVault.
inline Ref Database(Self* self) {
  Ref mgr = InfoCacheField<"_fAnaMgr">(self, &InfoCacheImplObject::_fAnaMgr);
  return mgr ? Attr<"fFactVault">(mgr.get()) : Ref();
}

inline Ref ScanNames(Self* self) { return InfoCacheField<"fScanNames">(self, &InfoCacheImplObject::fScanNames); }

// The first of the info cache's fScanNames, or None when it has none.
inline Ref PrimaryScanName(Self* self) {
  Ref names = ScanNames(self);
  if (!names) return {};
  const Py_ssize_t n = PyObject_Size(names.get());
  if (n < 0) return {};
  if (n == 0) return Ref::borrow(Py_None);
  return Ref::steal(PySequence_GetItem(names.get(), 0));
}

// The module switch, read by name at each use: 1, 0 or -1.
inline int VerifyScopesWritten() {
  Ref v = Attr<"kVerifyScopesWritten">(gModule);
  return TruthOf(v);
}

// 1 when `container` (a dict, set or None) holds `item`, 0 otherwise.
inline int Holds(PyObject* container, PyObject* item) {
  if (container == Py_None) return 0;
  return PySequence_Contains(container, item);
}

// The new list of the values of a group dict.
inline Ref ValuesOf(PyObject* group) {
  if (PyDict_Check(group)) return Ref::steal(PyDict_Values(group));
  Ref values = CallMethod<"values">(group);
  return values ? Ref::steal(PySequence_List(values.get())) : Ref();
}

inline Ref ItemsOf(PyObject* group) {
  if (PyDict_Check(group)) return Ref::steal(PyDict_Items(group));
  Ref items = CallMethod<"items">(group);
  return items ? Ref::steal(PySequence_List(items.get())) : Ref();
}

// The file's to-write queue (borrowed into a Ref), or an empty Ref without an error.
// A container field __init__ makes: RuntimeError when it has not run.
inline bool Made(bool made) {
  if (made) return true;
  PyErr_SetString(PyExc_RuntimeError, "the record store is not initialised");
  return false;
}

// Null without an error when loc has no queue. The dict is held: a
// location's hash may run any code.
inline Ref QueueOf(Self* self, PyObject* loc) {
  Ref by_loc = Ref::borrow(self->_fToWriteByLoc);
  if (!Made(PyDict_Check(by_loc.get()))) return Ref();
  PyObject* q = PyDict_GetItemWithError(by_loc.get(), loc);
  return Ref::borrow(q);
}

// memory.cpp: the in-memory operations.
int StoreSerializedRecord(Self* self, PyObject* record);
int RemoveRecordForKey(Self* self, PyObject* key, bool);
PyObject* LookupSerializedRecord(Self* self, PyObject* key, bool move_to_first, bool include_trimmed);
PyObject* RemoveRecordsForLoc(Self* self, PyObject* loc);
PyObject* GetRecordsForScope(Self* self, PyObject* loc, PyObject* scope, bool);
Py_ssize_t GetRecordCountForScope(Self* self, PyObject* loc, PyObject* scope, bool);
PyObject* GetRecordsForLoc(Self* self, PyObject* loc, bool include_trimmed);
Py_ssize_t GetToWriteCount(Self* self, PyObject* loc);
PyObject* DiscardFromToWrite(Self* self, PyObject* key);
PyObject* GetScopesForLoc(Self* self, PyObject* loc, bool include_trimmed);
int GetDatabaseReadNeeded(Self* self, PyObject* loc, PyObject* scope);
PyObject* Trim(Self* self, Py_ssize_t count);

// database.cpp: the database traffic.
PyObject* GetPerFile(Self* self, PyObject* loc, bool create);
PyObject* WriteOneFileToDatabase(Self* self, PyObject* per_file);
PyObject* ReadRecordsFromDb(Self* self, PyObject* per_file, PyObject* scope_name_list);
PyObject* ReadUnreadRecordsFromDb(Self* self, PyObject* loc);
PyObject* ListOf(std::initializer_list<PyObject*> items);
PyObject* GetScopeNamesToReadFromDb(Self* self, PyObject* per_file, PyObject* scope_name);

// idle.cpp: the idle work and the checks.
PyObject* MaybeDiscardLocInIdle(Self* self, PyObject* loc);
PyObject* IdleToMaybeDiscardLocs(Self* self);
PyObject* DbgCheckAllScopeNames(Self* self, PyObject* loc, double mtime, bool check_file);

}  // namespace nestfacts::store
