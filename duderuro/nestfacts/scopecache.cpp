// CScopeDependantCache: values kept in order of use with the (location,
// scope name) pairs they were computed from, an index from location and scope
// name to the keys that depend on them, invalidation from the three
// class-wide change signals and a trim at the next idle moment.
#include <utility>
#include <vector>

#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/scopecache.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = ScopeDependantCacheObject;
using Map = recencymap::Imports;

// An unchecked cast: the field holds a plain object until Init puts a map there, so callers run
// CheckMap first and only then use the result.
recencymap::MapObject* MapOf(Self* self) { return reinterpret_cast<recencymap::MapObject*>(self->_fCache); }
// As a scope name, "*" stands for the whole location: in a request it selects all names stored
// there, and as a stored name it marks keys that depend on the location as such.
PyObject* Wildcard() { return kit::Interned<"*">(); }

// Has to pass before _fCache is cast to the map type. On failure it leaves a TypeError set, so
// callers can return null straight away.
bool CheckMap(Self* self) {
  if (PyObject_TypeCheck(self->_fCache, gRecencymap.map.type)) return true;
  PyErr_SetString(PyExc_TypeError, "the cache has no recency map (not initialised)");
  return false;
}

// The index is a dict of dicts of sets, {location: {scope name: {keys}}}. Only the outer dict is
// checked here; the code that reads the inner levels checks their types itself.
bool CheckIndex(Self* self) {
  if (PyDict_Check(self->_fCacheKeysForLoc)) return true;
  PyErr_SetString(PyExc_TypeError, "the cache has no index (not initialised)");
  return false;
}

// The scopes of a stored entry (value, scopes), borrowed.
PyObject* ScopesOf(PyObject* entry) {
  if (!kit::ExpectType(entry, &PyTuple_Type, false, kit::Match::Subclass)) return nullptr;
  if (PyTuple_GET_SIZE(entry) != 2) {
    PyErr_Format(PyExc_ValueError, "a cache entry is a (value, scopes) pair, not %zd items", PyTuple_GET_SIZE(entry));
    return nullptr;
  }
  return PyTuple_GET_ITEM(entry, 1);
}

// --- Diagnostics ------------------------------------------------------------------

// Whether fLogIfInKeyRepr is set and occurs in repr(key); -1 on error.
int Logged(Self* self, PyObject* key) {
  // None turns logging off, and the key's repr is then not computed at all, so lookups and stores
  // pay nothing for it.
  if (self->fLogIfInKeyRepr == Py_None) return 0;
  Ref text = Ref::steal(PyObject_Repr(key));
  return text ? PySequence_Contains(text.get(), self->fLogIfInKeyRepr) : -1;
}

// "<what> <fName> cache: <repr(key)>" when the key is logged.
bool LogKey(Self* self, const char* format, PyObject* key) {
  const int logged = Logged(self, key);
  // A key that is not logged counts as success; false is returned only with an error set, from the
  // repr, the search in it or the printing.
  if (logged <= 0) return logged == 0;
  Ref text = Ref::steal(PyObject_Repr(key));
  return text && PrintFormat(format, self->fName, text.get());
}

// --- The index ---------------------------------------------------------------------

PyObject* DiscardKeysFromKeysForLoc(Self* self, PyObject* key, PyObject* scopes) {
  if (!CheckIndex(self)) return nullptr;
  // Hashing and comparing the keys and locations can run Python code, so the dict is held for the
  // whole walk rather than read from the field again.
  Ref index = Ref::borrow(self->_fCacheKeysForLoc);
  const bool ok = kit::ForEach(scopes, [&](PyObject* pair) {
    PyObject *loc, *name;
    if (!kit::UnpackTuple(pair, loc, name)) return false;
    Ref loc_dict = Ref::borrow(PyDict_GetItemWithError(index.get(), loc));
    // A pair that is no longer indexed is no error. Invalidation takes a name's set, or all sets
    // of a location, out of the index before it drops the keys, and then arrives here with pairs
    // whose place is already gone.
    if (!loc_dict) return !PyErr_Occurred();
    Ref keys = Ref::borrow(PyDict_Check(loc_dict.get()) ? PyDict_GetItemWithError(loc_dict.get(), name) : nullptr);
    if (!keys) return !PyErr_Occurred();
    if (PySet_Discard(keys.get(), key) < 0) return false;
    // Empty levels are pruned from the inside out. With {A: {"f": {k1}}} and the pair (A, "f"),
    // discarding k1 empties the set, so "f" is removed, which empties A's dict, so A is removed as
    // well. With {k1, k2} in the set, k2 remains and nothing above it changes.
    if (PySet_GET_SIZE(keys.get()) > 0) return true;
    if (!DictDiscard(loc_dict.get(), name)) return false;
    return PyDict_GET_SIZE(loc_dict.get()) > 0 || DictDiscard(index.get(), loc);
  });
  return ok ? kit::NewNone() : nullptr;
}

// Drops the entries of the given keys and takes each key out of the index under all pairs its
// entry was stored with, not just the pair that led here. The keys are added to invalidated_keys
// when that is a set; None means that the caller does not want them.
PyObject* ScopeKeysDifferenceUpdate(Self* self, PyObject* keys, PyObject* invalidated_keys) {
  if (!CheckMap(self)) return nullptr;
  Ref map = Ref::borrow(self->_fCache);
  // A copy, because the discards below can shrink the very set that was passed in, and a set must
  // not change size while it is iterated.
  Ref walk = Ref::steal(PySequence_List(keys));
  if (!walk) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(walk.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(walk.get(), i);
    if (!LogKey(self, "Deleting key from %S cache: %U", key)) return nullptr;
    Ref entry = Ref::steal(Map::Pop(reinterpret_cast<recencymap::MapObject*>(map.get()), key, Py_None));
    if (!entry) return nullptr;
    // Stored entries are tuples, so None can only mean that the key had no entry. It is skipped
    // here but still reported in invalidated_keys, since walk is added as a whole.
    if (entry.get() == Py_None) continue;
    PyObject* scopes = ScopesOf(entry.get());
    if (!scopes) return nullptr;
    // Called through the table and not directly, so that a subclass's replacement takes part. The
    // entry has left the map by now, while the local reference keeps its scopes alive.
    Ref done = Ref::steal(self->vtab->DiscardKeysFromKeysForLoc_(self, key, scopes));
    if (!done) return nullptr;
  }
  if (invalidated_keys != Py_None && !SetUpdate(invalidated_keys, walk.get())) return nullptr;
  return kit::NewNone();
}

