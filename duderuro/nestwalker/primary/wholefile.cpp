// CWholeFilePrimaryScanner: the primary scan of every scope of one file. The
// file's lines are fed to a scope-body finder one at a time; each scope the
// finder completes is scanned by a single-scope primary scanner, children
// before parents, and each class gets its instance-scope record.
#include "duderuro/nestwalker/classinstinfo.h"
#include "duderuro/nestwalker/primary/singlescope/singlescope.h"

namespace nestwalker {

// Runs the scan in time slices: Scan is called again and again with an end time, and what it has
// reached stays in the object's fields, so that the next call goes on from there.
// PrepareLogicalList gets the line cache and its update, then Scan steps the finder and drains
// fCompletedScopeList through ScanCompletedScopes and ScanSingleStackItem after each step. The
// per-file context is shared with the single-scope scanners made here. Signals from the line cache
// or the analysis can set fScanAbandoned in the middle of a call, so the flag is tested after the
// steps that may run other code.
PyTypeObject* gWholeFilePrimaryScannerType = nullptr;

namespace {

using Self = WholeFilePrimaryScannerObject;
using VT = WholeFilePrimaryScannerVTable;
using singlescope::OutOfTime;

// The size from which the set of scope names is grown ahead.
constexpr Py_ssize_t kGrownAhead = 16384;

VT gVTable{};

// Operations reach each other through the object's own table rather than by direct call, so a slot
// replaced for a subclass is the one that runs.
const VT* Table(Self* self) { return static_cast<const VT*>(self->vtab); }
PyObject* AsObject(Self* self) { return reinterpret_cast<PyObject*>(self); }

// The result is borrowed from the scanner. The type test comes before the cast because the field
// holds something else until Init has stored a context; the error names fInfoCache whichever field
// the caller wanted.
PerFileInfoObject* PerFile(Self* self) {
  PyObject* pfi = self->fPerFileInfo;
  if (PyObject_TypeCheck(pfi, gPerFileInfoType)) return reinterpret_cast<PerFileInfoObject*>(pfi);
  kit::NoAttribute(pfi, "fInfoCache");
  return nullptr;
}

// The finder is None until Scan has built it, so ScanCompletedScopes and a class lookup for a
// method fail with AttributeError before that point. The result is borrowed.
ScopeBodyFinderObject* Finder(Self* self) {
  PyObject* finder = self->_fBodyFinder;
  if (PyObject_TypeCheck(finder, gScopeBodyFinderType)) return reinterpret_cast<ScopeBodyFinderObject*>(finder);
  kit::NoAttribute(finder, "fCompletedScopeList");
  return nullptr;
}

// False means that the slot failed and its exception is still set; callers then return their own
// error value.
bool SetState(Self* self, PyObject* state) {
  Ref done = Ref::steal(Table(self)->SetScanState(self, state));
  return static_cast<bool>(done);
}

// `callable` wrapped by the environment's NoArgCallback, so that a signal's
// arguments are dropped.
Ref NoArgCallback(PyObject* callable) {
  Ref panelkit = kit::Attr<"panelkit">(gModule);
  return panelkit ? kit::CallMethod<"NoArgCallback">(panelkit.get(), callable) : Ref();
}

// Connects the scanner's own destroy to the destroy of its per-file context.
bool ConnectContextDestroy(Self* self) {
  Ref destroy = kit::Attr<"destroy">(self->fPerFileInfo);
  Ref callback = destroy ? NoArgCallback(destroy.get()) : Ref();
  // Each step runs only when the one before gave a result, so the first failure falls through as
  // an empty reference with its exception still set.
  Ref id = callback ? kit::CallMethod<"connect">(AsObject(self), kit::Interned<"destroy">(), callback.get()) : Ref();
  return static_cast<bool>(id);
}

// Whether `line` is a line record of the kind `kind` (1, 0, -1).
int LineOfKind(PyObject* line, PyObject* kind) {
  if (!IsLine(line)) return 0;
  return SameKind(reinterpret_cast<StmtSpanObject*>(line)->fType, kind);
}

// CWholeFilePrimaryScanner(loc, scan_name, incomplete_scope_set=None, log=None)
int Init(Self* self, PyObject* loc, PyObject* scan_name, kit::Opt<PyObject*> incomplete_scope_set,
         kit::Opt<PyObject*> log_arg) {
  PyObject* obj = AsObject(self);
  PyObject* incomplete_set = incomplete_scope_set.or_(Py_None);
  PyObject* log = log_arg.or_(Py_None);
  Ref base_args = Ref::steal(Py_BuildValue("(OsOO)", loc, "*", scan_name, log));
  if (!base_args || gScannerBaseType->tp_init(obj, base_args.get(), nullptr) < 0) return -1;
  // A set passed by the caller goes on to the context as the same object; None gives a new empty
  // set. Scan later reads the context's set, and a set that is not empty keeps the file from being
  // marked as done.
  Ref scopes = incomplete_set == Py_None ? Ref::steal(PySet_New(nullptr)) : Ref::borrow(incomplete_set);
  if (!scopes) return -1;
  Ref context = Ref::steal(
      PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gPerFileInfoType), loc, scopes.get(), nullptr));
  if (!context) return -1;
  kit::Assign(self->fPerFileInfo, context.release());
  // This has to follow the assignment above, since the destroy method is looked up on
  // self->fPerFileInfo.
  if (!ConnectContextDestroy(self)) return -1;
  self->fScanAbandoned = false;
  self->fReady = true;
  kit::Assign(self->fLogicalCache_, Py_NewRef(Py_None));
  self->fDestroyLogicalCache_ = false;
  kit::Assign(self->fAnalysis_, Py_NewRef(Py_None));
  kit::Assign(self->_fBodyFinder, Py_NewRef(Py_None));
  self->fUpdateFromCacheCalled_ = false;
  kit::Assign(self->_fAllScopeNames, PySet_New(nullptr));
  if (!self->_fAllScopeNames) return -1;
  KeepOutOfCollector(self->_fAllScopeNames);
  return 0;
}

