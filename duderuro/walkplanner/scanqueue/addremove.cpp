// Adding scans with the merge rules, handing out the next scan and the whole
// files due for their modification-time check, and removing scans.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using recencymap::MapObject;

MapObject* MapOf(SingleQueue* single) { return reinterpret_cast<MapObject*>(single->fOrderedDict); }

// The location's list in a single queue through the map's get; new reference
// (None when missing).
PyObject* ListIn(SingleQueue* single, PyObject* loc, bool move_to_first) {
  return gRecency.Get(MapOf(single), loc, Py_None, move_to_first);
}

// Adds one ready pair; false with an error.
bool AddReadyPair(Queue* q, SingleQueue* single, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                  PyObject* priority, bool add_to_check) {
  // A smaller number is more urgent. A scan already queued at the same or a more urgent priority
  // is left alone, a less urgent one is taken out and added again: held at 5 and asked for at 3 it
  // moves, held at 3 and asked for at 5 it stays.
  Ref old = Ref::steal(FindScanPriority(q, loc, scope_name, scan_name));
  if (!old) return false;
  if (old.get() != Py_None) {
    const int less_urgent = PyObject_RichCompareBool(old.get(), priority, Py_GT);
    if (less_urgent < 0) return false;
    if (!less_urgent) return true;
    // A ready scan moves without touching waiting scans of its location.
    const int ready = PyDict_Contains(q->fPerLocationInfo, loc);
    if (ready < 0 || RemoveScan(q, loc, scope_name, scan_name, old.get(), !ready) < 0) return false;
  }
  PyObject* wildcard = WildcardScope();
  const int whole = kit::Equal(scope_name, wildcard);
  if (whole < 0) return false;
  if (!whole) {
    // A whole-file scan of the same name covers a single scope when it is at least as urgent, and
    // the pair is then dropped. A less urgent one does not: a file at 5 and a scope at 3 are both
    // queued.
    Ref file = Ref::steal(FindScanPriority(q, loc, wildcard, scan_name));
    if (!file) return false;
    if (file.get() != Py_None) {
      const int covered = PyObject_RichCompareBool(file.get(), priority, Py_LE);
      if (covered < 0) return false;
      if (covered) return true;
    }
  }
  // Locations of visible documents go to the front of the map, so that First reaches them before
  // the others in this single queue.
  const int first = PySet_Contains(q->fVisibleDocLocs, loc);
  if (first < 0) return false;
  Ref names = Ref::steal(ListIn(single, loc, first));
  if (!names) return false;
  if (names.get() == Py_None) {
    Ref list = Ref::steal(PyList_New(1));
    if (!list) return false;
    PyList_SET_ITEM(list.get(), 0, Py_NewRef(scope_name));
    Ref done = Ref::steal(gRecency.Set(MapOf(single), loc, list.get(), first));
    if (!done) return false;
  } else {
    if (!PyList_Check(names.get())) return kit::ExpectType(names.get(), &PyList_Type, false);
    const int holds_file = IsWholeFileList(names.get());
    if (holds_file < 0) return false;
    if (holds_file) return true;
    if (whole) {
      // The whole-file scan replaces the scopes listed so far. Their entries leave the
      // per-location map one by one, walked over a copy; then the list is overwritten in place,
      // because the map holds this same list and no Set follows.
      Ref present = Ref::steal(PyList_GetSlice(names.get(), 0, PyList_GET_SIZE(names.get())));
      if (!present) return false;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(present.get()); ++i) {
        if (RemoveScanFromPerLocationMap(q, loc, PyList_GET_ITEM(present.get(), i), scan_name, priority) < 0)
          return false;
      }
      Ref only = Ref::steal(PyList_New(1));
      if (!only) return false;
      PyList_SET_ITEM(only.get(), 0, Py_NewRef(wildcard));
      if (PyList_SetSlice(names.get(), 0, PyList_GET_SIZE(names.get()), only.get()) < 0) return false;
    } else {
      // The list stays sorted and free of duplicates, which the bisection in RemoveReady relies
      // on. With [a, c], adding b finds position 1, compares with c and inserts to give [a, b, c];
      // adding c finds position 1 and stops there.
      const Py_ssize_t at = BisectLeft(names.get(), scope_name);
      if (at < 0) return false;
      if (at < PyList_GET_SIZE(names.get())) {
        const int same = kit::Equal(PyList_GET_ITEM(names.get(), at), scope_name);
        if (same < 0) return false;
        if (same) return true;
      }
      if (PyList_Insert(names.get(), at, scope_name) < 0) return false;
    }
  }
  // Reached only when the single queue's list has gained the scan, so both records stay in step.
  // The early returns above skip this and the whole-file check as well.
  Ref added = Ref::steal(AddScanToPerLocationMap(q, loc, scope_name, scan_name, priority));
  if (!added) return false;
  return !add_to_check || PyDict_SetItem(q->fWholeFilesToCheck, loc, priority) == 0;
}

