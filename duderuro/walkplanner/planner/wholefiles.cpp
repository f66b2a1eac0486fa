// Whole files queued for their primary scan are checked by modification
// time before they run: a file already scanned at its current time leaves
// the queue (with a derived scan and its imports queued in its place), a
// missing file leaves it; and the gathering of modification times.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using Self = Planner;

// Editor buffers first (-2 for unsaved changes), the info cache for the rest.
Ref BuildModtimes(Self* self, PyObject* loc_seq) {
  // Two passes fill one dict from location to time: open buffers are answered while loc_seq is
  // walked, the rest are collected in unopened and asked of fInfoCache afterwards. A failure gives
  // an empty Ref.
  Ref result = Ref::steal(PyDict_New());
  Ref unopened = result ? Ref::steal(PyList_New(0)) : Ref();
  if (!unopened) return {};
  const bool read = kit::ForEach(loc_seq, [&](PyObject* loc) {
    Ref buffer = kit::CallMethod<"DoesCacheBufferExist">(self->fCacheMgr, loc, Py_True);
    if (!buffer) return false;
    if (buffer.get() == Py_None) return PyList_Append(unopened.get(), loc) == 0;
    Ref modified = kit::CallMethod<"IsModified">(buffer.get());
    const int is_modified = modified ? PyObject_IsTrue(modified.get()) : -1;
    if (is_modified < 0) return false;
    Ref mtime = is_modified ? Ref::steal(PyLong_FromLong(-2)) : kit::CallMethod<"_GetLastKnownModTime">(buffer.get());
    return mtime && PyDict_SetItem(result.get(), loc, mtime.get()) == 0;
  });
  if (!read) return {};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(unopened.get()); ++i) {
    PyObject* loc = PyList_GET_ITEM(unopened.get(), i);
    Ref mtime = kit::CallMethod<"GetDiskMTime">(self->fInfoCache, loc);
    if (!mtime || PyDict_SetItem(result.get(), loc, mtime.get()) < 0) return {};
  }
  return result;
}

bool EmitModtimes(Self* self, PyObject* modtimes) {
  Ref args = Ref::steal(PyTuple_Pack(1, modtimes));
  return args && EmitSignal(self, kit::Interned<"modtimes-updated">(), args.get());
}

bool Log(Self* self, const char* format, PyObject* value) {
  return static_cast<bool>(Ref::steal(PyObject_CallFunction(self->fLog, "sO", format, value)));
}

// The null options select the defaults of RemoveAllForLocations: scans of every name go, waiting
// ones included.
bool RemoveAll(Self* self, PyObject* locs) {
  return static_cast<bool>(Ref::steal(Checked<RemoveAllForLocations>(ScanQueueOf(self), locs, nullptr)));
}

// prio.get(loc, kBackgroundPriority), borrowed.
PyObject* PriorityOf(PyObject* prio, PyObject* loc) {
  // Null means either a missing key or an error, and only PyErr_Occurred tells them apart; an
  // error is passed on as null.
  PyObject* p = PyDict_GetItemWithError(prio, loc);
  return p || PyErr_Occurred() ? p : gGlobals.priorities[kBackgroundPriority];
}

// The files of one batch whose primary scan is done at their current time.
// Each leaves the queue; a missing derived scan is queued for it.
bool DropDone(Self* self, PyObject* prio, PyObject* scans_done, PyObject* done) {
  Ref primary = Ref::steal(PyObject_GetAttr(self->fAnaMgr, kit::Interned<"fPrimaryScanName">()));
  Ref derived = primary ? Ref::steal(PyObject_GetAttr(self->fAnaMgr, kit::Interned<"fDerivedScanName">())) : Ref();
  Ref items = derived ? Ref::steal(PyMapping_Items(scans_done)) : Ref();
  if (!items) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* text = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    if (!kit::ExpectType(text, &PyUnicode_Type, false, kit::Match::Subclass)) return false;
    // This is a substring test: the scan counts as done when its name occurs anywhere in the text.
    // A file without it is skipped and stays queued.
    const int scanned = PyUnicode_Contains(text, primary.get());
    if (scanned <= 0) {
      if (scanned < 0) return false;
      continue;
    }
    Ref one = Ref::steal(PyList_New(1));
    if (!one || PyList_Append(done, loc) < 0) return false;
    PyList_SET_ITEM(one.get(), 0, Py_NewRef(loc));
    // Takes out scans of every name, not just the primary one; a derived scan that is still wanted
    // is queued after this.
    if (!RemoveAll(self, one.get())) return false;
    const int has_derived = PyUnicode_Contains(text, derived.get());
    // WantsDerivedInfo is asked only when the derived scan is missing. A failed text test leaves
    // wanted at 0 and is caught before wanted is used.
    const int wanted = has_derived == 0 ? WantsDerivedInfo(self, loc) : 0;
    if (has_derived < 0 || wanted < 0) return false;
    if (!wanted) continue;
    PyObject* priority = PriorityOf(prio, loc);
    Ref pair = priority ? Ref::steal(PyTuple_Pack(2, loc, WildcardScope())) : Ref();
    Ref pairs = pair ? Ref::steal(PyList_New(1)) : Ref();
    if (!pairs) return false;
    PyList_SET_ITEM(pairs.get(), 0, pair.release());
    const TwoOpts later{2, {Py_False, priority}};
    if (!Ref::steal(Table(self)->AddPairsToSecondaryQueue(self, pairs.get(), &later))) return false;
  }
  return true;
}