// Handles one scope name of one location. The name's key set is detached from loc_dict first and
// its keys are dropped afterwards, so the discards find nothing under this pair and only clean up
// the other pairs of each key.
PyObject* InvalidateSingleScopeKey(Self* self, PyObject* scope_name, PyObject* loc_dict, PyObject* invalidated_keys) {
  if (!kit::ExpectType(loc_dict, &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  // The reference taken here keeps the set alive once the dict item is deleted below.
  Ref keys = Ref::borrow(PyDict_GetItemWithError(loc_dict, scope_name));
  if (!keys) return PyErr_Occurred() ? nullptr : kit::NewNone();
  if (PyDict_DelItem(loc_dict, scope_name) < 0) return nullptr;
  if (keys.get() == Py_None) return kit::NewNone();
  return self->vtab->ScopeKeysDifferenceUpdate(self, keys.get(), invalidated_keys);
}

// Collects, without changing the cache, the keys that depend on the named scopes of a location, in
// a new set the caller may alter. With {"f": {k1}, "g": {k2}, "*": {k3}} at the location, asking
// for {"f"} gives {k1, k3}, and asking for {"*"} gives all three. An unknown location gives an
// empty set.
PyObject* GetDependentKeys(Self* self, PyObject* loc, PyObject* scope_name_set) {
  if (!CheckIndex(self)) return nullptr;
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  Ref loc_dict = Ref::borrow(PyDict_GetItemWithError(self->_fCacheKeysForLoc, loc));
  if (!loc_dict) return PyErr_Occurred() ? nullptr : result.release();
  if (!kit::ExpectType(loc_dict.get(), &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  const int all = PySequence_Contains(scope_name_set, Wildcard());
  if (all < 0) return nullptr;
  if (all) {
    // A list of the sets, which stays valid even if adding their keys runs code that changes the
    // dict.
    Ref sets = Ref::steal(PyDict_Values(loc_dict.get()));
    if (!sets) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sets.get()); ++i) {
      if (!SetUpdate(result.get(), PyList_GET_ITEM(sets.get(), i))) return nullptr;
    }
    return result.release();
  }
  const bool ok = kit::ForEach(scope_name_set, [&](PyObject* name) {
    Ref keys = Ref::borrow(PyDict_GetItemWithError(loc_dict.get(), name));
    return keys ? SetUpdate(result.get(), keys.get()) : !PyErr_Occurred();
  });
  if (!ok) return nullptr;
  // Keys stored under "*" depend on the whole location, so they are added whichever names were
  // asked for, even when scope_name_set is empty.
  Ref any = Ref::borrow(PyDict_GetItemWithError(loc_dict.get(), Wildcard()));
  if (any && !SetUpdate(result.get(), any.get())) return nullptr;
  // A null from the lookup above means either that there is no "*" or that the lookup failed; only
  // the pending error tells the two apart.
  if (PyErr_Occurred()) return nullptr;
  return result.release();
}

// Drops the entries that depend on the given names at one location. A location the index does not
// know returns None at once, before scope_names is looked at. With "*" among the names, the other
// names no longer matter, as all sets of the location are dropped.
PyObject* InvalidateScopes(Self* self, PyObject* loc, PyObject* scope_names, PyObject* invalidated_keys) {
  if (!CheckIndex(self)) return nullptr;
  Ref index = Ref::borrow(self->_fCacheKeysForLoc);
  Ref loc_dict = Ref::borrow(PyDict_GetItemWithError(index.get(), loc));
  if (!loc_dict) return PyErr_Occurred() ? nullptr : kit::NewNone();
  if (!kit::ExpectType(loc_dict.get(), &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  const int all = PySequence_Contains(scope_names, Wildcard());
  if (all < 0) return nullptr;
  if (all) {
    // The sets are kept in a list before the dict is cleared. Clearing first means that the
    // discards for each key find no name at this location and cannot alter the sets still waiting
    // in the list.
    Ref key_sets = Ref::steal(PyDict_Values(loc_dict.get()));
    if (!key_sets) return nullptr;
    PyDict_Clear(loc_dict.get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(key_sets.get()); ++i) {
      Ref done =
          Ref::steal(self->vtab->ScopeKeysDifferenceUpdate(self, PyList_GET_ITEM(key_sets.get(), i), invalidated_keys));
      if (!done) return nullptr;
    }
    // The discards return early for this location, because its names are already gone, so they do
    // not prune its empty dict; it has to be removed here.
    if (!DictDiscard(index.get(), loc)) return nullptr;
  } else {
    const bool ok = kit::ForEach(scope_names, [&](PyObject* name) {
      Ref done = Ref::steal(self->vtab->InvalidateSingleScopeKey_(self, name, loc_dict.get(), invalidated_keys));
      return static_cast<bool>(done);
    });
    if (!ok) return nullptr;
  }
  // Passes on the outcome of the check: None when the index and the map agree or checks are off,
  // null with an AssertionError otherwise.
  return self->vtab->AssertValid(self);
}

// Applies InvalidateScopes to each location of a {location: scope names} mapping. Pairs are
// checked one at a time just before use, so when a later pair has a wrong type, the earlier ones
// have already been invalidated.
PyObject* InvalidateScopesInChangedDict(Self* self, PyObject* changed_dict, PyObject* invalidated_keys) {
  auto invalidate = [&](PyObject* loc, PyObject* scope_names) {
    if (!kit::ExpectType(scope_names, &PySet_Type, true, kit::Match::Subclass)) return false;
    Ref done = Ref::steal(self->vtab->InvalidateScopes(self, loc, scope_names, invalidated_keys));
    return static_cast<bool>(done);
  };
  // This case needs two references on the stack and no vector, which spares an allocation for each
  // such signal.
  if (PyDict_Check(changed_dict) && PyDict_GET_SIZE(changed_dict) == 1) {
    // One pair, the most a scan's record change names: held here as well.
    Py_ssize_t pos = 0;
    PyObject *loc, *scope_names;
    if (!PyDict_Next(changed_dict, &pos, &loc, &scope_names)) return kit::NewNone();
    const Ref held_loc = Ref::borrow(loc), held_names = Ref::borrow(scope_names);
    return invalidate(held_loc.get(), held_names.get()) ? kit::NewNone() : nullptr;
  }
  if (PyDict_Check(changed_dict)) {
    // The pairs as they are now, held here as the items list would hold
    // them (an invalidation may change the dict), without making the list.
    std::vector<std::pair<Ref, Ref>> pairs;
    pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(changed_dict)));
    Py_ssize_t pos = 0;
    PyObject *loc, *scope_names;
    while (PyDict_Next(changed_dict, &pos, &loc, &scope_names))
      pairs.emplace_back(Ref::borrow(loc), Ref::borrow(scope_names));
    for (const auto& [l, names] : pairs) {
      if (!invalidate(l.get(), names.get())) return nullptr;
    }
    return kit::NewNone();
  }
  // Anything that is not a dict only has to offer items() that yields pairs.
  Ref items = Ref::steal(PyObject_CallMethod(changed_dict, "items", nullptr));
  if (!items) return nullptr;
  const bool ok = kit::ForEach(items.get(), [&](PyObject* item) {
    Ref loc, scope_names;
    return kit::Unpack(item, kit::Unpacking::Runtime, loc, scope_names) && invalidate(loc.get(), scope_names.get());
  });
  return ok ? kit::NewNone() : nullptr;
}

// --- Trimming -------------------------------------------------------------------------

PyObject* Trim(Self* self, Py_ssize_t count) {
  // Works from the least recently used end and takes each dropped key out of the index too. Unlike
  // the invalidations it reports no keys, and it does not run AssertValid.
  if (!CheckMap(self)) return nullptr;
  Ref map = Ref::borrow(self->_fCache);
  auto* m = reinterpret_cast<recencymap::MapObject*>(map.get());
  // Covers a call without a count. If _fTrimCount is itself 0, the target below is 0 and the loop
  // empties the cache.
  if (count < 1) count = self->_fTrimCount;
  if (Map::Length(m) < count) return kit::NewNone();
  // The loop stops at three quarters, so that a trim makes room for a while and is not due again
  // at the next store. A count of 100 leaves a cache of 99 alone and cuts one of 100 to 300 / 4 =
  // 75 entries; a count of 5 gives 15 / 4, rounded down to 3. The length check comes first, so the
  // product is taken only of a count the map has really reached.
  const long long target = FloorDiv(3LL * count, 4);
  while (Map::Length(m) > target) {
    Ref key, entry;
    if (!Map::PopLast(m, key, entry)) return nullptr;
    // An empty map yields no key. This ends the loop when the target is negative, which the length
    // can never reach.
    if (!key) break;
    PyObject* scopes = ScopesOf(entry.get());
    if (!scopes) return nullptr;
    Ref done = Ref::steal(self->vtab->DiscardKeysFromKeysForLoc_(self, key.get(), scopes));
    if (!done) return nullptr;
  }
  return kit::NewNone();
}

// CriticalLog(text), looked up on the module at the time of the call; a "%"
// in the text is doubled so that the text comes out as it is.
bool CriticalLog(PyObject* text) {
  Ref log = Ref::steal(PyObject_GetAttrString(gModule, "CriticalLog"));
  if (!log) return false;
  Ref percent = Ref::steal(PyUnicode_FromString("%"));
  Ref doubled = Ref::steal(PyUnicode_FromString("%%"));
  // A text with "50%" is passed as "50%%"; the -1 replaces all occurrences. Each step of the chain
  // runs only if the one before it gave an object, so the first error is the one reported.
  Ref msg = percent && doubled ? Ref::steal(PyUnicode_Replace(text, percent.get(), doubled.get(), -1)) : Ref();
  Ref r = msg ? Ref::steal(PyObject_CallOneArg(log.get(), msg.get())) : Ref();
  return static_cast<bool>(r);
}

// Puts the actual trim off until the program is idle, so that a store does not pay for it. A trim
// count below 1 turns this off, and the cache then grows until it is trimmed or cleared by call.
PyObject* ScheduleIdleTrim(Self* self) {
  if (self->_fTrimCount < 1) return kit::NewNone();
  if (!CheckMap(self)) return nullptr;
  const Py_ssize_t n = Map::Length(MapOf(self));
  // Reached when idle moments do not come in time: with a trim count of 100, the message starts at
  // 200 entries. It is placed before the test for a pending trim, so it appears even while one is
  // waiting, once for each call made at that size.
  if (n >= 2LL * self->_fTrimCount) {
    Ref text = Ref::steal(PyUnicode_FromFormat("CScopeDependantCache(%S has > 2 * trim count items", self->fName));
    if (!text || !CriticalLog(text.get())) return nullptr;
  }
  // A tag other than None means that a callback is already waiting, and one is enough, since it
  // trims the whole excess.
  if (self->fIdleTrimTag_ != Py_None || n <= self->_fTrimCount) return kit::NewNone();
  Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
  // The name as Python mangles it for a private method of the class. Looking it up on the object
  // gives a bound method, which also holds a reference to the cache.
  Ref callback =
      Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), "_CScopeDependantCache__CB_IdleTrim"));
  if (!panelkit || !callback) return nullptr;
  PyObject* tag = PyObject_CallMethod(panelkit.get(), "idle_add", "O", callback.get());
  if (!tag) return nullptr;
  // The tag blocks a second request until OnIdleTrim resets it, and Clear needs it to cancel the
  // callback.
  kit::Assign(self->fIdleTrimTag_, tag);
  return kit::NewNone();
}

