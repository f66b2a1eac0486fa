// Public declarations of duderuro.suitestash: the layouts and tables of
// virtual operations of CSuiteStash and CChangeFinder, both final classes
// over trelbase.destroyable.CDestroyable. The module publishes no native
// table: its users reach it from Python.
#pragma once

#include <Python.h>

#include "trelbase/destroyable/destroyable.h"

namespace suitestash {

inline constexpr const char kModuleName[] = "duderuro.suitestash";

// --- CSuiteStash: bodies and defining lines by scope name ---------------------------

struct SuiteStashObject : destroyable::DestroyableObject {
  PyObject* _fLogicalList;                 // the owner's list of CStmtSpan, or None
  PyObject* _fSuiteStash;                  // dict key -> body without blank and comment lines
  PyObject* _fScopeBodyWithCommentsCache;  // dict key -> body with them
  PyObject* _fScopeDefCache;               // dict key -> defining CStmtSpan, or None
};

// Object results are new references, null with the error set; int results
// are 0, or -1 with the error set.
struct SuiteStashVTable : destroyable::DestroyableVTable {
  PyObject* (*GetBodyOfScope)(SuiteStashObject* self, PyObject* scope_name, int include_comments);
  int (*Clear)(SuiteStashObject* self, PyObject* scope_names);
  PyObject* (*GetScopeDef)(SuiteStashObject* self, PyObject* scope_name);
  PyObject* (*FindScopeDef)(SuiteStashObject* self, PyObject* scope_name);
  PyObject* (*FindBodyOfScopeDef)(SuiteStashObject* self, PyObject* scope_def, int include_comments);
};

// --- CChangeFinder: scope names of the lines kept current after edits ----------------

struct ChangeFinderObject : destroyable::DestroyableObject {
  PyObject* _fLogicalList;                 // the owner's list of CStmtSpan, or None
  PyObject* _fCurrentClassChanges;         // set of str during a call, else None
  PyObject* _fCurrentFunctionChanges;      // set of str during a call, else None
  PyObject* _fCurrentContentsChanges;      // set of str during a call, else None (not None: busy)
  PyObject* _fScopesSeen;                  // dict key -> highest index during a call, else None
  Py_ssize_t _fEndIndexForScopesSeen;      // lines below it are registered
  Py_ssize_t _fNextChangeIndex;            // next queued index, -1 when not set
  Py_ssize_t _fLastProcessedIndex;         // last index handled, -1 when none
  Py_ssize_t _fLastAddedScopeIndentLevel;  // smallest indentation of handled class/def lines, -1
};

// Object results are new references, null with the error set. int results
// are 0 (or 1 for a yes), -1 with the error set. Index results are -1 with
// the error set, except ProcessDedentedComments and the scope index
// operations, whose valid results are never negative.
struct ChangeFinderVTable : destroyable::DestroyableVTable {
  int (*Clear)(ChangeFinderObject* self);
  int (*PrepareForFind)(ChangeFinderObject* self);
  PyObject* (*FindChanges)(ChangeFinderObject* self, PyObject* added_list, PyObject* removed_list);
  int (*FindChangesEntireListAdded)(ChangeFinderObject* self);
  PyObject* (*GetLeafScopeWithIndex)(ChangeFinderObject* self, PyObject* logical, Py_ssize_t scope_index);
  PyObject* (*ProcessRemovedLogicals)(ChangeFinderObject* self, PyObject* removed_list);
  int (*ProcessAddedLogicals)(ChangeFinderObject* self, PyObject* added_list, PyObject* indicies_to_check);
  int (*ProcessNonDedentedComment)(ChangeFinderObject* self, PyObject* logical, Py_ssize_t logical_i);
  Py_ssize_t (*ProcessDedentedComments)(ChangeFinderObject* self, Py_ssize_t first_comment_i);
  int (*LogicalInScopeChanged)(ChangeFinderObject* self, PyObject* logical, PyObject* scope_name,
                               PyObject* old_containing_scope, PyObject* old_leaf_scope);
  int (*ScanForwardForChangedScopes)(ChangeFinderObject* self, Py_ssize_t first_i);
  int (*SetLogicalScopeNames)(ChangeFinderObject* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name_pair);
  PyObject* (*UpdateLogicalScopeName)(ChangeFinderObject* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name);
  int (*UpdateContainingScope)(ChangeFinderObject* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name);
  int (*UpdateScopesSeen)(ChangeFinderObject* self, Py_ssize_t end_i);
  int (*PropagateScopeIndexChangeForward)(ChangeFinderObject* self, PyObject* old_scope_name, PyObject* new_scope_name,
                                          Py_ssize_t start_i, Py_ssize_t end_i);
  Py_ssize_t (*FindScopeIndexForLogical)(ChangeFinderObject* self, PyObject* logical, Py_ssize_t i);
  Py_ssize_t (*UpdateScopesSeenWithStartScopeLogical)(ChangeFinderObject* self, PyObject* logical,
                                                      PyObject* containing_scope, int no_index_in_existing_name);
  PyObject* (*FindScopeNameContainingLogical)(ChangeFinderObject* self, Py_ssize_t i);
  int (*DbgAssertScopeNamesCorrect)(ChangeFinderObject* self);
};

}  // namespace suitestash
