// The scan queue's queries, completion counts, clearing, and the locations
// that entered or left it, emitted once from an idle callback.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

// Keeps at most one callback outstanding: its id stays in fSignalEmitIdle until SignalEmitIdle
// sets that back to None, and changes noted meanwhile share the same emission.
bool ScheduleEmission(Queue* q) {
  if (q->fSignalEmitIdle != Py_None) return true;
  Ref callback = kit::Attr<"_SignalEmitIdle">(reinterpret_cast<PyObject*>(q));
  Ref add = callback ? kit::Attr<"idle_add">(gGlobals.panelkit) : Ref();
  Ref id = add ? Ref::steal(PyObject_CallOneArg(add.get(), callback.get())) : Ref();
  if (!id) return false;
  kit::Assign(q->fSignalEmitIdle, id.release());
  return true;
}

// The completion count under key, 0 when missing; -1 with an error.
Py_ssize_t CompletedCount(Queue* q, PyObject* key) {
  PyObject* n = PyDict_GetItemWithError(q->fCompletedCount, key);
  if (!n) return PyErr_Occurred() ? -1 : 0;
  return PyLong_AsSsize_t(n);
}

// The queue is passed along as the signal's first argument. Whatever the emission returns is
// dropped, and only an exception counts as failure.
bool Emit(Queue* q, const char* signal, PyObject* locs) {
  Ref name = Ref::steal(PyUnicode_FromString(signal));
  auto* self = reinterpret_cast<PyObject*>(q);
  return name && kit::CallMethod<"emit">(self, name.get(), self, locs);
}

}  // namespace

// Ready scans make the queue non-empty in either case. Files waiting for inspection and scans
// waiting for data count unless the caller passes a false value; the default is to count them. -1
// when that value cannot be tested for truth.
int Empty(Queue* q, const OneOpt* include_waiting) {
  const int waiting_too = PyObject_IsTrue(kit::OptionalOr<0>(include_waiting, Py_True));
  if (waiting_too < 0) return -1;
  if (PyDict_GET_SIZE(q->fPerLocationInfo) != 0) return 0;
  if (!waiting_too) return 1;
  return PyDict_GET_SIZE(q->fWaitingForInspectByLoc) == 0 && PySet_GET_SIZE(q->fScanItemsWaitingForData) == 0;
}

// Covers ready scans only: a location still waiting for inspection gives 0. With a scan name, its
// presence among the counts is enough, since counts at zero are deleted.
int LocationInQueue(Queue* q, PyObject* loc, const OneOpt* scan_name) {
  PyObject *counts = nullptr, *scans = nullptr;
  const int found = ReadyInfo(q, loc, counts, scans);
  if (found <= 0) return found;
  PyObject* name = kit::OptionalOr<0>(scan_name, Py_None);
  if (name == Py_None) return 1;
  return PyDict_Contains(counts, name);
}

// Hands out the live dict, not a copy. Callers must treat it as read-only, as a change made there
// would bypass the counts.
PyObject* GetPendingDictForLoc(Queue* q, PyObject* loc) {
  PyObject *counts = nullptr, *scans = nullptr;
  const int found = ReadyInfo(q, loc, counts, scans);
  if (found < 0) return nullptr;
  return Py_NewRef(found ? scans : Py_None);
}

// None for the scan name or the priority matches every queue. The map lengths are added up, so a
// file is counted once for each matching queue it is in: with scans of two names it adds 2 when no
// name is given.
PyObject* GetFileCount(Queue* q, PyObject* scan_name, PyObject* priority) {
  long long wanted = 0;
  if (priority != Py_None && (wanted = PyLong_AsLongLong(priority)) == -1 && PyErr_Occurred()) return nullptr;
  Py_ssize_t count = 0;
  Ref queues = Ref::borrow(q->fOrderedQueues);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    SingleQueue* single = QueueAt(queues.get(), i);
    if (!single) return nullptr;
    if (priority != Py_None && single->fPriority != wanted) continue;
    if (scan_name != Py_None) {
      const int same = kit::Equal(scan_name, single->fScanName);
      if (same < 0) return nullptr;
      if (!same) continue;
    }
    count += gRecency.Length(reinterpret_cast<recencymap::MapObject*>(single->fOrderedDict));
  }
  return PyLong_FromSsize_t(count);
}

