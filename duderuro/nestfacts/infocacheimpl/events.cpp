// The info cache's signals and the storing of scan results: scopes-modified
// (widened by the primary files of changed secondary files),
// needs-scan-added, the dependent scans a stored record invalidates, and
// AddNestFacts, AddNestFactsListForSingleScan and FinishedWithScans.
#include "duderuro/nestfacts/crosscalls.h"
#include "duderuro/nestfacts/infocacheimpl/infocacheimpl.h"

namespace nestfacts {
namespace {

using namespace ic;

bool ExpectDict(PyObject* o) { return kit::ExpectType(o, &PyDict_Type, "dict"); }
// PyAnySet_Check lets through set, frozenset and their subclasses, so ExpectType is reached just
// for an object that is none of these.
bool ExpectSet(PyObject* o) { return PyAnySet_Check(o) || kit::ExpectType(o, &PySet_Type, "set"); }

PyObject* Me(Self* self) { return reinterpret_cast<PyObject*>(self); }

// --- Signals -----------------------------------------------------------------------------------

}  // namespace

// Widens the dict in place: the scopes of a changed secondary file are added under its primary
// files too. With changed {b: {x}, a: {y}} and the reverse map {b: {a}}, the entry of a becomes
// {x, y} and that of b stays {x}.
PyObject* AddPrimaryFileToChangedDictImpl(Self* self, PyObject* changed) {
  if (!Ready(self) || !ExpectDict(changed)) return nullptr;
  Ref reverse = Ref::borrow(self->_fReverseSecondaryFiles);
  if (!ExpectDict(reverse.get())) return nullptr;
  // Without secondary files no location of the dict has a primary file.
  if (PyDict_GET_SIZE(reverse.get()) == 0) Py_RETURN_NONE;
  // A snapshot of the items, because the loop adds keys to the same dict. Primary files added on
  // the way are therefore not looked up in their turn: the widening goes one level up.
  Ref items = Ref::steal(PyDict_Items(changed));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* scopes = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    // The reverse map is a defaultdict made in Init. This lookup does not call its factory, so
    // asking for a file that is no secondary file leaves no empty set behind.
    PyObject* primaries = PyDict_GetItemWithError(reverse.get(), loc);
    if (!primaries) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    // Holds the set for the length of the loop, whose hash and equality calls can run Python code
    // that changes the map.
    Ref keep = Ref::borrow(primaries);
    if (!kit::ForEach(primaries, [&](PyObject* primary) {
          PyObject* existing = PyDict_GetItemWithError(changed, primary);
          // A primary file already in the dict keeps its own set and gains the scopes. One that is
          // new to the dict is given the secondary file's set object itself, not a copy.
          if (existing) return SetUpdate(existing, scopes);
          return !PyErr_Occurred() && PyDict_SetItem(changed, primary, scopes) == 0;
        }))
      return nullptr;
  }
  Py_RETURN_NONE;
}

// Widens both dicts before the signal goes out, so handlers see the primary files as well. The
// caller's dicts are changed by this. None for the second dict stands for an empty one, and the
// signal is sent even when both are empty; callers that want silence test that themselves.
PyObject* EmitScopesModifiedImpl(Self* self, PyObject* info_changed, PyObject* incomplete_changed) {
  if (!ExpectDict(info_changed)) return nullptr;
  Ref incomplete = incomplete_changed == Py_None ? Ref::steal(PyDict_New()) : Ref::borrow(incomplete_changed);
  if (!incomplete || !ExpectDict(incomplete.get())) return nullptr;
  if (!Done(VT(self)->AddPrimaryFileToChangedDict(self, info_changed)) ||
      !Done(VT(self)->AddPrimaryFileToChangedDict(self, incomplete.get())))
    return nullptr;
  if (!gDestroyable.EmitSignal(Me(self), kit::Interned<"scopes-modified">(), Me(self), info_changed, incomplete.get()))
    return nullptr;
  Py_RETURN_NONE;
}

