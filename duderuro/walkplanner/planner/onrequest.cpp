// Scans on request: the needed scans the deduction engine wants now, one
// scope scanned at once, instance scopes built with or without scanning,
// parking a scanner that waits for data, and the incomplete scopes queued
// again when the line under edit moves.
#include <cstring>

#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using Self = Planner;
using kit::Unpacking;

const namefacts::Api& NF() { return gNamefacts.api; }

// A truth value of a namefacts predicate (1, 0; negative with an error).
bool Truth(int r, bool& out) {
  // An error folds into false here, so `out` means nothing until the return value is checked: r =
  // -1 gives out = false and returns false, while r = 0 gives out = false and returns true.
  out = r > 0;
  return r >= 0;
}

// A null result leaves the lookup's exception pending. Callers chain on it with ?: and pass the
// failure up without setting an error of their own.
Ref ManagerAttr(PyObject* mgr, PyObject* name) { return Ref::steal(PyObject_GetAttr(mgr, name)); }
Ref PrimaryName(Self* self) { return ManagerAttr(self->fAnaMgr, kit::Interned<"fPrimaryScanName">()); }
Ref DerivedName(Self* self) { return ManagerAttr(self->fAnaMgr, kit::Interned<"fDerivedScanName">()); }

// The primary scan name of the analysis manager the singleton registry holds.
Ref RegistryPrimaryName() {
  Ref registry = Ref::steal(Singletons());
  Ref mgr = registry ? kit::Attr<"fAnalysisMgr">(registry.get()) : Ref();
  return mgr ? ManagerAttr(mgr.get(), kit::Interned<"fPrimaryScanName">()) : Ref();
}

// The info cache's record of a scope, merged, with no needs-scan set.
Ref CachedRecord(Self* self, PyObject* loc, PyObject* scope_name) {
  // Null means an error, while a scope without a record comes back as None. The callers test the
  // two apart, because None leads to queueing or skipping and null ends the operation.
  auto* cache = InfoCacheOf(self);
  return cache ? Ref::steal(nestfacts::Imports::GetNestFacts(cache, loc, scope_name)) : Ref();
}

bool StoreRecord(Self* self, PyObject* record) {
  auto* cache = InfoCacheOf(self);
  return cache && Ref::steal(nestfacts::Imports::AddNestFacts(cache, record));
}

// The engine's operations, looked up by name on the planner's engine.
Ref EngineContext(Self* self, double end_time) {
  // The end time travels inside the context, so each engine call made with that context shares one
  // limit, and ContextOutOfTime asks the same object whether the limit has passed.
  Ref end = Ref::steal(PyFloat_FromDouble(end_time));
  return end ? kit::CallMethod<"NewContext">(self->fDeducer, end.get()) : Ref();
}

Ref EngineRecord(Self* self, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  return kit::CallMethod<"GetNestFacts">(self->fDeducer, loc, scope_name, ctx);
}

// ctx.OutOfTime(): 1, 0, -1 with an error.
int ContextOutOfTime(PyObject* ctx) {
  Ref out = kit::CallMethod<"OutOfTime">(ctx);
  return out ? PyObject_IsTrue(out.get()) : -1;
}

// The attribute `name` of the nestwalker module as it is now.
Ref Nestwalker(PyObject* name) {
  // ModuleGlobal gives a borrowed reference, so it must not be stolen into a Ref. Only the
  // attribute fetched from the module is a new reference.
  PyObject* module = ModuleGlobal("nestwalker");
  return module ? Ref::steal(PyObject_GetAttr(module, name)) : Ref();
}

Ref InstanceRecord(PyObject* class_info, PyObject* method_infos, PyObject* scan_name) {
  Ref make = Nestwalker(kit::Interned<"CreateClassInstInfo">());
  // The null at the end closes the argument list. A null among the objects would cut the list
  // short without an error, so callers must check all three before calling.
  return make ? Ref::steal(PyObject_CallFunctionObjArgs(make.get(), class_info, method_infos, scan_name, nullptr))
              : Ref();
}

