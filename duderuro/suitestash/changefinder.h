// CChangeFinder's operations, one group per file: the class, its calls and
// the whole-list pass (changefinder.cpp), the incremental pass
// (changefinder_pass.cpp), and the scope names and indexes of lines
// (changefinder_names.cpp). The operations call each other through the
// class's table.
#pragma once

#include "duderuro/suitestash/internal.h"

namespace suitestash {

using CF = ChangeFinderObject;

inline const ChangeFinderVTable* VT(CF* self) { return static_cast<const ChangeFinderVTable*>(self->vtab); }

// changefinder.cpp
int LogicalInScopeChangedImpl(CF* self, PyObject* logical, PyObject* scope_name, PyObject* old_containing_scope,
                              PyObject* old_leaf_scope);
// Adds `name` to the class set when the line is a class line, else to the
// function set.
bool AddDefinitionChange(CF* self, StmtSpanObject* line, PyObject* name);

// changefinder_pass.cpp
PyObject* ProcessRemovedLogicalsImpl(CF* self, PyObject* removed_list);
int ProcessAddedLogicalsImpl(CF* self, PyObject* added_list, PyObject* indicies_to_check);
int ProcessNonDedentedCommentImpl(CF* self, PyObject* logical, Py_ssize_t logical_i);
Py_ssize_t ProcessDedentedCommentsImpl(CF* self, Py_ssize_t first_comment_i);
int ScanForwardForChangedScopesImpl(CF* self, Py_ssize_t first_i);
PyObject* UpdateLogicalScopeNameImpl(CF* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name);
int UpdateContainingScopeImpl(CF* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name);

// changefinder_names.cpp
PyObject* FindScopeNameContainingLogicalImpl(CF* self, Py_ssize_t i);
PyObject* GetLeafScopeWithIndexImpl(CF* self, PyObject* logical, Py_ssize_t scope_index);
Py_ssize_t FindScopeIndexForLogicalImpl(CF* self, PyObject* logical, Py_ssize_t i);
Py_ssize_t UpdateScopesSeenWithStartScopeLogicalImpl(CF* self, PyObject* logical, PyObject* containing_scope,
                                                     int no_index_in_existing_name);
int UpdateScopesSeenImpl(CF* self, Py_ssize_t end_i);
int PropagateScopeIndexChangeForwardImpl(CF* self, PyObject* old_scope_name, PyObject* new_scope_name,
                                         Py_ssize_t start_i, Py_ssize_t end_i);
int SetLogicalScopeNamesImpl(CF* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name_pair);

}  // namespace suitestash
