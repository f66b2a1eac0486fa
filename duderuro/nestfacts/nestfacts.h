// Public declarations of duderuro.nestfacts: the frozen layouts of its
// classes, the tables of virtual operations of the four classes other modules
// bind by name (CNestFactsKey, CNestFacts, CScopeDependantCache, CInfoCache)
// and of the serializer and serialized record, the inline GetInfoBytes, the
// module's shared constants, its native table (NestFactsKey,
// MergeNestFactsSeq, kEmptyFrozenset) and the binder with which other
// modules import all of it.
//
// Layouts and slot orders are frozen: modules built against this header
// import the classes with their instance sizes compared and call the
// operations by slot. Object results are new references, null with an
// exception set; truth results are 1 or 0, -1 with an exception set; change
// codes are 0, 1 or 2, -1 with an exception set.
//
// A member whose name ends in `_` is a private field `__f…` of the class; its
// Python name carries the class prefix (`_CScopeDependantCache__fIdleTrimTag`).
#pragma once

#include <Python.h>

#include <cstddef>
#include <utility>

#include "kit/classes.hpp"
#include "kit/errors.hpp"
#include "kit/module.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace nestfacts {

inline constexpr const char kModuleName[] = "duderuro.nestfacts";

// --- Shared constants ----------------------------------------------------------
//
// Modification-time markers: every time of 1.0 and below is a marker, a time
// above 1.0 a real time of a file on disk.
inline constexpr double kFileDoesNotExistMtime = 0.0;
inline constexpr double kFileModifiedInMemoryMtime = -1.0;
inline constexpr double kFileWaitingForInspectMtime = 1.0;
inline constexpr double kFileMtimeNotSpecified = -100.0;

// Change codes of IsEquivalent (records and serialized records).
inline constexpr int kNoChange = 0;
inline constexpr int kInfoChanged = 1;
inline constexpr int kIncompleteChanged = 2;

// True for a real time (above 1.0), and with `flag` also for a file that
// does not exist (0.0).
constexpr bool ValidOnDiskMtime(double mtime, bool flag) noexcept {
  return mtime > 1.0 || (flag && mtime == kFileDoesNotExistMtime);
}

// Optional blocks of the table operations.
using FlagOption = kit::Optional<bool>;                      // one flag
using InfoBytesOptions = kit::Optional<PyObject*, bool>;     // default, inst
using GetNestFactsOptions = kit::Optional<bool, PyObject*>;  // merge_secondary, needs_scan_set
using ObjectOption = kit::Optional<PyObject*>;               // loc_seq

// --- CNestFactsKey: the five-part key of a record ---------------------------------

struct NestFactsKeyObject;

struct NestFactsKeyVTable {
  // Fills the five fields (texts interned); None, null with an exception set.
  kit::Virtual<PyObject*(NestFactsKeyObject* self, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name,
                         PyObject* scanned_loc, PyObject* scanned_scope)>
      Init;
};

struct NestFactsKeyObject {
  static constexpr const char* kTypeName = "CNestFactsKey";
  PyObject_HEAD const NestFactsKeyVTable* vtab;
  PyObject* for_loc;        // location
  PyObject* for_scope;      // interned str
  PyObject* scan_name;      // interned str or None
  PyObject* scanned_loc;    // location or None
  PyObject* scanned_scope;  // interned str or None
  Py_hash_t hash;           // of the five fields once asked for; 0 until then (and after _Init)
};

// --- CNestFacts: the record of one scope from one scan ----------------------------

struct NestFactsObject;

