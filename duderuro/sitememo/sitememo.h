// Public declarations of duderuro.sitememo: the frozen layout of CSiteMemo
// (a CDestroyable with 28 fields of its own), its table of 32 virtual
// operations, the native table (GetLocCache) and the binder with which other
// modules import them.
#pragma once

#include <Python.h>

#include <cstddef>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace sitememo {

inline constexpr const char kModuleName[] = "duderuro.sitememo";

// --- CSiteMemo ----------------------------------------------------------------------

struct SiteMemoObject;

// The first three operations are CDestroyable's. Boolean results are 1 or 0,
// -2 with an exception set; object results new references, null with an
// exception set; GetPythonMajorVersion gives -1 with an exception set.
struct SiteMemoVTable : destroyable::DestroyableVTable {
  using Self = SiteMemoObject;
  kit::Virtual<PyObject*(Self* self)> Clear;
  kit::Virtual<PyObject*(Self* self)> FetchBuiltinLocs;
  kit::Virtual<int(Self* self, PyObject* loc)> IsBuiltinLoc;
  kit::Virtual<PyObject*(Self* self)> GetBuiltinLoc;
  kit::Virtual<PyObject*(Self* self)> FetchTypesLocs;
  kit::Virtual<int(Self* self, PyObject* loc)> IsTypesLoc;
  kit::Virtual<PyObject*(Self* self)> GetTypesLoc;
  kit::Virtual<PyObject*(Self* self)> FetchTypingLocs;
  kit::Virtual<int(Self* self, PyObject* loc)> IsTypingLoc;
  kit::Virtual<PyObject*(Self* self)> GetTypingLoc;
  kit::Virtual<PyObject*(Self* self)> GetTypingPyiLoc;
  kit::Virtual<int(Self* self, PyObject* loc)> IsPyiLocation;
  kit::Virtual<int(Self* self, PyObject* loc)> IsStdlibModule;
  kit::Virtual<int(Self* self, PyObject* loc)> IsSitePackagesModule;
  kit::Virtual<int(Self* self, PyObject* loc)> WantDerivedInfo;
  kit::Virtual<long long(Self* self)> GetPythonMajorVersion;
  kit::Virtual<PyObject*(Self* self)> GetPythonVersionTriple;
  kit::Virtual<PyObject*(Self* self, PyObject* loc)> GetImportNameForLoc;
  kit::Virtual<PyObject*(Self* self, PyObject* name)> GetPrimaryLocForImportName;
  kit::Virtual<PyObject*(Self* self, PyObject* mod_loc)> GetImplicitImportPairs;
  kit::Virtual<int(Self* self, PyObject* loc)> IsInitFile;
  kit::Virtual<PyObject*(Self* self, PyObject* mod_loc)> GetImplicitPackageInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* loc)> GetPrimaryLocation;
  kit::Virtual<PyObject*(Self* self, PyObject* primary_loc)> GetSecondaryLocations;
  kit::Virtual<int(Self* self, PyObject* loc1, PyObject* loc2)> ArePrimaryLocsEquivalent;
  kit::Virtual<PyObject*(Self* self)> GetKnownPropertyClassScopes;
  kit::Virtual<PyObject*(Self* self, PyObject* name)> GetBuiltinTypeInstanceSingleResolved;
  kit::Virtual<int(Self* self)> FetchSingleResolveds;
  kit::Virtual<int(Self* self, PyObject* scope, PyObject* name)> IsBuiltinScope;
};

static_assert(sizeof(SiteMemoVTable) == 32 * sizeof(kit::Virtual<PyObject*(SiteMemoObject*)>));

// Every field holds an object (None when unanswered).
struct SiteMemoObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CSiteMemo";
  PyObject* fAnalysisFactory;
  PyObject* _fBuiltinLoc;
  PyObject* _fAllBuiltinLocs;
  PyObject* _fTypesLoc;
  PyObject* _fAllTypesLocs;
  PyObject* _fTypingLoc;
  PyObject* _fAllTypingLocs;
  PyObject* _fPyiTypingLocs;
  PyObject* _fIsPyiSiteMemo;
  PyObject* _fIsStdlibModuleCache;
  PyObject* _fIsSitePackagesModuleCache;
  PyObject* _fImportNameForLoc;
  PyObject* _fPrimaryLocForImportName;
  PyObject* _fImportNamesInPackageCache;
  PyObject* _fImplicitPackageInfoCache;
  PyObject* _fPrimarySiteMemo;
  PyObject* _fSecondaryLocationsCache;
  PyObject* _fBuiltinTypeInstanceSingleResolvedCache;
  PyObject* fBytesSingleResolved;
  PyObject* fStrSingleResolved;
  PyObject* fUnicodeSingleResolved;
  PyObject* fBaseStringSingleResolved;
  PyObject* fAllStringSingleResolveds;
  PyObject* fNoneTypedLiteralSingle;
  PyObject* fNoneInstanceSingle;
  PyObject* fNoneClassSingle;
  PyObject* _fPythonVersionTriple;
  PyObject* _fPropertyClassScopes;
};

static_assert(sizeof(SiteMemoObject) == sizeof(destroyable::DestroyableObject) + 28 * sizeof(PyObject*));

// The memo's own table (its `vtab` is declared as the base's).
inline const SiteMemoVTable* VTableOf(const SiteMemoObject* memo) {
  return static_cast<const SiteMemoVTable*>(memo->vtab);
}

// --- The native table -------------------------------------------------------------------

struct Api {
  // The running environment's memo; a new unbound memo before there is one.
  PyObject* (*GetLocCache)();
};

using ApiTable = kit::Table<Api, kit::Entry<"GetLocCache", &Api::GetLocCache>>;

// --- The binder ---------------------------------------------------------------------------

struct Imports {
  kit::ImportedClass<SiteMemoObject, SiteMemoVTable> siteMemo;
  Api api{};

  bool Import(const kit::Binder& b) {
    return b.Class(siteMemo, kModuleName, "CSiteMemo") && b.Table<ApiTable>(kModuleName, api);
  }

  // Whether `obj` is a memo (subclasses count).
  bool IsMemo(PyObject* obj) const { return PyObject_TypeCheck(obj, siteMemo.type); }

  // The primary location of the builtins module: the field once known, else
  // fetched through the table. A new reference; null with an exception set.
  static PyObject* GetBuiltinLoc(SiteMemoObject* memo) {
    if (memo->_fBuiltinLoc == Py_None) {
      kit::Ref done = kit::Ref::steal(VTableOf(memo)->FetchBuiltinLocs(memo));
      if (!done) return nullptr;
    }
    return Py_NewRef(memo->_fBuiltinLoc);
  }
};

}  // namespace sitememo
