// The active and visible documents: their background scans move up to the
// interactive priority and their locations to the front of their single
// queues, the active one foremost.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using recencymap::MapObject;

// Unchecked casts: the argument must be a SingleQueue, and the map returned is borrowed from it,
// so the queue has to stay alive while the map is used.
MapObject* MapOf(PyObject* single) {
  return reinterpret_cast<MapObject*>(reinterpret_cast<SingleQueue*>(single)->fOrderedDict);
}

// Moves one location's scans of one single queue to the front of the right
// queue of its scan name.
bool BringForward(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority,
                  PyObject* handled) {
  // -1 is a valid priority as well as the error result, so the error flag decides.
  const long long p = PyLong_AsLongLong(priority);
  if (p == -1 && PyErr_Occurred()) return false;
  // Borrowed result. When no queue holds the scan, this still gives a queue for the name and
  // priority, made on the spot if needed.
  SingleQueue* from = QueueHolding(q, scan_name, p, loc, scope_name);
  if (!from) return false;
  auto* from_obj = reinterpret_cast<PyObject*>(from);
  // One move takes the location's whole list of scopes. With scopes a and b of one scan name in
  // one queue, the call for a moves both, and the call for b finds the queue in the handled set
  // and has nothing left to do.
  const int seen = PySet_Contains(handled, from_obj);
  if (seen != 0) return seen > 0;
  Ref keep = Ref::borrow(from_obj);
  if (PySet_Add(handled, from_obj) < 0) return false;
  // Lower numbers are more urgent. A queue already at the interactive priority or better keeps its
  // scans; the lookup's result is dropped, and its last argument asks for the move to the front.
  if (p <= kInteractivePriority) {
    return static_cast<bool>(Ref::steal(gRecency.Get(MapOf(from_obj), loc, Py_None, true)));
  }
  // This may insert a queue into the ordered list and so shift positions, which is harmless here
  // because queues are held by reference and not by index.
  SingleQueue* to = SingleQueueFor(q, scan_name, kInteractivePriority);
  if (!to) return false;
  Ref keep_to = Ref::borrow(reinterpret_cast<PyObject*>(to));
  return static_cast<bool>(Ref::steal(MoveScansBetweenQueues(q, loc, Py_None, from_obj, keep_to.get())));
}

// Keeps the list sorted, as BisectLeft requires of it. An equal name is not filtered out: the new
// one lands before it. A failed comparison gives -1 and nothing is inserted.
bool InsertSorted(PyObject* list, PyObject* name) {
  const Py_ssize_t at = BisectLeft(list, name);
  return at >= 0 && PyList_Insert(list, at, name) == 0;
}

}  // namespace

// Records the new active and visible documents, then pulls their scans forward. The active
// location is added to the visible set first, so callers need not list it there. Returns without
// touching a queue when neither the active location nor the set has changed.
PyObject* UpdateForVisibleDocuments(Queue* q, PyObject* active_loc, PyObject* visible_locs) {
  Ref visible = Ref::steal(PySet_New(visible_locs));
  if (!visible || (active_loc != Py_None && PySet_Add(visible.get(), active_loc) < 0)) return nullptr;
  const int same_active = kit::Equal(active_loc, q->fActiveDocLoc);
  if (same_active < 0) return nullptr;
  if (same_active) {
    const int same_visible = PyObject_RichCompareBool(visible.get(), q->fVisibleDocLocs, Py_EQ);
    if (same_visible < 0) return nullptr;
    if (same_visible) Py_RETURN_NONE;
  }
  kit::Assign(q->fActiveDocLoc, Py_NewRef(active_loc));
  kit::Assign(q->fVisibleDocLocs, Py_NewRef(visible.get()));
  // The active location comes first and is skipped when met again in the set, so it is handled
  // once.
  Ref locs = Ref::steal(PyList_New(0));
  if (!locs || PyList_Append(locs.get(), active_loc) < 0) return nullptr;
  if (!kit::ForEach(visible.get(), [&](PyObject* loc) {
        const int same = kit::Equal(loc, active_loc);
        return same == 0 ? PyList_Append(locs.get(), loc) == 0 : same > 0;
      }))
    return nullptr;
  // Backwards, because the last location moved ends up foremost. With A active and B also visible
  // the list is [A, B]: B goes to the front, then A goes before it.
  for (Py_ssize_t i = PyList_GET_SIZE(locs.get()) - 1; i >= 0; --i) {
    PyObject* loc = PyList_GET_ITEM(locs.get(), i);
    PyObject *counts = nullptr, *live = nullptr;
    const int found = ReadyInfo(q, loc, counts, live);
    if (found < 0) return nullptr;
    if (!found) continue;
    // A copy, because moving scans writes new priorities into the live dict and may delete
    // entries, which PyDict_Next does not allow during its walk.
    Ref scans = Ref::steal(PyDict_Copy(live));
    // A fresh set per location: a queue handled for B must still be handled for A.
    Ref handled = scans ? Ref::steal(PySet_New(nullptr)) : Ref();
    if (!handled) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *priority, *scope_name, *scan_name;
    while (PyDict_Next(scans.get(), &pos, &key, &priority)) {
      if (!ScanKey(key, scope_name, scan_name) || !BringForward(q, loc, scope_name, scan_name, priority, handled.get()))
        return nullptr;
    }
  }
  Py_RETURN_NONE;
}

