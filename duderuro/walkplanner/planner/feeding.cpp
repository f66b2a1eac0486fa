// How work enters the scan queue: the needed scans the info cache reports
// and (location, scope name) pairs for the primary and the derived scan,
// each at its caller's priority or the default one.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

using Self = Planner;
using kit::Unpacking;

// The priority for a request without one: the running scan's, else
// interactive for a first request and background for a later one.
Ref DefaultPriority(Self* self, PyObject* priority, bool first) {
  // A priority given by the caller wins, even over the running scan's. None is the only value that
  // counts as missing, so a priority of 0 is kept as it is.
  if (priority != Py_None) return Ref::borrow(priority);
  // fActiveScanItem is set only while DoSingleScan runs an item, so work found during a scan
  // inherits that scan's priority instead of falling to the background one.
  if (self->fActiveScanItem != Py_None) return kit::Attr<"priority">(self->fActiveScanItem);
  return Ref::borrow(gGlobals.priorities[first ? kInteractivePriority : kBackgroundPriority]);
}

// Looks the name up on each call, so a changed scan name on the manager takes effect at the next
// request. An empty Ref means a Python error is set.
Ref ManagerAttr(Self* self, PyObject* name) { return Ref::steal(PyObject_GetAttr(self->fAnaMgr, name)); }

// All pairs go in under one scan name and one priority. The caller must have resolved the priority
// already, since None is not replaced here. Only the primary path passes true for add_to_check.
bool QueuePairs(Self* self, PyObject* pairs, PyObject* scan_name, PyObject* priority, bool add_to_check) {
  const TwoOpts opt{2, {priority, add_to_check ? Py_True : Py_False}};
  return static_cast<bool>(Ref::steal(Checked<AddScanPairs>(ScanQueueOf(self), pairs, scan_name, &opt)));
}

// The needed scans a whole-file derived scan under way takes for its own
// file are left out.
Ref OfferToRunningScanner(Self* self, PyObject* needs, PyObject* derived_name) {
  PyObject* item = self->fActiveScanItem;
  // With no scan under way there is nobody to take the needs, so the whole set goes back
  // unchanged.
  if (item == Py_None) return Ref::borrow(needs);
  Ref scope_name = kit::Attr<"scope_name">(item);
  Ref scan_name = scope_name ? kit::Attr<"scan_name">(item) : Ref();
  if (!scan_name) return {};
  // Both tests have to hold: the running item covers the whole file and is the derived scan. An
  // error from the first comparison is carried through derived as -1, so one check below catches
  // both.
  const int whole = kit::Equal(scope_name.get(), WildcardScope());
  const int derived = whole > 0 ? kit::Equal(scan_name.get(), derived_name) : whole;
  if (derived < 0) return {};
  if (!derived) return Ref::borrow(needs);
  Ref loc = kit::Attr<"loc">(item);
  if (!loc || !kit::ExpectType(self->fActiveSecondaryWholeFileScanners, &PyDict_Type, false, kit::Match::Subclass))
    return {};
  // The running scanner is looked up by location. A missing entry without an error just means
  // nobody filters, and the needs pass through whole.
  PyObject* scanner = PyDict_GetItemWithError(self->fActiveSecondaryWholeFileScanners, loc.get());
  if (!scanner) return PyErr_Occurred() ? Ref() : Ref::borrow(needs);
  return kit::CallMethod<"FilterNeedsScan">(scanner, needs);
}

// Appends pair (loc, scope_name) to groups[scan_name].
bool AddToGroup(PyObject* groups, PyObject* scan_name, PyObject* loc, PyObject* scope_name) {
  Ref pair = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  if (!pair) return false;
  // The dictionary keeps the order in which scan names first turn up, and each list keeps the
  // order of its pairs. Duplicate pairs are not removed here.
  PyObject* list = PyDict_GetItemWithError(groups, scan_name);
  if (list) return PyList_Append(list, pair.get()) == 0;
  if (PyErr_Occurred()) return false;
  Ref fresh = Ref::steal(PyList_New(0));
  return fresh && PyList_Append(fresh.get(), pair.get()) == 0 && PyDict_SetItem(groups, scan_name, fresh.get()) == 0;
}

// The return value tells success and out carries the answer, so false with a Python error set is
// not mistaken for a false value. On error out is false too.
bool IsTrue(PyObject* value, bool& out) {
  const int truth = PyObject_IsTrue(value);
  out = truth > 0;
  return truth >= 0;
}

