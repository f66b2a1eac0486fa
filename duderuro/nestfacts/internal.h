// What the sources of duderuro.nestfacts share: the bound neighbours, module
// state and the set-up entry of each class file. Each class (or class group)
// has one source and, where other sources call its table, one header.
#pragma once

#include <Python.h>

#include <cstdarg>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/recencymap/recencymap.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/srctools/srctools.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"
#include "octetpool/octetpool.h"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace nestfacts {

// --- Bound neighbours ------------------------------------------------------------------
// textkit::gApi is the textkit helpers' own copy; this module binds it.

inline destroyable::Imports gDestroyable;
inline textkit::Imports gTextkit;
inline quickpath::Imports gQuickpath;
inline srctools::Imports gSrctools;
inline namefacts::Imports gNamefacts;
inline sitememo::Imports gSiteMemo;
inline recencymap::Imports gRecencymap;
inline octetpool::Imports gOctetpool;

// --- Module state -------------------------------------------------------------------------

inline PyObject* gModule = nullptr;                // this module (borrowed; it lives for the process)
inline PyObject* gEmptyFrozenset = nullptr;        // kEmptyFrozenset (None until the body has run)
inline PyObject* gNotSpecified = nullptr;          // _kNotSpecified, the private marker
inline PyObject* gLogExceptionsWrapper = nullptr;  // invoketools.log_exceptions(False)

// The classes, as made at set-up.
inline PyTypeObject* gKeyType = nullptr;
inline PyTypeObject* gNestFactsType = nullptr;
inline PyTypeObject* gScopeDependantCacheType = nullptr;
inline PyTypeObject* gInfoCacheType = nullptr;
inline PyTypeObject* gSerializerType = nullptr;
inline PyTypeObject* gSerializedRecordType = nullptr;
inline PyTypeObject* gKeyedUsageDictType = nullptr;
inline PyTypeObject* gSerializedRecordStoreType = nullptr;
inline PyTypeObject* gCrossFileDataType = nullptr;
inline PyTypeObject* gPerFileEntryType = nullptr;
inline PyTypeObject* gInfoCacheImplType = nullptr;
inline PyTypeObject* gStoreLocRemovedType = nullptr;
inline PyTypeObject* gCrossFileLocRemovedType = nullptr;

// The precondition checks run with the runtime's assertions.
inline bool Checks() { return kit::gAssertions; }

inline NestFactsKeyObject* AsKey(PyObject* o) { return reinterpret_cast<NestFactsKeyObject*>(o); }
inline NestFactsObject* AsNestFacts(PyObject* o) { return reinterpret_cast<NestFactsObject*>(o); }
inline bool IsKey(PyObject* o) { return PyObject_TypeCheck(o, gKeyType); }
inline bool IsNestFacts(PyObject* o) { return PyObject_TypeCheck(o, gNestFactsType); }

// --- Steps of transliterated code the runtime has no single call for ----------------------
//
// Results follow the module's rule: null or false with an exception set.

// print(text) through the builtins, so a redirected sys.stdout sees it.
inline bool Print(PyObject* text) {
  PyObject* builtins = PyEval_GetBuiltins();
  PyObject* print = builtins ? PyDict_GetItemString(builtins, "print") : nullptr;
  if (!print) {
    PyErr_SetString(PyExc_RuntimeError, "print is not available");
    return false;
  }
  return static_cast<bool>(kit::Ref::steal(PyObject_CallOneArg(print, text)));
}

// print() of a PyUnicode_FromFormat text.
inline bool PrintFormat(const char* format, ...) {
  va_list va;
  va_start(va, format);
  kit::Ref text = kit::Ref::steal(PyUnicode_FromFormatV(format, va));
  va_end(va);
  return text && Print(text.get());
}

// dict.pop(key, None) without raising for a missing key.
inline bool DictDiscard(PyObject* d, PyObject* key) {
  const int r = PyDict_DelItem(d, key);
  if (r < 0 && PyErr_ExceptionMatches(PyExc_KeyError)) {
    PyErr_Clear();
    return true;
  }
  return r == 0;
}