// --- The operations, in table order ---------------------------------------------------

PyObject* Scan(ScannerObject* base, double end_time) {
  auto* self = reinterpret_cast<Self*>(base);
  // The calls below can run Python code that drops the last outside reference to the scanner; this
  // one keeps it alive until Scan returns.
  Ref hold = Ref::borrow(AsObject(self));
  const VT* vt = Table(self);
  // A finished, abandoned or waiting scanner gives its state back and does no work, so calling
  // again is harmless. A waiting one becomes ready again through CBLogicalCacheModified, not
  // through another Scan.
  if (self->fScanState != gReadyToScan) return Py_NewRef(self->fScanState);
  // The set of scope names grows at the start of a call, not with an add
  // late in it (smaller sets grow in no time).
  if (!kit::GrowSetAhead(self->_fAllScopeNames, kGrownAhead)) return nullptr;
  const int late = vt->PrepareLogicalList_(self, end_time);
  if (late < 0) return nullptr;
  if (late) return Py_NewRef(gTimedOut);
  // PrepareLogicalList also gives 0 when the lines are not there yet and it has set
  // gWaitingForData, or when a signal changed the state during the update, so the state is tested
  // a second time.
  if (self->fScanState != gReadyToScan) return Py_NewRef(self->fScanState);
  // Built once and then kept, since the finder holds the position in the lines between calls. A
  // new one on a later call would start the file over.
  if (self->_fBodyFinder == Py_None) {
    Ref lines = kit::Attr<"_fLogicalList">(self->fLogicalCache_);
    if (!lines) return nullptr;
    if (!kit::ExpectType(lines.get(), &PyList_Type, true, kit::Match::Subclass)) return nullptr;
    KeepLinesOutOfCollector(lines.get());
    Ref finder = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(gScopeBodyFinderType), "OnO", lines.get(),
                                                  static_cast<Py_ssize_t>(-1), Py_False));
    if (!finder) return nullptr;
    kit::Assign(self->_fBodyFinder, finder.release());
  }
  auto abandoned = [self] { return self->fScanAbandoned; };
  // Scopes left over from a call that ran out of time are finished before another line is fed.
  const int pending = vt->ScanCompletedScopes(self, end_time);
  if (pending < 0) return nullptr;
  // ScanCompletedScopes gives 1 for an abandoned scan as well as for a late one, so this test must
  // come before the one on pending; otherwise an abandoned scan would be reported as timed out.
  if (abandoned()) return Py_NewRef(gScanAbandoned);
  if (pending) return Py_NewRef(gTimedOut);
  // The step that finds no more lines still goes through ScanCompletedScopes, so scopes completed
  // by the end of the file are scanned too. With an end time already past and nothing pending, a
  // call feeds one line before it gives gTimedOut, so repeated calls still move forward.
  for (bool done = false; !done;) {
    ScopeBodyFinderObject* finder = Finder(self);
    if (!finder) return nullptr;
    Ref line = Ref::steal(static_cast<const ScopeBodyFinderVTable*>(finder->vtab)->ProcessNextLogical(finder));
    if (!line) return nullptr;
    done = line.get() == Py_None;
    if (abandoned()) return Py_NewRef(gScanAbandoned);
    // Once no line is left the end follows without a time test, so that a
    // scan given only past end times still ends.
    const int out = done ? 0 : OutOfTime(end_time);
    if (out < 0) return nullptr;
    if (out) return Py_NewRef(gTimedOut);
    const int left = vt->ScanCompletedScopes(self, end_time);
    if (left < 0) return nullptr;
    if (abandoned()) return Py_NewRef(gScanAbandoned);
    if (left) return Py_NewRef(gTimedOut);
  }
  // The flag is set when GetLogicalCache made a cache for this scan alone. A cache that belongs to
  // an analysis is left as it is. The words are saved first, while the cache still exists.
  if (self->fDestroyLogicalCache_ && self->fLogicalCache_ != Py_None) {
    Ref saved = kit::CallMethod<"SaveWordsToDb">(self->fLogicalCache_);
    Ref destroyed = saved ? kit::CallMethod<"destroy">(self->fLogicalCache_) : Ref();
    if (!destroyed) return nullptr;
  }
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return nullptr;
  PyObject* cache = pfi->fInfoCache;
  const Py_ssize_t incomplete = PySet_Size(pfi->fIncompleteScopeSet);
  if (incomplete < 0) return nullptr;
  // With even one scope in the incomplete set the file is not recorded as done, though its records
  // are still written below.
  if (incomplete == 0) {
    Ref done =
        kit::CallMethod<"ChangeScansDone">(cache, self->fLocation, self->fScanName, Py_True, pfi->fMatchedDiskMTime);
    if (!done) return nullptr;
  }
  Ref locs = Ref::steal(PyList_New(1));
  if (!locs) return nullptr;
  PyList_SET_ITEM(locs.get(), 0, Py_NewRef(self->fLocation));
  // A write that fails leaves the records queued in the info cache, whose
  // write time-out tries again: the scan is finished all the same.
  Ref written = kit::CallMethod<"WriteToDatabase">(cache, locs.get());
  // Exceptions outside the Exception class, such as KeyboardInterrupt, are not cleared; the next
  // test then ends the call with null and the state does not become finished.
  if (!written && PyErr_ExceptionMatches(PyExc_Exception)) PyErr_Clear();
  if (PyErr_Occurred() || !SetState(self, gFinishedScanning)) return nullptr;
  // The file's scope names are let go in steps once the scanner is dropped.
  if (ReleaseInSteps(AsObject(self)) < 0) return nullptr;
  return Py_NewRef(self->fScanState);
}

