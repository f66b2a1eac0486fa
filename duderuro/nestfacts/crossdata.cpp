// _CCrossFileData: the info cache's in-memory index of scope records across
// files: the info keys and needs-scan keys indexed by described and scanned
// file and scope (with `needs-scan-keys-updated` whenever the needs-scan set
// changes), the records in memory grouped by (file, scope), the parked
// transient records and the dependent scans.
#include "duderuro/nestfacts/crossdata.h"
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/keyeddict.h"
#include "duderuro/nestfacts/scopecache.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = CrossFileDataObject;

const CrossFileDataVTable* VT(Self* self) { return VTableOf(self); }
PyObject* Wildcard() { return kit::Interned<"*">(); }
PyObject* AsObject(Self* self) { return reinterpret_cast<PyObject*>(self); }

// Before __init__ has run, the field holds no cache, so the type is checked before the cast that
// lets callers go through its vtab. The result is borrowed from the field, and null comes with
// TypeError set.
ScopeDependantCacheObject* DependentScans(Self* self) {
  if (!PyObject_TypeCheck(self->_fDependentScans, gScopeDependantCacheType)) {
    PyErr_SetString(PyExc_TypeError, "the cross-file data has no dependent scans (not initialised)");
    return nullptr;
  }
  return reinterpret_cast<ScopeDependantCacheObject*>(self->_fDependentScans);
}

// Callers of these three checks return their error value straight after a false result, so a
// failed check has to leave an exception set. They also catch fields that __init__ has not filled
// yet.
bool IsKeyedDict(PyObject* d) { return kit::ExpectType(d, gKeyedUsageDictType, false, kit::Match::Subclass); }
bool IsSet(PyObject* s) { return kit::ExpectType(s, &PySet_Type, false, kit::Match::Subclass); }
bool IsDict(PyObject* d) { return kit::ExpectType(d, &PyDict_Type, false, kit::Match::Subclass); }

// The key's (for_loc, for_scope) or (scanned_loc, scanned_scope), borrowed.
struct KeyFields {
  PyObject* for_loc;
  PyObject* for_scope;
  PyObject* scanned_loc;
  PyObject* scanned_scope;
  PyObject* scan_name;
};

// The class check has to come before the cast, since keys arrive from Python as plain objects. The
// fields are borrowed from the key and so are valid only while the caller keeps that key alive.
bool FieldsOf(PyObject* key, KeyFields& out) {
  if (!kit::ExpectType(key, gKeyType, false, kit::Match::Subclass)) return false;
  NestFactsKeyObject* k = AsKey(key);
  out = {k->for_loc, k->for_scope, k->scanned_loc, k->scanned_scope, k->scan_name};
  return true;
}

// A signal carries the sender, the keys added and the keys removed, with None for the side that
// did not change. Handlers can run arbitrary Python code, so each caller emits only after both the
// needs-scan set and its two by-dicts are up to date.
bool Emit(Self* self, PyObject* added, PyObject* removed) {
  return gDestroyable.EmitSignal(AsObject(self), kit::Interned<"needs-scan-keys-updated">(), AsObject(self), added,
                                 removed);
}

PyObject* OneKeySet(PyObject* key) {
  Ref set = Ref::steal(PySet_New(nullptr));
  return set && PySet_Add(set.get(), key) == 0 ? set.release() : nullptr;
}

// A None set of names, or one holding "*", stands for all; -1 on error.
int IsAll(PyObject* names) {
  // None has to be tested first, because a containment test on it would raise TypeError. An empty
  // set of names gives 0 and so selects nothing, while {"f", "*"} gives 1 and selects every name.
  if (names == Py_None) return 1;
  return PySequence_Contains(names, Wildcard());
}

// --- By-dicts ------------------------------------------------------------------------------

// A key set of a by-dict: made untracked by the collector, as it holds only
// keys, whose fields (locations and texts) lead back to no set; a key of
// another class (a Python subclass may hold anything) makes it tracked.
PyObject* NewKeySet() {
  PyObject* set = PySet_New(nullptr);
  if (set) PyObject_GC_UnTrack(set);
  return set;
}

// The test is for the exact key class, so one key of a subclass is enough to put the set back in
// the collector's lists. Discarding that key later does not take the set out again.
bool AddToKeySet(PyObject* keys, PyObject* key) {
  if (PySet_Add(keys, key) < 0) return false;
  if (Py_TYPE(key) != gKeyType) kit::Track(keys);
  return true;
}

// A location's dict of a by-dict, {scope: key set}, stays out of the
// collector's lists while its key sets are (a new dict starts out of them):
// full collections then walk no entry per scope. A key set back in the lists,
// or a scope that is a container, puts it back.
PyObject* AddToByDict(Self*, PyObject* by_dict, PyObject* loc, PyObject* scope, PyObject* key) {
  if (!IsDict(by_dict)) return nullptr;
  Ref inner = Ref::steal(DictSetDefault(by_dict, loc, [] { return PyDict_New(); }));
  if (!inner || !IsDict(inner.get())) return nullptr;
  // This has to be read before the key set is inserted, because storing a container makes CPython
  // track the dict. A new location starts untracked, so quiet is true, the insertion tracks it and
  // the end of the method untracks it again. Once a subclass key has made a key set tracked, the
  // dict is tracked too, quiet is false on later calls and it stays tracked.
  const bool quiet = PyDict_CheckExact(inner.get()) && !PyObject_GC_IsTracked(inner.get()) && !PyObject_IS_GC(scope);
  Ref keys = Ref::steal(DictSetDefault(inner.get(), scope, NewKeySet));
  if (!keys || !IsSet(keys.get()) || !AddToKeySet(keys.get(), key)) return nullptr;
  if (PyObject_GC_IsTracked(keys.get()) || !quiet) {
    kit::Track(inner.get());
  } else {
    kit::Untrack(inner.get());
  }
  return kit::NewNone();
}

