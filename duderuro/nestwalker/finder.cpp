// _CScopeBodyFinder: walks a list of line records one line per call and
// finds the body of every scope by indentation. Comment and blank lines are
// held back until the next statement line shows which scope they belong to.
#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

// Splits a list of line records into scope bodies with a stack of open scopes. Each step reads one
// line, closes the scopes that the line's indentation ends, gives the held-back lines and the line
// itself to the scope left on top, and then opens a new scope if the line is a header. Closed
// scopes move to the completed list, where their bodies are collected. In top-scope-only mode a
// nested scope is never stacked; one remembered indentation marks the lines to skip. The steps
// call each other through the method table, so a Python subclass can replace them.
PyTypeObject* gScopeBodyFinderType = nullptr;

namespace {

using Self = ScopeBodyFinderObject;
using VT = ScopeBodyFinderVTable;
using Item = ScopeStackItemObject;

// Stays zeroed until MakeScopeBodyFinder fills it, so no finder may be built before that.
VT gVTable{};

const VT* Table(Self* self) { return static_cast<const VT*>(self->vtab); }
// An unchecked cast: the callers test the type first, because stack, list and override results can
// hold objects that Python code supplied.
Item* AsItem(PyObject* obj) { return reinterpret_cast<Item*>(obj); }

// The suitestash module, for its GetFullNameForScopeDef looked up at each call.
PyObject* gSuiteStashModule = nullptr;

// Comment lines, and blank lines (which carry the indentation of the line
// before them), wait for the next statement line: 1, 0, -1 with an error.
int IsHeldBack(StmtSpanObject* line) {
  // Passes on both 1 and -1, so an error in the first comparison is not hidden by the second.
  const int comment = SameKind(line->fType, CommentKind());
  if (comment != 0) return comment;
  return SameKind(line->fType, BlankKind());
}

// The line at `i` of the walked list (borrowed), checked to be a record.
StmtSpanObject* LineAt(Self* self, Py_ssize_t i) {
  // The walked list is the caller's own object, not a copy, and may change length between calls,
  // so the bounds are tested at each access.
  if (!PyList_Check(self->_fLogicalList) || i < 0 || i >= PyList_GET_SIZE(self->_fLogicalList)) {
    kit::IndexOutOfRange("list");
    return nullptr;
  }
  return AsLine(PyList_GET_ITEM(self->_fLogicalList, i));
}

// Anything that is not a list counts as empty, which lets callers treat an unset field as having
// nothing to do.
Py_ssize_t ListSize(PyObject* list) { return PyList_Check(list) ? PyList_GET_SIZE(list) : 0; }

// The last element of a non-empty list (new reference), removed from it.
PyObject* PopLast(PyObject* list) {
  const Py_ssize_t n = ListSize(list);
  if (n == 0) {
    PyErr_SetString(PyExc_IndexError, "pop from empty list");
    return nullptr;
  }
  // The extra reference is taken before the slice is deleted, since the list may hold the last
  // one.
  PyObject* last = Py_NewRef(PyList_GET_ITEM(list, n - 1));
  if (PyList_SetSlice(list, n - 1, n, nullptr) < 0) {
    Py_DECREF(last);
    return nullptr;
  }
  return last;
}

// Moves the first `count` held-back lines to `body` (or drops them when
// `body` is null).
bool TakePending(Self* self, Py_ssize_t count, PyObject* body) {
  PyObject* pending = self->_fPendingCommentLogicals;
  if (count <= 0) return true;
  if (body) {
    Ref part = Ref::steal(PyList_GetSlice(pending, 0, count));
    // The lines are copied to the body before they leave the pending list, so a failed insertion
    // leaves them pending. The collector is told about each one, as a line of another kind must
    // bring the body back into its lists.
    if (!part || PyList_SetSlice(body, PyList_GET_SIZE(body), PyList_GET_SIZE(body), part.get()) < 0) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(part.get()); ++i) NoteAdded(body, PyList_GET_ITEM(part.get(), i));
  }
  return PyList_SetSlice(pending, 0, count, nullptr) == 0;
}

