// CInferContext: incompleteness and its reasons, isolation, the recursion
// guard across isolation, and the scopes seen and needing a scan, each
// travelling up the chain of parents.
#include "internal.h"

namespace reasonframe {
namespace {

using kit::Ref;

// Overwrites any earlier reason. Callers that want the first reason to stand must test fIncomplete
// themselves, as MarkAsIncomplete does.
void SetIncomplete(Ctx* c, PyObject* reason) {
  c->fIncomplete = true;
  kit::Assign(c->fReasonIncomplete, Py_NewRef(reason));
}

// Value equality of two terms (or None); -1 with an exception set.
int SameTerm(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(a, b, Py_EQ); }

// The set field of a context, checked: the walks never read a field of None.
PyObject* SetField(PyObject* field) { return kit::ExpectType(field, &PySet_Type, false) ? field : nullptr; }

// Adds every item of `items` to the set `to`.
int AddAll(PyObject* to, PyObject* items) {
  // A set merges another's table, hashes and all.
  if (PyAnySet_CheckExact(items) && PySet_CheckExact(to)) {
    // The in-place operator returns a new reference to `to` itself, which only has to be released.
    Ref merged = Ref::steal(PyNumber_InPlaceOr(to, items));
    return merged ? 0 : -1;
  }
  Ref it = Ref::steal(PyObject_GetIter(items));
  if (!it) return -1;
  // PyIter_Next gives null both at the end and on an error; the check after the loop tells them
  // apart.
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    if (PySet_Add(to, item.get()) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Adds `items` (or the one `pair`) to the scopes seen of `self` and of its
// ancestors, stopping at the first whose set did not grow.
int AddToScopesSeenUpward(Ctx* self, PyObject* pair, PyObject* items) {
  // Stopping early relies on each parent holding whatever its child holds, which is so while
  // additions travel up this way. If a pair is already in the second context, the third is
  // expected to have it too and is not visited.
  for (Ctx* c = self; c; c = ParentOf(c)) {
    PyObject* seen = SetField(c->fScopesSeen);
    if (!seen) return -1;
    const Py_ssize_t before = PySet_GET_SIZE(seen);
    if ((pair ? PySet_Add(seen, pair) : AddAll(seen, items)) < 0) return -1;
    if (PySet_GET_SIZE(seen) == before) break;
  }
  return 0;
}

}  // namespace

namespace ops {

// Marks the context and its ancestors, keeping the reason of those already marked. The isolating
// context is itself marked before the walk stops: in a chain A, B, C with B isolated from the
// reason, marking C marks C and B but not A. With stop_at_isolated 0 the walk goes on to the root.
int MarkAsIncomplete(Ctx* self, PyObject* reason, int stop_at_isolated) {
  if (self->fIncomplete && stop_at_isolated) return 0;
  for (Ctx* c = self; c; c = ParentOf(c)) {
    if (!c->fIncomplete) SetIncomplete(c, reason);
    if (stop_at_isolated) {
      const int iso = Isolated(c, reason);
      if (iso < 0) return -1;
      if (iso) break;
    }
  }
  return 0;
}

int MarkIncompleteForUnresolvedBaseClass(Ctx* self) { return MarkAsIncomplete(self, gReasons.unresolvedBaseClass, 1); }

// Marks the contexts between the recursion and the one already inferring `term`, which stays
// unmarked as it can still finish. With whole expressions x, y, z from the root down and term x,
// the contexts of z and y are marked. Unlike MarkAsIncomplete, this replaces reasons already set.
int MarkIncompleteForRecursiveInference(Ctx* self, PyObject* term) {
  bool found = false;
  for (Ctx* c = self; c && !found; c = ParentOf(c)) {
    const int same = SameTerm(c->fWholeExpr, term);
    if (same < 0) return -1;
    if (same) {
      found = true;
    } else {
      SetIncomplete(c, gReasons.recursiveInference);
    }
    const int iso = Isolated(c, gReasons.recursiveInference);
    if (iso < 0) return -1;
    if (iso) break;
  }
  // Not an error for the caller: the text and the stack are printed and 0 is returned. Ending at
  // an isolated context before the term is met leads here too.
  if (!found) {
    static PyObject* const text = PyUnicode_InternFromString("Unable to find whole expression");
    if (!text || !PrintLine(text) || PrintCtxStack(self) < 0) return -1;
  }
  return 0;
}

int MarkIncompleteForTooManyTerms(Ctx* self) {
  // The search ends at the nearest isolated context, whose terms are counted apart from its
  // parent's. If no expression is set up to there, `top` is None, which equals the context's own
  // None, so the loop marks nothing.
  Ref top = Ref::steal(FindTopExpr(self, 1));
  if (!top) return -1;
  bool found = false;
  for (Ctx* c = self; c && !found; c = ParentOf(c)) {
    const int same = SameTerm(c->fWholeExpr, top.get());
    if (same < 0) return -1;
    if (same) {
      found = true;
    } else {
      // Contexts below the top expression are marked, the top one is not. With expressions a, b, c
      // from the root down and b isolated, only the context of c is marked.
      SetIncomplete(c, gReasons.tooManyTerms);
    }
  }
  if (kit::gAssertions && !found) {
    static PyObject* const text = PyUnicode_InternFromString("Unable to find top of ctx stack");
    if (!text || !PrintLine(text) || PrintCtxStack(self) < 0) return -1;
  }
  return 0;
}

// Each expression met on the way up replaces the last, so the outermost wins; None when there is
// none. An isolated context's own expression still counts, as the break comes after it is read.
PyObject* FindTopExpr(Ctx* self, int isolated_only) {
  PyObject* top = Py_None;
  for (Ctx* c = self; c; c = ParentOf(c)) {
    if (c->fWholeExpr != Py_None) top = c->fWholeExpr;
    if (isolated_only && c->fIsolatedCount != 0) break;
  }
  return Py_NewRef(top);
}

int ClearIncomplete(Ctx* self) {
  if (kit::gAssertions) {
    // Running out of time is not to be cleared: the deadline is shared down the chain and would
    // still be past.
    const int out_of_time = PyObject_RichCompareBool(self->fReasonIncomplete, gReasons.outOfTime, Py_EQ);
    if (out_of_time < 0 || !kit::Check(!out_of_time)) return -1;
  }
  // An own reference, since the loop drops the fields' references while Isolated still needs the
  // reason.
  Ref reason = Ref::borrow(self->fReasonIncomplete);
  if (reason.get() == Py_None) return 0;
  for (Ctx* c = self; c; c = ParentOf(c)) {
    // Cleared whatever reason the ancestor has, up to and including the first context isolated
    // from this one's reason.
    c->fIncomplete = false;
    kit::Assign(c->fReasonIncomplete, Py_NewRef(Py_None));
    const int iso = Isolated(c, reason.get());
    if (iso < 0) return -1;
    if (iso) break;
  }
  return 0;
}

// Isolation nests and is counted twice over: in total in fIsolatedCount and per reason in the
// dict. Two starts for one reason give a total of 2 and {reason: 2}, and need two calls of
// EndIsolating.
int StartIsolating(Ctx* self, PyObject* reason) {
  Ref reasons = Ref::borrow(self->fIsolatedFromReasons);
  if (reasons.get() == Py_None) {
    reasons = Ref::steal(PyDict_New());
    if (!reasons) return -1;
  }
  PyObject* count = PyDict_GetItemWithError(reasons.get(), reason);  // borrowed
  if (!count && PyErr_Occurred()) return -1;
  static PyObject* const one = PyLong_FromLong(1);
  if (!one) return -1;
  Ref next = Ref::steal(count ? PyNumber_Add(count, one) : Py_NewRef(one));
  if (!next || PyDict_SetItem(reasons.get(), reason, next.get()) < 0) return -1;
  self->fIsolatedCount += 1;
  kit::Assign(self->fIsolatedFromReasons, reasons.release());
  return 0;
}

int EndIsolating(Ctx* self, PyObject* reason, int propagate_incomplete_up) {
  // The total falls even when the reason has no entry, which is the case for the isolation a
  // context was created with: Init sets the total to 1 and leaves the dict None.
  self->fIsolatedCount -= 1;
  PyObject* reasons = self->fIsolatedFromReasons;
  if (reasons != Py_None) {
    PyObject* count = PyDict_GetItemWithError(reasons, reason);  // borrowed
    if (!count && PyErr_Occurred()) return -1;
    if (count) {
      static PyObject* const one = PyLong_FromLong(1);
      if (!one) return -1;
      Ref left = Ref::steal(PyNumber_Subtract(count, one));
      if (!left) return -1;
      const int more = PyObject_IsTrue(left.get());
      if (more < 0) return -1;
      // A count of 2 is stored back as 1; a count of 1 becomes 0 and the entry is deleted. An
      // emptied dict gives way to None, the state Init sets.
      if (more) {
        if (PyDict_SetItem(reasons, reason, left.get()) < 0) return -1;
      } else {
        if (PyDict_DelItem(reasons, reason) < 0) return -1;
        if (PyDict_GET_SIZE(reasons) == 0) kit::Assign(self->fIsolatedFromReasons, Py_NewRef(Py_None));
      }
    }
  }
  // Incompleteness held back by the isolation reaches the parent only when the last isolation
  // ends, so inner ends of nested ones pass nothing up.
  if (self->fIsolatedCount == 0 && propagate_incomplete_up && self->fIncomplete && ParentOf(self)) {
    Ref why = Ref::borrow(self->fReasonIncomplete);
    return MarkAsIncomplete(ParentOf(self), why.get(), 1);
  }
  return 0;
}

// An isolated context starts without its parent's terms, so its own set can lack a term being
// looked for further up. Asking each ancestor in turn finds it.
int IsolatedIgnoringTermLookedFor(Ctx* self, PyObject* term) {
  for (Ctx* c = self; c; c = ParentOf(c)) {
    PyObject* terms = SetField(c->fTermsLookedFor);
    if (!terms) return -1;
    const int has = PySet_Contains(terms, term);
    // Leaves on a hit (1) and on an error (-1) alike.
    if (has != 0) return has;
  }
  return 0;
}

// The subscripts are removed before the pair is made, so differently subscripted forms of a scope
// name are recorded as one.
int AddScopeSeen(Ctx* self, PyObject* loc, PyObject* scope_name) {
  Ref name = Ref::steal(gNamefacts.api.RemoveAllScopeNameSubscripts(scope_name));
  if (!name) return -1;
  Ref pair = Ref::steal(PyTuple_Pack(2, loc, name.get()));
  return pair ? AddToScopesSeenUpward(self, pair.get(), nullptr) : -1;
}

int AddScopeToScopesSeen(Ctx* self, PyObject* scope) {
  if (!kit::ExpectType(scope, gNamefacts.scope.type, false, kit::Match::Subclass)) return -1;
  auto* s = reinterpret_cast<namefacts::ScopeObject*>(scope);
  Ref name = Ref::steal(namefacts::Imports::UnspecializedName(s));
  if (!name) return -1;
  // Same (loc, name) shape as in AddScopeSeen, so both fill one set without doubles.
  Ref pair = Ref::steal(PyTuple_Pack(2, s->loc, name.get()));
  return pair ? AddToScopesSeenUpward(self, pair.get(), nullptr) : -1;
}

int UpdateScopesSeen(Ctx* self, PyObject* scopes_seen) { return AddToScopesSeenUpward(self, nullptr, scopes_seen); }

// Goes to the root: neither isolation nor a set that did not grow ends this walk. An empty
// `to_add_set` still turns None into an empty set.
int AddToNeedsScan(Ctx* self, PyObject* to_add_set) {
  for (Ctx* c = self; c; c = ParentOf(c)) {
    if (c->fNeedsScan == Py_None) {
      PyObject* fresh = PySet_New(nullptr);
      if (!fresh) return -1;
      kit::Assign(c->fNeedsScan, fresh);
    }
    // Held during the merge, as hashing and iterating can run Python code that replaces the field.
    Ref needs = Ref::borrow(c->fNeedsScan);
    if (AddAll(needs.get(), to_add_set) < 0) return -1;
  }
  return 0;
}

}  // namespace ops

}  // namespace reasonframe
