// The scheduler's callbacks with the toolkit: the idle callback's
// installation and removal, the status time-out, the one-shot database
// write; and the questions about the queues, removal and flushing.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using Self = Planner;

// Given to QueuesEmpty as include_waiting=False: the status time-out follows this answer, so items
// that only wait do not count for it.
const kit::Optional<PyObject*> kReadyOnly{1, {Py_False}};

// panelkit.<name>(one) with one argument.
Ref CallPanelkitWith(PyObject* name, PyObject* one) {
  Ref args = Ref::steal(PyTuple_Pack(1, one));
  return args ? CallPanelkit(name, args.get()) : Ref();
}

// Removes the installed idle callback and emits end; nothing when none is
// installed.
bool RemoveIdle(Self* self) {
  // None in fIdleProcId stands for "not installed", which makes a second removal harmless and
  // emits no second end signal.
  if (self->fIdleProcId == Py_None) return true;
  if (!CallPanelkitWith(kit::Interned<"idle_remove">(), self->fIdleProcId)) return false;
  // The id is cleared only after the removal succeeded, and before the signal, so a handler of end
  // that calls ScheduleIdle is not stopped by the old id.
  kit::Assign(self->fIdleProcId, kit::NewNone());
  return EmitSignal(self, kit::Interned<"end">());
}

// The analysis manager's scan name attribute `name`.
Ref ScanName(Self* self, PyObject* name) { return Ref::steal(PyObject_GetAttr(self->fAnaMgr, name)); }

int InQueue(Self* self, PyObject* loc, PyObject* scan_name) {
  // Lets callers pass the result of ScanName straight in; its failure comes out as -1.
  if (!scan_name) return -1;
  const kit::Optional<PyObject*> named{1, {scan_name}};
  return Checked<LocationInQueue>(ScanQueueOf(self), loc, &named);
}

}  // namespace

Ref SearchPath(Self* self) {
  // Follows the analysis manager to its factory and that factory's configuration. An empty Ref
  // means one of the attribute reads failed.
  Ref factory = kit::Attr<"fAnalysisFactory">(self->fAnaMgr);
  Ref config = factory ? kit::Attr<"fPyConfig">(factory.get()) : Ref();
  return config ? kit::Attr<"python_path_locs">(config.get()) : Ref();
}

// Builds one row per queue that has entries, in the order of fOrderedQueues, and adds the waiting
// count as a separate figure.
PyObject* GetStatus(Self* self) {
  Ref rows = Ref::steal(PyList_New(0));
  if (!rows) return nullptr;
  Queue* queue = ScanQueueOf(self);
  if (!Made(queue)) return nullptr;
  Ref queues = Ref::borrow(queue->fOrderedQueues);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    SingleQueue* single = QueueAt(queues.get(), i);
    if (!single) return nullptr;
    const Py_ssize_t count = gRecency.Length(reinterpret_cast<recencymap::MapObject*>(single->fOrderedDict));
    if (count < 0) return nullptr;
    // Empty queues get no row: with lengths 3, 0 and 2 the status has two rows.
    if (count == 0) continue;
    Ref row = Ref::steal(
        PyObject_CallFunction(gGlobals.singleQueueStatusType, "OLn", single->fScanName, single->fPriority, count));
    if (!row || PyList_Append(rows.get(), row.get()) < 0) return nullptr;
  }
  Ref waiting = Ref::steal(GetWaitingCount(queue));
  if (!waiting) return nullptr;
  return PyObject_CallFunctionObjArgs(gGlobals.scanStatusType, rows.get(), waiting.get(), nullptr);
}

// Empty takes both: nothing in the scan queue and no location queued in the helper. With an empty
// scan queue but two locations in the helper, the answer is 0.
int QueuesEmpty(Self* self, const OneOpt* include_waiting) {
  const int empty = Checked<Empty>(ScanQueueOf(self), include_waiting);
  if (empty <= 0) return empty;
  const int in_helper = PyObject_IsTrue(self->fLocsQueuedInHelper);
  return in_helper < 0 ? -1 : !in_helper;
}

// Every addition to the queue may land here, since ScheduleIdle does nothing when a callback is
// already installed.
PyObject* CbQueueLocationsAdded(Self* self, PyObject*, PyObject*) { return Table(self)->ScheduleIdle(self); }

