// CInfoCacheImpl: the info cache of the system. This file makes the class
// (fields, table, methods of every source), builds and destroys it, follows
// the outside change events, keeps the per-file entries and answers a file's
// modification time; merged records, storing, signals, database writes,
// idle work and clearing live in the other sources of this folder.
#include <utility>

#include "duderuro/nestfacts/crosscalls.h"
#include "duderuro/nestfacts/infocacheimpl/infocacheimpl.h"
#include "duderuro/nestfacts/scopecache.h"
#include "embedded/kInfoCacheLogSource.h"

namespace nestfacts {
namespace {

using namespace ic;

// MakeInfoCacheImplClass fills this table before the class is made from it; instances are driven
// through it by the VT(self) calls.
InfoCacheImplVTable gVTable{};
PyObject* gLogClass = nullptr;  // the logger class of the info cache

// Returned by the time functions on failure. Callers test for a pending exception as well, since a
// double has no value set aside for errors.
constexpr double kTimeError = -2.0;

// A class constant read through the instance.
bool ClassCount(Self* self, const char* name, long& out) {
  // Reading through the instance lets a subclass give its own number. A value of -1 is accepted
  // unless an exception is pending, because PyLong_AsLong uses it for both.
  Ref v = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), name));
  if (!v) return false;
  out = PyLong_AsLong(v.get());
  return !(out == -1 && PyErr_Occurred());
}

// obj.attr = value for one of the object fields.
void Set(PyObject*& field, PyObject* value) { kit::Assign(field, value); }

// cls.class_connect_while_alive(signal, handler, alive).
template <kit::FixedString Module, kit::FixedString Cls>
bool ClassConnect(const char* signal, PyObject* handler, PyObject* alive) {
  // The class is looked up at the time of the call, so its module is imported when a cache is
  // built, not when this code is loaded.
  Ref klass = kit::ImportAttr<Module, Cls>();
  Ref r = klass
              ? Ref::steal(PyObject_CallMethod(klass.get(), "class_connect_while_alive", "sOO", signal, handler, alive))
              : Ref();
  return static_cast<bool>(r);
}

// --- Construction and destruction -------------------------------------------------------------

int Init(Self* self, PyObject* ana_mgr, PyObject* loc_cache) {
  // Builds the cache step by step and returns -1 at the first failure, with the later fields still
  // unset. The cross-file data and the store come before the outside connections, because the
  // handlers connected further down work on them.
  PyObject* me = reinterpret_cast<PyObject*>(self);
  Ref no_args = Ref::steal(PyTuple_New(0));
  if (!no_args || gInfoCacheType->tp_init(me, no_args.get(), nullptr) < 0) return -1;
  // None is a valid loc_cache; anything else must be a CSiteMemo or a subclass of it.
  if (loc_cache != Py_None && !PyObject_TypeCheck(loc_cache, gSiteMemo.siteMemo.type)) {
    kit::UnexpectedArgType(loc_cache, "loc_cache", "CSiteMemo");
    return -1;
  }
  Set(self->fLocCache, Py_NewRef(loc_cache));
  // The counts are read first, since they are arguments for the parts built below.
  // AddInfoCacheImplBody puts them on the class, so it has to run before a first instance is made.
  long max_read = 0, cross_trim = 0, store_trim = 0, merged_trim = 0;
  if (!ClassCount(self, "kMaxForAllScopeRead", max_read) || !ClassCount(self, "kCrossDataScopeTrimCount", cross_trim) ||
      !ClassCount(self, "kSerializeRecordScopeTrimCount", store_trim) ||
      !ClassCount(self, "kMergedInfoTrimCount", merged_trim))
    return -1;
  self->_fMaxForAllScopeRead = max_read;
  Ref cross = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(gCrossFileDataType), "Ol", me, cross_trim));
  if (!cross) return -1;
  Set(self->_fCrossFileData, cross.release());
  // The handler's name is the form Python gives a private method, __CB_NeedsScanKeysUpdated,
  // inside the class. Fetching it from the instance yields a bound method.
  Ref handler = Attr<"_CInfoCacheImpl__CB_NeedsScanKeysUpdated">(me);
  if (!handler || !Ref::steal(PyObject_CallMethod(self->_fCrossFileData, "connect", "sO", "needs-scan-keys-updated",
                                                  handler.get())))
    return -1;
  Ref store = Ref::steal(
      PyObject_CallFunction(reinterpret_cast<PyObject*>(gSerializedRecordStoreType), "Oll", me, store_trim, max_read));
  if (!store) return -1;
  Set(self->_fSerializedStore, store.release());
  Set(self->_fAnaMgr, Py_NewRef(ana_mgr));
  Ref get_singletons = kit::ImportAttr<"singleton", "GetSingletons">();
  Ref singletons = get_singletons ? Ref::steal(PyObject_CallNoArgs(get_singletons.get())) : Ref();
  Ref savable_mgr = singletons ? Attr<"fSavableMgr">(singletons.get()) : Ref();
  if (!savable_mgr) return -1;
  Set(self->fSavableMgr, savable_mgr.release());
  singletons = Ref::steal(PyObject_CallNoArgs(get_singletons.get()));
  Ref cache_mgr = singletons ? Attr<"fCacheMgr">(singletons.get()) : Ref();
  if (!cache_mgr) return -1;
  Set(self->fCacheMgr, cache_mgr.release());
  // The starting list has one item, while SetScanNames insists on two or more, so the first
  // accepted call differs from it and clears the cache.
  Ref names = Ref::steal(Py_BuildValue("[s]", ":unset"));
  // Each object in this chain is made only if the one before it was, so the single test of reverse
  // covers them all and no field is set from a partial group.
  Ref per_file = names ? Ref::steal(PyDict_New()) : Ref();
  Ref secondary = per_file ? Ref::steal(PyDict_New()) : Ref();
  Ref set_type = secondary ? Ref::borrow(reinterpret_cast<PyObject*>(&PySet_Type)) : Ref();
  // The map from secondary to primary files gives a new set for a missing key on item access.
  Ref defaultdict = set_type ? kit::ImportAttr<"collections", "defaultdict">() : Ref();
  Ref reverse = defaultdict ? Ref::steal(PyObject_CallOneArg(defaultdict.get(), set_type.get())) : Ref();
  if (!reverse) return -1;
  Set(self->fScanNames, names.release());
  Set(self->_fPerFileDict, per_file.release());
  Set(self->fSecondaryFiles_, secondary.release());
  Set(self->_fReverseSecondaryFiles, reverse.release());
  Ref merged = Ref::steal(NewScopeDependantCache("_fMergedInfoCache", static_cast<int>(merged_trim), true, true));
  if (!merged) return -1;
  Set(self->_fMergedInfoCache, merged.release());
  // None in these two fields means that no idle callback and no write timeout is pending;
  // DestroyImpl relies on this for the callback.
  Set(self->fIdleCallbackTag_, Py_NewRef(Py_None));
  Set(self->_fTimeoutForWriteToDatabase, Py_NewRef(Py_None));
  Ref serializer = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gSerializerType)));
  if (!serializer) return -1;
  Set(self->fInfoSerializer, serializer.release());
  // The logger class must exist by now; AddInfoCacheImplBody makes it while the module is being
  // set up.
  Ref log = Ref::steal(PyObject_CallFunction(gLogClass, "s", "InfoCache"));
  if (!log) return -1;
  Set(self->fLog, log.release());
  Ref analysis = Ref::steal(PyImport_ImportModule("duderuro.analysis"));
  Ref manager = analysis ? Ref::steal(PyImport_ImportModule("duderuro.manager")) : Ref();
  if (!manager) return -1;
  Ref scopes_changed = Attr<"_CInfoCacheImpl__CB_ScopesChanged">(me);
  if (!scopes_changed ||
      !ClassConnect<"duderuro.analysis", "CDuDeruroAnalysis">("scope-logicals-modified", scopes_changed.get(), me))
    return -1;
  Ref resolution = Attr<"_CInfoCacheImpl__CB_ImportResolutionChanged">(me);
  // The handler takes nothing beside self, so it is connected through NoArgCallback instead of
  // directly.
  Ref no_arg = resolution ? kit::ImportAttr<"viewtools.panelkit", "NoArgCallback">() : Ref();
  Ref wrapped = no_arg ? Ref::steal(PyObject_CallOneArg(no_arg.get(), resolution.get())) : Ref();
  if (!wrapped || !ClassConnect<"duderuro.manager", "CAnalysisFactory">("import-resolution-changed", wrapped.get(), me))
    return -1;
  Ref save_point = Attr<"_CInfoCacheImpl__CB_SavableSavePoint">(me);
  if (!save_point || !ClassConnect<"trelutils.savable", "CSavable">("save-point", save_point.get(), me)) return -1;
  Ref external = Attr<"_CInfoCacheImpl__CB_ExternalChanges">(me);
  if (!external || !Ref::steal(PyObject_CallMethod(self->fSavableMgr, "connect_while_alive", "sOO",
                                                   "external-files-changed", external.get(), me)))
    return -1;
  // The database comes from the analysis manager, so an ana_mgr without fFactVault makes the
  // construction fail.
  Ref db = Attr<"fFactVault">(ana_mgr);
  Ref db_changed = db ? Attr<"_CB_ExternalDatabaseChanged">(me) : Ref();
  if (!db_changed || !Ref::steal(PyObject_CallMethod(db.get(), "connect_while_alive", "sOO",
                                                     "external-db-contents-changed", db_changed.get(), me)))
    return -1;
  return 0;
}

