// _CPerFileEntry: what the info cache keeps for one file: its time, the
// scope names the database holds, its scans-done text and the storing of
// its records into the record store and the cross-file data.
#include "duderuro/nestfacts/perfile.h"
#include "duderuro/nestfacts/crosscalls.h"
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/store.h"

namespace nestfacts {
namespace {

using kit::Attr;
using kit::CallMethod;
using kit::Ref;
using Self = PerFileEntryObject;
// Zeroed until MakePerFileEntryClass fills it, and that happens before the class is made. The
// operations reach one another through this table.
PerFileEntryVTable gVTable{};

// Calls between operations go through the object's own table rather than straight to the functions
// below, so whatever the table holds is what runs.
const PerFileEntryVTable* VT(Self* self) { return self->vtab; }

// An unchecked cast: it holds only once Init has checked the type of the field or Initialised has
// returned true.
SerializedRecordStoreObject* Store(Self* self) {
  return reinterpret_cast<SerializedRecordStoreObject*>(self->_fSerializedStore);
}
const SerializedRecordStoreVTable* StoreVT(Self* self) { return VTableOf(Store(self)); }
CrossFileDataObject* Cross(Self* self) { return reinterpret_cast<CrossFileDataObject*>(self->_fCrossFileData); }
PyObject* CrossObj(Self* self) { return self->_fCrossFileData; }

// Whether the entry holds its two containers (not so before __init__).
bool Initialised(Self* self) {
  // PyObject_TypeCheck reads the type of its argument, so both fields must point at some object,
  // even on an entry whose __init__ never ran.
  if (PyObject_TypeCheck(self->_fSerializedStore, gSerializedRecordStoreType) &&
      PyObject_TypeCheck(self->_fCrossFileData, gCrossFileDataType))
    return true;
  // The error is set here, so a caller only has to return its own failure value: nullptr, -1, or
  // -2 in GetScopeCacheStatus.
  PyErr_SetString(PyExc_RuntimeError, "the per-file entry is not initialised");
  return false;
}

// Both callers declare hold in the scope where they use the returned pointer, so it lives as long
// as the serializer is in use.
NestFactsSerializerObject* Serializer(Self* self, Ref& hold) { return InfoCacheSerializer(self->fInfoCache, hold); }

// A new set of the items of an iterable (a new empty set for None).
Ref NewSet(PyObject* items) { return Ref::steal(PySet_New(items == Py_None ? nullptr : items)); }

// None counts as nothing to add, which lets a lookup that found nothing, or an omitted set, be
// passed straight in. When items is a dict, its keys are added.
bool Update(PyObject* set, PyObject* items) {
  if (items == Py_None) return true;
  return static_cast<bool>(CallMethod<"update">(set, items));
}

Ref EmptyText() { return Ref::steal(PyUnicode_FromString("")); }

// --- Construction ----------------------------------------------------------------------------

int Init(Self* self, PyObject* info_cache, PyObject* loc, double disk_mtime) {
  // A failure part way leaves the fields assigned so far in place. The two containers are checked
  // here because later code casts them without looking again.
  if (!kit::ExpectType(info_cache, gInfoCacheType, "CInfoCache")) return -1;
  kit::Assign(self->fInfoCache, Py_NewRef(info_cache));
  Ref cross = Attr<"_fCrossFileData">(info_cache);
  if (!cross || !kit::ExpectType(cross.get(), gCrossFileDataType, "_CCrossFileData")) return -1;
  kit::Assign(self->_fCrossFileData, cross.release());
  Ref store = Attr<"_fSerializedStore">(self->fInfoCache);
  if (!store || !kit::ExpectType(store.get(), gSerializedRecordStoreType, "_CSerializedRecordStore")) return -1;
  kit::Assign(self->_fSerializedStore, store.release());
  // Made before loc and the flags are touched, so a failed allocation leaves those as they were.
  Ref scans_done = EmptyText();
  if (!scans_done) return -1;
  kit::Assign(self->loc, Py_NewRef(loc));
  self->disk_mtime = disk_mtime;
  self->fDatabaseChanged = false;
  // The shared empty set stands for "no names". It is a frozenset, so names are given to an entry
  // by replacing the field and not by adding to it.
  kit::Assign(self->all_db_scope_names, Py_NewRef(gEmptyFrozenset));
  self->clear_db = false;
  kit::Assign(self->fScansDone, scans_done.release());
  // A fresh entry starts with its empty text marked as still to be written.
  self->fScansDoneNeedsToBeWritten = true;
  return 0;
}

// --- Operations ------------------------------------------------------------------------------

PyObject* ClearAllInfo(Self* self) {
  if (!Initialised(self)) return nullptr;
  // A reference of its own keeps the location alive through the calls below, even if one of them
  // leads to the field being replaced.
  Ref loc = Ref::borrow(self->loc);
  // The store's records go first, then the info keys of the cross-file data. If the second half
  // fails, the records are already gone and the caller sees an error with the entry half cleared.
  if (!Ref::steal(StoreVT(self)->RemoveRecordsForLoc(Store(self), loc.get()))) return nullptr;
  Ref keys = cross::GetInfoKeysByForLoc(CrossObj(self), loc.get());
  if (!keys || !cross::RemoveInfoKeySet(CrossObj(self), keys.get())) return nullptr;
  Py_RETURN_NONE;
}

PyObject* GetOtherPerFile(Self* self, PyObject* loc, bool create) {
  // An identity test, so only the very same location object takes this short cut; an equal but
  // separate one goes through the dict.
  if (loc == self->loc) return Py_NewRef(reinterpret_cast<PyObject*>(self));
  Ref per_files = Attr<"_fPerFileDict">(self->fInfoCache);
  if (!per_files) return nullptr;
  Ref found = Ref::steal(PyObject_CallMethod(per_files.get(), "get", "O", loc));
  // Three results leave here: nullptr with the error set, an entry that was found, and None when
  // the caller did not ask for creation. Only a missing entry with create set goes on.
  if (!found || found.get() != Py_None || !create) return found.release();
  return InfoCachePerFile(self->fInfoCache, loc, true);
}

PyObject* DiscardInfoForScannedScopes(Self* self, PyObject* scope_name_seq, bool scopes_changed) {
  if (!Initialised(self)) return nullptr;
  // The names are used twice below, so a one-shot iterable has to be collected first. The set also
  // drops duplicates.
  Ref scopes = Ref::steal(PySet_New(scope_name_seq));
  if (!scopes) return nullptr;
  Ref loc = Ref::borrow(self->loc);
  // Only a change in the scopes makes the results that depend on them stale. Those keys are marked
  // for a new scan before the scanned keys of this file are removed.
  if (scopes_changed) {
    Ref dependent = cross::GetDependentScanKeys(CrossObj(self), loc.get(), scopes.get());
    if (!dependent || !cross::AddNeedsScanInfoKeySet(CrossObj(self), dependent.get())) return nullptr;
  }
  Ref scanned = cross::GetScannedLocInfoKeys(CrossObj(self), loc.get(), scopes.get());
  if (!scanned || !cross::RemoveInfoKeySet(CrossObj(self), scanned.get())) return nullptr;
  Py_RETURN_NONE;
}

int StoreNestFacts(Self* self, PyObject* info) {
  // Returns a change code, or -1 with an error set. The record may go into the cross-file data,
  // the serialized store or both, as in_memory and transient decide.
  if (!Initialised(self)) return -1;
  if (!kit::ExpectType(info, gNestFactsType, "CNestFacts")) return -1;
  // The record and its key are held for the whole call, because the cross-file calls may drop
  // other references to them.
  Ref keep = Ref::borrow(info);
  NestFactsObject* nf = AsNestFacts(info);
  Ref key = Ref::borrow(nf->key);
  if (!kit::ExpectType(key.get(), gKeyType, "CNestFactsKey")) return -1;
  int change = kNoChange;
  Ref info_dict = cross::GetInfoDictForScope(CrossObj(self), AsKey(key.get())->for_loc, AsKey(key.get())->for_scope);
  if (!info_dict) return -1;
  const int transient = NestFactsIsTransient(info);
  if (transient < 0) return -1;
  // A scope that already has an info dict must have it kept current. A transient record goes to
  // memory in any case, since the store step below skips it and it would otherwise be kept
  // nowhere.
  const bool in_memory = info_dict.get() != Py_None || transient;
  if (in_memory) {
    if (!cross::AddInfoKey(CrossObj(self), key.get())) return -1;
    // A fresh record settles an outstanding request to scan its key. Membership is tested first so
    // that the removal runs only for a key that is in the set.
    const int needs_scan = PySet_Contains(Cross(self)->_fAllNeedsScanInfoKeys, key.get());
    if (needs_scan < 0 || (needs_scan && !cross::RemoveNeedsScanInfoKey(CrossObj(self), key.get()))) return -1;
    Ref old = cross::UpdateExistingSourceInfo(CrossObj(self), key.get(), info);
    if (!old) return -1;
    // The change code comes from comparing the new record with whatever the update handed back for
    // the same key.
    if ((change = nf->vtab->IsEquivalent(nf, old.get())) < 0) return -1;
  }
  // Not an alternative to the block above: a lasting record of a scope in memory is written to
  // both places.
  if (!transient) {
    Ref hold;
    NestFactsSerializerObject* ser = Serializer(self, hold);
    if (!ser) return -1;
    Ref record = Ref::steal(ser->vtab->SerializedRecordForInfo(ser, info));
    if (!record) return -1;
    const int stored = StoreVT(self)->StoreSerializedRecord(Store(self), record.get());
    if (stored < 0) return -1;
    // The comparison made in memory takes precedence. The store's own code is the answer only when
    // nothing in memory was compared, as for a lasting record of a scope without an info dict.
    if (!in_memory) change = stored;
  }
  return change;
}

// The time of another file's entry (an entry object or anything with disk_mtime).
bool EntryTime(PyObject* entry, double& out) {
  // Entries of this class, subclasses included, are read directly from the struct; other objects
  // pay for an attribute lookup and a conversion.
  if (PyObject_TypeCheck(entry, gPerFileEntryType)) {
    out = reinterpret_cast<Self*>(entry)->disk_mtime;
    return true;
  }
  Ref t = Attr<"disk_mtime">(entry);
  if (!t) return false;
  out = PyFloat_AsDouble(t.get());
  // -1.0 is both a possible time and the error result of PyFloat_AsDouble, so only a pending
  // exception makes it a failure.
  return !(out == -1.0 && PyErr_Occurred());
}

int CheckScopesSeen(Self* self, PyObject* scopes_seen, double self_disk_mtime) {
  // Returns 1 when every time matches, 0 at the first that does not, and -1 on error. An empty
  // dict gives 1.
  if (!kit::ExpectType(scopes_seen, &PyDict_Type, "dict")) return -1;
  // UpdateDiskMtime passes the former time explicitly, because by then it has already overwritten
  // the field that would be used here.
  if (self_disk_mtime == kFileMtimeNotSpecified) self_disk_mtime = self->disk_mtime;
  // A snapshot of the items: comparisons, lookups and logging below may run Python code that
  // changes the dict, which would upset direct iteration.
  Ref items = Ref::steal(PyDict_Items(scopes_seen));
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    PyObject* mtime_obj = PyTuple_GET_ITEM(pair, 1);
    if (!kit::ExpectType(key, &PyTuple_Type, "tuple")) return -1;
    // Only the location, item 0, is read, so a longer key passes. The check keeps the unchecked
    // tuple access below within bounds.
    if (PyTuple_GET_SIZE(key) < 1) {
      PyErr_SetString(PyExc_TypeError, "a scopes-seen key must be a (location, scope name) pair");
      return -1;
    }
    Ref loc = Ref::borrow(PyTuple_GET_ITEM(key, 0));
    const double mtime = PyFloat_AsDouble(mtime_obj);
    if (mtime == -1.0 && PyErr_Occurred()) return -1;
    const int own = PyObject_RichCompareBool(loc.get(), self->loc, Py_EQ);
    if (own < 0) return -1;
    // The file's own scopes are compared with the time passed in and not with an entry from the
    // dict. With a time of 50.0, a pair seen at 50.0 goes on to the next and one seen at 40.0 ends
    // the check with 0.
    if (own) {
      if (mtime != self_disk_mtime) return 0;
      continue;
    }
    Ref per_files = Attr<"_fPerFileDict">(self->fInfoCache);
    Ref entry = per_files ? Ref::steal(PyObject_CallMethod(per_files.get(), "get", "O", loc.get())) : Ref();
    // A file without an entry gets one made, so this check can add entries to the info cache.
    if (entry && entry.get() == Py_None) entry = Ref::steal(VT(self)->GetOtherPerFile(self, loc.get(), true));
    if (!entry) return -1;
    double other = 0.0;
    if (!EntryTime(entry.get(), other)) return -1;
    // The times are compared exactly, with no tolerance: 100.0 against 100.5 is a mismatch. It is
    // logged and then gives 0, but a failure while logging gives -1.
    if (other != mtime) {
      Ref log = Attr<"fLog">(self->fInfoCache);
      Ref other_obj = log ? Ref::steal(PyFloat_FromDouble(other)) : Ref();
      if (!other_obj || !Ref::steal(PyObject_CallFunction(log.get(), "sOOO", "mtimes mismatch for %r: %r != %r",
                                                          loc.get(), mtime_obj, other_obj.get())))
        return -1;
      return 0;
    }
  }
  return 1;
}

bool IsBytesWildcard(PyObject* key) {
  // Only a pair can match: (loc, b"*") does, while (loc, "*") and (loc, b"**") do not.
  if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) return false;
  PyObject* scope = PyTuple_GET_ITEM(key, 1);
  return PyBytes_Check(scope) && PyBytes_GET_SIZE(scope) == 1 && PyBytes_AS_STRING(scope)[0] == '*';
}