struct NestFactsVTable {
  using Self = NestFactsObject;
  kit::Virtual<PyObject*(Self* self, PyObject* name, const InfoBytesOptions* opt)> GetInfoBytes;
  kit::Virtual<PyObject*(Self* self, PyObject* symbol)> GetDomainSeq;
  kit::Virtual<PyObject*(Self* self, PyObject* symbol)> GetInstDomainSeq;
  kit::Virtual<PyObject*(Self* self, PyObject* other, PyObject* my_dict, PyObject* other_dict)> MergeTypeEquivs_;
  kit::Virtual<int(Self* self, PyObject* name)> IsNameFilteredOut;
  kit::Virtual<int(Self* self, PyObject* other)> IsEquivalent;
  kit::Virtual<PyObject*(Self* self, PyObject* to_merge, bool inst_only, const FlagOption* add_to_merge_list)> Merge;
  kit::Virtual<PyObject*(Self* self)> FinishedBuilding;
};

struct NestFactsObject {
  static constexpr const char* kTypeName = "CNestFacts";
  PyObject_HEAD const NestFactsVTable* vtab;
  PyObject* key;               // CNestFactsKey
  PyObject* loc;               // the key's for_loc
  PyObject* for_scope;         // the key's for_scope
  PyObject* disk_mtime;        // a number as given (the info cache may set it)
  PyObject* scanned_loc;       // the key's scanned_loc
  PyObject* scanned_scope;     // the key's scanned_scope
  PyObject* type_equivs;       // dict str -> bytes
  PyObject* _domains;          // dict str -> bytes, or None
  PyObject* inst_type_equivs;  // dict str -> bytes, or None
  PyObject* _inst_domains;     // dict str -> bytes, or None
  bool does_not_exist;
  bool incomplete;
  PyObject* specialized_cls_name;  // str or None
  PyObject* scope_seen_dict;       // dict (loc, scope name) -> float, or None
  PyObject* _serialized_data;      // bytes or None
  PyObject* _merged_info_list;     // always None
  signed char scope_kind;          // 'M', 'i', 'c', 'd', 'm', 'U' or 0
  PyObject* scope_ibytes;          // bytes
  PyObject* merged_keys;           // frozenset of CNestFactsKey
  bool from_import_star;
  PyObject* import_all_set;  // set of str or None
};

// The info bytes of a name, or `dflt`, read without a table call for a str
// name and a dict (any other name or dictionary goes through the table). A
// result that is neither bytes nor None raises TypeError. New reference.
inline PyObject* GetInfoBytes(NestFactsObject* self, PyObject* name, PyObject* dflt = Py_None, bool inst = false) {
  PyObject* d = inst ? self->inst_type_equivs : self->type_equivs;
  if (!PyUnicode_CheckExact(name) || !(PyDict_CheckExact(d) || (inst && d == Py_None))) {
    const InfoBytesOptions opt{2, {dflt, inst}};
    return self->vtab->GetInfoBytes(self, name, &opt);
  }
  PyObject* v = d == Py_None ? nullptr : PyDict_GetItemWithError(d, name);
  if (!v) {
    if (PyErr_Occurred()) return nullptr;
    v = dflt;
  }
  if (v != Py_None && !kit::ExpectType(v, &PyBytes_Type, "bytes")) return nullptr;
  return Py_NewRef(v);
}

// --- CScopeDependantCache: values kept until the scopes they used change ---------

struct ScopeDependantCacheObject;

// Operations that give nothing return None.
struct ScopeDependantCacheVTable {
  using Self = ScopeDependantCacheObject;
  kit::Virtual<PyObject*(Self* self)> ScheduleIdleTrim_;
  kit::Virtual<PyObject*(Self* self, PyObject* scope_name, PyObject* loc_dict, PyObject* invalidated_keys)>
      InvalidateSingleScopeKey_;
  kit::Virtual<PyObject*(Self* self, PyObject* keys, PyObject* invalidated_keys)> ScopeKeysDifferenceUpdate;
  kit::Virtual<PyObject*(Self* self, PyObject* key, PyObject* scopes)> DiscardKeysFromKeysForLoc_;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name_set)> GetDependentKeys;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_names, PyObject* invalidated_keys)>
      InvalidateScopes;
  kit::Virtual<PyObject*(Self* self, PyObject* changed_dict, PyObject* invalidated_keys)> InvalidateScopesInChangedDict;
  kit::Virtual<PyObject*(Self* self, Py_ssize_t count)> Trim;  // count below 1: the trim count
  kit::Virtual<PyObject*(Self* self, PyObject* key)> LookupInCache;
  kit::Virtual<PyObject*(Self* self, PyObject* key, PyObject* value, PyObject* scopes_seen)> AddToCache;
  kit::Virtual<PyObject*(Self* self, PyObject* key)> RemoveFromCache;
  kit::Virtual<PyObject*(Self* self)> AssertValid;
  kit::Virtual<PyObject*(Self* self)> AssertValidImpl;
};

