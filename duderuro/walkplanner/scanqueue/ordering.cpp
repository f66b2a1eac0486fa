// The scan queue's per-location map of ready scans with its counts, the
// stored priority of a scan, and the single queues kept in (priority, order)
// order.
#include <string>

#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

// count + delta of key in a dict of ints (0 when missing); the new count, -1
// with an error.
Py_ssize_t AddToCount(PyObject* dict, PyObject* key, Py_ssize_t delta) {
  // Borrowed from the dict, so it is read before the new value replaces it.
  PyObject* old = PyDict_GetItemWithError(dict, key);
  if (!old && PyErr_Occurred()) return -1;
  const Py_ssize_t n = (old ? PyLong_AsSsize_t(old) : 0) + delta;
  // A failed conversion gives -1, which shows here as -1 + delta. For a delta of 1 that is 0, also
  // a possible real sum, so the error flag settles it. As -1 is also this function's error result,
  // a count must be at least 1 before it is lowered.
  if (n == -1 + delta && PyErr_Occurred()) return -1;
  Ref value = Ref::steal(PyLong_FromSsize_t(n));
  if (!value || PyDict_SetItem(dict, key, value.get()) < 0) return -1;
  return n;
}

bool ReadPair(PyObject* pair, Py_ssize_t& a, Py_ssize_t& b) {
  if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2)
    return kit::ExpectType(pair, &PyTuple_Type, false), false;
  // The error flag is checked once after both conversions, since -1 alone does not tell an error
  // from a value.
  a = PyLong_AsSsize_t(PyTuple_GET_ITEM(pair, 0));
  b = PyLong_AsSsize_t(PyTuple_GET_ITEM(pair, 1));
  return !PyErr_Occurred();
}

// Tuples are immutable, so a changed pair is stored as a new one under the same key.
bool StorePair(PyObject* dict, PyObject* key, Py_ssize_t a, Py_ssize_t b) {
  Ref pair = Ref::steal(Py_BuildValue("(nn)", a, b));
  return pair && PyDict_SetItem(dict, key, pair.get()) == 0;
}

// Gives false in every case, so a caller can set the error and fail in one expression.
bool Fail(PyObject* exc, const char* text = nullptr) {
  if (text) {
    PyErr_SetString(exc, text);
  } else {
    PyErr_SetNone(exc);
  }
  return false;
}

// The order of a scan name: its value in _fScansToOrder, 0 when it has none.
bool OrderOf(Queue* q, PyObject* scan_name, long long& order) {
  PyObject* orders = q->fScansToOrder;
  // SetScansToOrder also accepts None, in which case no order can be looked up and the call fails.
  // The kind of error depends on whether assertions are on.
  if (!PyDict_Check(orders)) {
    if (kit::gAssertions) {
      PyErr_Format(PyExc_TypeError, "argument of type '%.200s' is not iterable", Py_TYPE(orders)->tp_name);
    } else {
      kit::NoAttribute(orders, "get");
    }
    return false;
  }
  PyObject* value = PyDict_GetItemWithError(orders, scan_name);
  if (!value && PyErr_Occurred()) return false;
  // A name without an order is no failure: with assertions on it is reported on stdout, and either
  // way it gets order 0.
  if (!value && kit::gAssertions) {
    Ref text = Ref::steal(PyBytes_Check(scan_name) ? PyUnicode_FromEncodedObject(scan_name, "utf-8", "strict")
                                                   : PyObject_Str(scan_name));
    if (!text) return false;
    PySys_FormatStdout("Scan without order: %U\n", text.get());
    if (PyErr_Occurred()) return false;
  }
  order = 0;
  if (value) {
    if (!PyLong_Check(value)) {
      PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(value)->tp_name);
      return false;
    }
    order = PyLong_AsLongLong(value);
    if (order == -1 && PyErr_Occurred()) return false;
  }
  return true;
}