// Removes the ready scan (per-location map first, then its single queue);
// -1 with an error.
int RemoveReady(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  Ref found;
  if (priority == Py_None) {
    found = Ref::steal(FindScanPriority(q, loc, scope_name, scan_name));
    if (!found) return -1;
    if (found.get() == Py_None) return 0;
    priority = found.get();
  }
  // If the per-location map does not hold the scan, the single queue is not searched.
  const int removed = RemoveScanFromPerLocationMap(q, loc, scope_name, scan_name, priority);
  if (removed <= 0) return removed;
  const long long p = PyLong_AsLongLong(priority);
  if (p == -1 && PyErr_Occurred()) return -1;
  // The queue is found by priority and scan name, whatever the current order.
  SingleQueue* single = QueueHolding(q, scan_name, p, loc, scope_name);
  if (!single) return -1;
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(single));
  Ref names = Ref::steal(ListIn(single, loc, true));
  if (!names) return -1;
  if (!PyList_Check(names.get())) return 0;
  const Py_ssize_t at = BisectLeft(names.get(), scope_name);
  if (at < 0) return -1;
  if (at >= PyList_GET_SIZE(names.get())) return 0;
  const int same = kit::Equal(PyList_GET_ITEM(names.get(), at), scope_name);
  if (same <= 0) return same;
  if (PySequence_DelItem(names.get(), at) < 0) return -1;
  // A location must not stay with an empty list: FirstOrNone takes element 0 of the front list and
  // raises an index error if there is none.
  if (PyList_GET_SIZE(names.get()) == 0) {
    Ref gone = Ref::steal(gRecency.Pop(MapOf(single), loc, Py_None));
    if (!gone) return -1;
  }
  return 1;
}

// Takes the matching items out of a location's waiting entry; -1 with an
// error, else whether any item was meant.
int RemoveWaiting(Queue* q, PyObject* loc, PyObject* items, PyObject* scope_name, PyObject* scan_name,
                  PyObject* priority) {
  // Deleting the dict entry at the end can drop the last other reference to this set, so it is
  // held here.
  Ref hold = Ref::borrow(items);
  Ref to_remove = Ref::steal(PyList_New(0));
  if (!to_remove) return -1;
  // With a priority, the one item to discard is built anew and matched by equality. Without one,
  // items with this scope and scan name are taken at whatever priority; they are collected first
  // because a set must not change size while it is iterated.
  if (priority != Py_None) {
    Ref item = Ref::steal(NewScanItem(loc, scope_name, scan_name, priority));
    if (!item || PyList_Append(to_remove.get(), item.get()) < 0) return -1;
  } else if (!kit::ForEach(items, [&](PyObject* item) {
               Ref scope = kit::Attr<"scope_name">(item);
               Ref name = scope ? kit::Attr<"scan_name">(item) : Ref();
               if (!name) return false;
               const int a = kit::Equal(scope.get(), scope_name);
               const int b = a > 0 ? kit::Equal(name.get(), scan_name) : a;
               if (b < 0) return false;
               return b == 0 || PyList_Append(to_remove.get(), item) == 0;
             })) {
    return -1;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(to_remove.get()); ++i) {
    if (PySet_Discard(items, PyList_GET_ITEM(to_remove.get(), i)) < 0) return -1;
  }
  if (PySet_GET_SIZE(items) == 0 && PyDict_DelItem(q->fWaitingForInspectByLoc, loc) < 0) return -1;
  return PyList_GET_SIZE(to_remove.get()) != 0;
}

}  // namespace