// Moves scopes of one location from one single queue to another and stores the target's priority
// for them in the per-location map. None for names_to_move means the whole list; otherwise names
// the source does not hold are skipped. Whole-file scans absorb narrower ones on the way, so the
// target list is either the whole-file scope alone or a sorted list of scopes.
PyObject* MoveScansBetweenQueues(Queue* q, PyObject* loc, PyObject* names_to_move, PyObject* from_queue,
                                 PyObject* to_queue) {
  auto* from = reinterpret_cast<SingleQueue*>(from_queue);
  auto* to = reinterpret_cast<SingleQueue*>(to_queue);
  if (from_queue == Py_None || to_queue == Py_None) {
    kit::NoneHasNo("fScanName");
    return nullptr;
  }
  // Both queues must serve the same scan name, since the keys below are built from the target's
  // name alone. This is compared only while assertions are on.
  if (kit::gAssertions) {
    const int same = kit::Equal(from->fScanName, to->fScanName);
    if (same < 0 || !kit::Check(same)) return nullptr;
  }
  PyObject *counts = nullptr, *live = nullptr;
  const int found = ReadyInfo(q, loc, counts, live);
  if (found <= 0) return found < 0 ? nullptr : Py_NewRef(Py_None);
  // Held because the removals below can drop the location's entry, which owns this dict.
  Ref scans = Ref::borrow(live);
  Ref names;
  if (names_to_move == Py_None) {
    names = Ref::steal(gRecency.Pop(MapOf(from_queue), loc, Py_None));
    if (!names) return nullptr;
  } else {
    names = Ref::steal(PyList_New(0));
    Ref present = names ? Ref::steal(gRecency.Get(MapOf(from_queue), loc, Py_None, false)) : Ref();
    if (!present) return nullptr;
    if (PyList_Check(present.get()) && PyList_GET_SIZE(present.get()) != 0 &&
        !kit::ForEach(names_to_move, [&](PyObject* name) {
          // The source list is sorted, so each name is found by bisection. With [a, c] in the
          // source, b lands on index 1, differs from c and is passed over; c matches there, is
          // deleted and joins the names to move.
          const Py_ssize_t at = BisectLeft(present.get(), name);
          if (at < 0) return false;
          if (at >= PyList_GET_SIZE(present.get())) return true;
          const int same = kit::Equal(PyList_GET_ITEM(present.get(), at), name);
          if (same <= 0) return same == 0;
          return PySequence_DelItem(present.get(), at) == 0 && PyList_Append(names.get(), name) == 0;
        }))
      return nullptr;
  }
  if (names.get() == Py_None) Py_RETURN_NONE;
  if (!kit::ExpectType(names.get(), &PyList_Type, false)) return nullptr;
  if (PyList_GET_SIZE(names.get()) == 0) Py_RETURN_NONE;
  Ref existing = Ref::steal(gRecency.Get(MapOf(to_queue), loc, Py_None, true));
  if (!existing) return nullptr;
  // An empty list counts as no entry: taking names out one by one, as above, empties a list
  // without dropping its location.
  if (existing.get() == Py_None || (PyList_Check(existing.get()) && PyList_GET_SIZE(existing.get()) == 0)) {
    if (!Ref::steal(gRecency.Set(MapOf(to_queue), loc, names.get(), true))) return nullptr;
  } else {
    if (!kit::ExpectType(existing.get(), &PyList_Type, false)) return nullptr;
    const int covered = IsWholeFileList(existing.get());
    if (covered < 0) return nullptr;
    Ref from_priority = Ref::steal(PyLong_FromLongLong(from->fPriority));
    Ref to_priority = from_priority ? Ref::steal(PyLong_FromLongLong(to->fPriority)) : Ref();
    if (!to_priority) return nullptr;
    // The target already scans the whole file, so the narrower scans are dropped from the
    // per-location map. They are still stored with the source's priority at this point, and
    // passing it spares an entry that already carries a different one.
    if (covered) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
        if (RemoveScanFromPerLocationMap(q, loc, PyList_GET_ITEM(names.get(), i), to->fScanName, from_priority.get()) <
            0)
          return nullptr;
      }
      Py_RETURN_NONE;
    }
    const int whole = IsWholeFileList(names.get());
    if (whole < 0) return nullptr;
    // The reverse case: a whole-file scan arrives and replaces the target's scopes. With [f, g] in
    // the target, the entries of f and g leave the per-location map and the list becomes the
    // whole-file scope alone.
    if (whole) {
      Ref old = Ref::steal(PyList_GetSlice(existing.get(), 0, PyList_GET_SIZE(existing.get())));
      if (!old) return nullptr;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(old.get()); ++i) {
        if (RemoveScanFromPerLocationMap(q, loc, PyList_GET_ITEM(old.get(), i), to->fScanName, to_priority.get()) < 0)
          return nullptr;
      }
      Ref only = Ref::steal(PyList_New(1));
      if (!only) return nullptr;
      PyList_SET_ITEM(only.get(), 0, Py_NewRef(WildcardScope()));
      // The list's contents are replaced in place, so no second store into the target's map is
      // made.
      if (PyList_SetSlice(existing.get(), 0, PyList_GET_SIZE(existing.get()), only.get()) < 0) return nullptr;
    } else {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
        if (!InsertSorted(existing.get(), PyList_GET_ITEM(names.get(), i))) return nullptr;
      }
    }
  }
  Ref to_priority = Ref::steal(PyLong_FromLongLong(to->fPriority));
  if (!to_priority) return nullptr;
  // The keys are expected to be in the map already, so this overwrites their priorities and leaves
  // the scan and file counts as they are.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    Ref key = Ref::steal(PyTuple_Pack(2, PyList_GET_ITEM(names.get(), i), to->fScanName));
    if (!key || PyDict_SetItem(scans.get(), key.get(), to_priority.get()) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

// Needs fGuiMgr, which CbSingletonChanged sets before it connects this handler. When the active
// document is not a CSourceEditor, nothing is updated and the earlier active and visible locations
// stay recorded. In the chain below, a failed step leaves the later references null, and the call
// ends with that step's error.
PyObject* CbActiveDocChanged(Queue* q) {
  Ref editor = Ref::steal(PyImport_ImportModule("edit.editor"));
  Ref cls = editor ? kit::Attr<"CSourceEditor">(editor.get()) : Ref();
  Ref doc = cls ? kit::CallMethod<"GetActiveDocument">(q->fGuiMgr) : Ref();
  if (!doc) return nullptr;
  const int is_editor = PyObject_IsInstance(doc.get(), cls.get());
  if (is_editor <= 0) return is_editor < 0 ? nullptr : Py_NewRef(Py_None);
  Ref cache = kit::Attr<"fCache">(doc.get());
  Ref active_loc = cache ? kit::Attr<"fLocation">(cache.get()) : Ref();
  Ref method = active_loc ? kit::Attr<"GetDocuments">(q->fGuiMgr) : Ref();
  Ref kwargs = method ? Ref::steal(Py_BuildValue("{sOsO}", "visible_only", Py_True, "include_help", Py_False)) : Ref();
  Ref empty = kwargs ? Ref::steal(PyTuple_New(0)) : Ref();
  Ref visible = empty ? Ref::steal(PyObject_Call(method.get(), empty.get(), kwargs.get())) : Ref();
  return visible ? UpdateForVisibleDocuments(q, active_loc.get(), visible.get()) : nullptr;
}

// Waits for the GUI manager. While it is None, a call stores None and leaves the next call to try
// again; once it is set, further calls return at once, so the signal is not connected twice.
PyObject* CbSingletonChanged(Queue* q) {
  if (q->fGuiMgr != Py_None) Py_RETURN_NONE;
  Ref singletons = kit::CallMethod<"GetSingletons">(gGlobals.singleton);
  Ref gui = singletons ? kit::Attr<"fGuiMgr">(singletons.get()) : Ref();
  if (!gui) return nullptr;
  kit::Assign(q->fGuiMgr, gui.release());
  if (q->fGuiMgr == Py_None) Py_RETURN_NONE;
  auto* self = reinterpret_cast<PyObject*>(q);
  Ref handler = kit::Attr<"_CB_ActiveDocChanged">(self);
  Ref wrapper = handler ? kit::CallMethod<"NoArgCallback">(gGlobals.panelkit, handler.get()) : Ref();
  Ref signal = wrapper ? Ref::steal(PyUnicode_FromString("active-document-changed")) : Ref();
  // A reference of its own, since the connecting call runs Python code while the field could be
  // reassigned.
  Ref gui_mgr = Ref::borrow(q->fGuiMgr);
  Ref done = signal ? kit::CallMethod<"connect_while_alive">(gui_mgr.get(), signal.get(), wrapper.get(), self) : Ref();
  if (!done) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace walkplanner
