// The record store's in-memory operations: storing, looking up, listing and
// removing records, the to-write queues and the trim of records in use.
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/keyedcalls.h"
#include "duderuro/nestfacts/perfile.h"
#include "duderuro/nestfacts/store.h"
#include "duderuro/nestfacts/store/shared.h"

namespace nestfacts::store {

namespace {

// The groups of (loc, scope) in the three keyed dicts, in order, each
// looked up as a use; absent ones are skipped.
template <class F>
bool ForEachGroup(Self* self, PyObject* loc, PyObject* scope, F&& f) {
  // The three look-ups share one group pair.
  Ref pair = Ref::steal(PyTuple_Pack(2, loc, scope));
  if (!pair) return false;
  for (PyObject* d :
       {self->_fRecordsByForScope, self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
    const Ref hold = Ref::borrow(d);
    if (!keyed::Held(d)) return false;
    // An empty dict of the own class has no group to find (and none to mark as used).
    if (HoldsNoGroup(d)) continue;
    Ref group = Ref::steal(GetValueDictForPair(d, loc, scope, pair.get()));
    if (!group) return false;
    // None is an absent group. A visitor must return false only with an exception set, since
    // callers turn false into a failure return.
    if (group.get() != Py_None && !f(group.get())) return false;
  }
  return true;
}

// Adds the keys of `scope_dict` (a dict or None) to `set`.
bool AddKeysTo(PyObject* set, PyObject* scope_dict) {
  if (scope_dict == Py_None) return true;
  Ref it = Ref::steal(PyObject_GetIter(scope_dict));
  if (!it) return false;
  while (Ref k = Ref::steal(PyIter_Next(it.get()))) {
    if (PySet_Add(set, k.get()) < 0) return false;
  }
  return !PyErr_Occurred();
}

// Whether the transient test of a record runs no code: a record of the exact
// class whose scopes seen are None or an exact dict of exact floats.
bool TransientTestIsPlain(PyObject* record) {
  if (!Py_IS_TYPE(record, gSerializedRecordType)) return false;
  PyObject* seen = AsRecord(record)->scopes_seen;
  if (seen == Py_None) return true;
  if (!PyDict_CheckExact(seen)) return false;
  Py_ssize_t pos = 0;
  PyObject *k, *t;
  while (PyDict_Next(seen, &pos, &k, &t)) {
    if (!PyFloat_CheckExact(t)) return false;
  }
  return true;
}

// The park of a trimmed record (null for none: it is dropped); -1 in
// `error` with an exception set.
PyObject* ParkOf(Self* self, PyObject* record, bool& error) {
  error = false;
  if (!CheckRecord(record)) {
    error = true;
    return nullptr;
  }
  const int transient = RecordIsTransient(AsRecord(record));
  if (transient < 0) {
    error = true;
    return nullptr;
  }
  // Transient is tested first: a record both transient and to be written is parked as transient.
  // Null is also a valid answer here, for a record that is neither, which is why failure needs its
  // own flag.
  return transient                    ? self->_fTrimmedTransientRecordsForScope
         : AsRecord(record)->to_write ? self->_fTrimmedToWriteRecordsForScope
                                      : nullptr;
}

// Whether every record of a trimmed group goes one way and finding it runs
// no code: then `park` is where they all go, null when all are dropped.
bool WholeGroupGoesOneWay(Self* self, PyObject* group, PyObject*& park) {
  park = nullptr;
  if (!PyDict_CheckExact(group) || PyDict_GET_SIZE(group) == 0) return false;
  bool first = true;
  Py_ssize_t pos = 0;
  PyObject *key, *record;
  while (PyDict_Next(group, &pos, &key, &record)) {
    if (!TransientTestIsPlain(record)) return false;
    bool error = false;
    PyObject* its = ParkOf(self, record, error);
    if (error) {
      // The error is not lost: Trim then asks ParkOf about the same records one by one and reports
      // it there.
      PyErr_Clear();
      return false;
    }
    // Null counts as a way of its own, so first tells "no answer yet" from "all dropped so far".
    // Two records to write give their park; one to write and one to drop give false.
    if (!first && its != park) return false;
    park = its;
    first = false;
  }
  return true;
}

}  // namespace

// Puts the record in use, then brings its file's to-write queue in line with it. Returns what
// RecordIsEquivalent says of the record and the value SetValue handed back, or -1 with an
// exception set.
int StoreSerializedRecord(Self* self, PyObject* record) {
  if (record == Py_None) {
    PyErr_SetString(PyExc_AssertionError, "StoreSerializedRecord of None");
    return -1;
  }
  if (!CheckRecord(record)) return -1;
  SerializedRecordObject* rec = AsRecord(record);
  Ref key = Ref::borrow(rec->key);
  if (!CheckKey(key.get())) return -1;
  Ref old = keyed::SetValue(self->_fRecordsByForScope, key.get(), record);
  if (!old) return -1;
  const int change = RecordIsEquivalent(rec, old.get());
  if (change < 0) return -1;
  PyObject* loc = AsKey(key.get())->for_loc;
  Ref queue = QueueOf(self, loc);
  if (!queue && PyErr_Occurred()) return -1;
  if (rec->to_write) {
    if (!queue) {
      queue = Ref::steal(PyDict_New());
      if (!queue || PyDict_SetItem(self->_fToWriteByLoc, loc, queue.get()) < 0) return -1;
    }
    // An exact dict grows only by a key it did not hold: one look-up tells.
    const Py_ssize_t before = PyDict_CheckExact(queue.get()) ? PyDict_GET_SIZE(queue.get()) : -1;
    // For another dict class, before is -1 and the key is looked up ahead of the insert, since
    // afterwards it would always be found.
    const int queued = before >= 0 ? 0 : PyDict_Contains(queue.get(), key.get());
    if (queued < 0 || PyDict_SetItem(queue.get(), key.get(), record) < 0) return -1;
    // The count must stay the sum of the queue sizes, so replacing a queued record does not raise
    // it. A queue of 2 that becomes 3 adds one; one that stays at 2 adds nothing.
    if (before >= 0 ? PyDict_GET_SIZE(queue.get()) > before : !queued) ++self->_fToWriteRecordCount;
  } else {
    // A record with nothing to write must take out an older one queued under the same key, or that
    // one would still be waiting to be written.
    Ref r = Ref::steal(VT(self)->DiscardFromToWrite(self, key.get()));
    if (!r) return -1;
  }
  return change;
}

// Takes the key out of all three dicts and the queue. The result tells only of the records in use:
// 1 if one was held there, 0 if the key was parked or absent, -1 on failure.
int RemoveRecordForKey(Self* self, PyObject* key, bool) {
  if (!CheckKey(key)) return -1;
  Ref held = keyed::DiscardValueForKey(self->_fRecordsByForScope, key);
  if (!held) return -1;
  for (PyObject* d : {self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
    if (!keyed::DiscardValueForKey(d, key)) return -1;
  }
  Ref r = Ref::steal(VT(self)->DiscardFromToWrite(self, key));
  if (!r) return -1;
  return held.get() != Py_None;
}

PyObject* LookupSerializedRecord(Self* self, PyObject* key, bool move_to_first, bool include_trimmed) {
  if (!CheckKey(key)) return nullptr;
  Ref found = keyed::GetValueForKey(self->_fRecordsByForScope, key, move_to_first);
  // Three cases leave here: a failure (null), a hit, and a miss (None) when parked records are not
  // wanted. Otherwise the to-write park is asked before the transient one, and the first hit wins.
  if (!found || found.get() != Py_None || !include_trimmed) return found.release();
  found = keyed::GetValueForKey(self->_fTrimmedToWriteRecordsForScope, key, move_to_first);
  if (!found || found.get() != Py_None) return found.release();
  return keyed::GetValueForKey(self->_fTrimmedTransientRecordsForScope, key, move_to_first).release();
}

PyObject* RemoveRecordsForLoc(Self* self, PyObject* loc) {
  for (PyObject* d :
       {self->_fRecordsByForScope, self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
    if (!keyed::RemoveValuesForLoc(d, loc)) return nullptr;
  }
  Ref queue = QueueOf(self, loc);
  if (queue) {
    // Read before the queue is deleted, to take its whole length off the total: with 7 queued in
    // all and 3 for this loc, 4 remain.
    const Py_ssize_t n = PyDict_Size(queue.get());
    if (n < 0 || PyDict_DelItem(self->_fToWriteByLoc, loc) < 0) return nullptr;
    self->_fToWriteRecordCount -= n;
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The last argument is not used: parked records are included whatever it says. The lists are
// joined as they come, in use first, with no merging by key.
PyObject* GetRecordsForScope(Self* self, PyObject* loc, PyObject* scope, bool) {
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  const bool ok = ForEachGroup(self, loc, scope, [&](PyObject* group) {
    Ref values = ValuesOf(group);
    return values && _PyList_Extend(reinterpret_cast<PyListObject*>(result.get()), values.get()) && !PyErr_Occurred();
  });
  return ok ? result.release() : nullptr;
}

Py_ssize_t GetRecordCountForScope(Self* self, PyObject* loc, PyObject* scope, bool) {
  Py_ssize_t total = 0;
  const bool ok = ForEachGroup(self, loc, scope, [&](PyObject* group) {
    const Py_ssize_t n = PyObject_Size(group);
    total += n;
    return n >= 0;
  });
  return ok ? total : -1;
}

// include_trimmed only picks which scopes are walked; for each of them GetRecordsForScope brings
// its parked records too.
PyObject* GetRecordsForLoc(Self* self, PyObject* loc, bool include_trimmed) {
  Ref scopes = Ref::steal(VT(self)->GetScopesForLoc(self, loc, include_trimmed));
  Ref it = scopes ? Ref::steal(PyObject_GetIter(scopes.get())) : Ref();
  Ref result = it ? Ref::steal(PyList_New(0)) : Ref();
  if (!result) return nullptr;
  while (Ref scope = Ref::steal(PyIter_Next(it.get()))) {
    Ref records = Ref::steal(VT(self)->GetRecordsForScope(self, loc, scope.get(), true));
    if (!records || !_PyList_Extend(reinterpret_cast<PyListObject*>(result.get()), records.get()) || PyErr_Occurred())
      return nullptr;
  }
  return PyErr_Occurred() ? nullptr : result.release();
}

// None asks for the total over all files, kept as a running count. A file with no queue has 0.
Py_ssize_t GetToWriteCount(Self* self, PyObject* loc) {
  if (loc == Py_None) return self->_fToWriteRecordCount;
  Ref queue = QueueOf(self, loc);
  if (!queue) return PyErr_Occurred() ? -1 : 0;
  return PyDict_Size(queue.get());
}

PyObject* DiscardFromToWrite(Self* self, PyObject* key) {
  if (!CheckKey(key)) return nullptr;
  PyObject* loc = AsKey(key)->for_loc;
  Ref queue = QueueOf(self, loc);
  if (!queue) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  Ref removed;
  if (PyDict_CheckExact(queue.get())) {
    removed = Ref::borrow(PyDict_GetItemWithError(queue.get(), key));
    if (!removed && PyErr_Occurred()) return nullptr;
    if (!removed) {
      removed = Ref::borrow(Py_None);
    } else if (PyDict_DelItem(queue.get(), key) < 0) {
      return nullptr;
    }
  } else {
    removed = Ref::steal(PyObject_CallMethod(queue.get(), "pop", "OO", key, Py_None));
  }
  if (!removed) return nullptr;
  // A queue left empty is taken out of _fToWriteByLoc, so later calls find no queue for the file
  // instead of an empty one.
  if (PyDict_GET_SIZE(queue.get()) == 0 && PyDict_DelItem(self->_fToWriteByLoc, loc) < 0) return nullptr;
  if (removed.get() != Py_None) --self->_fToWriteRecordCount;
  Py_RETURN_NONE;
}

PyObject* GetScopesForLoc(Self* self, PyObject* loc, bool include_trimmed) {
  Ref in_use = keyed::GetScopesForLoc(self->_fRecordsByForScope, loc);
  Ref result = in_use ? Ref::steal(PySet_New(in_use.get())) : Ref();
  if (!result) return nullptr;
  if (include_trimmed) {
    for (PyObject* d : {self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
      Ref scope_dict = keyed::GetScopeDictForLoc(d, loc);
      if (!scope_dict || !AddKeysTo(result.get(), scope_dict.get())) return nullptr;
    }
  }
  return result.release();
}

// Returns 1, 0 or -1 for failure. A scope in the to-write park gives 1 at once; otherwise it must
// be among the file's all_db_scope_names and not in use. Listed and in use gives 0, listed and not
// in use 1, not listed 0.
int GetDatabaseReadNeeded(Self* self, PyObject* loc, PyObject* scope) {
  // With nothing parked by a trim no parked scope is looked up.
  int r = 0;
  if (!HoldsNoGroup(self->_fTrimmedToWriteRecordsForScope)) {
    Ref parked = keyed::GetScopeDictForLoc(self->_fTrimmedToWriteRecordsForScope, loc);
    if (!parked) return -1;
    if ((r = Holds(parked.get(), scope)) != 0) return r;
  }
  Ref entry = Ref::steal(VT(self)->GetPerFile(self, loc, true));
  Ref names = !entry ? Ref()
              : Py_IS_TYPE(entry.get(), gPerFileEntryType)
                  ? Ref::borrow(AsPerFileUnchecked(entry.get())->all_db_scope_names)
                  : Attr<"all_db_scope_names">(entry.get());
  if (!names) return -1;
  r = Holds(names.get(), scope);
  if (r <= 0) return r;
  Ref in_use = keyed::GetScopeDictForLoc(self->_fRecordsByForScope, loc);
  if (!in_use) return -1;
  r = Holds(in_use.get(), scope);
  return r < 0 ? -1 : !r;
}

PyObject* Trim(Self* self, Py_ssize_t count) {
  if (count == -1) count = self->fMaxRecordCount;
  if (count < 0) return Fail(PyExc_ValueError, "Trim count must be -1 or not negative");
  Py_ssize_t length = keyed::Length(self->_fRecordsByForScope);
  if (length < 0) return nullptr;
  // Below the count nothing is done, not even the check at the end. From the count on, groups go
  // until three quarters are left: for 1000, a length of 999 returns, while 1000 is brought to 750
  // or less, as whole groups are popped.
  if (length < count) Py_RETURN_NONE;
  const Py_ssize_t target = count * 3 / 4;
  while (length > target) {
    Ref loc_scope, group;
    const int popped = keyed::PopLastGroup(self->_fRecordsByForScope, loc_scope, group);
    if (popped < 0) return nullptr;
    // Nothing left to pop ends the loop even if the length is still above the target; without this
    // it would not end.
    if (!popped) break;
    // A group whose records all go to one park moves there whole; one whose
    // records are all dropped goes with its last reference.
    PyObject* park = nullptr;
    const bool one_way = WholeGroupGoesOneWay(self, group.get(), park);
    // 0 means the items must be moved one by one, also when MoveGroupInto returns 0. Without a
    // park the group is done with, so 1 is set and no item list is made.
    const int moved = !one_way ? 0 : park ? MoveGroupInto(park, loc_scope.get(), group.get()) : 1;
    if (moved < 0) return nullptr;
    Ref records = moved ? Ref() : ItemsOf(group.get());
    if (!moved && !records) return nullptr;
    for (Py_ssize_t i = 0; !moved && i < PyList_GET_SIZE(records.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(records.get(), i);
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      bool error = false;
      PyObject* park = ParkOf(self, PyTuple_GET_ITEM(pair, 1), error);
      if (error || (park && !keyed::SetValue(park, key, PyTuple_GET_ITEM(pair, 1)))) return nullptr;
    }
    if ((length = keyed::Length(self->_fRecordsByForScope)) < 0) return nullptr;
  }
  const int verify = VerifyScopesWritten();
  if (verify <= 0) return verify < 0 ? nullptr : Py_NewRef(Py_None);
  Ref per_files = Attr<"_fPerFileDict">(self->_fInfoCache);
  Ref entries = per_files ? ValuesOf(per_files.get()) : Ref();
  if (!entries) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    PerFileEntryObject* entry = AsPerFile(PyList_GET_ITEM(entries.get(), i));
    if (!entry) return nullptr;
    // A mismatch is reported inside the call and the loop goes on to the next file; null means the
    // report failed. The trim itself is already done by then.
    Ref r = Ref::steal(VT(self)->DbgCheckAllScopeNames(self, entry->loc, entry->disk_mtime, true));
    if (!r) return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace nestfacts::store
