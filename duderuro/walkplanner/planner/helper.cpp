// Whole-file primary scans handed to the environment's helper process: which
// scans may go, the locations the helper holds, and what happens when the
// helper starts or goes away.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using Self = Planner;

// The helper reports locations it gained or lost: state is (planner,
// whether they are added).
PyObject* OnHelperLocs(PyObject* state, PyObject* loc_seq) {
  // The state tuple is the self argument of the function object and owns a reference to the
  // planner, so the pointer stays valid for the length of the call.
  auto* self = reinterpret_cast<Self*>(PyTuple_GET_ITEM(state, 0));
  const bool added = PyTuple_GET_ITEM(state, 1) == Py_True;
  if (!kit::ExpectType(self->fLocsQueuedInHelper, &PySet_Type, false, kit::Match::Subclass)) return nullptr;
  const bool done = kit::ForEach(loc_seq, [&](PyObject* loc) {
    // Discarding gives 1 for a location that was held and 0 for one that was not, and both are
    // fine. Adding a location twice has no effect either, so repeated reports do no harm.
    return added ? PySet_Add(self->fLocsQueuedInHelper, loc) == 0 : PySet_Discard(self->fLocsQueuedInHelper, loc) >= 0;
  });
  return done ? kit::NewNone() : nullptr;
}

// Builds one handler for either direction; the flag in the state tuple tells OnHelperLocs which
// one it is.
Ref NewLocsHandler(Self* self, bool added) {
  // The definitions are static because a function object keeps a pointer to its definition and may
  // outlive this call.
  static PyMethodDef removed_def = kit::Def<"locs_removed", OnHelperLocs, "loc_seq">::Method();
  static PyMethodDef added_def = kit::Def<"locs_added", OnHelperLocs, "loc_seq">::Method();
  Ref state = Ref::steal(PyTuple_Pack(2, AsObject(self), added ? Py_True : Py_False));
  Ref handler = state ? Ref::steal(PyCFunction_NewEx(added ? &added_def : &removed_def, state.get(), nullptr)) : Ref();
  Ref args = handler ? Ref::steal(PyTuple_Pack(1, handler.get())) : Ref();
  return args ? CallPanelkit(kit::Interned<"NoObjCallback">(), args.get()) : Ref();
}

// The helper is gone: the locations it held are queued here again.
bool TakeBack(Self* self) {
  Ref proxy = kit::Attr<"fHelperProcessProxy">(self->fAnaMgr);
  if (!proxy) return false;
  const int held = PyObject_IsTrue(self->fLocsQueuedInHelper);
  if (held < 0) return false;
  // Nothing is taken back while a helper exists, or when the set of held locations is empty.
  if (proxy.get() != Py_None || !held) return true;
  Ref pairs = WholeFilePairs(self->fLocsQueuedInHelper);
  if (!pairs) return false;
  // With no proxy left, the pairs end up in the local queue, as a later request without a
  // priority. The set is cleared only after queueing worked, so a failure does not lose the
  // locations.
  return QueueWholeFiles(self, pairs.get(), Py_None, false) && PySet_Clear(self->fLocsQueuedInHelper) == 0;
}

// The whole-file primary scans one single queue may hand over.
bool MoveToHelper(Self* self, SingleQueue* single, PyObject* primary) {
  const int is_primary = kit::Equal(single->fScanName, primary);
  // Queues of other scan names have nothing to hand over and count as success.
  if (is_primary <= 0) return is_primary == 0;
  Ref items = kit::CallMethod<"items">(single->fOrderedDict);
  Ref locs = items ? Ref::steal(PyList_New(0)) : Ref();
  if (!locs || !kit::ForEach(items.get(), [&](PyObject* item) {
        PyObject* parts[2];
        if (!kit::UnpackTuple(item, parts)) return false;
        PyObject* loc = parts[0];
        const int whole = IsWholeFileList(parts[1]);
        if (whole <= 0) return whole == 0;
        const int send = Table(self)->CanSendToHelperProcess(self, loc, WildcardScope());
        // Locations are only gathered during the walk. Removing them here would change the
        // dictionary while it is being iterated.
        return send == 0 || (send > 0 && PyList_Append(locs.get(), loc) == 0);
      }))
    return false;
  if (PyList_GET_SIZE(locs.get()) == 0) return true;
  Ref priority = Ref::steal(PyLong_FromLongLong(single->fPriority));
  // The priority and the name are read before the first removal, and single is not used after
  // that.
  Ref scan_name = Ref::borrow(single->fScanName);
  if (!priority) return false;
  const TwoOpts at{1, {priority.get(), Py_True}};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
    Ref triple = Ref::steal(PyTuple_Pack(3, PyList_GET_ITEM(locs.get(), i), WildcardScope(), scan_name.get()));
    // Each scan leaves the local queue before it is queued again below, so it does not stay here
    // while the helper also has it.
    if (!triple || Checked<RemoveScanTriple>(ScanQueueOf(self), triple.get(), &at) < 0) return false;
  }
  Ref pairs = WholeFilePairs(locs.get());
  // The pairs go through the normal entry point, which decides again for each one. A pair that
  // ends up local keeps the priority it had.
  return pairs && QueueWholeFiles(self, pairs.get(), priority.get());
}

}  // namespace