// The scopes-seen dict of a record read back, with a scope read as b"*"
// made the wildcard text again; the record's own dict when none is.
Ref ScopesSeenOfRecord(PyObject* scopes_seen) {
  // Anything but a dict is handed back unchanged, with a new reference like the other results.
  if (!PyDict_Check(scopes_seen)) return Ref::borrow(scopes_seen);
  Ref items = Ref::steal(PyDict_Items(scopes_seen));
  if (!items) return {};
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  bool any = false;
  // A first pass only looks, so that a dict without such a key is shared and not copied. It stops
  // at the first match.
  for (Py_ssize_t i = 0; i < n && !any; ++i)
    any = IsBytesWildcard(PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0));
  if (!any) return Ref::borrow(scopes_seen);
  Ref result = Ref::steal(PyDict_New());
  Ref wildcard = result ? Ref::steal(PyUnicode_FromString("*")) : Ref();
  if (!wildcard) return {};
  // Rebuilt in the same order with the values untouched. Should a dict hold both (loc, b"*") and
  // (loc, "*"), the two become one key and the later value stays.
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* key = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* value = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    Ref new_key =
        IsBytesWildcard(key) ? Ref::steal(PyTuple_Pack(2, PyTuple_GET_ITEM(key, 0), wildcard.get())) : Ref::borrow(key);
    if (!new_key || PyDict_SetItem(result.get(), new_key.get(), value) < 0) return {};
  }
  return result;
}

