// The table of virtual operations of CInfoCacheImpl: CInfoCache's eleven
// (the last eight replaced), then the class's own in slot order; and what
// the sources of the info cache share.
//
// Object results are new references, null with an exception set; truth
// results are 1 or 0, -1 with an exception set. Operations that give nothing
// return None. Members ending in `_` are private operations `__X` of the
// class (Python name `_CInfoCacheImpl__X`).
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/crossdata.h"
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/nestfacts/perfile.h"
#include "duderuro/nestfacts/store.h"

namespace nestfacts {

struct InfoCacheImplVTable : InfoCacheVTable {
  using Self = InfoCacheImplObject;
  using Op0 = kit::Virtual<PyObject*(Self* self)>;
  using Op1 = kit::Virtual<PyObject*(Self* self, PyObject* a)>;
  using Op2 = kit::Virtual<PyObject*(Self* self, PyObject* a, PyObject* b)>;
  using Op3 = kit::Virtual<PyObject*(Self* self, PyObject* a, PyObject* b, PyObject* c)>;
  using Op4 = kit::Virtual<PyObject*(Self* self, PyObject* a, PyObject* b, PyObject* c, PyObject* d)>;

  Op0 _destroy_impl;
  Op0 CB_ImportResolutionChanged_;
  Op2 CB_ScopesChanged_;         // ana, scopes
  Op2 CB_SavableSavePoint_;      // savable, not_modified
  Op2 CB_ExternalChanges_;       // s_mgr, locs_changed
  Op3 CB_NeedsScanKeysUpdated_;  // cross_data, added_set, removed_set
  Op0 DbgGetPerFileDict;
  Op0 DbgGetCrossFileData;
  Op1 MaybeDiscardPerFile;  // loc
  kit::Virtual<PyObject*(Self* self, PyObject* loc, bool create)> GetPerFile;
  Op1 SetScanNames;         // scan_names
  Op4 GetInfoListToMerge;   // loc, scope, all_scopes_seen, needs_scan_set
  Op2 GetInfoDictForScope;  // loc, scope
  kit::Virtual<int(Self* self, PyObject* key)> IsPrimaryKey;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name_seq, bool merge_secondary)>
      GetMultipleNestFactss;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, bool include_inst_scopes, bool include_secondary_files)>
      GetAllScopeNames;
  Op1 GetSecondaryFiles;            // primary_loc
  Op1 AddPrimaryFileToChangedDict;  // changed
  Op2 EmitScopesModified;           // info_changed_dict, incomplete_changed_dict (None)
  kit::Virtual<PyObject*(Self* self, PyObject* dep_keys, PyObject* needs_scan, PyObject* priority,
                         bool emit_needs_scan_added)>
      AddDepKeysToNeedsScan;
  Op3 EmitNeedsScanAdded;             // scan_key_set, whole_files_set, priority
  Op3 MaybeInvalidateDependantScans;  // added_info, dep_keys, needs_scan
  Op1 WritePerFileToDatabase;         // per_file
  Op1 GetScansDoneForMultipleFiles;   // loc_mtime_dict
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scan_name, bool done, PyObject* mtime)> ChangeScansDone;
  Op1 GetAllImports;           // loc_seq
  Op1 GetAllInMemoryImports_;  // per_file
  Op1 GetAllClasses;           // loc_seq
  Op1 GetAllInMemoryClasses_;  // per_file
  Op0 Clear;
  kit::Virtual<PyObject*(Self* self, PyObject* loc_seq, bool clear_db)> ClearFiles;
  Op1 PrintCacheUse;  // output (None: sys.stdout)
  kit::Virtual<PyObject*(Self* self, PyObject* per_file, PyObject* scope_name_seq, bool scopes_changed,
                         bool remove_if_empty)>
      DiscardNestFacts_;
  Op1 AddInstanceScopesToDiscard;  // scope_name_list
  Op0 ScheduleIdle;
  Op0 DoIdle;
  Op0 ScheduleWriteToDatabaseTimeout;
  Op0 CancelWriteToDatabaseTimeout;
  Op0 CBWriteToDatabaseTimeout;
  Op2 CBExternalDatabaseChanged;  // db, changed_loc_set
};

static_assert(sizeof(InfoCacheImplVTable) == sizeof(InfoCacheVTable) + 40 * sizeof(InfoCacheImplVTable::Op0));

// --- Shared by the sources of the info cache -----------------------------------------------