// The current item: the last one on the stack (new reference), or None.
PyObject* Current(Self* self) {
  const Py_ssize_t n = ListSize(self->_fScopeStack);
  return Py_NewRef(n ? PyList_GET_ITEM(self->_fScopeStack, n - 1) : Py_None);
}

// --- The operations ------------------------------------------------------------------------

PyObject* DestroyImpl(Self* self) {
  // Empties the stack and returns its items to the free list. Scopes that were already completed
  // stay in fCompletedScopeList.
  Ref stack = Ref::borrow(self->_fScopeStack);
  if (!PyList_Check(stack.get())) return kit::NewNone();
  // Taken off the stack first: a destroyed finder is exhausted and never
  // touches the items it has handed back.
  Ref items = Ref::steal(PyList_GetSlice(stack.get(), 0, PyList_GET_SIZE(stack.get())));
  if (!items || PyList_SetSlice(stack.get(), 0, PyList_GET_SIZE(stack.get()), nullptr) < 0) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    if (!DelStackItem(PyList_GET_ITEM(items.get(), i))) return nullptr;
  }
  return kit::NewNone();
}

// Takes from the end of the completed list, so the scope completed last comes out first: with an
// inner function closed before its outer one, the outer body is returned first. None means that no
// completed scope is waiting.
PyObject* PopCompletedScopeBody(Self* self) {
  if (ListSize(self->fCompletedScopeList) == 0) return kit::NewNone();
  Ref item = Ref::steal(PopLast(self->fCompletedScopeList));
  if (!item) return nullptr;
  if (!kit::ExpectType(item.get(), gScopeStackItemType, "_CScopeStackItem")) return nullptr;
  // The body is copied into a new list before the item goes back to the free list, so the caller's
  // result does not depend on an item that may be reused.
  Ref body = Ref::steal(PySequence_List(AsItem(item.get())->body));
  if (!body || !DelStackItem(item.get())) return nullptr;
  KeepLinesOutOfCollector(body.get());
  return body.release();
}