PyObject* CreateInfoFromSerializedRecord(Self* self, PyObject* record) {
  // Returns the rebuilt info, or None when the serializer gives None. The entry's present
  // disk_mtime is handed to the reader, not the time stored in the record, so a caller that
  // changes the time must do so first.
  if (!kit::ExpectType(record, gSerializedRecordType, "_CSerializedRecord")) return nullptr;
  auto* rec = reinterpret_cast<SerializedRecordObject*>(record);
  Ref keep = Ref::borrow(record);
  Ref hold;
  NestFactsSerializerObject* ser = Serializer(self, hold);
  if (!ser) return nullptr;
  Ref info =
      Ref::steal(ser->vtab->ReadNestFacts(ser, rec->key, self->disk_mtime, rec->incomplete, rec->serialized_data));
  // One exit for three cases: a failed read, a read that gave None, and a record without
  // scopes-seen data, whose info is returned as it was read.
  if (!info || info.get() == Py_None || rec->scopes_seen == Py_None) return info.release();
  // The assignment below writes into the struct directly, so the type must be certain.
  if (!kit::ExpectType(info.get(), gNestFactsType, "CNestFacts")) return nullptr;
  // A record rebuilt from bytes keeps the scopes it was computed from.
  Ref seen = ScopesSeenOfRecord(rec->scopes_seen);
  if (!seen) return nullptr;
  kit::Assign(AsNestFacts(info.get())->scope_seen_dict, seen.release());
  return info.release();
}