// --- Lookups and stores -----------------------------------------------------------------

PyObject* LookupInCache(Self* self, PyObject* key) {
  // A miss has the same shape as a hit, so callers can unpack two items without a test. A stored
  // value of None with no scopes therefore looks just like a miss.
  if (!CheckMap(self)) return nullptr;
  Ref entry = Ref::steal(Map::Get(MapOf(self), key, Py_None, true));
  if (!entry) return nullptr;
  if (entry.get() == Py_None) return PyTuple_Pack(2, Py_None, gEmptyFrozenset);
  if (!kit::Check(PyTuple_Check(entry.get()))) return nullptr;
  return entry.release();
}

// The frozenset of the pairs, each checked to be a (location, scope name)
// tuple before anything is stored.
PyObject* CheckedScopes(PyObject* scopes_seen) {
  // An exact frozenset cannot change and is shared; anything else is copied, so later changes to a
  // caller's set do not reach the entry. The index can be cleaned up only if an entry's scopes
  // stay exactly those it was indexed under.
  Ref scopes = Ref::steal(PyFrozenSet_CheckExact(scopes_seen) ? Py_NewRef(scopes_seen) : PyFrozenSet_New(scopes_seen));
  if (!scopes) return nullptr;
  const bool ok = kit::ForEach(scopes.get(), [](PyObject* pair) {
    PyObject *loc, *name;
    return kit::UnpackTuple(pair, loc, name) && UntrackAcyclic(pair) >= 0;
  });
  // The scopes stay with their entry: out of the collector's way when they can hold no cycle.
  return ok && UntrackAcyclic(scopes.get()) >= 0 ? scopes.release() : nullptr;
}