struct ScopeDependantCacheObject {
  static constexpr const char* kTypeName = "CScopeDependantCache";
  PyObject_HEAD const ScopeDependantCacheVTable* vtab;
  PyObject* fName;    // str or None
  PyObject* _fCache;  // CRecencyMap: key -> (value, frozenset of (loc, scope name))
  bool fModified;
  bool _fTrackIncompleteChanges;
  PyObject* fIdleTrimTag_;  // __fIdleTrimTag
  int _fTrimCount;
  PyObject* _fCacheKeysForLoc;  // loc -> {scope name -> set of keys}
  PyObject* fClassConnList_;    // __fClassConnList: [(class, handler id)]
  PyObject* fLogIfInKeyRepr;    // str or None
  bool _fEnableValidityChecks;
};

// --- CInfoCache: the abstract info cache ------------------------------------------

struct InfoCacheObject;

// CDestroyable's three operations, then the eight of the info cache.
// GetDiskMTime gives -2.0 with an exception set.
struct InfoCacheVTable : destroyable::DestroyableVTable {
  using Self = InfoCacheObject;
  kit::Virtual<double(Self* self, PyObject* loc)> GetDiskMTime;
  kit::Virtual<PyObject*(Self* self, PyObject* scope_info, const FlagOption* allow_write)> AddNestFacts;
  kit::Virtual<PyObject*(Self* self, PyObject* scanned_loc, PyObject* scanned_scope, PyObject* scan_name,
                         PyObject* scope_info_list, const FlagOption* allow_write)>
      AddNestFactsListForSingleScan;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, const FlagOption* read_if_needed)> GetDiskModTimeUsed;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name, const GetNestFactsOptions* opt)> GetNestFacts;
  kit::Virtual<PyObject*(Self* self, const ObjectOption* loc_seq)> WriteToDatabase;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name)> FinishedWithScans;
  kit::Virtual<PyObject*(Self* self)> Trim;
};

// Laid out exactly as a CDestroyable.
struct InfoCacheObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CInfoCache";
};

inline const InfoCacheVTable* VTableOf(const InfoCacheObject* cache) {
  return static_cast<const InfoCacheVTable*>(cache->vtab);
}

// --- CNestFactsSerializer: record bytes and scopes-seen bytes ------------------------

struct NestFactsSerializerObject;