// The value stored under key, made by `make` and stored when absent (new
// reference).
template <class Make>
PyObject* DictSetDefault(PyObject* d, PyObject* key, Make make) {
  PyObject* v = PyDict_GetItemWithError(d, key);
  if (v) return Py_NewRef(v);
  if (PyErr_Occurred()) return nullptr;
  kit::Ref made = kit::Ref::steal(make());
  if (!made || PyDict_SetItem(d, key, made.get()) < 0) return nullptr;
  return made.release();
}

// set |= iterable; what is no mutable set is asked by its update method.
inline bool SetUpdate(PyObject* set, PyObject* iterable) {
  if (PySet_Check(set)) return _PySet_Update(set, iterable) == 0;
  return static_cast<bool>(kit::CallMethod<"update">(set, iterable));
}

// set.add(item), as SetUpdate.
inline bool SetAdd(PyObject* set, PyObject* item) {
  if (PySet_Check(set)) return PySet_Add(set, item) == 0;
  return static_cast<bool>(kit::CallMethod<"add">(set, item));
}

// Floor of a / b for b > 0, as Python's // gives it.
constexpr long long FloorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The info cache's fInfoSerializer, checked; `hold` keeps it. A cache of
// the system's own class holds it in its field, which the attribute reads.
inline NestFactsSerializerObject* InfoCacheSerializer(PyObject* info_cache, kit::Ref& hold) {
  hold = Py_IS_TYPE(info_cache, gInfoCacheImplType)
             ? kit::Ref::borrow(reinterpret_cast<InfoCacheImplObject*>(info_cache)->fInfoSerializer)
             : kit::Attr<"fInfoSerializer">(info_cache);
  if (!hold || !kit::ExpectType(hold.get(), gSerializerType, "CNestFactsSerializer")) return nullptr;
  return reinterpret_cast<NestFactsSerializerObject*>(hold.get());
}

// --- Pieces of the classes' operation rows ------------------------------------------------

// The classes a row's parameters are checked against.
inline PyTypeObject* const kDictType = &PyDict_Type;
inline PyTypeObject* const kListType = &PyList_Type;
inline PyTypeObject* const kSetType = &PySet_Type;
inline PyTypeObject* const kStrType = &PyUnicode_Type;
template <class Row>
using KeyFirst = kit::TypedParam<Row, 0, &gKeyType>;
template <class Row>
using EntryFirst = kit::TypedParam<Row, 0, &gPerFileEntryType>;
template <class Row>
using NestFactsFirst = kit::TypedParam<Row, 0, &gNestFactsType>;
template <class Row>
using DictFirst = kit::TypedParam<Row, 0, &kDictType>;

// --- Set-up entries of the class files, in set-up order -----------------------------------

bool MakeKeyClass(PyObject* m);                    // key.cpp
bool MakeNestFactsClass(PyObject* m);              // record.cpp
bool MakeScopeDependantCacheClass(PyObject* m);    // scopecache.cpp
bool MakeInfoCacheClass(PyObject* m);              // infocache.cpp
bool MakeSerializerClass(PyObject* m);             // serializer.cpp
bool MakeSerializedRecordClass(PyObject* m);       // serialized.cpp
bool MakeKeyedUsageDictClass(PyObject* m);         // keyeddict.cpp
bool MakeSerializedRecordStoreClass(PyObject* m);  // store/store.cpp
bool MakeCrossFileDataClass(PyObject* m);          // crossdata.cpp
bool MakePerFileEntryClass(PyObject* m);           // perfile.cpp
bool MakeInfoCacheImplClass(PyObject* m);          // infocacheimpl/infocacheimpl.cpp
bool MakeCapturedOwnerClasses(PyObject* m);        // captured.cpp

// The module body's part of each file: functions, class constants, the
// values that need other modules.
bool AddConstants(PyObject* m);                  // constants.cpp: kEmptyFrozenset, markers, codes
bool AddKeyFunctions(PyObject* m);               // key.cpp: NestFactsKey
bool AddRecordFunctions(PyObject* m);            // serialized.cpp: _SerializedRecord
bool AddMergeFunctions(PyObject* m);             // mergerecords.cpp: MergeNestFactsSeq, CreateImplicitImportsInfo
bool AddKeyedUsageDictBody(PyObject* m);         // keyeddict.cpp: kSignals, _SetInLocScopeKeyedDict
bool AddSerializedRecordStoreBody(PyObject* m);  // store/store.cpp: kSignals
bool AddInfoCacheBody(PyObject* m);              // infocache.cpp: kSignals
bool AddInfoCacheImplBody(PyObject* m);          // infocacheimpl/infocacheimpl.cpp: class constants, _CB_OnIdle
bool AddInfoCacheFunctions(PyObject* m);         // infocache.cpp: _AddToChangedDict, _AddToNeedsScan, CriticalLog