namespace ic {

using kit::Ref;
using Self = InfoCacheImplObject;
using kit::Attr;
using kit::CallMethod;

inline const InfoCacheImplVTable* VT(Self* self) { return static_cast<const InfoCacheImplVTable*>(self->vtab); }

// Whether construction has made the sub-objects (RuntimeError otherwise).
inline bool Ready(Self* self) {
  if (PyObject_TypeCheck(self->_fSerializedStore, gSerializedRecordStoreType) &&
      PyObject_TypeCheck(self->_fCrossFileData, gCrossFileDataType) &&
      PyObject_TypeCheck(self->_fMergedInfoCache, gScopeDependantCacheType) && PyDict_Check(self->_fPerFileDict))
    return true;
  PyErr_SetString(PyExc_RuntimeError, "the info cache is not initialised");
  return false;
}

inline SerializedRecordStoreObject* Store(Self* self) {
  return reinterpret_cast<SerializedRecordStoreObject*>(self->_fSerializedStore);
}
inline const SerializedRecordStoreVTable* StoreVT(Self* self) { return VTableOf(Store(self)); }
inline CrossFileDataObject* Cross(Self* self) { return reinterpret_cast<CrossFileDataObject*>(self->_fCrossFileData); }
inline const CrossFileDataVTable* CrossVT(Self* self) { return VTableOf(Cross(self)); }
inline ScopeDependantCacheObject* Merged(Self* self) {
  return reinterpret_cast<ScopeDependantCacheObject*>(self->_fMergedInfoCache);
}

// A per-file entry given by an operation, checked.
inline PerFileEntryObject* AsEntry(PyObject* o) {
  if (!kit::ExpectType(o, gPerFileEntryType, "_CPerFileEntry")) return nullptr;
  return reinterpret_cast<PerFileEntryObject*>(o);
}

// The entry of `loc` through the table (None when absent and not made).
inline Ref GetPerFile(Self* self, PyObject* loc, bool create) {
  return Ref::steal(VT(self)->GetPerFile(self, loc, create));
}

// Whether the logger writes messages: its own test for the system's logger,
// its fOutputFile for any other (-1 on error).
inline int OutputOn(Self* self) {
  if (PyObject_TypeCheck(self->fLog, gQuickpath.logger.type)) {
    auto* logger = reinterpret_cast<quickpath::LoggerObject*>(self->fLog);
    return quickpath::Imports::Call<&quickpath::LoggerVTable::IsEnabled>(logger, 1) != 0;
  }
  Ref out = Attr<"fOutputFile">(self->fLog);
  if (!out) return -1;
  return out.get() != Py_None;
}

// fLog(fmt, *args); nothing is built while the logger writes nothing.
template <class... A>
bool Log(Self* self, const char* fmt, A... args) {
  const int on = OutputOn(self);
  if (on <= 0) return on == 0;
  Ref text = Ref::steal(PyUnicode_FromString(fmt));
  Ref r = text ? Ref::steal(PyObject_CallFunctionObjArgs(self->fLog, text.get(), args..., nullptr)) : Ref();
  return static_cast<bool>(r);
}

// The module's CriticalLog, looked up at each call, with a format and its values.
template <class... A>
bool Critical(const char* fmt, A... args) {
  Ref fn = Ref::steal(PyObject_GetAttrString(gModule, "CriticalLog"));
  Ref text = fn ? Ref::steal(PyUnicode_FromString(fmt)) : Ref();
  Ref r = text ? Ref::steal(PyObject_CallFunctionObjArgs(fn.get(), text.get(), args..., nullptr)) : Ref();
  return static_cast<bool>(r);
}

// The primary scan name: the first of fScanNames.
inline Ref PrimaryScanName(Self* self) { return Ref::steal(PySequence_GetItem(self->fScanNames, 0)); }

// Interned "*" (borrowed).
inline PyObject* Wildcard() { return kit::Interned<"*">(); }
// Interned "" (borrowed).
inline PyObject* ModuleScope() { return kit::Interned<"">(); }

// A new set holding `item`.
inline Ref SetOf(PyObject* item) {
  Ref s = Ref::steal(PySet_New(nullptr));
  if (!s || PySet_Add(s.get(), item) < 0) return {};
  return s;
}

// A new (a, b) or (a, b, c) tuple.
inline Ref Pair(PyObject* a, PyObject* b) { return Ref::steal(PyTuple_Pack(2, a, b)); }
inline Ref Triple(PyObject* a, PyObject* b, PyObject* c) { return Ref::steal(PyTuple_Pack(3, a, b, c)); }

// TypeError unless `o` is exactly / a subclass of `type` (or None when allowed).
inline bool Expect(PyObject* o, PyTypeObject* type, bool none_ok = false) {
  if (none_ok && o == Py_None) return true;
  return kit::ExpectType(o, type, type->tp_name);
}

// Calls a scope-dependent cache operation that gives None; false on error.
inline bool Done(PyObject* r) {
  Ref keep = Ref::steal(r);
  return static_cast<bool>(keep);
}

// _AddToNeedsScan of the module: the triple into `needs`, the pair into `seen`.
inline bool AddToNeedsScan(PyObject* needs, PyObject* loc, PyObject* scope, PyObject* scan, PyObject* seen) {
  Ref t = Triple(loc, scope, scan);
  if (!t || PySet_Add(needs, t.get()) < 0) return false;
  Ref p = Pair(loc, scope);
  return p && PySet_Add(seen, p.get()) == 0;
}

// _AddToChangedDict of the module: `scope` into the set of `loc`.
inline bool AddToChangedDict(PyObject* changed, PyObject* loc, PyObject* scope) {
  Ref set = Ref::steal(DictSetDefault(changed, loc, [] { return PySet_New(nullptr); }));
  return set && PySet_Add(set.get(), scope) == 0;
}

// The key of a record, checked.
inline NestFactsKeyObject* KeyOf(PyObject* info) {
  PyObject* key = AsNestFacts(info)->key;
  if (!kit::ExpectType(key, gKeyType, "CNestFactsKey")) return nullptr;
  return AsKey(key);
}

}  // namespace ic