// A fixed pair whose first value has the given class.
bool IsPairOf(PyObject* pair, PyTypeObject* first, PyTypeObject* second) {
  // Subclasses are accepted for the members but not for the tuple itself. A null second type
  // leaves the second member unchecked.
  if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2 && PyObject_TypeCheck(PyTuple_GET_ITEM(pair, 0), first) &&
      (!second || PyObject_TypeCheck(PyTuple_GET_ITEM(pair, 1), second)))
    return true;
  return kit::UnexpectedType(pair, ("a pair of " + std::string(first->tp_name)).c_str());
}

}  // namespace

// Gives 1 when the location has ready scans, 0 when it has none and -1 with an error; the outputs
// are set only for 1. counts maps a scan name to its number of scopes in this location, and scans
// maps (scope name, scan name) to a priority. Both are borrowed from the map's entry, so a caller
// that may remove scans must hold them first.
int ReadyInfo(Queue* q, PyObject* loc, PyObject*& counts, PyObject*& scans) {
  PyObject* info = PyDict_GetItemWithError(q->fPerLocationInfo, loc);
  if (!info) return PyErr_Occurred() ? -1 : 0;
  if (!IsPairOf(info, &PyDict_Type, &PyDict_Type)) return -1;
  counts = PyTuple_GET_ITEM(info, 0);
  scans = PyTuple_GET_ITEM(info, 1);
  return 1;
}

// Returns and lends its outputs as ReadyInfo does. The second member may be None, meaning no
// whole-file priority, so its type is left unchecked.
int WaitingEntry(Queue* q, PyObject* loc, PyObject*& items, PyObject*& whole_file_priority) {
  PyObject* entry = PyDict_GetItemWithError(q->fWaitingForInspectByLoc, loc);
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  if (!IsPairOf(entry, &PySet_Type, nullptr)) return -1;
  items = PyTuple_GET_ITEM(entry, 0);
  whole_file_priority = PyTuple_GET_ITEM(entry, 1);
  return 1;
}

// The two names are borrowed from the key and last as long as it does.
bool ScanKey(PyObject* key, PyObject*& scope_name, PyObject*& scan_name) {
  if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2) return kit::ExpectType(key, &PyTuple_Type, false), false;
  scope_name = PyTuple_GET_ITEM(key, 0);
  scan_name = PyTuple_GET_ITEM(key, 1);
  return true;
}

// The index is not checked against the size, so the caller must keep it in range. The result is
// borrowed from the list.
SingleQueue* QueueAt(PyObject* queues, Py_ssize_t i) {
  PyObject* single = PyList_GET_ITEM(queues, i);
  if (!kit::ExpectType(single, gSingleScanQueueType, false)) return nullptr;
  return reinterpret_cast<SingleQueue*>(single);
}

// Returns a new reference. Passing None as the priority gives a key that is the same for a scan at
// whatever priority it ran, which the completion counts rely on.
PyObject* NewScanItem(PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  // The record's class is a tuple subclass without a dict: filled in place,
  // as tuple.__new__ does.
  auto* type = reinterpret_cast<PyTypeObject*>(gGlobals.scanItemType);
  PyObject* item = type->tp_alloc(type, 4);
  if (!item) return nullptr;
  PyObject* values[] = {loc, scope_name, scan_name, priority};
  for (Py_ssize_t i = 0; i < 4; ++i) PyTuple_SET_ITEM(item, i, Py_NewRef(values[i]));
  return item;
}

// Stops at the first attribute that cannot be read, so after a false result some outputs may
// already be filled.
bool ReadScanItem(PyObject* item, Ref& loc, Ref& scope_name, Ref& scan_name) {
  return (loc = kit::Attr<"loc">(item)) && (scope_name = kit::Attr<"scope_name">(item)) &&
         (scan_name = kit::Attr<"scan_name">(item));
}