struct NestFactsSerializerVTable {
  using Self = NestFactsSerializerObject;
  kit::Virtual<PyObject*(Self* self)> Clear;
  kit::Virtual<PyObject*(Self* self, PyObject* value)> WriteInt;
  kit::Virtual<PyObject*(Self* self, PyObject* s)> WriteStr;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* token)> GetTokenIndex;
  kit::Virtual<PyObject*(Self* self, PyObject* mapping)> WriteStrDict;
  kit::Virtual<PyObject*(Self* self)> WriteTokens;
  kit::Virtual<PyObject*(Self* self, PyObject* info)> WriteNestFacts;
  // A new record, None when the bytes do not decode.
  kit::Virtual<PyObject*(Self* self, PyObject* key, double disk_mtime, bool incomplete, PyObject* data)> ReadNestFacts;
  kit::Virtual<int(Self* self, PyObject* loc1, PyObject* loc2)> LocationTypesMatch;
  kit::Virtual<PyObject*(Self* self, PyObject* primary_loc, unsigned long long primary_file_id,
                         PyObject* scopes_seen_dict, PyObject* get_file_id_func)>
      SerializeScopesSeenDict;
  kit::Virtual<PyObject*(Self* self, PyObject* primary_loc, unsigned long long primary_file_id, PyObject* serialized,
                         PyObject* get_location_func)>
      DeserializeScopesSeenDict;
  kit::Virtual<PyObject*(Self* self, PyObject* key, PyObject* scopes_seen, PyObject* classes_bytes,
                         PyObject* imports_bytes, PyObject* info_data)>
      CreateDatabaseRecord;
  kit::Virtual<PyObject*(Self* self, PyObject* info)> DatabaseRecordForInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* record)> DatabaseTupleForSerializedRecord;
  kit::Virtual<PyObject*(Self* self, PyObject* info)> SerializedRecordForInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* db_tuple, double disk_mtime)> SerializedRecordForDatabaseTuple;
  kit::Virtual<PyObject*(Self* self, PyObject* info)> ExtractClassesAndImports;
};

struct NestFactsSerializerObject {
  static constexpr const char* kTypeName = "CNestFactsSerializer";
  PyObject_HEAD const NestFactsSerializerVTable* vtab;
  PyObject* fWriteBuffer;    // CWritableOctetPool
  PyObject* fEncodedReader;  // CEncodedOctetPoolReader
  PyObject* fTokens;         // dict bytes -> int
};

// --- _CSerializedRecord: a record as bytes, for the store and the database -----------

struct SerializedRecordObject;

struct SerializedRecordVTable {
  using Self = SerializedRecordObject;
  kit::Virtual<int(Self* self, PyObject* other)> IsEquivalent;
  kit::Virtual<int(Self* self)> IsTransient;
  kit::Virtual<int(Self* self, const FlagOption* print_errors)> DbgValidate;
};

struct SerializedRecordObject {
  static constexpr const char* kTypeName = "_CSerializedRecord";
  PyObject_HEAD const SerializedRecordVTable* vtab;
  PyObject* key;              // CNestFactsKey or None
  PyObject* serialized_data;  // bytes or None
  PyObject* class_ibytes;     // bytes or None
  PyObject* import_ibytes;    // bytes or None
  PyObject* scopes_seen;      // dict or None
  bool incomplete;
  bool to_write;
  double disk_mtime;
};

// --- The store behind the info cache (not bound by other modules) ----------------------
//
// Their tables of virtual operations start with CDestroyable's (or, for the
// per-file entry, stand alone) and are declared in the module's own sources.

struct KeyedUsageDictObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "_CKeyedUsageDictByLocScope";
  PyObject* _fRecencyMap;    // CRecencyMap: (for_loc, for_scope) -> {key: value}
  PyObject* _fScopesForLoc;  // loc -> {scope name: count}
};

struct SerializedRecordStoreObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "_CSerializedRecordStore";
  Py_ssize_t fMaxRecordCount;
  Py_ssize_t fMaxForAllScopeRead;
  PyObject* _fInfoCache;
  PyObject* _fRecordsByForScope;                // _CKeyedUsageDictByLocScope
  PyObject* _fToWriteByLoc;                     // loc -> {key: _CSerializedRecord}
  PyObject* _fTrimmedToWriteRecordsForScope;    // _CKeyedUsageDictByLocScope
  PyObject* _fTrimmedTransientRecordsForScope;  // _CKeyedUsageDictByLocScope
  Py_ssize_t _fToWriteRecordCount;
  PyObject* _fMaybeDiscardLocs;                 // set of locations
  PyObject* _fScheduledIdleToMaybeDiscardLocs;  // idle tag or None
};

