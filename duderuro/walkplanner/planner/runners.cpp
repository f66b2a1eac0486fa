// The four runners: each drives one scanner for one slice, keeps it under
// its key between slices and, once its scan has ended, drops it and queues
// the follow-up scans its result calls for. True: the scan needs more calls.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using Self = Planner;

// The scanner class `name` as the imported nestwalker module has it now.
Ref ScannerClass(const char* name) {
  // A null module ends in an empty Ref, the same result as a failed attribute lookup, so callers
  // test one thing for both failures.
  PyObject* module = ModuleGlobal("nestwalker");
  return module ? Ref::steal(PyObject_GetAttrString(module, name)) : Ref();
}

// cls(*args, incomplete_scope_set=..., log=...) for the primary scanners.
Ref NewPrimaryScanner(Self* self, const char* class_name, PyObject* loc, PyObject* second) {
  // Each step runs only if the one before it succeeded; the first failure falls through to the end
  // as an empty Ref.
  Ref cls = ScannerClass(class_name);
  // Looks loc up through the object protocol, so a dict subclass's __missing__ can supply the set.
  // In a plain dict a missing loc is a KeyError, and no scanner is made.
  Ref incomplete = cls ? Ref::steal(PyObject_GetItem(self->fIncompleteScansByLoc, loc)) : Ref();
  Ref args = incomplete ? Ref::steal(PyTuple_Pack(2, loc, second)) : Ref();
  Ref kwargs =
      args ? Ref::steal(Py_BuildValue("{sOsO}", "incomplete_scope_set", incomplete.get(), "log", self->fLog)) : Ref();
  return kwargs ? Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get())) : Ref();
}

// kError means a Python error is set. kEnded and kAbandoned both finish the scan, but
// DoPrimaryWholeFileScan tells them apart, because an abandoned scan queues no follow-ups.
enum class Outcome { kError, kGoesOn, kWaiting, kEnded, kAbandoned };

// Scan(end_time) through CScanner's table, and what the state means here.
Outcome RunScan(PyObject* scanner, double end_time) {
  // The call below goes through CScanner's table, so an object of another type has to be refused
  // first; subclasses pass.
  if (!kit::ExpectType(scanner, gNestwalker.scanner.type, false, kit::Match::Subclass)) return Outcome::kError;
  Ref state = Ref::steal(nestwalker::Imports::Scan(scanner, end_time));
  if (!state) return Outcome::kError;
  // States are compared by identity with the module's own objects, not by value. A state that
  // matches none of the three falls through to kGoesOn, so the scan is called again.
  if (state.get() == gNestwalker.WaitingForData()) return Outcome::kWaiting;
  if (state.get() == gNestwalker.FinishedScanning()) return Outcome::kEnded;
  if (state.get() == gNestwalker.ScanAbandoned()) return Outcome::kAbandoned;
  return Outcome::kGoesOn;
}