// --- The bodies of each source ----------------------------------------------------------------
//
// The class file (infocacheimpl.cpp) lists the rows; each source holds the
// bodies of its operations.

using ImplVT = InfoCacheImplVTable;

// merged.cpp: merged records and the scopes of a file.
PyObject* GetNestFactsImpl(InfoCacheImplObject* self, PyObject* loc, PyObject* scope_name,
                           const GetNestFactsOptions* opt);
PyObject* GetInfoListToMergeImpl(InfoCacheImplObject* self, PyObject* loc, PyObject* scope, PyObject* seen,
                                 PyObject* needs);
PyObject* GetInfoDictForScopeImpl(InfoCacheImplObject* self, PyObject* loc, PyObject* scope);
int IsPrimaryKeyImpl(InfoCacheImplObject* self, PyObject* key_obj);
PyObject* GetMultipleNestFactssImpl(InfoCacheImplObject* self, PyObject* loc, PyObject* seq, bool merge_secondary);
PyObject* GetAllScopeNamesImpl(InfoCacheImplObject* self, PyObject* loc, bool include_inst, bool include_secondary);
PyObject* GetSecondaryFilesImpl(InfoCacheImplObject* self, PyObject* primary_loc);

// events.cpp: signals and storing.
PyObject* AddPrimaryFileToChangedDictImpl(InfoCacheImplObject* self, PyObject* changed);
PyObject* EmitScopesModifiedImpl(InfoCacheImplObject* self, PyObject* info_changed, PyObject* incomplete_changed);
PyObject* AddDepKeysToNeedsScanImpl(InfoCacheImplObject* self, PyObject* dep_keys, PyObject* needs_scan,
                                    PyObject* priority, bool emit);
PyObject* EmitNeedsScanAddedImpl(InfoCacheImplObject* self, PyObject* scan_keys, PyObject* whole_files,
                                 PyObject* priority);
PyObject* MaybeInvalidateDependantScansImpl(InfoCacheImplObject* self, PyObject* added_info, PyObject* dep_keys,
                                            PyObject* needs);
PyObject* AddNestFactsImpl(InfoCacheImplObject* self, PyObject* scope_info, const FlagOption* allow_write_opt);
PyObject* AddNestFactsListForSingleScanImpl(InfoCacheImplObject* self, PyObject* scanned_loc, PyObject* scanned_scope,
                                            PyObject* scan_name, PyObject* info_list, const FlagOption* allow_opt);
PyObject* FinishedWithScansImpl(InfoCacheImplObject* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name);
PyObject* AddDependentsToChangedDict(InfoCacheImplObject* self, PyObject* changed, PyObject* dep_key_dict);

