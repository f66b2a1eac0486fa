// CChangeFinder: which scope a line is in, which index a class or def line
// carries, and the renumbering of scopes when definitions of one name come
// or go.
#include "duderuro/suitestash/changefinder.h"

namespace suitestash {
namespace {

// Works out which scope a line is in and numbers definitions that share a name in the order they
// appear. _fScopesSeen maps a full name without its index to the last index given out, and
// _fEndIndexForScopesSeen tells how far down the list that count has come. UpdateScopesSeen goes
// on from there, corrects the lines whose index no longer fits and has
// PropagateScopeIndexChangeForward rename the lines inside them. The count runs forward only, so
// within a call it must be asked for in list order.
PyObject* Line(StmtSpanObject* r) { return reinterpret_cast<PyObject*>(r); }

// _fScopesSeen, which exists only during a call.
PyObject* ScopesSeen(CF* self) {
  if (PyDict_Check(self->_fScopesSeen)) return self->_fScopesSeen;
  PyErr_SetString(gBuiltins.TypeError, "'NoneType' object is not subscriptable");
  return nullptr;
}

// The value under `key` + 1, or 0 when absent; -1 with the error set.
Py_ssize_t NextIndex(PyObject* seen, PyObject* key) {
  PyObject* found = PyDict_GetItemWithError(seen, key);
  // Null means either a missing key or a failure, and only the pending error tells them apart. A
  // name seen first gets 0; one stored with 0 gets 1.
  if (!found) return PyErr_Occurred() ? -1 : 0;
  Py_ssize_t v = 0;
  return kit::ToSsize(found, v) ? v + 1 : -1;
}

// The leaf without its index when it carries one.
bool LeafWithoutIndex(PyObject* leaf, Ref& out) {
  const int has = LeafHasIndex(leaf);
  if (has < 0) return false;
  if (!has) {
    out = Ref::borrow(leaf);
    return true;
  }
  Py_ssize_t index = 0;
  return SplitIndex(leaf, out, index);
}

}  // namespace

// Looks upward for the nearest code line that settles the scope, so the lines above must have
// their names already. None comes back when the search meets a code line that has no scope name
// yet.
PyObject* FindScopeNameContainingLogicalImpl(CF* self, Py_ssize_t i) {
  if (!Assert(i < self->_fNextChangeIndex)) return nullptr;
  Ref hold_list = Ref::borrow(self->_fLogicalList);
  PyObject* list = hold_list.get();
  StmtSpanObject* line = RecordAt(list, i);
  if (!line) return nullptr;
  const long indent = line->fIndentLevel;
  const int blank = IsWhitespace(Line(line));
  if (blank < 0) return nullptr;
  if (i == 0 || (indent == 0 && !blank)) return Py_NewRef(ModuleScopeName());
  StmtSpanObject* prior = nullptr;
  for (Py_ssize_t j = i - 1; j >= 0; --j) {
    StmtSpanObject* q = RecordAt(list, j);
    if (!q) return nullptr;
    Ref hold_q = Ref::borrow(Line(q));
    const int q_blank = IsWhitespace(Line(q));
    if (q_blank < 0) return nullptr;
    if (q_blank) continue;
    if (q->fScopeName == Py_None) Py_RETURN_NONE;
    // Deeper code lines belong to scopes that ended before this line and are passed over. A blank
    // or comment line takes the nearest code line above it, whatever its depth.
    if (q->fIndentLevel <= indent || blank) {
      prior = q;
      break;
    }
  }
  if (!prior) return Py_NewRef(ModuleScopeName());
  Ref hold = Ref::borrow(Line(prior));
  // For a line at 4, a def at 0 above it gives the full name of that def, while an `if` at 0 gives
  // the scope the `if` itself is in. At equal depth both lines share a scope.
  if (indent > prior->fIndentLevel) {
    const int opens = IsScopeStart(Line(prior));
    if (opens < 0) return nullptr;
    if (opens) return FullNameForScopeDefByName(Line(prior));
  }
  return Py_NewRef(prior->fScopeName);
}

PyObject* GetLeafScopeWithIndexImpl(CF*, PyObject* logical, Py_ssize_t scope_index) {
  if (!IsRecord(logical)) return nullptr;
  if (scope_index < 0) Py_RETURN_NONE;
  Ref leaf = Ref::borrow(AsRecord(logical)->fLocalScopeName);
  if (leaf.get() == Py_None) Py_RETURN_NONE;
  const int has = LeafHasIndex(leaf.get());
  if (has < 0) return nullptr;
  if (!has) return AppendIndex(leaf.get(), scope_index);
  Ref name;
  Py_ssize_t index = 0;
  if (!SplitIndex(leaf.get(), name, index)) return nullptr;
  // The same string object is returned when the index already fits, which saves building an equal
  // one.
  if (index == scope_index) return leaf.release();
  return AppendIndex(name.get(), scope_index);
}

// Each call counts one more definition, so it must run once per class or def line: the first under
// a name gets 0, the next 1. The dict is written last, so a failure leaves the count as it was.
Py_ssize_t UpdateScopesSeenWithStartScopeLogicalImpl(CF* self, PyObject* logical, PyObject* containing_scope,
                                                     int no_index_in_existing_name) {
  if (!IsRecord(logical)) return -1;
  Ref leaf = Ref::borrow(AsRecord(logical)->fLocalScopeName);
  if (!no_index_in_existing_name) {
    Py_ssize_t unused = 0;
    if (!SplitIndex(leaf.get(), leaf, unused)) return -1;
  }
  PyObject* seen = ScopesSeen(self);
  Ref key = Ref::steal(seen ? JoinTwoScopeNames(containing_scope, leaf.get()) : nullptr);
  if (!key) return -1;
  const Py_ssize_t index = NextIndex(seen, key.get());
  if (index < 0) return -1;
  Ref value = Ref::steal(PyLong_FromSsize_t(index));
  if (!value || PyDict_SetItem(seen, key.get(), value.get()) < 0) return -1;
  return index;
}

// Brings the count up to the lines before i and tells which index line i would get. Nothing is
// stored for line i itself; it is counted when UpdateScopesSeen later passes it.
Py_ssize_t FindScopeIndexForLogicalImpl(CF* self, PyObject* logical, Py_ssize_t i) {
  if (!IsRecord(logical) || !Assert(i >= self->_fEndIndexForScopesSeen)) return -1;
  if (VT(self)->UpdateScopesSeen(self, i) < 0 || !Assert(self->_fEndIndexForScopesSeen == i)) return -1;
  StmtSpanObject* r = AsRecord(logical);
  Ref leaf;
  Ref scope = Ref::borrow(r->fScopeName);
  if (!LeafWithoutIndex(r->fLocalScopeName, leaf)) return -1;
  PyObject* seen = ScopesSeen(self);
  Ref key = Ref::steal(seen ? JoinTwoScopeNames(scope.get(), leaf.get()) : nullptr);
  return key ? NextIndex(seen, key.get()) : -1;
}

int UpdateScopesSeenImpl(CF* self, Py_ssize_t end_i) {
  if (end_i == 0) return 0;
  Ref list = Ref::borrow(self->_fLogicalList);
  const Py_ssize_t n = ListLength(list.get());
  if (n < 0) return -1;
  if (end_i > n) end_i = n;
  if (end_i <= self->_fEndIndexForScopesSeen) return Assert(false) ? 0 : -1;
  for (Py_ssize_t j = self->_fEndIndexForScopesSeen; j < end_i; ++j) {
    StmtSpanObject* r = RecordAt(list.get(), j);
    if (!r) return -1;
    Ref line = Ref::borrow(Line(r));
    const int opens = IsScopeStart(line.get());
    if (opens < 0) return -1;
    if (!opens) continue;
    Ref scope = Ref::borrow(r->fScopeName);
    // Held separately because the record's leaf is overwritten below, while the old full name is
    // still needed after that.
    Ref old_leaf = Ref::borrow(r->fLocalScopeName);
    Ref leaf = Ref::borrow(old_leaf.get());
    Py_ssize_t old_index = -1;
    const int has = LeafHasIndex(old_leaf.get());
    if (has < 0 || (has && !SplitIndex(old_leaf.get(), leaf, old_index))) return -1;
    const Py_ssize_t index = VT(self)->UpdateScopesSeenWithStartScopeLogical(self, line.get(), scope.get(), 0);
    if (index < 0) return -1;
    // Of three defs of one name with indexes 0, 1 and 2, suppose the first is removed: the next is
    // counted as 0 but carries 1, so it goes on to be renamed, and the last goes from 2 to 1.
    // Where the numbers agree nothing is recorded.
    if (old_index == index) continue;
    Ref new_leaf = Ref::steal(AppendIndex(leaf.get(), index));
    Ref pair = Ref::steal(new_leaf ? PyTuple_Pack(2, scope.get(), new_leaf.get()) : nullptr);
    if (!pair || VT(self)->SetLogicalScopeNames(self, line.get(), j, pair.get()) < 0 ||
        VT(self)->LogicalInScopeChanged(self, line.get(), scope.get(), Py_None, Py_None) < 0)
      return -1;
    if (!Assert(old_index != -1)) return -1;
    if (old_index == -1) continue;
    Ref old_full = Ref::steal(JoinTwoScopeNames(scope.get(), old_leaf.get()));
    if (!old_full || !AddDefinitionChange(self, r, old_full.get())) return -1;
    Ref new_full = Ref::steal(JoinTwoScopeNames(scope.get(), new_leaf.get()));
    // Done before the walk moves on: definitions nested in this one are counted under their
    // fScopeName, which must carry the new name by then.
    if (!new_full || VT(self)->PropagateScopeIndexChangeForward(self, old_full.get(), new_full.get(), j + 1, end_i) < 0)
      return -1;
  }
  // Moved only when the whole stretch was counted; an error on the way leaves the old mark.
  self->_fEndIndexForScopesSeen = end_i;
  return 0;
}

int PropagateScopeIndexChangeForwardImpl(CF* self, PyObject* old_scope_name, PyObject* new_scope_name,
                                         Py_ssize_t start_i, Py_ssize_t end_i) {
  if (!kit::ExpectType(old_scope_name, &PyUnicode_Type, false) ||
      !kit::ExpectType(new_scope_name, &PyUnicode_Type, false))
    return -1;
  Ref list = Ref::borrow(self->_fLogicalList);
  const Py_ssize_t prefix = PyUnicode_GET_LENGTH(old_scope_name);
  for (Py_ssize_t j = start_i; j < end_i; ++j) {
    StmtSpanObject* r = RecordAt(list.get(), j);
    if (!r) return -1;
    Ref line = Ref::borrow(Line(r));
    Ref scope = Ref::borrow(r->fScopeName);
    if (scope.get() == Py_None) {
      if (!Assert(false)) return -1;
      kit::NoneHasNo("startswith");
      return -1;
    }
    if (!kit::ExpectType(scope.get(), &PyUnicode_Type, false)) return -1;
    // The last argument -1 asks for a match at the start of the text, so lines directly in the old
    // scope and lines in scopes nested in it both qualify.
    const Py_ssize_t starts = PyUnicode_Tailmatch(scope.get(), old_scope_name, 0, PY_SSIZE_T_MAX, -1);
    if (starts < 0) return -1;
    if (!starts) {
      // A blank or comment line named by its own rules does not end the
      // renumbered scope; the first code line outside it does.
      const int blank = IsWhitespace(line.get());
      if (blank < 0) return -1;
      if (blank) continue;
      return 0;
    }
    // Only the front part is exchanged. With an old name of 6 characters and a scope name of 10,
    // the last 4 are kept and put after the new name.
    Ref rest = Ref::steal(PyUnicode_Substring(scope.get(), prefix, PyUnicode_GET_LENGTH(scope.get())));
    Ref renamed = Ref::steal(rest ? PyUnicode_Concat(new_scope_name, rest.get()) : nullptr);
    // The old names go in too: the scopes inside the renumbered one are
    // gone under their old names.
    Ref leaf = Ref::borrow(r->fLocalScopeName);
    if (!renamed || !SetScopeName(line.get(), renamed.get()) ||
        VT(self)->LogicalInScopeChanged(self, line.get(), renamed.get(), scope.get(), leaf.get()) < 0)
      return -1;
  }
  return 0;
}

// Stores only what differs and returns 1 if anything did. A changed scope name alone is not
// recorded in the change sets here; that is left to the caller.
int SetLogicalScopeNamesImpl(CF* self, PyObject* logical, Py_ssize_t i, PyObject* scope_name_pair) {
  Ref parts[2];
  // An exact pair is read directly; any other object goes through the general unpacking, which may
  // fail.
  if (PyTuple_CheckExact(scope_name_pair) && PyTuple_GET_SIZE(scope_name_pair) == 2) {
    parts[0] = Ref::borrow(PyTuple_GET_ITEM(scope_name_pair, 0));
    parts[1] = Ref::borrow(PyTuple_GET_ITEM(scope_name_pair, 1));
  } else if (!kit::Unpack(scope_name_pair, parts)) {
    return -1;
  }
  if (!IsRecord(logical)) return -1;
  if (Checks()) {
    if (!Assert(parts[0].get() != Py_None)) return -1;
    StmtSpanObject* at = RecordAt(self->_fLogicalList, i);
    if (!at || !Assert(Line(at) == logical)) return -1;
  }
  StmtSpanObject* r = AsRecord(logical);
  bool changed = false;
  if (!SameText(r->fScopeName, parts[0].get())) {
    if (!SetScopeName(logical, parts[0].get())) return -1;
    changed = true;
  }
  const int opens = IsScopeStart(logical);
  if (opens < 0) return -1;
  // Only class and def lines keep a leaf; for other lines the second part of the pair is ignored.
  if (opens && (r->fLocalScopeName == Py_None || !SameText(r->fLocalScopeName, parts[1].get()))) {
    // The leaf is stored before the report, because LogicalInScopeChanged builds the full name
    // from the record.
    if (!SetLocalScopeName(logical, parts[1].get()) ||
        VT(self)->LogicalInScopeChanged(self, logical, parts[0].get(), Py_None, Py_None) < 0)
      return -1;
    return 1;
  }
  return changed ? 1 : 0;
}

}  // namespace suitestash