// Borrowed: the scanner registered under key, null when none (or on error).
PyObject* Registered(PyObject* dict, PyObject* key) {
  // Null has two meanings here, so callers must ask PyErr_Occurred() before they take it as "not
  // registered" and create a scanner.
  if (!kit::ExpectType(dict, &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  return PyDict_GetItemWithError(dict, key);
}

bool Destroy(PyObject* scanner) { return static_cast<bool>(kit::CallMethod<"destroy">(scanner)); }

// Parks the item while its scanner waits for data.
bool Park(Self* self, PyObject* scanner, PyObject* scan_item) {
  return static_cast<bool>(kit::CallMethod<"_WaitForScannerToBeReady">(AsObject(self), scanner, scan_item));
}

// One slice of a scanner: 1 while the scan needs more calls (a primary
// scanner waiting for data parks its item; secondary runners give no item
// and do not park), 0 once it has ended (outcome tells how), -1 with an
// error.
int Slice(Self* self, PyObject* scanner, PyObject* scan_item, double end_time, Outcome& outcome) {
  // outcome is written before any return, so callers may read it whatever the result; they need it
  // only after 0.
  outcome = RunScan(scanner, end_time);
  switch (outcome) {
    case Outcome::kError:
      return -1;
    case Outcome::kWaiting:
      // The conditional applies to the whole "or": no item gives 1 without parking, a parked item
      // gives 1, and a failed Park gives -1.
      return !scan_item || Park(self, scanner, scan_item) ? 1 : -1;
    case Outcome::kGoesOn:
      return 1;
    case Outcome::kEnded:
    case Outcome::kAbandoned:
      break;
  }
  return 0;
}

// Accepts null pairs as a failure that has already happened, so callers can hand over
// OnePair(...).get() unchecked. The temporary Ref lives until the call returns.
bool QueueSecondary(Self* self, PyObject* pairs, const TwoOpts& opt) {
  return pairs && Ref::steal(Table(self)->AddPairsToSecondaryQueue(self, pairs, &opt));
}

bool QueuePrimary(Self* self, PyObject* pairs, const TwoOpts& opt) {
  return pairs && Ref::steal(Table(self)->AddPairsToPrimaryQueue(self, pairs, &opt));
}

// BuildInstanceScopeNoScanning(loc, scope_name, end_time) through the table;
// its result is dropped.
bool BuildInstanceScope(Self* self, PyObject* loc, PyObject* scope_name, double end_time) {
  // The table entry takes end_time as a Python object, hence the boxing; the float is released
  // when this function returns.
  Ref end = Ref::steal(PyFloat_FromDouble(end_time));
  return end && Ref::steal(Table(self)->BuildInstanceScopeNoScanning(self, loc, scope_name, end.get()));
}

// The import and from-import terms of a record's type equivalences, in
// order.
Ref ImportTerms(PyObject* info) {
  // An empty list means there are no terms, as for a None record, while an empty Ref means an
  // error. Terms are appended as found, so duplicates stay.
  Ref terms = Ref::steal(PyList_New(0));
  if (!terms || info == Py_None) return terms;
  Ref equivs = kit::Attr<"type_equivs">(info);
  Ref items = equivs ? Ref::steal(PyMapping_Values(equivs.get())) : Ref();
  Ref sep = items ? Ref::steal(PyBytes_FromString(";")) : Ref();
  if (!sep) return {};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* value = PyList_GET_ITEM(items.get(), i);
    if (!kit::ExpectType(value, &PyBytes_Type, false, kit::Match::Subclass)) return {};
    // Each value is split over its full length at the semicolons, and every part is then judged on
    // its own.
    Ref parts = Ref::steal(gNamefacts.api.NonNestedSplitBytes(value, sep.get(), 0, PyBytes_GET_SIZE(value), 0));
    if (!parts || !kit::ForEach(parts.get(), [&](PyObject* part) {
          if (!kit::ExpectType(part, &PyBytes_Type, false, kit::Match::Subclass)) return false;
          const std::string_view text(PyBytes_AS_STRING(part), PyBytes_GET_SIZE(part));
          // Returning true skips a part and goes on; false stops the loop with an error. Of the
          // parts ":pab", "str" and ":fcd", the first and third are kept, prefix included.
          if (!text.starts_with(":p") && !text.starts_with(":f")) return true;
          return PyList_Append(terms.get(), part) == 0;
        }))
      return {};
  }
  return terms;
}

// The instance scope a finished scope's scan queues: that of the class it
// defines or of the class holding the method; None when there is none.
Ref InstanceScopeToQueue(PyObject* scanner, PyObject* scope_name) {
  // There are three results: a scope name, None when nothing is to be queued, and an empty Ref on
  // error. The caller must test for empty before it compares with None.
  Ref def = kit::Attr<"fScopeDef">(scanner);
  if (!def || def.get() == Py_None) return def;
  Ref kind = kit::Attr<"fType">(def.get());
  PyObject* stmtspan = kind ? ModuleGlobal("stmtspan") : nullptr;
  Ref class_def = stmtspan ? kit::Attr<"kClassDef">(stmtspan) : Ref();
  // Folds every earlier failure into -1, so the single test below covers the attribute reads, the
  // module lookup and the comparison.
  const int is_class = class_def ? kit::Equal(kind.get(), class_def.get()) : -1;
  if (is_class < 0) return {};
  // For a class, the scanned scope's own name is the class name. For a method, the name has to
  // come from the parent scope, which is why the code below goes up one level first.
  if (is_class) return Ref::steal(gNamefacts.api.GetInstanceNameForClass(scope_name));
  Ref containing = kit::Attr<"fContainingClassDef">(scanner);
  if (!containing || containing.get() == Py_None) return containing;
  Ref parent = Ref::steal(gNamefacts.api.ParentScopeName(scope_name, nullptr));
  return parent ? Ref::steal(gNamefacts.api.GetInstanceNameForClass(parent.get())) : Ref();
}

// The follow-ups of a single-scope primary scan whose record changed.
bool QueueScopeFollowUps(Self* self, PyObject* scanner, PyObject* loc, PyObject* scope_name, PyObject* priority) {
  // Reads the scanner's attributes here and in InstanceScopeToQueue, so it must run before the
  // scanner is destroyed. Steps already queued stay queued if a later one fails.
  Ref info = kit::Attr<"fInfo">(scanner);
  Ref imports = info ? ImportTerms(info.get()) : Ref();
  if (!imports) return false;
  // The parent directory is asked for only when there are import terms to queue against it.
  if (PyList_GET_SIZE(imports.get()) != 0) {
    Ref dirloc = kit::CallMethod<"GetParentDir">(loc);
    if (!dirloc || !Ref::steal(AddImportEquivsToQueue(self, imports.get(), dirloc.get(), priority))) return false;
  }
  // The secondary scan of the same scope is queued whether or not the record has import terms or
  // an instance scope.
  if (!QueueSecondary(self, OnePair(loc, scope_name).get(), TwoOpts{1, {Py_False, Py_None}})) return false;
  Ref inst = InstanceScopeToQueue(scanner, scope_name);
  if (!inst) return false;
  // None counts as success with nothing more to queue. Otherwise the instance scope goes to the
  // primary queue, where DoPrimarySingleScopeScan builds it without a scanner.
  return inst.get() == Py_None || QueuePrimary(self, OnePair(loc, inst.get()).get(), TwoOpts{1, {Py_True, Py_None}});
}

// The follow-ups of a finished whole-file primary scan.
bool QueueFileFollowUps(Self* self, PyObject* loc, PyObject* priority) {
  Ref one = Ref::steal(PyList_New(1));
  if (!one) return false;
  // PyList_SET_ITEM takes over a reference, so loc, which the caller still owns, needs a new one.
  PyList_SET_ITEM(one.get(), 0, Py_NewRef(loc));
  Ref found = kit::CallMethod<"GetAllImports">(self->fInfoCache, one.get());
  Ref equivs = found ? Ref::steal(PyList_New(0)) : Ref();
  if (!equivs || !kit::ForEach(found.get(), [&](PyObject* item) {
        // Takes the last element of each found item, index 2 of a three-element one. An empty item
        // raises IndexError, as item[-1] would in Python; a failed size call (-1) keeps its own
        // error.
        const Py_ssize_t n = PySequence_Size(item);
        Ref last = n > 0 ? Ref::steal(PySequence_GetItem(item, n - 1)) : Ref();
        if (n == 0) PyErr_SetString(PyExc_IndexError, "list index out of range");
        return last && PyList_Append(equivs.get(), last.get()) == 0;
      }))
    return false;
  Ref dirloc = kit::CallMethod<"GetParentDir">(loc);
  if (!dirloc || !Ref::steal(AddImportEquivsToQueue(self, equivs.get(), dirloc.get(), priority))) return false;
  Ref ana_mgr = kit::Attr<"fAnalysisMgr">(self->fSingletons);
  Ref factory = ana_mgr ? kit::Attr<"fAnalysisFactory">(ana_mgr.get()) : Ref();
  Ref secondary = factory ? kit::CallMethod<"GetSecondaryLocations">(factory.get(), loc) : Ref();
  // An empty result of GetSecondaryLocations is not an error; it just skips the extra primary
  // scans. These and the secondary scan below inherit the priority of the finished item.
  const int any = secondary ? PyObject_IsTrue(secondary.get()) : -1;
  if (any < 0) return false;
  if (any) {
    Ref pairs = WholeFilePairs(secondary.get());
    if (!QueuePrimary(self, pairs.get(), TwoOpts{2, {Py_True, priority}})) return false;
  }
  return QueueSecondary(self, OnePair(loc, WildcardScope()).get(), TwoOpts{2, {Py_True, priority}});
}

// The scan item's four fields.
struct Item {
  // These own their references, so the raw loc and scope_name pointers the runners take from an
  // Item hold for the whole call. After a failed Read some fields may be empty.
  Ref loc, scope_name, scan_name, priority;
  bool Read(PyObject* scan_item) {
    return ReadScanItem(scan_item, loc, scope_name, scan_name) && (priority = kit::Attr<"priority">(scan_item));
  }
};

}  // namespace