// The kind is the second byte of a term, after a colon: b":pos" is an import of os, and b":fos
// path" a from-import of path from os. Terms of another kind are skipped by AddImportNames.
constexpr char kImportKind = 'p';
constexpr char kFromImportKind = 'f';
constexpr Py_ssize_t kPrefixLen = 2;

// The text of a term after its prefix as str, its blank-separated parts
// without the line suffix the scanner appends (parts starting with ':').
// None for a term that is no UTF-8 text: damaged stored bytes name no
// module, and the scan goes on without them.
Ref TermParts(PyObject* term) {
  const char* bytes = PyBytes_AS_STRING(term);
  // The caller has checked that the term is bytes of at least kPrefixLen, so the length passed
  // here is zero or more.
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(bytes + kPrefixLen, PyBytes_GET_SIZE(term) - kPrefixLen, "strict"));
  // Only the decoding error is swallowed. Any other failure, such as running out of memory, leaves
  // parts empty below and reaches the caller as an error.
  if (!text && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    PyErr_Clear();
    return Ref::borrow(Py_None);
  }
  Ref blank = text ? Ref::steal(PyUnicode_FromString(" ")) : Ref();
  // Splitting on an explicit blank keeps empty parts and gives one empty string for empty text.
  // The list therefore has at least one element, and callers may read index 0 without a check.
  Ref parts = blank ? Ref::steal(PyUnicode_Split(text.get(), blank.get(), -1)) : Ref();
  if (!parts) return {};
  Py_ssize_t n = PyList_GET_SIZE(parts.get());
  // Suffix parts are cut from the end only, and the first part stays whatever it looks like. For
  // "os path :12" n goes from 3 to 2 and leaves os and path. An empty last part stops the cut.
  while (n > 1) {
    PyObject* last = PyList_GET_ITEM(parts.get(), n - 1);
    if (PyUnicode_GET_LENGTH(last) == 0 || PyUnicode_READ_CHAR(last, 0) != ':') break;
    --n;
  }
  // Assigning a null slice deletes the tail from n on; with n at the full size nothing is removed.
  if (PyList_SetSlice(parts.get(), n, PyList_GET_SIZE(parts.get()), nullptr) < 0) return {};
  return parts;
}

// A from-import of name from module: the full name and its parents, up to
// the empty name or one made only of dots.
bool AddFromImport(PyObject* names, PyObject* module, PyObject* name) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(module);
  // A module ending in a dot, as in a relative import, already has its separator. ".." and "x"
  // give "..x", while "os" and "path" give "os.path".
  const bool joined = n > 0 && PyUnicode_READ_CHAR(module, n - 1) == '.';
  Ref full =
      joined ? Ref::steal(PyUnicode_Concat(module, name)) : Ref::steal(PyUnicode_FromFormat("%U.%U", module, name));
  // For "os.path" this adds "os.path" and then its parent "os". For "..x" it adds "..x" and stops
  // at "..", which names no module by itself. A failed parent lookup leaves full empty, which ends
  // the loop and makes the function return false.
  while (full && PyUnicode_GET_LENGTH(full.get()) != 0) {
    const int dots = gNamefacts.api.AllDotsInSlice(full.get(), 0, PyUnicode_GET_LENGTH(full.get()));
    if (dots < 0) return false;
    if (dots) break;
    if (PySet_Add(names, full.get()) < 0) return false;
    full = Ref::steal(gNamefacts.api.ParentScopeName(full.get(), nullptr));
  }
  return static_cast<bool>(full);
}