// database.cpp: the database and its listings.
PyObject* WriteToDatabaseImpl(InfoCacheImplObject* self, const ObjectOption* opt);
PyObject* WritePerFileToDatabaseImpl(InfoCacheImplObject* self, PyObject* per_file);
PyObject* GetScansDoneForMultipleFilesImpl(InfoCacheImplObject* self, PyObject* loc_mtime_dict);
PyObject* ChangeScansDoneImpl(InfoCacheImplObject* self, PyObject* loc, PyObject* scan_name, bool done,
                              PyObject* mtime);
PyObject* GetAllInMemoryImportsImpl(InfoCacheImplObject* self, PyObject* per_file);
PyObject* GetAllImportsImpl(InfoCacheImplObject* self, PyObject* loc_seq);
PyObject* GetAllInMemoryClassesImpl(InfoCacheImplObject* self, PyObject* per_file);
PyObject* GetAllClassesImpl(InfoCacheImplObject* self, PyObject* loc_seq);

// clearing.cpp: clearing, idle work and the write time-out.
PyObject* ClearImpl(InfoCacheImplObject* self);
PyObject* ClearFilesImpl(InfoCacheImplObject* self, PyObject* loc_seq, bool clear_db);
PyObject* TrimImpl(InfoCacheImplObject* self);
PyObject* PrintCacheUseImpl(InfoCacheImplObject* self, PyObject* output);
PyObject* DiscardNestFactsImpl(InfoCacheImplObject* self, PyObject* per_file, PyObject* names, bool scopes_changed,
                               bool remove_if_empty);
PyObject* AddInstanceScopesToDiscardImpl(InfoCacheImplObject*, PyObject* scope_name_list);
PyObject* ScheduleIdleImpl(InfoCacheImplObject* self);
PyObject* CBOnIdle(InfoCacheImplObject* self);
PyObject* DoIdleImpl(InfoCacheImplObject* self);
PyObject* ScheduleWriteTimeoutImpl(InfoCacheImplObject* self);
PyObject* CancelWriteTimeoutImpl(InfoCacheImplObject* self);
PyObject* CBWriteTimeoutImpl(InfoCacheImplObject* self);
PyObject* CBExternalDatabaseChangedImpl(InfoCacheImplObject* self, PyObject*, PyObject* changed_locs);

// Failed writes to the database (clearing.cpp). LogWriteFailure: `exc`
// logged with its traceback unless its cause is the one last logged for
// this cache; false with an error set. From then on the idle passes leave
// the writing to the write time-out (WriteIsFailing) until
// ForgetWriteFailure: every waiting record is written, or the cache is
// taken down.
bool LogWriteFailure(InfoCacheImplObject* self, PyObject* exc);
// While a scheduler's idle slice holds back this cache's writes
// (database.cpp): notes the files of `loc_seq` (None: every waiting file)
// to write at the slice's end. 1 when noted, 0 when no slice holds them
// back, -1 with an error set.
int HoldForSlice(InfoCacheImplObject* self, PyObject* loc_seq);
bool WriteIsFailing(InfoCacheImplObject* self);
void ForgetWriteFailure(InfoCacheImplObject* self);
// A database that can write long values in parts is given at most one
// part per WriteToDatabase (database.cpp), the write time-out writing on;
// while a FinalWrites lives, WriteToDatabase writes everything at once.
class FinalWrites {
 public:
  FinalWrites();
  FinalWrites(const FinalWrites&) = delete;
  FinalWrites& operator=(const FinalWrites&) = delete;
  ~FinalWrites();

 private:
  bool outer_;
};

// The form of an operation of CInfoCacheImpl that fills one of CInfoCache's
// slots (which take the base object).
template <auto Impl>
struct BaseSlot;
template <class R, class... A, R (*Impl)(InfoCacheImplObject*, A...)>
struct BaseSlot<Impl> {
  static R Call(InfoCacheObject* self, A... args) { return Impl(static_cast<InfoCacheImplObject*>(self), args...); }
};

// A Python subclass of CInfoCacheImpl overrides any of its operations.
using ImplLookup = kit::ByClass<&gInfoCacheImplType>;

// The row of one of CInfoCache's slots over the class's own implementation.
template <kit::FixedString Name, auto Member, auto Impl, kit::FixedString... P>
using BaseOp = kit::Op<Name, Member, BaseSlot<Impl>::Call, P...>;

}  // namespace nestfacts