// Gives 1 when the time is up, -1 with an error, and 0 otherwise, which includes a scan that must
// wait for data. Each of the two steps is marked as done before its time test, so given only past
// end times the first call gets the cache, the second updates it and the third goes straight
// through.
int PrepareLogicalList(Self* self, double end_time) {
  if (self->fLogicalCache_ == Py_None) {
    Ref cache = Ref::steal(Table(self)->GetLogicalCache_(self));
    if (!cache) return -1;
    kit::Assign(self->fLogicalCache_, cache.release());
    // The handler is looked up as an attribute of the object, and connected before the update
    // below, so a change signalled during the update is not missed.
    Ref handler = kit::Attr<"_CB_LogicalCacheModified">(AsObject(self));
    Ref id = handler ? kit::CallMethod<"connect_while_alive">(self->fLogicalCache_, kit::Interned<"modified">(),
                                                              handler.get(), AsObject(self))
                     : Ref();
    if (!id) return -1;
    const int out = OutOfTime(end_time);
    if (out) return out;
  }
  if (!self->fUpdateFromCacheCalled_) {
    Ref updated = self->fAnalysis_ != Py_None ? kit::CallMethod<"UpdateFromCache">(self->fAnalysis_)
                                              : kit::CallMethod<"Update">(self->fLogicalCache_);
    if (!updated) return -1;
    // Set before the answer is looked at: when the update says that the data is not ready, later
    // calls do not ask again but rely on the modified signal to supply the time and the ready
    // state.
    self->fUpdateFromCacheCalled_ = true;
    const int ok = PyObject_IsTrue(updated.get());
    if (ok < 0) return -1;
    if (!ok) return SetState(self, gWaitingForData) ? 0 : -1;
    Ref mtime = kit::Attr<"fMatchedDiskMTime">(self->fLogicalCache_);
    PerFileInfoObject* pfi = mtime ? PerFile(self) : nullptr;
    if (!pfi) return -1;
    // From here on CBLogicalCacheModified compares each signal with this time to decide whether
    // the scan still fits the file.
    kit::Assign(pfi->fMatchedDiskMTime, mtime.release());
    return OutOfTime(end_time);
  }
  return 0;
}