// A location or scope that is not indexed is no error and gives None. Empty levels are pruned from
// the inside out: discarding k from {A: {"f": {k}}} empties the set, then drops "f", then drops A,
// so that GetForLocDict gives None for A. The references held on the inner dict and the set keep
// them alive while hashing or comparing runs Python code.
PyObject* DiscardFromByDict(Self*, PyObject* by_dict, PyObject* loc, PyObject* scope, PyObject* key) {
  if (!IsDict(by_dict)) return nullptr;
  Ref inner = Ref::borrow(PyDict_GetItemWithError(by_dict, loc));
  if (!inner) return PyErr_Occurred() ? nullptr : kit::NewNone();
  if (!IsDict(inner.get())) return nullptr;
  Ref keys = Ref::borrow(PyDict_GetItemWithError(inner.get(), scope));
  if (!keys) return PyErr_Occurred() ? nullptr : kit::NewNone();
  if (!IsSet(keys.get()) || PySet_Discard(keys.get(), key) < 0) return nullptr;
  if (PySet_GET_SIZE(keys.get()) == 0) {
    if (!DictDiscard(inner.get(), scope)) return nullptr;
    if (PyDict_GET_SIZE(inner.get()) == 0 && !DictDiscard(by_dict, loc)) return nullptr;
  }
  return kit::NewNone();
}

// Both indexes of a key set: by described file and scope, then by scanned.
bool EditByDicts(Self* self, CrossFileDataVTable::ByDictEdit CrossFileDataVTable::*edit, PyObject* by_for,
                 PyObject* by_scanned, PyObject* key) {
  // One key is filed twice. A key describing (A, "f") and scanned from (B, "g") goes to
  // by_for[A]["f"] and by_scanned[B]["g"]. The edit is a member of the object's table, either
  // AddToByDict or DiscardFromByDict, so adding and removing use the same pairs of fields and
  // cannot drift apart.
  KeyFields f;
  if (!FieldsOf(key, f)) return false;
  Ref a = Ref::steal((VT(self)->*edit)(self, by_for, f.for_loc, f.for_scope, key));
  Ref b = a ? Ref::steal((VT(self)->*edit)(self, by_scanned, f.scanned_loc, f.scanned_scope, key)) : Ref();
  return static_cast<bool>(b);
}

// --- Queries ---------------------------------------------------------------------------------

// f(key) for each key of key_set made by one of scan_names; false on error.
template <class F>
bool EachKeyOfScans(PyObject* key_set, PyObject* scan_names, F f) {
  return kit::ForEach(key_set, [&](PyObject* key) {
    KeyFields fields;
    if (!FieldsOf(key, fields)) return false;
    const int in = PySequence_Contains(scan_names, fields.scan_name);
    // A key of another scan returns true so that the walk goes on. False ends the walk and means
    // an error, either from the containment test or from f.
    return in == 0 || (in > 0 && f(key));
  });
}

PyObject* AddKeysFromSingleScopeKeySet(Self*, PyObject* keys, PyObject* key_set, PyObject* scan_names) {
  // Without a filter the whole set is merged at once and no key's fields are read. With one, each
  // key is checked for its class and its scan name.
  if (scan_names == Py_None) return SetUpdate(keys, key_set) ? kit::NewNone() : nullptr;
  const bool ok = EachKeyOfScans(key_set, scan_names, [keys](PyObject* key) { return SetAdd(keys, key); });
  return ok ? kit::NewNone() : nullptr;
}

// The result is a count, or -1 with an exception set, which is also what PyObject_Length gives on
// failure. In the filtered case the callback's ++n > 0 is there to count and to return true, so
// the walk continues to the end.
Py_ssize_t GetSingleScopeKeySetCount(Self*, PyObject* key_set, PyObject* scan_names) {
  if (scan_names == Py_None) return PyObject_Length(key_set);
  Py_ssize_t n = 0;
  const bool ok = EachKeyOfScans(key_set, scan_names, [&n](PyObject*) { return ++n > 0; });
  return ok ? n : -1;
}

// isinstance(loc, trelbase.location.CResourceLocation), checked under the
// runtime's assertions only.
bool CheckLocation(PyObject* loc) {
  if (!Checks()) return true;
  const int is = IsResourceLocation(loc);
  return is >= 0 && kit::Check(is == 1);
}

// The key sets of `loc` in `by_dict` that a query selects, each passed to
// `each`; false on error.
template <class F>
bool SelectedKeySets(PyObject* by_dict, PyObject* loc, PyObject* scope_names, F each) {
  // The by-dict has to stay alive for the whole call, and the callers see to that by holding a
  // reference. Hashing the location may run Python code that replaces the field it came from.
  if (!CheckLocation(loc) || !IsDict(by_dict)) return false;
  const int all = IsAll(scope_names);
  if (all < 0) return false;
  Ref inner = Ref::borrow(PyDict_GetItemWithError(by_dict, loc));
  // A location without an entry selects no key sets and is a success, so queries then give an
  // empty set or a count of 0. The exception check tells this from a failed lookup.
  if (!inner) return !PyErr_Occurred();
  if (!IsDict(inner.get())) return false;
  if (all) {
    // The values are copied to a list first, because `each` may hash keys and so run Python code
    // that changes the inner dict during the walk.
    Ref sets = Ref::steal(PyDict_Values(inner.get()));
    if (!sets) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sets.get()); ++i) {
      if (!each(PyList_GET_ITEM(sets.get(), i))) return false;
    }
    return true;
  }
  return kit::ForEach(scope_names, [&](PyObject* name) {
    // Each named scope's set is held while `each` uses it, since an edit made meanwhile could drop
    // it from the dict. A name with no keys is passed over.
    Ref keys = Ref::borrow(PyDict_GetItemWithError(inner.get(), name));
    return keys ? each(keys.get()) : !PyErr_Occurred();
  });
}

// The scan names of a query: None for all (also when they hold "*").
bool ScanFilter(PyObject* scan_names, PyObject*& out) {
  // Folding "*" into None here means the per-scope helpers need to test for None only. The result
  // is borrowed, either None or the caller's own object.
  const int all = IsAll(scan_names);
  if (all < 0) return false;
  out = all ? Py_None : scan_names;
  return true;
}