struct CrossFileDataObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "_CCrossFileData";
  PyObject* _fInfoCache;
  Py_ssize_t _fActiveScopeTrimCount;
  PyObject* _fAllInfoKeys;
  PyObject* _fInfoKeysByScannedLoc;
  PyObject* _fInfoKeysByForLoc;
  PyObject* _fAllNeedsScanInfoKeys;
  PyObject* _fNeedsScanInfoKeyByScannedLoc;
  PyObject* _fNeedsScanInfoKeyByForLoc;
  PyObject* _fInfoDictByScope;           // _CKeyedUsageDictByLocScope
  PyObject* _fDependentScans;            // CScopeDependantCache
  PyObject* _fTrimmedTransientInfoDict;  // _CKeyedUsageDictByLocScope
};

struct PerFileEntryVTable;

struct PerFileEntryObject {
  static constexpr const char* kTypeName = "_CPerFileEntry";
  PyObject_HEAD const PerFileEntryVTable* vtab;
  PyObject* fInfoCache;
  PyObject* loc;
  double disk_mtime;
  PyObject* all_db_scope_names;    // kEmptyFrozenset or a set
  PyObject* serialized_data_dict;  // always None
  bool clear_db;
  bool fDatabaseChanged;
  PyObject* fScansDone;  // str
  bool fScansDoneNeedsToBeWritten;
  PyObject* _fCrossFileData;
  PyObject* _fSerializedStore;
};

struct InfoCacheImplObject : InfoCacheObject {
  static constexpr const char* kTypeName = "CInfoCacheImpl";
  PyObject* fScanNames;
  PyObject* fLocCache;
  Py_ssize_t _fMaxForAllScopeRead;
  PyObject* _fAnaMgr;
  PyObject* fSavableMgr;
  PyObject* fCacheMgr;
  PyObject* _fPerFileDict;
  PyObject* _fCrossFileData;
  PyObject* _fSerializedStore;
  PyObject* _fMergedInfoCache;
  PyObject* fSecondaryFiles_;  // __fSecondaryFiles
  PyObject* _fReverseSecondaryFiles;
  PyObject* fIdleCallbackTag_;  // __fIdleCallbackTag
  PyObject* _fTimeoutForWriteToDatabase;
  PyObject* fInfoSerializer;  // CNestFactsSerializer
  PyObject* fLog;             // CLogger
};

// The record of the handler `cb_loc_removed` (one of each kind): the object
// being initialised, which the handler uses when it runs.
struct CapturedOwnerObject {
  PyObject_HEAD PyObject* owner;
};

template <class VTable, class Slot>
constexpr std::size_t SlotCount() {
  return sizeof(VTable) / sizeof(Slot);
}

static_assert(SlotCount<NestFactsKeyVTable, decltype(NestFactsKeyVTable::Init)>() == 1);
static_assert(SlotCount<NestFactsVTable, decltype(NestFactsVTable::GetDomainSeq)>() == 8);
static_assert(SlotCount<ScopeDependantCacheVTable, decltype(ScopeDependantCacheVTable::LookupInCache)>() == 13);
static_assert(SlotCount<InfoCacheVTable, decltype(InfoCacheVTable::Trim)>() == 11);
static_assert(SlotCount<NestFactsSerializerVTable, decltype(NestFactsSerializerVTable::Clear)>() == 17);
static_assert(SlotCount<SerializedRecordVTable, decltype(SerializedRecordVTable::IsTransient)>() == 3);
static_assert(offsetof(NestFactsKeyObject, for_loc) == sizeof(PyObject) + sizeof(void*));
static_assert(offsetof(NestFactsObject, key) == sizeof(PyObject) + sizeof(void*));
static_assert(sizeof(InfoCacheObject) == sizeof(destroyable::DestroyableObject));