PyObject* AddScanPairs(Queue* q, PyObject* pair_seq, PyObject* scan_name, const TwoOpts* opt) {
  PyObject* priority = kit::OptionalOr<0>(opt, Py_None);
  if (priority == Py_None) priority = gGlobals.priorities[kBackgroundPriority];
  const int add_to_check = PyObject_IsTrue(kit::OptionalOr<1>(opt, Py_False));
  if (add_to_check < 0) return nullptr;
  // Splits the pairs by whether their location is ready. Waiting ones are stored as they are met,
  // ready ones are gathered and added in one call at the end, so an error midway adds no ready
  // pair but keeps the waiting ones already stored.
  Ref ready = Ref::steal(PyList_New(0));
  if (!ready) return nullptr;
  const bool ok = kit::ForEach(pair_seq, [&](PyObject* pair) {
    PyObject* parts[2];
    if (!kit::ExpectType(pair, &PyTuple_Type, false)) return false;
    if (PyTuple_GET_SIZE(pair) != 2) return kit::UnpackCountError(PyTuple_GET_SIZE(pair), 2, kit::Unpacking::Runtime);
    parts[0] = PyTuple_GET_ITEM(pair, 0);
    parts[1] = PyTuple_GET_ITEM(pair, 1);
    // Once set, the flag is not cleared here and the question is not asked again.
    // PopWholeFilesToCheck uses it to decide whether readiness must be tested.
    if (!q->fAnyAsyncInspectLocation) {
      Ref is_async = kit::CallMethod<"IsAsyncInspectLocation">(gGlobals.location, parts[0]);
      const int truth = is_async ? PyObject_IsTrue(is_async.get()) : -1;
      if (truth < 0) return false;
      if (truth) q->fAnyAsyncInspectLocation = true;
    }
    const int is_ready = IsTreeBranchReady(q, parts[0]);
    if (is_ready < 0) return false;
    if (is_ready) return PyList_Append(ready.get(), pair) == 0;
    Ref item = Ref::steal(NewScanItem(parts[0], parts[1], scan_name, priority));
    Ref items = item ? Ref::steal(PyList_New(1)) : Ref();
    if (!items) return false;
    PyList_SET_ITEM(items.get(), 0, item.release());
    Ref done = Ref::steal(AddItemsWaitingForInspect(q, parts[0], items.get()));
    // The check waits along with the location and does not enter fWholeFilesToCheck yet.
    if (done && add_to_check) done = Ref::steal(SetWholeFileCheckWaitingForInspect(q, parts[0], priority));
    return static_cast<bool>(done);
  });
  if (!ok) return nullptr;
  if (PyList_GET_SIZE(ready.get()) == 0) Py_RETURN_NONE;
  return AddReadyScanPairs(q, ready.get(), scan_name, priority, add_to_check ? Py_True : Py_False);
}

// Expects the locations to be ready, since readiness is not tested here. One single queue, chosen
// by scan name and priority, serves the whole list. An error leaves the pairs before it added.
PyObject* AddReadyScanPairs(Queue* q, PyObject* ready_pair_list, PyObject* scan_name, PyObject* priority,
                            PyObject* add_to_check) {
  const int check = PyObject_IsTrue(add_to_check);
  if (check < 0) return nullptr;
  if (!PyLong_Check(priority)) {
    PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(priority)->tp_name);
    return nullptr;
  }
  const long long p = PyLong_AsLongLong(priority);
  if (p == -1 && PyErr_Occurred()) return nullptr;
  SingleQueue* single = SingleQueueFor(q, scan_name, p);
  if (!single) return nullptr;
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(single));
  const bool ok = kit::ForEach(ready_pair_list, [&](PyObject* pair) {
    Ref parts[2];
    return kit::Unpack(pair, parts, kit::Unpacking::Runtime) &&
           AddReadyPair(q, single, parts[0].get(), parts[1].get(), scan_name, priority, check);
  });
  if (!ok) return nullptr;
  Py_RETURN_NONE;
}

