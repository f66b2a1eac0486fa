// CWholeFileSecondaryScanner: the secondary scan of every scope of one file,
// from the module scope down, one single-scope secondary scanner at a time,
// taking the file's newly needed derived scans into its own queue.
#include <algorithm>

#include "duderuro/nestwalker/namefactscalls.h"
#include "trelbase/destroyable/overrides.h"

namespace nestwalker {

PyTypeObject* gWholeFileSecondaryScannerType = nullptr;

namespace {

using Self = WholeFileSecondaryScannerObject;
using VT = WholeFileSecondaryScannerVTable;

constexpr long kMaxScansOfOneScope = 20;
// The nested scopes of an ended scope are queued this many names between
// two clock reads.
constexpr Py_ssize_t kNamesPerClockRead = 256;

VT gVTable{};

const VT* Table(Self* self) { return static_cast<const VT*>(self->vtab); }
PyObject* AsObject(Self* self) { return reinterpret_cast<PyObject*>(self); }

bool Ended(PyObject* state) { return state == gFinishedScanning || state == gScanAbandoned; }

PyObject* InfoCache(Self* self) {
  PyObject* shared = self->_fSharedObjects;
  if (PyObject_TypeCheck(shared, gSharedObjectsType)) return reinterpret_cast<SharedObjectsObject*>(shared)->fInfoCache;
  kit::NoAttribute(shared, "fInfoCache");
  return nullptr;
}

// Appends `name` to the queue unless it is queued already.
bool Enqueue(Self* self, PyObject* name) {
  const int queued = PySet_Contains(self->fToScanSet, name);
  if (queued) return queued > 0;
  if (PyList_Append(self->fToScan, name) < 0 || PySet_Add(self->fToScanSet, name) < 0) return false;
  NoteAdded(self->fToScan, name);
  NoteAdded(self->fToScanSet, name);
  return true;
}

// CWholeFileSecondaryScanner(loc, scan_name, log)
int Init(Self* self, PyObject* loc, PyObject* scan_name, PyObject* log) {
  Ref base_args = Ref::steal(Py_BuildValue("(OsOO)", loc, "*", scan_name, log));
  if (!base_args || gScannerBaseType->tp_init(AsObject(self), base_args.get(), nullptr) < 0) return -1;
  Ref module_scope = NamefactsValue<"kModuleScopeName">();
  Ref queue = module_scope ? Ref::steal(PyList_New(0)) : Ref();
  Ref queued = queue ? Ref::steal(PySet_New(nullptr)) : Ref();
  Ref counts = queued ? Ref::steal(PyDict_New()) : Ref();
  Ref shared = counts ? Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gSharedObjectsType))) : Ref();
  if (!shared) return -1;
  // The queue of a file's scope names grows to the size of the file.
  KeepOutOfCollector(queue.get());
  KeepOutOfCollector(queued.get());
  if (PyList_Append(queue.get(), module_scope.get()) < 0 || PySet_Add(queued.get(), module_scope.get()) < 0) return -1;
  NoteAdded(queue.get(), module_scope.get());
  NoteAdded(queued.get(), module_scope.get());
  kit::Assign(self->_fActiveNestWalker, Py_NewRef(Py_None));
  kit::Assign(self->fToScan, queue.release());
  kit::Assign(self->fToScanSet, queued.release());
  kit::Assign(self->fScanCompletedCount, counts.release());
  kit::Assign(self->_fSharedObjects, shared.release());
  kit::Assign(self->fDiskMTime, Py_NewRef(Py_None));
  self->fIncompleteCount = 0;
  kit::Assign(self->_fNestedItems, Py_NewRef(Py_None));
  self->_fNestedNext = 0;
  kit::Assign(self->_fRecordRead, Py_NewRef(Py_None));
  return 0;
}