// A sum of unlike things, files waiting for inspection plus single scans waiting for data.
PyObject* GetWaitingCount(Queue* q) {
  return PyLong_FromSsize_t(PyDict_GET_SIZE(q->fWaitingForInspectByLoc) + PySet_GET_SIZE(q->fScanItemsWaitingForData));
}

// A new set that the caller may change. Iterating a dict yields its keys, so both dicts supply
// their locations, and one found in both appears once.
PyObject* GetAllLocations(Queue* q) {
  Ref locs = Ref::steal(PySet_New(q->fPerLocationInfo));
  if (!locs || _PySet_Update(locs.get(), q->fWaitingForInspectByLoc) < 0) return nullptr;
  return locs.release();
}

PyObject* ScanCompleted(Queue* q, PyObject* scan_item) {
  Ref loc, scope_name, scan_name;
  if (!ReadScanItem(scan_item, loc, scope_name, scan_name)) return nullptr;
  // The count is kept under the item without its priority, so runs of the same scan at different
  // priorities add up.
  Ref key = Ref::steal(NewScanItem(loc.get(), scope_name.get(), scan_name.get(), Py_None));
  if (!key) return nullptr;
  const Py_ssize_t n = CompletedCount(q, key.get());
  if (n < 0) return nullptr;
  Ref count = Ref::steal(PyLong_FromSsize_t(n + 1));
  if (!count || PyDict_SetItem(q->fCompletedCount, key.get(), count.get()) < 0) return nullptr;
  Ref priority = kit::Attr<"priority">(scan_item);
  if (!priority) return nullptr;
  // The item's own priority is needed here, since a scan is removed from the queue of that
  // priority.
  if (RemoveScan(q, loc.get(), scope_name.get(), scan_name.get(), priority.get(), true) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* GetScanCount(Queue* q, PyObject* scan_item) {
  Ref loc, scope_name, scan_name;
  if (!ReadScanItem(scan_item, loc, scope_name, scan_name)) return nullptr;
  Ref priority = kit::Attr<"priority">(scan_item);
  if (!priority) return nullptr;
  // An item that already lacks a priority serves as the key itself.
  Ref key = priority.get() == Py_None ? Ref::borrow(scan_item)
                                      : Ref::steal(NewScanItem(loc.get(), scope_name.get(), scan_name.get(), Py_None));
  if (!key) return nullptr;
  Py_ssize_t count = CompletedCount(q, key.get());
  if (count < 0) return nullptr;
  const int whole = kit::Equal(scope_name.get(), WildcardScope());
  if (whole < 0) return nullptr;
  // A completed whole-file scan also covers a single scope. With 2 completions for scope f and 1
  // for the whole file, f gives 3; asking for the whole file gives 1, without the scopes.
  if (!whole) {
    Ref file_key = Ref::steal(NewScanItem(loc.get(), WildcardScope(), scan_name.get(), Py_None));
    const Py_ssize_t more = file_key ? CompletedCount(q, file_key.get()) : -1;
    if (more < 0) return nullptr;
    count += more;
  }
  return PyLong_FromSsize_t(count);
}

PyObject* Clear(Queue* q) {
  // Taken before the map is emptied, as these are the locations to report as removed.
  Ref removed = Ref::steal(PySet_New(q->fPerLocationInfo));
  if (!removed) return nullptr;
  Ref queues = Ref::borrow(q->fOrderedQueues);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    SingleQueue* checked = QueueAt(queues.get(), i);
    if (!checked) return nullptr;
    Ref single = Ref::borrow(reinterpret_cast<PyObject*>(checked));
    Ref done = Ref::steal(destroyable::Imports::Destroy(single.get()));
    if (!done) return nullptr;
  }
  PyObject* fresh = PyList_New(0);
  if (!fresh) return nullptr;
  // A new list is put in place instead of emptying the old one, which a loop further up the call
  // chain may still hold and index.
  kit::Assign(q->fOrderedQueues, fresh);
  PyDict_Clear(q->fPerLocationInfo);
  PyDict_Clear(q->fPerScanNameCounts);
  PyDict_Clear(q->fWaitingForInspectByLoc);
  PyDict_Clear(q->fCompletedCount);
  PyDict_Clear(q->fWholeFilesToCheck);
  // Adds the former locations to the pending removals and schedules the emission, so listeners
  // hear of them later from the idle callback and not during the clearing.
  Ref done = Ref::steal(UpdatePendingSets(q, Py_None, removed.get()));
  if (!done) return nullptr;
  q->fAnyAsyncInspectLocation = false;
  Py_RETURN_NONE;
}

// A location still pending as removed is taken off that set and not noted as added: for listeners
// it never left, so neither signal names it.
bool NoteLocationAdded(Queue* q, PyObject* loc) {
  const int was_removed = PySet_Discard(q->fPendingLocationsRemoved, loc);
  if (was_removed < 0 || (!was_removed && PySet_Add(q->fPendingLocationsAdded, loc) < 0)) return false;
  return ScheduleEmission(q);
}

// A pending addition is left in place, so a location added and removed before the callback runs is
// in both sets and is reported as added, then as removed. If it comes back in time, the removal is
// cancelled and the addition still stands.
bool NoteLocationRemoved(Queue* q, PyObject* loc) {
  return PySet_Add(q->fPendingLocationsRemoved, loc) == 0 && ScheduleEmission(q);
}

// The same rules as the two functions above, for whole sets; None or an empty set skips its half.
// Additions are settled first, against the removals pending before this call. The emission is
// scheduled even when nothing was added to either set.
PyObject* UpdatePendingSets(Queue* q, PyObject* added_set, PyObject* removed_set) {
  if (added_set != Py_None) {
    const int nonempty = PyObject_IsTrue(added_set);
    if (nonempty < 0) return nullptr;
    if (nonempty) {
      // A copy, because the cancelled locations are taken out of it below and the caller's set
      // must not change.
      Ref added = Ref::steal(PySet_New(added_set));
      Ref both = added ? kit::CallMethod<"intersection">(added.get(), q->fPendingLocationsRemoved) : Ref();
      if (!both) return nullptr;
      // With {A, B} added and {B, C} pending as removed, B cancels out: C stays pending as removed
      // and A alone joins the additions.
      if (PySet_GET_SIZE(both.get()) != 0) {
        Ref done = kit::CallMethod<"difference_update">(q->fPendingLocationsRemoved, both.get());
        Ref rest = done ? kit::CallMethod<"difference_update">(added.get(), both.get()) : Ref();
        if (!rest) return nullptr;
      }
      if (_PySet_Update(q->fPendingLocationsAdded, added.get()) < 0) return nullptr;
    }
  }
  if (removed_set != Py_None) {
    const int nonempty = PyObject_IsTrue(removed_set);
    if (nonempty < 0 || (nonempty && _PySet_Update(q->fPendingLocationsRemoved, removed_set) < 0)) return nullptr;
  }
  if (!ScheduleEmission(q)) return nullptr;
  Py_RETURN_NONE;
}

// Runs from the idle callback. Fresh sets and a cleared id are in place before the first signal
// goes out, so a handler that changes the queue fills the new sets and schedules another callback,
// without altering the sets being emitted.
PyObject* SignalEmitIdle(Queue* q) {
  Ref added = Ref::steal(Py_NewRef(q->fPendingLocationsAdded));
  Ref removed = Ref::steal(Py_NewRef(q->fPendingLocationsRemoved));
  PyObject* fresh_added = PySet_New(nullptr);
  if (!fresh_added) return nullptr;
  kit::Assign(q->fPendingLocationsAdded, fresh_added);
  PyObject* fresh_removed = PySet_New(nullptr);
  if (!fresh_removed) return nullptr;
  kit::Assign(q->fPendingLocationsRemoved, fresh_removed);
  kit::Assign(q->fSignalEmitIdle, Py_NewRef(Py_None));
  // Additions go out before removals, which a location in both sets depends on. An empty set sends
  // no signal, and a failed first emission ends the call before the second.
  if (PySet_GET_SIZE(added.get()) != 0 && !Emit(q, "locations-added", added.get())) return nullptr;
  if (PySet_GET_SIZE(removed.get()) != 0 && !Emit(q, "locations-removed", removed.get())) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace walkplanner