// Returns None only when nothing is due, which ends the loop in CheckWholeFiles. The list is empty
// when none of the popped locations turns out to be ready.
PyObject* PopWholeFilesToCheck(Queue* q, const OneOpt* max_files) {
  PyObject* max_obj = kit::OptionalOr<0>(max_files, nullptr);
  long long limit = kDefaultWholeFilesToCheckCount;
  if (max_obj && (limit = PyLong_AsLongLong(max_obj)) == -1 && PyErr_Occurred()) return nullptr;
  if (PyDict_GET_SIZE(q->fWholeFilesToCheck) == 0) Py_RETURN_NONE;
  Ref files = Ref::steal(PyList_New(0));
  if (!files) return nullptr;
  // The size is tested before each pop, so a limit of 4 hands out up to 5 entries. The newest
  // entry is popped first.
  while (PyList_GET_SIZE(files.get()) <= limit && PyDict_GET_SIZE(q->fWholeFilesToCheck) != 0) {
    Ref entry = kit::CallMethod<"popitem">(q->fWholeFilesToCheck);
    if (!entry || PyList_Append(files.get(), entry.get()) < 0) return nullptr;
  }
  if (!q->fAnyAsyncInspectLocation) return files.release();
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    PyObject* entry = PyList_GET_ITEM(files.get(), i);
    PyObject* loc = PyTuple_GET_ITEM(entry, 0);
    const int ready = IsTreeBranchReady(q, loc);
    if (ready < 0) return nullptr;
    if (ready) {
      if (PyList_Append(result.get(), entry) < 0) return nullptr;
      continue;
    }
    // The entry has already left fWholeFilesToCheck, so its check priority is handed over with the
    // move.
    const OneOpt check{1, {PyTuple_GET_ITEM(entry, 1)}};
    Ref moved = Ref::steal(MoveScansForLocToWaitingForInspect(q, loc, &check));
    if (!moved) return nullptr;
  }
  return result.release();
}

// Looks only at the front location of the first queue that is not empty. If it is ready, its first
// scope is returned as an item but not removed; if not, the location moves to waiting and None
// tells First to start over. With all queues empty the result is an item of four Nones, not None
// itself.
PyObject* FirstOrNone(Queue* q) {
  Ref queues = Ref::borrow(q->fOrderedQueues);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    SingleQueue* single = QueueAt(queues.get(), i);
    if (!single) return nullptr;
    MapObject* map = MapOf(single);
    if (!map->fFirst) continue;
    Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(single));
    // The move below can free the map node, so its key and value are held here.
    Ref loc = Ref::borrow(map->fFirst->key);
    Ref names = Ref::borrow(map->fFirst->val);
    const int ready = IsTreeBranchReady(q, loc.get());
    if (ready < 0) return nullptr;
    if (ready) {
      if (!kit::ExpectType(names.get(), &PyList_Type, false)) return nullptr;
      if (PyList_GET_SIZE(names.get()) == 0) return kit::IndexOutOfRange("list"), nullptr;
      Ref priority = Ref::steal(PyLong_FromLongLong(single->fPriority));
      return priority ? NewScanItem(loc.get(), PyList_GET_ITEM(names.get(), 0), single->fScanName, priority.get())
                      : nullptr;
    }
    Ref moved = Ref::steal(MoveScansForLocToWaitingForInspect(q, loc.get(), nullptr));
    if (!moved) return nullptr;
    // Checked whatever the assertion mode: the same front again would never end.
    if (map->fFirst && map->fFirst->key == loc.get()) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
    Py_RETURN_NONE;
  }
  return NewScanItem(Py_None, Py_None, Py_None, Py_None);
}

// Each None means that one location moved to waiting, so the search starts again from the first
// queue until an item comes back, be it a ready scan or the empty item.
PyObject* First(Queue* q) {
  for (;;) {
    PyObject* item = FirstOrNone(q);
    if (item != Py_None) return item;
    Py_DECREF(item);
  }
}