// Gives a new reference to the line cache and, on the way, settles two fields: fAnalysis_, which
// decides how PrepareLogicalList updates, and fDestroyLogicalCache_, which decides whether Scan
// destroys the cache at the end.
PyObject* GetLogicalCache(Self* self) {
  Ref analysis_mod = kit::LoadedModule<"duderuro.analysis">();
  Ref spanmemo = analysis_mod ? kit::LoadedModule<"duderuro.spanmemo">() : Ref();
  Ref singleton = spanmemo ? kit::Attr<"singleton">(gModule) : Ref();
  Ref singletons = singleton ? kit::CallMethod<"GetSingletons">(singleton.get()) : Ref();
  Ref cache_mgr = singletons ? kit::Attr<"fCacheMgr">(singletons.get()) : Ref();
  Ref ana = cache_mgr ? kit::CallMethod<"GetAnalysis">(cache_mgr.get(), self->fLocation, Py_False) : Ref();
  Ref ana_type = ana ? kit::Attr<"CDuDeruroAnalysis">(analysis_mod.get()) : Ref();
  if (!ana_type) return nullptr;
  int usable = PyObject_IsInstance(ana.get(), ana_type.get());
  if (usable < 0) return nullptr;
  // An analysis that is already ethereal is passed over like a missing one, and the scan gets a
  // cache of its own.
  if (usable) {
    Ref ethereal = kit::Attr<"fEthereal">(ana.get());
    const int gone = ethereal ? PyObject_IsTrue(ethereal.get()) : -1;
    if (gone < 0) return nullptr;
    usable = !gone;
  }
  kit::Assign(self->fAnalysis_, Py_NewRef(usable ? ana.get() : Py_None));
  if (usable) {
    // Tied to the scanner's lifetime: a destroyed scanner is not abandoned.
    Ref abandon = kit::Attr<"AbandonScan">(AsObject(self));
    Ref callback = abandon ? NoArgCallback(abandon.get()) : Ref();
    Ref id = callback ? kit::CallMethod<"connect_while_alive">(ana.get(), kit::Interned<"etherealized">(),
                                                               callback.get(), AsObject(self))
                      : Ref();
    if (!id) return nullptr;
    return kit::Attr<"fLogicalCache">(ana.get()).release();
  }
  Ref size = Ref::steal(PyLong_FromLong(300));
  Ref cache =
      size ? kit::CallMethod<"CStmtSpanCache">(spanmemo.get(), cache_mgr.get(), self->fLocation, size.get()) : Ref();
  if (!cache) return nullptr;
  self->fDestroyLogicalCache_ = true;
  return cache.release();
}

// True also stands for a failure, with the exception set: a missing attribute gives true, and so
// does a length of -1, which is not 0. The caller must look at PyErr_Occurred before it acts on
// the answer.
bool ChangedDelta(PyObject* delta) {
  for (PyObject* name : {kit::Interned<"added">(), kit::Interned<"removed">()}) {
    Ref part = Ref::steal(PyObject_GetAttr(delta, name));
    if (!part) return true;
    const Py_ssize_t n = PyObject_Length(part.get());
    if (n != 0) return true;
  }
  return false;
}