// Option 0 holds the scope names and option 1 the scan names. A null opt, or one that counts fewer
// options, leaves the rest at None, meaning all. The result is a new set that the caller may
// change without touching the indexes, and it is empty when nothing matches.
PyObject* GetInfoKeys(Self* self, PyObject* by_dict, PyObject* loc, const KeyQueryOptions* opt) {
  PyObject* scan_names;
  if (!ScanFilter(kit::OptionalOr<1>(opt, Py_None), scan_names)) return nullptr;
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  const bool ok = SelectedKeySets(by_dict, loc, kit::OptionalOr<0>(opt, Py_None), [&](PyObject* key_set) {
    Ref done = Ref::steal(VT(self)->AddKeysFromSingleScopeKeySet(self, result.get(), key_set, scan_names));
    return static_cast<bool>(done);
  });
  return ok ? result.release() : nullptr;
}

// This takes the same route as GetInfoKeys but adds up set sizes without building a result. A
// scope name given twice in a list is therefore counted twice here, while GetInfoKeys merges its
// keys. When a helper returns -1 the walk stops and the total is discarded.
Py_ssize_t GetInfoKeyCount(Self* self, PyObject* by_dict, PyObject* loc, const KeyQueryOptions* opt) {
  PyObject* scan_names;
  if (!ScanFilter(kit::OptionalOr<1>(opt, Py_None), scan_names)) return -1;
  Py_ssize_t total = 0;
  const bool ok = SelectedKeySets(by_dict, loc, kit::OptionalOr<0>(opt, Py_None), [&](PyObject* key_set) {
    const Py_ssize_t n = VT(self)->GetSingleScopeKeySetCount(self, key_set, scan_names);
    total += n;
    return n >= 0;
  });
  return ok ? total : -1;
}

// The template argument picks the by-dict field, so the four public key queries share this body.
// The dict is held because hashing loc may run __init__ again, which puts a new dict in the field.
template <PyObject* Self::*ByDict>
PyObject* KeyQuery(Self* self, PyObject* loc, const KeyQueryOptions* opt) {
  Ref by_dict = Ref::borrow(self->*ByDict);
  return VT(self)->GetInfoKeys(self, by_dict.get(), loc, opt);
}

// The inner dict is returned itself, not as a copy, so it changes as keys are added or removed and
// must not be edited by the caller. None means that no info key describes the location.
PyObject* GetForLocDict(Self* self, PyObject* loc) {
  if (!IsDict(self->_fInfoKeysByForLoc)) return nullptr;
  Ref by_for = Ref::borrow(self->_fInfoKeysByForLoc);
  PyObject* inner = PyDict_GetItemWithError(by_for.get(), loc);
  if (!inner) return PyErr_Occurred() ? nullptr : kit::NewNone();
  return Py_NewRef(inner);
}

// --- Info keys and needs-scan keys ---------------------------------------------------------------

// The set operations hold the set: a key's hash may run __init__ again,
// which replaces it.
int Contains(PyObject* set, PyObject* key) {
  // The type check turns a call on an object without __init__ into an error. The result is 1, 0 or
  // -1, as from PySet_Contains.
  if (!IsSet(set)) return -1;
  Ref held = Ref::borrow(set);
  return PySet_Contains(held.get(), key);
}
// The two sets of every key are key sets like a by-dict's (NewKeySet).
bool AddToHeldKeySet(PyObject* set, PyObject* key) {
  // The type is not checked here. Callers have already passed the same field through Contains,
  // which has checked it.
  Ref held = Ref::borrow(set);
  return AddToKeySet(held.get(), key);
}
int SetDiscard(PyObject* set, PyObject* key) {
  Ref held = Ref::borrow(set);
  return PySet_Discard(held.get(), key);
}

// Adding a known key does nothing, so the key object stored first stays in the set and in both
// indexes. The by-dicts are fetched after the set is changed, because hashing the key may have run
// __init__ and replaced them.
PyObject* AddInfoKey(Self* self, PyObject* key) {
  const int known = Contains(self->_fAllInfoKeys, key);
  if (known < 0) return nullptr;
  if (known) return kit::NewNone();
  if (!AddToHeldKeySet(self->_fAllInfoKeys, key)) return nullptr;
  Ref by_for = Ref::borrow(self->_fInfoKeysByForLoc), by_scanned = Ref::borrow(self->_fInfoKeysByScannedLoc);
  if (!EditByDicts(self, &CrossFileDataVTable::AddToByDict, by_for.get(), by_scanned.get(), key)) return nullptr;
  return kit::NewNone();
}

// Returns 1 when the key is newly marked, 0 when it was already marked or is not an info key, and
// -1 on error. Refusing unknown keys keeps the needs-scan set within the info keys. The signal is
// off by default, so callers that mark many keys can send one signal for the lot.
int AddNeedsScanInfoKey(Self* self, PyObject* key, const FlagOption* emit_signal) {
  const int known = Contains(self->_fAllInfoKeys, key);
  if (known <= 0) return known;
  const int marked = Contains(self->_fAllNeedsScanInfoKeys, key);
  if (marked != 0) return marked < 0 ? -1 : 0;
  if (!AddToHeldKeySet(self->_fAllNeedsScanInfoKeys, key)) return -1;
  Ref by_for = Ref::borrow(self->_fNeedsScanInfoKeyByForLoc);
  Ref by_scanned = Ref::borrow(self->_fNeedsScanInfoKeyByScannedLoc);
  if (!EditByDicts(self, &CrossFileDataVTable::AddToByDict, by_for.get(), by_scanned.get(), key)) return -1;
  if (kit::OptionalOr<0>(emit_signal, false)) {
    Ref added = Ref::steal(OneKeySet(key));
    if (!added || !Emit(self, added.get(), Py_None)) return -1;
  }
  return 1;
}

// The keys are copied to a list first, as marking runs Python code that might change key_set. Each
// key is marked without a signal and the new ones are gathered for a single one. With k1 unknown,
// k2 already marked and k3 unmarked, the signal carries {k3}. It is sent even when the gathered
// set is empty.
PyObject* AddNeedsScanInfoKeySet(Self* self, PyObject* key_set) {
  Ref keys = Ref::steal(PySequence_List(key_set));
  Ref added = keys ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!added) return nullptr;
  const FlagOption quiet{1, {false}};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    const int r = VT(self)->AddNeedsScanInfoKey(self, key, &quiet);
    if (r < 0 || (r && PySet_Add(added.get(), key) < 0)) return nullptr;
  }
  return Emit(self, added.get(), Py_None) ? kit::NewNone() : nullptr;
}

