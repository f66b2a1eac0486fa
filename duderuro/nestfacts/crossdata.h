// The table of virtual operations of _CCrossFileData: CDestroyable's three, then the
// class's own in slot order.
//
// Object results are new references (None where nothing else is meant), null
// with an exception set; counts and truth results are -1 with an exception
// set.
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

using KeyQueryOptions = kit::Optional<PyObject*, PyObject*>;  // scope_names, scan_names (None: all)
using ScopeNamesOption = kit::Optional<PyObject*>;            // scope_names (None: all)

// A member named without the Python name's leading underscore is a private
// operation (`GetInfoKeys` is `_GetInfoKeys`).
struct CrossFileDataVTable : destroyable::DestroyableVTable {
  using Self = CrossFileDataObject;
  using KeyQuery = kit::Virtual<PyObject*(Self* self, PyObject* loc, const KeyQueryOptions* opt)>;
  using ByDictEdit =
      kit::Virtual<PyObject*(Self* self, PyObject* by_dict, PyObject* loc, PyObject* scope, PyObject* key)>;

  kit::Virtual<PyObject*(Self* self)> Clear;
  kit::Virtual<PyObject*(Self* self, PyObject* key)> AddInfoKey;
  kit::Virtual<PyObject*(Self* self, PyObject* key)> RemoveInfoKey;
  kit::Virtual<PyObject*(Self* self, PyObject* key_set)> RemoveInfoKeySet;
  kit::Virtual<int(Self* self, PyObject* key, const FlagOption* emit_signal)> AddNeedsScanInfoKey;
  kit::Virtual<PyObject*(Self* self, PyObject* key_set)> AddNeedsScanInfoKeySet;
  kit::Virtual<PyObject*(Self* self, PyObject* key)> RemoveNeedsScanInfoKey;
  kit::Virtual<PyObject*(Self* self, PyObject* key_set)> RemoveNeedsScanInfoKeySet;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, const ScopeNamesOption* scope_names)> InvalidateForScannedLoc;
  KeyQuery GetInfoKeysByForLoc;
  kit::Virtual<PyObject*(Self* self, PyObject* loc)> GetForLocDict;
  KeyQuery GetScannedLocInfoKeys;
  KeyQuery GetScannedLocNeedsScanInfoKeys;
  KeyQuery GetForLocNeedsScanInfoKeys;
  kit::Virtual<PyObject*(Self* self, PyObject* by_dict, PyObject* loc, const KeyQueryOptions* opt)> GetInfoKeys;
  kit::Virtual<PyObject*(Self* self, PyObject* keys, PyObject* key_set, PyObject* scan_names)>
      AddKeysFromSingleScopeKeySet;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* by_dict, PyObject* loc, const KeyQueryOptions* opt)> GetInfoKeyCount;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* key_set, PyObject* scan_names)> GetSingleScopeKeySetCount;
  ByDictEdit AddToByDict;
  ByDictEdit DiscardFromByDict;
  // The record it replaces or drops, or None.
  kit::Virtual<PyObject*(Self* self, PyObject* key, PyObject* info)> UpdateExistingSourceInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope)> GetInfoDictForScope;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* loc, PyObject* scope, const FlagOption* include_trimmed)>
      GetInfoCountForScope;
  kit::Virtual<PyObject*(Self* self, PyObject* key)> LookupExistingSourceInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, const FlagOption* include_trimmed)> GetScopesWithExistingInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope)> PopTrimmedTransientInfoDictForScope;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_names)> GetDependentScanKeys;
  kit::Virtual<PyObject*(Self* self, Py_ssize_t count)> Trim;  // below 0: _fActiveScopeTrimCount
};

// Whether GetDependentScanKeys(loc, ...) of `cross` would find nothing for
// any scope names, told without asking it: 1 for the exact classes of the
// data and its dependent scans whose index does not list `loc` (a location
// that hashes without running code), 0 when the call must answer, -1 with
// an exception set.
int HoldsNoDependentScans(PyObject* cross, PyObject* loc);

inline const CrossFileDataVTable* VTableOf(const CrossFileDataObject* d) {
  return static_cast<const CrossFileDataVTable*>(d->vtab);
}

}  // namespace nestfacts
