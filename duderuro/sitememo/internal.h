// What the sources of duderuro.sitememo share: the bound neighbours, module
// state and the entry points each file gives the others.
#pragma once

#include <Python.h>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/sitememo/sitememo.h"
#include "kit/kit.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace sitememo {

// --- Bound neighbours --------------------------------------------------------------

inline destroyable::Imports gDestroyable;
inline namefacts::Imports gNamefacts;

// --- Module state ----------------------------------------------------------------------

inline PyObject* gModule = nullptr;  // this module (borrowed; it lives for the process)
inline PyTypeObject* gSiteMemoType = nullptr;
inline PyObject* gLocCache = nullptr;  // _gLocCache: the live memo, or None

inline SiteMemoObject* AsMemo(PyObject* o) { return reinterpret_cast<SiteMemoObject*>(o); }

// --- Entry points of the files ---------------------------------------------------------

// memo.cpp: makes CSiteMemo over the bound CDestroyable.
bool MakeSiteMemo(PyObject* m);

// loccache.cpp
PyObject* GetLocCache();
extern PyMethodDef kLocCacheFunctions[];

// The questions, whose table entries and methods memo.cpp gives CSiteMemo.
// Truth results are 1, 0 or -2 with an exception set.
using Memo = SiteMemoObject;
namespace memo {

// locations.cpp: the well-known modules, primary and secondary locations,
// kinds of file and the interpreter version.
bool HasFactory(Memo* self);
// The value kept under `key` in a cache dict (None for none), new reference.
PyObject* Cached(PyObject* cache, PyObject* key);
bool Store(PyObject* cache, PyObject* key, PyObject* value);
// A location's URL (a str); None has no `method`.
PyObject* UrlOf(PyObject* loc, const char* method);
PyObject* FetchBuiltinLocs(Memo* self);
PyObject* GetBuiltinLoc(Memo* self);
int IsBuiltinLoc(Memo* self, PyObject* loc);
PyObject* FetchTypingLocs(Memo* self);
PyObject* GetTypingLoc(Memo* self);
PyObject* GetTypingPyiLoc(Memo* self);
int IsTypingLoc(Memo* self, PyObject* loc);
int IsTypingPyiLoc(Memo* self, PyObject* loc);
PyObject* FetchTypesLocs(Memo* self);
PyObject* GetTypesLoc(Memo* self);
int IsTypesLoc(Memo* self, PyObject* loc);
PyObject* GetPrimaryLocation(Memo* self, PyObject* loc);
PyObject* GetSecondaryLocations(Memo* self, PyObject* primary_loc);
int ArePrimaryLocsEquivalent(Memo* self, PyObject* loc1, PyObject* loc2);
int IsPyiLocation(Memo* self, PyObject* loc);
int IsStdlibModule(Memo* self, PyObject* loc);
int IsSitePackagesModule(Memo* self, PyObject* loc);
int WantDerivedInfo(Memo* self, PyObject* loc);
PyObject* GetPythonVersionTriple(Memo* self);
long long GetPythonMajorVersion(Memo* self);

// importnames.cpp: import names and implicit package imports.
PyObject* GetImportNameForLoc(Memo* self, PyObject* loc);
PyObject* GetPrimaryLocForImportName(Memo* self, PyObject* name);
PyObject* GetImplicitImportPairs(Memo* self, PyObject* mod_loc);
int IsInitFile(Memo* self, PyObject* loc);
PyObject* GetImplicitPackageInfo(Memo* self, PyObject* mod_loc);

// records.cpp: the prebuilt records of the builtins module and the known
// property classes.
int FetchSingleResolveds(Memo* self);
PyObject* GetBuiltinTypeInstanceSingleResolved(Memo* self, PyObject* name);
PyObject* GetKnownPropertyClassScopes(Memo* self);
int IsBuiltinScope(Memo* self, PyObject* scope, PyObject* name);

}  // namespace memo

}  // namespace sitememo