// Gives 1 only for a whole-file scan of a local file that has no cache buffer here; otherwise 0,
// or -1 with an error. The cheap scope test comes first, so single-scope scans cost no further
// lookups.
int CanSendToHelperProcess(Self* self, PyObject* loc, PyObject* scope_name) {
  const int whole = kit::Equal(scope_name, WildcardScope());
  if (whole <= 0) return whole;
  PyObject* location = ModuleGlobal("location");
  Ref local_cls = location ? kit::Attr<"CLocalFileLocation">(location) : Ref();
  const int local = local_cls ? PyObject_IsInstance(loc, local_cls.get()) : -1;
  if (local <= 0) return local;
  Ref buffer = kit::CallMethod<"DoesCacheBufferExist">(self->fCacheMgr, loc, Py_True);
  const int open = buffer ? PyObject_IsTrue(buffer.get()) : -1;
  // A file with a buffer in this process is scanned here.
  return open < 0 ? -1 : !open;
}

// Brings the planner in line with the helper's current state: held work is taken back if the
// helper is gone, and a newly seen callback object gets the suitable queued scans and the two
// location handlers. It may be called repeatedly, since a callback object that is already
// connected ends it early.
PyObject* UpdateForHelperProcess(Self* self) {
  if (!TakeBack(self)) return nullptr;
  Ref support = kit::Attr<"_fHelperProcessSupport">(self->fAnaMgr);
  if (!support) return nullptr;
  Ref callback_obj = support.get() == Py_None ? Ref::borrow(Py_None) : kit::Attr<"fHelperCallbackObj">(support.get());
  if (!callback_obj) return nullptr;
  if (callback_obj.get() == Py_None) return kit::NewNone();
  const int same = PyObject_RichCompareBool(callback_obj.get(), self->fHelperCallbackObjConnected, Py_EQ);
  if (same != 0) return same < 0 ? nullptr : kit::NewNone();
  Ref primary = Ref::steal(PyObject_GetAttr(self->fAnaMgr, kit::Interned<"fPrimaryScanName">()));
  if (!primary) return nullptr;
  Queue* queue = ScanQueueOf(self);
  // A copy of the list is walked, because moving scans removes entries from the queues and may
  // change the sequence itself.
  Ref queues = Ref::steal(queue && Made(queue) ? PySequence_List(queue->fOrderedQueues) : nullptr);
  if (!queues) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    SingleQueue* single = QueueAt(queues.get(), i);
    if (!single || !MoveToHelper(self, single, primary.get())) return nullptr;
  }
  Ref removed = NewLocsHandler(self, false);
  Ref added = removed ? NewLocsHandler(self, true) : Ref();
  if (!added ||
      !kit::CallMethod<"class_connect_while_alive">(callback_obj.get(), kit::Interned<"scan-queue-locs-removed">(),
                                                    removed.get(), AsObject(self)) ||
      !kit::CallMethod<"class_connect_while_alive">(callback_obj.get(), kit::Interned<"scan-queue-locs-added">(),
                                                    added.get(), AsObject(self)))
    return nullptr;
  // Recorded last, so that if a step above fails, the next call does not take the connection for
  // done and tries again.
  kit::Assign(self->fHelperCallbackObjConnected, callback_obj.release());
  return kit::NewNone();
}

}  // namespace walkplanner