// The imports found in the done files, one set per (directory, priority).
bool FeedImports(Self* self, PyObject* prio, PyObject* done) {
  // Grouping lets the imports of one directory at one priority go to the queue in a single call.
  // With importers x and y in directory d at priority 3 and z in d at priority 1, by_dir ends with
  // two sets, for (d, 3) and (d, 1).
  Ref imports = kit::CallMethod<"GetAllImports">(self->fInfoCache, done);
  Ref by_dir = imports ? Ref::steal(PyDict_New()) : Ref();
  if (!by_dir) return false;
  const bool gathered = kit::ForEach(imports.get(), [&](PyObject* triple) {
    Ref members = Ref::steal(PySequence_Tuple(triple));
    if (!members) return false;
    // Only the first and last members are used; an empty triple has neither, so it raises the
    // unpacking error.
    if (PyTuple_GET_SIZE(members.get()) == 0) return kit::UnpackCountError(0, 3, kit::Unpacking::Runtime);
    PyObject* importer = PyTuple_GET_ITEM(members.get(), 0);
    PyObject* equiv = PyTuple_GET_ITEM(members.get(), PyTuple_GET_SIZE(members.get()) - 1);
    Ref dirloc = kit::CallMethod<"GetParentDir">(importer);
    PyObject* priority = dirloc ? PriorityOf(prio, importer) : nullptr;
    Ref key = priority ? Ref::steal(PyTuple_Pack(2, dirloc.get(), priority)) : Ref();
    if (!key) return false;
    PyObject* equivs = PyDict_GetItemWithError(by_dir.get(), key.get());
    if (equivs) return PySet_Add(equivs, equiv) == 0;
    if (PyErr_Occurred()) return false;
    Ref fresh = Ref::steal(PySet_New(nullptr));
    return fresh && PySet_Add(fresh.get(), equiv) == 0 && PyDict_SetItem(by_dir.get(), key.get(), fresh.get()) == 0;
  });
  if (!gathered) return false;
  PyObject *key, *equivs;
  Py_ssize_t pos = 0;
  while (PyDict_Next(by_dir.get(), &pos, &key, &equivs)) {
    if (!Ref::steal(AddImportEquivsToQueue(self, equivs, PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1))))
      return false;
  }
  return true;
}

// One batch of (location, priority) pairs.
bool CheckBatch(Self* self, PyObject* batch) {
  Ref prio = Ref::steal(PyDict_New());
  // Turns the pairs into a lookup from location to priority, needed later for derived scans and
  // imports. A location listed twice keeps its last priority.
  if (!prio || PyDict_MergeFromSeq2(prio.get(), batch, 1) < 0) return false;
  if (!Log(self, "Checking whole files: %r", batch)) return false;
  Ref locs = Ref::steal(PyDict_Keys(prio.get()));
  Ref mtimes = locs ? Ref::steal(Table(self)->GetModtimeDict(self, locs.get())) : Ref();
  Ref done = mtimes ? Ref::steal(PyList_New(0)) : Ref();
  Ref missing = done ? Ref::steal(PyList_New(0)) : Ref();
  Ref changed = missing ? Ref::steal(PyDict_New()) : Ref();
  Ref zero = changed ? Ref::steal(PyLong_FromLong(0)) : Ref();
  Ref items = zero ? Ref::steal(PyMapping_Items(mtimes.get())) : Ref();
  if (!items || !kit::ExpectType(self->fMTimeAtLastWholeFileCheck, &PyDict_Type, false, kit::Match::Subclass))
    return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* mtime = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    // Recorded before the files are sorted, so a missing file is noted too, with time 0.
    if (PyDict_SetItem(self->fMTimeAtLastWholeFileCheck, loc, mtime) < 0) return false;
    // Time 0 means that the file is gone. With times {a: 0, b: -2, c: 170}, a goes to missing,
    // while b, an unsaved buffer, and c go to changed.
    const int gone = PyObject_RichCompareBool(mtime, zero.get(), Py_EQ);
    if (gone < 0 || (gone ? PyList_Append(missing.get(), loc) : PyDict_SetItem(changed.get(), loc, mtime)) < 0)
      return false;
  }
  Ref scans_done = kit::CallMethod<"GetScansDoneForMultipleFiles">(self->fInfoCache, changed.get());
  if (!scans_done || !Log(self, "__CheckWholeFiles scans_done_dict: %r", scans_done.get())) return false;
  // DropDone must run before FeedImports because it fills done, which FeedImports reads. The chain
  // stops at the first failure. Changed files without a finished primary scan are not removed
  // here.
  return DropDone(self, prio.get(), scans_done.get(), done.get()) && RemoveAll(self, missing.get()) &&
         FeedImports(self, prio.get(), done.get());
}