PyObject* GetScopeNamesInMemory(Self* self) {
  if (!Initialised(self)) return nullptr;
  Ref loc = Ref::borrow(self->loc);
  Ref names = Ref::steal(StoreVT(self)->GetScopesForLoc(Store(self), loc.get(), true));
  Ref result = names ? NewSet(names.get()) : Ref();
  // Copied into a new set so that the union does not alter what the store returned. A None from
  // either source adds no names.
  Ref for_loc = result ? cross::GetForLocDict(CrossObj(self), loc.get()) : Ref();
  if (!for_loc || !Update(result.get(), for_loc.get())) return nullptr;
  return result.release();
}

PyObject* GetScopeNamesNotInMemory(Self* self) {
  // With the file modified in memory, the database names do not count. The result is then an empty
  // tuple and otherwise a set, so callers should rely only on what both can do.
  if (self->disk_mtime == kFileModifiedInMemoryMtime) return PyTuple_New(0);
  Ref in_memory = Ref::steal(VT(self)->GetScopeNamesInMemory(self));
  // Works on a copy, so all_db_scope_names stays whole. With names {a, b, c} and b in memory, the
  // result is {a, c}.
  Ref result = in_memory ? NewSet(self->all_db_scope_names) : Ref();
  if (!result || !CallMethod<"difference_update">(result.get(), in_memory.get())) return nullptr;
  return result.release();
}