// The first signal supplies the time when none is known. After that, the same time with nothing
// added or removed is no change, while a new time, or the same time with one added line, abandons
// the scan, because scopes already scanned may no longer match the lines.
PyObject* CBLogicalCacheModified(Self* self, PyObject* lline_cache, PyObject* delta) {
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return nullptr;
  Ref mtime = kit::Attr<"fMatchedDiskMTime">(lline_cache);
  if (!mtime) return nullptr;
  if (pfi->fMatchedDiskMTime == Py_None) {
    kit::Assign(pfi->fMatchedDiskMTime, Py_NewRef(mtime.get()));
  } else {
    const int same = PyObject_RichCompareBool(mtime.get(), pfi->fMatchedDiskMTime, Py_EQ);
    if (same < 0) return nullptr;
    const bool changed = !same || ChangedDelta(delta);
    if (PyErr_Occurred()) return nullptr;
    if (changed) return Table(self)->AbandonScan(self);
  }
  // The only way out of waiting: the time is read from the scanner's own cache and the next Scan
  // can go on. In other states the signal leaves the state as it is.
  if (self->fScanState == gWaitingForData) {
    Ref now = kit::Attr<"fMatchedDiskMTime">(self->fLogicalCache_);
    if (!now) return nullptr;
    kit::Assign(pfi->fMatchedDiskMTime, now.release());
    if (!SetState(self, gReadyToScan)) return nullptr;
  }
  return kit::NewNone();
}

// Both marks are needed: the flag stops a Scan that is now running at its next test, and the state
// makes later calls return at once. Nothing after Init clears the flag.
PyObject* AbandonScan(Self* self) {
  self->fScanAbandoned = true;
  return Table(self)->SetScanState(self, gScanAbandoned);
}

PyObject* GetMatchedDiskMTime(Self* self) {
  PerFileInfoObject* pfi = PerFile(self);
  return pfi ? Py_NewRef(pfi->fMatchedDiskMTime) : nullptr;
}

// The first item of `items` whose header is the class `cls_name`: a new
// reference, None when there is none, null with an error.
PyObject* FindClassItem(Self* self, PyObject* items, PyObject* cls_name) {
  if (!PyList_Check(items)) return kit::NewNone();
  // The size is read anew each round and the item is held, because the table call below may run
  // code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(items, i));
    if (!PyObject_TypeCheck(item.get(), gScopeStackItemType)) continue;
    const int is = Table(self)->IsScopeDefForClsName(
        self, reinterpret_cast<ScopeStackItemObject*>(item.get())->scope_def, cls_name);
    if (is < 0) return nullptr;
    if (is) return item.release();
  }
  return kit::NewNone();
}

// Gives a new reference to the stack item of the class whose body directly holds the function, or
// None. A function inside another function has a scope name too, but gets None unless a class item
// bears that name.
PyObject* GetClsItemOfLeafMethod(Self* self, PyObject* method_def) {
  const int is_def = LineOfKind(method_def, FunctionDefKind());
  if (is_def <= 0) return is_def < 0 ? nullptr : kit::NewNone();
  PyObject* cls_name = reinterpret_cast<StmtSpanObject*>(method_def)->fScopeName;
  if (!PyUnicode_Check(cls_name) || PyUnicode_GET_LENGTH(cls_name) == 0) return kit::NewNone();
  ScopeBodyFinderObject* finder = Finder(self);
  if (!finder) return nullptr;
  Ref found = Ref::steal(FindClassItem(self, finder->fCompletedScopeList, cls_name));
  // One test covers both ends of the search: a failure is passed on as null and a hit as the item.
  // None alone goes on to the stack.
  if (!found || found.get() != Py_None) return found.release();
  // A class whose body is still open is on the finder's stack. The completed list is searched
  // first because a class can end together with its last method and then wait there behind it.
  return FindClassItem(self, finder->_fScopeStack, cls_name);
}