// Stores the entry in the map first, then adds the key to the index under its new pairs, then
// removes it from the pairs only the old entry had. The arguments are checked and the new entry is
// built before the map or the index is touched, so a malformed pair leaves both as they were.
PyObject* AddToCache(Self* self, PyObject* key, PyObject* value, PyObject* scopes_seen) {
  if (!CheckMap(self) || !CheckIndex(self)) return nullptr;
  Ref valid = Ref::steal(self->vtab->AssertValid(self));
  if (!valid) return nullptr;
  Ref scopes = Ref::steal(CheckedScopes(scopes_seen));
  if (!scopes) return nullptr;
  Ref new_entry = Ref::steal(PyTuple_Pack(2, value, scopes.get()));
  if (!new_entry || UntrackAcyclic(key) < 0) return nullptr;
  // With a key out of the collector's lists (or never in them), its item in
  // the map and a key set it starts in the index wait out of them too: no
  // cycle runs through either (the entry, which may hold one, stays the
  // collector's), and full collections need not walk an item and a set for
  // every entry the cache holds.
  const bool quiet_key = !PyObject_GC_IsTracked(key);
  Ref map = Ref::borrow(self->_fCache);
  auto* m = reinterpret_cast<recencymap::MapObject*>(map.get());
  Ref old = Ref::steal(Map::Get(m, key, Py_None, true));
  if (!old || !kit::ExpectType(old.get(), &PyTuple_Type, true, kit::Match::Subclass)) return nullptr;
  if (old.get() != Py_None) {
    // Storing an equal value with equal scopes changes nothing: no log line, no fModified and no
    // index work. Tuples compare their items by identity first, so storing the same objects again
    // does not call the value's own comparison.
    const int same = PyObject_RichCompareBool(old.get(), new_entry.get(), Py_EQ);
    if (same < 0) return nullptr;
    if (same) return kit::NewNone();
  }
  if (!LogKey(self, "Setting key in %S cache: %U", key)) return nullptr;
  // Set only when a store changes something; invalidation, removal and trimming leave it alone.
  self->fModified = true;
  const bool was_new = old.get() == Py_None;
  Ref stored = Ref::steal(Map::Set(m, key, new_entry.get(), true));
  if (!stored) return nullptr;
  recencymap::ItemObject* item = quiet_key ? Map::ItemOf(m, key) : nullptr;
  if (item) Map::UntrackItem(item);
  Ref old_scopes;
  if (!was_new) {
    PyObject* previous = ScopesOf(old.get());
    // A mutable copy that the loop below reduces to the pairs the new entry no longer has. With
    // old pairs {(A, "f"), (A, "g")} and new pairs {(A, "g"), (B, "h")}, it ends as {(A, "f")},
    // and the key is taken out of that one set only.
    old_scopes = previous ? Ref::steal(PySet_New(previous)) : Ref();
    if (!old_scopes) return nullptr;
  }
  Ref index = Ref::borrow(self->_fCacheKeysForLoc);
  const bool indexed = kit::ForEach(scopes.get(), [&](PyObject* pair) {
    PyObject *loc, *name;
    if (!kit::UnpackTuple(pair, loc, name)) return false;
    // Creates the missing levels on the way down. A location seen for the first time gets its own
    // dict, and a name seen for the first time its own key set.
    Ref loc_dict = Ref::steal(DictSetDefault(index.get(), loc, [] { return PyDict_New(); }));
    if (!loc_dict || !kit::ExpectType(loc_dict.get(), &PyDict_Type, false, kit::Match::Subclass)) return false;
    Ref keys = Ref::steal(DictSetDefault(loc_dict.get(), name, [quiet_key] {
      PyObject* set = PySet_New(nullptr);
      if (set && quiet_key) PyObject_GC_UnTrack(set);
      return set;
    }));
    if (!keys || PySet_Add(keys.get(), key) < 0) return false;
    // The set may have been started untracked by an earlier key. Once a key that the collector
    // tracks joins it, a cycle can run through the set, so the set has to be tracked as well.
    if (!quiet_key) kit::Track(keys.get());
    return !old_scopes || PySet_Discard(old_scopes.get(), pair) >= 0;
  });
  if (!indexed) return nullptr;
  if (old_scopes && PySet_GET_SIZE(old_scopes.get()) > 0) {
    // Given as a frozenset, the type that the scopes of stored entries have, so an override of the
    // discard method sees one type from all its callers here.
    Ref dropped = Ref::steal(PyFrozenSet_New(old_scopes.get()));
    Ref done = dropped ? Ref::steal(self->vtab->DiscardKeysFromKeysForLoc_(self, key, dropped.get())) : Ref();
    if (!done) return nullptr;
  }
  // Only a new key makes the map longer; replacing an entry does not. With a trim count of 100,
  // the 101st entry asks for a trim, which at the next idle moment goes down to 75.
  if (was_new && self->_fTrimCount > 0 && Map::Length(m) > self->_fTrimCount) {
    Ref scheduled = Ref::steal(self->vtab->ScheduleIdleTrim_(self));
    if (!scheduled) return nullptr;
  }
  return self->vtab->AssertValid(self);
}