PyObject* GetAllScopeNames(Self* self) {
  Ref in_memory = Ref::steal(VT(self)->GetScopeNamesInMemory(self));
  // Passes on a failure and, for a file modified in memory, the memory names alone. Otherwise the
  // two sets are joined: {a, b} from the database and {b, c} in memory give {a, b, c}.
  if (!in_memory || self->disk_mtime == kFileModifiedInMemoryMtime) return in_memory.release();
  Ref result = NewSet(self->all_db_scope_names);
  if (!result || !Update(result.get(), in_memory.get())) return nullptr;
  return result.release();
}

int GetScopeCacheStatus(Self* self, PyObject* scope) {
  // Errors are -2 here because -1 is a proper answer. The places are tried from memory to store to
  // database, so a scope found in several reports the highest code.
  if (!Initialised(self)) return -2;
  PyObject* by_for_loc = Cross(self)->_fInfoKeysByForLoc;
  if (PyDict_Check(by_for_loc)) {
    PyObject* scopes = PyDict_GetItemWithError(by_for_loc, self->loc);
    // A missing key and a failed lookup both give null; only the pending exception tells them
    // apart.
    if (!scopes && PyErr_Occurred()) return -2;
    if (scopes) {
      // The dict lookup gave a borrowed reference, and the membership test can run Python
      // comparisons that might drop the set from the dict.
      Ref keep = Ref::borrow(scopes);
      const int has = PySequence_Contains(scopes, scope);
      if (has < 0) return -2;
      if (has) return 2;
    }
  }
  const Py_ssize_t n = StoreVT(self)->GetRecordCountForScope(Store(self), self->loc, scope, true);
  if (n < 0) return -2;
  if (n > 0) return 1;
  const int listed = PySequence_Contains(self->all_db_scope_names, scope);
  if (listed < 0) return -2;
  return listed ? 0 : -1;
}