// Returns a new list holding one (loc, scope_name) tuple, or an empty Ref on failure. The list
// takes over the tuple's reference, hence release().
Ref OnePair(PyObject* loc, PyObject* scope_name) {
  Ref pair = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  Ref pairs = pair ? Ref::steal(PyList_New(1)) : Ref();
  if (pairs) PyList_SET_ITEM(pairs.get(), 0, pair.release());
  return pairs;
}

// Returns 1 when the scan needs another call, 0 when it is done and -1 on error. The first call
// creates and registers the scanner; later calls with an equal (loc, scope_name) find it and
// continue.
int DoPrimarySingleScopeScan(Self* self, PyObject* scan_item, double end_time) {
  Item item;
  if (!item.Read(scan_item)) return -1;
  PyObject* loc = item.loc.get();
  PyObject* scope_name = item.scope_name.get();
  const int instance = gNamefacts.api.IsInstanceScope(scope_name);
  if (instance < 0) return -1;
  // Instance scopes are built in this one call and never get a scanner, so the answer is 0 at
  // once, with no follow-ups.
  if (instance) return BuildInstanceScope(self, loc, scope_name, end_time) ? 0 : -1;
  Ref key = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  if (!key) return -1;
  PyObject* walkers = self->fActivePrimarySingleNestWalkers;
  Ref scanner = Ref::borrow(Registered(walkers, key.get()));
  if (!scanner) {
    if (PyErr_Occurred()) return -1;
    Ref ana = Ref::steal(Table(self)->GetAnalysis(self, loc, Py_False));
    // A None analysis has nothing to refresh. Any other is updated from the cache before the
    // scanner is created, and only on the first slice.
    if (!ana || (ana.get() != Py_None && !kit::CallMethod<"UpdateFromCache">(ana.get()))) return -1;
    scanner = NewPrimaryScanner(self, "CSingleScopePrimaryScanner", loc, scope_name);
    // Registered before its first slice, so that the next call finds this scanner instead of
    // starting the scan over.
    if (!scanner || PyDict_SetItem(walkers, key.get(), scanner.get()) < 0 ||
        !LogLine<"starting primary scope scan: scope=%r, file=%r">(self, scope_name, loc))
      return -1;
  }
  Outcome outcome;
  const int more = Slice(self, scanner.get(), scan_item, end_time, outcome);
  if (more != 0) return more;
  // Leaves the dict before the save, so if saving or queueing fails, the ended scanner is not
  // picked up again. The local Ref keeps it alive for the steps below.
  if (!DiscardKey(walkers, key.get())) return -1;
  Ref changed = kit::CallMethod<"SaveToInfoCache">(scanner.get(), Py_False);
  if (!changed ||
      !LogLine<"finished primary scope scan: scope=%r, file=%r, changed=%s">(self, scope_name, loc, changed.get()))
    return -1;
  const int was_changed = PyObject_IsTrue(changed.get());
  if (was_changed < 0) return -1;
  // An unchanged record queues nothing. Destroy comes last because the follow-ups still read the
  // scanner's fInfo and scope definition.
  if (was_changed && !QueueScopeFollowUps(self, scanner.get(), loc, scope_name, item.priority.get())) return -1;
  return Destroy(scanner.get()) ? 0 : -1;
}