// The precondition of both instance builders, checked as an assertion.
bool CheckInstanceScope(PyObject* scope_name) {
  // With assertions off the scope name is not tested at all, and both builders then rely on their
  // caller. TryToScanNow has already tested it with IsInstanceScope before it calls one of them.
  if (!kit::gAssertions) return true;
  bool inst = false;
  return Truth(NF().IsInstanceScope(scope_name), inst) && kit::Check(inst);
}

bool StartsWith(PyObject* bytes, PyObject* prefix) {
  // Both arguments must be bytes objects, as the size and data macros check nothing. Comparing the
  // lengths first keeps memcmp inside the shorter string.
  const Py_ssize_t n = PyBytes_GET_SIZE(prefix);
  return PyBytes_GET_SIZE(bytes) >= n && std::memcmp(PyBytes_AS_STRING(bytes), PyBytes_AS_STRING(prefix), n) == 0;
}

// The scope name of the method one class-record entry defines, or null
// (no error) when it defines none.
bool MethodScopeOf(PyObject* info, Ref& scope_name) {
  // Cleared before anything can return, so a true result with a null scope name can be read as "no
  // method here" whatever the caller's Ref held before.
  scope_name = Ref();
  PyObject* method = *NF().kMethodPrefix;
  PyObject* unbound = *NF().kUnboundMethodPrefix;
  Ref prefixes = Ref::steal(PyTuple_Pack(2, method, unbound));
  bool contains = false;
  if (!prefixes || !Truth(NF().InfoContains(info, prefixes.get()), contains)) return false;
  // An entry with neither prefix leaves before the type check and the split. The type check below
  // guards PyBytes_GET_SIZE, which must see a bytes object.
  if (!contains) return true;
  if (!kit::ExpectType(info, &PyBytes_Type, false, kit::Match::Subclass)) return false;
  Ref sep = Ref::steal(PyBytes_FromString(";"));
  Ref parts = sep ? Ref::steal(NF().NonNestedSplitBytes(info, sep.get(), 0, PyBytes_GET_SIZE(info), 0)) : Ref();
  if (!parts) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyObject* part = PyList_GET_ITEM(parts.get(), i);
    // The first part that starts with either prefix decides and later ones are not looked at. For
    // the parts x, m1, m2, where m1 and m2 are methods, the scope name comes from m1.
    if (!PyBytes_Check(part) || !(StartsWith(part, method) || StartsWith(part, unbound))) continue;
    Ref def = Ref::steal(reinterpret_cast<PyObject*>(NF().UnpackDefInfoStr(part, nullptr)));
    if (!def) return false;
    // A reference of its own is taken, since `def` owns the scope name and is released on return.
    scope_name = Ref::borrow(reinterpret_cast<namefacts::DefInfoObject*>(def.get())->scope_name);
    return true;
  }
  return true;
}

// f(method scope name) for each entry of the record's type_equivs, in
// order, that defines a method; f gives 1 to go on, 0 to stop, -1 on error.
template <class F>
bool ForEachMethod(PyObject* record, F&& f) {
  Ref equivs = kit::Attr<"type_equivs">(record);
  if (!equivs || !kit::ExpectType(equivs.get(), &PyDict_Type, false, kit::Match::Subclass)) return false;
  // The values are copied into a list, so f may run scans or Python code that changes the dict
  // without upsetting this loop.
  Ref values = Ref::steal(PyDict_Values(equivs.get()));
  if (!values) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
    Ref scope_name;
    if (!MethodScopeOf(PyList_GET_ITEM(values.get(), i), scope_name)) return false;
    if (!scope_name) continue;
    const int go_on = f(scope_name.get());
    // Stopping early counts as success: 0 returns true and -1 returns false. A caller that needs
    // to know whether the walk was cut short must keep a flag, as TryToScanInstanceScopeNow does
    // with `complete`.
    if (go_on <= 0) return go_on == 0;
  }
  return true;
}

bool QueuePrimary(Self* self, PyObject* pairs, const TwoOpts* opt = nullptr) {
  return static_cast<bool>(Ref::steal(Table(self)->AddPairsToPrimaryQueue(self, pairs, opt)));
}