PyObject* UpdateDiskMtime(Self* self, double disk_mtime, PyObject* needs_scan_keys) {
  if (!Initialised(self)) return nullptr;
  const double old = self->disk_mtime;
  // An unchanged time does nothing at all: no records move and no keys are reported.
  if (disk_mtime == old) Py_RETURN_NONE;
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(self));
  Ref loc = Ref::borrow(self->loc);
  // Set before any of the work, since CreateInfoFromSerializedRecord reads this field and must see
  // the new time.
  self->disk_mtime = disk_mtime;
  // Only the step from a valid time on disk to modified in memory keeps the information, by moving
  // it from the store to memory. Other changes of time take the path after this block and discard
  // it.
  if (disk_mtime == kFileModifiedInMemoryMtime && ValidOnDiskMtime(old, true)) {
    Ref records = Ref::steal(StoreVT(self)->GetRecordsForLoc(Store(self), loc.get(), true));
    if (!records) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
      Ref record = Ref::borrow(PyList_GET_ITEM(records.get(), i));
      if (!kit::ExpectType(record.get(), gSerializedRecordType, "_CSerializedRecord")) return nullptr;
      auto* rec = reinterpret_cast<SerializedRecordObject*>(record.get());
      Ref key = Ref::borrow(rec->key);
      // Each record leaves the store, whether or not it can be used. The local references keep the
      // record and its key alive for the steps that follow.
      if (StoreVT(self)->RemoveRecordForKey(Store(self), key.get(), false) < 0) return nullptr;
      // A record from another time is dropped. If the old time is 100.0, a record at 100.0 is
      // carried on and one at 90.0 is only removed.
      if (rec->disk_mtime != old) continue;
      // A record without scopes-seen data counts as valid. Others are checked against the old
      // time, because the field already holds the new one.
      int valid = 1;
      if (rec->scopes_seen != Py_None && (valid = VT(self)->CheckScopesSeen(self, rec->scopes_seen, old)) < 0)
        return nullptr;
      const int known = PySet_Contains(Cross(self)->_fAllInfoKeys, key.get());
      if (known < 0) return nullptr;
      // Memory already has this key, so its info wins over the stored record and just takes on the
      // new time. A key with no info is left as it is.
      if (known) {
        Ref info = cross::LookupExistingSourceInfo(CrossObj(self), key.get());
        if (!info) return nullptr;
        if (info.get() != Py_None) {
          if (!kit::ExpectType(info.get(), gNestFactsType, "CNestFacts")) return nullptr;
          PyObject* t = PyFloat_FromDouble(kFileModifiedInMemoryMtime);
          if (!t) return nullptr;
          kit::Assign(AsNestFacts(info.get())->disk_mtime, t);
        }
        continue;
      }
      // The key is registered whether or not the record is valid; what differs is whether it gets
      // its info back or is queued for a scan.
      if (!cross::AddInfoKey(CrossObj(self), key.get())) return nullptr;
      if (valid) {
        Ref info = Ref::steal(VT(self)->CreateInfoFromSerializedRecord(self, record.get()));
        if (!info) return nullptr;
        // None means the record could not be turned into an info; the key then stays registered
        // without one.
        if (info.get() != Py_None &&
            !cross::UpdateExistingSourceInfo(CrossObj(self), AsNestFacts(info.get())->key, info.get()))
          return nullptr;
      } else if (!cross::AddNeedsScanInfoKey(CrossObj(self), key.get())) {
        return nullptr;
      }
    }
    // The names taken from the database describe the file on disk and no longer apply to its
    // contents in memory.
    kit::Assign(self->all_db_scope_names, Py_NewRef(gEmptyFrozenset));
    Py_RETURN_NONE;
  }
  // The keys to scan again are gathered before ClearAllInfo below removes the file's info keys.
  Ref keys = cross::GetScannedLocInfoKeys(CrossObj(self), loc.get(), Py_None);
  // The wildcard text stands in for a list of scope names when asking for the dependents.
  Ref all = keys ? Ref::steal(PyUnicode_FromString("*")) : Ref();
  Ref all_set = all ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!all_set || PySet_Add(all_set.get(), all.get()) < 0) return nullptr;
  Ref dependent = cross::GetDependentScanKeys(CrossObj(self), loc.get(), all_set.get());
  if (!dependent || !Update(keys.get(), dependent.get())) return nullptr;
  // The same keys are marked in the cross-file data and added to the caller's set. A caller with
  // no interest in them may pass None.
  if (!cross::AddNeedsScanInfoKeySet(CrossObj(self), keys.get()) || !Update(needs_scan_keys, keys.get()))
    return nullptr;
  kit::Assign(self->all_db_scope_names, Py_NewRef(gEmptyFrozenset));
  self->clear_db = true;
  if (!Ref::steal(VT(self)->ClearAllInfo(self))) return nullptr;
  Ref empty = EmptyText();
  // The new contents have had no scans, so the text goes back to empty. The None from SetScansDone
  // is also the result of the whole update.
  return empty ? VT(self)->SetScansDone(self, empty.get()) : nullptr;
}

