// Scans parked until their location's tree branch is inspected, and scans
// parked while their scanner waits for data.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

// Parks scans that can't run yet and gives them back to the ready queues later. IsTreeBranchReady
// returns 1, 0 or -1 for an error; a location that is not asynchronously inspected counts as
// ready, and only for the others is the cache asked. MoveScansForLocToWaitingForInspect turns a
// location's ready scans into items in fWaitingForInspectByLoc, and CbTreeBranchesNowReady later
// groups them and queues them again. Scans short of data take a separate path through
// fScanItemsWaitingForData, entered by StartWaitingForData and left by FinishedWaitingForData.
int IsTreeBranchReady(Queue* q, PyObject* leaf_loc) {
  if (!q->fAnyAsyncInspectLocation) return 1;
  Ref is_async = kit::CallMethod<"IsAsyncInspectLocation">(gGlobals.location, leaf_loc);
  const int remote = is_async ? PyObject_IsTrue(is_async.get()) : -1;
  if (remote <= 0) return remote < 0 ? -1 : 1;
  Ref ready = kit::CallMethod<"TreeBranchReady">(q->fLocationDataCache, leaf_loc, Py_True);
  return ready ? PyObject_IsTrue(ready.get()) : -1;
}

// Merges items into the location's entry, a tuple (item set, whole-file priority). The tuple can't
// change but the set can, so an existing entry is updated in place and keeps its priority. A new
// entry starts with priority None, and equal items collapse in the set.
PyObject* AddItemsWaitingForInspect(Queue* q, PyObject* loc, PyObject* item_seq) {
  PyObject *items = nullptr, *whole_file_priority = nullptr;
  const int found = WaitingEntry(q, loc, items, whole_file_priority);
  if (found < 0) return nullptr;
  Ref hold;
  if (!found) {
    hold = Ref::steal(PySet_New(nullptr));
    Ref entry = hold ? Ref::steal(PyTuple_Pack(2, hold.get(), Py_None)) : Ref();
    if (!entry || PyDict_SetItem(q->fWaitingForInspectByLoc, loc, entry.get()) < 0) return nullptr;
    items = hold.get();
  } else {
    // Holds its own reference to the set, since hashing and comparing items during the update can
    // run Python code that replaces the entry.
    hold = Ref::borrow(items);
  }
  if (_PySet_Update(items, item_seq) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Replaces the tuple but reuses its set, so items already parked stay. The given priority
// overwrites the old one, even when it is None; a location without an entry gets one with an empty
// set.
PyObject* SetWholeFileCheckWaitingForInspect(Queue* q, PyObject* loc, PyObject* check_whole_file_priority) {
  PyObject *present = nullptr, *old_priority = nullptr;
  const int found = WaitingEntry(q, loc, present, old_priority);
  if (found < 0) return nullptr;
  Ref items = found ? Ref::borrow(present) : Ref::steal(PySet_New(nullptr));
  Ref pair = items ? Ref::steal(PyTuple_Pack(2, items.get(), check_whole_file_priority)) : Ref();
  if (!pair || PyDict_SetItem(q->fWaitingForInspectByLoc, loc, pair.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* MoveScansForLocToWaitingForInspect(Queue* q, PyObject* loc, const OneOpt* check_whole_file_priority) {
  PyObject *counts = nullptr, *scans = nullptr;
  const int found = ReadyInfo(q, loc, counts, scans);
  // With nothing ready for the location the call ends here, and a priority passed in is not
  // recorded.
  if (found <= 0) return found < 0 ? nullptr : Py_NewRef(Py_None);
  Ref items = Ref::steal(PyList_New(0));
  // The walk uses a copy because building items may run Python code, and PyDict_Next needs a dict
  // that does not change under it.
  Ref copy = items ? Ref::steal(PyDict_Copy(scans)) : Ref();
  if (!copy) return nullptr;
  Py_ssize_t pos = 0;
  PyObject *key, *priority, *scope_name, *scan_name;
  while (PyDict_Next(copy.get(), &pos, &key, &priority)) {
    if (!ScanKey(key, scope_name, scan_name)) return nullptr;
    Ref item = Ref::steal(NewScanItem(loc, scope_name, scan_name, priority));
    if (!item || PyList_Append(items.get(), item.get()) < 0) return nullptr;
  }
  Ref check = Ref::borrow(kit::OptionalOr<0>(check_whole_file_priority, Py_None));
  // An explicit priority wins; None falls back to the one filed for the location. With
  // fWholeFilesToCheck at {loc: 2} and no argument, check becomes 2. It is read, and a reference
  // taken, before the removal below.
  if (check.get() == Py_None) {
    PyObject* filed = PyDict_GetItemWithError(q->fWholeFilesToCheck, loc);
    if (!filed && PyErr_Occurred()) return nullptr;
    if (filed) check = Ref::borrow(filed);
  }
  // Comes after the items are built, because they are read from the ready entries that this call
  // removes.
  if (!RemoveAllForLocation(q, loc, Py_None, false)) return nullptr;
  Ref done = Ref::steal(AddItemsWaitingForInspect(q, loc, items.get()));
  return done ? SetWholeFileCheckWaitingForInspect(q, loc, check.get()) : nullptr;
}

PyObject* CbTreeBranchesNowReady(Queue* q, PyObject*, PyObject* ready_set) {
  // Iterating the dict yields its keys, so this keeps just the ready locations that have parked
  // scans. The result is a separate set, which allows entries to be deleted from the dict during
  // the loop.
  Ref ready = kit::CallMethod<"intersection">(ready_set, q->fWaitingForInspectByLoc);
  if (!ready) return nullptr;
  const Py_ssize_t count = PyObject_Size(ready.get());
  if (count < 0) return nullptr;
  if (count == 0) Py_RETURN_NONE;
  // (scan name, priority, whole-file check waiting) -> [(loc, scope name)],
  // in the order the keys are first met.
  Ref groups = Ref::steal(PyDict_New());
  if (!groups) return nullptr;
  const bool ok = kit::ForEach(ready.get(), [&](PyObject* loc) {
    PyObject *items = nullptr, *whole_file_priority = nullptr;
    const int found = WaitingEntry(q, loc, items, whole_file_priority);
    if (found <= 0) return found == 0 ? (PyErr_SetObject(PyExc_KeyError, loc), false) : false;
    Ref keep = Ref::borrow(items);
    // Tests against None and not for truth, so a waiting priority of 0 still gives True. The
    // priority's value itself goes no further.
    PyObject* check = whole_file_priority != Py_None ? Py_True : Py_False;
    // The entry is gone before its scans are queued again; keep holds the set alive for the inner
    // loop.
    if (PyDict_DelItem(q->fWaitingForInspectByLoc, loc) < 0) return false;
    return kit::ForEach(keep.get(), [&](PyObject* item) {
      Ref item_loc, scope_name, scan_name;
      if (!ReadScanItem(item, item_loc, scope_name, scan_name)) return false;
      Ref priority = kit::Attr<"priority">(item);
      // For a scan "A" of priority 1 at two locations, one with a whole-file check and one
      // without, the keys are ("A", 1, True) and ("A", 1, False), which makes two calls below.
      Ref key = priority ? Ref::steal(PyTuple_Pack(3, scan_name.get(), priority.get(), check)) : Ref();
      if (!key) return false;
      PyObject* list = PyDict_GetItemWithError(groups.get(), key.get());
      if (!list) {
        if (PyErr_Occurred()) return false;
        Ref fresh = Ref::steal(PyList_New(0));
        if (!fresh || PyDict_SetItem(groups.get(), key.get(), fresh.get()) < 0) return false;
        // Stays valid after fresh goes out of scope because groups holds a reference to the list.
        list = fresh.get();
      }
      Ref pair = Ref::steal(PyTuple_Pack(2, item_loc.get(), scope_name.get()));
      return pair && PyList_Append(list, pair.get()) == 0;
    });
  });
  if (!ok) return nullptr;
  Py_ssize_t pos = 0;
  PyObject *key, *list;
  while (PyDict_Next(groups.get(), &pos, &key, &list)) {
    Ref done = Ref::steal(
        AddReadyScanPairs(q, list, PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1), PyTuple_GET_ITEM(key, 2)));
    if (!done) return nullptr;
  }
  Py_RETURN_NONE;
}

// Init connects this to "inspect-failed"; parked scans stay in fWaitingForInspectByLoc.
PyObject* CbInspectFailed(Queue*, PyObject*, PyObject*) { Py_RETURN_NONE; }

PyObject* CbLocReadyCleared(Queue*, PyObject*) { Py_RETURN_NONE; }

// Takes a scan out of the queue and parks it. Parking an item twice has no further effect, and an
// error in RemoveScan leaves it unparked.
PyObject* StartWaitingForData(Queue* q, PyObject* scan_item) {
  const int parked = PySet_Contains(q->fScanItemsWaitingForData, scan_item);
  if (parked < 0) return nullptr;
  if (parked) Py_RETURN_NONE;
  Ref loc, scope_name, scan_name;
  if (!ReadScanItem(scan_item, loc, scope_name, scan_name)) return nullptr;
  Ref priority = kit::Attr<"priority">(scan_item);
  if (!priority || RemoveScan(q, loc.get(), scope_name.get(), scan_name.get(), priority.get(), true) < 0)
    return nullptr;
  if (PySet_Add(q->fScanItemsWaitingForData, scan_item) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Queues a parked scan again under its own priority. An item that is not parked is ignored, so a
// repeated call can't queue it twice.
PyObject* FinishedWaitingForData(Queue* q, PyObject* scan_item) {
  const int parked = PySet_Contains(q->fScanItemsWaitingForData, scan_item);
  if (parked <= 0) {
    if (parked < 0) return nullptr;
    Py_RETURN_NONE;
  }
  if (PySet_Discard(q->fScanItemsWaitingForData, scan_item) < 0) return nullptr;
  Ref loc, scope_name, scan_name;
  if (!ReadScanItem(scan_item, loc, scope_name, scan_name)) return nullptr;
  Ref priority = kit::Attr<"priority">(scan_item);
  Ref pair = priority ? Ref::steal(PyTuple_Pack(2, loc.get(), scope_name.get())) : Ref();
  Ref pairs = pair ? Ref::steal(PyList_New(1)) : Ref();
  if (!pairs) return nullptr;
  // PyList_SET_ITEM steals the reference, hence release().
  PyList_SET_ITEM(pairs.get(), 0, pair.release());
  const TwoOpts opt{1, {priority.get(), Py_False}};
  return AddScanPairs(q, pairs.get(), scan_name.get(), &opt);
}

}  // namespace walkplanner
