// The idle scan loop: one short slice per idle call, whole files checked
// first, then the ready scans handed one by one to their runners; the
// lookup of a file's analysis.
#include <initializer_list>

#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using Self = Planner;

// These times share the unit of GetNowTime. A pass may overrun its slice, since the clock is read
// between items and a runner is merely told the end time.
constexpr double kSlice = 0.05;
constexpr double kSourceEngineSlice = 0.1;
constexpr double kDumpPeriod = 2.0;
constexpr long kDumpLimit = 10;

// Passed to Empty so that scans which are still waiting do not count. Otherwise the idle call
// would keep coming back with nothing ready to run.
const kit::Optional<PyObject*> kReadyOnly{1, {Py_False}};

// Whether text ends with one of the suffixes: 1, 0, -1 with an error.
int EndsWithAny(PyObject* text, std::initializer_list<PyObject*> suffixes) {
  for (PyObject* suffix : suffixes) {
    // A null suffix, left by a failed interning, counts as an error. The final 1 asks for a match
    // at the end of the text.
    const Py_ssize_t ends = suffix ? PyUnicode_Tailmatch(text, suffix, 0, PY_SSIZE_T_MAX, 1) : -1;
    if (ends != 0) return ends < 0 ? -1 : 1;
  }
  return 0;
}