int IsPrimaryScanDone(Self* self) {
  if (!Initialised(self)) return -1;
  Ref names = Attr<"fScanNames">(Cross(self)->_fInfoCache);
  if (!names) return -1;
  // The first scan name is taken as the primary one. With no names at all the answer is 0, not an
  // error.
  const Py_ssize_t n = PyObject_Size(names.get());
  if (n <= 0) return n < 0 ? -1 : 0;
  Ref primary = Ref::steal(PySequence_GetItem(names.get(), 0));
  if (!primary) return -1;
  // SetScansDone also accepts None, which means here that the scan is not done. PyUnicode_Contains
  // needs text on both sides.
  if (!PyUnicode_Check(self->fScansDone) || !PyUnicode_Check(primary.get())) return 0;
  // A substring test on the whole text, giving 1, 0 or -1 like the function itself.
  return PyUnicode_Contains(self->fScansDone, primary.get());
}

PyObject* SetScansDone(Self* self, PyObject* scans_done) {
  if (scans_done != Py_None && !kit::ExpectType(scans_done, &PyUnicode_Type, "str")) return nullptr;
  // Setting an equal text leaves the flag alone, so a write still pending stays pending and no
  // needless one is asked for.
  const int same = PyObject_RichCompareBool(scans_done, self->fScansDone, Py_EQ);
  if (same < 0) return nullptr;
  if (!same) {
    kit::Assign(self->fScansDone, Py_NewRef(scans_done));
    self->fScansDoneNeedsToBeWritten = true;
  }
  Py_RETURN_NONE;
}

// --- The collector -------------------------------------------------------------------------
//
// The database scope names of an entry are texts as the cache fills them: the
// set stays out of the collector's lists while it holds nothing else. Any
// attribute access from Python brings it back first (Python may then store
// anything in it), and so does an add of anything but a text.

PyObject* GetAttr(PyObject* o, PyObject* name) {
  // Must come before the lookup: once the set has been handed out, Python code can put an object
  // in it that forms a cycle.
  RetrackScopeNames(reinterpret_cast<Self*>(o));
  return PyObject_GenericGetAttr(o, name);
}

const PyType_Slot kSlots[] = {
    {Py_tp_getattro, reinterpret_cast<void*>(GetAttr)},
    {0, nullptr},
};

// --- The operations ------------------------------------------------------------------------

using Slots = PerFileEntryVTable;
using StoreNestFactsOp =
    kit::Doc<NestFactsFirst<kit::Op<"StoreNestFacts", &Slots::StoreNestFacts, StoreNestFacts, "info">>,
             "Keeps a new record of one of the file's scopes; its change code.">;
struct CheckScopesSeenOp : DictFirst<kit::Op<"_CheckScopesSeen", &Slots::CheckScopesSeen, CheckScopesSeen,
                                             "scopes_seen", "self_disk_mtime=-100.0">> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = "Whether every time of a scopes-seen dict is still current.";
};
struct CacheStatusOp : kit::Op<"GetScopeCacheStatus", &Slots::GetScopeCacheStatus, GetScopeCacheStatus, "scope"> {
  // Replaces -1 as the error mark, since that value is the valid answer "nowhere".
  static constexpr int kError = -2;
  static constexpr const char* kDoc = "2 in memory, 1 serialized, 0 in the database, -1 nowhere.";
};
struct PrimaryScanDoneOp : kit::Op<"IsPrimaryScanDone", &Slots::IsPrimaryScanDone, IsPrimaryScanDone> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = "Whether the scans-done text names the primary scan.";
};
using EntryOps = kit::Operations<
    kit::ByClass<&gPerFileEntryType>, StoreNestFactsOp, CheckScopesSeenOp,
    kit::Doc<kit::Op<"GetScopeNamesInMemory", &Slots::GetScopeNamesInMemory, GetScopeNamesInMemory>,
             "The file's scope names held in memory.">,
    kit::Doc<kit::Op<"GetScopeNamesNotInMemory", &Slots::GetScopeNamesNotInMemory, GetScopeNamesNotInMemory>,
             "The database's scope names of the file not held in memory.">,
    CacheStatusOp,
    kit::Doc<kit::Op<"GetAllScopeNames", &Slots::GetAllScopeNames, GetAllScopeNames>,
             "Every scope name known for the file.">,
    PrimaryScanDoneOp,
    kit::Doc<kit::Op<"SetScansDone", &Slots::SetScansDone, SetScansDone, "scans_done">, "Sets the scans-done text.">,
    // Reached through the table only.
    kit::TableSlot<&Slots::ClearAllInfo, ClearAllInfo>, kit::TableSlot<&Slots::GetOtherPerFile, GetOtherPerFile>,
    kit::TableSlot<&Slots::DiscardInfoForScannedScopes, DiscardInfoForScannedScopes>,
    kit::TableSlot<&Slots::CreateInfoFromSerializedRecord, CreateInfoFromSerializedRecord>,
    kit::TableSlot<&Slots::UpdateDiskMtime, UpdateDiskMtime>>;

