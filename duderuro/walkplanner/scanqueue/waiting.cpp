// Scans parked until their location's tree branch is inspected, and scans
// parked while their scanner waits for data.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

int IsTreeBranchReady(Queue* q, PyObject* leaf_loc) {
  if (!q->fAnyAsyncInspectLocation) return 1;
  Ref is_async = kit::CallMethod<"IsAsyncInspectLocation">(gGlobals.location, leaf_loc);
  const int remote = is_async ? PyObject_IsTrue(is_async.get()) : -1;
  if (remote <= 0) return remote < 0 ? -1 : 1;
  Ref ready = kit::CallMethod<"TreeBranchReady">(q->fLocationDataCache, leaf_loc, Py_True);
  return ready ? PyObject_IsTrue(ready.get()) : -1;
}

PyObject* AddItemsWaitingForInspect(Queue* q, PyObject* loc, PyObject* item_seq) {
  PyObject* entry = PyDict_GetItemWithError(q->fWaitingForInspectByLoc, loc);
  if (!entry && PyErr_Occurred()) return nullptr;
  Ref hold;
  if (!entry) {
    Ref items = Ref::steal(PySet_New(nullptr));
    hold = items ? Ref::steal(PyTuple_Pack(2, items.get(), Py_None)) : Ref();
    if (!hold || PyDict_SetItem(q->fWaitingForInspectByLoc, loc, hold.get()) < 0) return nullptr;
    entry = hold.get();
  }
  if (_PySet_Update(PyTuple_GET_ITEM(entry, 0), item_seq) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* SetWholeFileCheckWaitingForInspect(Queue* q, PyObject* loc, PyObject* check_whole_file_priority) {
  PyObject* entry = PyDict_GetItemWithError(q->fWaitingForInspectByLoc, loc);
  if (!entry && PyErr_Occurred()) return nullptr;
  Ref items = entry ? Ref::borrow(PyTuple_GET_ITEM(entry, 0)) : Ref::steal(PySet_New(nullptr));
  Ref pair = items ? Ref::steal(PyTuple_Pack(2, items.get(), check_whole_file_priority)) : Ref();
  if (!pair || PyDict_SetItem(q->fWaitingForInspectByLoc, loc, pair.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* MoveScansForLocToWaitingForInspect(Queue* q, PyObject* loc, const OneOpt* check_whole_file_priority) {
  PyObject* info = PyDict_GetItemWithError(q->fPerLocationInfo, loc);
  if (!info) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  Ref items = Ref::steal(PyList_New(0));
  if (!items) return nullptr;
  Py_ssize_t pos = 0;
  PyObject *key, *priority;
  while (PyDict_Next(PyTuple_GET_ITEM(info, 1), &pos, &key, &priority)) {
    Ref item = Ref::steal(NewScanItem(loc, PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1), priority));
    if (!item || PyList_Append(items.get(), item.get()) < 0) return nullptr;
  }
  Ref check = Ref::borrow(kit::OptionalOr<0>(check_whole_file_priority, Py_None));
  if (check.get() == Py_None) {
    PyObject* filed = PyDict_GetItemWithError(q->fWholeFilesToCheck, loc);
    if (!filed && PyErr_Occurred()) return nullptr;
    if (filed) check = Ref::borrow(filed);
  }
  if (!RemoveAllForLocation(q, loc, Py_None, false)) return nullptr;
  Ref done = Ref::steal(AddItemsWaitingForInspect(q, loc, items.get()));
  return done ? SetWholeFileCheckWaitingForInspect(q, loc, check.get()) : nullptr;
}

PyObject* CbTreeBranchesNowReady(Queue* q, PyObject*, PyObject* ready_set) {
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
    Ref entry = Ref::steal(PyObject_CallMethod(q->fWaitingForInspectByLoc, "pop", "O", loc));
    if (!entry) return false;
    PyObject* check = PyTuple_GET_ITEM(entry.get(), 1) != Py_None ? Py_True : Py_False;
    return kit::ForEach(PyTuple_GET_ITEM(entry.get(), 0), [&](PyObject* item) {
      Ref item_loc, scope_name, scan_name;
      if (!ReadScanItem(item, item_loc, scope_name, scan_name)) return false;
      Ref priority = kit::Attr<"priority">(item);
      Ref key = priority ? Ref::steal(PyTuple_Pack(3, scan_name.get(), priority.get(), check)) : Ref();
      if (!key) return false;
      PyObject* list = PyDict_GetItemWithError(groups.get(), key.get());
      if (!list) {
        if (PyErr_Occurred()) return false;
        Ref fresh = Ref::steal(PyList_New(0));
        if (!fresh || PyDict_SetItem(groups.get(), key.get(), fresh.get()) < 0) return false;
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

PyObject* CbInspectFailed(Queue*, PyObject*, PyObject*) { Py_RETURN_NONE; }

PyObject* CbLocReadyCleared(Queue*, PyObject*) { Py_RETURN_NONE; }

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
  PyList_SET_ITEM(pairs.get(), 0, pair.release());
  const TwoOpts opt{1, {priority.get(), Py_False}};
  return AddScanPairs(q, pairs.get(), scan_name.get(), &opt);
}

}  // namespace walkplanner