// Scanners are kept under loc alone, so a file has at most one whole-file primary scan in
// progress. Returns 1, 0 or -1 like the single-scope runner.
int DoPrimaryWholeFileScan(Self* self, PyObject* scan_item, double end_time) {
  Item item;
  if (!item.Read(scan_item)) return -1;
  PyObject* loc = item.loc.get();
  Ref ana_mgr = kit::Attr<"fAnalysisMgr">(self->fSingletons);
  if (!ana_mgr) return -1;
  PyObject* scanners = self->fActivePrimaryWholeFileScanners;
  Ref scanner = Ref::borrow(Registered(scanners, loc));
  if (!scanner) {
    if (PyErr_Occurred()) return -1;
    scanner = NewPrimaryScanner(self, "CWholeFilePrimaryScanner", loc, item.scan_name.get());
    if (!scanner || PyDict_SetItem(scanners, loc, scanner.get()) < 0 ||
        !LogLine<"Starting primary whole file scan: %r">(self, loc))
      return -1;
  }
  Outcome outcome;
  const int more = Slice(self, scanner.get(), scan_item, end_time, outcome);
  if (more != 0) return more;
  // The scanner can go before the follow-ups here, since QueueFileFollowUps needs only loc and the
  // priority.
  if (!LogLine<"Finished primary whole file scan: %r">(self, loc) || !DiscardKey(scanners, loc) ||
      !Destroy(scanner.get()))
    return -1;
  // An abandoned scan is done but has no result to pass on: it skips both the follow-ups and the
  // clean-up of the incomplete set.
  if (outcome == Outcome::kAbandoned) return 0;
  PyObject* by_loc = self->fIncompleteScansByLoc;
  if (!kit::ExpectType(by_loc, &PyDict_Type, false, kit::Match::Subclass)) return -1;
  // Unlike the lookup in NewPrimaryScanner, this one bypasses __missing__, so asking does not add
  // an entry for loc.
  PyObject* incomplete = PyDict_GetItemWithError(by_loc, loc);
  if (!incomplete && PyErr_Occurred()) return -1;
  if (incomplete) {
    const Py_ssize_t size = PyObject_Size(incomplete);
    // Only an empty set is dropped; one that still has members stays for later scanners of this
    // file.
    if (size < 0 || (size == 0 && PyDict_DelItem(by_loc, loc) < 0)) return -1;
  }
  return QueueFileFollowUps(self, loc, item.priority.get()) ? 0 : -1;
}

