// The info cache's answers: the merged record of a scope (from memory, the
// record store or the database, with its secondary files) kept in the
// merged-record cache until a scope it was built from changes, the scans
// still needed, and the listings of a file's scopes and secondary files.
#include "duderuro/nestfacts/crosscalls.h"
#include "duderuro/nestfacts/infocacheimpl/infocacheimpl.h"
#include "duderuro/nestfacts/keyeddict.h"

namespace nestfacts {
namespace {

using namespace ic;

// A file counts as present when it is modified in memory or exists.
int IsPresent(PerFileEntryObject* entry) {
  // The in-memory mark is tested first, so a file that was edited but never saved counts as
  // present without a resource lookup.
  if (entry->disk_mtime == kFileModifiedInMemoryMtime) return 1;
  Ref exists = CallMethod<"DoesResourceExist">(entry->loc);
  return exists ? PyObject_IsTrue(exists.get()) : -1;
}

bool ExpectSet(PyObject* o, const char* what) { return PyAnySet_Check(o) || kit::UnexpectedArgType(o, what, "set"); }

// The cross-file data of the system's own class answers these from its
// fields (no subclass can replace them there).
bool OwnCrossData(Self* self) { return self->_fCrossFileData && Py_IS_TYPE(self->_fCrossFileData, gCrossFileDataType); }

// No transient record of any scope is parked: popping the scope's gives nothing.
bool NoParkedTransients(Self* self) {
  return OwnCrossData(self) && HoldsNoGroup(Cross(self)->_fTrimmedTransientInfoDict);
}

// No needs-scan key describes a scope of `loc`: the scope's query gives none.
// -1 with an error set. Under the runtime's checks the query's own check of
// the location decides any other.
int NoNeedsScanKeysOf(Self* self, PyObject* loc) {
  // 0 here means "cannot tell", not "there are some": the caller then runs the full query, which a
  // subclass may have replaced.
  if (!OwnCrossData(self)) return 0;
  if (Checks()) {
    const int is = IsResourceLocation(loc);
    if (is != 1) return is < 0 ? -1 : 0;
  }
  PyObject* by_for = Cross(self)->_fNeedsScanInfoKeyByForLoc;
  if (!by_for || !PyDict_CheckExact(by_for)) return 0;
  // Held across the lookup, since hashing or comparing `loc` can run Python code that replaces the
  // field.
  Ref held = Ref::borrow(by_for);
  const int has = PyDict_Contains(held.get(), loc);
  // The dict is keyed by location alone, so a key for any other scope of `loc` also gives 0 and
  // leads to the query. Only a location missing altogether gives 1.
  return has < 0 ? -1 : !has;
}

// --- GetNestFacts ------------------------------------------------------------------------------

// The frozenset of the scans still needed, kept with the merged record: it
// and its (location, scope, scan) triples out of the collector's lists when
// they hold no container. No scan needed (the usual case) shares the
// module's empty frozenset.
PyObject* FrozenNeeds(PyObject* needs) {
  if (PySet_GET_SIZE(needs) == 0 && gEmptyFrozenset && PyFrozenSet_CheckExact(gEmptyFrozenset))
    return Py_NewRef(gEmptyFrozenset);
  // A frozen copy, so what the caller later does to its own set cannot change what the cache
  // holds.
  Ref frozen = Ref::steal(PyFrozenSet_New(needs));
  if (!frozen || !kit::ForEach(frozen.get(), [](PyObject* triple) { return UntrackAcyclic(triple) >= 0; }) ||
      UntrackAcyclic(frozen.get()) < 0)
    return nullptr;
  return frozen.release();
}

}  // namespace

// The record handed out is the one kept in the merged-record cache, shared by
// every caller: callers treat it as read-only.
PyObject* GetNestFactsImpl(Self* self, PyObject* loc, PyObject* scope_name, const GetNestFactsOptions* opt) {
  const bool merge_secondary = kit::OptionalOr<0>(opt, true);
  PyObject* needs_scan_set = kit::OptionalOr<1>(opt, static_cast<PyObject*>(Py_None));
  if (needs_scan_set != Py_None && !ExpectSet(needs_scan_set, "needs_scan_set")) return nullptr;
  // The set must come in empty because all it holds at the end is cached with this scope's record.
  // A triple left over from another scope would be handed out again on each later hit.
  if (Checks() && ((needs_scan_set != Py_None && PySet_GET_SIZE(needs_scan_set) != 0) || loc == Py_None)) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  if (!Ready(self)) return nullptr;
  // Reached only when the checks are off; with them on, a None location has already raised
  // AssertionError.
  if (loc == Py_None) {
    if (!Log(self, "None loc passed to GetNestFacts()")) return nullptr;
    Py_RETURN_NONE;
  }
  Ref entry_ref = GetPerFile(self, loc, true);
  PerFileEntryObject* entry = entry_ref ? AsEntry(entry_ref.get()) : nullptr;
  if (!entry) return nullptr;
  // The secondary files are part of the cache key, so merged and unmerged answers stay apart. For
  // a file without secondary files both forms give the key (loc, scope, ()) and share one entry.
  Ref secondary = merge_secondary ? Ref::steal(VT(self)->GetSecondaryFiles(self, loc)) : Ref::steal(PyTuple_New(0));
  Ref cache_key = secondary ? Triple(loc, scope_name, secondary.get()) : Ref();
  ScopeDependantCacheObject* merged = Merged(self);
  // Each step above leaves an empty Ref on failure and the next passes it on, so the one test of
  // `hit` covers the whole chain.
  Ref hit = cache_key ? Ref::steal(merged->vtab->LookupInCache(merged, cache_key.get())) : Ref();
  if (!hit) return nullptr;
  // A hit is a pair whose first item is the (record, triples) value stored at the end of this
  // function; None there is a miss. A scope known to have no record is still a hit: its value is
  // (None, triples), which is not None itself.
  PyObject* value =
      PyTuple_Check(hit.get()) && PyTuple_GET_SIZE(hit.get()) == 2 ? PyTuple_GET_ITEM(hit.get(), 0) : Py_None;
  if (value != Py_None) {
    PyObject* record = nullptr;
    PyObject* triples = nullptr;
    if (!kit::UnpackTuple(value, record, triples)) return nullptr;
    // A hit must report the scans still needed just as the first computation did, or a caller
    // collecting them would miss those of cached scopes.
    if (needs_scan_set != Py_None && PyObject_Size(triples) > 0 && !SetUpdate(needs_scan_set, triples)) return nullptr;
    if (record != Py_None) {
      if (!kit::ExpectType(record, gNestFactsType, "CNestFacts")) return nullptr;
      // The file time may have moved since the record was cached, so the shared record is brought
      // up to date in place; callers that got it earlier see the new time too.
      PyObject* t = PyFloat_FromDouble(entry->disk_mtime);
      if (!t) return nullptr;
      kit::Assign(AsNestFacts(record)->disk_mtime, t);
    }
    return Py_NewRef(record);
  }
  // Asked once and kept for the message at the end, so a scope computed while the logger is silent
  // costs no formatting.
  const int output = OutputOn(self);
  if (output < 0 || (output && !Log(self, "GetNestFacts(%r, %r): not in _fMergedInfoCache", loc, scope_name)))
    return nullptr;
  // `seen` collects every (location, scope) pair the answer depends on. It starts with the scope's
  // own, so that even an answer of None is dropped when this scope changes.
  Ref seen_pair = Pair(loc, scope_name);
  Ref seen = seen_pair ? SetOf(seen_pair.get()) : Ref();
  // With a caller's set, the gathering below writes straight into it; otherwise a private set is
  // used, because the triples are cached either way.
  Ref needs = needs_scan_set == Py_None ? Ref::steal(PySet_New(nullptr)) : Ref::borrow(needs_scan_set);
  if (!seen || !needs) return nullptr;
  Ref list = Ref::steal(VT(self)->GetInfoListToMerge(self, loc, scope_name, seen.get(), needs.get()));
  if (!list) return nullptr;
  const Py_ssize_t n_secondary = PyTuple_GET_SIZE(secondary.get());
  for (Py_ssize_t i = 0; i < n_secondary; ++i) {
    // The same `seen` and `needs` go to each secondary file, so its scopes become dependences of
    // the merged record and its missing scans are reported with the rest.
    Ref other = Ref::steal(
        VT(self)->GetInfoListToMerge(self, PyTuple_GET_ITEM(secondary.get(), i), scope_name, seen.get(), needs.get()));
    if (!other) return nullptr;
    if (other.get() == Py_None) continue;
    // When the primary file has no record, the first secondary list takes its place and the later
    // ones extend it. For example None, then [s1], None and [s2] give [s1, s2], with s1 as the
    // base of the merge.
    if (list.get() == Py_None) {
      list = other;
    } else if (!Ref::steal(PyObject_CallMethod(list.get(), "extend", "O", other.get()))) {
      return nullptr;
    }
  }
  Ref result;
  if (list.get() == Py_None) {
    if (!Log(self, "GetNestFacts(%r, %r): info_list is None\n  needs_scan_set = %r", loc, scope_name, needs.get()))
      return nullptr;
    // None is cached below like a record, so asking again for a scope without facts does not
    // repeat the gathering until one of the seen scopes changes.
    result = Ref::borrow(Py_None);
  } else {
    // A subclass may replace GetInfoListToMerge, so the shape is checked before the unchecked list
    // access below.
    if (!PyList_Check(list.get()) || PyList_GET_SIZE(list.get()) == 0) {
      PyErr_SetString(PyExc_TypeError, "the records to merge must be a non-empty list");
      return nullptr;
    }
    // The first record is the base of the merge and is always copied, even when alone. The cached
    // record has its disk_mtime rewritten on later hits, and without the copy that would write
    // into the source record of the cross-file data.
    Ref first = Ref::borrow(PyList_GET_ITEM(list.get(), 0));
    const bool alone = PyList_GET_SIZE(list.get()) == 1;
    Ref rest = alone ? Ref() : Ref::steal(PyList_GetSlice(list.get(), 1, PyList_GET_SIZE(list.get())));
    // A record of the class itself is copied without the method lookup (a subclass may override Copy).
    Ref copy = !alone && !rest ? Ref()
               : Py_IS_TYPE(first.get(), gNestFactsType)
                   ? Ref::steal(CopyNestFacts(AsNestFacts(first.get()), false, false))
                   : Ref::steal(PyObject_CallMethod(first.get(), "Copy", "OO", Py_False, Py_False));
    if (!copy || !kit::ExpectType(copy.get(), gNestFactsType, "CNestFacts")) return nullptr;
    // With nothing to merge into it the copy is the merge's answer.
    if (alone) {
      result = copy;
    } else {
      Ref empty = Ref::steal(PyList_New(0));
      result = empty ? Ref::steal(MergeNestFactsSeq(AsNestFacts(copy.get()), rest.get(), empty.get())) : Ref();
    }
    if (!result) return nullptr;
  }
  Ref frozen = Ref::steal(FrozenNeeds(needs.get()));
  Ref cached = frozen ? Pair(result.get(), frozen.get()) : Ref();
  if (!cached) return nullptr;
  // The cache keeps the record for reading: out of the collector's way when
  // nothing it holds can lead back to it (any later use from Python brings it back).
  if (UntrackRecord(result.get()) < 0) return nullptr;
  // Each needed scan must lie in a seen scope. If (a, f, scan) is needed but (a, f) is not in
  // `seen`, a change of that scope would leave the cached entry, and its outdated list of needed
  // scans, in place.
  if (Checks()) {
    bool covered = true;
    if (!kit::ForEach(needs.get(), [&](PyObject* triple) {
          Ref p = Pair(PyTuple_GET_ITEM(triple, 0), PyTuple_GET_ITEM(triple, 1));
          const int in = p ? PySet_Contains(seen.get(), p.get()) : -1;
          covered = covered && in > 0;
          return in >= 0;
        }))
      return nullptr;
    if (!covered) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
  }
  // Stored only once everything is built, so a failed merge leaves no entry. `seen` gives the
  // scopes whose change drops it.
  if (!Done(merged->vtab->AddToCache(merged, cache_key.get(), cached.get(), seen.get()))) return nullptr;
  if (output &&
      !Log(self, "GetNestFacts(%r, %r): returning merged_info\n  needs_scan_set = %r", loc, scope_name, needs.get()))
    return nullptr;
  return result.release();
}

namespace {

// --- Gathering ---------------------------------------------------------------------------------

// For _GetInfoListToMerge: reads the scope from the database, or asks for a primary scan.
bool ReadOrRequest(Self* self, PerFileEntryObject* entry, PyObject* loc, PyObject* scope, PyObject* seen,
                   PyObject* needs) {
  // The result tells only whether an error occurred, not whether anything was found. A pending
  // database read comes first and ends the work here; the caller looks at the records afterwards.
  const int read = StoreVT(self)->GetDatabaseReadNeeded(Store(self), loc, scope);
  if (read < 0) return false;
  if (read) {
    Ref names = Ref::steal(PyList_New(1));
    if (!names) return false;
    PyList_SET_ITEM(names.get(), 0, Py_NewRef(scope));
    return Done(StoreVT(self)->ReadRecordsFromDb(Store(self), reinterpret_cast<PyObject*>(entry), names.get()));
  }
  // Any record already held, serialized here or in the cross-file data below, means no scan has to
  // be requested. A negative count is an error and gives false.
  const Py_ssize_t stored = StoreVT(self)->GetRecordCountForScope(Store(self), loc, scope, true);
  if (stored != 0) return stored > 0;
  const FlagOption with_trimmed{0, {true}};
  const Py_ssize_t infos = CrossVT(self)->GetInfoCountForScope(Cross(self), loc, scope, &with_trimmed);
  if (infos != 0) return infos > 0;
  Ref primary = PrimaryScanName(self);
  if (!primary) return false;
  Ref done_text = Ref::borrow(entry->fScansDone);
  // fScansDone is a text in which the scan's name is looked up; any other type counts as not
  // scanned.
  const int scanned = PyUnicode_Check(done_text.get()) ? PyUnicode_Contains(done_text.get(), primary.get()) : 0;
  if (scanned < 0) return false;
  if (!scanned) {
    const int present = IsPresent(entry);
    // A file that is neither in memory nor on disk gets no request, as there is nothing to scan;
    // that is not an error, so 0 gives true.
    if (present <= 0) return present == 0;
    return AddToNeedsScan(needs, loc, scope, primary.get(), seen);
  }
  const Py_ssize_t scope_len = PyUnicode_Check(scope) ? PyUnicode_GET_LENGTH(scope) : -1;
  // Once the primary scan is done, a named scope without records simply does not exist. Only the
  // module scope, whose name is empty, has to be there, so the rest of the function is for it
  // alone.
  if (scope_len != 0) return true;
  const int primary_done = entry->vtab->IsPrimaryScanDone(entry);
  if (primary_done <= 0) return primary_done == 0;
  const int present = IsPresent(entry);
  if (present <= 0) return present == 0;
  RetrackScopeNames(entry);  // handed to the log
  Ref names = Ref::borrow(entry->all_db_scope_names);
  // The missing module scope is logged and the primary scan asked for again, though it is marked
  // as done, so that the file's facts can be recovered.
  return Critical("GetNestFacts(%r, %r): top level module scope not read when primary scan is done", loc, scope) &&
         Critical("  scans_done = %r", done_text.get()) && Critical("  all_db_scope_names = %r", names.get()) &&
         AddToNeedsScan(needs, loc, scope, primary.get(), seen);
}

}  // namespace

PyObject* GetInfoListToMergeImpl(Self* self, PyObject* loc, PyObject* scope, PyObject* seen, PyObject* needs) {
  if (!ExpectSet(seen, "all_scopes_seen") || !ExpectSet(needs, "needs_scan_set") || !Ready(self)) return nullptr;
  Ref entry_ref = GetPerFile(self, loc, true);
  PerFileEntryObject* entry = entry_ref ? AsEntry(entry_ref.get()) : nullptr;
  if (!entry) return nullptr;
  // A delete of the file's rows that the database refused is asked again first.
  if (entry->clear_db && !Done(VT(self)->WritePerFileToDatabase(self, entry_ref.get()))) return nullptr;
  // Must come before the scope's records are collected below, since it may load them from the
  // database.
  if (!ReadOrRequest(self, entry, loc, scope, seen, needs)) return nullptr;
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  Ref parked = NoParkedTransients(self)
                   ? Ref::borrow(Py_None)
                   : Ref::steal(CrossVT(self)->PopTrimmedTransientInfoDictForScope(Cross(self), loc, scope));
  if (!parked) return nullptr;
  // Popping takes the parked records out of their dict, so each is put back among the live ones,
  // key first, before the scope's dict is read. Without this they would be missing from the answer
  // and lost.
  if (parked.get() != Py_None && !kit::ForEach(parked.get(), [&](PyObject* key) {
        PyObject* info = PyObject_GetItem(parked.get(), key);
        Ref keep = Ref::steal(info);
        return info && cross::AddInfoKey(self->_fCrossFileData, key) &&
               cross::UpdateExistingSourceInfo(self->_fCrossFileData, key, info);
      }))
    return nullptr;
  Ref infos = Ref::steal(VT(self)->GetInfoDictForScope(self, loc, scope));
  if (!infos) return nullptr;
  if (infos.get() == Py_None) Py_RETURN_NONE;
  // The values are copied to a list because the loop below calls replaceable operations and Python
  // comparisons, which could change the dict while it is walked.
  Ref snapshot;
  if (PyDict_CheckExact(infos.get())) {
    snapshot = Ref::steal(PyDict_Values(infos.get()));
  } else {
    Ref values = Ref::steal(PyObject_CallMethod(infos.get(), "values", nullptr));
    snapshot = values ? Ref::steal(PySequence_List(values.get())) : Ref();
  }
  if (!snapshot) return nullptr;
  bool have_primary = false;
  Ref primary_record;
  // The scope's own pair, made once: a record scanned from the scope itself
  // (the usual case) adds it as its scanned pair.
  Ref own = Pair(loc, scope);
  if (!own) return nullptr;
  bool own_seen = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
    Ref info = Ref::borrow(PyList_GET_ITEM(snapshot.get(), i));
    if (!kit::ExpectType(info.get(), gNestFactsType, "CNestFacts")) return nullptr;
    NestFactsObject* nf = AsNestFacts(info.get());
    // A record marked as not existing adds neither facts nor a dependence.
    if (nf->does_not_exist) continue;
    NestFactsKeyObject* key = KeyOf(info.get());
    if (!key) return nullptr;
    Ref key_ref = Ref::borrow(reinterpret_cast<PyObject*>(key));
    // A record whose key awaits a scan is out of date: its scan is requested and the record left
    // out. Its scanned pair still enters `seen`, so the merged answer is dropped when that scope
    // changes. If it was the primary record, the whole answer becomes None.
    const int needs_scan = PySet_Contains(Cross(self)->_fAllNeedsScanInfoKeys, key_ref.get());
    if (needs_scan < 0) return nullptr;
    if (needs_scan) {
      if (!AddToNeedsScan(needs, key->scanned_loc, key->scanned_scope, key->scan_name, seen)) return nullptr;
      continue;
    }
    // Compared by identity for speed. Equal but distinct objects only cost a new pair, and the own
    // pair is then added again at the end, which a set ignores.
    const bool from_own = key->scanned_loc == loc && key->scanned_scope == scope;
    Ref scanned = from_own ? own : Pair(key->scanned_loc, key->scanned_scope);
    if (!scanned || PySet_Add(seen, scanned.get()) < 0) return nullptr;
    own_seen = own_seen || from_own;
    // The scopes the record itself was computed from are dependences of the merge as well.
    if (nf->scope_seen_dict != Py_None && !SetUpdate(seen, nf->scope_seen_dict)) return nullptr;
    const int is_primary = VT(self)->IsPrimaryKey(self, key_ref.get());
    if (is_primary < 0) return nullptr;
    // The primary record goes to the front because GetNestFacts takes the first as the base of the
    // merge: a walk over x, primary, y gives [primary, x, y].
    if (is_primary) {
      if (PyList_Insert(list.get(), 0, info.get()) < 0) return nullptr;
      have_primary = true;
      primary_record = info;
    } else if (PyList_Append(list.get(), info.get()) < 0) {
      return nullptr;
    }
  }
  const int no_needs_keys = NoNeedsScanKeysOf(self, loc);
  if (no_needs_keys < 0) return nullptr;
  // The loop above meets only keys that have a record. This query also finds keys describing the
  // scope that await a scan and have none yet; triples found twice fall together in the set.
  if (!no_needs_keys) {
    Ref scopes = SetOf(scope);
    const KeyQueryOptions query{1, {scopes ? scopes.get() : Py_None, Py_None}};
    Ref needs_keys = scopes ? Ref::steal(CrossVT(self)->GetForLocNeedsScanInfoKeys(Cross(self), loc, &query)) : Ref();
    if (!needs_keys || !kit::ForEach(needs_keys.get(), [&](PyObject* k) {
          if (!kit::ExpectType(k, gKeyType, "CNestFactsKey")) return false;
          NestFactsKeyObject* key = AsKey(k);
          return AddToNeedsScan(needs, key->scanned_loc, key->scanned_scope, key->scan_name, seen);
        }))
      return nullptr;
  }
  if (!own_seen && PySet_Add(seen, own.get()) < 0) return nullptr;
  // Records from other scopes are not given without the primary one, but `seen` and `needs` are
  // already filled, so the caller still learns which scans to run.
  if (!have_primary) Py_RETURN_NONE;
  // An instance scope also depends on the scope of its class, so a change of the class drops the
  // merged record of the instance.
  if (AsNestFacts(primary_record.get())->scope_kind == *gNamefacts.api.kInstanceKind) {
    Ref cls_scope = Ref::steal(gNamefacts.api.GetClassForInstanceName(scope));
    Ref cls_pair = cls_scope ? Pair(loc, cls_scope.get()) : Ref();
    if (!cls_pair || PySet_Add(seen, cls_pair.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* GetInfoDictForScopeImpl(Self* self, PyObject* loc, PyObject* scope) {
  if (!Ready(self)) return nullptr;
  Ref current = cross::GetInfoDictForScope(self->_fCrossFileData, loc, scope);
  if (!current) return nullptr;
  Ref records;
  // The serialized records are first asked for only when memory holds a dict to test them against.
  if (current.get() != Py_None) {
    records = Ref::steal(StoreVT(self)->GetRecordsForScope(Store(self), loc, scope, true));
    if (!records) return nullptr;
    // Past a record missing from the dict the rest are skipped; the walk
    // gives false only with an error set.
    bool all_in = true;
    if (!kit::ForEach(records.get(), [&](PyObject* r) {
          if (!all_in) return true;
          if (!kit::ExpectType(r, gSerializedRecordType, "_CSerializedRecord")) return false;
          const int in = PyDict_Contains(current.get(), reinterpret_cast<SerializedRecordObject*>(r)->key);
          all_in = in > 0;
          return in >= 0;
        }))
      return nullptr;
    if (all_in) return current.release();
  }
  records = Ref::steal(StoreVT(self)->GetRecordsForScope(Store(self), loc, scope, true));
  Ref entry_ref = records ? GetPerFile(self, loc, true) : Ref();
  PerFileEntryObject* entry = entry_ref ? AsEntry(entry_ref.get()) : nullptr;
  // A list no one else holds is walked as it is; any other is copied first.
  const bool own_list = records && PyList_CheckExact(records.get()) && Py_REFCNT(records.get()) == 1;
  Ref list = !entry ? Ref() : own_list ? records : Ref::steal(PySequence_List(records.get()));
  if (!list) return nullptr;
  // Outdated records are only gathered during the walk; they are taken out of the store after it.
  Ref failed;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    Ref record = Ref::borrow(PyList_GET_ITEM(list.get(), i));
    if (!kit::ExpectType(record.get(), gSerializedRecordType, "_CSerializedRecord")) return nullptr;
    auto* rec = reinterpret_cast<SerializedRecordObject*>(record.get());
    Ref key = Ref::borrow(rec->key);
    // A record without scopes seen has nothing to be checked against and stays valid.
    int valid = 1;
    if (rec->scopes_seen != Py_None &&
        (valid = entry->vtab->CheckScopesSeen(entry, rec->scopes_seen, kFileMtimeNotSpecified)) < 0)
      return nullptr;
    // The key is registered whether or not the record is valid, since an outdated one is marked
    // below as needing a scan.
    if (!cross::AddInfoKey(self->_fCrossFileData, key.get())) return nullptr;
    if (valid) {
      // Decoded as the entry rebuilds a record, so it keeps the scopes it was
      // computed from (its scopes seen).
      Ref info = Ref::steal(entry->vtab->CreateInfoFromSerializedRecord(entry, record.get()));
      if (!info) return nullptr;
      if (info.get() != Py_None &&
          !cross::UpdateExistingSourceInfo(self->_fCrossFileData, AsNestFacts(info.get())->key, info.get()))
        return nullptr;
      continue;
    }
    NestFactsKeyObject* k = AsKey(key.get());
    if (!Log(self, "_CheckScopesSeen failed for %r: %r", k->scanned_loc, k->scanned_scope)) return nullptr;
    if (!failed && !(failed = Ref::steal(PyList_New(0)))) return nullptr;
    if (PyList_Append(failed.get(), record.get()) < 0) return nullptr;
  }
  if (failed) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(failed.get()); ++i) {
      PyObject* key = reinterpret_cast<SerializedRecordObject*>(PyList_GET_ITEM(failed.get(), i))->key;
      Ref keep = Ref::borrow(key);
      // The outdated record leaves the store and its key is marked for scanning, so the next query
      // asks for a new scan instead of decoding the old record again.
      if (StoreVT(self)->RemoveRecordForKey(Store(self), key, false) < 0 ||
          !cross::AddNeedsScanInfoKey(self->_fCrossFileData, key))
        return nullptr;
    }
  }
  // Asked anew because the first answer may have been None or incomplete before the records were
  // decoded; it can still be None.
  return cross::GetInfoDictForScope(self->_fCrossFileData, loc, scope).release();
}

int IsPrimaryKeyImpl(Self* self, PyObject* key_obj) {
  if (!kit::ExpectType(key_obj, gKeyType, "CNestFactsKey")) return -1;
  NestFactsKeyObject* key = AsKey(key_obj);
  // A key is primary when the scope was scanned from itself by the first scan of fScanNames. One
  // scanned in (a, "") that describes (a, "C") is not. Each early return passes on both 0 and -1.
  int r = PyObject_RichCompareBool(key->scanned_scope, key->for_scope, Py_EQ);
  if (r <= 0) return r;
  if ((r = PyObject_RichCompareBool(key->scanned_loc, key->for_loc, Py_EQ)) <= 0) return r;
  Ref primary = PrimaryScanName(self);
  return primary ? PyObject_RichCompareBool(key->scan_name, primary.get(), Py_EQ) : -1;
}

PyObject* GetMultipleNestFactssImpl(Self* self, PyObject* loc, PyObject* seq, bool merge_secondary) {
  Ref entry = GetPerFile(self, loc, true);
  // The scopes that need it are read from the database in one go, so the GetNestFacts calls below
  // need not each read their own. `seq` is walked twice and so must be a sequence, not a one-time
  // iterator.
  Ref to_read = entry ? Ref::steal(PyList_New(0)) : Ref();
  if (!to_read || !kit::ForEach(seq, [&](PyObject* name) {
        const int needed = StoreVT(self)->GetDatabaseReadNeeded(Store(self), loc, name);
        return needed >= 0 && (!needed || PyList_Append(to_read.get(), name) == 0);
      }))
    return nullptr;
  if (PyList_GET_SIZE(to_read.get()) > 0 &&
      !Done(StoreVT(self)->ReadRecordsFromDb(Store(self), entry.get(), to_read.get())))
    return nullptr;
  Ref result = Ref::steal(PyList_New(0));
  if (!result || !kit::ForEach(seq, [&](PyObject* name) {
        // One item per name, in the order given, with None for a scope without facts. The scans
        // still needed are not passed on to the caller.
        const GetNestFactsOptions opt{1, {merge_secondary, Py_None}};
        Ref info = Ref::steal(VT(self)->GetNestFacts(self, loc, name, &opt));
        return info && PyList_Append(result.get(), info.get()) == 0;
      }))
    return nullptr;
  return result.release();
}

PyObject* GetAllScopeNamesImpl(Self* self, PyObject* loc, bool include_inst, bool include_secondary) {
  Ref entry_ref = GetPerFile(self, loc, true);
  PerFileEntryObject* entry = entry_ref ? AsEntry(entry_ref.get()) : nullptr;
  Ref own = entry ? Ref::steal(entry->vtab->GetAllScopeNames(entry)) : Ref();
  // A copy, so that adding the names of secondary files does not alter the set kept by the entry.
  Ref names = own ? Ref::steal(PySet_New(own.get())) : Ref();
  if (!names) return nullptr;
  if (include_secondary) {
    Ref secondary = Ref::steal(VT(self)->GetSecondaryFiles(self, loc));
    if (!secondary || !kit::ForEach(secondary.get(), [&](PyObject* other) {
          // Asked without their own secondary files, which keeps files that name each other from
          // recursing without end. Their instance scopes are left out too, even when
          // `include_inst` is true.
          Ref more = Ref::steal(VT(self)->GetAllScopeNames(self, other, false, false));
          return more && SetUpdate(names.get(), more.get());
        }))
      return nullptr;
  }
  if (include_inst) return names.release();
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result || !kit::ForEach(names.get(), [&](PyObject* name) {
        const int inst = gNamefacts.api.IsInstanceScope(name);
        if (inst < 0) return false;
        return inst == 1 || PySet_Add(result.get(), name) == 0;
      }))
    return nullptr;
  return result.release();
}