PyObject* Scan(ScannerObject* base, double end_time) {
  auto* self = reinterpret_cast<Self*>(base);
  Ref hold = Ref::borrow(AsObject(self));
  const VT* vt = Table(self);
  if (self->_fActiveNestWalker != Py_None) {
    auto* active = reinterpret_cast<SingleScopeSecondaryScannerObject*>(self->_fActiveNestWalker);
    Ref scope = kit::Attr<"for_scope">(active->fPrimaryInfo);
    Ref state = scope ? Ref::steal(vt->ScanOneScope_(self, scope.get(), end_time)) : Ref();
    if (!state) return nullptr;
    if (!Ended(state.get())) return state.release();
  }
  // The names are taken from the queue's front and leave it in one cut when
  // the call ends (a cut per name moved the rest of a long queue each
  // time); the scans only append to it. A subclass's scan of a scope sees
  // the queue without the names taken.
  Ref queue = Ref::borrow(self->fToScan);
  Py_ssize_t taken = 0;
  auto cut = [&] {
    const Py_ssize_t n = std::min(taken, PyList_Check(queue.get()) ? PyList_GET_SIZE(queue.get()) : 0);
    taken = 0;
    return n == 0 || PyList_SetSlice(queue.get(), 0, n, nullptr) == 0;
  };
  // With an error set: the names taken leave the queue, the error stays.
  auto failed = [&]() -> PyObject* {
    PyObject* raised = PyErr_GetRaisedException();
    if (!cut()) PyErr_Clear();
    PyErr_SetRaisedException(raised);
    return nullptr;
  };
  const bool subclass = Py_TYPE(AsObject(self)) != gWholeFileSecondaryScannerType;
  for (;;) {
    if (self->fToScan != queue.get()) {
      if (!cut()) return nullptr;
      queue = Ref::borrow(self->fToScan);
    }
    if (!PyList_Check(queue.get()) || PyList_GET_SIZE(queue.get()) <= taken) break;
    Ref name = Ref::borrow(PyList_GET_ITEM(self->fToScan, taken));
    ++taken;
    if (PySet_Discard(self->fToScanSet, name.get()) < 0) return failed();
    if (subclass && !cut()) return nullptr;
    Ref state = Ref::steal(vt->ScanOneScope_(self, name.get(), end_time));
    if (!state) return failed();
    if (!Ended(state.get())) return cut() ? state.release() : nullptr;
    const int out = singlescope::OutOfTime(end_time);
    if (out < 0) return failed();
    if (out) return cut() ? Py_NewRef(gTimedOut) : nullptr;
  }
  if (!cut()) return nullptr;
  Ref set = Ref::steal(vt->SetScanState(self, gFinishedScanning));
  if (!set) return nullptr;
  if (self->fIncompleteCount == 0 && self->fDiskMTime != Py_None) {
    PyObject* cache = InfoCache(self);
    if (!cache) return nullptr;
    Ref done = kit::CallMethod<"ChangeScansDone">(cache, self->fLocation, self->fScanName, Py_True, self->fDiskMTime);
    Ref locs = done ? Ref::steal(PyList_New(1)) : Ref();
    if (!locs) return nullptr;
    PyList_SET_ITEM(locs.get(), 0, Py_NewRef(self->fLocation));
    // A failed write stays queued in the info cache for its write time-out.
    Ref written = kit::CallMethod<"WriteToDatabase">(cache, locs.get());
    if (!written && !PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
  }
  // The file's scope names are let go in steps once the scanner is dropped.
  if (ReleaseInSteps(AsObject(self)) < 0) return nullptr;
  return Py_NewRef(gFinishedScanning);
}

// The values of a name dict in its order (of its items for any other
// mapping), as a list kept out of the collector's lists when they are all
// bytes (which hold no references).
Ref InfoValues(PyObject* names) {
  Ref values;
  if (PyDict_CheckExact(names)) {
    values = Ref::steal(PyDict_Values(names));
  } else {
    Ref items = Ref::steal(PyMapping_Items(names));
    values = items ? Ref::steal(PyList_New(PyList_GET_SIZE(items.get()))) : Ref();
    for (Py_ssize_t i = 0; values && i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
        kit::UnexpectedType(pair, "a (name, info bytes) pair");
        return Ref();
      }
      PyList_SET_ITEM(values.get(), i, Py_NewRef(PyTuple_GET_ITEM(pair, 1)));
    }
  }
  if (!values) return values;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
    if (!PyBytes_CheckExact(PyList_GET_ITEM(values.get(), i))) return values;
  }
  kit::Untrack(values.get());
  return values;
}