// --- The native table ------------------------------------------------------------------
//
// kEmptyFrozenset is published by address and holds None until the module
// body has run: read it at the time of use.
struct Api {
  PyObject** kEmptyFrozenset;
  PyObject* (*NestFactsKey)(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                            PyObject* scanned_scope);
  PyObject* (*MergeNestFactsSeq)(NestFactsObject* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq);
  int (*BeginSliceWrites)(PyObject* info_cache);
  int (*EndSliceWrites)(PyObject* info_cache);
  PyObject* (*NewSteppedWrite)(PyObject* info_cache, PyObject* info);
  int (*SteppedWriteStep)(PyObject* job, double end_time);
  PyObject* (*NewSteppedRead)(PyObject* info_cache, PyObject* loc, PyObject* scope);
  int (*SteppedReadStep)(PyObject* job, double end_time);
};

using ApiTable = kit::Table<
    Api,  //
    kit::Entry<"kEmptyFrozenset", &Api::kEmptyFrozenset>, kit::Entry<"NestFactsKey", &Api::NestFactsKey>,
    kit::Entry<"MergeNestFactsSeq", &Api::MergeNestFactsSeq>, kit::Entry<"BeginSliceWrites", &Api::BeginSliceWrites>,
    kit::Entry<"EndSliceWrites", &Api::EndSliceWrites>, kit::Entry<"NewSteppedWrite", &Api::NewSteppedWrite>,
    kit::Entry<"SteppedWriteStep", &Api::SteppedWriteStep>, kit::Entry<"NewSteppedRead", &Api::NewSteppedRead>,
    kit::Entry<"SteppedReadStep", &Api::SteppedReadStep>>;

// --- The binder ---------------------------------------------------------------------------
//
// What a module that uses nestfacts binds at import: the four classes other
// modules bind by name (sizes compared, each with its table) and the entries
// of `Picked` (the whole table by default). Kept for the process.
struct Imports {
  kit::ImportedClass<NestFactsKeyObject, NestFactsKeyVTable> key;
  kit::ImportedClass<NestFactsObject, NestFactsVTable> nestFacts;
  kit::ImportedClass<ScopeDependantCacheObject, ScopeDependantCacheVTable> scopeDependantCache;
  kit::ImportedClass<InfoCacheObject, InfoCacheVTable> infoCache;
  Api api{};

  template <class Picked = ApiTable>
  bool Import(const kit::Binder& b) {
    return b.Class(key, kModuleName, "CNestFactsKey") && b.Class(nestFacts, kModuleName, "CNestFacts") &&
           b.Class(scopeDependantCache, kModuleName, "CScopeDependantCache") &&
           b.Class(infoCache, kModuleName, "CInfoCache") && b.Table<Picked>(kModuleName, api);
  }

  // The shared empty frozenset (borrowed; needs kEmptyFrozenset bound).
  PyObject* EmptyFrozenset() const { return *api.kEmptyFrozenset; }

  // A new key without the constructor's argument handling (needs NestFactsKey).
  NestFactsKeyObject* NewKey(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                             PyObject* scanned_scope) const {
    return reinterpret_cast<NestFactsKeyObject*>(
        api.NestFactsKey(for_loc, for_scope, scan_name, scanned_loc, scanned_scope));
  }

  // Merges the records of both lists into `primary_info` (needs MergeNestFactsSeq).
  PyObject* MergeNestFactsSeq(NestFactsObject* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq) const {
    return api.MergeNestFactsSeq(primary_info, other_info_seq, inst_info_seq);
  }

  // The database writes of one idle slice of a scheduler: the files that
  // the slice's scans write through `info_cache` (WriteToDatabase of a list)
  // are held back and written at its end in one call, so in one transaction,
  // each file's writes whole in a savepoint of their own. Begin: 1 when it
  // began holding back, 0 when there is nothing to begin (a slice holds back
  // already, or the info cache is not the system's own), -1 with an error
  // set. End, after a Begin that gave 1, even with an exception pending
  // (kept): writes them; a failed write leaves the records queued, logged
  // once and written again by the write time-out, as after the scans' own
  // writes. 0, or -1 with an error set (needs both entries).
  int BeginSliceWrites(PyObject* info_cache) const { return api.BeginSliceWrites(info_cache); }
  int EndSliceWrites(PyObject* info_cache) const { return api.EndSliceWrites(info_cache); }