// The module names the import terms of one info-bytes string give.
bool AddImportNames(PyObject* names, PyObject* equiv) {
  if (!kit::ExpectType(equiv, &PyBytes_Type, false, kit::Match::Subclass)) return false;
  Ref sep = Ref::steal(PyBytes_FromString(";"));
  // The split on ";" is left to a helper that respects nesting, so a separator inside a nested
  // part does not break a term in two.
  Ref terms =
      sep ? Ref::steal(gNamefacts.api.NonNestedSplitBytes(equiv, sep.get(), 0, PyBytes_GET_SIZE(equiv), 0)) : Ref();
  if (!terms) return false;
  return kit::ForEach(terms.get(), [&](PyObject* term) {
    if (!kit::ExpectType(term, &PyBytes_Type, false, kit::Match::Subclass)) return false;
    const char* bytes = PyBytes_AS_STRING(term);
    const Py_ssize_t size = PyBytes_GET_SIZE(term);
    // The size test comes first so that bytes[1] is not read from a term that is too short; such a
    // term gets a kind that matches neither constant.
    const char kind = size >= kPrefixLen && bytes[0] == ':' ? bytes[1] : '\0';
    if (kind != kImportKind && kind != kFromImportKind) return true;
    Ref parts = TermParts(term);
    if (!parts) return false;
    // An undecodable term is skipped with true, which lets the loop go on to the remaining terms.
    // False would stop it and count as an error.
    if (parts.get() == Py_None) return true;
    const Py_ssize_t n = PyList_GET_SIZE(parts.get());
    PyObject* first = PyList_GET_ITEM(parts.get(), 0);
    if (kind == kImportKind) return PySet_Add(names, first) == 0;
    // A from-import without a name after the module gives nothing to look for.
    if (n < 2) return true;
    PyObject* second = PyList_GET_ITEM(parts.get(), 1);
    // A star import names no single member, so only the module itself is added, without its
    // parents.
    if (PyUnicode_CompareWithASCIIString(second, "*") == 0) return PySet_Add(names, first) == 0;
    // What is left must be exactly a module and a name, both non-empty. Anything else is passed
    // over without an error.
    if (n != 2 || PyUnicode_GET_LENGTH(first) == 0 || PyUnicode_GET_LENGTH(second) == 0) return true;
    return AddFromImport(names, first, second);
  });
}

}  // namespace

// Each location is paired with the wildcard scope, which is how a whole-file scan is written in
// the queue. The result is a new list, so a caller may change or clear locs afterwards, as
// TakeBack does with its set.
Ref WholeFilePairs(PyObject* locs) {
  Ref pairs = Ref::steal(PyList_New(0));
  if (!pairs || !kit::ForEach(locs, [&](PyObject* loc) {
        Ref pair = Ref::steal(PyTuple_Pack(2, loc, WildcardScope()));
        return pair && PyList_Append(pairs.get(), pair.get()) == 0;
      }))
    return {};
  return pairs;
}

// Goes through the planner's table, so these pairs get the same helper-or-local decision as
// others. The options are ordered first, then priority, and priority may be None to ask for the
// default.
bool QueueWholeFiles(Planner* p, PyObject* pairs, PyObject* priority, bool first) {
  const TwoOpts opt{2, {first ? Py_True : Py_False, priority}};
  return static_cast<bool>(Ref::steal(Table(p)->AddPairsToPrimaryQueue(p, pairs, &opt)));
}

// Gives 1, 0, or -1 with a Python error set. Callers test for a negative value before they treat
// the result as a yes or no.
int WantsDerivedInfo(Self* self, PyObject* loc) {
  Ref memo = kit::Attr<"fLocCache">(self->fInfoCache);
  Ref wanted = memo ? kit::CallMethod<"WantDerivedInfo">(memo.get(), loc) : Ref();
  return wanted ? PyObject_IsTrue(wanted.get()) : -1;
}