// The slice of one call: longer when assertions are on and the engine runs
// from source (its module file is not a compiled extension).
bool SliceLength(double& slice) {
  slice = kSlice;
  // Without assertions the module's file name is not looked up and the short slice stands.
  if (!kit::gAssertions) return true;
  PyObject* deducer = ModuleGlobal("deducer");
  Ref file = deducer ? kit::Attr<"__file__">(deducer) : Ref();
  if (!file || !kit::ExpectType(file.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return false;
  const int compiled = EndsWithAny(file.get(), {kit::Interned<".so">(), kit::Interned<".pyd">()});
  if (compiled < 0) return false;
  if (!compiled) slice = kSourceEngineSlice;
  return true;
}

// The queue written to the log when the log writes somewhere.
bool DumpQueue(Self* self) {
  Ref output = kit::Attr<"fOutputFile">(self->fLog);
  if (!output) return false;
  if (output.get() == Py_None) return true;
  Ref limit = Ref::steal(PyLong_FromLong(kDumpLimit));
  // The limit object stays alive in its Ref until the call has returned.
  return limit && Ref::steal(Checked<PrintScanQueues>(ScanQueueOf(self), {true, self->fLog}, {true, limit.get()}));
}

bool Now(double& now) {
  now = srctools::GetNowTime();
  // The value -1.0 alone does not prove a failure, so the error indicator decides.
  return !(now == -1.0 && PyErr_Occurred());
}

// The body of one idle call, inside the callback's handler.
PyObject* IdleCall(Self* self, double slice) {
  if (self->fStatusTimeout == Py_None && !Ref::steal(Table(self)->EnsureStatusTimeout(self))) return nullptr;
  double now = 0.0;
  if (!Now(now)) return nullptr;
  // A negative fActiveIdleStart means that no active period is running. During one, the queue is
  // logged at most once per kDumpPeriod, however many slices run in between.
  if (self->fActiveIdleStart >= 0.0 && self->fLastLogQueue >= 0.0 && now > self->fLastLogQueue + kDumpPeriod) {
    if (!DumpQueue(self)) return nullptr;
    self->fLastLogQueue = now;
  }
  if (self->fActiveIdleStart < 0.0) {
    self->fActiveIdleStart = now;
    self->fLastLogQueue = now;
  }
  // The files that the slice's scans write go to the database together at its end.
  const int burst = gNestfacts.BeginSliceWrites(self->fInfoCache);
  if (burst < 0) return nullptr;
  Ref scanned = Ref::steal(Table(self)->DoScans(self, now + slice));
  // Done before the result of the scans is looked at, so a batch that was begun is ended also when
  // the pass failed.
  if (burst && gNestfacts.EndSliceWrites(self->fInfoCache) < 0) return nullptr;
  if (!scanned) return nullptr;
  const int empty = Checked<Empty>(ScanQueueOf(self), &kReadyOnly);
  if (empty < 0) return nullptr;
  if (!empty) {
    if (!LogLine<"Returning True from _CB_DoIdleAnalysis() because scan queue is not empty">(self)) return nullptr;
    // Ready scans remain, so the callback asks to be called again and fIdleProcId stays as it is.
    return Py_NewRef(Py_True);
  }
  // The idle call ends with the False below, so its id is dropped before the signal handlers and
  // later steps run.
  kit::Assign(self->fIdleProcId, kit::NewNone());
  const int all_empty = Table(self)->QueuesEmpty(self, nullptr);
  if (all_empty < 0) return nullptr;
  // The end signal waits until nothing at all is queued. If only waiting scans are left, the
  // active period stays open and a later idle call continues it.
  if (all_empty) {
    if (!EmitSignal(self, kit::Interned<"end">())) return nullptr;
    self->fActiveIdleStart = -1.0;
  }
  if (!Ref::steal(Table(self)->ScheduleWriteToDatabaseIdle(self)) ||
      !LogLine<"Returning False from _CB_DoIdleAnalysis() because scan queue is empty (not including waiting)">(self) ||
      !DumpQueue(self))
    return nullptr;
  return Py_NewRef(Py_False);
}

// The exception of an idle call: logged, reported, and raised again only
// under assertions.
PyObject* Failed(Self* self) {
  // Takes the exception out of the error indicator and owns it from here on, which leaves the
  // calls below free to run Python code.
  PyObject* exc = PyErr_GetRaisedException();
  kit::Assign(self->fIdleProcId, kit::NewNone());
  bool reported = LogLine<"Exception raised in _CB_DoIdleAnalysis(); implicitly returning None">(self);
  if (reported) {
    PyObject* handled = PyErr_GetHandledException();
    // The exception is made the one being handled, as inside an except block, so that
    // ReportCurrentException can find it. The previous one is put back afterwards.
    PyErr_SetHandledException(exc);
    PyObject* reflect = ModuleGlobal("reflect");
    reported = reflect && kit::CallMethod<"ReportCurrentException">(reflect);
    PyErr_SetHandledException(handled);
    Py_XDECREF(handled);
  }
  // If logging or reporting failed, that newer error is passed on and the original exception is
  // released.
  if (!reported) {
    Py_DECREF(exc);
    return nullptr;
  }
  if (kit::gAssertions) {
    // This call takes over the reference, so exc must not be released on this path.
    PyErr_SetRaisedException(exc);
    return nullptr;
  }
  Py_DECREF(exc);
  return kit::NewNone();
}

// The item is Python source: the location of the scan under way, a
// source file by its name, by its first line, or one with an analysis.
int IsPython(Self* self, PyObject* loc) {
  // A scan that ran out of time leaves fActiveLoc set, so its next slice skips the checks below.
  // They are ordered from cheap to costly: the name, the source test, then an analysis that may
  // have to be created.
  if (loc == self->fActiveLoc) return 1;
  Ref url = kit::Attr<"fUrl">(loc);
  if (!url || !kit::ExpectType(url.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return -1;
  const int named = EndsWithAny(url.get(), {kit::Interned<".py">(), kit::Interned<".pi">(), kit::Interned<".pyi">()});
  if (named != 0) return named;
  PyObject* utils = ModuleGlobal("utils");
  Ref source = utils ? kit::CallMethod<"IsPythonSource">(utils, loc) : Ref();
  const int is_source = source ? PyObject_IsTrue(source.get()) : -1;
  if (is_source != 0) return is_source;
  Ref ana = Ref::steal(Table(self)->GetAnalysis(self, loc, Py_True));
  return ana ? ana.get() != Py_None : -1;
}

// The rescan guard: the scan finished less than kMinSecondsBetweenScans ago.
int TooRecent(Self* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, double now) {
  if (!kit::ExpectType(self->fLastScanCompleted, &PyDict_Type, false, kit::Match::Subclass)) return -1;
  PyObject* times = PyDict_GetItemWithError(self->fLastScanCompleted, loc);
  // A location without an entry has no completed scan on record and may run.
  if (!times) return PyErr_Occurred() ? -1 : 0;
  Ref key = Ref::steal(PyTuple_Pack(2, scope_name, scan_name));
  Ref last = key ? kit::CallMethod<"get">(times, key.get()) : Ref();
  if (!last) return -1;
  if (last.get() == Py_None) return 0;
  const double t = PyFloat_AsDouble(last.get());
  if (t == -1.0 && PyErr_Occurred()) return -1;
  // The comparison is strict, so a scan noted exactly kMinSecondsBetweenScans ago may run again.
  // Times are kept per scope and scan name, so one scope's scan does not hold back another's.
  return t > now - kMinSecondsBetweenScans;
}

// _fLastScanCompleted[loc][(scope_name, scan_name)] = now
bool NoteCompleted(Self* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, double now) {
  PyObject* times = PyDict_GetItemWithError(self->fLastScanCompleted, loc);
  Ref inner = Ref::borrow(times);
  // The first completion for a location creates its inner dictionary. PassItem runs TooRecent
  // before this, and that has checked the type of the outer one.
  if (!inner) {
    if (PyErr_Occurred()) return false;
    inner = Ref::steal(PyDict_New());
    if (!inner || PyDict_SetItem(self->fLastScanCompleted, loc, inner.get()) < 0) return false;
  }
  Ref key = Ref::steal(PyTuple_Pack(2, scope_name, scan_name));
  Ref when = key ? Ref::steal(PyFloat_FromDouble(now)) : Ref();
  return when && PyObject_SetItem(inner.get(), key.get(), when.get()) == 0;
}

// A finished item leaves the queue with its completion noted.
bool Completed(Self* self, PyObject* item, PyObject* loc, PyObject* scope_name, PyObject* scan_name, double now) {
  nestfacts::InfoCacheObject* cache = InfoCacheOf(self);
  // The conditions run in order and stop at the first failure: the item leaves the queue, the info
  // cache is trimmed, then the time is noted. That time was read before the item ran, so the
  // rescan guard counts from there.
  if (!cache || !Ref::steal(Checked<ScanCompleted>(ScanQueueOf(self), item)) ||
      !Ref::steal(nestfacts::VTableOf(cache)->Trim(cache)) || !NoteCompleted(self, loc, scope_name, scan_name, now))
    return false;
  kit::Assign(self->fActiveLoc, kit::NewNone());
  Ref derived = Ref::steal(PyObject_GetAttr(self->fAnaMgr, kit::Interned<"fDerivedScanName">()));
  const int is_derived = derived ? kit::Equal(scan_name, derived.get()) : -1;
  if (is_derived < 0) return false;
  // Only a derived scan puts its location into fCompletedLocs; a primary scan alone does not.
  return !is_derived || PySet_Add(self->fCompletedLocs, loc) == 0;
}

// One item of the pass: 1 to go on with the next, 0 to end the pass. A
// file's scan that ends in the second half of the slice ends the pass: the
// next scan, which may start by reading a large file's records, gets a call
// of its own.
int PassItem(Self* self, double end_time, double half_time, double now) {
  // Runs before the next item is taken, so scans it queues can still affect which item comes
  // first.
  const int late = Table(self)->CheckWholeFiles(self, end_time);
  if (late < 0) return -1;
  if (late) return LogLine<"Out of time after whole file check">(self) ? 0 : -1;
  Ref item = Ref::steal(Checked<First>(ScanQueueOf(self)));
  Ref fields[4];
  if (!item || !kit::Unpack(item.get(), fields, kit::Unpacking::Runtime)) return -1;
  PyObject* loc = fields[0].get();
  PyObject* scope_name = fields[1].get();
  PyObject* scan_name = fields[2].get();
  // An item without a location ends the pass and leaves the queue as it is.
  if (loc == Py_None) return LogLine<"loc is None in scan_item">(self) ? 0 : -1;
  Ref triple = Ref::steal(PyTuple_Pack(3, loc, scope_name, scan_name));
  const int recent = triple ? TooRecent(self, loc, scope_name, scan_name, now) : -1;
  if (recent < 0) return -1;
  // The item leaves the queue without running, and the pass ends, so the remaining items wait for
  // the next idle call.
  if (recent) {
    return LogLine<"Skipping scan because last scan is too recent: %r">(self, triple.get()) &&
                   Ref::steal(Checked<ScanCompleted>(ScanQueueOf(self), item.get()))
               ? 0
               : -1;
  }
  const int python = IsPython(self, loc);
  if (python < 0) return -1;
  if (!python) {
    // The removal is limited to the priority this item was queued at. The pass then goes on, since
    // nothing was scanned.
    const TwoOpts at{1, {fields[3].get(), Py_True}};
    return LogLine<"Removing scan because not python: %r">(self, triple.get()) &&
                   Checked<RemoveScanTriple>(ScanQueueOf(self), triple.get(), &at) >= 0
               ? 1
               : -1;
  }
  kit::Assign(self->fActiveLoc, Py_NewRef(loc));
  const int again = Table(self)->DoSingleScan(self, item.get(), end_time);
  // The scan is unfinished. It stays in the queue and fActiveLoc stays set, so a later slice can
  // resume it.
  if (again != 0) return again < 0 ? -1 : 0;
  if (!Completed(self, item.get(), loc, scope_name, scan_name, now)) return -1;
  const int whole = kit::Equal(scope_name, WildcardScope());
  if (whole <= 0) return whole < 0 ? -1 : 1;
  double after = 0.0;
  if (!Now(after)) return -1;
  // For a pass from 10.00 to 10.05 the half time is 10.025. A whole-file scan ending at 10.02 lets
  // the next item start, and one ending at 10.03 does not. Single-scope scans returned above and
  // are bound only by the end time.
  return after < half_time ? 1 : 0;
}

// Runs the item's runner; the one that fits its scan name and scope.
int RunItem(Self* self, PyObject* scan_item, double end_time) {
  Ref loc, scope_name, scan_name;
  if (!ReadScanItem(scan_item, loc, scope_name, scan_name)) return -1;
  Ref primary = Ref::steal(PyObject_GetAttr(self->fAnaMgr, kit::Interned<"fPrimaryScanName">()));
  const int is_primary = primary ? kit::Equal(scan_name.get(), primary.get()) : -1;
  const int whole = is_primary >= 0 ? kit::Equal(scope_name.get(), WildcardScope()) : -1;
  // A failed primary comparison also gives -1 here, so one test covers both.
  if (whole < 0) return -1;
  const WalkPlannerVTable* vt = Table(self);
  if (is_primary) {
    return whole ? vt->DoPrimaryWholeFileScan(self, scan_item, end_time)
                 : vt->DoPrimarySingleScopeScan(self, scan_item, end_time);
  }
  Ref memo = kit::Attr<"fLocCache">(self->fInfoCache);
  Ref builtins = memo ? kit::CallMethod<"GetBuiltinLoc">(memo.get()) : Ref();
  if (!builtins) return -1;
  // Derived scans need the location of the builtins. The special code -2 tells DoSingleScan that
  // nothing ran, apart from 0 for done, -1 for an error and other values for unfinished.
  if (builtins.get() == Py_None) return -2;
  return whole ? vt->DoSecondaryWholeFileScan(self, scan_item, end_time)
               : vt->DoSecondarySingleScopeScan(self, loc.get(), scope_name.get(), end_time);
}

}  // namespace

// Wraps one slice of work. A failure inside the slice goes to Failed, which reports it, while one
// in the preparation before it is raised directly.
PyObject* CbDoIdleAnalysis(Self* self) {
  double slice = kSlice;
  if (!SliceLength(slice) || !LogLine<"Entering _CB_DoIdleAnalysis()">(self)) return nullptr;
  if (self->fQuitting) {
    if (!LogLine<"Returning False from _CB_DoIdleAnalysis because Trel in quitting">(self)) return nullptr;
    return Py_NewRef(Py_False);
  }
  PyObject* result = IdleCall(self, slice);
  return result ? result : Failed(self);
}

// Gives the cached analysis only if it is an instance of CDuDeruroAnalysis, else None. IsPython
// relies on this to tell Python files from others. create is handed on unchanged.
PyObject* GetAnalysis(Self* self, PyObject* loc, PyObject* create) {
  Ref ana = kit::CallMethod<"GetAnalysis">(self->fCacheMgr, loc, create);
  PyObject* analysis = ana ? ModuleGlobal("analysis") : nullptr;
  Ref cls = analysis ? kit::Attr<"CDuDeruroAnalysis">(analysis) : Ref();
  const int is_analysis = cls ? PyObject_IsInstance(ana.get(), cls.get()) : -1;
  if (is_analysis < 0) return nullptr;
  return is_analysis ? ana.release() : kit::NewNone();
}

// Runs items until the time is up or PassItem ends the pass. The result is None in both cases, so
// IdleCall asks the queue itself whether work is left.
PyObject* DoScans(Self* self, double end_time) {
  if (self->fWaitingForRemote) return kit::NewNone();
  // The basic modules are queued before the first item is taken, so they take part in the choice
  // of what runs first.
  if (!self->fAllBasicModuleQueued && !Ref::steal(Table(self)->QueueBasicModules(self))) return nullptr;
  double now = 0.0;
  if (!Now(now)) return nullptr;
  // Measured from the start of this pass, not from each item, so the limit for starting another
  // scan stays fixed.
  const double half_time = now + (end_time - now) / 2;
  while (end_time > now) {
    const int go_on = PassItem(self, end_time, half_time, now);
    if (go_on <= 0) return go_on < 0 ? nullptr : kit::NewNone();
    if (!Now(now)) return nullptr;
  }
  return kit::NewNone();
}

// Gives 0 when the item is done, -1 on an error and another value when it needs more time. Only a
// scan that really ran to its end is reported to the info cache and counted.
int DoSingleScan(Self* self, PyObject* scan_item, double end_time) {
  // While this is set, new requests inherit the item's priority, and a derived whole-file scan can
  // claim needs for its own file. It is reset on each outcome, errors included.
  kit::Assign(self->fActiveScanItem, Py_NewRef(scan_item));
  const int result = RunItem(self, scan_item, end_time);
  kit::Assign(self->fActiveScanItem, kit::NewNone());
  // Nothing ran for lack of a builtins location. The item still counts as done, so PassItem takes
  // it out of the queue, but no completion is counted.
  if (result == -2) return 0;
  if (result != 0) return result;
  Ref loc, scope_name, scan_name;
  nestfacts::InfoCacheObject* cache = InfoCacheOf(self);
  if (!cache || !ReadScanItem(scan_item, loc, scope_name, scan_name) ||
      !Ref::steal(nestfacts::VTableOf(cache)->FinishedWithScans(cache, loc.get(), scope_name.get(), scan_name.get())))
    return -1;
  Ref triple = Ref::steal(PyTuple_Pack(3, loc.get(), scope_name.get(), scan_name.get()));
  // Read through the general item protocol, so the mapping has to supply a count for a triple it
  // has not seen; a failed lookup makes the whole call fail.
  Ref count = triple ? Ref::steal(PyObject_GetItem(self->fScanTripleCompletedCount, triple.get())) : Ref();
  Ref one = count ? Ref::steal(PyLong_FromLong(1)) : Ref();
  Ref more = one ? Ref::steal(PyNumber_Add(count.get(), one.get())) : Ref();
  return more && PyObject_SetItem(self->fScanTripleCompletedCount, triple.get(), more.get()) == 0 ? 0 : -1;
}

}  // namespace walkplanner