// Returns the line it consumed, held-back lines included, or None once no scope is open. Callers
// such as ProcessUntilEnd take None as the end, so a consumed line must not be reported as None
// while a scope is still open.
PyObject* ProcessNextLogical(Self* self) {
  Ref hold = Ref::borrow(reinterpret_cast<PyObject*>(self));
  if (!PyList_Check(self->_fLogicalList) || !PyList_Check(self->_fScopeStack)) return kit::NewNone();
  if (self->_fScanPos >= PyList_GET_SIZE(self->_fLogicalList)) {
    if (ListSize(self->_fScopeStack) > 0) {
      // Must come before the scopes are completed: otherwise trailing comments of a skipped nested
      // scope, being deeper than the outer header too, would be moved into the outer body.
      Ref discarded = Ref::steal(Table(self)->DiscardIgnoredComments(self));
      if (!discarded) return nullptr;
    }
    // At the end of the list the open scopes are closed from the innermost outwards. The loop ends
    // because each CompleteScope takes one item off the stack, a duty that an override has to
    // keep.
    while (ListSize(self->_fScopeStack) > 0) {
      Ref next = Ref::steal(Table(self)->CompleteScope(self));
      if (!next) return nullptr;
    }
  }
  if (ListSize(self->_fScopeStack) == 0) return kit::NewNone();
  Ref current = Ref::steal(Current(self));
  StmtSpanObject* line = LineAt(self, self->_fScanPos);
  if (!line) return nullptr;
  Ref logical = Ref::borrow(reinterpret_cast<PyObject*>(line));
  // Moved on before the other steps run, so that MaybeStartNestedScope finds the index of this
  // line at _fScanPos - 1.
  self->_fScanPos += 1;
  const int held = IsHeldBack(line);
  if (held < 0) return nullptr;
  if (held) {
    if (PyList_Append(self->_fPendingCommentLogicals, logical.get()) < 0) return nullptr;
    return logical.release();
  }
  current = Ref::steal(Table(self)->MaybeEndNestedScope(self, current.get(), logical.get()));
  if (!current) return nullptr;
  // The line ended the outermost scope. It goes into no body, and as the stack is now empty, later
  // calls return None as well.
  if (current.get() == Py_None) return kit::NewNone();
  if (self->_fIgnoreSubScopes && self->_fIgnoredIndent != -1) {
    // This statement is still deeper than the skipped header, so the comments before it lie inside
    // the skipped scope and are dropped with it.
    if (!TakePending(self, ListSize(self->_fPendingCommentLogicals), nullptr)) return nullptr;
  } else {
    // An overridden _MaybeEndNestedScope can return any object, so the type is tested before the
    // body is reached through a cast.
    if (!PyObject_TypeCheck(current.get(), gScopeStackItemType)) {
      kit::ArgType(current.get(), gScopeStackItemType, "current", false, kit::Match::Subclass);
      return nullptr;
    }
    PyObject* body = AsItem(current.get())->body;
    // Held-back lines go in first, which keeps the body in source order.
    if (!TakePending(self, ListSize(self->_fPendingCommentLogicals), body) || PyList_Append(body, logical.get()) < 0)
      return nullptr;
    NoteAdded(body, logical.get());
  }
  // Runs after the line was stored, so a nested header belongs to the body of the enclosing scope,
  // and the new scope's own body starts with the line after it.
  Ref started = Ref::steal(Table(self)->MaybeStartNestedScope(self, current.get(), logical.get()));
  if (!started) return nullptr;
  return logical.release();
}

PyObject* ProcessUntilEnd(Self* self) {
  for (;;) {
    Ref logical = Ref::steal(Table(self)->ProcessNextLogical(self));
    if (!logical) return nullptr;
    if (logical.get() == Py_None) return kit::NewNone();
  }
}

// Lets None through, since MaybeEndNestedScope also accepts a call without a current scope.
bool CheckCurrent(PyObject* current) {
  return kit::ArgType(current, gScopeStackItemType, "current", true, kit::Match::Subclass);
}

// Closes scopes until the line is indented deeper than the header of the current one. With headers
// at 0 and 1 open, a line at 1 closes the inner scope and stays in the outer; a line at 0 closes
// both and gives None. A scope without a header has no limit (-1) and is ended by no line.
PyObject* MaybeEndNestedScope(Self* self, PyObject* current_in, PyObject* logical) {
  if (!CheckCurrent(current_in)) return nullptr;
  StmtSpanObject* line = AsLine(logical);
  if (!line) return nullptr;
  Ref hold = Ref::borrow(logical);
  Ref current = Ref::borrow(current_in);
  for (;;) {
    const bool ignoring = self->_fIgnoreSubScopes && self->_fIgnoredIndent != -1;
    long long indent = -1;
    if (ignoring) {
      indent = self->_fIgnoredIndent;
    } else if (current.get() != Py_None && AsItem(current.get())->scope_def != Py_None) {
      StmtSpanObject* header = AsLine(AsItem(current.get())->scope_def);
      if (!header) return nullptr;
      indent = header->fIndentLevel;
    }
    if (indent == -1 || line->fIndentLevel > indent) return current.release();
    if (ignoring) {
      Ref discarded = Ref::steal(Table(self)->DiscardIgnoredComments(self));
      if (!discarded) return nullptr;
      // Ending the skipped scope leaves the current item as it is; the next round then tests the
      // same line against that item's own header, which it may end too.
      self->_fIgnoredIndent = -1;
    } else {
      current = Ref::steal(Table(self)->CompleteScope(self));
      if (!current) return nullptr;
    }
    if (current.get() == Py_None) return kit::NewNone();
    if (!CheckCurrent(current.get())) return nullptr;
  }
}