// Takes the cache down in a fixed order: write what is left, remove the idle callback and the
// write timeout, then destroy the cross-file data, the store and the merged records. The write has
// to come first, because it needs the parts destroyed after it.
PyObject* DestroyImpl(Self* self) {
  // A cache whose construction failed part-way has nothing to write.
  if (!Ready(self)) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  const ObjectOption all{0, {Py_None}};
  // A failed write (a full disk, a file that cannot be written) is logged
  // once; the rest is taken down all the same, so no callback of the cache
  // stays pending.
  bool ok = false;
  {
    // Nothing is left to later writes.
    const FinalWrites final_writes;
    ok = Done(VT(self)->WriteToDatabase(self, &all));
  }
  // Ordinary exceptions from the write are logged and count as dealt with. KeyboardInterrupt and
  // SystemExit do not derive from Exception, so they are kept and raised again at the end.
  if (!ok && PyErr_ExceptionMatches(PyExc_Exception)) {
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    ok = LogWriteFailure(self, exc.get());
  }
  // The exception is taken off the thread state here, because the Python calls of the steps below
  // must not start with one pending.
  PyObject* failed = ok ? nullptr : PyErr_GetRaisedException();
  ForgetWriteFailure(self);
  // Starts afresh, so a failed write does not stop the steps below; from here on a failing step
  // makes the later ones be skipped.
  ok = true;
  if (self->fIdleCallbackTag_ != Py_None) {
    Ref remove = kit::ImportAttr<"viewtools.panelkit", "idle_remove">();
    ok = remove && Ref::steal(PyObject_CallOneArg(remove.get(), self->fIdleCallbackTag_));
    // The tag is reset only after a successful removal, so a failed one still shows the callback
    // as pending.
    if (ok) Set(self->fIdleCallbackTag_, Py_NewRef(Py_None));
  }
  ok = ok && Done(VT(self)->CancelWriteToDatabaseTimeout(self));
  for (PyObject* sub : {self->_fCrossFileData, self->_fSerializedStore}) {
    // Holds the part while its own destroy method runs.
    Ref keep = Ref::borrow(sub);
    ok = ok && CallMethod<"destroy">(keep.get());
  }
  // The merged-record cache's class-wide connections would keep it (and
  // every record it holds) alive after the info cache.
  Ref merged = Ref::borrow(self->_fMergedInfoCache);
  ok = ok && CallMethod<"destroy">(merged.get());
  // The kept exception is raised only if no step failed after it; otherwise the newer one stays
  // pending and the kept one is released.
  if (failed) {
    if (PyErr_Occurred()) {
      Py_DECREF(failed);
    } else {
      PyErr_SetRaisedException(failed);
    }
    return nullptr;
  }
  if (!ok) return nullptr;
  Py_RETURN_NONE;
}

// --- Outside events ---------------------------------------------------------------------------

PyObject* CBImportResolutionChangedImpl(Self* self) {
  // Both maps go together, since one is the reverse of the other and a half-cleared pair would
  // disagree. Until they are filled again, AddPrimaryFileToChangedDict finds an empty map and
  // widens nothing.
  if (PyDict_Check(self->fSecondaryFiles_)) PyDict_Clear(self->fSecondaryFiles_);
  if (PyDict_Check(self->_fReverseSecondaryFiles)) PyDict_Clear(self->_fReverseSecondaryFiles);
  Py_RETURN_NONE;
}

