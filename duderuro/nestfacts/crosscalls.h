// The operations of _CCrossFileData as the per-file entry calls them,
// through the cross-file data's table: each a new reference (null with an
// exception set).
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/crossdata.h"
#include "kit/ref.hpp"

namespace nestfacts::cross {

using kit::Ref;

// Each call holds the cross-file data: a location's hash may run the info
// cache's __init__ again, which replaces it.
inline CrossFileDataObject* Of(PyObject* o) { return reinterpret_cast<CrossFileDataObject*>(o); }
inline const CrossFileDataVTable* VT(PyObject* o) { return VTableOf(Of(o)); }

inline Ref GetInfoDictForScope(PyObject* d, PyObject* loc, PyObject* scope) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->GetInfoDictForScope(Of(d), loc, scope));
}
inline Ref AddInfoKey(PyObject* d, PyObject* key) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->AddInfoKey(Of(d), key));
}
// Marks a key as needing a scan without a signal; None.
inline Ref AddNeedsScanInfoKey(PyObject* d, PyObject* key) {
  const Ref hold = Ref::borrow(d);
  return VT(d)->AddNeedsScanInfoKey(Of(d), key, nullptr) < 0 ? Ref() : Ref::borrow(Py_None);
}
inline Ref RemoveNeedsScanInfoKey(PyObject* d, PyObject* key) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->RemoveNeedsScanInfoKey(Of(d), key));
}
inline Ref AddNeedsScanInfoKeySet(PyObject* d, PyObject* keys) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->AddNeedsScanInfoKeySet(Of(d), keys));
}
inline Ref RemoveInfoKeySet(PyObject* d, PyObject* keys) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->RemoveInfoKeySet(Of(d), keys));
}
inline Ref UpdateExistingSourceInfo(PyObject* d, PyObject* key, PyObject* info) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->UpdateExistingSourceInfo(Of(d), key, info));
}
inline Ref LookupExistingSourceInfo(PyObject* d, PyObject* key) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->LookupExistingSourceInfo(Of(d), key));
}
inline Ref GetInfoKeysByForLoc(PyObject* d, PyObject* loc) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->GetInfoKeysByForLoc(Of(d), loc, nullptr));
}
// scope_names None: every scope of the file.
inline Ref GetScannedLocInfoKeys(PyObject* d, PyObject* loc, PyObject* scope_names) {
  const Ref hold = Ref::borrow(d);
  const KeyQueryOptions opt{1, {scope_names, Py_None}};
  return Ref::steal(VT(d)->GetScannedLocInfoKeys(Of(d), loc, &opt));
}
inline Ref GetDependentScanKeys(PyObject* d, PyObject* loc, PyObject* scope_names) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->GetDependentScanKeys(Of(d), loc, scope_names));
}
inline Ref GetForLocDict(PyObject* d, PyObject* loc) {
  const Ref hold = Ref::borrow(d);
  return Ref::steal(VT(d)->GetForLocDict(Of(d), loc));
}

}  // namespace nestfacts::cross
