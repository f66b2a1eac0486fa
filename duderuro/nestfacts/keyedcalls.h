// The operations of _CKeyedUsageDictByLocScope as the record store calls
// them, through the container's table: each a new reference (null with an
// exception set) or a count (-1 with an exception set). The store only
// holds containers it made, so each is the class or a subclass.
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/keyedusage.h"
#include "kit/kit.hpp"

namespace nestfacts::keyed {

using kit::Ref;

inline Ref Clear(PyObject* d) { return Ref::steal(usage::Clear(d)); }
inline Ref SetValue(PyObject* d, PyObject* key, PyObject* value) {
  return Ref::steal(usage::SetValue(d, key, value));
}
inline Ref DiscardValueForKey(PyObject* d, PyObject* key) { return Ref::steal(usage::DiscardValueForKey(d, key)); }
inline Ref GetValueForKey(PyObject* d, PyObject* key, bool move_to_first) {
  return Ref::steal(usage::GetValueForKey(d, key, move_to_first));
}
inline Ref GetValueDictForScope(PyObject* d, PyObject* loc, PyObject* scope) {
  return Ref::steal(usage::GetValueDictForScope(d, loc, scope));
}
inline Ref PopValueDictForScope(PyObject* d, PyObject* loc, PyObject* scope) {
  return Ref::steal(usage::PopValueDictForScope(d, loc, scope));
}
inline Ref GetScopesForLoc(PyObject* d, PyObject* loc) {
  return Ref::steal(VTableOf(usage::Of(d))->GetScopesForLoc(usage::Of(d), loc, nullptr));
}
inline Ref GetScopeDictForLoc(PyObject* d, PyObject* loc) { return Ref::steal(usage::GetScopeDictForLoc(d, loc)); }
inline Ref RemoveValuesForLoc(PyObject* d, PyObject* loc) { return Ref::steal(usage::RemoveValuesForLoc(d, loc)); }
inline Ref PopLastItem(PyObject* d) { return Ref::steal(usage::PopLastItem(d)); }
inline Py_ssize_t Length(PyObject* d) { return usage::Length(d); }

}  // namespace nestfacts::keyed