// Asks for new scans after an analysis reports changed scopes. If the analysis matches the very
// file state the entry holds, nothing is done. Otherwise the record of finished scans is reset,
// the keys scanned in those scopes are marked and the signal is sent. A file without an entry is
// ignored, and none is made for it.
PyObject* CBScopesChangedImpl(Self* self, PyObject* ana, PyObject* scopes) {
  if (!Ready(self)) return nullptr;
  Ref loc = Attr<"fLocation">(ana);
  if (!loc) return nullptr;
  Ref entry_ref = Ref::borrow(PyDict_GetItemWithError(self->_fPerFileDict, loc.get()));
  if (!entry_ref) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
  PerFileEntryObject* entry = AsEntry(entry_ref.get());
  if (!entry) return nullptr;
  Ref cache = Attr<"fLogicalCache">(ana);
  Ref matched = cache ? Attr<"fMatchedDiskMTime">(cache.get()) : Ref();
  Ref own = matched ? Ref::steal(PyFloat_FromDouble(entry->disk_mtime)) : Ref();
  const int same = own ? PyObject_RichCompareBool(matched.get(), own.get(), Py_EQ) : -1;
  if (same < 0) return nullptr;
  // Equal times prove equal contents only for a file on disk. The in-memory mark is the same
  // number after every edit, so such a file goes on to a new scan.
  if (same && entry->disk_mtime != kFileModifiedInMemoryMtime) Py_RETURN_NONE;
  Ref empty = Ref::steal(PyUnicode_FromString(""));
  if (!empty || !Done(entry->vtab->SetScansDone(entry, empty.get()))) return nullptr;
  Ref whole = Ref::steal(PySet_New(nullptr));
  // A wildcard among the scopes turns the request into one for the whole file; otherwise whole
  // stays empty and just the keys are asked for.
  const int all = whole ? PySequence_Contains(scopes, Wildcard()) : -1;
  if (all < 0 || (all && PySet_Add(whole.get(), loc.get()) < 0)) return nullptr;
  Ref keys = cross::GetScannedLocInfoKeys(self->_fCrossFileData, loc.get(), scopes);
  // The keys are marked here because EmitNeedsScanAdded sends the signal but leaves the cross-file
  // data as it is.
  if (!keys || !cross::AddNeedsScanInfoKeySet(self->_fCrossFileData, keys.get())) return nullptr;
  if (Checks()) {
    // With checks on, subtracting the set of marked keys must leave nothing; a key left over means
    // the marking has missed it.
    Ref missing = Ref::steal(PyNumber_Subtract(keys.get(), Cross(self)->_fAllNeedsScanInfoKeys));
    if (!missing) return nullptr;
    if (PyObject_Size(missing.get()) != 0) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
  }
  Ref priority = Ref::steal(PyLong_FromLong(1));
  return priority ? VT(self)->EmitNeedsScanAdded(self, keys.get(), whole.get(), priority.get()) : nullptr;
}

// Moves the entry's time when a document reaches or leaves its save point: to the last known disk
// time if it is unmodified, to the in-memory mark if it is not. Scans named by UpdateDiskMtime are
// then asked for one by one, not as a whole file.
PyObject* CBSavableSavePointImpl(Self* self, PyObject* savable, PyObject* not_modified) {
  if (!Ready(self)) return nullptr;
  Ref loc = Attr<"fLocation">(savable);
  Ref entry_ref = loc ? GetPerFile(self, loc.get(), false) : Ref();
  if (!entry_ref) return nullptr;
  if (entry_ref.get() == Py_None) Py_RETURN_NONE;
  PerFileEntryObject* entry = AsEntry(entry_ref.get());
  if (!entry) return nullptr;
  Ref read = CallMethod<"_GetInitialReadCompleted">(savable);
  const int completed = read ? PyObject_IsTrue(read.get()) : -1;
  // A document still being read for the first time is passed over, so its loading does not count
  // as an edit.
  if (completed <= 0) return completed < 0 ? nullptr : Py_NewRef(Py_None);
  const int on_disk = PyObject_IsTrue(not_modified);
  if (on_disk < 0) return nullptr;
  double mtime = kFileModifiedInMemoryMtime;
  if (on_disk) {
    Ref t = CallMethod<"_GetLastKnownModTime">(savable);
    if (!t || !kit::Convert<double>::FromPy(t.get(), mtime)) return nullptr;
  }
  // Ends early when the time stays the same, as for a second signal about a file that is already
  // marked as modified in memory.
  if (entry->disk_mtime == mtime) Py_RETURN_NONE;
  // Rows not read so far are fetched while the entry still has its disk time; after the update it
  // carries the in-memory mark, under which the database is not the source.
  if (mtime == kFileModifiedInMemoryMtime && !Done(StoreVT(self)->ReadUnreadRecordsFromDb(Store(self), entry->loc)))
    return nullptr;
  Ref keys = Ref::steal(PySet_New(nullptr));
  if (!keys || !Done(entry->vtab->UpdateDiskMtime(entry, mtime, keys.get()))) return nullptr;
  if (PySet_GET_SIZE(keys.get()) == 0) Py_RETURN_NONE;
  Ref whole = Ref::steal(PySet_New(nullptr));
  return whole ? VT(self)->EmitNeedsScanAdded(self, keys.get(), whole.get(), Py_None) : nullptr;
}

// Works in two passes: the first picks the changed files that have an entry, the second moves
// their times and gathers the scans to repeat. If no changed file is known, it returns without a
// signal.
PyObject* CBExternalChangesImpl(Self* self, PyObject*, PyObject* locs_changed) {
  if (!Ready(self)) return nullptr;
  Ref known = Ref::steal(PySet_New(nullptr));
  if (!known || !kit::ForEach(locs_changed, [&](PyObject* loc) {
        const int has = PyDict_Contains(self->_fPerFileDict, loc);
        return has >= 0 && (!has || PySet_Add(known.get(), loc) == 0);
      }))
    return nullptr;
  if (PySet_GET_SIZE(known.get()) == 0) Py_RETURN_NONE;
  Ref keys = Ref::steal(PySet_New(nullptr));
  // The loop runs over known, a set of this call's own, so changes to the per-file dict cannot
  // disturb it. The whole set also goes into the signal, including files whose time stays as it
  // is.
  if (!keys || !kit::ForEach(known.get(), [&](PyObject* loc) {
        Ref entry_ref = Ref::borrow(PyDict_GetItemWithError(self->_fPerFileDict, loc));
        if (!entry_ref) return false;
        PerFileEntryObject* entry = AsEntry(entry_ref.get());
        if (!entry) return false;
        // For a file edited in memory the entry describes the buffer, so a new time on disk does
        // not replace the mark.
        if (entry->disk_mtime == kFileModifiedInMemoryMtime) return true;
        Ref value = Ref::steal(PyObject_GetItem(locs_changed, loc));
        // Item 1 of the value stored for a location is its new time.
        Ref second = value ? Ref::steal(PySequence_GetItem(value.get(), 1)) : Ref();
        double mtime = 0.0;
        if (!second || !kit::Convert<double>::FromPy(second.get(), mtime)) return false;
        // A negative time is read as a missing file. An entry at 120.0 that is told 120.0 is left
        // alone, one told 125.0 is updated, and one told -1 gets the does-not-exist mark.
        if (mtime < 0) mtime = kFileDoesNotExistMtime;
        if (mtime != kFileDoesNotExistMtime && mtime == entry->disk_mtime) return true;
        return Done(entry->vtab->UpdateDiskMtime(entry, mtime, keys.get()));
      }))
    return nullptr;
  Ref priority = Ref::steal(PyLong_FromLong(2));
  return priority ? VT(self)->EmitNeedsScanAdded(self, keys.get(), known.get(), priority.get()) : nullptr;
}

// Groups keys by the file and scope their records describe, not by the place that was scanned.
// None counts as an empty set.
bool AddKeyScopes(PyObject* changed, PyObject* keys) {
  if (keys == Py_None) return true;
  return kit::ForEach(keys, [&](PyObject* key) {
    if (!kit::ExpectType(key, gKeyType, "CNestFactsKey")) return false;
    return AddToChangedDict(changed, AsKey(key)->for_loc, AsKey(key)->for_scope);
  });
}

