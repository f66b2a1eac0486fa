// What the sources of duderuro.suitestash share: the bound neighbours, the
// built-in names, the sibling modules whose functions are called by name, and
// the record and scope-name helpers both classes use.
#pragma once

#include <Python.h>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/srctools/srctools.h"
#include "duderuro/stmtspan/stmtspan.h"
#include "duderuro/suitestash/suitestash.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"
#include "octetpool/octetpool.h"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace suitestash {

using kit::Ref;
using stmtspan::StmtSpanObject;

// --- Bound neighbours (textkit::gApi is the textkit helpers' own copy) -----------------

inline destroyable::Imports gDestroyable;
inline textkit::Imports gTextkit;
inline quickpath::Imports gQuickpath;
inline srctools::Imports gSrctools;
inline namefacts::Imports gNamefacts;
inline sitememo::Imports gSitememo;
inline stmtspan::Imports gStmtspan;
inline octetpool::Imports gOctetpool;

// The built-in names the code raises or uses, looked up once at load.
struct Builtins {
  PyObject* KeyError = nullptr;
  PyObject* ValueError = nullptr;
  PyObject* IndexError = nullptr;
  PyObject* AssertionError = nullptr;
  PyObject* TypeError = nullptr;
  PyObject* range = nullptr;
  PyObject* enumerate = nullptr;
};
inline Builtins gBuiltins;
bool LookUpBuiltins();  // module.cpp: NameError "name '%U' is not defined"

// The sibling modules, kept when the module body imports them.
inline PyObject* gModule = nullptr;  // this module (its GetFullNameForScopeDef is looked up by name)
inline PyObject* gQuickpathModule = nullptr;
inline PyObject* gStmtspanModule = nullptr;
inline PyObject* gNamefactsModule = nullptr;

// The functions as the sibling modules held them at load: a call finds them
// again by name and, when they are still these, does their work in place.
inline PyObject* gLoadedIsScopeStart = nullptr;
inline PyObject* gLoadedIsWhitespace = nullptr;
inline PyObject* gLoadedLeafHasIndex = nullptr;
// The record class's setters as it held them at load, found again on the
// class at each call.
inline PyObject* gLoadedSetScopeName = nullptr;
inline PyObject* gLoadedSetLocalScopeName = nullptr;

inline PyTypeObject* gSuiteStashType = nullptr;
inline PyTypeObject* gChangeFinderType = nullptr;

// The precondition checks run with the runtime's assertions.
inline bool Checks() { return kit::gAssertions; }
// AssertionError (no message) when `cond` fails and checks are on.
inline bool Assert(bool cond) {
  if (cond || !Checks()) return true;
  PyErr_SetNone(gBuiltins.AssertionError);
  return false;
}

// --- Records -----------------------------------------------------------------------------

inline PyTypeObject* gStmtSpanType = nullptr;  // CStmtSpan, once bound
inline PyTypeObject* StmtSpanType() { return gStmtSpanType; }
inline StmtSpanObject* AsRecord(PyObject* o) { return reinterpret_cast<StmtSpanObject*>(o); }
// TypeError "Cannot convert %.200s to %.200s" unless `o` is a CStmtSpan.
inline bool IsRecord(PyObject* o) { return kit::ConvertType(o, StmtSpanType(), false); }

// Initialises the CDestroyable base with no signal names and keeps the
// owner's list (a list, not of a derived class, or None) in *list_field.
bool InitOverList(PyObject* self, PyObject* logical_list, PyObject** list_field);

// len() of a list field: TypeError "object of type 'NoneType' has no len()"
// when it is None; -1 with the error set.
Py_ssize_t ListLength(PyObject* list);
// The record at i (borrowed): the list's item checked to be a CStmtSpan;
// IndexError past the end.
StmtSpanObject* RecordAt(PyObject* list, Py_ssize_t i);

// stmtspan.IsScopeStartLogical / IsWhitespaceLogical, found by name: 1, 0,
// or -1 with the error set.
int IsScopeStart(PyObject* logical);
int IsWhitespace(PyObject* logical);
// The record's SetScopeName / SetLocalScopeName, called by name.
bool SetScopeName(PyObject* logical, PyObject* name);
bool SetLocalScopeName(PyObject* logical, PyObject* name);
// Whether fType is kClassDef (a new class name belongs in the class set).
int IsClassLine(StmtSpanObject* r);

// _quickpath.FindIndexOfLogical / IndexForLineno, found by name; false with
// the error set.
bool FindIndexOfLogical(PyObject* list, PyObject* logical, Py_ssize_t& out);
bool IndexForLineno(PyObject* list, Py_ssize_t lineno, Py_ssize_t& out);

// --- Scope names (namefacts) ----------------------------------------------------------

inline PyObject* ModuleScopeName() { return *gNamefacts.api.kModuleScopeName; }
inline PyObject* WildcardScope() { return *gNamefacts.api.kWildcardScope; }
inline PyObject* JoinTwoScopeNames(PyObject* a, PyObject* b) { return gNamefacts.api.JoinTwoScopeNames(a, b); }
// The leaf without its suffixes and its index (first two items of
// SplitScopeNameFromSuffixes).
bool SplitIndex(PyObject* leaf, Ref& name, Py_ssize_t& index);
PyObject* AppendIndex(PyObject* name, Py_ssize_t index);
// namefacts.LeafScopeNameHasIndex, found by name: 1, 0, -1.
int LeafHasIndex(PyObject* name);
// Whether two str are equal: 1, 0 (None never equals a str).
bool SameText(PyObject* a, PyObject* b);

// GetFullNameForScopeDef as this module holds it at the time of the call.
PyObject* FullNameForScopeDefByName(PyObject* logical);

// --- Class files ------------------------------------------------------------------------

bool MakeSuiteStashClass(PyObject* m);      // stash.cpp
bool AddSuiteStashBody(PyObject* m);        // stash.cpp: Clear's default, GetFullNameForScopeDef
bool MakeChangeFinderClass(PyObject* m);    // changefinder.cpp
bool MakeEntireListPassClass(PyObject* m);  // entirelist.cpp

}  // namespace suitestash