PyObject* GetSecondaryFilesImpl(Self* self, PyObject* primary_loc) {
  if (!PyDict_Check(self->fSecondaryFiles_)) return Ready(self) ? nullptr : nullptr;
  PyObject* memo = PyDict_GetItemWithError(self->fSecondaryFiles_, primary_loc);
  // A stored None counts as not yet known and is asked for again, while an empty tuple is a valid
  // answer.
  if (memo && memo != Py_None) return Py_NewRef(memo);
  // A null from the lookup means either absent or failed; only the error indicator tells them
  // apart.
  if (PyErr_Occurred()) return nullptr;
  Ref get = kit::ImportAttr<"singleton", "GetSingletons">();
  Ref singletons = get ? Ref::steal(PyObject_CallNoArgs(get.get())) : Ref();
  Ref mgr = singletons ? Attr<"fAnalysisMgr">(singletons.get()) : Ref();
  Ref factory = mgr ? Attr<"fAnalysisFactory">(mgr.get()) : Ref();
  Ref answer = factory ? CallMethod<"GetSecondaryLocations">(factory.get(), primary_loc) : Ref();
  // Made a tuple because GetNestFacts puts it in its cache key, which must be hashable, and reads
  // it with the unchecked tuple macros.
  Ref locs = answer ? (PyTuple_Check(answer.get()) ? answer : Ref::steal(PySequence_Tuple(answer.get()))) : Ref();
  if (!locs || PyDict_SetItem(self->fSecondaryFiles_, primary_loc, locs.get()) < 0) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(locs.get()); ++i) {
    // The reverse map is kept in step: if `a` has the secondary files (b, c), then `a` is added to
    // the entries of both b and c. The item access has to supply an entry for a location not met
    // before, or the call fails.
    Ref primaries = Ref::steal(PyObject_GetItem(self->_fReverseSecondaryFiles, PyTuple_GET_ITEM(locs.get(), i)));
    if (!primaries || !Ref::steal(PyObject_CallMethod(primaries.get(), "add", "O", primary_loc))) return nullptr;
  }
  return locs.release();
}

}  // namespace nestfacts