// Merged records are built from single records whose need for a scan matters, so a key that starts
// or stops needing one makes the merged record of its scope stale. Added and removed keys are
// therefore treated alike and their scopes are dropped from the merged cache.
PyObject* CBNeedsScanKeysUpdatedImpl(Self* self, PyObject*, PyObject* added_set, PyObject* removed_set) {
  for (PyObject* s : {added_set, removed_set}) {
    if (s != Py_None && !PyAnySet_Check(s) && !kit::ExpectType(s, &PySet_Type, "set")) return nullptr;
  }
  if (!Ready(self)) return nullptr;
  Ref changed = Ref::steal(PyDict_New());
  if (!changed || !AddKeyScopes(changed.get(), added_set) || !AddKeyScopes(changed.get(), removed_set)) return nullptr;
  ScopeDependantCacheObject* merged = Merged(self);
  return merged->vtab->InvalidateScopesInChangedDict(merged, changed.get(), Py_None);
}

// This is the live dict, not a copy: what the caller changes in it changes the cache.
PyObject* DbgGetPerFileDictImpl(Self* self) { return Py_NewRef(self->_fPerFileDict); }
PyObject* DbgGetCrossFileDataImpl(Self* self) { return Py_NewRef(self->_fCrossFileData); }

// --- Per-file entries ---------------------------------------------------------------------------

PyObject* MaybeDiscardPerFileImpl(Self* self, PyObject* loc) {
  // Drops the entry only when nothing rests on it: no pending delete, no scan under way with
  // stored names, no scope in the store and no key in the cross-file data. The tests end the call
  // at the first reason to keep it, and None is returned either way.
  if (!Ready(self)) return nullptr;
  Ref entry_ref = GetPerFile(self, loc, false);
  if (!entry_ref || entry_ref.get() == Py_None) return entry_ref.release();
  PerFileEntryObject* entry = AsEntry(entry_ref.get());
  if (!entry) return nullptr;
  // The entry carries the flag that keeps GetPerFile from reading the file's rows back, so it must
  // stay until the delete is done.
  if (entry->clear_db) Py_RETURN_NONE;
  // A file whose scan has stored part of its scopes and goes on keeps its
  // entry: made again at the scan's next store, it would read every name
  // stored so far once more.
  const int primary_done = entry->vtab->IsPrimaryScanDone(entry);
  if (primary_done < 0) return nullptr;
  // A finished primary scan counts as 0 stored names here and lets the later tests decide; only an
  // unfinished one with names in the database keeps the entry.
  const Py_ssize_t stored = primary_done ? 0 : PyObject_Size(entry->all_db_scope_names);
  if (stored != 0) return stored < 0 ? nullptr : Py_NewRef(Py_None);
  Ref scopes = Ref::steal(StoreVT(self)->GetScopesForLoc(Store(self), loc, true));
  const Py_ssize_t held = scopes ? PyObject_Size(scopes.get()) : -1;
  if (held != 0) return held < 0 ? nullptr : Py_NewRef(Py_None);
  const FlagOption with_trimmed{0, {true}};
  const Py_ssize_t infos = CrossVT(self)->GetInfoCountForScope(Cross(self), loc, Wildcard(), &with_trimmed);
  if (infos != 0) return infos < 0 ? nullptr : Py_NewRef(Py_None);
  if (PyDict_DelItem(self->_fPerFileDict, loc) < 0) return nullptr;
  Ref list = Ref::steal(PyList_New(1));
  if (!list) return nullptr;
  PyList_SET_ITEM(list.get(), 0, Py_NewRef(loc));
  // The counterpart of AddFileLocToWatch in GetPerFile; without it the file would stay watched
  // with no entry to update.
  return CallMethod<"RemoveFileLocsToWatch">(self->fSavableMgr, list.get()).release();
}

// For _GetPerFile: reads the file's scope names and scans done from the database again.
bool ReadDatabaseFacts(Self* self, PerFileEntryObject* entry) {
  // Cleared before the reads, so a change noted while they run stays set and leads to another read
  // at the next GetPerFile.
  entry->fDatabaseChanged = false;
  Ref db = Attr<"fFactVault">(self->_fAnaMgr);
  Ref primary = db ? PrimaryScanName(self) : Ref();
  Ref mtime = primary ? Ref::steal(PyFloat_FromDouble(entry->disk_mtime)) : Ref();
  // The names are asked for together with the entry's time, which ties the answer to the file
  // state the entry stands for.
  Ref read = mtime ? CallMethod<"ReadScopeNames">(db.get(), entry->loc, primary.get(), mtime.get()) : Ref();
  Ref names = read ? Ref::steal(PySet_New(read.get())) : Ref();
  if (!names) return false;
  // The entry and the local variable share one set object.
  kit::Assign(entry->all_db_scope_names, Py_NewRef(names.get()));
  SettleScopeNames(entry);
  Ref scans_done;
  if (PySet_GET_SIZE(names.get()) == 0) {
    scans_done = Ref::steal(PyUnicode_FromString(""));
  } else {
    Ref query = Ref::steal(PyDict_New());
    // GetScansDone takes a dict from file to time, so the one file is asked for as {loc: mtime}
    // and its answer is picked out of the returned dict, with a default if the file is not in it.
    if (!query || PyDict_SetItem(query.get(), entry->loc, mtime.get()) < 0) return false;
    Ref answer = CallMethod<"GetScansDone">(db.get(), query.get());
    if (!answer) return false;
    scans_done = Ref::steal(PyObject_CallMethod(answer.get(), "get", "Os", entry->loc, ""));
    if (!scans_done) return false;
    // The value comes from outside, so its type is tested before it is put into the entry.
    if (!kit::ExpectType(scans_done.get(), &PyUnicode_Type, "str")) return false;
  }
  if (!Done(entry->vtab->SetScansDone(entry, scans_done.get()))) return false;
  if (PySet_GET_SIZE(names.get()) != 0) {
    const int primary_done = entry->vtab->IsPrimaryScanDone(entry);
    if (primary_done < 0) return false;
    // The switch is read from the module at each call, so it can be turned on while the program
    // runs.
    Ref verify = primary_done ? Attr<"kVerifyScopesWritten">(gModule) : Ref();
    const int on = verify ? PyObject_IsTrue(verify.get()) : 0;
    if (on < 0) return false;
    if (on && !Done(StoreVT(self)->DbgCheckAllScopeNames(Store(self), entry->loc, entry->disk_mtime, true)))
      return false;
    // Once the primary scan is done, the module scope must be among the names. Before that it may
    // be absent, and the 1 skips the test.
    const int has_module = primary_done ? PySet_Contains(names.get(), ModuleScope()) : 1;
    if (has_module < 0) return false;
    if (!has_module) {
      // Keeps the old value for the log lines, which run Python code in between.
      Ref keep_done = Ref::borrow(entry->fScansDone);
      RetrackScopeNames(entry);  // handed to the log
      if (!Critical("_GetPerFile(%r): no top level module scope in all_db_scope_names", entry->loc) ||
          !Critical("  all_db_scope_names = %r", names.get()) || !Critical("  fScansDone = %r", keep_done.get()))
        return false;
      // Names without the module scope cannot come from a complete scan, so the finished scans are
      // reset instead of being believed; the names themselves stay.
      Ref empty = Ref::steal(PyUnicode_FromString(""));
      if (!empty || !Done(entry->vtab->SetScansDone(entry, empty.get()))) return false;
    }
  }
  // Cleared after the last SetScansDone call, so a value that has just come from the database is
  // not taken for one to write back.
  entry->fScansDoneNeedsToBeWritten = false;
  return true;
}