// Takes the entry out of the map and then out of the index under its pairs, with the validity
// check before and after. An unknown key is no error and returns None.
PyObject* RemoveFromCache(Self* self, PyObject* key) {
  if (!CheckMap(self)) return nullptr;
  Ref valid = Ref::steal(self->vtab->AssertValid(self));
  if (!valid) return nullptr;
  Ref entry = Ref::steal(Map::Pop(MapOf(self), key, Py_None));
  if (!entry) return nullptr;
  if (entry.get() == Py_None) return kit::NewNone();
  PyObject* scopes = ScopesOf(entry.get());
  Ref done = scopes ? Ref::steal(self->vtab->DiscardKeysFromKeysForLoc_(self, key, scopes)) : Ref();
  if (!done) return nullptr;
  return self->vtab->AssertValid(self);
}

// --- Validity checks ---------------------------------------------------------------------

bool ChecksOn(Self* self) { return kit::gAssertions && self->_fEnableValidityChecks; }

// AssertionError with `msg`, or without a message for null; false.
bool Invalid(PyObject* msg = nullptr) {
  // Without a message, an error that is already pending is kept and not replaced by a bare
  // AssertionError. The fixed result lets callers fail in a single expression.
  if (msg) {
    PyErr_SetObject(PyExc_AssertionError, msg);
  } else if (!PyErr_Occurred()) {
    PyErr_SetNone(PyExc_AssertionError);
  }
  return false;
}

// Every key of an entry is in the index under each of its pairs.
bool EntriesIndexed(Self* self, PyObject* index) {
  // One half of the invariant: what the map holds can be found through the index. If this fails,
  // an invalidation can miss an entry and leave a stale value in the cache.
  Ref items = Ref::steal(PyObject_CallMethod(self->_fCache, "items", nullptr));
  return items && kit::ForEach(items.get(), [&](PyObject* item) {
           PyObject *key, *entry;
           if (!kit::UnpackTuple(item, key, entry)) return false;
           PyObject* scopes = ScopesOf(entry);
           return scopes && kit::ForEach(scopes, [&](PyObject* pair) {
                    PyObject *loc, *name;
                    if (!kit::UnpackTuple(pair, loc, name)) return false;
                    PyObject* loc_dict = PyDict_GetItemWithError(index, loc);
                    if (!loc_dict) {
                      if (PyErr_Occurred()) return false;
                      Ref msg = Ref::steal(PyUnicode_FromFormat("%S cache -- no loc_dict: %S", self->fName, loc));
                      return msg && Invalid(msg.get());
                    }
                    PyObject* keys = PyDict_Check(loc_dict) ? PyDict_GetItemWithError(loc_dict, name) : nullptr;
                    // Follows the -1, 0, 1 convention: a lookup error is passed on as it is, while
                    // a missing name or key becomes an AssertionError without text. Only a missing
                    // location is named in a message.
                    const int has = keys ? PySequence_Contains(keys, key) : (PyErr_Occurred() ? -1 : 0);
                    return has > 0 || (has == 0 && Invalid());
                  });
         });
}

// Every key the index holds has an entry.
bool IndexedKeysStored(Self* self, PyObject* index) {
  // The other half of the invariant. It asks the map's own dict directly, so the check does not
  // disturb the order of use. It tests that the key is stored, not that its entry lists this
  // particular pair.
  PyObject* entries = MapOf(self)->fDict;
  Ref loc_dicts = Ref::steal(PyDict_Values(index));
  return loc_dicts && kit::ForEach(loc_dicts.get(), [&](PyObject* loc_dict) {
           Ref sets = Ref::steal(PyObject_CallMethod(loc_dict, "values", nullptr));
           return sets && kit::ForEach(sets.get(), [&](PyObject* keys) {
                    return kit::ForEach(keys, [&](PyObject* key) {
                      const int has = PyDict_Contains(entries, key);
                      return has > 0 || (has == 0 && Invalid());
                    });
                  });
         });
}

// Walks all entries with their pairs and then all keys in the index, so its cost grows with the
// whole cache. It tests the switches again because it has a slot of its own and can be called
// without AssertValid.
PyObject* AssertValidImpl(Self* self) {
  if (!ChecksOn(self)) return kit::NewNone();
  if (!CheckMap(self) || !CheckIndex(self)) return nullptr;
  Ref index = Ref::borrow(self->_fCacheKeysForLoc);
  if (!EntriesIndexed(self, index.get()) || !IndexedKeysStored(self, index.get())) return nullptr;
  return kit::NewNone();
}

// The check that the changing methods call. With checks off, as Init leaves them, it costs two
// flag tests and does not reach the walk.
PyObject* AssertValid(Self* self) {
  if (!ChecksOn(self)) return kit::NewNone();
  return self->vtab->AssertValidImpl(self);
}

// --- Life cycle -------------------------------------------------------------------------------