namespace {

// Turns record keys into the scans that made them. Two keys for scopes f and g, both recorded by
// one scan of scope m, give the same triple and so a single entry in needs.
bool AddKeyTriples(PyObject* needs, PyObject* keys, PyObject* skip_locs) {
  return kit::ForEach(keys, [&](PyObject* k) {
    if (!kit::ExpectType(k, gKeyType, "CNestFactsKey")) return false;
    NestFactsKeyObject* key = AsKey(k);
    if (skip_locs) {
      const int skip = PySet_Contains(skip_locs, key->scanned_loc);
      // A key scanned in one of skip_locs ends here with true, which goes on to the next key; a
      // failed lookup, -1, gives false and stops the loop.
      if (skip != 0) return skip > 0;
    }
    Ref t = Triple(key->scanned_loc, key->scanned_scope, key->scan_name);
    return t && PySet_Add(needs, t.get()) == 0;
  });
}

}  // namespace

// Marks the keys in the cross-file data, then adds their scans to needs. With emit false the
// caller's set just grows, so several calls can share one signal; with emit true the signal
// carries the whole set, including what was in it before. A needs_scan of None gives a set of this
// call's own, which is seen outside through the signal alone.
PyObject* AddDepKeysToNeedsScanImpl(Self* self, PyObject* dep_keys, PyObject* needs_scan, PyObject* priority,
                                    bool emit) {
  if (!ExpectSet(dep_keys) || (needs_scan != Py_None && !ExpectSet(needs_scan)) || !Ready(self)) return nullptr;
  Ref needs = needs_scan == Py_None ? Ref::steal(PySet_New(nullptr)) : Ref::borrow(needs_scan);
  if (!needs || !cross::AddNeedsScanInfoKeySet(self->_fCrossFileData, dep_keys) ||
      !AddKeyTriples(needs.get(), dep_keys, nullptr))
    return nullptr;
  if (emit && !gDestroyable.EmitSignal(Me(self), kit::Interned<"needs-scan-added">(), Me(self), needs.get(), priority))
    return nullptr;
  Py_RETURN_NONE;
}

// Builds the triples and sends the signal, but does not mark keys in the cross-file data;
// CBScopesChangedImpl does that before it calls. For whole file a, two scan names and one key
// scanned in a and one in b, the set holds three triples: two for a with the wildcard scope and
// one for b.
PyObject* EmitNeedsScanAddedImpl(Self* self, PyObject* scan_keys, PyObject* whole_files, PyObject* priority) {
  if (!ExpectSet(scan_keys) || !ExpectSet(whole_files)) return nullptr;
  Ref needs = Ref::steal(PySet_New(nullptr));
  // A copy of the scan names, so the loop's length and items hold even if the field is given
  // another list meanwhile.
  Ref names = needs ? Ref::steal(PySequence_List(self->fScanNames)) : Ref();
  if (!names || !kit::ForEach(whole_files, [&](PyObject* loc) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
          Ref t = Triple(loc, Wildcard(), PyList_GET_ITEM(names.get(), i));
          if (!t || PySet_Add(needs.get(), t.get()) < 0) return false;
        }
        return true;
      }))
    return nullptr;
  // Keys scanned in a whole file are left out, since the wildcard triples above already cover that
  // file.
  if (!AddKeyTriples(needs.get(), scan_keys, whole_files)) return nullptr;
  if (PySet_GET_SIZE(needs.get()) == 0) Py_RETURN_NONE;
  if (!gDestroyable.EmitSignal(Me(self), kit::Interned<"needs-scan-added">(), Me(self), needs.get(), priority))
    return nullptr;
  Py_RETURN_NONE;
}