// Finds a file's entry or, with create, makes one, and answers None if there is none and none is
// wanted. It is also the place where database facts are brought up to date, so callers should take
// the entry from here and not from the dict when those facts matter.
PyObject* GetPerFileImpl(Self* self, PyObject* loc, bool create) {
  if (!Ready(self)) return nullptr;
  Ref entry_ref = Ref::borrow(PyDict_GetItemWithError(self->_fPerFileDict, loc));
  bool is_new = false;
  if (!entry_ref) {
    if (PyErr_Occurred()) return nullptr;
    if (!create) Py_RETURN_NONE;
    // The time is found first, because the entry is built with it and it decides below whether the
    // database can be read.
    const double mtime = VT(self)->GetDiskMTime(self, loc);
    if (mtime == kTimeError && PyErr_Occurred()) return nullptr;
    entry_ref = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(gPerFileEntryType), "OOd",
                                                 reinterpret_cast<PyObject*>(self), loc, mtime));
    if (!entry_ref || !AsEntry(entry_ref.get()) || PyDict_SetItem(self->_fPerFileDict, loc, entry_ref.get()) < 0)
      return nullptr;
    // The file is watched from its first entry on, so external changes reach
    // CBExternalChangesImpl; MaybeDiscardPerFile ends the watch.
    if (!CallMethod<"AddFileLocToWatch">(self->fSavableMgr, loc)) return nullptr;
    is_new = true;
  }
  // The database is read for a new entry or after its change flag was set, and only for a time
  // that ValidOnDiskMtime accepts. An existing entry without the flag is returned as it is.
  PerFileEntryObject* entry = AsEntry(entry_ref.get());
  if (!entry) return nullptr;
  // While a delete of the file's rows is pending nothing is read back.
  if (!entry->clear_db && ValidOnDiskMtime(entry->disk_mtime, true) && (is_new || entry->fDatabaseChanged) &&
      !ReadDatabaseFacts(self, entry))
    return nullptr;
  return entry_ref.release();
}

}  // namespace

PyObject* InfoCachePerFile(PyObject* info_cache, PyObject* loc, bool create) {
  // The test is for the exact class, where the table can be called directly. A subclass goes
  // through the method name instead, so an override written in Python is used.
  if (Py_IS_TYPE(info_cache, gInfoCacheImplType)) {
    auto* cache = reinterpret_cast<Self*>(info_cache);
    return VT(cache)->GetPerFile(cache, loc, create);
  }
  return CallMethod<"_GetPerFile">(info_cache, loc, create ? Py_True : Py_False).release();
}