// An unmarked key gives None and no signal. For a marked one the set is changed first, then both
// needs-scan indexes, and last the signal goes out, so handlers that query this object find the
// key unmarked everywhere.
PyObject* RemoveNeedsScanInfoKey(Self* self, PyObject* key) {
  const int marked = Contains(self->_fAllNeedsScanInfoKeys, key);
  if (marked <= 0) return marked < 0 ? nullptr : kit::NewNone();
  if (SetDiscard(self->_fAllNeedsScanInfoKeys, key) < 0) return nullptr;
  Ref by_for = Ref::borrow(self->_fNeedsScanInfoKeyByForLoc);
  Ref by_scanned = Ref::borrow(self->_fNeedsScanInfoKeyByScannedLoc);
  if (!EditByDicts(self, &CrossFileDataVTable::DiscardFromByDict, by_for.get(), by_scanned.get(), key)) return nullptr;
  Ref removed = Ref::steal(OneKeySet(key));
  return removed && Emit(self, Py_None, removed.get()) ? kit::NewNone() : nullptr;
}

// The first pass only picks the marked keys and changes nothing. If there are none, it returns
// without a signal. Otherwise all of them leave the set, then the indexes, and one signal reports
// them together. Given {k1, k2} with only k2 marked, handlers receive {k2}.
PyObject* RemoveNeedsScanInfoKeySet(Self* self, PyObject* key_set) {
  Ref removed = Ref::steal(PySet_New(nullptr));
  const bool ok = removed && kit::ForEach(key_set, [&](PyObject* key) {
                    const int marked = Contains(self->_fAllNeedsScanInfoKeys, key);
                    return marked == 0 || (marked > 0 && PySet_Add(removed.get(), key) == 0);
                  });
  if (!ok) return nullptr;
  if (PySet_GET_SIZE(removed.get()) == 0) return kit::NewNone();
  Ref by_for = Ref::borrow(self->_fNeedsScanInfoKeyByForLoc);
  Ref by_scanned = Ref::borrow(self->_fNeedsScanInfoKeyByScannedLoc);
  Ref keys = Ref::steal(PySequence_List(removed.get()));
  if (!keys) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    if (SetDiscard(self->_fAllNeedsScanInfoKeys, PyList_GET_ITEM(keys.get(), i)) < 0) return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    if (!EditByDicts(self, &CrossFileDataVTable::DiscardFromByDict, by_for.get(), by_scanned.get(),
                     PyList_GET_ITEM(keys.get(), i)))
      return nullptr;
  }
  return Emit(self, Py_None, removed.get()) ? kit::NewNone() : nullptr;
}

// Marks the keys scanned from the location's chosen scopes, not those describing it. Marking is
// quiet and no signal is sent at the end either, so listeners do not hear of this change from
// here.
PyObject* InvalidateForScannedLoc(Self* self, PyObject* loc, const ScopeNamesOption* scope_names) {
  const KeyQueryOptions query{2, {kit::OptionalOr<0>(scope_names, Py_None), Py_None}};
  Ref keys = Ref::steal(VT(self)->GetScannedLocInfoKeys(self, loc, &query));
  Ref walk = keys ? Ref::steal(PySequence_List(keys.get())) : Ref();
  if (!walk) return nullptr;
  const FlagOption quiet{1, {false}};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(walk.get()); ++i) {
    if (VT(self)->AddNeedsScanInfoKey(self, PyList_GET_ITEM(walk.get(), i), &quiet) < 0) return nullptr;
  }
  return kit::NewNone();
}

// The parts of removing a key that RemoveInfoKey and RemoveInfoKeySet share:
// its record, its key indexes and its dependent-scan entry.
bool DropKeyRecordAndIndexes(Self* self, PyObject* key) {
  // The record goes first, while the key is still an info key: under the runtime's assertions
  // UpdateExistingSourceInfo rejects a key that is not in _fAllInfoKeys. For the same reason
  // RemoveInfoKeySet takes its keys out of that set only after calling this for each of them.
  Ref old = Ref::steal(VT(self)->UpdateExistingSourceInfo(self, key, Py_None));
  if (!old) return false;
  Ref by_for = Ref::borrow(self->_fInfoKeysByForLoc), by_scanned = Ref::borrow(self->_fInfoKeysByScannedLoc);
  if (!EditByDicts(self, &CrossFileDataVTable::DiscardFromByDict, by_for.get(), by_scanned.get(), key)) return false;
  ScopeDependantCacheObject* scans = DependentScans(self);
  Ref removed = scans ? Ref::steal(scans->vtab->RemoveFromCache(scans, key)) : Ref();
  return static_cast<bool>(removed);
}

// The record is dropped and the key unmarked while it is still in _fAllInfoKeys, and the indexes
// follow. Handlers of the needs-scan signal therefore run when the record is gone but the key is
// still listed.
PyObject* RemoveInfoKey(Self* self, PyObject* key) {
  Ref old = Ref::steal(VT(self)->UpdateExistingSourceInfo(self, key, Py_None));
  Ref unmarked = old ? Ref::steal(VT(self)->RemoveNeedsScanInfoKey(self, key)) : Ref();
  if (!unmarked || !IsSet(self->_fAllInfoKeys) || SetDiscard(self->_fAllInfoKeys, key) < 0) return nullptr;
  Ref by_for = Ref::borrow(self->_fInfoKeysByForLoc), by_scanned = Ref::borrow(self->_fInfoKeysByScannedLoc);
  if (!EditByDicts(self, &CrossFileDataVTable::DiscardFromByDict, by_for.get(), by_scanned.get(), key)) return nullptr;
  ScopeDependantCacheObject* scans = DependentScans(self);
  return scans ? scans->vtab->RemoveFromCache(scans, key) : nullptr;
}