// Shrinks dep_keys in place until just the scans that must run again are left, then adds those to
// needs without a signal, which is the caller's part. Taken out are the record's own key, keys
// from scopes the record has itself seen, and keys from the same scan. Without the second rule two
// scopes that see each other could go on invalidating each other.
PyObject* MaybeInvalidateDependantScansImpl(Self* self, PyObject* added_info, PyObject* dep_keys, PyObject* needs) {
  if (!kit::ExpectType(added_info, gNestFactsType, "CNestFacts") || !ExpectSet(dep_keys) || !ExpectSet(needs))
    return nullptr;
  NestFactsObject* info = AsNestFacts(added_info);
  NestFactsKeyObject* key = KeyOf(added_info);
  if (!key) return nullptr;
  // The key is reached through the record, so it gets a reference of its own before Python code
  // runs.
  Ref key_ref = Ref::borrow(reinterpret_cast<PyObject*>(key));
  Ref own_triple = Triple(info->scanned_loc, info->scanned_scope, key->scan_name);
  if (!own_triple) return nullptr;
  // With checks on, the record's scan must have a name and must not be in needs already. Callers
  // may pass one set for several records of a scan, because each call here leaves that scan's
  // triple out.
  if (Checks()) {
    const int in = PySet_Contains(needs, own_triple.get());
    if (in < 0) return nullptr;
    if (key->scan_name == Py_None || in) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
  }
  // For a seen pair (loc, scope) the key rebuilt here is that of this record's scope as used by
  // the scan of the seen scope. If f has seen g, storing f does not ask for g again.
  if (info->scope_seen_dict != Py_None) {
    Ref seen = Ref::steal(PySequence_List(info->scope_seen_dict));
    if (!seen) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seen.get()); ++i) {
      Ref pair = Ref::borrow(PyList_GET_ITEM(seen.get(), i));
      Ref loc, scope;
      if (!kit::Unpack(pair.get(), kit::Unpacking::Runtime, loc, scope)) return nullptr;
      Ref k = Ref::steal(NestFactsKey(info->loc, info->for_scope, key->scan_name, loc.get(), scope.get()));
      if (!k || PySet_Discard(dep_keys, k.get()) < 0) return nullptr;
      // Nothing can be left to invalidate once the set is empty, so the remaining pairs need no
      // look.
      if (PySet_GET_SIZE(dep_keys) == 0) Py_RETURN_NONE;
    }
  }
  if (PySet_Discard(dep_keys, key_ref.get()) < 0) return nullptr;
  if (PySet_GET_SIZE(dep_keys) == 0) Py_RETURN_NONE;
  // A copy to walk over, because the loop discards from dep_keys.
  Ref copy = Ref::steal(PySequence_List(dep_keys));
  if (!copy) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(copy.get()); ++i) {
    PyObject* k = PyList_GET_ITEM(copy.get(), i);
    if (!kit::ExpectType(k, gKeyType, "CNestFactsKey")) return nullptr;
    NestFactsKeyObject* dep = AsKey(k);
    // same runs as a chain: 1 while the parts agree, 0 at the first difference, -1 on a failed
    // comparison. A later part is compared only while it is 1.
    int same = PyObject_RichCompareBool(dep->scan_name, key->scan_name, Py_EQ);
    if (same > 0) same = PyObject_RichCompareBool(dep->scanned_loc, info->scanned_loc, Py_EQ);
    if (same > 0) same = PyObject_RichCompareBool(dep->scanned_scope, info->scanned_scope, Py_EQ);
    if (same < 0 || (same && PySet_Discard(dep_keys, k) < 0)) return nullptr;
  }
  if (PySet_GET_SIZE(dep_keys) == 0) Py_RETURN_NONE;
  if (!Done(VT(self)->AddDepKeysToNeedsScan(self, dep_keys, needs, Py_None, false))) return nullptr;
  // The scan that has just delivered this record must not be asked for by its own result, or
  // storing it would start the same scan over and over.
  if (Checks()) {
    const int in = PySet_Contains(needs, own_triple.get());
    if (in != 0) {
      if (in > 0) PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
  }
  Py_RETURN_NONE;
}