  // The bytes of a large record written in steps, before it is stored: New
  // gives the job (None when the record's bytes are written already, the
  // record or the info cache's serializer is of another class, or the
  // one-step write would refuse the record: that write then runs when it is
  // stored); each Step writes until the end time: 1 when the record holds
  // its bytes (those WriteNestFacts gives, which storing it then uses), 0
  // when the time is up first, -1 with an error set. Needs both entries.
  PyObject* NewSteppedWrite(PyObject* info_cache, PyObject* info) const {
    return api.NewSteppedWrite(info_cache, info);
  }
  int SteppedWriteStep(PyObject* job, double end_time) const { return api.SteppedWriteStep(job, end_time); }

  // The large records of a scope decoded in steps, before GetNestFacts asks
  // for them: New gives the job (None when there is nothing large to decode,
  // or the info cache or its serializer is of another class); each Step
  // decodes until the end time: 1 when done (GetNestFacts then takes the
  // decoded records while the job lives), 0 when the time is up first, -1
  // with an error set. Needs both entries.
  PyObject* NewSteppedRead(PyObject* info_cache, PyObject* loc, PyObject* scope) const {
    return api.NewSteppedRead(info_cache, loc, scope);
  }
  int SteppedReadStep(PyObject* job, double end_time) const { return api.SteppedReadStep(job, end_time); }

  bool IsKey(PyObject* o) const { return PyObject_TypeCheck(o, key.type); }
  bool IsNestFacts(PyObject* o) const { return PyObject_TypeCheck(o, nestFacts.type); }

  // The table operations of a record, a cache and an info cache.
  static PyObject* GetDomainSeq(NestFactsObject* info, PyObject* symbol) {
    return info->vtab->GetDomainSeq(info, symbol);
  }
  static int IsEquivalent(NestFactsObject* info, PyObject* other) { return info->vtab->IsEquivalent(info, other); }
  static PyObject* LookupInCache(ScopeDependantCacheObject* cache, PyObject* key) {
    return cache->vtab->LookupInCache(cache, key);
  }
  static PyObject* AddToCache(ScopeDependantCacheObject* cache, PyObject* key, PyObject* value, PyObject* scopes) {
    return cache->vtab->AddToCache(cache, key, value, scopes);
  }
  static PyObject* GetNestFacts(InfoCacheObject* cache, PyObject* loc, PyObject* scope_name,
                                bool merge_secondary = true, PyObject* needs_scan_set = Py_None) {
    const GetNestFactsOptions opt{2, {merge_secondary, needs_scan_set}};
    return VTableOf(cache)->GetNestFacts(cache, loc, scope_name, &opt);
  }
  static PyObject* AddNestFacts(InfoCacheObject* cache, PyObject* scope_info, bool allow_write = false) {
    const FlagOption opt{1, {allow_write}};
    return VTableOf(cache)->AddNestFacts(cache, scope_info, &opt);
  }
  static double GetDiskMTime(InfoCacheObject* cache, PyObject* loc) {
    return VTableOf(cache)->GetDiskMTime(cache, loc);
  }

  // An operation of one of nestfacts's classes through its table:
  //   nestfacts::Imports::Call<&nestfacts::NestFactsKeyVTable::Name>(obj, args...)
  template <auto Slot, class Self, class... A>
  static decltype(auto) Call(Self* self, A&&... args) {
    return kit::CallSlot<Slot>(self, std::forward<A>(args)...);
  }
};

}  // namespace nestfacts