// Turns import terms into whole-file primary scans of the files they resolve to. Names are
// collected in a set, so a module imported many times is looked up once. Files whose modification
// time matches the last whole-file check are left out, and so are those already queued at least as
// urgently.
PyObject* AddImportEquivsToQueue(Self* self, PyObject* imported_equivs, PyObject* dirloc, PyObject* priority) {
  if (!self->fAnalyzeFoundImports) return kit::NewNone();
  // The readiness of the directory's branch is a precondition that is tested only when assertions
  // are on.
  if (kit::gAssertions) {
    const int ready = Checked<IsTreeBranchReady>(ScanQueueOf(self), dirloc);
    if (ready < 0 || !kit::Check(ready)) return nullptr;
  }
  Ref names = Ref::steal(PySet_New(nullptr));
  if (!names || !kit::ForEach(imported_equivs, [&](PyObject* equiv) { return AddImportNames(names.get(), equiv); }))
    return nullptr;
  if (PySet_GET_SIZE(names.get()) == 0) return kit::NewNone();
  Ref factory = kit::Attr<"fAnalysisFactory">(self->fAnaMgr);
  Ref found =
      factory ? kit::CallMethod<"_FindPrimaryLocsForNames">(factory.get(), names.get(), dirloc, Py_False) : Ref();
  Ref locs = found ? Ref::steal(PyList_New(0)) : Ref();
  if (!locs) return nullptr;
  Queue* queue = ScanQueueOf(self);
  if (!queue) return nullptr;
  const bool async = queue->fAnyAsyncInspectLocation;
  if (!kit::ForEach(found.get(), [&](PyObject* loc) {
        // A None among the found locations stands for no file and is dropped.
        if (loc == Py_None) return true;
        // When some location may be inspected asynchronously, one that is not ready yet is left
        // out here, before its modification time is asked for. Without such locations the IsReady
        // calls are saved.
        if (async) {
          Ref ready = kit::CallMethod<"IsReady">(loc);
          const int is_ready = ready ? PyObject_IsTrue(ready.get()) : -1;
          if (is_ready <= 0) return is_ready == 0;
        }
        return PyList_Append(locs.get(), loc) == 0;
      }))
    return nullptr;
  Ref modtimes = Ref::steal(Table(self)->GetModtimeDict(self, locs.get()));
  Ref primary = modtimes ? Ref::steal(PyObject_GetAttr(self->fAnaMgr, kit::Interned<"fPrimaryScanName">())) : Ref();
  Ref taken = primary ? Ref::steal(PyList_New(0)) : Ref();
  if (!taken || !kit::ExpectType(self->fMTimeAtLastWholeFileCheck, &PyDict_Type, false, kit::Match::Subclass))
    return nullptr;
  bool any_changed = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
    PyObject* loc = PyList_GET_ITEM(locs.get(), i);
    PyObject* now = PyDict_GetItemWithError(modtimes.get(), loc);
    if (!now && PyErr_Occurred()) return nullptr;
    PyObject* last = PyDict_GetItemWithError(self->fMTimeAtLastWholeFileCheck, loc);
    if (!last && PyErr_Occurred()) return nullptr;
    // A time missing on either side counts as changed, so a file that was never checked, or whose
    // time is not known, is still considered for a scan.
    const int same = now && last ? PyObject_RichCompareBool(now, last, Py_EQ) : 0;
    if (same < 0) return nullptr;
    if (same) continue;
    // Set before the queue is consulted, so it records that a file changed even when the file
    // turns out to be queued already.
    any_changed = true;
    Ref queued = Ref::steal(Checked<FindScanPriority>(ScanQueueOf(self), loc, WildcardScope(), primary.get()));
    if (!queued) return nullptr;
    // A larger number is less urgent. A file queued at 5 is offered again for a request at 3, but
    // not for one at 5 or 7. The priority must be comparable with the queued one, so None will not
    // do once a file is queued.
    const int worse = queued.get() == Py_None ? 1 : PyObject_RichCompareBool(queued.get(), priority, Py_GT);
    if (worse < 0) return nullptr;
    Ref pair = worse ? Ref::steal(PyTuple_Pack(2, loc, WildcardScope())) : Ref();
    if (worse && (!pair || PyList_Append(taken.get(), pair.get()) < 0)) return nullptr;
  }
  if (!any_changed) return kit::NewNone();
  // The request is marked as a later one and carries the caller's priority. The list may be empty
  // here, when each changed file was already queued well enough.
  const TwoOpts later{2, {Py_False, priority}};
  return Table(self)->AddPairsToPrimaryQueue(self, taken.get(), &later);
}

// Sorts the reported triples by scan name and queues each group in one call. A running derived
// scan first gets the chance to take needs for its own file, and derived scans of locations that
// want no derived info are dropped. The second argument is ignored.
PyObject* CbNeedsScanAdded(Self* self, PyObject*, PyObject* needs_scan_added, PyObject* priority) {
  // After destruction the callback does nothing, so a late signal does not queue work or start an
  // idle call.
  if (self->fDestroyed) return kit::NewNone();
  Ref derived_name = ManagerAttr(self, kit::Interned<"fDerivedScanName">());
  Ref needs = derived_name ? OfferToRunningScanner(self, needs_scan_added, derived_name.get()) : Ref();
  // The report counts as a first request, so without a given priority and a running scan it
  // becomes interactive.
  Ref resolved = needs ? DefaultPriority(self, priority, true) : Ref();
  Ref groups = resolved ? Ref::steal(PyDict_New()) : Ref();
  if (!groups) return nullptr;
  const bool gathered = kit::ForEach(needs.get(), [&](PyObject* triple) {
    Ref parts[3];
    if (!kit::Unpack(triple, parts, Unpacking::Runtime)) return false;
    const int derived = kit::Equal(parts[2].get(), derived_name.get());
    if (derived < 0) return false;
    if (derived) {
      const int wanted = WantsDerivedInfo(self, parts[0].get());
      // Zero skips this triple and goes on, while a negative value stops the walk with its error.
      if (wanted <= 0) return wanted == 0;
    }
    return AddToGroup(groups.get(), parts[2].get(), parts[0].get(), parts[1].get());
  });
  if (!gathered) return nullptr;
  PyObject *scan_name, *pairs;
  Py_ssize_t pos = 0;
  while (PyDict_Next(groups.get(), &pos, &scan_name, &pairs)) {
    // The groups are complete before the first one is queued, so a malformed triple fails the call
    // with nothing queued. The dictionary must not change while PyDict_Next walks it.
    if (!QueuePairs(self, pairs, scan_name, resolved.get(), false)) return nullptr;
  }
  return Table(self)->ScheduleIdle(self);
}