namespace {

// --- Storing -----------------------------------------------------------------------------------

// _DoIdle with allow_write, else _ScheduleIdle.
bool IdleWork(Self* self, bool allow_write) {
  return Done(allow_write ? VT(self)->DoIdle(self) : VT(self)->ScheduleIdle(self));
}

// Reads the scope's rows first when the store says a read is needed.
bool ReadIfNeeded(Self* self, PyObject* entry, PyObject* for_loc, PyObject* for_scope) {
  // A negative answer is an error and 0 means there is nothing to read, which counts as success; a
  // positive one leads to the read.
  const int needed = StoreVT(self)->GetDatabaseReadNeeded(Store(self), for_loc, for_scope);
  if (needed <= 0) return needed == 0;
  Ref names = Ref::steal(PyList_New(1));
  if (!names) return false;
  PyList_SET_ITEM(names.get(), 0, Py_NewRef(for_scope));
  return Done(StoreVT(self)->ReadRecordsFromDb(Store(self), entry, names.get()));
}

// The current time of an entry's file, as AddNestFacts decides it.
bool CurrentTime(Self* self, PerFileEntryObject* entry, double& out) {
  Ref buffer = CallMethod<"DoesCacheBufferExist">(self->fCacheMgr, entry->loc, Py_True);
  if (!buffer) return false;
  if (buffer.get() != Py_None) {
    Ref modified = CallMethod<"IsModified">(buffer.get());
    const int m = modified ? PyObject_IsTrue(modified.get()) : -1;
    if (m < 0) return false;
    if (m) {
      out = kFileModifiedInMemoryMtime;
      return true;
    }
  }
  out = VT(self)->GetDiskMTime(self, entry->loc);
  // -2.0 counts as a failure only together with a pending exception.
  return !(out == -2.0 && PyErr_Occurred());
}

}  // namespace

