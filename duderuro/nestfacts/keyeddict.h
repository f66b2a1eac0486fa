// The table of virtual operations of _CKeyedUsageDictByLocScope: CDestroyable's three, then the
// class's own in slot order.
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
  kit::Virtual<PyObject*(Self* self, PyObject* key)> _AddToScopesForLoc;
  kit::Virtual<PyObject*(Self* self, PyObject* key)> _DiscardFromScopesForLoc;
};

inline const KeyedUsageDictVTable* VTableOf(const KeyedUsageDictObject* d) {
  return static_cast<const KeyedUsageDictVTable*>(d->vtab);
}

}  // namespace nestfacts