int IsScopeDefForClsName(Self*, PyObject* scope_def, PyObject* maybe_cls_name) {
  const int is_class = LineOfKind(scope_def, ClassDefKind());
  if (is_class <= 0) return is_class;
  auto* line = reinterpret_cast<StmtSpanObject*>(scope_def);
  PyObject* local = line->fLocalScopeName;
  if (!PyUnicode_Check(local) || PyUnicode_GET_LENGTH(local) == 0 || !PyUnicode_Check(maybe_cls_name)) return 0;
  // A cheap filter before the names are joined: a class with the local name B cannot be the one
  // wanted when the wanted name ends in C. A matching end is not enough, so the full name is
  // compared below.
  const Py_ssize_t tail = PyUnicode_Tailmatch(maybe_cls_name, local, 0, PY_SSIZE_T_MAX, 1);
  if (tail <= 0) return static_cast<int>(tail);
  Ref full = Ref::steal(gNamefacts.api.JoinTwoScopeNames(line->fScopeName, local));
  return full ? PyObject_RichCompareBool(full.get(), maybe_cls_name, Py_EQ) : -1;
}

// Gives 0 when the list is empty, 1 when work is left or the scan was abandoned, and -1 with an
// error.
int ScanCompletedScopes(Self* self, double end_time) {
  ScopeBodyFinderObject* finder = Finder(self);
  if (!finder) return -1;
  Ref completed = Ref::borrow(finder->fCompletedScopeList);
  while (PyList_Check(completed.get()) && PyList_GET_SIZE(completed.get()) > 0) {
    Ref item = Ref::borrow(PyList_GET_ITEM(completed.get(), 0));
    const int pending = Table(self)->ScanSingleStackItem(self, item.get(), end_time);
    if (pending < 0) return -1;
    // The item stays at the front of the list with its scanner attached, so the next call takes up
    // the same scope where it stopped.
    if (pending) return 1;
    // The scan may have run code that changed the list, so the front is removed only if it is
    // still this item.
    if (PyList_GET_SIZE(completed.get()) > 0 && PyList_GET_ITEM(completed.get(), 0) == item.get() &&
        PyList_SetSlice(completed.get(), 0, 1, nullptr) < 0)
      return -1;
    if (!DelStackItem(item.get())) return -1;
    if (self->fScanAbandoned) return 1;
  }
  return 0;
}

// The type_equivs of a finished record hold no None name.
bool NoNoneName(PyObject* info) {
  if (!kit::gAssertions) return true;
  Ref names = kit::Attr<"type_equivs">(info);
  if (!names) return false;
  const int has = PyDict_Check(names.get()) ? PyDict_Contains(names.get(), Py_None) : 0;
  return has >= 0 && kit::Check(!has);
}

// Adds the instance-scope record of the class item `item`.
bool AddClassInstanceRecord(Self* self, ScopeStackItemObject* item, PyObject* cls_info) {
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return false;
  // The method records were collected by ScanSingleStackItem as each method finished, which is why
  // a class must be scanned after its methods: one finishing later would be missing here.
  Ref record = Ref::steal(CreateClassInstInfo(cls_info, item->child_method_list, pfi->fPrimaryScanName));
  if (!record) return false;
  // None means that the class has no instance record to add, which counts as success.
  if (record.get() == Py_None) return true;
  if (!PyObject_TypeCheck(pfi->fInfoCache, gNestfacts.infoCache.type)) {
    kit::NoAttribute(pfi->fInfoCache, "AddNestFacts");
    return false;
  }
  auto* info_cache = reinterpret_cast<nestfacts::InfoCacheObject*>(pfi->fInfoCache);
  const nestfacts::FlagOption allow_write{1, {1}};
  Ref stored = Ref::steal(static_cast<const nestfacts::InfoCacheVTable*>(info_cache->vtab)
                              ->AddNestFacts(info_cache, record.get(), &allow_write));
  Ref key = stored ? kit::Attr<"key">(record.get()) : Ref();
  Ref inst_scope = key ? kit::Attr<"for_scope">(key.get()) : Ref();
  // The instance scope is named in the record's key and has no stack item of its own, so its name
  // joins the set here, next to the class's own name added by ScanSingleStackItem.
  if (!inst_scope || PySet_Add(self->_fAllScopeNames, inst_scope.get()) < 0) return false;
  NoteAdded(self->_fAllScopeNames, inst_scope.get());
  return true;
}