// Stores one record and tells the listeners. The answer is False when the record belongs to
// another state of the file or changes nothing, and True once it is stored and signalled. The
// order matters: the entry's time is settled first, then the dependent keys and the database rows
// are fetched, and only then is the record stored.
PyObject* AddNestFactsImpl(Self* self, PyObject* scope_info, const FlagOption* allow_write_opt) {
  const bool allow_write = kit::OptionalOr<0>(allow_write_opt, false);
  if (!kit::ExpectType(scope_info, gNestFactsType, "CNestFacts") || !Ready(self)) return nullptr;
  Ref keep = Ref::borrow(scope_info);
  NestFactsObject* info = AsNestFacts(scope_info);
  NestFactsKeyObject* key = KeyOf(scope_info);
  if (!key || !Log(self, "AddNestFacts called scope_info.key %r", info->key)) return nullptr;
  Ref key_ref = Ref::borrow(info->key);
  Ref entry_ref = GetPerFile(self, info->loc, true);
  PerFileEntryObject* entry = entry_ref ? AsEntry(entry_ref.get()) : nullptr;
  if (!entry) return nullptr;
  // A record without a time skips the check. With record time 100.0 and entry time 90.0, a current
  // time of 100.0 moves the entry to 100.0 and goes on; a current time of 110.0 means the record
  // is out of date and it is refused.
  if (info->disk_mtime != Py_None) {
    double mtime = 0.0;
    if (!kit::Convert<double>::FromPy(info->disk_mtime, mtime)) return nullptr;
    if (mtime != entry->disk_mtime) {
      double now = 0.0;
      if (!CurrentTime(self, entry, now)) return nullptr;
      if (now != mtime) {
        if (!Log(self, "  not adding info because disk_mtime differs")) return nullptr;
        Py_RETURN_FALSE;
      }
      // UpdateDiskMtime gathers in keys the scans touched by the new time. They are announced
      // together with the file as a whole, so keys scanned in the file itself are replaced by its
      // wildcard triples.
      Ref keys = Ref::steal(PySet_New(nullptr));
      if (!keys || !Done(entry->vtab->UpdateDiskMtime(entry, mtime, keys.get()))) return nullptr;
      Ref whole = SetOf(entry->loc);
      Ref priority = whole ? Ref::steal(PyLong_FromLong(2)) : Ref();
      if (!priority || !Done(VT(self)->EmitNeedsScanAdded(self, keys.get(), whole.get(), priority.get())))
        return nullptr;
    }
  }
  // Without dependent scans of the file there are no keys to ask for.
  const int no_deps = HoldsNoDependentScans(self->_fCrossFileData, key->for_loc);
  if (no_deps < 0) return nullptr;
  // The dependent keys are taken before the store, so they describe the scans as they stood before
  // this record came in.
  Ref scopes = no_deps ? Ref() : SetOf(key->for_scope);
  Ref dep_keys = scopes ? cross::GetDependentScanKeys(self->_fCrossFileData, key->for_loc, scopes.get()) : Ref();
  if ((!no_deps && !dep_keys) || !ReadIfNeeded(self, entry_ref.get(), key->for_loc, key->for_scope)) return nullptr;
  const int change = entry->vtab->StoreNestFacts(entry, scope_info);
  if (change < 0) return nullptr;
  // An unchanged record ends here with no signal and no idle work.
  if (change == kNoChange) Py_RETURN_FALSE;
  if (change == kInfoChanged) {
    const Py_ssize_t deps = dep_keys ? PyObject_Size(dep_keys.get()) : 0;
    if (deps < 0) return nullptr;
    // Only dependent scans add to the needs-scan set.
    Ref needs = deps > 0 ? Ref::steal(PySet_New(nullptr)) : Ref();
    if (deps > 0 &&
        (!needs || !Done(VT(self)->MaybeInvalidateDependantScans(self, scope_info, dep_keys.get(), needs.get()))))
      return nullptr;
    // MaybeInvalidateDependantScans can leave the set empty, and then no needs-scan-added goes
    // out.
    if (needs && PySet_GET_SIZE(needs.get()) > 0 &&
        !gDestroyable.EmitSignal(Me(self), kit::Interned<"needs-scan-added">(), Me(self), needs.get(), Py_None))
      return nullptr;
  }
  // One of the two dicts gets {file: {scope}} and the other stays empty: content for a real change
  // of the facts, incomplete for the other kind.
  Ref content = Ref::steal(PyDict_New());
  Ref incomplete = content ? Ref::steal(PyDict_New()) : Ref();
  Ref own_scopes = incomplete ? SetOf(key->for_scope) : Ref();
  if (!own_scopes ||
      PyDict_SetItem(change == kInfoChanged ? content.get() : incomplete.get(), entry->loc, own_scopes.get()) < 0)
    return nullptr;
  if (!Done(VT(self)->EmitScopesModified(self, content.get(), incomplete.get())) || !IdleWork(self, allow_write))
    return nullptr;
  Py_RETURN_TRUE;
}