bool QueuePrimaryFirst(Self* self, PyObject* pairs) {
  // The leading number says how many of the optional values are given. With 1 the priority keeps
  // its default; CbActiveEditLinenoChanged passes 2 and so sets both.
  const TwoOpts first{1, {Py_True, Py_None}};
  return QueuePrimary(self, pairs, &first);
}

bool RemoveQueued(Self* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  Ref triple = Ref::steal(PyTuple_Pack(3, loc, scope_name, scan_name));
  const TwoOpts any_priority{1, {Py_None, Py_True}};
  // The result is compared with zero, so any answer that is not negative counts as success and
  // only an error makes the caller fail.
  return triple && Checked<RemoveScanTriple>(ScanQueueOf(self), triple.get(), &any_priority) >= 0;
}

Ref StateTuple(bool waiting) {
  // Callers of TryToScanNow get (True, None, None) for a scanner waiting for data and (False,
  // None, None) for a missing file, as opposed to plain None when the call ran through.
  return Ref::steal(Py_BuildValue("(OOO)", waiting ? Py_True : Py_False, Py_None, Py_None));
}

// The location's incomplete-scope set, created empty when missing.
Ref IncompleteSetFor(Self* self, PyObject* loc) {
  // PyObject_GetItem goes through the defaultdict's missing-key hook, which stores the new set
  // under the location. PyDict_GetItemWithError, used in CbActiveEditLinenoChanged, would not
  // create it.
  return Ref::steal(PyObject_GetItem(self->fIncompleteScansByLoc, loc));
}

// The primary scan of one scope by a scanner made for this call and
// destroyed before it returns. `answer` is set when the operation answers
// now (a missing file, a scanner waiting for data).
bool PrimaryScanNow(Self* self, PyObject* loc, PyObject* scope_name, PyObject* primary, double end_time, Ref& answer) {
  // The scanner is handed the very set held in fIncompleteScansByLoc, not a copy, so what it
  // changes there is what CbActiveEditLinenoChanged later reads.
  Ref incomplete = IncompleteSetFor(self, loc);
  Ref cls = incomplete ? Nestwalker(kit::Interned<"CSingleScopePrimaryScanner">()) : Ref();
  Ref args = cls ? Ref::steal(PyTuple_Pack(2, loc, scope_name)) : Ref();
  Ref kwargs =
      args ? Ref::steal(Py_BuildValue("{sOsO}", "incomplete_scope_set", incomplete.get(), "log", self->fLog)) : Ref();
  Ref scanner = kwargs ? Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get())) : Ref();
  if (!scanner) return false;
  // The work sits in a lambda so that each of its early returns still reaches the destroy call at
  // the end; a plain return from the function would skip it.
  auto scan = [&]() -> bool {
    if (!kit::ExpectType(scanner.get(), gNestwalker.scanner.type, false, kit::Match::Subclass)) return false;
    Ref state = Ref::steal(nestwalker::Imports::Scan(scanner.get(), end_time));
    Ref missing = state ? kit::Attr<"fFileDoesntExist">(scanner.get()) : Ref();
    const int gone = missing ? PyObject_IsTrue(missing.get()) : -1;
    if (gone < 0) return false;
    // A missing file has nothing to save, so the triple is taken off the queue. The non-null
    // answer also makes TryToScanNow return before the derived scan.
    if (gone) {
      answer = StateTuple(false);
      return answer && RemoveQueued(self, loc, scope_name, primary);
    }
    const bool ended = state.get() == gNestwalker.FinishedScanning() || state.get() == gNestwalker.ScanAbandoned();
    if (!ended) {
      Ref pairs = OnePair(loc, scope_name);
      if (!pairs || !QueuePrimaryFirst(self, pairs.get())) return false;
    }
    // Returning here skips the save and the queue removal below, so the pair put at the front of
    // the primary queue just above stays there until the data arrives.
    if (state.get() == gNestwalker.WaitingForData()) {
      answer = StateTuple(true);
      return static_cast<bool>(answer);
    }
    return kit::CallMethod<"SaveToInfoCache">(scanner.get()) && RemoveQueued(self, loc, scope_name, primary);
  };
  return kit::FinishAfter(scan(), [&] { return static_cast<bool>(kit::CallMethod<"destroy">(scanner.get())); });
}