PyObject* ScheduleIdle(Self* self) {
  // Being destroyed, suspended or already installed is no error: the call returns None and changes
  // nothing.
  if (self->fDestroyed || self->fIdleScanSuspendCount != 0 || self->fIdleProcId != Py_None) return kit::NewNone();
  Ref path = SearchPath(self);
  const int has_path = path ? PyObject_IsTrue(path.get()) : -1;
  // An empty search path also means no installation, so a later call is needed once the path has
  // entries.
  if (has_path <= 0) return has_path < 0 ? nullptr : kit::NewNone();
  Ref callback = kit::Attr<"_CB_DoIdleAnalysis">(AsObject(self));
  Ref args = callback ? Ref::steal(PyTuple_Pack(1, callback.get())) : Ref();
  Ref priority = Ref::steal(PyLong_FromLong(self->fIdlePriority));
  Ref kwargs = priority ? Ref::steal(Py_BuildValue("{sO}", "priority", priority.get())) : Ref();
  Ref id = args && kwargs ? CallPanelkit(kit::Interned<"idle_add">(), args.get(), kwargs.get()) : Ref();
  if (!id) return nullptr;
  // The id is stored before the signal goes out, so a handler that calls ScheduleIdle again does
  // not install a second callback.
  kit::Assign(self->fIdleProcId, id.release());
  return EmitSignal(self, kit::Interned<"scheduled">()) ? kit::NewNone() : nullptr;
}

// Removes only the callback; the queues keep their contents, and ScheduleIdle can resume work on
// them. FlushQueue is the one that clears.
PyObject* CancelIdle(Self* self) { return RemoveIdle(self) ? kit::NewNone() : nullptr; }

int LocationInPrimaryScanQueue(Self* self, PyObject* loc) {
  // The temporary Ref holds the scan name until InQueue has returned, so the raw pointer stays
  // valid.
  return InQueue(self, loc, ScanName(self, kit::Interned<"fPrimaryScanName">()).get());
}

int LocationInSecondaryScanQueue(Self* self, PyObject* loc) {
  return InQueue(self, loc, ScanName(self, kit::Interned<"fDerivedScanName">()).get());
}

int LocationInScanQueues(Self* self, PyObject* loc) {
  return Checked<LocationInQueue>(ScanQueueOf(self), loc, nullptr);
}

PyObject* RemoveLocationsFromQueue(Self* self, PyObject* to_remove) {
  // A set or frozenset is used as it is; any other iterable is copied into a frozenset. A
  // non-iterable argument or an unhashable element fails before the queue is touched.
  Ref locs = PyAnySet_Check(to_remove) ? Ref::borrow(to_remove) : Ref::steal(PyFrozenSet_New(to_remove));
  if (!locs) return nullptr;
  return Checked<RemoveAllForLocations>(ScanQueueOf(self), locs.get(), nullptr);
}