namespace {

// --- Times and scan names ----------------------------------------------------------------------

double GetDiskMTimeImpl(Self* self, PyObject* loc) {
  // Asks the sources in order of closeness: an open buffer, then the state of a location inspected
  // asynchronously, then the savable manager. An unsaved buffer gives the in-memory mark, since
  // the text on disk is not what will be scanned.
  Ref buffer = CallMethod<"DoesCacheBufferExist">(self->fCacheMgr, loc, Py_True);
  if (!buffer) return kTimeError;
  double t = 0.0;
  if (buffer.get() != Py_None) {
    Ref modified = CallMethod<"IsModified">(buffer.get());
    const int is_modified = modified ? PyObject_IsTrue(modified.get()) : -1;
    if (is_modified < 0) return kTimeError;
    if (is_modified) return kFileModifiedInMemoryMtime;
    // For an unmodified buffer the time it was last known to have is used as it is, without the
    // change of 0 made at the end.
    Ref known = CallMethod<"_GetLastKnownModTime">(buffer.get());
    if (!known || !kit::Convert<double>::FromPy(known.get(), t)) return kTimeError;
    return t;
  }
  Ref is_async_fn = kit::ImportAttr<"trelbase.location", "IsAsyncInspectLocation">();
  Ref is_async = is_async_fn ? Ref::steal(PyObject_CallOneArg(is_async_fn.get(), loc)) : Ref();
  const int async = is_async ? PyObject_IsTrue(is_async.get()) : -1;
  if (async < 0) return kTimeError;
  if (async) {
    // An inspect time equal to 0 means no inspection has been made so far, so the file gets the
    // waiting mark instead of being taken for a missing one.
    Ref inspect = Attr<"fInspectTime">(loc);
    Ref zero = inspect ? Ref::steal(PyLong_FromLong(0)) : Ref();
    const int waiting = zero ? PyObject_RichCompareBool(inspect.get(), zero.get(), Py_EQ) : -1;
    if (waiting < 0) return kTimeError;
    if (waiting) return kFileWaitingForInspectMtime;
  }
  Ref list = Ref::steal(PyList_New(1));
  if (!list) return kTimeError;
  PyList_SET_ITEM(list.get(), 0, Py_NewRef(loc));
  // GetLastModTimes takes a list and returns times in step with it, hence the list of one and the
  // first item of the answer.
  Ref times = CallMethod<"GetLastModTimes">(self->fSavableMgr, list.get(), Py_True);
  Ref first = times ? Ref::steal(PySequence_GetItem(times.get(), 0)) : Ref();
  if (!first || !kit::Convert<double>::FromPy(first.get(), t)) return kTimeError;
  // A time of 0 becomes the does-not-exist mark, while 1500.5 is returned unchanged.
  return t == 0 ? kFileDoesNotExistMtime : t;
}

// Prefers the time held in the entry, which is the one its records belong to and may be older than
// the file on disk. Without an entry the current time is asked for, or None is given if
// read_if_needed is false. No entry is made by asking.
PyObject* GetDiskModTimeUsedImpl(Self* self, PyObject* loc, const FlagOption* read_if_needed) {
  Ref entry_ref = GetPerFile(self, loc, false);
  if (!entry_ref) return nullptr;
  if (entry_ref.get() != Py_None) {
    PerFileEntryObject* entry = AsEntry(entry_ref.get());
    return entry ? PyFloat_FromDouble(entry->disk_mtime) : nullptr;
  }
  if (!kit::OptionalOr<0>(read_if_needed, true)) Py_RETURN_NONE;
  const double t = VT(self)->GetDiskMTime(self, loc);
  if (t == kTimeError && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(t);
}

PyObject* SetScanNamesImpl(Self* self, PyObject* scan_names) {
  // The copy keeps the cache's names apart from the caller's sequence and also takes a tuple or an
  // iterator.
  Ref names = Ref::steal(PySequence_List(scan_names));
  if (!names) return nullptr;
  if (PyList_GET_SIZE(names.get()) < 2) {
    PyErr_SetString(PyExc_ValueError, "scan names sequence must have 2+ item");
    return nullptr;
  }
  // Lists are compared in order, so the same names in another order count as a change and clear
  // the cache.
  const int same = PyObject_RichCompareBool(names.get(), self->fScanNames, Py_EQ);
  if (same < 0) return nullptr;
  if (same) Py_RETURN_NONE;
  // The new names are in place before Clear runs, so code it calls meets the new list.
  Set(self->fScanNames, names.release());
  return VT(self)->Clear(self);
}

// --- The operation rows ----------------------------------------------------------------------------

struct GetDiskMTimeOp : BaseOp<"GetDiskMTime", &InfoCacheVTable::GetDiskMTime, GetDiskMTimeImpl, "loc"> {
  // The slot returns a double, so a failure cannot be a null pointer; this value tells the row
  // which result may mean an exception.
  static constexpr double kError = kTimeError;
};
using GetDiskModTimeUsedOp = BaseOp<"GetDiskModTimeUsed", &InfoCacheVTable::GetDiskModTimeUsed, GetDiskModTimeUsedImpl,
                                    "loc", "read_if_needed=True">;
using DestroyOp = kit::Op<"_destroy_impl", &ImplVT::_destroy_impl, DestroyImpl>;
using ImportResolutionOp = kit::Op<"_CInfoCacheImpl__CB_ImportResolutionChanged", &ImplVT::CB_ImportResolutionChanged_,
                                   CBImportResolutionChangedImpl>;
using ScopesChangedOp =
    kit::Op<"_CInfoCacheImpl__CB_ScopesChanged", &ImplVT::CB_ScopesChanged_, CBScopesChangedImpl, "ana", "scopes">;
using SavePointOp = kit::Op<"_CInfoCacheImpl__CB_SavableSavePoint", &ImplVT::CB_SavableSavePoint_,
                            CBSavableSavePointImpl, "savable", "not_modified">;
using ExternalChangesOp = kit::Op<"_CInfoCacheImpl__CB_ExternalChanges", &ImplVT::CB_ExternalChanges_,
                                  CBExternalChangesImpl, "s_mgr", "locs_changed">;
using NeedsScanKeysOp = kit::Op<"_CInfoCacheImpl__CB_NeedsScanKeysUpdated", &ImplVT::CB_NeedsScanKeysUpdated_,
                                CBNeedsScanKeysUpdatedImpl, "cross_data", "added_set", "removed_set">;
using PerFileDictOp = kit::Op<"_DbgGetPerFileDict", &ImplVT::DbgGetPerFileDict, DbgGetPerFileDictImpl>;
using CrossFileDataOp = kit::Op<"_DbgGetCrossFileData", &ImplVT::DbgGetCrossFileData, DbgGetCrossFileDataImpl>;
using MaybeDiscardOp = kit::Op<"MaybeDiscardPerFile", &ImplVT::MaybeDiscardPerFile, MaybeDiscardPerFileImpl, "loc">;
using GetPerFileOp = kit::Op<"_GetPerFile", &ImplVT::GetPerFile, GetPerFileImpl, "loc", "create">;
using SetScanNamesOp = kit::Op<"SetScanNames", &ImplVT::SetScanNames, SetScanNamesImpl, "scan_names">;

// Merged records and scopes (merged.cpp).

using SetOrNone = kit::ArgClass<3, &kSetType, kit::Match::Subclass>;

// Ties a Python name, a table slot, a function and its parameters together, with defaults written
// in the parameter text. SetOrNone tests argument 3, counted from 0, which is needs_scan_set.
struct GetNestFactsOp : BaseOp<"GetNestFacts", &InfoCacheVTable::GetNestFacts, GetNestFactsImpl, "loc", "scope_name",
                               "merge_secondary=True", "needs_scan_set=None">,
                        kit::ArgClasses<SetOrNone> {
  static constexpr const char* kDoc =
      " Get nest facts; reads from database if needed.  Returns merged info\n"
      "    from primary info and any derived info's iff primary info exists. ";
};
// Arguments 2 and 3 are both tested as sets, all_scopes_seen and needs_scan_set.
struct GetInfoListToMergeOp : kit::Op<"_GetInfoListToMerge", &ImplVT::GetInfoListToMerge, GetInfoListToMergeImpl, "loc",
                                      "scope", "all_scopes_seen", "needs_scan_set">,
                              kit::ArgClasses<kit::ArgClass<2, &kSetType, kit::Match::Subclass>, SetOrNone> {};
using GetInfoDictForScopeOp =
    kit::Doc<kit::Op<"_GetInfoDictForScope", &ImplVT::GetInfoDictForScope, GetInfoDictForScopeImpl, "loc", "scope">,
             " Get the dict of info instances for scope. ">;
struct IsPrimaryKeyOp : kit::Op<"_IsPrimaryKey", &ImplVT::IsPrimaryKey, IsPrimaryKeyImpl, "key"> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = " Returns if key is a primary key ";
};
using GetMultipleOp = kit::Doc<kit::Op<"GetMultipleNestFactss", &ImplVT::GetMultipleNestFactss,
                                       GetMultipleNestFactssImpl, "loc", "scope_name_seq", "merge_secondary=True">,
                               " Returns list of info instances for each scope name.  Return items\n"
                               "    can be None.  Calls GetNestFacts for each but optimizes db calls & cache\n"
                               "    management. ">;
using GetAllScopeNamesOp =
    kit::Doc<kit::Op<"GetAllScopeNames", &ImplVT::GetAllScopeNames, GetAllScopeNamesImpl, "loc",
                     "include_inst_scopes=False", "include_secondary_files=False">,
             " Get all scopes in file.  Will include instance scopes if\n    include_inst_scopes is true. ">;
using GetSecondaryFilesOp =
    kit::Doc<kit::Op<"_GetSecondaryFiles", &ImplVT::GetSecondaryFiles, GetSecondaryFilesImpl, "primary_loc">,
             " Return sequence of secondary file locations after updating \n    caches as needed. ">;

// Signals and storing (events.cpp).

using AddNestFactsOp = NestFactsFirst<
    BaseOp<"AddNestFacts", &InfoCacheVTable::AddNestFacts, AddNestFactsImpl, "scope_info", "allow_write=False">>;
using AddListOp = BaseOp<"AddNestFactsListForSingleScan", &InfoCacheVTable::AddNestFactsListForSingleScan,
                         AddNestFactsListForSingleScanImpl, "scanned_loc", "scanned_scope", "scan_name",
                         "scope_info_list", "allow_write=False">;
using FinishedWithScansOp = BaseOp<"FinishedWithScans", &InfoCacheVTable::FinishedWithScans, FinishedWithScansImpl,
                                   "loc", "scope_name", "scan_name">;
using AddPrimaryFileOp = kit::Op<"_AddPrimaryFileToChangedDict", &ImplVT::AddPrimaryFileToChangedDict,
                                 AddPrimaryFileToChangedDictImpl, "changed">;
using EmitScopesModifiedOp =
    DictFirst<kit::Op<"_EmitScopesModified", &ImplVT::EmitScopesModified, EmitScopesModifiedImpl, "info_changed_dict",
                      "incomplete_changed_dict=None">>;
template <class Row, std::size_t I>
using SetAt = kit::TypedParam<Row, I, &kSetType>;
// dep_keys is tested through SetAt, while needs_scan has None as its default and goes through
// ArgClass; the function itself then accepts None and makes a set.
struct AddDepKeysOp : SetAt<kit::Op<"_AddDepKeysToNeedsScan", &ImplVT::AddDepKeysToNeedsScan, AddDepKeysToNeedsScanImpl,
                                    "dep_keys", "needs_scan=None", "priority=None", "emit_needs_scan_added=True">,
                            0>,
                      kit::ArgClasses<kit::ArgClass<1, &kSetType, kit::Match::Subclass>> {
  static constexpr const char* kDoc =
      " Invalidate scans in the keys_dict.  The keys_dict maps locations\n"
      "    to sets of record keys.  Emits the needs-scans-added signal if the emit...\n"
      "    arg is true.  Adds the needs_scan set if one is passed -- the last\n"
      "    two args allow this to be called multiple times to add to the set\n"
      "    and then emit called. ";
};
using EmitNeedsScanAddedOp =
    kit::Doc<SetAt<SetAt<kit::Op<"_EmitNeedsScanAdded", &ImplVT::EmitNeedsScanAdded, EmitNeedsScanAddedImpl,
                                 "scan_key_set", "whole_files_set", "priority=None">,
                         0>,
                   1>,
             " Emit needs-scan-added with entries for all keys in scan_key_set and\n"
             "    for entire file scans for all locations in whole_files ">;
using MaybeInvalidateOp = kit::Doc<kit::Op<"_MaybeInvalidateDependantScans", &ImplVT::MaybeInvalidateDependantScans,
                                           MaybeInvalidateDependantScansImpl, "added_info", "dep_keys", "needs_scan">,
                                   " Possibly invalidate scans in the dep_keys_dict.  Scans for scopes that\n"
                                   "    the added_info depends on aren't invalidated ">;

// The database (database.cpp).

using WriteToDatabaseOp =
    BaseOp<"WriteToDatabase", &InfoCacheVTable::WriteToDatabase, WriteToDatabaseImpl, "loc_seq=None">;
using WritePerFileOp =
    kit::Op<"_WritePerFileToDatabase", &ImplVT::WritePerFileToDatabase, WritePerFileToDatabaseImpl, "per_file">;
using ScansDoneForFilesOp = kit::Op<"GetScansDoneForMultipleFiles", &ImplVT::GetScansDoneForMultipleFiles,
                                    GetScansDoneForMultipleFilesImpl, "loc_mtime_dict">;
// Argument 1, scan_name, is tested as a string before the function is called.
struct ChangeScansDoneOp : kit::Op<"ChangeScansDone", &ImplVT::ChangeScansDone, ChangeScansDoneImpl, "loc", "scan_name",
                                   "done", "mtime=None">,
                           kit::ArgClasses<kit::ArgClass<1, &kStrType>> {};
using GetAllImportsOp = kit::Op<"GetAllImports", &ImplVT::GetAllImports, GetAllImportsImpl, "loc_seq">;
using InMemoryImportsOp = kit::Op<"_CInfoCacheImpl__GetAllInMemoryImports", &ImplVT::GetAllInMemoryImports_,
                                  GetAllInMemoryImportsImpl, "per_file">;
using GetAllClassesOp = kit::Op<"GetAllClasses", &ImplVT::GetAllClasses, GetAllClassesImpl, "loc_seq">;
using InMemoryClassesOp = kit::Op<"_CInfoCacheImpl__GetAllInMemoryClasses", &ImplVT::GetAllInMemoryClasses_,
                                  GetAllInMemoryClassesImpl, "per_file">;

// Clearing and idle work (clearing.cpp).

using TrimOp = BaseOp<"Trim", &InfoCacheVTable::Trim, TrimImpl>;
using ClearOp = kit::Op<"Clear", &ImplVT::Clear, ClearImpl>;
using ClearFilesOp = kit::Op<"ClearFiles", &ImplVT::ClearFiles, ClearFilesImpl, "loc_seq", "clear_db">;
using PrintCacheUseOp = kit::Op<"_PrintCacheUse", &ImplVT::PrintCacheUse, PrintCacheUseImpl, "output=None">;
using DiscardOp = kit::Op<"_CInfoCacheImpl__DiscardNestFacts", &ImplVT::DiscardNestFacts_, DiscardNestFactsImpl,
                          "per_file", "scope_name_seq", "scopes_changed", "remove_if_empty">;
using AddInstanceScopesOp = kit::Op<"_AddInstanceScopesToDiscard", &ImplVT::AddInstanceScopesToDiscard,
                                    AddInstanceScopesToDiscardImpl, "scope_name_list">;
using ScheduleIdleOp = kit::Op<"_ScheduleIdle", &ImplVT::ScheduleIdle, ScheduleIdleImpl>;
using DoIdleOp = kit::Op<"_DoIdle", &ImplVT::DoIdle, DoIdleImpl>;
using ScheduleWriteOp =
    kit::Op<"_ScheduleWriteToDatabaseTimeout", &ImplVT::ScheduleWriteToDatabaseTimeout, ScheduleWriteTimeoutImpl>;
using CancelWriteOp =
    kit::Op<"_CancelWriteToDatabaseTimeout", &ImplVT::CancelWriteToDatabaseTimeout, CancelWriteTimeoutImpl>;
using WriteTimeoutOp = kit::Op<"_CB_WriteToDatabaseTimeout", &ImplVT::CBWriteToDatabaseTimeout, CBWriteTimeoutImpl>;
using ExternalDatabaseOp = kit::Op<"_CB_ExternalDatabaseChanged", &ImplVT::CBExternalDatabaseChanged,
                                   CBExternalDatabaseChangedImpl, "db", "changed_loc_set">;

// Reached by name only.
using EventExtraRow = kit::MethodRow<
    kit::Def<"disable_AddDependentsToChangedDict", AddDependentsToChangedDict, "changed", "dep_key_dict">>;
// The idle callback (wrapped in the module body), not an operation.
using IdleRow = kit::MethodRow<kit::Def<"_CB_OnIdle", CBOnIdle>>;

// Every operation of the class, and its two methods without a slot.
using ImplOps =
    kit::Operations<ImplLookup, GetDiskMTimeOp, GetDiskModTimeUsedOp, DestroyOp, ImportResolutionOp, ScopesChangedOp,
                    SavePointOp, ExternalChangesOp, NeedsScanKeysOp, PerFileDictOp, CrossFileDataOp, MaybeDiscardOp,
                    GetPerFileOp, SetScanNamesOp, GetNestFactsOp, GetInfoListToMergeOp, GetInfoDictForScopeOp,
                    IsPrimaryKeyOp, GetMultipleOp, GetAllScopeNamesOp, GetSecondaryFilesOp, AddNestFactsOp, AddListOp,
                    FinishedWithScansOp, AddPrimaryFileOp, EmitScopesModifiedOp, AddDepKeysOp, EmitNeedsScanAddedOp,
                    MaybeInvalidateOp, EventExtraRow, WriteToDatabaseOp, WritePerFileOp, ScansDoneForFilesOp,
                    ChangeScansDoneOp, GetAllImportsOp, InMemoryImportsOp, GetAllClassesOp, InMemoryClassesOp, TrimOp,
                    ClearOp, ClearFilesOp, PrintCacheUseOp, DiscardOp, AddInstanceScopesOp, ScheduleIdleOp, DoIdleOp,
                    ScheduleWriteOp, CancelWriteOp, WriteTimeoutOp, ExternalDatabaseOp, IdleRow>;
// A row added to the list or lost from it stops the build here, so this number has to be changed
// together with the list.
static_assert(ImplOps::size() == 50);

// Object fields are read-only from Python and are visited, which lets the garbage collector find
// cycles through them. _fMaxForAllScopeRead is a plain number, so it carries kReadOnly alone.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using ImplFields =
    kit::Fields<Self,  //
                kit::Field<"fScanNames", &Self::fScanNames, kRead>, kit::Field<"fLocCache", &Self::fLocCache, kRead>,
                kit::Field<"_fMaxForAllScopeRead", &Self::_fMaxForAllScopeRead, kit::kReadOnly>,
                kit::Field<"_fAnaMgr", &Self::_fAnaMgr, kRead>, kit::Field<"fSavableMgr", &Self::fSavableMgr, kRead>,
                kit::Field<"fCacheMgr", &Self::fCacheMgr, kRead>,
                kit::Field<"_fPerFileDict", &Self::_fPerFileDict, kRead>,
                kit::Field<"_fCrossFileData", &Self::_fCrossFileData, kRead>,
                kit::Field<"_fSerializedStore", &Self::_fSerializedStore, kRead>,
                kit::Field<"_fMergedInfoCache", &Self::_fMergedInfoCache, kRead>,
                kit::Field<"_CInfoCacheImpl__fSecondaryFiles", &Self::fSecondaryFiles_, kRead>,
                kit::Field<"_fReverseSecondaryFiles", &Self::_fReverseSecondaryFiles, kRead>,
                kit::Field<"_CInfoCacheImpl__fIdleCallbackTag", &Self::fIdleCallbackTag_, kRead>,
                kit::Field<"_fTimeoutForWriteToDatabase", &Self::_fTimeoutForWriteToDatabase, kRead>,
                kit::Field<"fInfoSerializer", &Self::fInfoSerializer, kRead>, kit::Field<"fLog", &Self::fLog, kRead>>;
using Impl = kit::Class<Self, ImplFields>;

// The info cache's logger class (infocachelog.py), run in a namespace of its own.
bool MakeLogClass() {
  // The class is made once; a later call finds it and runs nothing.
  if (gLogClass) return true;
  Ref ns = Ref::steal(PyDict_New());
  // The module name is set before the source runs, because a class statement takes its __module__
  // from __name__ in the namespace it runs in.
  if (!ns || PyDict_SetItemString(ns.get(), "__name__", kit::Interned<"duderuro.nestfacts">()) < 0 ||
      !kit::RunSourceIn(ns.get(), kInfoCacheLogSource, kInfoCacheLogSourceFile, kModuleName))
    return false;
  // PyDict_GetItemString gives a borrowed reference and reports a missing name without an
  // exception, so the error is raised by hand.
  PyObject* cls = PyDict_GetItemString(ns.get(), "CInfoCacheLog");
  if (!cls) {
    PyErr_SetString(PyExc_RuntimeError, "infocachelog.py defines no CInfoCacheLog");
    return false;
  }
  // The namespace dict is released on return, so the global needs a reference of its own.
  gLogClass = Py_NewRef(cls);
  return true;
}

}  // namespace