// Callback built by GetModtimes, whose state tuple holds planner, locations and completion
// callback. On abort it only prints a message with the locations: no signal is emitted and the
// completion callback is not called.
PyObject* ProcessModtimes(PyObject* state, PyObject* abort) {
  auto* self = reinterpret_cast<Self*>(PyTuple_GET_ITEM(state, 0));
  PyObject* loc_seq = PyTuple_GET_ITEM(state, 1);
  const int aborted = PyObject_IsTrue(abort);
  if (aborted < 0) return nullptr;
  if (aborted) {
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    Ref print = builtins ? kit::Attr<"print">(builtins.get()) : Ref();
    Ref text =
        print ? Ref::steal(PyUnicode_FromString("Skipping modtime processing due to remote agent abort:")) : Ref();
    return text ? PyObject_CallFunctionObjArgs(print.get(), text.get(), loc_seq, nullptr) : nullptr;
  }
  Ref modtimes = BuildModtimes(self, loc_seq);
  if (!modtimes || !EmitModtimes(self, modtimes.get())) return nullptr;
  return PyObject_CallOneArg(PyTuple_GET_ITEM(state, 2), modtimes.get());
}

}  // namespace

PyObject* GetModtimeDict(Self* self, PyObject* loc_seq) {
  Ref modtimes = BuildModtimes(self, loc_seq);
  return modtimes && EmitModtimes(self, modtimes.get()) ? modtimes.release() : nullptr;
}

// Returns 0 when no files are left to check, -1 with an error, or else the non-zero value of
// OutOfTime. The time is tested after a batch, so a call made past end_time still handles one
// batch.
int CheckWholeFiles(Self* self, double end_time) {
  Queue* queue = ScanQueueOf(self);
  if (!Made(queue)) return -1;
  for (;;) {
    Ref batch = Ref::steal(PopWholeFilesToCheck(queue, nullptr));
    if (!batch) return -1;
    // Only None means that nothing is due. An empty list comes back when the popped files all went
    // to waiting for inspection, and the loop then goes on if time allows.
    if (batch.get() == Py_None) return 0;
    if (!CheckBatch(self, batch.get())) return -1;
    const int late = srctools::OutOfTime(end_time);
    if (late != 0) return late;
  }
}

// Unlike GetModtimeDict, this delivers the times through completion_cb and returns None. The state
// tuple keeps the planner, the locations and completion_cb alive as long as the callback object
// lives.
PyObject* GetModtimes(Self* self, PyObject* loc_seq, PyObject* completion_cb, PyObject* force) {
  // Static because the function object keeps a pointer to the definition, not a copy.
  static PyMethodDef def = kit::Def<"process_modtimes", ProcessModtimes, "abort">::Method();
  Ref state = Ref::steal(PyTuple_Pack(3, AsObject(self), loc_seq, completion_cb));
  Ref callback = state ? Ref::steal(PyCFunction_NewEx(&def, state.get(), nullptr)) : Ref();
  PyObject* location = callback ? ModuleGlobal("location") : nullptr;
  Ref wait = location ? kit::Attr<"_WaitForInspectMultiple">(location) : Ref();
  Ref done =
      wait ? Ref::steal(PyObject_CallFunctionObjArgs(wait.get(), loc_seq, callback.get(), force, nullptr)) : Ref();
  return done ? kit::NewNone() : nullptr;
}

}  // namespace walkplanner
