// CChangeFinder's operations, one group per file: the class, its calls and
// the whole-list pass (changefinder.cpp), the incremental pass
// (changefinder_pass.cpp), and the scope names and indexes of lines
// (changefinder_names.cpp). The operations call each other through the
// class's table.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "duderuro/suitestash/internal.h"

namespace suitestash {

using CF = ChangeFinderObject;

inline const ChangeFinderVTable* VT(CF* self) { return static_cast<const ChangeFinderVTable*>(self->vtab); }

// changefinder.cpp
// The start and end of a FindChanges call. BeginFindChanges: ValueError
// when a call is in progress, else the finder made ready (false with the
// error set, the finder idle again). EndFindChanges: the debug check, the
// call's result (null when `succeeded` is false or the check raised; an
// error set before stays set) and the finder idle again.
bool BeginFindChanges(CF* self);
PyObject* EndFindChanges(CF* self, bool succeeded);

// Where the whole-list pass is between steps: the next index and the open
// scopes (full name, indentation of the line that opened it).
struct EntireListPlace {
  Py_ssize_t next = 0;
  std::vector<std::pair<Ref, long>> open;
};
// The pass's start: the module scope counted as changed and open.
bool StartEntireList(CF* self, EntireListPlace& place);
// Names the lines from place.next on: 1 when the list is done, 0 when the
// clock reached *end_time first (read every few lines, never before the
// first is named), -1 with the error set. No end time: to the list's end.
int NameEntireList(CF* self, EntireListPlace& place, std::optional<double> end_time);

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