// Queues the scopes that the ended scan's record defines, from its info
// bytes in _fNestedItems: 1 once all are done, 0 when the time ran out first
// (the next call goes on from _fNestedNext), -1 with an error. A record of
// many names is read across calls.
int QueueNestedScopes(Self* self, double end_time) {
  PyObject* items = self->_fNestedItems;
  if (!kit::ExpectType(items, &PyList_Type, false)) return -1;
  Ref semicolon = Ref::steal(PyBytes_FromString(";"));
  if (!semicolon) return -1;
  for (Py_ssize_t done = 0; self->_fNestedNext < PyList_GET_SIZE(items); ++done) {
    if (done >= kNamesPerClockRead) {
      const int out = singlescope::OutOfTime(end_time);
      if (out) return out < 0 ? -1 : 0;
      done = 0;
    }
    Ref ibytes_ref = Ref::borrow(PyList_GET_ITEM(items, self->_fNestedNext));
    PyObject* ibytes = ibytes_ref.get();
    Ref defines = singlescope::NamefactsInfoDefinesScope(ibytes);
    const int is = defines ? PyObject_IsTrue(defines.get()) : -1;
    if (is < 0) return -1;
    if (is) {
      Ref parts = singlescope::NamefactsNonNestedSplit(ibytes, semicolon.get());
      if (!parts) return -1;
      const bool ok = kit::ForEach(parts.get(), [&](PyObject* part) {
        Ref scope = singlescope::NamefactsScopeNameDefinedByInfo(part);
        if (!scope) return false;
        if (scope.get() == Py_None) return true;
        if (!kit::Check(PyUnicode_Check(scope.get()))) return false;
        return !PyUnicode_Check(scope.get()) || Enqueue(self, scope.get());
      });
      if (!ok) return -1;
    }
    ++self->_fNestedNext;
  }
  return 1;
}

// The scope put first in the queue again: Scan's one cut of the names it
// took this call (this one among them, taken last) then leaves it at the
// front, and its work goes on in the next call.
bool QueueFirst(Self* self, PyObject* scope_name) {
  const int queued = PySet_Contains(self->fToScanSet, scope_name);
  if (queued < 0) return false;
  return queued || (PyList_Insert(self->fToScan, 0, scope_name) == 0 && PySet_Add(self->fToScanSet, scope_name) == 0);
}

// The step of the scope's read that _fRecordRead holds: (scope, job) while
// its large records are decoded, (scope, job, True) once they are, (scope,
// job, True, record) once GetNestFacts gave their record; 0 for another
// scope or none, -1 with an error.
Py_ssize_t ReadStep(Self* self, PyObject* scope_name) {
  if (!PyTuple_Check(self->_fRecordRead) || PyTuple_GET_SIZE(self->_fRecordRead) < 2) return 0;
  const int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(self->_fRecordRead, 0), scope_name, Py_EQ);
  if (same <= 0) return same;
  return PyTuple_GET_SIZE(self->_fRecordRead) - 1;
}