// Takes the list as the full result of one scan. old_keys starts with what that scan had recorded
// before, each delivered record strikes out its key, and what is left is removed. If the scan gave
// f, g and h before and gives f and g now, h is dropped. Signals are gathered and sent once after
// the loop.
PyObject* AddNestFactsListForSingleScanImpl(Self* self, PyObject* scanned_loc, PyObject* scanned_scope,
                                            PyObject* scan_name, PyObject* info_list, const FlagOption* allow_opt) {
  const bool allow_write = kit::OptionalOr<0>(allow_opt, false);
  if (!Ready(self) ||
      !Log(self, "AddNestFactsListForSingleScan called scan_name = %r, scope_info_list = %r", scan_name, info_list))
    return nullptr;
  if (!kit::ExpectType(info_list, &PyList_Type, "list")) return nullptr;
  Ref content = Ref::steal(PyDict_New());
  Ref incomplete = content ? Ref::steal(PyDict_New()) : Ref();
  Ref needs = incomplete ? Ref::steal(PySet_New(nullptr)) : Ref();
  Ref scanned_entry = needs ? GetPerFile(self, scanned_loc, true) : Ref();
  Ref scopes = scanned_entry ? SetOf(scanned_scope) : Ref();
  Ref scans = scopes ? SetOf(scan_name) : Ref();
  if (!scans) return nullptr;
  const KeyQueryOptions query{2, {scopes.get(), scans.get()}};
  Ref old_keys = Ref::steal(CrossVT(self)->GetScannedLocInfoKeys(Cross(self), scanned_loc, &query));
  Ref list = old_keys ? Ref::steal(PySequence_List(info_list)) : Ref();
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list.get(), i));
    if (!kit::ExpectType(item.get(), gNestFactsType, "CNestFacts")) return nullptr;
    NestFactsObject* info = AsNestFacts(item.get());
    // With checks on, a record from another scanned file or scope raises AssertionError: its key
    // would be built from the wrong place.
    if (Checks()) {
      int ok = PyObject_RichCompareBool(info->scanned_loc, scanned_loc, Py_EQ);
      if (ok > 0) ok = PyObject_RichCompareBool(info->scanned_scope, scanned_scope, Py_EQ);
      if (ok <= 0) {
        if (ok == 0) PyErr_SetNone(PyExc_AssertionError);
        return nullptr;
      }
    }
    // The key is built from the arguments of the call, so it matches the keys of old_keys, which
    // were asked for with the same file, scope and scan name.
    Ref key = Ref::steal(NestFactsKey(info->loc, info->for_scope, scan_name, scanned_loc, scanned_scope));
    if (!key || PySet_Discard(old_keys.get(), key.get()) < 0) return nullptr;
    Ref entry_ref = GetPerFile(self, info->loc, true);
    PerFileEntryObject* entry = entry_ref ? AsEntry(entry_ref.get()) : nullptr;
    if (!entry || !ReadIfNeeded(self, entry_ref.get(), AsKey(key.get())->for_loc, info->for_scope)) return nullptr;
    Ref own = SetOf(info->for_scope);
    Ref dep_keys =
        own ? cross::GetDependentScanKeys(self->_fCrossFileData, AsKey(key.get())->for_loc, own.get()) : Ref();
    if (!dep_keys) return nullptr;
    const int change = entry->vtab->StoreNestFacts(entry, item.get());
    if (change < 0) return nullptr;
    // Only changed facts invalidate dependent scans; a change in completeness is just reported,
    // and an unchanged record does neither.
    if (change == kInfoChanged) {
      if (PyObject_Size(dep_keys.get()) > 0 &&
          !Done(VT(self)->MaybeInvalidateDependantScans(self, item.get(), dep_keys.get(), needs.get())))
        return nullptr;
      if (!AddToChangedDict(content.get(), info->loc, info->for_scope)) return nullptr;
    } else if (change == kIncompleteChanged && !AddToChangedDict(incomplete.get(), info->loc, info->for_scope)) {
      return nullptr;
    }
  }
  if (PySet_GET_SIZE(old_keys.get()) > 0) {
    // Walks a copy, so the removals below cannot disturb the loop.
    Ref copy = Ref::steal(PySequence_List(old_keys.get()));
    if (!copy) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(copy.get()); ++i) {
      PyObject* k = PyList_GET_ITEM(copy.get(), i);
      if (!kit::ExpectType(k, gKeyType, "CNestFactsKey")) return nullptr;
      if (!Ref::steal(CrossVT(self)->RemoveInfoKey(Cross(self), k))) return nullptr;
      // The key leaves the cross-file data in any case, but its scope is reported as changed only
      // if the store did hold a record for it.
      const int held = StoreVT(self)->RemoveRecordForKey(Store(self), k, false);
      if (held < 0 || (held && !AddToChangedDict(content.get(), AsKey(k)->for_loc, AsKey(k)->for_scope)))
        return nullptr;
    }
  }
  if (PySet_GET_SIZE(needs.get()) > 0) {
    // The scan whose results are being stored is taken out of the set, so it is not asked for
    // again at once.
    Ref own = Triple(scanned_loc, scanned_scope, scan_name);
    if (!own || PySet_Discard(needs.get(), own.get()) < 0 ||
        !gDestroyable.EmitSignal(Me(self), kit::Interned<"needs-scan-added">(), Me(self), needs.get(), Py_None))
      return nullptr;
  }
  // Without changes no scopes-modified goes out, yet the idle work below still runs and the answer
  // is True.
  if ((PyDict_GET_SIZE(content.get()) > 0 || PyDict_GET_SIZE(incomplete.get()) > 0) &&
      !Done(VT(self)->EmitScopesModified(self, content.get(), incomplete.get())))
    return nullptr;
  if (!IdleWork(self, allow_write)) return nullptr;
  Py_RETURN_TRUE;
}

