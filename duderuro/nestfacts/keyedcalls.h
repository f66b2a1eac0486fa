// The operations of _CKeyedUsageDictByLocScope as the record store calls
// them, through the container's table: each a new reference (null with an
// exception set) or a count (-1 with an exception set). A field that holds
// no container (a store never initialised) gives RuntimeError.
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/keyeddict.h"
#include "kit/ref.hpp"

namespace nestfacts::keyed {

using kit::Ref;

// Each call holds the dictionary: a key's hash may run the store's __init__
// again, which replaces it.
inline bool Held(PyObject* d) {
  if (PyObject_TypeCheck(d, gKeyedUsageDictType)) return true;
  PyErr_SetString(PyExc_RuntimeError, "the record store is not initialised");
  return false;
}

inline Ref Clear(PyObject* d) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::Clear(d)) : Ref();
}
inline Ref SetValue(PyObject* d, PyObject* key, PyObject* value) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::SetValue(d, key, value)) : Ref();
}
inline Ref DiscardValueForKey(PyObject* d, PyObject* key) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::DiscardValueForKey(d, key)) : Ref();
}
inline Ref GetValueForKey(PyObject* d, PyObject* key, bool move_to_first) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::GetValueForKey(d, key, move_to_first)) : Ref();
}
inline Ref GetValueDictForScope(PyObject* d, PyObject* loc, PyObject* scope) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::GetValueDictForScope(d, loc, scope)) : Ref();
}
inline Ref PopValueDictForScope(PyObject* d, PyObject* loc, PyObject* scope) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::PopValueDictForScope(d, loc, scope)) : Ref();
}
inline Ref GetScopesForLoc(PyObject* d, PyObject* loc) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(VTableOf(usage::Of(d))->GetScopesForLoc(usage::Of(d), loc, nullptr)) : Ref();
}
inline Ref GetScopeDictForLoc(PyObject* d, PyObject* loc) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::GetScopeDictForLoc(d, loc)) : Ref();
}
inline Ref RemoveValuesForLoc(PyObject* d, PyObject* loc) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::RemoveValuesForLoc(d, loc)) : Ref();
}
inline Ref PopLastItem(PyObject* d) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? Ref::steal(usage::PopLastItem(d)) : Ref();
}
inline int PopLastGroup(PyObject* d, Ref& pair, Ref& group) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? nestfacts::PopLastGroup(d, pair, group) : -1;
}
inline Py_ssize_t Length(PyObject* d) {
  const Ref hold = Ref::borrow(d);
  return Held(d) ? usage::Length(d) : -1;
}

}  // namespace nestfacts::keyed
