// What the set-up of _CKeyedUsageDictByLocScope takes from keyedusage.cpp,
// and the group update the owners share.
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/keyeddict.h"

namespace nestfacts {

// Fills the class's own entries (the base part is copied before).
void FillKeyedUsageDictOperations(KeyedUsageDictVTable& vtable);
extern PyMethodDef kKeyedUsageDictMethods[];
int KeyedUsageDictInit(PyObject* self, PyObject* args, PyObject* kwds);

// The group update of `map` (a CRecencyMap of (for_loc, for_scope) -> {key:
// value}): stores value under key, or removes the key for None; the value it
// replaces or removes (None for none).
PyObject* SetInLocScopeKeyedDict(PyObject* map, PyObject* key, PyObject* value);

// A new, empty container; null with an exception set.
PyObject* NewKeyedUsageDict();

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
