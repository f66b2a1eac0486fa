// The table of virtual operations of _CKeyedUsageDictByLocScope: CDestroyable's three, then the
// class's own in slot order; the group update its owners share and the
// typed calls through the table.
//
// Object results are new references (None where nothing else is meant), null
// with an exception set; counts are -1 with an exception set.
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

using ScopeOption = kit::Optional<PyObject*>;  // scope (None: every scope of the location)

struct KeyedUsageDictVTable : destroyable::DestroyableVTable {
  using Self = KeyedUsageDictObject;
  kit::Virtual<PyObject*(Self* self)> Clear;
  // The value the key held before, or None.
  kit::Virtual<PyObject*(Self* self, PyObject* key, PyObject* value)> SetValue;
  kit::Virtual<PyObject*(Self* self, PyObject* key)> DiscardValueForKey;
  kit::Virtual<PyObject*(Self* self, PyObject* key, const FlagOption* move_to_first)> GetValueForKey;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope)> GetValueDictForScope;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* loc, const ScopeOption* scope)> GetValueCount;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope)> PopValueDictForScope;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, const FlagOption* include_trimmed)> GetScopesForLoc;
  kit::Virtual<PyObject*(Self* self, PyObject* loc)> GetScopeDictForLoc;
  kit::Virtual<PyObject*(Self* self, PyObject* loc)> RemoveValuesForLoc;
  kit::Virtual<Py_ssize_t(Self* self)> Length;
  // ((loc, scope), {key: value}) of the least recently used group; None when empty.
  kit::Virtual<PyObject*(Self* self)> PopLastItem;
  kit::Virtual<PyObject*(Self* self, PyObject* key)> AddToScopesForLoc;        // _AddToScopesForLoc
  kit::Virtual<PyObject*(Self* self, PyObject* key)> DiscardFromScopesForLoc;  // _DiscardFromScopesForLoc
};

inline const KeyedUsageDictVTable* VTableOf(const KeyedUsageDictObject* d) {
  return static_cast<const KeyedUsageDictVTable*>(d->vtab);
}

// The group update of `map` (a CRecencyMap of (for_loc, for_scope) -> {key:
// value}): stores value under key, or removes the key for None; the value it
// replaces or removes (None for none).
PyObject* SetInLocScopeKeyedDict(PyObject* map, PyObject* key, PyObject* value);

// Keeps the group of `pair` in a container of the exact class, with the
// map's item holding it, out of the collector's lists while nothing in it can
// lead back to it (texts, numbers, base-class locations, untracked records
// and keys), and puts both back when something can. 1 when out, 0 when left
// in (or not of the exact classes), -1 with an error set. SetValue settles the
// group it changes; SettleGroupOfKey settles the group of `key` again after a
// record in it left the collector's lists.
int SettleGroup(KeyedUsageDictObject* d, PyObject* pair);
int SettleGroupOfKey(PyObject* keyed_dict, PyObject* key);
// The container leaves the set of those that keep groups out (its release).
void ForgetSettling(KeyedUsageDictObject* d);

// PopLastItem for C++ callers: the least recently used group's (loc, scope)
// and dict in `pair` and `group`; for the exact class no pair is made, a
// subclass's PopLastItem answers otherwise. 1 when a group was taken, 0 when
// the container is empty, -1 with an exception set.
int PopLastGroup(PyObject* keyed_dict, kit::Ref& pair, kit::Ref& group);

// GetValueDictForScope(loc, scope) of a container, given the pair (loc,
// scope) too: the exact class looks the pair up without making one, a
// subclass's GetValueDictForScope answers otherwise.
PyObject* GetValueDictForPair(PyObject* keyed_dict, PyObject* loc, PyObject* scope, PyObject* pair);

// Moves `group`, a group dict just taken out of another container under its
// pair `pair` and held by nothing else, whole into a container of the exact
// class, as SetValue of each of its keys would store them one by one: only
// when the container has no group of the pair, its location is already in
// the index (no "loc-added" to run code in between) and every key is of the
// exact class with the pair's location and scope. 1 when moved, 0 when not
// (the caller stores the values one by one), -1 with an exception set.
int MoveGroupInto(PyObject* keyed_dict, PyObject* pair, PyObject* group);

// A new, empty container; null with an exception set.
PyObject* NewKeyedUsageDict();

// Whether a container of the exact class holds no group and its index no
// location: a look-up or a pop in it then finds nothing and changes nothing.
// False for a subclass, whose operations answer for themselves.
bool HoldsNoGroup(PyObject* keyed_dict);

// Table calls on a container (its class or a subclass).
namespace usage {
inline KeyedUsageDictObject* Of(PyObject* o) { return reinterpret_cast<KeyedUsageDictObject*>(o); }
inline PyObject* SetValue(PyObject* d, PyObject* key, PyObject* value) {
  return VTableOf(Of(d))->SetValue(Of(d), key, value);
}
inline PyObject* DiscardValueForKey(PyObject* d, PyObject* key) {
  return VTableOf(Of(d))->DiscardValueForKey(Of(d), key);
}
inline PyObject* GetValueForKey(PyObject* d, PyObject* key, bool move_to_first = true) {
  const FlagOption opt{1, {move_to_first}};
  return VTableOf(Of(d))->GetValueForKey(Of(d), key, &opt);
}
inline PyObject* GetValueDictForScope(PyObject* d, PyObject* loc, PyObject* scope) {
  return VTableOf(Of(d))->GetValueDictForScope(Of(d), loc, scope);
}
inline Py_ssize_t GetValueCount(PyObject* d, PyObject* loc, PyObject* scope = Py_None) {
  const ScopeOption opt{1, {scope}};
  return VTableOf(Of(d))->GetValueCount(Of(d), loc, &opt);
}
inline PyObject* PopValueDictForScope(PyObject* d, PyObject* loc, PyObject* scope) {
  return VTableOf(Of(d))->PopValueDictForScope(Of(d), loc, scope);
}
inline PyObject* GetScopeDictForLoc(PyObject* d, PyObject* loc) {
  return VTableOf(Of(d))->GetScopeDictForLoc(Of(d), loc);
}
inline PyObject* RemoveValuesForLoc(PyObject* d, PyObject* loc) {
  return VTableOf(Of(d))->RemoveValuesForLoc(Of(d), loc);
}
inline Py_ssize_t Length(PyObject* d) { return VTableOf(Of(d))->Length(Of(d)); }
inline PyObject* PopLastItem(PyObject* d) { return VTableOf(Of(d))->PopLastItem(Of(d)); }
inline PyObject* Clear(PyObject* d) { return VTableOf(Of(d))->Clear(Of(d)); }
}  // namespace usage

}  // namespace nestfacts