PyObject* FlushQueue(Self* self) {
  // The idle callback goes first; if it can't be removed, nothing has been cleared yet. A failure
  // further down leaves the earlier steps done.
  if (!RemoveIdle(self)) return nullptr;
  if (!Ref::steal(Checked<Clear>(ScanQueueOf(self)))) return nullptr;
  // Both dicts are emptied in place, not replaced, so other references to them see the change.
  for (PyObject* dict : {self->fLastScanCompleted, self->fMTimeAtLastWholeFileCheck}) {
    if (!kit::ExpectType(dict, &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
    PyDict_Clear(dict);
  }
  self->fAllBasicModuleQueued = false;
  self->fWaitingForRemote = false;
  Ref cache_mgr = kit::Attr<"fCacheMgr">(self->fSingletons);
  if (!cache_mgr || !kit::CallMethod<"_ClearEOLBlindCacheAndScans">(cache_mgr.get())) return nullptr;
  if (!kit::ExpectType(self->fLocsQueuedInHelper, &PySet_Type, false, kit::Match::Subclass) ||
      PySet_Clear(self->fLocsQueuedInHelper) < 0)
    return nullptr;
  Ref proxy = kit::Attr<"fHelperProcessProxy">(self->fAnaMgr);
  if (!proxy) return nullptr;
  // None means there is no helper process to flush. Otherwise its FlushQueue gets callback=None by
  // keyword.
  if (proxy.get() != Py_None) {
    Ref flush = kit::Attr<"FlushQueue">(proxy.get());
    Ref no_args = flush ? Ref::steal(PyTuple_New(0)) : Ref();
    Ref kwargs = no_args ? Ref::steal(Py_BuildValue("{sO}", "callback", Py_None)) : Ref();
    if (!kwargs || !Ref::steal(PyObject_Call(flush.get(), no_args.get(), kwargs.get()))) return nullptr;
  }
  return kit::NewNone();
}

PyObject* ClearLastScanInfo(Self* self, PyObject* loc_iterable) {
  // Copies the locations first, so the argument may even be a view on one of the dicts the loop
  // changes.
  Ref locs = Ref::steal(PySequence_List(loc_iterable));
  if (!locs) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
    PyObject* loc = PyList_GET_ITEM(locs.get(), i);
    if (!DiscardKey(self->fMTimeAtLastWholeFileCheck, loc) || !DiscardKey(self->fLastScanCompleted, loc))
      return nullptr;
  }
  return kit::NewNone();
}

// Returns 1 to keep the time-out, 0 to end it and -1 on error. The status is emitted before the
// emptiness test, so listeners also get the final, empty one.
int CbUpdateStatus(Self* self) {
  Ref status = Ref::steal(Table(self)->GetStatus(self));
  Ref args = status ? Ref::steal(PyTuple_Pack(2, AsObject(self), status.get())) : Ref();
  if (!args || !EmitSignal(self, kit::Interned<"scan-status-update">(), args.get())) return -1;
  const int empty = Table(self)->QueuesEmpty(self, &kReadyOnly);
  if (empty <= 0) return empty < 0 ? -1 : 1;
  // Forgetting the id lets EnsureStatusTimeout install a new time-out when work arrives later.
  kit::Assign(self->fStatusTimeout, kit::NewNone());
  return 0;
}

PyObject* EnsureStatusTimeout(Self* self) {
  const int empty = Table(self)->QueuesEmpty(self, &kReadyOnly);
  if (empty < 0) return nullptr;
  // Installs nothing when no work is ready or a time-out already runs, so it can be called
  // repeatedly without stacking time-outs.
  if (empty || self->fStatusTimeout != Py_None) return kit::NewNone();
  Ref interval = Ref::steal(PyLong_FromLong(1000));
  Ref callback = kit::Attr<"_CB_UpdateStatus">(AsObject(self));
  Ref args = interval && callback ? Ref::steal(PyTuple_Pack(3, interval.get(), callback.get(), AsObject(self))) : Ref();
  Ref id = args ? CallPanelkit(kit::Interned<"timeout_add_while_alive">(), args.get()) : Ref();
  if (!id) return nullptr;
  kit::Assign(self->fStatusTimeout, id.release());
  return kit::NewNone();
}

PyObject* ScheduleWriteToDatabaseIdle(Self* self) {
  // Requests made before the pending callback has run collapse into one write.
  if (self->fIdleToWriteToDatabase != Py_None) return kit::NewNone();
  Ref callback = kit::Attr<"_CB_WriteToDatabase">(AsObject(self));
  Ref args = callback ? Ref::steal(PyTuple_Pack(2, callback.get(), AsObject(self))) : Ref();
  Ref id = args ? CallPanelkit(kit::Interned<"idle_add_while_alive">(), args.get()) : Ref();
  if (!id) return nullptr;
  kit::Assign(self->fIdleToWriteToDatabase, id.release());
  return kit::NewNone();
}

PyObject* CbWriteToDatabase(Self* self) {
  // Cleared before the write, so a request made during it, or after a failure, can install a new
  // callback.
  kit::Assign(self->fIdleToWriteToDatabase, kit::NewNone());
  Ref info_cache = kit::Attr<"fInfoCache">(self->fAnaMgr);
  if (!info_cache) return nullptr;
  // A failed write stays queued in the info cache, whose write time-out
  // tries it again and logs the failure.
  if (!kit::CallMethod<"WriteToDatabase">(info_cache.get())) {
    // Only Exception and its subclasses are swallowed; KeyboardInterrupt and SystemExit still
    // reach the caller.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
  }
  return kit::NewNone();
}

}  // namespace walkplanner