PyObject* MaybeStartNestedScope(Self* self, PyObject* current, PyObject* logical) {
  const int opens = IsScopeDef(logical);
  if (opens < 0) return nullptr;
  if (!opens) return kit::NewNone();
  if (self->_fIgnoreSubScopes) {
    // The outermost skipped header sets the limit. A header nested inside it must not raise the
    // limit, or the skipping would stop too early.
    if (self->_fIgnoredIndent == -1) {
      StmtSpanObject* line = AsLine(logical);
      if (!line) return nullptr;
      self->_fIgnoredIndent = line->fIndentLevel;
    }
    return kit::NewNone();
  }
  Ref item = Ref::steal(Table(self)->NewStackItemForScopeDef(self, current, logical, self->_fScanPos - 1));
  if (!item || PyList_Append(self->_fScopeStack, item.get()) < 0) return nullptr;
  return kit::NewNone();
}

// Drops the pending lines up to the last one deeper than the skipped header. With that header at 1
// and pending lines at 2, 2, 1, the first two go and the third stays for the enclosing scope.
PyObject* DiscardIgnoredComments(Self* self) {
  if (self->_fIgnoredIndent == -1 || ListSize(self->_fPendingCommentLogicals) == 0) return kit::NewNone();
  const Py_ssize_t i = Table(self)->FindLastPendingCommentForIndent(self, self->_fIgnoredIndent);
  if (i == -2 && PyErr_Occurred()) return nullptr;
  if (!TakePending(self, i + 1, nullptr)) return nullptr;
  return kit::NewNone();
}

// Searches backwards, so shallower lines before the match count as part of the same run. -1 means
// no line is deeper, which callers turn into a count of 0 by adding one; -2 reports an error.
Py_ssize_t FindLastPendingCommentForIndent(Self* self, Py_ssize_t split_level) {
  Ref pending = Ref::borrow(self->_fPendingCommentLogicals);
  for (Py_ssize_t i = ListSize(pending.get()) - 1; i >= 0; --i) {
    StmtSpanObject* line = AsLine(PyList_GET_ITEM(pending.get(), i));
    if (!line) return -2;
    if (line->fIndentLevel > split_level) return i;
  }
  return -1;
}

// Closes the top scope and returns the one below it, or None. For a header at 0 and pending lines
// at 1, 0, 1, 0, the last deeper line is at index 2, so three lines join the body and one waits
// for the outer scope. A scope without a header takes them all.
PyObject* CompleteScope(Self* self) {
  Ref item = Ref::steal(PopLast(self->_fScopeStack));
  if (!item) return nullptr;
  if (!kit::ExpectType(item.get(), gScopeStackItemType, "_CScopeStackItem")) return nullptr;
  Item* it = AsItem(item.get());
  const Py_ssize_t pending = ListSize(self->_fPendingCommentLogicals);
  if (pending > 0) {
    Py_ssize_t count = pending;
    if (it->scope_def != Py_None) {
      StmtSpanObject* header = AsLine(it->scope_def);
      if (!header) return nullptr;
      const Py_ssize_t i = Table(self)->FindLastPendingCommentForIndent(self, header->fIndentLevel);
      if (i == -2 && PyErr_Occurred()) return nullptr;
      count = i + 1;
    }
    if (!TakePending(self, count, it->body)) return nullptr;
  }
  if (PyList_Append(self->fCompletedScopeList, item.get()) < 0) return nullptr;
  return Current(self);
}