int DoSecondaryWholeFileScan(Self* self, PyObject* scan_item, double end_time) {
  Item item;
  if (!item.Read(scan_item)) return -1;
  PyObject* loc = item.loc.get();
  const int wanted = WantsDerivedInfo(self, loc);
  // Passes on 0, so the item counts as done without a scan, or -1 for an error. This is asked on
  // every slice, before the scanner is looked up.
  if (wanted <= 0) return wanted;
  PyObject* scanners = self->fActiveSecondaryWholeFileScanners;
  Ref scanner = Ref::borrow(Registered(scanners, loc));
  if (!scanner) {
    if (PyErr_Occurred()) return -1;
    Ref cls = ScannerClass("CWholeFileSecondaryScanner");
    scanner = cls ? Ref::steal(PyObject_CallFunctionObjArgs(cls.get(), loc, item.scan_name.get(), self->fLog, nullptr))
                  : Ref();
    if (!scanner || PyDict_SetItem(scanners, loc, scanner.get()) < 0 ||
        !LogLine<"Starting secondary whole file scan: %r">(self, loc))
      return -1;
  }
  Outcome outcome;
  // With no item given, a waiting scanner simply returns 1 and is tried again on a later call
  // instead of being parked.
  const int more = Slice(self, scanner.get(), nullptr, end_time, outcome);
  if (more != 0) return more;
  return LogLine<"Finished secondary whole file scan: %r">(self, loc) && DiscardKey(scanners, loc) &&
                 Destroy(scanner.get())
             ? 0
             : -1;
}

// Takes loc and scope_name directly instead of a scan item, and neither logs nor queues anything
// when it ends.
int DoSecondarySingleScopeScan(Self* self, PyObject* loc, PyObject* scope_name, double end_time) {
  const int wanted = WantsDerivedInfo(self, loc);
  if (wanted <= 0) return wanted;
  nestfacts::InfoCacheObject* cache = InfoCacheOf(self);
  Ref info = cache ? Ref::steal(nestfacts::Imports::GetNestFacts(cache, loc, scope_name)) : Ref();
  if (!info) return -1;
  // Without a stored record for the scope there is nothing to derive from, so the scan counts as
  // done.
  if (info.get() == Py_None) return 0;
  Ref key = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  if (!key) return -1;
  PyObject* walkers = self->fActiveSecondarySingleNestWalkers;
  Ref scanner = Ref::borrow(Registered(walkers, key.get()));
  if (!scanner) {
    if (PyErr_Occurred()) return -1;
    Ref cls = ScannerClass("CSingleScopeSecondaryScanner");
    // The scanner is built on the record fetched in its first slice. Later slices fetch the record
    // again, but use it only for the None test above.
    scanner = cls ? Ref::steal(PyObject_CallFunctionObjArgs(cls.get(), info.get(), self->fLog, Py_None, self->fAnaMgr,
                                                            nullptr))
                  : Ref();
    if (!scanner || PyDict_SetItem(walkers, key.get(), scanner.get()) < 0) return -1;
  }
  Outcome outcome;
  const int more = Slice(self, scanner.get(), nullptr, end_time, outcome);
  if (more != 0) return more;
  return Destroy(scanner.get()) && DiscardKey(walkers, key.get()) ? 0 : -1;
}

}  // namespace walkplanner