// The list copy lets a caller pass one of this object's own live sets, which shrink as the keys
// go. Unmarking comes first and sends at most one signal for the whole batch. Handlers thus still
// find the records, unlike in RemoveInfoKey, where the record goes first.
PyObject* RemoveInfoKeySet(Self* self, PyObject* key_set) {
  Ref keys = Ref::steal(PySequence_List(key_set));
  if (!keys) return nullptr;
  Ref unmarked = Ref::steal(VT(self)->RemoveNeedsScanInfoKeySet(self, keys.get()));
  if (!unmarked) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    if (!DropKeyRecordAndIndexes(self, PyList_GET_ITEM(keys.get(), i))) return nullptr;
  }
  if (!IsSet(self->_fAllInfoKeys)) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    if (SetDiscard(self->_fAllInfoKeys, PyList_GET_ITEM(keys.get(), i)) < 0) return nullptr;
  }
  return kit::NewNone();
}

// --- Records ---------------------------------------------------------------------------------------

PyObject* UpdateExistingSourceInfo(Self* self, PyObject* key, PyObject* info) {
  if (Checks()) {
    const int known = Contains(self->_fAllInfoKeys, key);
    if (known < 0 || !kit::Check(known == 1)) return nullptr;
  }
  // Both stores are checked before either is changed, then held, since hashing the key's location
  // may run __init__ and replace them.
  if (!IsKeyedDict(self->_fInfoDictByScope) || !IsKeyedDict(self->_fTrimmedTransientInfoDict)) return nullptr;
  Ref in_use = Ref::borrow(self->_fInfoDictByScope), parked = Ref::borrow(self->_fTrimmedTransientInfoDict);
  // A stored record is mostly only read from here on: out of the collector's
  // lists before it is stored, so that storing settles its group at once.
  if (info != Py_None && Py_IS_TYPE(info, gNestFactsType) && UntrackRecord(info) < 0) return nullptr;
  Ref old = Ref::steal(info != Py_None ? usage::SetValue(in_use.get(), key, info)
                                       : usage::DiscardValueForKey(in_use.get(), key));
  if (!old) return nullptr;
  // With nothing parked there is nothing to look up.
  if (old.get() == Py_None && !HoldsNoGroup(parked.get())) {
    // The key had no record in use, so a parked one counts as the old record and is taken out of
    // the parked store. This holds for storing and for removing: a new record replaces a parked
    // one, and passing None discards it.
    old = Ref::steal(usage::GetValueForKey(parked.get(), key));
    if (!old) return nullptr;
    if (old.get() != Py_None) {
      Ref dropped = Ref::steal(usage::DiscardValueForKey(parked.get(), key));
      if (!dropped) return nullptr;
    }
  }
  ScopeDependantCacheObject* scans = DependentScans(self);
  if (!scans) return nullptr;
  PyObject* seen = Py_None;
  if (info != Py_None) {
    // The class has to be checked before the cast that reads scope_seen_dict. None skips this,
    // leaving `seen` as None, which below leads to removal.
    if (!kit::ExpectType(info, gNestFactsType, false, kit::Match::Subclass)) return nullptr;
    seen = AsNestFacts(info)->scope_seen_dict;
  }
  // The dict is held on its own because the cache call may run Python code that gives the record
  // another one.
  Ref hold_seen = Ref::borrow(seen);
  // The dependent scans map each key to the scopes its record saw. Only the key and those scopes
  // matter, so the stored value is just True. A record without seen scopes, or no record at all,
  // removes the entry, so the scopes of an earlier record do not keep the key listed as dependent.
  Ref done = Ref::steal(seen != Py_None ? scans->vtab->AddToCache(scans, key, Py_True, seen)
                                        : scans->vtab->RemoveFromCache(scans, key));
  if (!done) return nullptr;
  // Storing settled the group of a record already out of the collector's
  // lists; one read from Python since, or of another class, is tried again.
  const bool stored_untracked = Py_IS_TYPE(info, gNestFactsType) && !PyObject_GC_IsTracked(info);
  if (info != Py_None && !stored_untracked && (UntrackRecord(info) < 0 || SettleGroupOfKey(in_use.get(), key) < 0))
    return nullptr;
  // The caller gets the record that was replaced or removed, from either store, or None when there
  // was none.
  return old.release();
}

// The store in use is asked first and the parked one only when that gives None. A parked record is
// returned but stays parked. The early return covers both a hit and an error, as releasing a null
// reference passes the error on.
PyObject* LookupExistingSourceInfo(Self* self, PyObject* key) {
  if (!IsKeyedDict(self->_fInfoDictByScope) || !IsKeyedDict(self->_fTrimmedTransientInfoDict)) return nullptr;
  Ref in_use = Ref::borrow(self->_fInfoDictByScope), parked = Ref::borrow(self->_fTrimmedTransientInfoDict);
  Ref info = Ref::steal(usage::GetValueForKey(in_use.get(), key));
  if (!info || info.get() != Py_None) return info.release();
  return usage::GetValueForKey(parked.get(), key);
}

// Only the store in use is read. Parked records of the scope are not in this dict and have to be
// fetched with PopTrimmedTransientInfoDictForScope.
PyObject* GetInfoDictForScope(Self* self, PyObject* loc, PyObject* scope) {
  if (!IsKeyedDict(self->_fInfoDictByScope)) return nullptr;
  Ref in_use = Ref::borrow(self->_fInfoDictByScope);
  return usage::GetValueDictForScope(in_use.get(), loc, scope);
}

// A scope of "*" becomes None, which the keyed dicts take as every scope of the location. With 2
// records in use and 1 parked the result is 3, or 2 when include_trimmed is false. On error it is
// -1.
Py_ssize_t GetInfoCountForScope(Self* self, PyObject* loc, PyObject* scope, const FlagOption* include_trimmed) {
  if (!IsKeyedDict(self->_fInfoDictByScope) || !IsKeyedDict(self->_fTrimmedTransientInfoDict)) return -1;
  const int all = PyUnicode_Check(scope) ? PyUnicode_Compare(scope, Wildcard()) == 0 : 0;
  // PyUnicode_Compare returns -1 both for "less than" and for failure, so only the exception state
  // tells the two apart.
  if (PyErr_Occurred()) return -1;
  PyObject* which = all ? Py_None : scope;
  Ref in_use = Ref::borrow(self->_fInfoDictByScope), parked = Ref::borrow(self->_fTrimmedTransientInfoDict);
  const Py_ssize_t n = usage::GetValueCount(in_use.get(), loc, which);
  if (n < 0 || !kit::OptionalOr<0>(include_trimmed, true)) return n;
  const Py_ssize_t m = usage::GetValueCount(parked.get(), loc, which);
  return m < 0 ? -1 : n + m;
}