// Decodes the scope's large records in steps until the end time, before
// GetNestFacts takes them: 1 when they are decoded (or there are none), 0
// when the time ran out first or the read ended in this call (the scope is
// queued first again, and its read, or the record's merge and scanner,
// goes on in the next call), -1 with an error.
int ReadRecordsInSteps(Self* self, PyObject* cache, PyObject* scope_name, double end_time) {
  Ref job;
  const Py_ssize_t step = ReadStep(self, scope_name);
  if (step < 0) return -1;
  // Read in an earlier call.
  if (step >= 2) return 1;
  if (step == 1) job = Ref::borrow(PyTuple_GET_ITEM(self->_fRecordRead, 1));
  if (!job) {
    job = Ref::steal(gNestfacts.NewSteppedRead(cache, self->fLocation, scope_name));
    if (!job) return -1;
    if (job.get() == Py_None) return 1;
    Ref pair = Ref::steal(PyTuple_Pack(2, scope_name, job.get()));
    if (!pair) return -1;
    kit::Assign(self->_fRecordRead, pair.release());
  }
  const int done = gNestfacts.SteppedReadStep(job.get(), end_time);
  if (done < 0) return -1;
  if (done) {
    Ref read = Ref::steal(PyTuple_Pack(3, scope_name, job.get(), Py_True));
    if (!read) return -1;
    kit::Assign(self->_fRecordRead, read.release());
  }
  return QueueFirst(self, scope_name) ? 0 : -1;
}

PyObject* ScanOneScope(Self* self, PyObject* scope_name, double end_time) {
  if (self->_fActiveNestWalker == Py_None) {
    PyObject* cache = InfoCache(self);
    if (!cache) return nullptr;
    const int read = ReadRecordsInSteps(self, cache, scope_name, end_time);
    if (read < 0) return nullptr;
    if (!read) return Py_NewRef(gTimedOut);
    const Py_ssize_t step = ReadStep(self, scope_name);
    if (step < 0) return nullptr;
    Ref record = step == 3 ? Ref::borrow(PyTuple_GET_ITEM(self->_fRecordRead, 3))
                           : kit::CallMethod<"GetNestFacts">(cache, self->fLocation, scope_name);
    if (record && step == 2) {
      // The merge of records read in steps (a copy of all their names) has
      // this call; the scanner, which takes their names again, the next.
      Ref read =
          Ref::steal(PyTuple_Pack(4, scope_name, PyTuple_GET_ITEM(self->_fRecordRead, 1), Py_True, record.get()));
      if (!read) return nullptr;
      kit::Assign(self->_fRecordRead, read.release());
      return QueueFirst(self, scope_name) ? Py_NewRef(gTimedOut) : nullptr;
    }
    // The decoded records are taken, or of no more use.
    kit::Assign(self->_fRecordRead, Py_NewRef(Py_None));
    if (!record) return nullptr;
    if (record.get() == Py_None) {
      ++self->fIncompleteCount;
      return Py_NewRef(gFinishedScanning);
    }
    Ref mtime = kit::Attr<"disk_mtime">(record.get());
    if (!mtime) return nullptr;
    if (self->fDiskMTime == Py_None) {
      kit::Assign(self->fDiskMTime, mtime.release());
    } else {
      const int same = PyObject_RichCompareBool(mtime.get(), self->fDiskMTime, Py_EQ);
      if (same < 0) return nullptr;
      if (!same) ++self->fIncompleteCount;
    }
    Ref scanner = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gSingleScopeSecondaryScannerType),
                                                          record.get(), self->_fLog, self->_fSharedObjects, Py_None,
                                                          Py_True, nullptr));
    if (!scanner) return nullptr;
    kit::Assign(self->_fActiveNestWalker, scanner.release());
  }
  Ref active = Ref::borrow(self->_fActiveNestWalker);
  if (self->_fNestedItems == Py_None) {
    Ref state = Ref::steal(Imports::Scan(active.get(), end_time));
    if (!state) return nullptr;
    if (!Ended(state.get())) return state.release();
    // The ended scan's record; its nested scopes are queued in the order of its names, from their info bytes
    // alone: a pair a name would cost a million objects made and freed in one call for a large module.
    auto* single = reinterpret_cast<SingleScopeSecondaryScannerObject*>(active.get());
    Ref names = kit::Attr<"type_equivs">(single->fPrimaryInfo);
    Ref values = names ? InfoValues(names.get()) : Ref();
    if (!values) return nullptr;
    kit::Assign(self->_fNestedItems, values.release());
    self->_fNestedNext = 0;
  }
  const int queued = QueueNestedScopes(self, end_time);
  if (queued < 0) return nullptr;
  if (!queued) return Py_NewRef(gTimedOut);
  kit::Assign(self->_fNestedItems, Py_NewRef(Py_None));
  PyObject* count = PyDict_GetItemWithError(self->fScanCompletedCount, scope_name);
  if (!count && PyErr_Occurred()) return nullptr;
  const long before = count ? PyLong_AsLong(count) : 0;
  if (before == -1 && PyErr_Occurred()) return nullptr;
  Ref after = Ref::steal(PyLong_FromLong(before + 1));
  if (!after || PyDict_SetItem(self->fScanCompletedCount, scope_name, after.get()) < 0) return nullptr;
  Ref destroyed = Ref::steal(destroyable::Imports::Destroy(active.get()));
  if (!destroyed) return nullptr;
  kit::Assign(self->_fActiveNestWalker, Py_NewRef(Py_None));
  return Py_NewRef(gFinishedScanning);
}