// The tuple (loc, scope, scan name) of one needed scan.
Ref Triple(PyObject* item, Ref (&parts)[3]) {
  // Each needed scan is rebuilt as a plain tuple, since the pending and active sets find triples
  // by value: two requests for the same location, scope and scan name then meet in one set entry.
  if (!kit::Unpack(item, parts, Unpacking::Runtime)) return {};
  return Ref::steal(PyTuple_Pack(3, parts[0].get(), parts[1].get(), parts[2].get()));
}

// PySet_Discard gives 0 for a key that is not in the set, and that is no failure here; only -1 is.
bool Discard(PyObject* set, PyObject* key) { return PySet_Discard(set, key) >= 0; }

// The claimed primary triples scanned in list order; false in `in_time`
// once the clock passed end_time.
bool ScanClaimed(Self* self, PyObject* to_scan_now, PyObject* scan_set, double end_time, bool& in_time) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(to_scan_now); ++i) {
    PyObject* triple = PyList_GET_ITEM(to_scan_now, i);
    // Asked again for each triple, because scanning an earlier one may lead to a nested request
    // that scans this one and takes it out of the pending set. It is then skipped instead of
    // scanned twice.
    const int pending = PySet_Contains(self->fPendingScanNowTriples, triple);
    if (pending < 0) return false;
    if (!pending) continue;
    // While a triple is active, TryToScanDictNow passes over it, so a scan that ends up asking for
    // its own result does not start itself again.
    if (PySet_Add(self->fActiveScanNowTriples, triple) < 0) return false;
    bool late = false;
    auto scan = [&] {
      PyObject* scan_name = PyTuple_GET_ITEM(triple, 2);
      Ref names = Ref::steal(PyList_New(1));
      if (!names) return false;
      PyList_SET_ITEM(names.get(), 0, Py_NewRef(scan_name));
      Ref dropped = Ref::steal(Table(self)->TryToScanNow(self, PyTuple_GET_ITEM(triple, 0), PyTuple_GET_ITEM(triple, 1),
                                                         names.get(), end_time, nullptr));
      if (!dropped) return false;
      // A clock value of -1.0 is an error only when an exception is pending with it.
      const double now = srctools::GetNowTime();
      if (now == -1.0 && PyErr_Occurred()) return false;
      // Ending exactly at end_time is still in time. With end_time 10.0, a scan ending at 10.0
      // leaves both sets, while one ending at 10.2 stays in scan_set, and the caller queues it
      // again.
      late = now > end_time;
      return late || (Discard(self->fPendingScanNowTriples, triple) && Discard(scan_set, triple));
    };
    if (!kit::FinishAfter(scan(), [&] { return Discard(self->fActiveScanNowTriples, triple); })) return false;
    if (late) {
      in_time = false;
      return true;
    }
  }
  return true;
}

}  // namespace