// Builds a new set from the scopes of both stores, so a scope with records in each appears once.
// None from a store means that it has nothing for the location.
PyObject* GetScopesWithExistingInfo(Self* self, PyObject* loc, const FlagOption* include_trimmed) {
  if (!IsKeyedDict(self->_fInfoDictByScope) || !IsKeyedDict(self->_fTrimmedTransientInfoDict)) return nullptr;
  Ref in_use = Ref::borrow(self->_fInfoDictByScope), parked = Ref::borrow(self->_fTrimmedTransientInfoDict);
  Ref result = Ref::steal(PySet_New(nullptr));
  Ref scopes = result ? Ref::steal(usage::GetScopeDictForLoc(in_use.get(), loc)) : Ref();
  if (!scopes || (scopes.get() != Py_None && !SetUpdate(result.get(), scopes.get()))) return nullptr;
  if (!kit::OptionalOr<0>(include_trimmed, true)) return result.release();
  scopes = Ref::steal(usage::GetScopeDictForLoc(parked.get(), loc));
  if (!scopes || (scopes.get() != Py_None && !SetUpdate(result.get(), scopes.get()))) return nullptr;
  return result.release();
}

// This takes the scope's records out of the parked store, not just reads them. Their keys stay in
// the info keys, the by-dicts and the dependent scans, so the caller now holds records that this
// object still indexes.
PyObject* PopTrimmedTransientInfoDictForScope(Self* self, PyObject* loc, PyObject* scope) {
  if (!IsKeyedDict(self->_fTrimmedTransientInfoDict)) return nullptr;
  // Held: a location's __hash__ may run __init__ again, which replaces the dict.
  Ref parked = Ref::borrow(self->_fTrimmedTransientInfoDict);
  return usage::PopValueDictForScope(parked.get(), loc, scope);
}

// Answers from the scopes that UpdateExistingSourceInfo recorded for each key: the keys whose
// records saw one of the named scopes of loc, whichever file those keys themselves describe.
PyObject* GetDependentScanKeys(Self* self, PyObject* loc, PyObject* scope_names) {
  ScopeDependantCacheObject* scans = DependentScans(self);
  return scans ? scans->vtab->GetDependentKeys(scans, loc, scope_names) : nullptr;
}

// --- Housekeeping ------------------------------------------------------------------------------------

PyObject* Clear(Self* self) {
  // The containers are emptied in place, so references to them stay valid and see the change. No
  // needs-scan signal is sent, although marked keys are dropped. The type checks pass over sets
  // and dicts that __init__ has not made, while the keyed dicts have to exist.
  for (PyObject* set : {self->_fAllInfoKeys, self->_fAllNeedsScanInfoKeys}) {
    if (PyAnySet_Check(set) && PySet_Clear(set) < 0) return nullptr;
  }
  for (PyObject* d : {self->_fInfoKeysByScannedLoc, self->_fInfoKeysByForLoc, self->_fNeedsScanInfoKeyByScannedLoc,
                      self->_fNeedsScanInfoKeyByForLoc}) {
    if (PyDict_Check(d)) PyDict_Clear(d);
  }
  for (PyObject* d : {self->_fInfoDictByScope, self->_fTrimmedTransientInfoDict}) {
    if (!IsKeyedDict(d)) return nullptr;
    Ref cleared = Ref::steal(usage::Clear(d));
    if (!cleared) return nullptr;
  }
  return PyObject_CallMethodNoArgs(self->_fDependentScans, kit::Interned<"Clear">());
}

// record.key: the field itself for a record of the exact class (whose
// attribute is that field), else the attribute lookup.
Ref KeyOfRecord(PyObject* record) {
  if (Py_IS_TYPE(record, gNestFactsType) && AsNestFacts(record)->key) return Ref::borrow(AsNestFacts(record)->key);
  return kit::Attr<"key">(record);
}

// A negative count means the limit given to __init__. Nothing happens while the store in use is
// shorter than count. From there on groups are dropped until the length is at most 3/4 of it: with
// count 100, a length of 99 is left alone and a length of 100 is brought to 75 or less. The
// division rounds down, so 10 gives 7.
PyObject* Trim(Self* self, Py_ssize_t count) {
  if (count < 0) count = self->_fActiveScopeTrimCount;
  if (!IsKeyedDict(self->_fInfoDictByScope) || !IsKeyedDict(self->_fTrimmedTransientInfoDict)) return nullptr;
  Ref in_use = Ref::borrow(self->_fInfoDictByScope), parked = Ref::borrow(self->_fTrimmedTransientInfoDict);
  Py_ssize_t length = usage::Length(in_use.get());
  if (length < 0) return nullptr;
  if (length < count) return kit::NewNone();
  const Py_ssize_t target = count * 3 / 4;
  while (length > target) {
    Ref pair, group;
    // Popping takes the whole group out of the store in use at once, so each of its records then
    // has to be parked or have its key removed. A result of 0 means that no group is left, which
    // ends the loop.
    const int popped = PopLastGroup(in_use.get(), pair, group);
    if (popped < 0) return nullptr;
    if (!popped) break;
    if (!IsDict(group.get())) return nullptr;
    // Starts with every key of the group. Transient records are moved to the parked store and
    // their keys struck off, so with r1 transient and r2 not, k1 is parked and {k2} is removed.
    Ref to_remove = Ref::steal(PySet_New(group.get()));
    Ref records = to_remove ? Ref::steal(PyDict_Values(group.get())) : Ref();
    if (!records) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
      PyObject* record = PyList_GET_ITEM(records.get(), i);
      const int is = NestFactsIsTransient(record);
      if (is < 0) return nullptr;
      if (!is) continue;
      Ref key = KeyOfRecord(record);
      Ref parked_old = key ? Ref::steal(usage::SetValue(parked.get(), key.get(), record)) : Ref();
      // Striking the key off is what keeps the parked record. RemoveInfoKeySet looks in the parked
      // store as well and would drop the record just put there, along with its indexes and
      // dependent-scan entry.
      if (!parked_old || PySet_Discard(to_remove.get(), key.get()) < 0) return nullptr;
    }
    Ref removed = Ref::steal(VT(self)->RemoveInfoKeySet(self, to_remove.get()));
    if (!removed) return nullptr;
    // The length is read again instead of being counted down, because groups differ in size and
    // the removal runs signal handlers that may change the store.
    length = usage::Length(in_use.get());
    if (length < 0) return nullptr;
  }
  return kit::NewNone();
}