// --- Entries other files call ------------------------------------------------------------

// key.cpp: isinstance(obj, trelbase.location.CResourceLocation), the class
// looked up once; -1 with an error set.
int IsResourceLocation(PyObject* obj);
// key.cpp: whether obj is a location of exactly the base class (false until
// the class has been looked up); such a location hashes and compares by
// identity, running no code.
bool IsBaseLocation(PyObject* obj);
// key.cpp: takes a tuple or frozenset out of the collector's lists when no
// cycle can pass through it: each item is no container (texts, numbers,
// None), an untracked tuple, or a location of the base class (which holds
// only its URL and inspect time). 1 when untracked, 0 when left tracked, -1
// with an error set.
int UntrackAcyclic(PyObject* o);
// key.cpp: the item rule of UntrackAcyclic (the location class must have
// been looked up, as UntrackAcyclic does first).
bool HoldsNoCycle(PyObject* item);

// key.cpp: a new key through _Init (the table entry NestFactsKey).
PyObject* NestFactsKey(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                       PyObject* scanned_scope);

// record.cpp: a new record as its constructor makes it (key checked).
NestFactsObject* NewNestFacts(PyObject* key, PyObject* scope_ibytes, PyObject* disk_mtime, bool incomplete,
                              bool does_not_exist);
// record.cpp: takes a record of the exact class out of the collector's lists
// when nothing it holds can lead back to it (see record.cpp); any attribute
// access, and a merge into it, brings it back. 1 when untracked, 0 when left
// tracked, -1 with an error set.
int UntrackRecord(PyObject* o);
// keyeddict.cpp: the groups (and items) that may hold `record` back in the
// collector's lists, in every container that keeps groups out: a record that
// comes back may come to lead back to them. Never fails.
void RetrackGroupsHolding(PyObject* record);
// record.cpp: the record back in the collector's lists when it was out, with
// the groups that may hold it; anything but a record is left alone.
inline void RetrackRecord(PyObject* o) {
  if (!IsNestFacts(o) || PyObject_GC_IsTracked(o)) return;
  kit::Track(o);
  RetrackGroupsHolding(o);
}
// record.cpp: record.IsTransient() as 1 or 0 (-1 with an error set): for
// the exact class its own times, the record brought back into the
// collector's lists as the method's lookup does; any other object's method
// called by name.
int NestFactsIsTransient(PyObject* info);
// record.cpp: for an exact dict whose values are all exact floats, 1 when
// one of them is not a valid on-disk time, else 0; kSeenTimesOther for any
// other dict or value (nothing is called, no error set).
inline constexpr int kSeenTimesOther = -2;
int SeenTimesTransient(PyObject* scopes_seen);
// mergerecords.cpp: the bodies of two of CNestFacts' methods (record.cpp lists them).
namespace merging {
PyObject* Copy(NestFactsObject* self, kit::Opt<bool> inst_only, kit::Opt<bool> keep_key,
               kit::Opt<bool> from_import_star, kit::Opt<PyObject*> import_all_set,
               kit::Opt<PyObject*> specialized_scope_name);
PyObject* MergeScopesSeen(NestFactsObject* self, PyObject* scopes_seen);
}  // namespace merging
// mergerecords.cpp: the table entry and the record's merge operations.
PyObject* MergeNestFactsSeq(NestFactsObject* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq);
PyObject* MergeImpl(NestFactsObject* self, PyObject* to_merge, bool inst_only, const FlagOption* add_to_merge_list);
// mergerecords.cpp: Copy(inst_only, keep_key) of a record, as the method makes it.
PyObject* CopyNestFacts(NestFactsObject* self, bool inst_only, bool keep_key);
PyObject* MergeTypeEquivsImpl(NestFactsObject* self, PyObject* other, PyObject* my_dict, PyObject* other_dict);
// The write burst of a scheduler's idle slice (infocacheimpl/database.cpp; Api).
int BeginSliceWrites(PyObject* info_cache);
int EndSliceWrites(PyObject* info_cache);
// steppedwrite.cpp: a record's bytes written in steps (Api).
PyObject* NewSteppedWrite(PyObject* info_cache, PyObject* info);
int SteppedWriteStep(PyObject* job, double end_time);
// The (class bytes, import bytes) pair of `info`'s type equivalents that a
// stepped write found beside the bytes `data` it wrote, once; null with no
// error set when there is none.
PyObject* TakeSteppedClassesAndImports(PyObject* info, PyObject* data);
// serialized.cpp: the class parts and the import parts of type equivalents'
// values, joined by ";" in the order the values come, as
// _ExtractClassesAndImports joins them.
class ClassesAndImports {
 public:
  // Adds the parts of one value's bytes; false (nothing added) for bytes
  // holding a NUL, or with an error set when the split fails.
  bool Add(std::string_view value);
  // (class bytes, import bytes); null with an error set.
  PyObject* Pair() const;
  // The two bytes objects; false with an error set.
  bool Bytes(kit::Ref& classes, kit::Ref& imports) const;