// Keys that still need a scan after the scan has ended are ones it did not renew. They are removed
// from the cross-file data and the store, and their scopes are announced as changed. A file
// without an entry, or with no such keys, gives None and no signal.
PyObject* FinishedWithScansImpl(Self* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  if (!Ready(self) ||
      !Log(self, "FinishedWithScans called scan_name = %r, scope_name = %r, loc = %r", scan_name, scope_name, loc))
    return nullptr;
  Ref entry = GetPerFile(self, loc, false);
  if (!entry || entry.get() == Py_None) return entry.release();
  Ref scopes = SetOf(scope_name);
  Ref scans = scopes ? SetOf(scan_name) : Ref();
  if (!scans) return nullptr;
  const KeyQueryOptions query{2, {scopes.get(), scans.get()}};
  Ref keys = Ref::steal(CrossVT(self)->GetScannedLocNeedsScanInfoKeys(Cross(self), loc, &query));
  if (!keys) return nullptr;
  const Py_ssize_t n = PyObject_Size(keys.get());
  if (n <= 0) return n < 0 ? nullptr : Py_NewRef(Py_None);
  Ref list = Ref::steal(PySequence_List(keys.get()));
  // The keys are copied to a list before the removal, so the loop has them whatever the removal
  // does to the set.
  if (!list || !cross::RemoveInfoKeySet(self->_fCrossFileData, keys.get())) return nullptr;
  Ref changed = Ref::steal(PyDict_New());
  if (!changed) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    PyObject* k = PyList_GET_ITEM(list.get(), i);
    if (!kit::ExpectType(k, gKeyType, "CNestFactsKey")) return nullptr;
    // The scope is reported here even when the store held no record for the key.
    if (StoreVT(self)->RemoveRecordForKey(Store(self), k, false) < 0 ||
        !AddToChangedDict(changed.get(), AsKey(k)->for_loc, AsKey(k)->for_scope))
      return nullptr;
  }
  if (PyDict_GET_SIZE(changed.get()) == 0) Py_RETURN_NONE;
  return VT(self)->EmitScopesModified(self, changed.get(), Py_None);
}

// disable_AddDependentsToChangedDict(changed, dep_key_dict): by name only.
PyObject* AddDependentsToChangedDict(Self* self, PyObject* changed, PyObject* dep_key_dict) {
  // Adds the third item of each tuple to the set of its file, then widens the dict to primary
  // files. With {a: [(p, q, f)]} the set of a gains f, and a set is made first if a was not in
  // changed.
  if (!ExpectDict(changed) || !ExpectDict(dep_key_dict)) return nullptr;
  Ref items = Ref::steal(PyDict_Items(dep_key_dict));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* tuples = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    Ref set = Ref::steal(DictSetDefault(changed, loc, [] { return PySet_New(nullptr); }));
    if (!set || !kit::ForEach(tuples, [&](PyObject* t) {
          Ref third = Ref::steal(PySequence_GetItem(t, 2));
          return third && PySet_Add(set.get(), third.get()) == 0;
        }))
      return nullptr;
  }
  return VT(self)->AddPrimaryFileToChangedDict(self, changed);
}

}  // namespace nestfacts