// --- Construction ------------------------------------------------------------------------------------

int Init(Self* self, kit::Typed<&gInfoCacheType, true, kit::Match::Subclass> info_cache,
         Py_ssize_t active_scope_trim_count) {
  // The base initialiser takes a list of signal names, and this one name is what Emit sends, so it
  // runs before anything can be marked. __init__ may be called again on a live object: every
  // container below is then replaced by a new one, which is why the methods hold the ones they
  // work on.
  Ref args = Ref::steal(Py_BuildValue("([s])", "needs-scan-keys-updated"));
  if (!args || gDestroyable.destroyable.type->tp_init(AsObject(self), args.get(), nullptr) < 0) return -1;
  kit::Assign(self->_fInfoCache, Py_NewRef(info_cache.obj));
  self->_fActiveScopeTrimCount = active_scope_trim_count;
  PyObject** sets[] = {&self->_fAllInfoKeys, &self->_fAllNeedsScanInfoKeys};
  PyObject** dicts[] = {&self->_fInfoKeysByScannedLoc, &self->_fInfoKeysByForLoc, &self->_fNeedsScanInfoKeyByScannedLoc,
                        &self->_fNeedsScanInfoKeyByForLoc};
  for (PyObject** s : sets) {
    PyObject* set = NewKeySet();
    if (!set) return -1;
    kit::Assign(*s, set);
  }
  for (PyObject** d : dicts) {
    PyObject* dict = PyDict_New();
    if (!dict) return -1;
    kit::Assign(*d, dict);
  }
  // One handler serves both stores. It holds this object, which holds the stores, which hold the
  // handler, so the three form a reference cycle that is freed by the collector and not by
  // reference counts alone.
  Ref on_loc_removed = Ref::steal(NewCapturedOwner(gCrossFileLocRemovedType, AsObject(self)));
  if (!on_loc_removed) return -1;
  for (PyObject** d : {&self->_fInfoDictByScope, &self->_fTrimmedTransientInfoDict}) {
    PyObject* keyed = NewKeyedUsageDict();
    if (!keyed) return -1;
    kit::Assign(*d, keyed);
    Ref id = Ref::steal(PyObject_CallMethod(keyed, "connect", "sO", "loc-removed", on_loc_removed.get()));
    if (!id) return -1;
  }
  PyObject* scans = NewScopeDependantCache("_CCrossFileData._fDependentScans", -1, false, false);
  // A failure at any step leaves the later fields as they were. On a first run the type checks in
  // the methods then report the object as unusable.
  if (!scans) return -1;
  kit::Assign(self->_fDependentScans, scans);
  return 0;
}

}  // namespace

// --- The operations ------------------------------------------------------------------------

using Slots = CrossFileDataVTable;
struct AddNeedsScanOp
    : kit::Op<"AddNeedsScanInfoKey", &Slots::AddNeedsScanInfoKey, AddNeedsScanInfoKey, "key", "emit_signal=False"> {
  using conversions = kit::BoolShownConversions;
};
// The queries differ only in their name, table slot and by-dict field. The defaults written here
// match those that GetInfoKeys applies when a C++ caller passes null options.
template <kit::FixedString Name, auto Member, PyObject* Self::*ByDict>
using KeyQueryOp = kit::Op<Name, Member, KeyQuery<ByDict>, "loc", "scope_names=None", "scan_names=None">;
using CrossOps = kit::Operations<
    kit::ByClass<&gCrossFileDataType>,
    kit::Doc<kit::Op<"Clear", &Slots::Clear, Clear>,
             "Empties every index, both record stores and the dependent scans.">,
    kit::Op<"AddInfoKey", &Slots::AddInfoKey, AddInfoKey, "key">,
    kit::Op<"RemoveInfoKey", &Slots::RemoveInfoKey, RemoveInfoKey, "key">,
    kit::Op<"RemoveInfoKeySet", &Slots::RemoveInfoKeySet, RemoveInfoKeySet, "key_set">, AddNeedsScanOp,
    kit::Op<"AddNeedsScanInfoKeySet", &Slots::AddNeedsScanInfoKeySet, AddNeedsScanInfoKeySet, "key_set">,
    kit::Op<"RemoveNeedsScanInfoKey", &Slots::RemoveNeedsScanInfoKey, RemoveNeedsScanInfoKey, "key">,
    kit::Op<"RemoveNeedsScanInfoKeySet", &Slots::RemoveNeedsScanInfoKeySet, RemoveNeedsScanInfoKeySet, "key_set">,
    kit::Op<"InvalidateForScannedLoc", &Slots::InvalidateForScannedLoc, InvalidateForScannedLoc, "loc",
            "scope_names=None">,
    KeyQueryOp<"GetInfoKeysByForLoc", &Slots::GetInfoKeysByForLoc, &Self::_fInfoKeysByForLoc>,
    kit::Op<"GetForLocDict", &Slots::GetForLocDict, GetForLocDict, "loc">,
    KeyQueryOp<"GetScannedLocInfoKeys", &Slots::GetScannedLocInfoKeys, &Self::_fInfoKeysByScannedLoc>,
    KeyQueryOp<"GetScannedLocNeedsScanInfoKeys", &Slots::GetScannedLocNeedsScanInfoKeys,
               &Self::_fNeedsScanInfoKeyByScannedLoc>,
    KeyQueryOp<"GetForLocNeedsScanInfoKeys", &Slots::GetForLocNeedsScanInfoKeys, &Self::_fNeedsScanInfoKeyByForLoc>,
    kit::Op<"_GetInfoKeys", &Slots::GetInfoKeys, GetInfoKeys, "by_dict", "loc", "scope_names=None", "scan_names=None">,
    kit::Op<"_AddKeysFromSingleScopeKeySet", &Slots::AddKeysFromSingleScopeKeySet, AddKeysFromSingleScopeKeySet, "keys",
            "key_set", "scan_names">,
    kit::Op<"_GetInfoKeyCount", &Slots::GetInfoKeyCount, GetInfoKeyCount, "by_dict", "loc", "scope_names=None",
            "scan_names=None">,
    kit::Op<"_GetSingleScopeKeySetCount", &Slots::GetSingleScopeKeySetCount, GetSingleScopeKeySetCount, "key_set",
            "scan_names">,
    kit::Op<"_AddToByDict", &Slots::AddToByDict, AddToByDict, "by_dict", "loc", "scope", "key">,
    kit::Op<"_DiscardFromByDict", &Slots::DiscardFromByDict, DiscardFromByDict, "by_dict", "loc", "scope", "key">,
    kit::Op<"UpdateExistingSourceInfo", &Slots::UpdateExistingSourceInfo, UpdateExistingSourceInfo, "key", "info">,
    kit::Op<"GetInfoDictForScope", &Slots::GetInfoDictForScope, GetInfoDictForScope, "loc", "scope">,
    kit::Op<"GetInfoCountForScope", &Slots::GetInfoCountForScope, GetInfoCountForScope, "loc", "scope",
            "include_trimmed=True">,
    kit::Op<"LookupExistingSourceInfo", &Slots::LookupExistingSourceInfo, LookupExistingSourceInfo, "key">,
    kit::Op<"GetScopesWithExistingInfo", &Slots::GetScopesWithExistingInfo, GetScopesWithExistingInfo, "loc",
            "include_trimmed=True">,
    kit::Op<"PopTrimmedTransientInfoDictForScope", &Slots::PopTrimmedTransientInfoDictForScope,
            PopTrimmedTransientInfoDictForScope, "loc", "scope">,
    kit::Op<"GetDependentScanKeys", &Slots::GetDependentScanKeys, GetDependentScanKeys, "loc", "scope_names">,
    kit::Doc<kit::Op<"Trim", &Slots::Trim, Trim, "count=-1">,
             "Drops record groups down to 3/4 of count, parking transient records.">>;

}  // namespace nestfacts