 private:
  std::string classes_;
  std::string imports_;
  bool any_classes_ = false;
  bool any_imports_ = false;
};
// infocacheimpl/steppedread.cpp: a scope's large records decoded in steps
// (Api), and the parts of one decoded so, which ReadNestFacts of the very
// bytes `data` takes (true then; each decode is taken once).
PyObject* NewSteppedRead(PyObject* info_cache, PyObject* loc, PyObject* scope);
int SteppedReadStep(PyObject* job, double end_time);
struct DecodedRecordParts {
  kit::Ref scope_ibytes;
  kit::Ref tables[4];  // type_equivs (a dict), then _domains, inst_type_equivs, _inst_domains (None when empty)
  bool does_not_exist = false;
};
bool TakeDecodedRecord(PyObject* data, DecodedRecordParts& parts);

// serializer.cpp: the record bytes WriteNestFacts gives, with the class and
// import bytes _ExtractClassesAndImports would give gathered on the way into
// `classes` and `imports`, which stay empty when the values do not allow it
// (a value not bytes or holding a NUL, type equivalents not an exact dict).
// Null with an error set.
PyObject* WriteNestFactsWithParts(NestFactsSerializerObject* self, PyObject* info, kit::Ref& classes,
                                  kit::Ref& imports);
// serializer.cpp: the one serializer of the running info cache (through the
// environment's singletons), a new reference; null with an exception set.
PyObject* RunningSerializer();
// serialized.cpp: the serializer's database-tuple operations.
PyObject* CreateDatabaseRecordImpl(NestFactsSerializerObject* self, PyObject* key, PyObject* scopes_seen,
                                   PyObject* classes, PyObject* imports, PyObject* data);
PyObject* DatabaseRecordForInfoImpl(NestFactsSerializerObject* self, PyObject* info);
PyObject* DatabaseTupleForSerializedRecordImpl(NestFactsSerializerObject* self, PyObject* record);
PyObject* SerializedRecordForInfoImpl(NestFactsSerializerObject* self, PyObject* info);
PyObject* SerializedRecordForDatabaseTupleImpl(NestFactsSerializerObject* self, PyObject* db_tuple, double disk_mtime);
PyObject* ExtractClassesAndImportsImpl(NestFactsSerializerObject* self, PyObject* info);
// record.cpp: the record bytes of a record, written once through `ser` (the
// serializer whose operation asks, not the one found through the singletons).
PyObject* SerializedDataOf(NestFactsObject* info, PyObject* ser);

// captured.cpp: a new handler record of `type` (gStoreLocRemovedType or
// gCrossFileLocRemovedType) holding `owner`.
PyObject* NewCapturedOwner(PyTypeObject* type, PyObject* owner);

// serialized.cpp: a new serialized record from its eight values (checked).
PyObject* NewSerializedRecord(PyObject* key, PyObject* serialized_data, PyObject* class_ibytes, PyObject* import_ibytes,
                              PyObject* scopes_seen, bool incomplete, bool modified, double disk_mtime);

}  // namespace nestfacts