PyObject* ClearImpl(Self* self) {
  // The keys are logged before they are dropped. Here and below, the types are tested without
  // raising an error, so a cache whose Init has not run or has failed can still be cleared and
  // destroyed.
  if (self->fLogIfInKeyRepr != Py_None && PyObject_TypeCheck(self->_fCache, gRecencymap.map.type)) {
    Ref keys = Ref::steal(PyObject_CallMethod(self->_fCache, "keys", nullptr));
    if (!keys) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
      if (!LogKey(self, "Clearing %S cache that contains %U", PyList_GET_ITEM(keys.get(), i))) return nullptr;
    }
  }
  if (PyObject_TypeCheck(self->_fCache, gRecencymap.map.type)) {
    Ref cleared = Ref::steal(PyObject_CallMethod(self->_fCache, "clear", nullptr));
    if (!cleared) return nullptr;
  }
  if (PyDict_Check(self->_fCacheKeysForLoc)) PyDict_Clear(self->_fCacheKeysForLoc);
  if (self->fIdleTrimTag_ != Py_None) {
    Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
    Ref removed =
        panelkit ? Ref::steal(PyObject_CallMethod(panelkit.get(), "idle_remove", "O", self->fIdleTrimTag_)) : Ref();
    if (!removed) return nullptr;
    // Without this reset, ScheduleIdleTrim would take the cancelled callback for a pending one and
    // not schedule another.
    kit::Assign(self->fIdleTrimTag_, Py_NewRef(Py_None));
  }
  return kit::NewNone();
}

// A normal attribute lookup, so a method defined in a Python subclass is the one that runs. Clear
// is reached this way because it has no slot in the table.
PyObject* CallByName(Self* self, PyObject* name) {
  return PyObject_CallMethodNoArgs(reinterpret_cast<PyObject*>(self), name);
}

PyObject* Destroy(Self* self) {
  if (PyList_Check(self->fClassConnList_)) {
    // A copy, since class_disconnect runs outside code that could change the list during the loop.
    Ref conns = Ref::steal(PySequence_List(self->fClassConnList_));
    if (!conns) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(conns.get()); ++i) {
      PyObject *cls, *handler;
      if (!kit::UnpackTuple(PyList_GET_ITEM(conns.get(), i), cls, handler)) return nullptr;
      Ref done = Ref::steal(PyObject_CallMethod(cls, "class_disconnect", "O", handler));
      if (!done) return nullptr;
    }
  }
  return CallByName(self, kit::Interned<"Clear">());
}

// cls.class_connect(signal, handler) recorded as (cls, handler id).
bool Connect(Self* self, PyObject* module, const char* cls_name, const char* signal, PyObject* handler) {
  // The pair keeps the class together with the id it gave out, which is what Destroy needs to
  // disconnect. A failure at any step skips the rest and returns false with the error set.
  Ref cls = Ref::steal(PyObject_GetAttrString(module, cls_name));
  Ref id = cls ? Ref::steal(PyObject_CallMethod(cls.get(), "class_connect", "sO", signal, handler)) : Ref();
  Ref pair = id ? Ref::steal(PyTuple_Pack(2, cls.get(), id.get())) : Ref();
  return pair && PyList_Append(self->fClassConnList_, pair.get()) == 0;
}

// The lookup on the object finds a subclass's override of a handler. The result owns a reference
// to the cache, so whatever keeps the handler also keeps the cache alive until it is disconnected.
Ref BoundMethod(Self* self, const char* name) {
  return Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), name));
}

// Fills in all fields before it connects any handler, because a signal can arrive as soon as the
// first connection exists and its handler uses the map, the index and the tag. By default it
// watches for changes and ignores incomplete ones.
int Init(Self* self, PyObject* name, int cache_size, kit::Opt<bool> watch_for_changes,
         kit::Opt<bool> track_incomplete_changes) {
  if (!kit::ExpectType(name, &PyUnicode_Type)) return -1;
  PyObject* map = reinterpret_cast<PyObject*>(gRecencymap.NewMap());
  if (!map) return -1;
  kit::Assign(self->_fCache, map);
  kit::Assign(self->fName, Py_NewRef(name));
  self->fModified = false;
  self->_fEnableValidityChecks = false;
  kit::Assign(self->fIdleTrimTag_, Py_NewRef(Py_None));
  self->_fTrackIncompleteChanges = track_incomplete_changes.or_(false);
  // Also the default count for Trim. A value below 1 means that stores never schedule a trim.
  self->_fTrimCount = cache_size;
  kit::Assign(self->fLogIfInKeyRepr, Py_NewRef(Py_None));
  PyObject* index = PyDict_New();
  if (!index) return -1;
  kit::Assign(self->_fCacheKeysForLoc, index);
  Ref analysis = Ref::steal(PyImport_ImportModule("duderuro.analysis"));
  Ref manager = analysis ? Ref::steal(PyImport_ImportModule("duderuro.manager")) : Ref();
  PyObject* conns = manager ? PyList_New(0) : nullptr;
  if (!conns) return -1;
  kit::Assign(self->fClassConnList_, conns);
  // Without watching, the connection list stays empty, and stale entries leave only through
  // explicit calls to the invalidation methods or Clear.
  if (!watch_for_changes.or_(true)) return 0;
  Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
  Ref on_imports = BoundMethod(self, "_CScopeDependantCache__CB_ImportResolutionChanged");
  // This handler takes no arguments besides the cache itself, so it is connected through a wrapper
  // that drops those of the signal.
  Ref no_args = panelkit && on_imports
                    ? Ref::steal(PyObject_CallMethod(panelkit.get(), "NoArgCallback", "O", on_imports.get()))
                    : Ref();
  if (!no_args || !Connect(self, manager.get(), "CAnalysisFactory", "import-resolution-changed", no_args.get()))
    return -1;
  Ref on_logicals = BoundMethod(self, "_CScopeDependantCache__CB_ScopeLogicalsModified");
  if (!on_logicals || !Connect(self, analysis.get(), "CDuDeruroAnalysis", "scope-logicals-modified", on_logicals.get()))
    return -1;
  Ref on_scopes = BoundMethod(self, "_CScopeDependantCache__CB_NestFactsModified");
  if (!on_scopes || !Connect(self, gModule, "CInfoCache", "scopes-modified", on_scopes.get())) return -1;
  return 0;
}

// --- Handlers ----------------------------------------------------------------------------------

PyObject* OnImportResolutionChanged(Self* self) { return CallByName(self, kit::Interned<"Clear">()); }