// Gives 1 when the claimed scans were gone through in time, 0 when the set is empty, holds nothing
// to scan at once or the clock ran out, and -1 on error. Scans other than primary ones are not run
// here but put in the secondary queue.
int TryToScanDictNow(Self* self, PyObject*, PyObject*, PyObject* needs_scan_set, double end_time) {
  const Py_ssize_t n = PyObject_Size(needs_scan_set);
  if (n <= 0) return n < 0 ? -1 : 0;
  Ref primary = PrimaryName(self);
  Ref to_scan_now = primary ? Ref::steal(PyList_New(0)) : Ref();
  if (!to_scan_now) return -1;
  const bool sorted = kit::ForEach(needs_scan_set, [&](PyObject* item) {
    Ref parts[3];
    Ref triple = Triple(item, parts);
    if (!triple) return false;
    const int active = PySet_Contains(self->fActiveScanNowTriples, triple.get());
    // A triple being scanned further up the call stack is neither claimed nor queued. The value 1
    // moves on to the next item and -1 ends the loop with the error.
    if (active != 0) return active == 1;
    const int is_primary = kit::Equal(parts[2].get(), primary.get());
    if (is_primary < 0) return false;
    if (is_primary) return PyList_Append(to_scan_now.get(), triple.get()) == 0;
    Ref pairs = OnePair(parts[0].get(), parts[1].get());
    return pairs && Ref::steal(Table(self)->AddPairsToSecondaryQueue(self, pairs.get(), nullptr));
  });
  if (!sorted) return -1;
  if (PyList_GET_SIZE(to_scan_now.get()) == 0) return 0;
  Ref scan_set = Ref::steal(PySet_New(to_scan_now.get()));
  // Only triples that no outer call has claimed are added, and just those are released below. With
  // {A, B} wanted and B already pending, this call claims A; if the loop never reaches B, B stays
  // pending for the call that claimed it.
  Ref new_triples = scan_set ? Ref::steal(PyNumber_Subtract(scan_set.get(), self->fPendingScanNowTriples)) : Ref();
  if (!new_triples ||
      !kit::ForEach(new_triples.get(), [&](PyObject* t) { return PySet_Add(self->fPendingScanNowTriples, t) == 0; }))
    return -1;
  bool in_time = true;
  const bool scanned = ScanClaimed(self, to_scan_now.get(), scan_set.get(), end_time, in_time);
  // The release must follow a failed scan too, or the claimed triples would stay pending. Whatever
  // is left in scan_set goes back to the queues: of three triples with the clock running out on
  // the second, the second and third are queued.
  const bool released = kit::FinishAfter(scanned, [&] {
    const bool dropped =
        kit::ForEach(new_triples.get(), [&](PyObject* t) { return Discard(self->fPendingScanNowTriples, t); });
    if (!dropped) return false;
    if (PySet_GET_SIZE(scan_set.get()) == 0) return true;
    return static_cast<bool>(Ref::steal(Table(self)->AddNeedsScanSetToQueues(self, scan_set.get())));
  });
  if (!released) return -1;
  return in_time ? 1 : 0;
}

PyObject* TryToScanNow(Self* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name_list, double end_time,
                       const OneOpt*) {
  bool inst = false;
  if (!Truth(NF().IsInstanceScope(scope_name), inst)) return nullptr;
  // Instance scopes branch off before the scan names are looked at, because their record is put
  // together from the class and its methods rather than scanned.
  if (inst) return Table(self)->TryToScanInstanceScopeNow(self, loc, scope_name, end_time);
  Ref primary = PrimaryName(self);
  Ref derived = primary ? DerivedName(self) : Ref();
  if (!derived) return nullptr;
  Ref names = Ref::borrow(scan_name_list);
  // None stands for both scans, so the list is filled with the primary and derived names; any
  // other value is searched as given.
  if (scan_name_list == Py_None) {
    names = Ref::steal(PyList_New(2));
    if (!names) return nullptr;
    PyList_SET_ITEM(names.get(), 0, Py_NewRef(primary.get()));
    PyList_SET_ITEM(names.get(), 1, Py_NewRef(derived.get()));
  }
  const int do_primary = PySequence_Contains(names.get(), primary.get());
  // A failed first test is carried over as -1, so the single check below covers both lookups.
  const int run_derived = do_primary < 0 ? -1 : PySequence_Contains(names.get(), derived.get());
  if (run_derived < 0) return nullptr;
  if (do_primary) {
    Ref answer;
    if (!PrimaryScanNow(self, loc, scope_name, primary.get(), end_time, answer)) return nullptr;
    if (answer) return answer.release();
  }
  if (run_derived) {
    // Only 0 takes the derived triple off the queue. A positive result means there is more to do
    // and leaves any queued entry in place.
    const int more = Table(self)->DoSecondarySingleScopeScan(self, loc, scope_name, end_time);
    if (more < 0) return nullptr;
    if (!more && !RemoveQueued(self, loc, scope_name, derived.get())) return nullptr;
  }
  return kit::NewNone();
}