// Gives the nearest scope header above `pos`, whatever its indentation, so it need not enclose
// that line. A position outside the list, the first line and a line at indentation 0 give -1.
Py_ssize_t FindPriorScopeDefIndex(Self* self, Py_ssize_t pos) {
  const Py_ssize_t n = ListSize(self->_fLogicalList);
  if (pos == 0 || pos < 0 || pos >= n) return -1;
  StmtSpanObject* at = LineAt(self, pos);
  if (!at) return -2;
  if (at->fIndentLevel == 0) return -1;
  for (Py_ssize_t i = pos - 1; i >= 0; --i) {
    Ref line = Ref::borrow(PyList_GET_ITEM(self->_fLogicalList, i));
    const int opens = IsScopeDef(line.get());
    if (opens < 0) return -2;
    if (opens) return i;
  }
  return -1;
}

PyObject* NewStackItemForScopeDef(Self* self, PyObject*, PyObject* logical, Py_ssize_t logical_i) {
  Ref item = Ref::steal(NewStackItem());
  // Without a header the item stands for the whole list and keeps the values it was created with;
  // `logical_i` is then not used.
  if (!item || logical == Py_None) return item.release();
  if (!kit::ExpectType(item.get(), gScopeStackItemType, "_CScopeStackItem")) return nullptr;
  if (!AsLine(logical)) return nullptr;
  Item* it = AsItem(item.get());
  kit::Assign(it->scope_def, Py_NewRef(logical));
  Ref name = kit::CallMethod<"GetFullNameForScopeDef">(gSuiteStashModule, logical);
  if (!name) return nullptr;
  if (!kit::ExpectType(name.get(), &PyUnicode_Type, true, kit::Match::Subclass)) return nullptr;
  kit::Assign(it->scope_name, name.release());
  const int is_async = IsAsyncDef(logical);
  if (is_async < 0) return nullptr;
  it->is_async_def = is_async != 0;
  // `logical_i` has to be the index of `logical` in the walked list, as the decorators are
  // searched for from that position.
  Ref decorators = Ref::steal(FindDecoratorLogicals(logical_i, self->_fLogicalList));
  if (!decorators) return nullptr;
  kit::Assign(it->decorator_logicals, decorators.release());
  return item.release();
}

// The error value is -2 because -1 is an ordinary answer, "not found"; the same holds for the
// operation below.
struct FindLastOp : kit::Op<"_FindLastPendingCommentForIndent", &VT::FindLastPendingCommentForIndent,
                            FindLastPendingCommentForIndent, "split_level"> {
  static constexpr Py_ssize_t kError = -2;
};
struct FindPriorOp : kit::Op<"_FindPriorScopeDefIndex", &VT::FindPriorScopeDefIndex, FindPriorScopeDefIndex, "pos"> {
  static constexpr Py_ssize_t kError = -2;
};
using MaybeEndOp = kit::Op<"_MaybeEndNestedScope", &VT::MaybeEndNestedScope, MaybeEndNestedScope, "current", "logical">;

// Overrides are looked for on Python subclasses only, so a walk of the
// finder itself makes no lookups per line.
using Ops = kit::Operations<
    kit::ByClass<&gScopeBodyFinderType>, kit::Op<"_destroy_impl", &VT::DestroyImpl, DestroyImpl>,
    kit::Op<"PopCompletedScopeBody", &VT::PopCompletedScopeBody, PopCompletedScopeBody>,
    kit::Op<"ProcessNextLogical", &VT::ProcessNextLogical, ProcessNextLogical>,
    kit::Op<"ProcessUntilEnd", &VT::ProcessUntilEnd, ProcessUntilEnd>, MaybeEndOp,
    kit::Op<"_MaybeStartNestedScope", &VT::MaybeStartNestedScope, MaybeStartNestedScope, "current", "logical">,
    kit::Op<"_DiscardIgnoredComments", &VT::DiscardIgnoredComments, DiscardIgnoredComments>, FindLastOp,
    kit::Op<"_CompleteScope", &VT::CompleteScope, CompleteScope>, FindPriorOp,
    kit::Op<"_NewStackItemForScopeDef", &VT::NewStackItemForScopeDef, NewStackItemForScopeDef, "parent", "logical",
            "logical_i">>;

