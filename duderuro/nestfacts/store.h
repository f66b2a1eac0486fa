// The table of virtual operations of _CSerializedRecordStore: CDestroyable's three, then the
// class's own in slot order: the in-memory operations, then the database traffic.
// A member named without the Python name's leading underscore is a private
// operation (`_DiscardFromToWrite`); one ending in `_` is `__X` of the class.
//
// Object results are new references, null with an exception set; truth
// results and change codes are ints, -1 with an exception set; counts are
// -1 with an exception set.
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

struct SerializedRecordStoreVTable : destroyable::DestroyableVTable {
  using Self = SerializedRecordStoreObject;
  kit::Virtual<PyObject*(Self* self)> Clear;
  kit::Virtual<int(Self* self, PyObject* record)> StoreSerializedRecord;
  kit::Virtual<int(Self* self, PyObject* key, bool remove_from_db)> RemoveRecordForKey;
  kit::Virtual<PyObject*(Self* self, PyObject* key, bool move_to_first, bool include_trimmed)> LookupSerializedRecord;
  kit::Virtual<PyObject*(Self* self, PyObject* loc)> RemoveRecordsForLoc;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope, bool include_trimmed)> GetRecordsForScope;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* loc, PyObject* scope, bool include_trimmed)> GetRecordCountForScope;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, bool include_trimmed)> GetRecordsForLoc;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* loc)> GetToWriteCount;  // loc None: all files
  kit::Virtual<PyObject*(Self* self, PyObject* key)> DiscardFromToWrite;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, bool include_trimmed)> GetScopesForLoc;
  kit::Virtual<int(Self* self, PyObject* loc, PyObject* scope)> GetDatabaseReadNeeded;
  kit::Virtual<PyObject*(Self* self, Py_ssize_t count)> Trim;  // -1: fMaxRecordCount
  kit::Virtual<PyObject*(Self* self, PyObject* per_file)> WriteOneFileToDatabase;
  kit::Virtual<PyObject*(Self* self, PyObject* per_file, PyObject* scope_name_list)> ReadRecordsFromDb;
  kit::Virtual<PyObject*(Self* self, PyObject* loc)> ReadUnreadRecordsFromDb;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, bool create)> GetPerFile;
  kit::Virtual<PyObject*(Self* self, PyObject* per_file, PyObject* scope_name)> GetScopeNamesToReadFromDb_;
  kit::Virtual<PyObject*(Self* self, PyObject* loc)> MaybeDiscardLocInIdle;
  kit::Virtual<PyObject*(Self* self)> IdleToMaybeDiscardLocs;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, double mtime, bool check_file)> DbgCheckAllScopeNames;
};

inline const SerializedRecordStoreVTable* VTableOf(const SerializedRecordStoreObject* store) {
  return static_cast<const SerializedRecordStoreVTable*>(store->vtab);
}

// The info cache's _GetPerFile(loc, create): through the table for a cache
// of the system's own class (no subclass can replace the method there), by
// name for any other. A new reference, null with an exception set.
PyObject* InfoCachePerFile(PyObject* info_cache, PyObject* loc, bool create);

// A write burst: the files that WriteOneFileToDatabase writes until the burst
// closes go to the database in one transaction when the database offers
// bursts (BeginWriteBurst and EndWriteBurst), opened at the first write.
// What a write saved is marked written only once the burst committed, so a
// failed commit leaves every record queued. `opened` tells whether this call
// opened the burst (a nested one joins the open burst). With `in_parts` the
// burst lets a database that offers it (SaveLongValuesInParts) write long
// values in parts, a part per burst: a save left with parts to write
// answers false and its records stay queued.
bool OpenWriteBurst(bool& opened, bool in_parts = false);
// Closes the burst this caller opened: commits it, then marks what its
// writes saved. With an exception pending (a write of the burst failed) it
// commits what was saved before and keeps that exception. False with an
// exception set. `parts_left`, when given, tells whether a save of the
// burst left parts of a long value to a later burst.
bool CloseWriteBurst(bool* parts_left = nullptr);
// The set of scope names of the file whose save last left it large grown
// ahead when it nears its growth, at the start of a slice. False with an
// exception set.
bool GrowScopeNamesAhead();

}  // namespace nestfacts