// Builds the instance record from the class record and the record of each method, all fetched from
// the engine under one context and so one time limit. The result is None when the class has no
// record or the time is spent before the methods are reached.
PyObject* TryToScanInstanceScopeNow(Self* self, PyObject* loc, PyObject* scope_name, double end_time) {
  if (!CheckInstanceScope(scope_name)) return nullptr;
  Ref class_scope = Ref::steal(NF().GetClassForInstanceName(scope_name));
  Ref ctx = class_scope ? EngineContext(self, end_time) : Ref();
  Ref class_info = ctx ? EngineRecord(self, loc, class_scope.get(), ctx.get()) : Ref();
  if (!class_info) return nullptr;
  if (class_info.get() == Py_None) return kit::NewNone();
  const int spent = ContextOutOfTime(ctx.get());
  if (spent) return spent < 0 ? nullptr : kit::NewNone();
  Ref method_infos = Ref::steal(PyList_New(0));
  if (!method_infos) return nullptr;
  bool complete = true;
  const bool walked = ForEachMethod(class_info.get(), [&](PyObject* method_scope) {
    Ref info = EngineRecord(self, loc, method_scope, ctx.get());
    // A method without a record is left out, and the walk goes on.
    if (!info || (info.get() != Py_None && PyList_Append(method_infos.get(), info.get()) < 0)) return -1;
    const int out = ContextOutOfTime(ctx.get());
    // The clock is read after the append, so a record already paid for is kept. If time runs out
    // after the second of five methods, the list holds two, `complete` turns false and the walk
    // stops without an error.
    if (out > 0) complete = false;
    return out < 0 ? -1 : !out;
  });
  Ref scan_name = walked ? RegistryPrimaryName() : Ref();
  Ref inst_info = scan_name ? InstanceRecord(class_info.get(), method_infos.get(), scan_name.get()) : Ref();
  if (!inst_info) return nullptr;
  // A record that may lack methods goes to the caller but is not stored, so a later request does
  // not find it in the cache as if it were whole.
  if (!complete) return inst_info.release();
  if (!StoreRecord(self, inst_info.get())) return nullptr;
  // Read back after storing, because the cache's merged record is preferred. The record just built
  // is the answer when the cache gives None.
  Ref cached = CachedRecord(self, loc, scope_name);
  if (!cached) return nullptr;
  return cached.get() == Py_None ? inst_info.release() : cached.release();
}

namespace {

// Records that a class does not exist: one for the class scope, then one
// for its instance scope, which is returned.
PyObject* RecordMissingClass(Self* self, PyObject* loc, PyObject* class_scope, PyObject* parent_info) {
  Ref primary = PrimaryName(self);
  Ref mtime = primary ? kit::Attr<"disk_mtime">(parent_info) : Ref();
  Ref inst_scope = mtime ? Ref::steal(NF().GetInstanceNameForClass(class_scope)) : Ref();
  Ref empty = inst_scope ? Ref::steal(PyBytes_FromStringAndSize(nullptr, 0)) : Ref();
  if (!empty) return nullptr;
  Ref record;
  // The instance scope must come last, since `record` still holds the last one made when the loop
  // ends and that is what the caller gets. Both records carry the parent's disk_mtime.
  for (PyObject* scope : {class_scope, inst_scope.get()}) {
    Ref key = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.key.type), loc, scope,
                                                      primary.get(), loc, scope, nullptr));
    record =
        key ? Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.nestFacts.type), key.get(),
                                                      empty.get(), mtime.get(), Py_False, Py_True, nullptr))
            : Ref();
    if (!record || !StoreRecord(self, record.get())) return nullptr;
  }
  return record.release();
}

}  // namespace