// Gives 1 when the same item must be passed in again, 0 when it is done with, and -1 with an
// error.
int ScanSingleStackItem(Self* self, PyObject* item_obj, double end_time) {
  if (!kit::ArgType(item_obj, gScopeStackItemType, "item", false, kit::Match::Subclass)) return -1;
  auto* item = reinterpret_cast<ScopeStackItemObject*>(item_obj);
  Ref hold = Ref::borrow(item_obj);
  const VT* vt = Table(self);
  if (item->scanner == Py_None) {
    if (kit::gAssertions) {
      // A scope name that is not a str is treated like an instance scope, so it fails the check as
      // well.
      Ref instance = PyUnicode_Check(item->scope_name) ? singlescope::CallNamefacts<"IsInstanceScope">(item->scope_name)
                                                       : Ref::borrow(Py_True);
      const int is_instance = instance ? PyObject_IsTrue(instance.get()) : -1;
      if (is_instance < 0 || !kit::Check(!is_instance)) return -1;
    }
    Ref cls_item = Ref::steal(vt->GetClsItemOfLeafMethod_(self, item->scope_def));
    if (!cls_item) return -1;
    PyObject* cls_def =
        cls_item.get() == Py_None ? Py_None : reinterpret_cast<ScopeStackItemObject*>(cls_item.get())->scope_def;
    // Stored before the scanner is built, because the scanner is given the item and may read the
    // class line from it.
    kit::Assign(item->containing_class_def, Py_NewRef(cls_def));
    Ref args =
        Ref::steal(PyTuple_Pack(5, self->fLocation, item->scope_name, self->fAnalysis_, self->fPerFileInfo, item_obj));
    // The keyword's name is interned once, so the dict does not hash a new text.
    Ref kwargs = args ? Ref::steal(PyDict_New()) : Ref();
    if (kwargs && PyDict_SetItem(kwargs.get(), kit::Interned<"log">(), self->_fLog) < 0) return -1;
    // The class is taken from the module, so that the environment can put a
    // subclass in its place.
    Ref cls = kwargs ? kit::Attr<"CSingleScopePrimaryScanner">(gModule) : Ref();
    if (cls && !(PyType_Check(cls.get()) &&
                 PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.get()), gSingleScopePrimaryScannerType))) {
      kit::UnexpectedType(cls.get(), "a CSingleScopePrimaryScanner class");
      return -1;
    }
    Ref scanner = cls ? Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get())) : Ref();
    if (!scanner) return -1;
    kit::Assign(item->scanner, scanner.release());
  }
  Ref scanner = Ref::borrow(item->scanner);
  // Tested on each call, not just after construction: calling a class can give an object of
  // another type, and the scanner of a resumed item comes from the item's field. The casts below
  // rely on it.
  if (!PyObject_TypeCheck(scanner.get(), gSingleScopePrimaryScannerType)) {
    kit::NoAttribute(scanner.get(), "SaveToInfoCache");
    return -1;
  }
  Ref state = Ref::steal(Imports::Scan(scanner.get(), end_time));
  if (!state) return -1;
  // The lines are already loaded when a scope is scanned, so a single-scope scanner has nothing to
  // wait for and this state breaks an assertion.
  if (state.get() == gWaitingForData && !kit::Check(false)) return -1;
  if (state.get() != gFinishedScanning && state.get() != gScanAbandoned) return 1;
  auto* single = reinterpret_cast<SingleScopePrimaryScannerObject*>(scanner.get());
  const auto* single_vt = static_cast<const SingleScopePrimaryScannerVTable*>(single->vtab);
  // An abandoned scope is saved and its name is added to the set as well; it stops short of the
  // class records below.
  if (single_vt->SaveToInfoCache(single, 1) < 0) return -1;
  if (PySet_Add(self->_fAllScopeNames, item->scope_name) < 0) return -1;
  NoteAdded(self->_fAllScopeNames, item->scope_name);
  if (state.get() != gFinishedScanning) return 0;
  Ref info = Ref::borrow(single->fInfo);
  if (!NoNoneName(info.get())) return -1;
  // Looked up again instead of kept from above: the scan may have taken several calls, and the
  // class can have moved from the stack to the completed list since.
  Ref cls_item = Ref::steal(vt->GetClsItemOfLeafMethod_(self, item->scope_def));
  if (!cls_item) return -1;
  if (cls_item.get() != Py_None) {
    if (!kit::ArgType(cls_item.get(), gScopeStackItemType, "item", false, kit::Match::Subclass)) return -1;
    auto* cls = reinterpret_cast<ScopeStackItemObject*>(cls_item.get());
    // A method ends here. A class line never does, even when nested in another class, because the
    // lookup gives None for lines that are not function definitions.
    return PyList_Append(cls->child_method_list, info.get()) < 0 ? -1 : 0;
  }
  const int is_class = LineOfKind(item->scope_def, ClassDefKind());
  if (is_class < 0) return -1;
  if (is_class && !AddClassInstanceRecord(self, item, info.get())) return -1;
  return 0;
}