bool MakeInfoCacheImplClass(PyObject* m) {
  // The base table is copied first and the rows of this class are filled in over it. The other
  // order would put the base functions back. The base class must have been made before this call.
  kit::Inherit<InfoCacheVTable>(gVTable, *kit::GetVTable<InfoCacheVTable>(gInfoCacheType));
  ImplOps::Fill(gVTable);
  if (!Impl::Make(m, {.name = "duderuro.nestfacts.CInfoCacheImpl",
                      .flags = Py_TPFLAGS_BASETYPE,
                      .methods = ImplOps::Methods(),
                      .init = kit::Def<"CInfoCacheImpl", Init, "ana_mgr", "loc_cache">::Init(),
                      .vtable = &gVTable,
                      .base = reinterpret_cast<PyObject*>(gInfoCacheType)}))
    return false;
  // Set only after the class was made. AddInfoCacheImplBody and the exact-class test in
  // InfoCachePerFile use it.
  gInfoCacheImplType = Impl::type;
  return true;
}

// The class constants, the logger class, and _CB_OnIdle replaced by its form
// wrapped with invoketools.log_exceptions(False).
bool AddInfoCacheImplBody(PyObject* m) {
  // Needs the type from MakeInfoCacheImplClass, so it has to run after it.
  auto* cls = reinterpret_cast<PyObject*>(gInfoCacheImplType);
  // These become class attributes, which Init reads back through ClassCount. A changed value
  // therefore affects caches built later, not existing ones.
  const std::pair<const char*, long> counts[] = {{"kMergedInfoTrimCount", 2000},
                                                 {"kSerializeRecordScopeTrimCount", 2000},
                                                 {"kCrossDataScopeTrimCount", 2000},
                                                 {"kMaxForAllScopeRead", 50}};
  for (const auto& [name, value] : counts) {
    kit::Ref v = kit::Ref::steal(PyLong_FromLong(value));
    if (!v || PyObject_SetAttrString(cls, name, v.get()) < 0) return false;
  }
  // The two names must match those passed to EmitSignal in the storing and signal functions.
  kit::Ref signals = kit::Ref::steal(Py_BuildValue("[ss]", "scopes-modified", "needs-scan-added"));
  if (!signals || PyObject_SetAttrString(cls, "kSignals", signals.get()) < 0) return false;
  if (!MakeLogClass() || PyModule_AddObjectRef(m, "CInfoCacheLog", gLogClass) < 0) return false;
  // Looked up in the type's own dict, which gives the unbound method without attribute access; the
  // reference is borrowed.
  PyObject* handler = PyDict_GetItemString(gInfoCacheImplType->tp_dict, "_CB_OnIdle");
  if (!handler) return true;
  // The wrapped form replaces the method under the same name, so code that fetches _CB_OnIdle from
  // an instance gets the one that logs exceptions. The wrapper must have been set up before this
  // point.
  kit::Ref wrapped = kit::Ref::steal(PyObject_CallOneArg(gLogExceptionsWrapper, handler));
  return wrapped && PyObject_SetAttrString(cls, "_CB_OnIdle", wrapped.get()) == 0;
}

}  // namespace nestfacts