// Works from cached records and runs no scan. When a needed record is missing, it queues the scope
// that would supply it and returns None; a class its parent does not define gets records saying
// so.
PyObject* BuildInstanceScopeNoScanning(Self* self, PyObject* loc, PyObject* scope_name, PyObject*) {
  if (!CheckInstanceScope(scope_name)) return nullptr;
  Ref class_scope = Ref::steal(NF().GetClassForInstanceName(scope_name));
  Ref class_info = class_scope ? CachedRecord(self, loc, class_scope.get()) : Ref();
  if (!class_info) return nullptr;
  if (class_info.get() == Py_None) {
    Ref split = Ref::steal(NF().ParentAndLeafScopeNames(class_scope.get()));
    Ref parent, leaf;
    if (!split || !kit::Unpack(split.get(), Unpacking::Runtime, parent, leaf)) return nullptr;
    Ref parent_info = CachedRecord(self, loc, parent.get());
    if (!parent_info) return nullptr;
    // Without the parent's record nobody can tell whether the class exists, so the parent is
    // queued first and the question is left open for a later call.
    if (parent_info.get() == Py_None) {
      Ref pairs = OnePair(loc, parent.get());
      return pairs && QueuePrimary(self, pairs.get()) ? kit::NewNone() : nullptr;
    }
    Ref suffixes = Ref::steal(NF().SplitScopeNameFromSuffixes(leaf.get()));
    Ref name = suffixes ? Ref::steal(PySequence_GetItem(suffixes.get(), 0)) : Ref();
    Ref equivs = name ? kit::Attr<"type_equivs">(parent_info.get()) : Ref();
    if (!equivs || !kit::ExpectType(equivs.get(), &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
    // The reference is borrowed from the dict, which `equivs` keeps alive. A null without a
    // pending exception means the name is not defined in the parent.
    PyObject* defined = PyDict_GetItemWithError(equivs.get(), name.get());
    if (!defined && PyErr_Occurred()) return nullptr;
    bool is_class = false;
    if (defined && defined != Py_None && !Truth(NF().InfoContains(defined, *NF().kClassPrefix), is_class))
      return nullptr;
    // The parent does define a class of this name, so only its scan is outstanding. Any other case
    // falls through to recording the class as missing.
    if (is_class) {
      Ref pairs = OnePair(loc, class_scope.get());
      return pairs && QueuePrimary(self, pairs.get()) ? kit::NewNone() : nullptr;
    }
    return RecordMissingClass(self, loc, class_scope.get(), parent_info.get());
  }
  Ref method_infos = Ref::steal(PyList_New(0));
  Ref to_scan = method_infos ? Ref::steal(PyList_New(0)) : Ref();
  if (!to_scan) return nullptr;
  const bool walked = ForEachMethod(class_info.get(), [&](PyObject* method_scope) {
    Ref info = CachedRecord(self, loc, method_scope);
    if (!info) return -1;
    if (info.get() != Py_None) return PyList_Append(method_infos.get(), info.get()) == 0 ? 1 : -1;
    Ref pair = Ref::steal(PyTuple_Pack(2, loc, method_scope));
    // A missing method does not stop the walk, so one pass collects all the scopes that need a
    // scan.
    return pair && PyList_Append(to_scan.get(), pair.get()) == 0 ? 1 : -1;
  });
  if (!walked) return nullptr;
  // One missing method is enough to hold back the record: with three of four methods cached, the
  // fourth is queued at the front and None is returned.
  if (PyList_GET_SIZE(to_scan.get()) != 0) return QueuePrimaryFirst(self, to_scan.get()) ? kit::NewNone() : nullptr;
  Ref scan_name = RegistryPrimaryName();
  Ref inst_info = scan_name ? InstanceRecord(class_info.get(), method_infos.get(), scan_name.get()) : Ref();
  if (!inst_info || !StoreRecord(self, inst_info.get())) return nullptr;
  return inst_info.release();
}

namespace {

// The handler of one wait, held by (planner, scan item, [connection id]).
PyObject* OnScanStateChanged(PyObject* wait, PyObject* scanner) {
  auto* self = reinterpret_cast<Self*>(PyTuple_GET_ITEM(wait, 0));
  PyObject* scan_item = PyTuple_GET_ITEM(wait, 1);
  PyObject* holder = PyTuple_GET_ITEM(wait, 2);
  // The item leaves the waiting state before the idle run is scheduled, so that run can pick it
  // up.
  if (!Ref::steal(Checked<FinishedWaitingForData>(ScanQueueOf(self), scan_item)) ||
      !Ref::steal(Table(self)->ScheduleIdle(self)))
    return nullptr;
  // The id is still None if the signal arrives before connect_while_alive has returned; there is
  // then nothing to disconnect yet.
  PyObject* id = PyList_GET_ITEM(holder, 0);
  if (id == Py_None) return kit::NewNone();
  return kit::CallMethod<"disconnect">(scanner, id).release() ? kit::NewNone() : nullptr;
}

}  // namespace

PyObject* WaitForScannerToBeReady(Self* self, PyObject* scanner, PyObject* scan_item) {
  // Checked first: a scan parked for something that never reports would be lost.
  if (!kit::ExpectType(scanner, gNestwalker.scanner.type, false, kit::Match::Subclass)) return nullptr;
  // The item is marked as waiting before the handler is connected, so a signal sent during the
  // connection finds it already parked.
  if (!Ref::steal(Checked<StartWaitingForData>(ScanQueueOf(self), scan_item))) return nullptr;
  // The handler needs the connection id, which exists only after the handler has been connected.
  // The one-item list breaks the circle: it is bound into the tuple now and filled in afterwards.
  Ref holder = Ref::steal(PyList_New(1));
  if (!holder) return nullptr;
  PyList_SET_ITEM(holder.get(), 0, kit::NewNone());
  Ref wait = Ref::steal(PyTuple_Pack(3, AsObject(self), scan_item, holder.get()));
  // Static because the function object keeps a pointer to the definition, which must outlive this
  // call.
  static PyMethodDef def = kit::Def<"cb_state_change", OnScanStateChanged, "scanner">::Method();
  Ref handler = wait ? Ref::steal(PyCFunction_NewEx(&def, wait.get(), nullptr)) : Ref();
  Ref id = handler ? kit::CallMethod<"connect_while_alive">(scanner, kit::Interned<"scan-state-changed">(),
                                                            handler.get(), AsObject(self))
                   : Ref();
  // PyList_SetItem takes over the id even when it fails, so release() leaks nothing, and it drops
  // the None it replaces.
  if (!id || PyList_SetItem(holder.get(), 0, id.release()) < 0) return nullptr;
  return kit::NewNone();
}

PyObject* CbActiveEditLinenoChanged(Self* self, PyObject* ana, PyObject* new_lineno) {
  Ref loc = kit::Attr<"fLocation">(ana);
  if (!loc || !kit::ExpectType(self->fIncompleteScansByLoc, &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  PyObject* incomplete = PyDict_GetItemWithError(self->fIncompleteScansByLoc, loc.get());
  if (!incomplete) return PyErr_Occurred() ? nullptr : kit::NewNone();
  // Copied to a list because the calls below can run Python code that changes the set.
  Ref scopes = Ref::steal(PySequence_List(incomplete));
  Ref minus_one = scopes ? Ref::steal(PyLong_FromLong(-1)) : Ref();
  // A line number of -1 means no line is under edit, and the scope to leave out becomes None. With
  // scopes A and B incomplete, a line inside B queues A alone, while -1 queues both.
  const int none_edited = minus_one ? PyObject_RichCompareBool(new_lineno, minus_one.get(), Py_EQ) : -1;
  if (none_edited < 0) return nullptr;
  Ref edit_scope = none_edited ? Ref::borrow(Py_None) : kit::CallMethod<"FindScopeContainingLine">(ana, new_lineno);
  Ref pairs = edit_scope ? Ref::steal(PyList_New(0)) : Ref();
  if (!pairs) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scopes.get()); ++i) {
    PyObject* scope = PyList_GET_ITEM(scopes.get(), i);
    const int same = kit::Equal(scope, edit_scope.get());
    if (same < 0) return nullptr;
    if (same) continue;
    Ref pair = Ref::steal(PyTuple_Pack(2, loc.get(), scope));
    if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
  }
  if (PyList_GET_SIZE(pairs.get()) == 0) return kit::NewNone();
  // The location's last-completed entry goes before its scopes are queued, as in the handlers for
  // changed text and files.
  if (!DiscardKey(self->fLastScanCompleted, loc.get())) return nullptr;
  const TwoOpts interactive{2, {Py_True, gGlobals.priorities[kInteractivePriority]}};
  return QueuePrimary(self, pairs.get(), &interactive) ? kit::NewNone() : nullptr;
}

}  // namespace walkplanner