// Splits the set into primary and derived pairs and sends each list through its own entry point,
// so filtering, the helper process and default priorities apply as for other requests. Triples
// with any other scan name are ignored.
PyObject* AddNeedsScanSetToQueues(Self* self, PyObject* needs_scan_set) {
  Ref primary_name = ManagerAttr(self, kit::Interned<"fPrimaryScanName">());
  Ref derived_name = primary_name ? ManagerAttr(self, kit::Interned<"fDerivedScanName">()) : Ref();
  Ref primary = derived_name ? Ref::steal(PyList_New(0)) : Ref();
  Ref secondary = primary ? Ref::steal(PyList_New(0)) : Ref();
  if (!secondary) return nullptr;
  const bool gathered = kit::ForEach(needs_scan_set, [&](PyObject* triple) {
    Ref parts[3];
    if (!kit::Unpack(triple, parts, Unpacking::Runtime)) return false;
    const int is_primary = kit::Equal(parts[2].get(), primary_name.get());
    // The derived name is compared only after a clean no to the primary one, so no second
    // comparison runs with an error pending.
    const int is_derived = is_primary == 0 ? kit::Equal(parts[2].get(), derived_name.get()) : 0;
    if (is_primary < 0 || is_derived < 0) return false;
    if (!is_primary && !is_derived) return true;
    Ref scope_name = Ref::borrow(parts[1].get());
    if (is_primary) {
      Ref buffer = kit::CallMethod<"DoesCacheBufferExist">(self->fCacheMgr, parts[0].get(), Py_True);
      const int held = buffer ? PyObject_IsTrue(buffer.get()) : -1;
      if (held < 0) return false;
      // Without a cache buffer for the file, a primary scan of one scope is widened to the whole
      // file. Derived scans keep the scope they asked for.
      if (!held) scope_name = Ref::borrow(WildcardScope());
    }
    Ref pair = Ref::steal(PyTuple_Pack(2, parts[0].get(), scope_name.get()));
    return pair && PyList_Append(is_primary ? primary.get() : secondary.get(), pair.get()) == 0;
  });
  if (!gathered) return nullptr;
  if (PyList_GET_SIZE(secondary.get()) != 0) {
    // The leading 1 says that only the first option is given, so the priority takes its default.
    const TwoOpts first{1, {Py_True, Py_None}};
    if (!Ref::steal(Table(self)->AddPairsToSecondaryQueue(self, secondary.get(), &first))) return nullptr;
  }
  if (PyList_GET_SIZE(primary.get()) != 0 &&
      !Ref::steal(Table(self)->AddPairsToPrimaryQueue(self, primary.get(), nullptr)))
    return nullptr;
  return kit::NewNone();
}

