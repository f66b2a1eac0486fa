// CChangeFinder's incremental pass: the places removed records leave behind
// and the added records are visited in list order; each gets its scope
// names, and a forward scan follows the lines whose scope moved with it.
// Runs of dedented blank and comment lines take the scope of the code line
// after them.
#include "duderuro/suitestash/changefinder.h"

namespace suitestash {
namespace {

// Gives records whose enclosing scope moved their new names and reports the changes through
// LogicalInScopeChanged. Places left by removed records and indexes of added ones form one
// ascending queue, and each entry is handled either as a line of its own or as the start of a
// dedented run. A forward scan then carries a change to the following lines. The steps share state
// on the finder: _fNextChangeIndex is the scan's exclusive limit and must be set before a scan,
// _fLastProcessedIndex is the last finished index, and _fLastAddedScopeIndentLevel is the
// shallowest indent of the scope lines visited, or -1 when none is pending.
PyObject* Line(StmtSpanObject* r) { return reinterpret_cast<PyObject*>(r); }

bool ListItemIndex(PyObject* queue, Py_ssize_t p, Py_ssize_t& out) {
  return kit::ToSsize(PyList_GET_ITEM(queue, p), out);
}

// The record at i is `logical` (checked with assertions on).
bool AssertAt(CF* self, PyObject* logical, Py_ssize_t i) {
  if (!Checks()) return true;
  StmtSpanObject* at = RecordAt(self->_fLogicalList, i);
  return at && Assert(Line(at) == logical);
}

// Inserts x into the sorted queue after position p unless it is there.
bool QueueIndex(PyObject* queue, Py_ssize_t p, Py_ssize_t x) {
  // Starting at p + 1 leaves the visited entries where they are, so the caller's position stays
  // valid. With queue [2, 5, 9] and p = 0, x = 7 goes in at position 2 and x = 5 changes nothing.
  Py_ssize_t q = p + 1;
  for (; q < PyList_GET_SIZE(queue); ++q) {
    Py_ssize_t entry = 0;
    if (!ListItemIndex(queue, q, entry)) return false;
    if (entry >= x) {
      if (entry == x) return true;
      break;
    }
  }
  Ref value = Ref::steal(PyLong_FromSsize_t(x));
  return value && PyList_Insert(queue, q, value.get()) == 0;
}

}  // namespace

PyObject* ProcessRemovedLogicalsImpl(CF* self, PyObject* removed_list) {
  Ref it = Ref::steal(PyObject_GetIter(removed_list));
  Ref result = Ref::steal(PyList_New(0));
  if (!it || !result) return nullptr;
  Py_ssize_t last = -1;
  while (Ref removed = Ref::steal(PyIter_Next(it.get()))) {
    if (!IsRecord(removed.get())) return nullptr;
    StmtSpanObject* r = AsRecord(removed.get());
    // A record that never got a scope name has no scope to report, and its place is not queued
    // either.
    if (r->fScopeName == Py_None) continue;
    Ref scope = Ref::borrow(r->fScopeName);
    if (VT(self)->LogicalInScopeChanged(self, removed.get(), scope.get(), Py_None, Py_None) < 0) return nullptr;
    Py_ssize_t i = -1;
    if (!IndexForLineno(self->_fLogicalList, r->fFirstLine, i)) return nullptr;
    const Py_ssize_t n = ListLength(self->_fLogicalList);
    if (n < 0) return nullptr;
    // Neighbouring removals that map to 4, 4, 4 add a single 4. An index outside the list has no
    // record to visit, and RecordAt would raise IndexError on it later.
    if (i != last && i >= 0 && i < n) {
      Ref index = Ref::steal(PyLong_FromSsize_t(i));
      if (!index || PyList_Append(result.get(), index.get()) < 0) return nullptr;
    }
    last = i;
  }
  if (PyErr_Occurred()) return nullptr;
  return result.release();
}

// The caller's list becomes the work queue: it is extended, sorted, and may grow inside the loop,
// which therefore reads its size again on each round. An added record that is not in the finder's
// list raises ValueError.
int ProcessAddedLogicalsImpl(CF* self, PyObject* added_list, PyObject* indicies_to_check) {
  if (!kit::ExpectType(indicies_to_check, &PyList_Type, false)) return -1;
  self->_fLastProcessedIndex = -1;
  Ref list = Ref::borrow(self->_fLogicalList);
  Ref it = Ref::steal(PyObject_GetIter(added_list));
  if (!it) return -1;
  while (Ref added = Ref::steal(PyIter_Next(it.get()))) {
    Py_ssize_t i = -1;
    if (!FindIndexOfLogical(list.get(), added.get(), i)) return -1;
    if (i == -1) {
      Ref msg = Ref::steal(PyUnicode_FromFormat("added logical is not in logical list: %R", added.get()));
      if (msg) PyErr_SetObject(gBuiltins.ValueError, msg.get());
      return -1;
    }
    if (!AssertAt(self, added.get(), i)) return -1;
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    if (!index || PyList_Append(indicies_to_check, index.get()) < 0) return -1;
  }
  // PyIter_Next returns null both at the end and on an error, so the error state has to be tested
  // first. The scan limits and the skipping of runs below depend on ascending order.
  if (PyErr_Occurred() || PyList_Sort(indicies_to_check) < 0) return -1;

  Py_ssize_t run_end = -1;
  for (Py_ssize_t p = 0; p < PyList_GET_SIZE(indicies_to_check); ++p) {
    Py_ssize_t i = 0;
    if (!ListItemIndex(indicies_to_check, p, i)) return -1;
    StmtSpanObject* r = RecordAt(list.get(), i);
    if (!r) return -1;
    Ref line = Ref::borrow(Line(r));
    if (run_end != -1) {
      // The run starting at an earlier entry has already named this line. With queue [5, 6, 7, 12]
      // and a run from 5 ending at 8, 8 is queued before 12, 6 and 7 are skipped, and 8 is handled
      // normally.
      if (i < run_end) continue;
      run_end = -1;
    }
    Py_ssize_t next = 0;
    if (p + 1 < PyList_GET_SIZE(indicies_to_check)) {
      if (!ListItemIndex(indicies_to_check, p + 1, next)) return -1;
    } else if ((next = ListLength(list.get())) < 0) {
      return -1;
    }
    // A scan stops short of the next queued index, which gets its own visit. With queue [3, 8] and
    // 20 records, the visit to 3 may scan 4 to 7, and the visit to 8 may scan 9 to 19.
    self->_fNextChangeIndex = next;
    // Of equal neighbours only the last is processed, as only it sees a limit beyond itself.
    if (next == i) continue;
    const int blank = IsWhitespace(line.get());
    if (blank < 0) return -1;
    bool dedented = false;
    if (blank && i > 0) {
      StmtSpanObject* above = RecordAt(list.get(), i - 1);
      if (!above) return -1;
      dedented = r->fIndentLevel < above->fIndentLevel;
    }
    if (dedented) {
      run_end = VT(self)->ProcessDedentedComments(self, i);
      if (run_end < 0 || !Assert(run_end > i)) return -1;
      // This must follow the call, since UpdateContainingScopeImpl asserts that the indexes it
      // names lie above this field.
      self->_fLastProcessedIndex = run_end - 1;
      const Py_ssize_t n = ListLength(list.get());
      if (n < 0) return -1;
      // The line that ended the run has only lent its scope so far; queueing it gets it named and
      // scanned from. When the run reaches the list's end there is no such line.
      if (run_end >= 0 && run_end < n && !QueueIndex(indicies_to_check, p, run_end)) return -1;
    } else {
      if (VT(self)->ProcessNonDedentedComment(self, line.get(), i) < 0) return -1;
      self->_fLastProcessedIndex = i;
    }
  }
  return 0;
}

// Names one line, and its leaf when it opens a scope, then scans onward if a name changed or a
// scope indent is still pending. Otherwise the following lines cannot be affected through this one
// and the scan is skipped.
int ProcessNonDedentedCommentImpl(CF* self, PyObject* logical, Py_ssize_t logical_i) {
  if (!IsRecord(logical)) return -1;
  StmtSpanObject* r = AsRecord(logical);
  bool changed = false;
  Ref scope = Ref::steal(VT(self)->FindScopeNameContainingLogical(self, logical_i));
  if (!scope || !Assert(scope.get() != Py_None)) return -1;
  Ref old_scope = Ref::borrow(r->fScopeName);
  if (old_scope.get() == Py_None || !SameText(scope.get(), old_scope.get())) {
    if (!SetScopeName(logical, scope.get())) return -1;
    changed = true;
  }
  Ref old_leaf = Ref::borrow(Py_None);
  const int opens = IsScopeStart(logical);
  if (opens < 0) return -1;
  if (opens) {
    const Py_ssize_t index = VT(self)->FindScopeIndexForLogical(self, logical, logical_i);
    if (index < 0) return -1;
    Ref leaf = Ref::steal(VT(self)->GetLeafScopeWithIndex(self, logical, index));
    if (!leaf) return -1;
    old_leaf = Ref::borrow(r->fLocalScopeName);
    if (!Assert(old_leaf.get() != Py_None)) return -1;
    if (old_leaf.get() == Py_None || leaf.get() == Py_None || !SameText(leaf.get(), old_leaf.get())) {
      if (!SetLocalScopeName(logical, leaf.get())) return -1;
      changed = true;
    }
    // Keeps the minimum: a scope line at indent 8 followed by one at 4 leaves 4, while the reverse
    // order leaves 4 as well.
    if (self->_fLastAddedScopeIndentLevel == -1 || self->_fLastAddedScopeIndentLevel > r->fIndentLevel)
      self->_fLastAddedScopeIndentLevel = r->fIndentLevel;
  }
  if (changed) {
    if (old_leaf.get() != Py_None) {
      const int has = LeafHasIndex(old_leaf.get());
      if (has < 0) return -1;
      // An old leaf without an index is reported as None.
      if (!has) old_leaf = Ref::borrow(Py_None);
    }
    if (VT(self)->LogicalInScopeChanged(self, logical, scope.get(), old_scope.get(), old_leaf.get()) < 0) return -1;
  } else if (self->_fLastAddedScopeIndentLevel == -1) {
    return 0;
  }
  return VT(self)->ScanForwardForChangedScopes(self, logical_i + 1);
}

// Returns the index just after the lines it named, or -1 on failure. The caller relies on the
// result being greater than first_comment_i.
Py_ssize_t ProcessDedentedCommentsImpl(CF* self, Py_ssize_t first_comment_i) {
  Ref list = Ref::borrow(self->_fLogicalList);
  StmtSpanObject* first = RecordAt(list.get(), first_comment_i);
  if (!first) return -1;
  if (Checks()) {
    const int blank = IsWhitespace(Line(first));
    if (blank < 0 || !Assert(blank)) return -1;
  }
  const Py_ssize_t n = ListLength(list.get());
  if (n < 0) return -1;
  Py_ssize_t end = first_comment_i + 1;
  for (; end < n; ++end) {
    StmtSpanObject* r = RecordAt(list.get(), end);
    if (!r) return -1;
    const int blank = IsWhitespace(Line(r));
    if (blank < 0) return -1;
    if (!blank) break;
  }
  // When blanks and comments run to the end of the list, the last one stands in for the code line.
  // With 10 records and a run from 7, 7 and 8 are named and 9 is returned; a run that starts at 9
  // returns 10 and falls back to the module scope.
  if (end == n && first_comment_i != n - 1) end = n - 1;
  const bool has_end_line = end < n;

  const Py_ssize_t saved = self->_fNextChangeIndex;
  self->_fNextChangeIndex = end + 1;
  // The work sits in a lambda so that each of its failure returns still passes the line that
  // restores _fNextChangeIndex.
  auto named = [&]() -> bool {
    long end_indent = 0;
    Ref end_scope = Ref::borrow(ModuleScopeName());
    if (has_end_line) {
      StmtSpanObject* r = RecordAt(list.get(), end);
      if (!r) return false;
      end_indent = r->fIndentLevel;
      end_scope = Ref::steal(VT(self)->FindScopeNameContainingLogical(self, end));
      if (!end_scope) return false;
    }
    for (Py_ssize_t j = first_comment_i; j < end; ++j) {
      StmtSpanObject* r = RecordAt(list.get(), j);
      if (!r) return false;
      Ref line = Ref::borrow(Line(r));
      // With the end line at indent 4, a comment at 8 looks up its own scope, while comments at 4
      // or 0 share the end line's.
      Ref scope = r->fIndentLevel > end_indent ? Ref::steal(VT(self)->FindScopeNameContainingLogical(self, j))
                                               : Ref::borrow(end_scope.get());
      if (!scope || !Assert(PyUnicode_Check(scope.get()))) return false;
      if (VT(self)->UpdateContainingScope(self, line.get(), j, scope.get()) < 0) return false;
    }
    return true;
  };
  const bool ok = named();
  self->_fNextChangeIndex = saved;
  return ok ? end : -1;
}

// Walks from first_i to the limit and stops early at the first line proving that the change
// reaches no further. It can be re-entered through UpdateLogicalScopeNameImpl, and the nested scan
// uses the same limit and the same pending indent.
int ScanForwardForChangedScopesImpl(CF* self, Py_ssize_t first_i) {
  if (!Assert(self->_fNextChangeIndex != -1)) return -1;
  Ref list = Ref::borrow(self->_fLogicalList);
  for (Py_ssize_t i = first_i; i < self->_fNextChangeIndex; ++i) {
    StmtSpanObject* r = RecordAt(list.get(), i);
    if (!r) return -1;
    Ref line = Ref::borrow(Line(r));
    Ref old_scope = Ref::borrow(r->fScopeName);
    // A record without a name has not been visited yet, so it has no old scope to compare.
    if (old_scope.get() == Py_None) return 0;
    Ref scope = Ref::steal(VT(self)->FindScopeNameContainingLogical(self, i));
    if (!scope) return -1;
    if (scope.get() == Py_None) return Assert(false) ? 0 : -1;
    if (SameText(scope.get(), old_scope.get())) {
      const int blank = IsWhitespace(line.get());
      if (blank < 0) return -1;
      if (blank) continue;
      if (self->_fLastAddedScopeIndentLevel == -1) return 0;
      // An unchanged code line ends the scan only once it is no deeper than the pending scope
      // line. With 4 pending, a line at 8 is passed over and a line at 4 clears the mark and
      // stops.
      if (r->fIndentLevel <= self->_fLastAddedScopeIndentLevel) {
        self->_fLastAddedScopeIndentLevel = -1;
        return 0;
      }
      continue;
    }
    // The leaf may be renumbered by the update; the old full name is the
    // old scope joined with the old leaf.
    Ref old_leaf = Ref::borrow(r->fLocalScopeName);
    Ref updated = Ref::steal(VT(self)->UpdateLogicalScopeName(self, line.get(), i, scope.get()));
    if (!updated || VT(self)->LogicalInScopeChanged(self, line.get(), old_scope.get(), Py_None, Py_None) < 0 ||
        VT(self)->LogicalInScopeChanged(self, line.get(), scope.get(), old_scope.get(), old_leaf.get()) < 0)
      return -1;
  }
  return 0;
}

PyObject* UpdateLogicalScopeNameImpl(CF* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name) {
  if (!IsRecord(logical) || !Assert(scope_name != Py_None) || !AssertAt(self, logical, i)) return nullptr;
  if (!SetScopeName(logical, scope_name)) return nullptr;
  const int opens = IsScopeStart(logical);
  if (opens < 0) return nullptr;
  if (opens) {
    const Py_ssize_t index = VT(self)->FindScopeIndexForLogical(self, logical, i);
    if (index < 0) return nullptr;
    Ref leaf = Ref::steal(VT(self)->GetLeafScopeWithIndex(self, logical, index));
    if (!leaf) return nullptr;
    // A renumbered leaf alters the full scope name of the lines inside it, so they are rescanned
    // before this returns to the outer scan.
    if (!SameText(leaf.get(), AsRecord(logical)->fLocalScopeName)) {
      if (!SetLocalScopeName(logical, leaf.get()) || VT(self)->ScanForwardForChangedScopes(self, i + 1) < 0)
        return nullptr;
    }
  }
  return Py_NewRef(scope_name);
}

// Changes only the containing scope, with no leaf update and no forward scan, which suits the
// blank and comment lines of a dedented run. An unchanged name is not reported.
int UpdateContainingScopeImpl(CF* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name) {
  if (!IsRecord(logical)) return -1;
  if (Checks() &&
      !(Assert(scope_name != Py_None) && AssertAt(self, logical, i) && Assert(i > self->_fLastProcessedIndex)))
    return -1;
  Ref old_scope = Ref::borrow(AsRecord(logical)->fScopeName);
  if (old_scope.get() != Py_None && SameText(scope_name, old_scope.get())) return 0;
  if (!SetScopeName(logical, scope_name)) return -1;
  return VT(self)->LogicalInScopeChanged(self, logical, scope_name, old_scope.get(), Py_None);
}

}  // namespace suitestash