// --- The class ---------------------------------------------------------------------------

namespace nestfacts {
namespace {

using Self = CrossFileDataObject;
// MakeCrossFileDataClass fills this table before it makes the class, and objects of the class
// reach their operations through it.
CrossFileDataVTable gVTable{};

// Applies to the fields that hold objects, which the collector has to visit because they can be
// part of cycles. The trim count is a plain integer and is only made read-only.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using CrossFields =
    kit::Fields<Self,  //
                kit::Field<"_fInfoCache", &Self::_fInfoCache, kRead>,
                kit::Field<"_fActiveScopeTrimCount", &Self::_fActiveScopeTrimCount, kit::kReadOnly>,
                kit::Field<"_fAllInfoKeys", &Self::_fAllInfoKeys, kRead>,
                kit::Field<"_fInfoKeysByScannedLoc", &Self::_fInfoKeysByScannedLoc, kRead>,
                kit::Field<"_fInfoKeysByForLoc", &Self::_fInfoKeysByForLoc, kRead>,
                kit::Field<"_fAllNeedsScanInfoKeys", &Self::_fAllNeedsScanInfoKeys, kRead>,
                kit::Field<"_fNeedsScanInfoKeyByScannedLoc", &Self::_fNeedsScanInfoKeyByScannedLoc, kRead>,
                kit::Field<"_fNeedsScanInfoKeyByForLoc", &Self::_fNeedsScanInfoKeyByForLoc, kRead>,
                kit::Field<"_fInfoDictByScope", &Self::_fInfoDictByScope, kRead>,
                kit::Field<"_fDependentScans", &Self::_fDependentScans, kRead>,
                kit::Field<"_fTrimmedTransientInfoDict", &Self::_fTrimmedTransientInfoDict, kRead>>;
using Cross = kit::Class<Self, CrossFields>;

}  // namespace

// A cheap test that needs no key query. 1 means that no dependent scan is indexed under loc, -1 is
// an error, and 0 means that there may be some, so the caller has to take the full route. Whatever
// this shortcut cannot judge gives 0, such as a subclass of either class, whose methods may behave
// differently.
int HoldsNoDependentScans(PyObject* cross, PyObject* loc) {
  if (!Py_IS_TYPE(cross, gCrossFileDataType)) return 0;
  PyObject* scans = reinterpret_cast<CrossFileDataObject*>(cross)->_fDependentScans;
  if (!scans || !Py_IS_TYPE(scans, gScopeDependantCacheType)) return 0;
  PyObject* index = reinterpret_cast<ScopeDependantCacheObject*>(scans)->_fCacheKeysForLoc;
  if (!index || !PyDict_CheckExact(index)) return 0;
  // Only locations with the default identity hash, or exact strings, go on to the lookup, so
  // hashing them runs no Python code that could replace the index borrowed here.
  if (Py_TYPE(loc)->tp_hash != PyBaseObject_Type.tp_hash && !PyUnicode_CheckExact(loc)) return 0;
  if (PyDict_GetItemWithError(index, loc)) return 0;
  return PyErr_Occurred() ? -1 : 1;
}

bool MakeCrossFileDataClass(PyObject* m) {
  // The order matters. The base class's entries are copied in first, then this class's operations
  // are filled in, and only then is the class made with the finished table. The base class must
  // therefore already be loaded.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  CrossOps::Fill(gVTable);
  if (!Cross::Make(m, {.name = "duderuro.nestfacts._CCrossFileData",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .methods = CrossOps::Methods(),
                       .init = kit::Def<"_CCrossFileData", Init, "info_cache", "active_scope_trim_count">::Init(),
                       .vtable = &gVTable,
                       .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Set only once the class exists. The exact-type test in HoldsNoDependentScans and the
  // operations declared with ByClass depend on this pointer.
  gCrossFileDataType = Cross::type;
  return true;
}

}  // namespace nestfacts