// Whether an invalidation of `changed` by a cache of the class itself that
// keeps nothing has nothing to do: true when each pair passes the check the
// invalidation makes (a set of names, or None) and its location hashes
// without running code (by identity, or an exact str), as the look-up in
// the empty index would hash it. False to invalidate as usual, with the
// error set when the check failed.
bool NothingToInvalidate(Self* self, PyObject* changed) {
  // Exact types are required because a subclass of the cache could override the invalidation
  // methods, and a dict subclass could override lookups or items(). Skipping the work is only
  // unnoticeable when none of that can run.
  if (!Py_IS_TYPE(self, gScopeDependantCacheType) || !PyDict_CheckExact(self->_fCacheKeysForLoc) ||
      PyDict_GET_SIZE(self->_fCacheKeysForLoc) != 0 || !PyDict_CheckExact(changed))
    return false;
  Py_ssize_t pos = 0;
  PyObject *loc, *scope_names;
  // As many steps as the dict has items: nothing here changes it.
  for (Py_ssize_t left = PyDict_GET_SIZE(changed); left > 0 && PyDict_Next(changed, &pos, &loc, &scope_names); --left) {
    // A type with its own hash could run code or raise an error during the normal lookup. Such a
    // location takes the normal path, so that this effect is not lost.
    if (Py_TYPE(loc)->tp_hash != PyBaseObject_Type.tp_hash && !PyUnicode_CheckExact(loc)) return false;
    if (!kit::ExpectType(scope_names, &PySet_Type, true, kit::Match::Subclass)) return false;
  }
  return true;
}

PyObject* OnNestFactsModified(Self* self, PyObject*, PyObject* changed, PyObject* incomplete_changed) {
  if (!kit::ExpectType(changed, &PyDict_Type, true, kit::Match::Subclass)) return nullptr;
  // A shortcut for a cache with an empty index, which would otherwise walk each change only to
  // find nothing. With incomplete changes tracked, both dicts have to qualify.
  if (NothingToInvalidate(self, changed) &&
      (!self->_fTrackIncompleteChanges ||
       (kit::ExpectType(incomplete_changed, &PyDict_Type, true, kit::Match::Subclass) &&
        NothingToInvalidate(self, incomplete_changed))))
    return kit::NewNone();
  // The shortcut is also refused when a type check failed. The pending error separates that case
  // from one that simply has to go the normal way.
  if (PyErr_Occurred()) return nullptr;
  Ref done = Ref::steal(self->vtab->InvalidateScopesInChangedDict(self, changed, Py_None));
  // incomplete_changed is not even type-checked unless it is tracked. When it is, it comes second,
  // after the complete changes have been applied.
  if (!done || !self->_fTrackIncompleteChanges) return done.release();
  if (!kit::ExpectType(incomplete_changed, &PyDict_Type, true, kit::Match::Subclass)) return nullptr;
  return self->vtab->InvalidateScopesInChangedDict(self, incomplete_changed, Py_None);
}

// This signal concerns a single analysis, so its location is read from fLocation and only that
// location is invalidated.
PyObject* OnScopeLogicalsModified(Self* self, PyObject* ana, PyObject* scope_names) {
  if (!kit::ExpectType(scope_names, &PySet_Type, true, kit::Match::Subclass)) return nullptr;
  Ref loc = Ref::steal(PyObject_GetAttrString(ana, "fLocation"));
  if (!loc) return nullptr;
  return self->vtab->InvalidateScopes(self, loc.get(), scope_names, Py_None);
}

PyObject* OnIdleTrim(Self* self) {
  // Reset before the trim runs: this callback is used up, so Clear must not try to cancel it, and
  // a store may schedule another even if the trim fails.
  kit::Assign(self->fIdleTrimTag_, Py_NewRef(Py_None));
  // Called without a count, so it trims by _fTrimCount, and through the attribute, so a subclass's
  // Trim is used. Its result is dropped and None is returned.
  Ref done = Ref::steal(CallByName(self, kit::Interned<"Trim">()));
  return done ? kit::NewNone() : nullptr;
}

// --- Attributes -----------------------------------------------------------------------------------

PyObject* GetLogIfInKeyRepr(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Self*>(self)->fLogIfInKeyRepr); }
int SetLogIfInKeyRepr(PyObject* self, PyObject* value, void*) {
  // Deleting the attribute arrives here as a null value and acts like setting None, which turns
  // key logging off.
  if (!value) value = Py_None;
  if (!kit::ConvertType(value, &PyUnicode_Type)) return -1;
  kit::Assign(reinterpret_cast<Self*>(self)->fLogIfInKeyRepr, Py_NewRef(value));
  return 0;
}
PyObject* GetValidityChecks(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<Self*>(self)->_fEnableValidityChecks);
}
int SetValidityChecks(PyObject* self, PyObject* value, void*) {
  // Deletion is refused, as the flag has no unset state. Any other object is accepted and stored
  // by its truth value.
  if (!value) {
    PyErr_SetString(PyExc_NotImplementedError, "__del__");
    return -1;
  }
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  reinterpret_cast<Self*>(self)->_fEnableValidityChecks = truth != 0;
  return 0;
}

// --- The operation rows: a Python subclass's method answers the table calls ----------------------

using VT = ScopeDependantCacheVTable;

// The default of -1 falls into Trim's branch for counts below 1, so Trim(), Trim(None) and Trim(0)
// all use the cache's own trim count.
struct TrimOp : kit::Op<"Trim", &VT::Trim, Trim, "count=-1"> {
  using conversions = kit::NoneAs<-1>;  // None, like a count below 1, stands for the trim count
  static constexpr const char* kDoc = "Drops the least recently used entries down to 3/4 of count.";
};
using LookupOp = kit::Doc<kit::Op<"LookupInCache", &VT::LookupInCache, LookupInCache, "key">,
                          "(value, scopes), or (None, kEmptyFrozenset).">;
using AddOp = kit::Op<"AddToCache", &VT::AddToCache, AddToCache, "key", "value", "scopes_seen">;
using RemoveOp = kit::Op<"RemoveFromCache", &VT::RemoveFromCache, RemoveFromCache, "key">;
// The positions in ArgClass count from 0 without the cache itself, so 1 is scope_name_set.
struct DependentKeysOp : kit::Op<"GetDependentKeys", &VT::GetDependentKeys, GetDependentKeys, "loc", "scope_name_set">,
                         kit::ArgClasses<kit::ArgClass<1, &kSetType>> {};