// With a helper process, pairs it may take are recorded in fLocsQueuedInHelper and sent over, and
// only the rest enters the local queue. Without one, all pairs stay local. Left-out options mean a
// first request with no priority.
PyObject* AddPairsToPrimaryQueue(Self* self, PyObject* pairs, const TwoOpts* opt) {
  PyObject* first_arg = kit::OptionalOr<0>(opt, Py_True);
  PyObject* priority = kit::OptionalOr<1>(opt, Py_None);
  bool first = true;
  if (!IsTrue(first_arg, first)) return nullptr;
  Ref proxy = kit::Attr<"fHelperProcessProxy">(self->fAnaMgr);
  if (!proxy) return nullptr;
  Ref local = Ref::borrow(pairs);
  if (proxy.get() != Py_None) {
    // The pairs are walked more than once below, so they are copied into a list first; an iterator
    // would be used up after one walk.
    Ref all = Ref::steal(PySequence_List(pairs));
    if (!all) return nullptr;
    // Every pair is unpacked before the first is offered to the helper.
    Ref unpacked = Ref::steal(PyList_New(0));
    if (!unpacked) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.get()); ++i) {
      Ref parts[2];
      if (!kit::Unpack(PyList_GET_ITEM(all.get(), i), parts, Unpacking::Runtime)) return nullptr;
      Ref args = Ref::steal(PyTuple_Pack(2, parts[0].get(), parts[1].get()));
      if (!args || PyList_Append(unpacked.get(), args.get()) < 0) return nullptr;
    }
    Ref accepted = Ref::steal(PyList_New(0));
    Ref rest = accepted ? Ref::steal(PyList_New(0)) : Ref();
    if (!rest) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(all.get(), i);
      PyObject* checked = PyList_GET_ITEM(unpacked.get(), i);
      const int send =
          Table(self)->CanSendToHelperProcess(self, PyTuple_GET_ITEM(checked, 0), PyTuple_GET_ITEM(checked, 1));
      // The original pair objects are kept in both lists, while the checked tuples only serve the
      // decision. A failed decision ends the call before anything is sent.
      if (send < 0 || PyList_Append(send ? accepted.get() : rest.get(), pair) < 0) return nullptr;
    }
    if (PyList_GET_SIZE(accepted.get()) != 0) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(accepted.get()); ++i) {
        Ref loc = Ref::steal(PySequence_GetItem(PyList_GET_ITEM(accepted.get(), i), 0));
        // The location is recorded before the request goes out. TakeBack relies on this set to
        // know what to queue here if the helper goes away.
        if (!loc || PySet_Add(self->fLocsQueuedInHelper, loc.get()) < 0) return nullptr;
      }
      Ref send = kit::Attr<"AddPairsToPrimaryQueue">(proxy.get());
      // The helper gets only the first flag, not the caller's priority, so a given priority
      // affects just the pairs that stay local.
      Ref args = send ? Ref::steal(PyTuple_Pack(2, accepted.get(), first ? Py_True : Py_False)) : Ref();
      Ref kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "callback", Py_None)) : Ref();
      if (!kwargs || !Ref::steal(PyObject_Call(send.get(), args.get(), kwargs.get()))) return nullptr;
    }
    // If the helper took everything, the local queue did not change and no idle call needs
    // scheduling.
    if (PyList_GET_SIZE(rest.get()) == 0) return kit::NewNone();
    local = rest;
  }
  Ref resolved = DefaultPriority(self, priority, first);
  Ref scan_name = resolved ? ManagerAttr(self, kit::Interned<"fPrimaryScanName">()) : Ref();
  if (!scan_name || !QueuePairs(self, local.get(), scan_name.get(), resolved.get(), true)) return nullptr;
  return Table(self)->ScheduleIdle(self);
}

// Derived scans do not go to the helper process. Pairs whose location wants no derived info are
// dropped, and if none is left, neither the queue nor the idle call is touched.
PyObject* AddPairsToSecondaryQueue(Self* self, PyObject* pairs, const TwoOpts* opt) {
  bool first = true;
  if (!IsTrue(kit::OptionalOr<0>(opt, Py_True), first)) return nullptr;
  Ref kept = Ref::steal(PyList_New(0));
  if (!kept) return nullptr;
  const bool filtered = kit::ForEach(pairs, [&](PyObject* pair) {
    Ref parts[2];
    if (!kit::Unpack(pair, parts, Unpacking::Runtime)) return false;
    const int wanted = WantsDerivedInfo(self, parts[0].get());
    return wanted == 0 || (wanted > 0 && PyList_Append(kept.get(), pair) == 0);
  });
  if (!filtered) return nullptr;
  if (PyList_GET_SIZE(kept.get()) == 0) return kit::NewNone();
  Ref resolved = DefaultPriority(self, kit::OptionalOr<1>(opt, Py_None), first);
  Ref scan_name = resolved ? ManagerAttr(self, kit::Interned<"fDerivedScanName">()) : Ref();
  if (!scan_name || !QueuePairs(self, kept.get(), scan_name.get(), resolved.get(), false)) return nullptr;
  return Table(self)->ScheduleIdle(self);
}

}  // namespace walkplanner