// The first index whose entry is not less than name, or the size when all are less; -1 with an
// error. The list must be sorted. In [a, c, e], c gives 1: the middle c is not less, so hi becomes
// 1, then a is less and lo becomes 1. For f the result is 3, so callers check the index before
// reading the entry.
Py_ssize_t BisectLeft(PyObject* list, PyObject* name) {
  Py_ssize_t lo = 0, hi = PyList_GET_SIZE(list);
  while (lo < hi) {
    const Py_ssize_t mid = (lo + hi) / 2;
    const int less = Less(PyList_GET_ITEM(list, mid), name);
    if (less < 0) return -1;
    if (less) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Looks at the first entry alone, which is enough as long as a whole-file scope has a list to
// itself, as MoveScansBetweenQueues leaves it. An empty list, or something that is no list, gives
// 0; a failed comparison gives -1.
int IsWholeFileList(PyObject* names) {
  if (!PyList_Check(names) || PyList_GET_SIZE(names) == 0) return 0;
  return kit::Equal(PyList_GET_ITEM(names, 0), WildcardScope());
}

// Records a ready scan with its priority and raises both levels of counts: scopes per scan name in
// this location, and (scans, files) per scan name over the whole queue. The scan must not be
// recorded yet, or it would be counted twice; this is tested only while assertions are on.
PyObject* AddScanToPerLocationMap(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                  PyObject* priority) {
  PyObject *counts = nullptr, *scans = nullptr;
  const int found = ReadyInfo(q, loc, counts, scans);
  if (found < 0) return nullptr;
  Ref hold;
  // The location's first scan makes its entry and notes the location as added. The tuple in hold
  // keeps both new dicts alive after the block ends.
  if (!found) {
    Ref new_counts = Ref::steal(PyDict_New());
    Ref new_scans = new_counts ? Ref::steal(PyDict_New()) : Ref();
    hold = new_scans ? Ref::steal(PyTuple_Pack(2, new_counts.get(), new_scans.get())) : Ref();
    if (!hold || PyDict_SetItem(q->fPerLocationInfo, loc, hold.get()) < 0) return nullptr;
    counts = new_counts.get();
    scans = new_scans.get();
    if (!NoteLocationAdded(q, loc)) return nullptr;
  }
  Ref keep_counts = Ref::borrow(counts), keep_scans = Ref::borrow(scans);
  Ref key = Ref::steal(PyTuple_Pack(2, scope_name, scan_name));
  if (!key) return nullptr;
  if (kit::gAssertions) {
    const int present = PyDict_Contains(scans, key.get());
    if (present < 0 || (present && !Fail(PyExc_AssertionError))) return nullptr;
  }
  if (PyDict_SetItem(scans, key.get(), priority) < 0) return nullptr;
  const Py_ssize_t n = AddToCount(counts, scan_name, 1);
  if (n < 0) return nullptr;
  Py_ssize_t scan_count = 0, file_count = 0;
  PyObject* pair = PyDict_GetItemWithError(q->fPerScanNameCounts, scan_name);
  if (!pair && PyErr_Occurred()) return nullptr;
  if (pair && !ReadPair(pair, scan_count, file_count)) return nullptr;
  scan_count += 1;
  // The file is counted with its first scan of this name only. Two scopes of one scan in one file
  // take the pair from (0, 0) to (1, 1) and then to (2, 1).
  if (n == 1) file_count += 1;
  if (!kit::Check(scan_count >= file_count)) return nullptr;
  if (!StorePair(q->fPerScanNameCounts, scan_name, scan_count, file_count)) return nullptr;
  Py_RETURN_NONE;
}

// The inverse of AddScanToPerLocationMap: 1 when the scan was removed, 0 when it was not there
// with this priority, -1 with an error.
int RemoveScanFromPerLocationMap(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                 PyObject* priority) {
  PyObject *counts = nullptr, *scans = nullptr;
  const int found = ReadyInfo(q, loc, counts, scans);
  if (found <= 0) return found;
  Ref keep_counts = Ref::borrow(counts), keep_scans = Ref::borrow(scans);
  Ref key = Ref::steal(PyTuple_Pack(2, scope_name, scan_name));
  if (!key) return -1;
  PyObject* stored = PyDict_GetItemWithError(scans, key.get());
  if (!stored) return PyErr_Occurred() ? -1 : 0;
  // A scan stored with another priority stays, so a removal meant for its former priority does not
  // take out one that has since moved.
  const int same = kit::Equal(stored, priority);
  if (same <= 0) return same;
  if (PyDict_DelItem(scans, key.get()) < 0) return -1;
  // With its last scan the location itself leaves the map and is noted as removed. Its counts are
  // still needed below, which is why they were held above; loc is held as well, in case the map's
  // key was its last owner.
  if (PyDict_GET_SIZE(scans) == 0) {
    Ref keep = Ref::borrow(loc);
    if (PyDict_DelItem(q->fPerLocationInfo, loc) < 0 || !NoteLocationRemoved(q, loc)) return -1;
  }
  const Py_ssize_t n = AddToCount(counts, scan_name, -1);
  if (n < 0) return -1;
  // Counts that reach zero are deleted, so that the presence of a scan name in the dict means the
  // location has such a scan, which LocationInQueue tests.
  if (n == 0 && PyDict_DelItem(counts, scan_name) < 0) return -1;
  PyObject* pair = PyDict_GetItemWithError(q->fPerScanNameCounts, scan_name);
  if (!pair) {
    if (PyErr_Occurred() || !kit::Check(false)) return -1;
    return 1;
  }
  Py_ssize_t scan_count = 0, file_count = 0;
  if (!ReadPair(pair, scan_count, file_count)) return -1;
  scan_count -= 1;
  // The file leaves the count with its last scan of this name: (2, 1) becomes (1, 1), then (0, 0),
  // at which point the pair is deleted.
  if (n == 0) file_count -= 1;
  if (scan_count == 0) {
    if (!kit::Check(file_count == 0) || PyDict_DelItem(q->fPerScanNameCounts, scan_name) < 0) return -1;
  } else if (!kit::Check(scan_count >= file_count) ||
             !StorePair(q->fPerScanNameCounts, scan_name, scan_count, file_count)) {
    return -1;
  }
  return 1;
}

// Gives the stored priority or None. A location with ready scans is answered from them alone, even
// when this scan is not among them; the waiting entry is read only for a location with none.
PyObject* FindScanPriority(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  PyObject *counts = nullptr, *scans = nullptr;
  const int ready = ReadyInfo(q, loc, counts, scans);
  if (ready < 0) return nullptr;
  if (ready) {
    Ref key = Ref::steal(PyTuple_Pack(2, scope_name, scan_name));
    if (!key) return nullptr;
    PyObject* priority = PyDict_GetItemWithError(scans, key.get());
    if (priority) return Py_NewRef(priority);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  PyObject *items = nullptr, *whole_file_priority = nullptr;
  const int waiting = WaitingEntry(q, loc, items, whole_file_priority);
  if (waiting <= 0) return waiting < 0 ? nullptr : Py_NewRef(Py_None);
  // For a waiting location the scope and scan name are not compared: a whole-file priority answers
  // at once, otherwise the first item the set yields supplies its own.
  if (whole_file_priority != Py_None) return Py_NewRef(whole_file_priority);
  Ref it = Ref::steal(PyObject_GetIter(items));
  Ref item = it ? Ref::steal(PyIter_Next(it.get())) : Ref();
  if (!item) {
    if (PyErr_Occurred()) return nullptr;
    if (kit::gAssertions) {
      PyErr_SetString(PyExc_AssertionError, "should not be reached");
      return nullptr;
    }
    Py_RETURN_NONE;
  }
  return kit::Attr<"priority">(item.get()).release();
}

// Keeps the caller's dict itself, so later changes to it are seen by the next lookup. Queues
// already made keep the order they were made with and are not sorted again.
PyObject* SetScansToOrder(Queue* q, PyObject* scans_to_order) {
  if (scans_to_order != Py_None && !kit::ExpectType(scans_to_order, &PyDict_Type, false)) return nullptr;
  kit::Assign(q->fScansToOrder, Py_NewRef(scans_to_order));
  Py_RETURN_NONE;
}

// Finds the queue for a scan name, priority and current order, or makes one at its place in the
// list. The list rises by priority, then order: with (1, 0), (1, 2), (3, 0) in it, a queue for (1,
// 1) stops at index 1 and goes in there. The result is borrowed from the list, so a caller that
// may change the list must hold it.
SingleQueue* SingleQueueFor(Queue* q, PyObject* scan_name, long long priority) {
  long long order = 0;
  if (!OrderOf(q, scan_name, order)) return nullptr;
  // Held because comparisons and the constructor can run Python code, and the queue's list may be
  // replaced meanwhile.
  Ref hold = Ref::borrow(q->fOrderedQueues);
  PyObject* queues = hold.get();
  Py_ssize_t i = 0;
  for (; i < PyList_GET_SIZE(queues); ++i) {
    SingleQueue* single = QueueAt(queues, i);
    if (!single) return nullptr;
    if (single->fPriority == priority && single->fOrder == order) {
      // Scan names of one order keep a queue each.
      const int same = kit::Equal(single->fScanName, scan_name);
      if (same < 0) return nullptr;
      if (same) return single;
    } else if (single->fPriority > priority || (single->fPriority == priority && single->fOrder > order)) {
      // The list is sorted, so no match can follow, and i is where the new queue belongs. Queues
      // with an equal priority and order but another name do not stop the walk, so a new one goes
      // after them.
      break;
    }
  }
  Ref made = Ref::steal(
      PyObject_CallFunction(reinterpret_cast<PyObject*>(gSingleScanQueueType), "OLL", scan_name, priority, order));
  if (!made || PyList_Insert(queues, i, made.get()) < 0) return nullptr;
  return reinterpret_cast<SingleQueue*>(made.get());
}

// Looks for the queue that really holds the scan, comparing name and priority but not order, so a
// scan filed before the orders changed is still found. A null scope name accepts whatever list the
// location has there. The result is borrowed.
SingleQueue* QueueHolding(Queue* q, PyObject* scan_name, long long priority, PyObject* loc, PyObject* scope_name) {
  Ref hold = Ref::borrow(q->fOrderedQueues);
  PyObject* queues = hold.get();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues); ++i) {
    SingleQueue* single = QueueAt(queues, i);
    if (!single) return nullptr;
    if (single->fPriority != priority) continue;
    const int same = kit::Equal(single->fScanName, scan_name);
    if (same < 0) return nullptr;
    if (!same) continue;
    auto* map = reinterpret_cast<recencymap::MapObject*>(single->fOrderedDict);
    // Reads the map's dict directly, so a mere search does not change which location is most
    // recent.
    PyObject* item = PyDict_GetItemWithError(map->fDict, loc);
    if (!item) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    PyObject* names = reinterpret_cast<recencymap::ItemObject*>(item)->val;
    if (!PyList_Check(names)) continue;
    if (!scope_name) return single;
    const Py_ssize_t at = BisectLeft(names, scope_name);
    if (at < 0) return nullptr;
    if (at < PyList_GET_SIZE(names)) {
      const int found = kit::Equal(PyList_GET_ITEM(names, at), scope_name);
      if (found < 0) return nullptr;
      if (found) return single;
    }
  }
  // No queue holds the scan, so the one it would go to is returned, made and inserted if missing.
  // The result alone is thus no proof that the scan is queued.
  return SingleQueueFor(q, scan_name, priority);
}

// Also makes the queue when there is none. The caller gets a new reference, unlike with
// SingleQueueFor.
PyObject* GetSingleQueue(Queue* q, PyObject* scan_name, PyObject* priority) {
  const long long p = PyLong_AsLongLong(priority);
  if (p == -1 && PyErr_Occurred()) return nullptr;
  SingleQueue* single = SingleQueueFor(q, scan_name, p);
  return single ? Py_NewRef(single) : nullptr;
}

PyObject* DestroyImpl(Queue* q) {
  if (!Made(q)) {  // nothing made, nothing to clear
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  // Clearing comes before the cancel below, because it notes the removed locations and so may
  // schedule the idle callback itself.
  Ref cleared = Ref::steal(Clear(q));
  if (!cleared) return nullptr;
  if (q->fSignalEmitIdle != Py_None) {
    Ref remove = kit::Attr<"idle_remove">(gGlobals.panelkit);
    Ref done = remove ? Ref::steal(PyObject_CallOneArg(remove.get(), q->fSignalEmitIdle)) : Ref();
    if (!done) return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace walkplanner