struct InvalidateOp
    : kit::Op<"InvalidateScopes", &VT::InvalidateScopes, InvalidateScopes, "loc", "scope_names", "invalidated_keys">,
      kit::ArgClasses<kit::ArgClass<1, &kSetType>, kit::ArgClass<2, &kSetType>> {};
struct InvalidateChangedOp : kit::Op<"InvalidateScopesInChangedDict", &VT::InvalidateScopesInChangedDict,
                                     InvalidateScopesInChangedDict, "changed_dict", "invalidated_keys">,
                             kit::ArgClasses<kit::ArgClass<0, &kDictType>, kit::ArgClass<1, &kSetType>> {};

using CacheOps =
    kit::Operations<kit::ByClass<&gScopeDependantCacheType>, kit::TableSlot<&VT::ScheduleIdleTrim_, ScheduleIdleTrim>,
                    kit::TableSlot<&VT::InvalidateSingleScopeKey_, InvalidateSingleScopeKey>,
                    kit::TableSlot<&VT::ScopeKeysDifferenceUpdate, ScopeKeysDifferenceUpdate>,
                    kit::TableSlot<&VT::DiscardKeysFromKeysForLoc_, DiscardKeysFromKeysForLoc>, DependentKeysOp,
                    InvalidateOp, InvalidateChangedOp, TrimOp, LookupOp, AddOp, RemoveOp,
                    kit::TableSlot<&VT::AssertValid, AssertValid>,
                    kit::TableSlot<&VT::AssertValidImpl, AssertValidImpl>>;
// Ties the rows above to the table: a slot added to the table without a row here, or the reverse,
// stops the build instead of leaving an entry unfilled.
static_assert(CacheOps::size() == SlotCount<VT, decltype(VT::Trim)>());

// The class's other methods: its life cycle and the handlers of the change signals.
const PyMethodDef kScopeCacheMethods[] = {
    kit::Def<"destroy", Destroy>::Method("Disconnects the class-wide handlers, then clears."),
    kit::Def<"Clear", ClearImpl>::Method("Drops every entry and the index; cancels a scheduled trim."),
    kit::Def<"_CScopeDependantCache__CB_ImportResolutionChanged", OnImportResolutionChanged>::Method(),
    kit::Def<"_CScopeDependantCache__CB_NestFactsModified", OnNestFactsModified, "info_cache", "changed",
             "incomplete_changed">::Method(),
    kit::Def<"_CScopeDependantCache__CB_ScopeLogicalsModified", OnScopeLogicalsModified, "ana",
             "scope_names">::Method(),
    kit::Def<"_CScopeDependantCache__CB_IdleTrim", OnIdleTrim>::Method(),
    kit::kEnd,
};

// Empty until MakeScopeDependantCacheClass fills it, which happens before the class, and so any
// instance, exists.
ScopeDependantCacheVTable gVTable{};

// These two can be written from Python, and their setters check or convert the value. The fields
// marked read-only below have no such way in.
PyGetSetDef kScopeCacheGetSets[] = {
    {"fLogIfInKeyRepr", GetLogIfInKeyRepr, SetLogIfInKeyRepr, nullptr, nullptr},
    {"_fEnableValidityChecks", GetValidityChecks, SetValidityChecks, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int ScopeCacheInit(PyObject* self, PyObject* args, PyObject* kwds) {
  return kit::Def<"__init__", Init, "name", "cache_size", "watch_for_changes", "track_incomplete_changes">::Init()(
      self, args, kwds);
}

// For fields that hold objects; the plain flags and numbers carry kReadOnly alone. fLogIfInKeyRepr
// is visited but not read-only, as it has a setter.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;

using CacheFields = kit::Fields<Self,  //
                                kit::Field<"fName", &Self::fName, kRead>, kit::Field<"_fCache", &Self::_fCache, kRead>,
                                kit::Field<"fModified", &Self::fModified, kit::kReadOnly>,
                                kit::Field<"_fTrackIncompleteChanges", &Self::_fTrackIncompleteChanges, kit::kReadOnly>,
                                kit::Field<"_CScopeDependantCache__fIdleTrimTag", &Self::fIdleTrimTag_, kRead>,
                                kit::Field<"_fTrimCount", &Self::_fTrimCount, kit::kReadOnly>,
                                kit::Field<"_fCacheKeysForLoc", &Self::_fCacheKeysForLoc, kRead>,
                                kit::Field<"_CScopeDependantCache__fClassConnList", &Self::fClassConnList_, kRead>,
                                kit::Field<"fLogIfInKeyRepr", &Self::fLogIfInKeyRepr, kit::kVisited, &PyUnicode_Type>,
                                kit::Field<"_fEnableValidityChecks", &Self::_fEnableValidityChecks, kit::kHidden>>;
using Cache = kit::Class<Self, CacheFields>;

}  // namespace

// Goes through a normal call of the class, so that Init runs just as it does from Python. It needs
// gScopeDependantCacheType, so the class must have been made first. Returns a new reference, or
// null with the error set.
PyObject* NewScopeDependantCache(const char* name, int cache_size, bool watch_for_changes,
                                 bool track_incomplete_changes) {
  return PyObject_CallFunction(reinterpret_cast<PyObject*>(gScopeDependantCacheType), "siOO", name, cache_size,
                               watch_for_changes ? Py_True : Py_False, track_incomplete_changes ? Py_True : Py_False);
}

bool MakeScopeDependantCacheClass(PyObject* m) {
  // The table is filled before the class that points to it is made.
  CacheOps::Fill(gVTable);
  if (!Cache::Make(m, {.name = "duderuro.nestfacts.CScopeDependantCache",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .methods = CacheOps::Methods(kScopeCacheMethods),
                       .getsets = kScopeCacheGetSets,
                       .init = ScopeCacheInit,
                       .vtable = &gVTable}))
    return false;
  // Published only once the class exists. NewScopeDependantCache and the exact type test in
  // NothingToInvalidate both read it.
  gScopeDependantCacheType = Cache::type;
  return true;
}

}  // namespace nestfacts
