// CChangeFinder: brings the scope names of one file's CStmtSpan records up to
// date after an edit and reports the scopes that changed. This file holds
// the class, FindChanges, the whole-list pass and the change recording.
#include <vector>

#include "duderuro/suitestash/changefinder.h"

namespace suitestash {
namespace {

// Runs a FindChanges call from start to end. BeginFindChanges makes three empty change sets and
// the index dict, FindChangesCases chooses between naming the whole list and following the edit
// line by line, and EndFindChanges packs the sets into the result and puts the fields back to
// None. _fCurrentContentsChanges doubles as the mark of a call in progress. The steps reach each
// other through this table, which MakeChangeFinderClass fills, and the Python methods are thin
// wrappers over the same entries.
ChangeFinderVTable gVTable{};

PyObject* Line(StmtSpanObject* r) { return reinterpret_cast<PyObject*>(r); }

// set.add on a change set, which exists only during a call. A set holding
// texts only leads back to nothing: it stays out of the collector's lists
// until an item of another kind is added.
bool AddTo(PyObject* set, PyObject* item) {
  // Between calls the fields hold None, so a step run on its own ends here with an error instead
  // of handing None to PySet_Add.
  if (!PySet_Check(set)) return kit::NoneHasNo("add");
  if (PySet_Add(set, item) < 0) return false;
  // The exact check matters: an instance of a str subclass can carry attributes that lead back to
  // the set, so it counts as another kind of item.
  if (!PyUnicode_CheckExact(item)) kit::Track(set);
  return true;
}

// A change set grows to a name for each class and def of the file: out of
// the collector's lists while it is empty.
PyObject* NewSet() {
  PyObject* set = PySet_New(nullptr);
  if (set) kit::Untrack(set);
  return set;
}

// Makes the finder idle but keeps _fLogicalList, so the next call works on the same list.
int ClearImpl(CF* self) {
  for (PyObject** field : {&self->_fCurrentClassChanges, &self->_fCurrentFunctionChanges,
                           &self->_fCurrentContentsChanges, &self->_fScopesSeen})
    kit::Assign(*field, Py_NewRef(Py_None));
  self->_fEndIndexForScopesSeen = 0;
  // With -1 here, the check `i < _fNextChangeIndex` in FindScopeNameContainingLogicalImpl holds
  // for no valid index until a pass moves the mark forward.
  self->_fNextChangeIndex = -1;
  self->_fLastProcessedIndex = -1;
  self->_fLastAddedScopeIndentLevel = -1;
  return 0;
}

// Makes new sets for each call, because the sets of the last call were handed to its caller in the
// result. _fLastAddedScopeIndentLevel is not touched here; ClearImpl resets it.
int PrepareForFindImpl(CF* self) {
  for (PyObject** field :
       {&self->_fCurrentClassChanges, &self->_fCurrentFunctionChanges, &self->_fCurrentContentsChanges}) {
    kit::Assign(*field, NewSet());
    // A failed allocation leaves null in the field. BeginFindChanges then runs ClearImpl, which
    // puts None back.
    if (!*field) return -1;
  }
  kit::Assign(self->_fScopesSeen, PyDict_New());
  if (!self->_fScopesSeen) return -1;
  self->_fEndIndexForScopesSeen = 0;
  self->_fNextChangeIndex = -1;
  self->_fLastProcessedIndex = -1;
  return 0;
}

int DbgAssertScopeNamesCorrectImpl(CF*) { return 1; }

// One pass over the whole list with a stack of open scopes (full name,
// indentation of the opening line).
int FindChangesEntireListAddedImpl(CF* self) {
  EntireListPlace place;
  if (!StartEntireList(self, place)) return -1;
  // Without an end time NameEntireList gives only 1 or -1. The 1 becomes 0 because
  // FindChangesCases takes 0 as success.
  return NameEntireList(self, place, std::nullopt) < 0 ? -1 : 0;
}

// The two cases of a call; FindChanges clears the state around them.
bool FindChangesCases(CF* self, PyObject* added_list, PyObject* removed_list) {
  // Only the lengths are compared: when as many lines were added as the list now holds, the list
  // is taken as new throughout. With 40 added lines in a list of 40 the whole-list pass runs; with
  // 3 added in 40 the incremental one does. An empty list with nothing added also takes the first
  // way and reports just the module scope.
  const Py_ssize_t added = ListLength(added_list);
  if (added < 0) return false;
  const Py_ssize_t n = ListLength(self->_fLogicalList);
  if (n < 0) return false;
  if (added == n) {
    // The whole-list pass goes over the list from its first line, so the queue of places to check
    // is dropped and only its being non-null counts.
    Ref unused = Ref::steal(VT(self)->ProcessRemovedLogicals(self, removed_list));
    return unused && VT(self)->FindChangesEntireListAdded(self) == 0;
  }
  Ref queue = Ref::steal(VT(self)->ProcessRemovedLogicals(self, removed_list));
  if (!queue || VT(self)->ProcessAddedLogicals(self, added_list, queue.get()) < 0) return false;
  // A recorded class or def means that later definitions of the same name may need another index,
  // so the numbering is carried on to the end of the list. When both sets are empty this walk is
  // skipped.
  const Py_ssize_t classes = PySet_Size(self->_fCurrentClassChanges);
  const Py_ssize_t functions = PySet_Size(self->_fCurrentFunctionChanges);
  if (classes < 0 || functions < 0) return false;
  if (classes || functions) {
    const Py_ssize_t len = ListLength(self->_fLogicalList);
    if (len < 0) return false;
    // Set before the walk, so that lookups of any line of the list pass the `i <
    // _fNextChangeIndex` check.
    self->_fNextChangeIndex = len;
    return VT(self)->UpdateScopesSeen(self, len) == 0;
  }
  return true;
}

// EndFindChanges runs whether or not the cases succeeded. Without it the sets would stay in place
// after an error and the next call would be refused as recursive. When BeginFindChanges fails
// there is nothing left to end.
PyObject* FindChangesImpl(CF* self, PyObject* added_list, PyObject* removed_list) {
  if (!BeginFindChanges(self)) return nullptr;
  return EndFindChanges(self, FindChangesCases(self, added_list, removed_list));
}

// --- Python faces --------------------------------------------------------------------------

using ListArg = kit::Typed<&PyList_Type>;
using RecordArg = kit::Typed<&gStmtSpanType, false, kit::Match::Subclass>;
using TextArg = kit::Typed<&PyUnicode_Type>;

// The list is stored first; Clear then gives the other fields their idle values and leaves the
// list as it is.
int Init(CF* self, PyObject* logical_list) {
  if (!InitOverList(reinterpret_cast<PyObject*>(self), logical_list, &self->_fLogicalList)) return -1;
  return VT(self)->Clear(self);
}

PyObject* FindChanges(CF* self, ListArg added_list, ListArg removed_list) {
  return VT(self)->FindChanges(self, added_list, removed_list);
}
void Clear(CF* self) { VT(self)->Clear(self); }
// The -1 of the table entry is not passed on by the wrappers that return void; the Python error
// set by then is the sign of failure.
void PrepareForFind(CF* self) { VT(self)->PrepareForFind(self); }
void FindChangesEntireListAdded(CF* self) { VT(self)->FindChangesEntireListAdded(self); }
PyObject* GetLeafScopeWithIndex(CF* self, RecordArg logical, Py_ssize_t scope_index) {
  return VT(self)->GetLeafScopeWithIndex(self, logical, scope_index);
}
PyObject* ProcessRemovedLogicals(CF* self, ListArg removed_list) {
  return VT(self)->ProcessRemovedLogicals(self, removed_list);
}
void ProcessAddedLogicals(CF* self, ListArg added_list, ListArg indicies_to_check) {
  VT(self)->ProcessAddedLogicals(self, added_list, indicies_to_check);
}
void ProcessNonDedentedComment(CF* self, RecordArg logical, Py_ssize_t logical_i) {
  VT(self)->ProcessNonDedentedComment(self, logical, logical_i);
}
PyObject* ProcessDedentedComments(CF* self, Py_ssize_t first_comment_i) {
  const Py_ssize_t end = VT(self)->ProcessDedentedComments(self, first_comment_i);
  // A negative index alone is not taken as failure; only together with a pending Python error does
  // it become null.
  return end < 0 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(end);
}
// An old name that was not given is passed as None, which LogicalInScopeChangedImpl reads as no
// old name to record.
void LogicalInScopeChanged(CF* self, RecordArg logical, TextArg scope_name, kit::Opt<TextArg> old_containing_scope,
                           kit::Opt<TextArg> old_leaf_scope) {
  VT(self)->LogicalInScopeChanged(self, logical, scope_name,
                                  old_containing_scope.given ? old_containing_scope.value.get() : Py_None,
                                  old_leaf_scope.given ? old_leaf_scope.value.get() : Py_None);
}
void ScanForwardForChangedScopes(CF* self, Py_ssize_t first_i) { VT(self)->ScanForwardForChangedScopes(self, first_i); }
kit::Truth SetLogicalScopeNames(CF* self, RecordArg logical, Py_ssize_t i, PyObject* scope_name_pair) {
  // The table entry gives 1 when a name changed, 0 when both names already stood, and -1 with the
  // error set.
  return {VT(self)->SetLogicalScopeNames(self, logical, i, scope_name_pair)};
}
PyObject* UpdateLogicalScopeName(CF* self, RecordArg logical, Py_ssize_t i, TextArg scope_name) {
  return VT(self)->UpdateLogicalScopeName(self, logical, i, scope_name);
}
void UpdateContainingScope(CF* self, RecordArg logical, Py_ssize_t i, TextArg scope_name) {
  VT(self)->UpdateContainingScope(self, logical, i, scope_name);
}
void UpdateScopesSeen(CF* self, Py_ssize_t end_i) { VT(self)->UpdateScopesSeen(self, end_i); }
void PropagateScopeIndexChangeForward(CF* self, PyObject* old_scope_name, PyObject* new_scope_name, Py_ssize_t start_i,
                                      Py_ssize_t end_i) {
  VT(self)->PropagateScopeIndexChangeForward(self, old_scope_name, new_scope_name, start_i, end_i);
}
PyObject* IndexResult(Py_ssize_t index) { return index < 0 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(index); }
PyObject* FindScopeIndexForLogical(CF* self, RecordArg logical, Py_ssize_t i) {
  return IndexResult(VT(self)->FindScopeIndexForLogical(self, logical, i));
}
PyObject* UpdateScopesSeenWithStartScopeLogical(CF* self, RecordArg logical, PyObject* containing_scope,
                                                bool no_index_in_existing_name) {
  return IndexResult(
      VT(self)->UpdateScopesSeenWithStartScopeLogical(self, logical, containing_scope, no_index_in_existing_name));
}
PyObject* FindScopeNameContainingLogical(CF* self, Py_ssize_t i) {
  return VT(self)->FindScopeNameContainingLogical(self, i);
}
kit::Truth DbgAssertScopeNamesCorrect(CF* self) { return {VT(self)->DbgAssertScopeNamesCorrect(self)}; }
// Clear alone would keep the list alive, since it does not touch _fLogicalList; here the reference
// is given up first.
void DestroyImpl(CF* self) {
  kit::Assign(self->_fLogicalList, Py_NewRef(Py_None));
  VT(self)->Clear(self);
}

// The quoted names are what Python callers use, for methods and for keyword arguments alike. The
// spelling `indicies_to_check` is therefore part of the interface, and changing it breaks callers
// that pass it by keyword. The underscored entries run single steps of a call; those that add to
// the change sets or count indexes need _PrepareForFind first.
PyMethodDef kMethods[] = {
    kit::Def<"FindChanges", FindChanges, "added_list", "removed_list">::Method(
        "Brings the scope names of the list up to date; (contents, classes, functions) changed."),
    kit::Def<"_Clear", Clear>::Method(),
    kit::Def<"_PrepareForFind", PrepareForFind>::Method(),
    kit::Def<"_FindChangesEntireListAdded", FindChangesEntireListAdded>::Method(),
    kit::Def<"_GetLeafScopeWithIndex", GetLeafScopeWithIndex, "logical", "scope_index">::Method(),
    kit::Def<"_ProcessRemovedLogicals", ProcessRemovedLogicals, "removed_list">::Method(),
    kit::Def<"_ProcessAddedLogicals", ProcessAddedLogicals, "added_list", "indicies_to_check">::Method(),
    kit::Def<"_ProcessNonDedentedComment", ProcessNonDedentedComment, "logical", "logical_i">::Method(),
    kit::Def<"_ProcessDedentedComments", ProcessDedentedComments, "first_comment_i">::Method(),
    kit::Def<"_LogicalInScopeChanged", LogicalInScopeChanged, "logical", "scope_name", "old_containing_scope",
             "old_leaf_scope">::Method(),
    kit::Def<"_ScanForwardForChangedScopes", ScanForwardForChangedScopes, "first_i">::Method(),
    kit::Def<"_SetLogicalScopeNames", SetLogicalScopeNames, "logical", "i", "scope_name_pair">::Method(),
    kit::Def<"_UpdateLogicalScopeName", UpdateLogicalScopeName, "logical", "i", "scope_name">::Method(),
    kit::Def<"_UpdateContainingScope", UpdateContainingScope, "logical", "i", "scope_name">::Method(),
    kit::Def<"_UpdateScopesSeen", UpdateScopesSeen, "end_i">::Method(),
    kit::Def<"_PropagateScopeIndexChangeForward", PropagateScopeIndexChangeForward, "old_scope_name", "new_scope_name",
             "start_i", "end_i">::Method(),
    kit::Def<"_FindScopeIndexForLogical", FindScopeIndexForLogical, "logical", "i">::Method(),
    kit::Def<"_UpdateScopesSeenWithStartScopeLogical", UpdateScopesSeenWithStartScopeLogical, "logical",
             "containing_scope", "no_index_in_existing_name">::Method(),
    kit::Def<"_FindScopeNameContainingLogical", FindScopeNameContainingLogical, "i">::Method(),
    kit::Def<"_DbgAssertScopeNamesCorrect", DbgAssertScopeNamesCorrect>::Method(),
    kit::Def<"_destroy_impl", DestroyImpl>::Method(),
    kit::kEnd,
};

// Fields that hold references must also be visited by the garbage collector, or a cycle through
// them would never be found. The number fields below take kReadOnly alone.
constexpr unsigned kObjectField = kit::kReadOnly | kit::kVisited;
using Fields = kit::Fields<CF,  //
                           kit::Field<"_fLogicalList", &CF::_fLogicalList, kObjectField>,
                           kit::Field<"_fCurrentClassChanges", &CF::_fCurrentClassChanges, kObjectField>,
                           kit::Field<"_fCurrentFunctionChanges", &CF::_fCurrentFunctionChanges, kObjectField>,
                           kit::Field<"_fCurrentContentsChanges", &CF::_fCurrentContentsChanges, kObjectField>,
                           kit::Field<"_fScopesSeen", &CF::_fScopesSeen, kObjectField>,
                           kit::Field<"_fEndIndexForScopesSeen", &CF::_fEndIndexForScopesSeen, kit::kReadOnly>,
                           kit::Field<"_fNextChangeIndex", &CF::_fNextChangeIndex, kit::kReadOnly>,
                           kit::Field<"_fLastProcessedIndex", &CF::_fLastProcessedIndex, kit::kReadOnly>,
                           kit::Field<"_fLastAddedScopeIndentLevel", &CF::_fLastAddedScopeIndentLevel, kit::kReadOnly>>;
using Finder = kit::Class<CF, Fields>;

}  // namespace

bool BeginFindChanges(CF* self) {
  // Anything but None here means that a call is under way. The refusal comes before any state is
  // touched, so the outer call keeps its sets.
  if (self->_fCurrentContentsChanges != Py_None) {
    PyErr_SetString(gBuiltins.ValueError, "FindChanges cannot be called recursively");
    return false;
  }
  if (VT(self)->PrepareForFind(self) < 0 || VT(self)->DbgAssertScopeNamesCorrect(self) < 0) {
    // A half-made state must not stay behind: a set, or the null of a failed allocation, would
    // make the next call look recursive.
    ClearImpl(self);
    return false;
  }
  return true;
}

PyObject* EndFindChanges(CF* self, bool succeeded) {
  Ref result;
  if (succeeded) {
    // Packed before Clear puts None into the fields. The tuple holds its own references, so the
    // sets live on in the result. Callers rely on the order contents, classes, functions.
    result = Ref::steal(
        PyTuple_Pack(3, self->_fCurrentContentsChanges, self->_fCurrentClassChanges, self->_fCurrentFunctionChanges));
  }
  if (Checks()) {
    PyObject *type, *value, *tb;
    // An error from the pass is set aside so that the check does not run with an exception
    // pending. Restoring it afterwards also discards an error raised by the check, so the first
    // failure is the one reported.
    PyErr_Fetch(&type, &value, &tb);
    const int ok = VT(self)->DbgAssertScopeNamesCorrect(self);
    if (type) {
      PyErr_Restore(type, value, tb);
    } else if (ok < 0) {
      // The check failed after a pass that succeeded: the result is dropped, so that null is
      // returned together with the error.
      result = Ref();
    }
  }
  // Last on each path, since the check above may still read the sets and the dict. From here a new
  // call is accepted.
  VT(self)->Clear(self);
  return result.release();
}

bool StartEntireList(CF* self, EntireListPlace& place) {
  if (!AddTo(self->_fCurrentContentsChanges, ModuleScopeName())) return false;
  place.next = 0;
  place.open.clear();
  // The indentation -1 is lower than that of a line at the margin, so a line at 0 closes each open
  // scope but this one.
  place.open.emplace_back(Ref::borrow(ModuleScopeName()), -1);
  return true;
}

// Lines of the whole-list pass named between two reads of the clock.
constexpr int kLinesPerClockRead = 64;

// Keeps a stack of open scopes and gives each line the innermost one that is shallower than the
// line. Everything needed to go on later is in `place`, so a pass stopped by the clock resumes
// with the next call on the same place.
int NameEntireList(CF* self, EntireListPlace& place, std::optional<double> end_time) {
  auto& open = place.open;
  if (open.empty()) {
    PyErr_SetString(PyExc_RuntimeError, "the whole-list pass was not started");
    return -1;
  }
  Ref list = Ref::borrow(self->_fLogicalList);
  // A reference, not a copy: advancing i moves place.next, which is where a later call goes on.
  Py_ssize_t& i = place.next;
  int lines = 0;
  Ref plain_pair;
  for (;;) {
    // Read anew on each round, so a list that became shorter during a step ends the pass instead
    // of being read past its end.
    const Py_ssize_t n = ListLength(list.get());
    if (n < 0) return -1;
    if (i >= n) return 1;
    // The count starts at 0 in each call, so 64 rounds pass before the first clock read and even a
    // call whose end time is already over makes progress. The read comes at round 65, which then
    // counts as the first of the next 64, and so again at round 129. A run of comments handled
    // together is one round.
    if (end_time && ++lines > kLinesPerClockRead) {
      lines = 1;
      const int late = gQuickpath.PastTime(*end_time);
      if (late < 0) return -1;
      if (late) return 0;
    }
    StmtSpanObject* r = RecordAt(list.get(), i);
    if (!r) return -1;
    Ref line = Ref::borrow(Line(r));
    const long indent = r->fIndentLevel;
    const int blank = IsWhitespace(line.get());
    if (blank < 0) return -1;
    // A blank or comment line this far left does not close a scope, so it must not reach the
    // popping below. Take a class at 0, a def at 4 and a comment at 0: the comment is handed on,
    // and a following def at 4 closes only the first def and is still in the class.
    // ProcessDedentedComments returns the index to go on from.
    if (blank && indent <= open.back().second) {
      const Py_ssize_t after = VT(self)->ProcessDedentedComments(self, i);
      if (after < 0) return -1;
      i = after;
      continue;
    }
    // i already points to the next line from here on; k keeps the index of this one for
    // SetLogicalScopeNames.
    const Py_ssize_t k = i++;
    // Closes the scopes whose opening line is as deep as this line or deeper. With open levels -1,
    // 0 and 4, a line at 4 closes one scope and a line at 0 closes two. The module entry is never
    // popped, so open.back() stays valid.
    while (indent <= open.back().second) {
      if (open.size() < 2) {
        if (!Assert(false)) return -1;
        break;
      }
      open.pop_back();
    }
    Ref scope = Ref::borrow(open.back().first.get());
    Ref leaf = Ref::borrow(Py_None);
    const int opens = IsScopeStart(line.get());
    if (opens < 0) return -1;
    // A leaf that already carries an index is counted by its bare name.
    if (opens && r->fLocalScopeName != Py_None) {
      const int has = LeafHasIndex(r->fLocalScopeName);
      if (has < 0) return -1;
      // Counts the definition in list order: two defs of one name in one scope get 0 and then 1,
      // whatever index their leaf carried before.
      const Py_ssize_t index = VT(self)->UpdateScopesSeenWithStartScopeLogical(self, line.get(), scope.get(), !has);
      if (index < 0) return -1;
      leaf = Ref::steal(VT(self)->GetLeafScopeWithIndex(self, line.get(), index));
      if (!leaf) return -1;
    }
    // The lines of one scope that open none share one (scope, None) pair.
    Ref pair;
    // Comparing addresses is enough, because lines of one scope take the name from the same stack
    // entry. plain_pair keeps its scope name alive, so another string cannot turn up at that
    // address. A miss merely costs a new tuple.
    if (leaf.get() == Py_None && plain_pair && PyTuple_GET_ITEM(plain_pair.get(), 0) == scope.get()) {
      pair = plain_pair;
    } else {
      pair = Ref::steal(PyTuple_Pack(2, scope.get(), leaf.get()));
      if (pair && leaf.get() == Py_None) plain_pair = pair;
    }
    if (!pair || VT(self)->SetLogicalScopeNames(self, line.get(), k, pair.get()) < 0) return -1;
    // Opened only after the line itself was named: a class or def line belongs to the scope around
    // it, and the lines below it to the new one. A scope line without a local name opens nothing
    // here, so the lines below it stay in the surrounding scope.
    if (opens && leaf.get() != Py_None) {
      Ref full = Ref::steal(JoinTwoScopeNames(scope.get(), leaf.get()));
      if (!full || !AddDefinitionChange(self, r, full.get()) || !AddTo(self->_fCurrentContentsChanges, full.get()))
        return -1;
      open.emplace_back(std::move(full), indent);
    }
  }
}

// Records a line under its new scope and, where given, its old one, because the contents of both
// differ after a move. For a class or def line the full name of the definition is recorded as
// well, so a def moved from one class to another is reported under both names.
int LogicalInScopeChangedImpl(CF* self, PyObject* logical, PyObject* scope_name, PyObject* old_containing_scope,
                              PyObject* old_leaf_scope) {
  if (!IsRecord(logical) || !AddTo(self->_fCurrentContentsChanges, scope_name)) return -1;
  if (old_containing_scope != Py_None && !AddTo(self->_fCurrentContentsChanges, old_containing_scope)) return -1;
  const int opens = IsScopeStart(logical);
  // An ordinary line ends here with 0, having changed only the contents of its scopes; -1 passes
  // the error on.
  if (opens <= 0) return opens;
  StmtSpanObject* r = AsRecord(logical);
  if (r->fLocalScopeName != Py_None) {
    // Reads the leaf stored on the record, so a caller that gives the line a new leaf must store
    // it before calling.
    Ref full = Ref::steal(JoinTwoScopeNames(scope_name, r->fLocalScopeName));
    if (!full || !AddDefinitionChange(self, r, full.get())) return -1;
  }
  // The old full name needs both parts. SetLogicalScopeNamesImpl passes None for both, and then
  // only the new name is recorded.
  if (old_containing_scope != Py_None && old_leaf_scope != Py_None) {
    Ref full = Ref::steal(JoinTwoScopeNames(old_containing_scope, old_leaf_scope));
    if (!full || !AddDefinitionChange(self, r, full.get())) return -1;
  }
  return 0;
}

bool AddDefinitionChange(CF* self, StmtSpanObject* line, PyObject* name) {
  // The line's present kind decides the set, also for an old name. A line that is neither class
  // nor def adds nothing and still counts as success.
  const int is_class = IsClassLine(line);
  if (is_class < 0) return false;
  if (is_class) return AddTo(self->_fCurrentClassChanges, name);
  PyObject* def_kind = gStmtspan.String(stmtspan::KindNamed("kFunctionDef"));
  // The identity test settles the usual case cheaply; equal text in another string object is
  // caught by the comparison.
  const int is_def = line->fType == def_kind ? 1 : PyObject_RichCompareBool(line->fType, def_kind, Py_EQ);
  if (is_def < 0) return false;
  return !is_def || AddTo(self->_fCurrentFunctionChanges, name);
}

bool MakeChangeFinderClass(PyObject* m) {
  // The inherited entries go in first so that the assignments below end up on top of them. An
  // entry added to the table type needs its line here too: gVTable starts zeroed, and a call
  // through an unfilled entry would jump to null.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  gVTable.Clear = ClearImpl;
  gVTable.PrepareForFind = PrepareForFindImpl;
  gVTable.FindChanges = FindChangesImpl;
  gVTable.FindChangesEntireListAdded = FindChangesEntireListAddedImpl;
  gVTable.GetLeafScopeWithIndex = GetLeafScopeWithIndexImpl;
  gVTable.ProcessRemovedLogicals = ProcessRemovedLogicalsImpl;
  gVTable.ProcessAddedLogicals = ProcessAddedLogicalsImpl;
  gVTable.ProcessNonDedentedComment = ProcessNonDedentedCommentImpl;
  gVTable.ProcessDedentedComments = ProcessDedentedCommentsImpl;
  gVTable.LogicalInScopeChanged = LogicalInScopeChangedImpl;
  gVTable.ScanForwardForChangedScopes = ScanForwardForChangedScopesImpl;
  gVTable.SetLogicalScopeNames = SetLogicalScopeNamesImpl;
  gVTable.UpdateLogicalScopeName = UpdateLogicalScopeNameImpl;
  gVTable.UpdateContainingScope = UpdateContainingScopeImpl;
  gVTable.UpdateScopesSeen = UpdateScopesSeenImpl;
  gVTable.PropagateScopeIndexChangeForward = PropagateScopeIndexChangeForwardImpl;
  gVTable.FindScopeIndexForLogical = FindScopeIndexForLogicalImpl;
  gVTable.UpdateScopesSeenWithStartScopeLogical = UpdateScopesSeenWithStartScopeLogicalImpl;
  gVTable.FindScopeNameContainingLogical = FindScopeNameContainingLogicalImpl;
  gVTable.DbgAssertScopeNamesCorrect = DbgAssertScopeNamesCorrectImpl;
  if (!Finder::Make(m, {.name = "duderuro.suitestash.CChangeFinder",
                        .methods = kMethods,
                        .init = kit::Def<"__init__", Init, "logical_list">::Init(),
                        .vtable = &gVTable,
                        .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Published only once the type was made, so a failed start leaves the global as it was.
  gChangeFinderType = Finder::type;
  return true;
}

}  // namespace suitestash