// For fields the collector has to follow. Times, flags and the scans-done text are declared
// read-only without the visiting flag.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using EntryFields =
    kit::Fields<Self,  //
                kit::Field<"fInfoCache", &Self::fInfoCache, kRead>, kit::Field<"loc", &Self::loc, kRead>,
                kit::Field<"disk_mtime", &Self::disk_mtime, kit::kReadOnly>,
                kit::Field<"all_db_scope_names", &Self::all_db_scope_names, kRead>,
                kit::Field<"serialized_data_dict", &Self::serialized_data_dict, kRead>,
                kit::Field<"clear_db", &Self::clear_db, kit::kReadOnly>,
                kit::Field<"fDatabaseChanged", &Self::fDatabaseChanged, kit::kReadOnly>,
                kit::Field<"fScansDone", &Self::fScansDone, kit::kReadOnly>,
                kit::Field<"fScansDoneNeedsToBeWritten", &Self::fScansDoneNeedsToBeWritten, kit::kReadOnly>,
                kit::Field<"_fCrossFileData", &Self::_fCrossFileData, kRead>,
                kit::Field<"_fSerializedStore", &Self::_fSerializedStore, kRead>>;
using Entry = kit::Class<Self, EntryFields>;

}  // namespace

void SettleScopeNames(PerFileEntryObject* entry) {
  // Only the exact class is settled, because its attribute hook is what brings the set back. The
  // shared empty frozenset fails the exact set check and is never touched.
  PyObject* names = entry->all_db_scope_names;
  // A subclass may reach the set past the attribute hook (its own __getattribute__).
  if (!Py_IS_TYPE(entry, gPerFileEntryType) || !PySet_CheckExact(names) || !PyObject_GC_IsTracked(names)) return;
  // Exact texts hold no references to other objects, so a set of them cannot be part of a cycle.
  // An instance of a str subclass could carry attributes, so one such name keeps the set tracked.
  if (kit::AllItems(names, [](PyObject* name) { return PyUnicode_CheckExact(name); })) kit::Untrack(names);
}

void RetrackScopeNames(PerFileEntryObject* entry) {
  // The counterpart of SettleScopeNames, which has to run before anything but an exact text can
  // get into the set. A frozenset is passed over.
  if (PySet_CheckExact(entry->all_db_scope_names)) kit::Track(entry->all_db_scope_names);
}

bool MakePerFileEntryClass(PyObject* m) {
  // The table is filled before the class that points to it is made, so no entry can exist with
  // empty slots.
  EntryOps::Fill(gVTable);
  if (!Entry::Make(m, {.name = "duderuro.nestfacts._CPerFileEntry",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .methods = EntryOps::Methods(),
                       .init = kit::Def<"__init__", Init, "info_cache", "loc", "disk_mtime">::Init(),
                       .vtable = &gVTable,
                       .slots = kSlots}))
    return false;
  // Set only once the class was made. EntryTime and SettleScopeNames compare against this pointer,
  // so neither may run on entries before it is set.
  gPerFileEntryType = Entry::type;
  return true;
}

}  // namespace nestfacts