// The last part of the location's URL, for the line of a refused scope.
Ref FileName(PyObject* loc) {
  Ref url = kit::Attr<"fUrl">(loc);
  if (!url) return Ref();
  Ref slash = Ref::steal(PyUnicode_FromString("/"));
  Ref parts = slash ? Ref::steal(PyUnicode_Split(url.get(), slash.get(), -1)) : Ref();
  if (!parts) return Ref();
  return Ref::borrow(PyList_GET_ITEM(parts.get(), PyList_GET_SIZE(parts.get()) - 1));
}

PyObject* FilterNeedsScan(Self* self, PyObject* needs_scan) {
  Ref singleton = kit::Attr<"singleton">(gModule);
  Ref singletons = singleton ? kit::CallMethod<"GetSingletons">(singleton.get()) : Ref();
  Ref mgr = singletons ? kit::Attr<"fAnalysisMgr">(singletons.get()) : Ref();
  Ref derived_name = mgr ? kit::Attr<"fDerivedScanName">(mgr.get()) : Ref();
  Ref ours = derived_name ? Ref::steal(PyList_New(0)) : Ref();
  if (!ours) return nullptr;
  const bool listed = kit::ForEach(needs_scan, [&](PyObject* triple) {
    if (!kit::ExpectType(triple, &PyTuple_Type, false, kit::Match::Subclass)) return false;
    if (PyTuple_GET_SIZE(triple) < 1) {
      PyErr_SetString(PyExc_IndexError, "tuple index out of range");
      return false;
    }
    const int same_loc = PyObject_RichCompareBool(PyTuple_GET_ITEM(triple, 0), self->fLocation, Py_EQ);
    if (same_loc <= 0) return same_loc == 0;
    if (PyTuple_GET_SIZE(triple) < 3) {
      PyErr_SetString(PyExc_IndexError, "tuple index out of range");
      return false;
    }
    if (PyTuple_GET_SIZE(triple) > 3) {
      PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
      return false;
    }
    const int same_scan = PyObject_RichCompareBool(PyTuple_GET_ITEM(triple, 2), derived_name.get(), Py_EQ);
    if (same_scan < 0) return false;
    return !same_scan || PyList_Append(ours.get(), triple) == 0;
  });
  if (!listed) return nullptr;
  if (PyList_GET_SIZE(ours.get()) == 0) return Py_NewRef(needs_scan);
  Ref result = Ref::steal(PySet_New(needs_scan));
  Ref names = result ? Ref::steal(PyList_New(0)) : Ref();
  if (!names) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ours.get()); ++i) {
    PyObject* triple = PyList_GET_ITEM(ours.get(), i);
    if (PySet_Discard(result.get(), triple) < 0) return nullptr;
    PyObject* name = PyTuple_GET_ITEM(triple, 1);
    const int queued = PySet_Contains(self->fToScanSet, name);
    if (queued < 0 || (!queued && PyList_Append(names.get(), name) < 0)) return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* name = PyList_GET_ITEM(names.get(), i);
    PyObject* count = PyDict_GetItemWithError(self->fScanCompletedCount, name);
    if (!count && PyErr_Occurred()) return nullptr;
    const long done = count ? PyLong_AsLong(count) : 0;
    if (done == -1 && PyErr_Occurred()) return nullptr;
    if (done > kMaxScansOfOneScope) {
      Ref file = FileName(self->fLocation);
      Ref line = file ? Ref::steal(PyUnicode_FromFormat("Too many scans in %U: %S", file.get(), name)) : Ref();
      Ref builtins = line ? Ref::steal(PyImport_ImportModule("builtins")) : Ref();
      Ref print = builtins ? kit::Attr<"print">(builtins.get()) : Ref();
      Ref printed = print ? Ref::steal(PyObject_CallOneArg(print.get(), line.get())) : Ref();
      if (!printed) return nullptr;
      continue;
    }
    if (!Enqueue(self, name)) return nullptr;
  }
  return result.release();
}