int Init(Self* self, PyObject* logical_list, Py_ssize_t scope_def_i, PyObject* top_scope_only) {
  if (!kit::ArgType(logical_list, &PyList_Type, "logical_list", false, kit::Match::Subclass)) return -1;
  const int top_only = PyObject_IsTrue(top_scope_only);
  if (top_only < 0) return -1;
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals || gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0)
    return -1;
  Ref hold = Ref::borrow(logical_list);
  if (scope_def_i >= 0 && scope_def_i < PyList_GET_SIZE(logical_list)) {
    Ref line = Ref::borrow(PyList_GET_ITEM(logical_list, scope_def_i));
    const int opens = IsScopeDef(line.get());
    if (opens < 0) return -1;
    if (!opens) {
      Ref text = Ref::steal(PyObject_Repr(line.get()));
      if (text) PyErr_Format(PyExc_ValueError, "Logical at [%zd] does not start scope: %U", scope_def_i, text.get());
      return -1;
    }
  } else {
    scope_def_i = -1;
  }
  // The fields are set before the first stack item is made, because NewStackItemForScopeDef, or
  // its override, reads the line list.
  kit::Assign(self->_fLogicalList, Py_NewRef(logical_list));
  self->_fScanPos = scope_def_i + 1;
  kit::Assign(self->_fScopeStack, PyList_New(0));
  kit::Assign(self->fCompletedScopeList, PyList_New(0));
  kit::Assign(self->_fPendingCommentLogicals, PyList_New(0));
  if (!self->_fScopeStack || !self->fCompletedScopeList || !self->_fPendingCommentLogicals) return -1;
  self->_fIgnoreSubScopes = top_only != 0;
  self->_fIgnoredIndent = -1;
  PyObject* header = scope_def_i >= 0 ? PyList_GET_ITEM(logical_list, scope_def_i) : Py_None;
  Ref item = Ref::steal(Table(self)->NewStackItemForScopeDef(self, Py_None, header, scope_def_i));
  return item && PyList_Append(self->_fScopeStack, item.get()) == 0 ? 0 : -1;
}

using Fields = kit::Fields<
    Self, kit::Field<"fCompletedScopeList", &Self::fCompletedScopeList, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fLogicalList", &Self::_fLogicalList, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fScanPos", &Self::_fScanPos, kit::kReadOnly>,
    kit::Field<"_fScopeStack", &Self::_fScopeStack, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fIgnoreSubScopes", &Self::_fIgnoreSubScopes, kit::kReadOnly>,
    kit::Field<"_fIgnoredIndent", &Self::_fIgnoredIndent, kit::kReadOnly>,
    kit::Field<"_fPendingCommentLogicals", &Self::_fPendingCommentLogicals, kit::kReadOnly | kit::kVisited>>;
using Finder = kit::Class<Self, Fields>;

}  // namespace

bool MakeScopeBodyFinder(PyObject* m) {
  // The inherited rows are copied first and the finder's own are filled in over them; the other
  // way round the copy could overwrite the finder's own destroy step.
  kit::Inherit<DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  Ops::Fill(gVTable);
  if (!Finder::Make(m, {.name = "duderuro.nestwalker._CScopeBodyFinder",
                        .flags = Py_TPFLAGS_BASETYPE,
                        .methods = Ops::Methods(),
                        .init = kit::Def<"__init__", Init, "logical_list", "scope_def_i", "top_scope_only">::Init(),
                        .vtable = &gVTable,
                        .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gScopeBodyFinderType = Finder::type;
  return true;
}

// The module through which the finder names the scopes it opens.
bool KeepSuiteStashModule(PyObject* module) {
  // Runs in the module body, after the class exists; until then a scope with a header cannot be
  // named and so cannot be opened.
  kit::Assign(gSuiteStashModule, Py_NewRef(module));
  return true;
}

}  // namespace nestwalker