using Ops = kit::Operations<
    kit::ByClass<&gWholeFilePrimaryScannerType, kit::BoolShownConversions>, kit::Override<ScanOp, Scan>,
    kit::Op<"_CWholeFilePrimaryScanner__PrepareLogicalList", &VT::PrepareLogicalList_, PrepareLogicalList, "end_time">,
    kit::Op<"_CWholeFilePrimaryScanner__GetLogicalCache", &VT::GetLogicalCache_, GetLogicalCache>,
    kit::Op<"_CB_LogicalCacheModified", &VT::CBLogicalCacheModified, CBLogicalCacheModified, "lline_cache", "delta">,
    kit::Op<"AbandonScan", &VT::AbandonScan, AbandonScan>,
    kit::Op<"GetMatchedDiskMTime", &VT::GetMatchedDiskMTime, GetMatchedDiskMTime>,
    kit::Op<"_CWholeFilePrimaryScanner__GetClsItemOfLeafMethod", &VT::GetClsItemOfLeafMethod_, GetClsItemOfLeafMethod,
            "method_def">,
    kit::Op<"_IsScopeDefForClsName", &VT::IsScopeDefForClsName, IsScopeDefForClsName, "scope_def", "maybe_cls_name">,
    kit::Op<"_ScanCompletedScopes", &VT::ScanCompletedScopes, ScanCompletedScopes, "end_time">,
    kit::Op<"_ScanSingleStackItem", &VT::ScanSingleStackItem, ScanSingleStackItem, "item", "end_time">>;

using Fields = kit::Fields<
    Self, kit::Field<"fPerFileInfo", &Self::fPerFileInfo, kit::kReadOnly | kit::kVisited>,
    kit::Field<"fScanAbandoned", &Self::fScanAbandoned, kit::kReadOnly>,
    kit::Field<"fReady", &Self::fReady, kit::kReadOnly>,
    kit::Field<"_CWholeFilePrimaryScanner__fLogicalCache", &Self::fLogicalCache_, kit::kHidden | kit::kVisited>,
    kit::Field<"_CWholeFilePrimaryScanner__fDestroyLogicalCache", &Self::fDestroyLogicalCache_, kit::kHidden>,
    kit::Field<"_CWholeFilePrimaryScanner__fAnalysis", &Self::fAnalysis_, kit::kHidden | kit::kVisited>,
    kit::Field<"_fBodyFinder", &Self::_fBodyFinder, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_CWholeFilePrimaryScanner__fUpdateFromCacheCalled", &Self::fUpdateFromCacheCalled_, kit::kHidden>,
    kit::Field<"_fAllScopeNames", &Self::_fAllScopeNames, kit::kReadOnly | kit::kVisited>>;
using Scanner = kit::Class<Self, Fields>;

}  // namespace

// Ops binds each table slot to its implementation and Python name, so a new operation needs an
// entry there as well as a slot. Names starting with _CWholeFilePrimaryScanner__ are Python's
// mangled form of the class's double-underscore names and must keep that spelling to be found from
// Python code.
bool MakeWholeFilePrimaryScanner(PyObject* m) {
  return MakeScannerClass<Scanner, Ops>(
      m, "duderuro.nestwalker.CWholeFilePrimaryScanner", gVTable, &gWholeFilePrimaryScannerType,
      kit::Def<"CWholeFilePrimaryScanner", Init, "loc", "scan_name", "incomplete_scope_set", "log">::Init());
}

}  // namespace nestwalker