PyObject* DestroyImpl(Self* self) {
  kit::Assign(self->_fRecordRead, Py_NewRef(Py_None));
  if (self->_fActiveNestWalker == Py_None) return kit::NewNone();
  Ref active = Ref::borrow(self->_fActiveNestWalker);
  return destroyable::Imports::Destroy(active.get());
}

struct ScanOneOp
    : kit::Op<"_CWholeFileSecondaryScanner__ScanOneScope", &VT::ScanOneScope_, ScanOneScope, "scope_name", "end_time">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>> {};
struct FilterOp : kit::Op<"FilterNeedsScan", &VT::FilterNeedsScan, FilterNeedsScan, "needs_scan">,
                  kit::ArgClasses<kit::BuiltinArgClass<0, &PySet_Type>> {};

using Ops = kit::Operations<destroyable::Lookup<&gWholeFileSecondaryScannerType>, kit::Override<ScanOp, Scan>,
                            ScanOneOp, FilterOp>;

using Fields =
    kit::Fields<Self, kit::Field<"_fActiveNestWalker", &Self::_fActiveNestWalker, kit::kHidden | kit::kVisited>,
                kit::Field<"fToScan", &Self::fToScan, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fToScanSet", &Self::fToScanSet, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fScanCompletedCount", &Self::fScanCompletedCount, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fSharedObjects", &Self::_fSharedObjects, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fDiskMTime", &Self::fDiskMTime, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fIncompleteCount", &Self::fIncompleteCount, kit::kReadOnly>,
                kit::Field<"_fNestedItems", &Self::_fNestedItems, kit::kHidden | kit::kVisited>,
                kit::Field<"_fNestedNext", &Self::_fNestedNext, kit::kHidden>,
                kit::Field<"_fRecordRead", &Self::_fRecordRead, kit::kHidden | kit::kVisited>>;
using Scanner = kit::Class<Self, Fields>;

PyMethodDef kMethods[] = {kit::Def<"_destroy_impl", DestroyImpl>::Method(), kit::kEnd};

}  // namespace

bool MakeWholeFileSecondaryScanner(PyObject* m) {
  if (!MakeScannerClass<Scanner, Ops>(m, "duderuro.nestwalker.CWholeFileSecondaryScanner", gVTable,
                                      &gWholeFileSecondaryScannerType,
                                      kit::Def<"__init__", Init, "loc", "scan_name", "log">::Init()))
    return false;
  return PyObject_SetAttrString(reinterpret_cast<PyObject*>(Scanner::type), "_destroy_impl",
                                Ref::steal(PyDescr_NewMethod(Scanner::type, kMethods)).get()) == 0;
}

}  // namespace nestwalker