// Returns 1 if a scan was removed or a waiting item was meant, 0 if not, -1 with an error. The
// start value -2 marks that no waiting entry was handled, and RemoveReady alone then decides;
// otherwise a waiting result of 0 with a removed ready scan still gives 1.
int RemoveScan(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority,
               bool remove_waiting) {
  int waiting_result = -2;
  if (remove_waiting) {
    PyObject *items = nullptr, *whole_file_priority = nullptr;
    const int waiting = WaitingEntry(q, loc, items, whole_file_priority);
    if (waiting < 0) return -1;
    if (waiting) {
      waiting_result = RemoveWaiting(q, loc, items, scope_name, scan_name, priority);
      if (waiting_result < 0) return -1;
      // A ready scan of the location is removed too, so that a completed
      // scan is not handed out again.
      const int ready = PyDict_Contains(q->fPerLocationInfo, loc);
      if (ready <= 0) return ready < 0 ? -1 : waiting_result;
    }
  }
  const int removed = RemoveReady(q, loc, scope_name, scan_name, priority);
  if (removed < 0) return -1;
  return waiting_result == -2 ? removed : (waiting_result || removed);
}

// The triple is location, scope name and scan name. Without a priority option, RemoveReady looks
// the priority up itself; waiting scans are included by default.
int RemoveScanTriple(Queue* q, PyObject* scan_triple, const TwoOpts* opt) {
  Ref parts[3];
  if (!kit::Unpack(scan_triple, parts, kit::Unpacking::Runtime)) return -1;
  const int remove_waiting = PyObject_IsTrue(kit::OptionalOr<1>(opt, Py_True));
  if (remove_waiting < 0) return -1;
  return RemoveScan(q, parts[0].get(), parts[1].get(), parts[2].get(), kit::OptionalOr<0>(opt, Py_None),
                    remove_waiting);
}

bool RemoveAllForLocation(Queue* q, PyObject* loc, PyObject* scan_name_set, bool remove_waiting) {
  bool kept = false;
  PyObject *counts = nullptr, *live = nullptr;
  const int found = ReadyInfo(q, loc, counts, live);
  if (found < 0) return false;
  if (found) {
    // RemoveScan can change the live dict, and a dict must not change size during PyDict_Next, so
    // the walk uses a copy.
    Ref scans = Ref::steal(PyDict_Copy(live));
    if (!scans) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *priority, *scope_name, *scan_name;
    while (PyDict_Next(scans.get(), &pos, &key, &priority)) {
      if (!ScanKey(key, scope_name, scan_name)) return false;
      if (scan_name_set != Py_None) {
        const int selected = PySet_Contains(scan_name_set, scan_name);
        if (selected < 0) return false;
        if (!selected) {
          kept = true;
          continue;
        }
      }
      if (RemoveScan(q, loc, scope_name, scan_name, priority, remove_waiting) < 0) return false;
    }
  }
  // The waiting entry goes as a whole unless the name filter spared a ready scan. RemoveScan may
  // have deleted it already, so its presence is tested first.
  if (remove_waiting && !kept) {
    const int present = PyDict_Contains(q->fWaitingForInspectByLoc, loc);
    if (present < 0 || (present && PyDict_DelItem(q->fWaitingForInspectByLoc, loc) < 0)) return false;
  }
  return true;
}

// Without options, scans of every name go, waiting ones included. An error stops the walk at that
// location, with the earlier locations already removed.
PyObject* RemoveAllForLocations(Queue* q, PyObject* loc_seq, const TwoOpts* opt) {
  PyObject* scan_name_set = kit::OptionalOr<0>(opt, Py_None);
  if (scan_name_set != Py_None && !kit::ExpectType(scan_name_set, &PySet_Type, false)) return nullptr;
  const int remove_waiting = PyObject_IsTrue(kit::OptionalOr<1>(opt, Py_True));
  if (remove_waiting < 0) return nullptr;
  Ref hold = Ref::borrow(scan_name_set);
  if (!kit::ForEach(loc_seq,
                    [&](PyObject* loc) { return RemoveAllForLocation(q, loc, scan_name_set, remove_waiting); }))
    return nullptr;
  Py_RETURN_NONE;
}

}  // namespace walkplanner
