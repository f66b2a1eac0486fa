// Assignments and simple statements: plain, chained, unpacking, augmented and
// annotated assignments, for targets, return, yield and a line that is only a
// call.
#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe::walker {

namespace {

// Callers first rule out None with NotNone, because the table is read straight from the node.
const ExprStmtVTable* ExprStmt(PyObject* node) { return TableOf<ExprStmtVTable>(AsNode(node)); }

// CTestListStarExpr and CAtom are unpacked; any other node is one target.
bool IsSequence(PyObject* node) {
  return PyObject_TypeCheck(node, gTestListStarExprType) || PyObject_TypeCheck(node, gAtomType);
}

Py_ssize_t SubExprCount(PyObject* seq) {
  // Both helpers expect a node that passed IsSequence. A count of -1 is an error only when an
  // exception is set.
  Node* n = AsNode(seq);
  return TableOf<ExpressionVTable>(n)->GetSubExprCount(n);
}

PyObject* SubExpr(PyObject* seq, Py_ssize_t i) {
  Node* n = AsNode(seq);
  return TableOf<ExpressionVTable>(n)->GetSubExpr(n, i);
}

// The last leaf under node (node itself for a leaf).
PyObject* LastLeaf(PyObject* node) {
  // The loop holds its own reference to the current node, so the result is always a new reference,
  // even when node itself is the leaf.
  Ref current = Ref::borrow(node);
  for (Py_ssize_t levels = 0;; ++levels) {
    // Bounds the descent, so a tree that is too deep, or that contains itself, ends in an error
    // and not in an endless loop.
    if (TooDeepInTree(levels, "a last-leaf search")) return nullptr;
    PyObject* children = AsNode(current.get())->fChildren;
    if (!PyList_Check(children) || PyList_GET_SIZE(children) == 0) return current.release();
    PyObject* last = PyList_GET_ITEM(children, PyList_GET_SIZE(children) - 1);
    // The child list may hold objects that are not nodes; the type has to be confirmed before the
    // next round reads fChildren.
    if (!kit::ConvertType(last, gNodeType, false)) return nullptr;
    current = Ref::borrow(last);
  }
}

// The line record's fTokenCount; -1 with an error.
Py_ssize_t TokenCount(PyObject* line) {
  // Only the exact record type is read as a C struct. Any other object, a subclass included, is
  // asked for the attribute, and None is an error.
  if (Py_TYPE(line) == gStmtspan.stmtSpan.type) return reinterpret_cast<stmtspan::StmtSpanObject*>(line)->fTokenCount;
  if (!NotNone(line, "fTokenCount")) return -1;
  Ref count = Ref::steal(PyObject_GetAttrString(line, "fTokenCount"));
  return count ? PyLong_AsSsize_t(count.get()) : -1;
}

// A getter through the table for a node of `type` (or a subclass), the
// Python method `name` for anything else.
template <class VT>
PyObject* OwnOrMethod(PyObject* node, PyTypeObject* type, NodeGetter VT::*getter, const char* name) {
  // Reading a table from an object that is not of this type would read foreign memory, so such
  // objects go through an ordinary method call.
  if (!PyObject_TypeCheck(node, type)) return PyObject_CallMethod(node, name, nullptr);
  Node* n = AsNode(node);
  return (TableOf<VT>(n)->*getter)(n);
}

// Walks a returned or yielded value, then gives its equivalence (or None).
PyObject* WalkedEquiv(W* w, PyObject* value) {
  // The value is visited even if no equivalence comes out of it, so the names it loads are still
  // seen.
  if (!Ok(w->vtab->VisitNode(w, value))) return nullptr;
  return w->vtab->TypeEquivForNode(w, value, Py_None);
}

}  // namespace

PyObject* VisitExprStmt(W* w, PyObject* node) {
  if (!NotNone(node, "GetAnnotatedAssignNode")) return nullptr;
  const ExprStmtVTable* t = ExprStmt(node);
  // The order of the tests sets the priority: an annotation wins over any "=" count, that over an
  // augmented operator, and a statement with none of them just has its children visited.
  Ref ann = Ref::steal(t->GetAnnotatedAssignNode(AsNode(node)));
  if (!ann) return nullptr;
  if (ann.get() != Py_None) return w->vtab->VisitAnnotatedAssign(w, node);
  const Py_ssize_t equals = t->GetEqualCount(AsNode(node));
  if (equals == -1 && PyErr_Occurred()) return nullptr;
  if (equals != 0) return w->vtab->VisitAssignment(w, node);
  Ref op = Ref::steal(t->GetAugAssignOp(AsNode(node)));
  if (!op) return nullptr;
  if (op.get() != Py_None) return w->vtab->VisitAugAssign(w, node);
  return w->vtab->VisitChildren(w, node);
}

PyObject* VisitAssignment(W* w, PyObject* node) {
  if (!NotNone(node, "GetEqualCount")) return nullptr;
  const ExprStmtVTable* t = ExprStmt(node);
  Node* n = AsNode(node);
  const Py_ssize_t equals = t->GetEqualCount(n);
  if (equals == -1 && PyErr_Occurred()) return nullptr;
  // Called directly, this may get a statement without "="; equals - 1 would then be a bad index,
  // so it is treated as a plain expression.
  if (equals == 0) return w->vtab->VisitChildren(w, node);
  // The value stands after the last "=". In `a = b = f()` there are two, so index 1 is `f()`, and
  // the loop takes `a` at i = -1 and `b` at i = 0.
  Ref value = Ref::steal(t->GetPostEqualsTestExpr(n, equals - 1));
  if (!value) return nullptr;
  for (Py_ssize_t i = -1; i < equals - 1; ++i) {
    Ref target = Ref::steal(i < 0 ? t->GetInitialTestExpr(n) : t->GetPostEqualsTestExpr(n, i));
    // Each target gets its equivalence first and its store visit second; the shared value is
    // visited once, after all targets.
    if (!target || !Ok(w->vtab->ProcessTargets(w, target.get(), value.get(), Py_None)) ||
        !Ok(w->vtab->VisitStoreContextNode(w, target.get(), 0)))
      return nullptr;
  }
  return w->vtab->VisitNode(w, value.get());
}

PyObject* ProcessTargets(W* w, PyObject* lhs, PyObject* rhs, PyObject* extra_trailer) {
  // This ends the recursion: a target that is not a sequence is recorded against rhs plus the
  // trailer built up so far.
  if (!IsSequence(lhs)) return w->vtab->AppendEquivNode(w, lhs, rhs, extra_trailer);
  const Py_ssize_t count = SubExprCount(lhs);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  Py_ssize_t rhs_count = -1;
  // Targets are paired with right-hand elements only while no trailer exists. `a, b = x, y` pairs
  // a with x and b with y. Once a trailer is set, rhs stands for something being indexed, so its
  // own elements no longer match. A count of -1 switches pairing off.
  if (extra_trailer == Py_None && rhs != Py_None && IsSequence(rhs)) {
    rhs_count = SubExprCount(rhs);
    if (rhs_count == -1 && PyErr_Occurred()) return nullptr;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    Ref target = Ref::steal(SubExpr(lhs, i));
    if (!target) return nullptr;
    if (PyObject_TypeCheck(target.get(), gStarExpressionType)) {
      Node* star = AsNode(target.get());
      Ref starred = Ref::steal(TableOf<StarExpressionVTable>(star)->GetStarredExpression(star));
      Ref name = Ref::steal(starred ? TextFor(w, starred.get()) : nullptr);
      if (!name) return nullptr;
      if (name.get() == Py_None) continue;
      // A starred target is recorded as a list whatever the right side is, since unpacking builds
      // a new list for it.
      Ref list_info = Ref::steal(InstanceInfo(&namefacts::BuiltinTypeNamesObject::kListInstance));
      // While a store within a sub-expression is under way the name is not added as defined, but
      // its equivalence is still recorded.
      if (!list_info || (!w->_fStoreWithinSubExpr && !Ok(w->vtab->AddNameDefined(w, name.get()))) ||
          !Ok(w->vtab->AddTypeEquiv(w, name.get(), list_info.get())))
        return nullptr;
      continue;
    }
    // Targets past the end of a shorter right side fall through to the subscript form below.
    if (i < rhs_count) {
      Ref element = Ref::steal(SubExpr(rhs, i));
      if (!element || !Ok(w->vtab->ProcessTargets(w, target.get(), element.get(), Py_None))) return nullptr;
      continue;
    }
    Ref open = Ref::steal(Bytes("["));
    Ref digits = Ref::steal(textkit::gApi.BytesForInteger(i));
    Ref close = Ref::steal(Bytes("]"));
    Ref empty = Ref::steal(Bytes(""));
    // Each nesting level adds its index to the trailer: in `a, (b, c) = f()` a gets "[0]", b gets
    // "[1][0]" and c gets "[1][1]".
    Ref trailer = Ref::steal(
        Concat({extra_trailer == Py_None ? empty.get() : extra_trailer, open.get(), digits.get(), close.get()}));
    if (!trailer || !Ok(w->vtab->ProcessTargets(w, target.get(), rhs, trailer.get()))) return nullptr;
  }
  return kit::NewNone();
}

PyObject* VisitAugAssign(W* w, PyObject* node) {
  if (!NotNone(node, "GetAugAssignOp")) return nullptr;
  const ExprStmtVTable* t = ExprStmt(node);
  Node* n = AsNode(node);
  Ref op = Ref::steal(t->GetAugAssignOp(n));
  // Each getter runs only if the one before succeeded, so testing value alone covers all three and
  // no call is made with an exception pending.
  Ref target = Ref::steal(op ? t->GetInitialTestExpr(n) : nullptr);
  Ref value = Ref::steal(target ? t->GetPostEqualsTestExpr(n, 0) : nullptr);
  if (!value) return nullptr;
  if (op.get() != Py_None && target.get() != Py_None && value.get() != Py_None) {
    Ref text = Ref::steal(TextFor(w, value.get()));
    if (!text) return nullptr;
    if (text.get() != Py_None) {
      // The length macro below does no type check, so the operator must be known to be a str.
      if (!kit::ExpectType(op.get(), &PyUnicode_Type, false)) return nullptr;
      // Drops the trailing "=", so "+=" becomes "+" and "//=" becomes "//".
      Ref bare = Ref::steal(PyUnicode_Substring(op.get(), 0, PyUnicode_GET_LENGTH(op.get()) - 1));
      Ref info = Ref::steal(bare ? PackOps().PackAugAssignment(Packed(), bare.get(), text.get()) : nullptr);
      if (!info || !Ok(w->vtab->AddNodeInfoStr(w, target.get(), info.get()))) return nullptr;
    }
  }
  // Runs whether or not an augmentation was recorded, so the names on both sides are visited in
  // every case.
  return w->vtab->VisitChildren(w, node);
}

PyObject* VisitAnnotatedAssign(W* w, PyObject* node) {
  if (!NotNone(node, "GetInitialTestExpr")) return nullptr;
  const ExprStmtVTable* t = ExprStmt(node);
  Node* n = AsNode(node);
  Ref target = Ref::steal(t->GetInitialTestExpr(n));
  // The target is stored before the value is looked at, so a bare `x: int` is visited as a store
  // too.
  if (!target || !Ok(w->vtab->VisitStoreContextNode(w, target.get(), 0))) return nullptr;
  Ref ann = Ref::steal(t->GetAnnotatedAssignNode(n));
  if (!ann) return nullptr;
  if (ann.get() == Py_None) return kit::NewNone();
  if (!Ok(w->vtab->VisitNode(w, ann.get()))) return nullptr;
  Ref value = Ref::steal(OwnOrMethod(ann.get(), gAnnotatedAssignType, &AnnotatedAssignVTable::GetPostEqualsTestExpr,
                                     "GetPostEqualsTestExpr"));
  if (!value) return nullptr;
  // Without a value there is nothing to equate the target with; the annotation has already been
  // visited.
  if (value.get() == Py_None) return kit::NewNone();
  return w->vtab->ProcessTargets(w, target.get(), value.get(), Py_None);
}

PyObject* VisitForStmt(W* w, PyObject* node) {
  if (!NotNone(node, "GetTarget")) return nullptr;
  Node* n = AsNode(node);
  const ForStmtVTable* t = TableOf<ForStmtVTable>(n);
  Ref target = Ref::steal(t->GetTarget(n));
  if (!target || !Ok(w->vtab->VisitStoreContextNode(w, target.get(), 0))) return nullptr;
  Ref in = Ref::steal(t->GetInExpression(n));
  if (!in || !Ok(w->vtab->VisitNode(w, in.get()))) return nullptr;
  // Both nodes are fetched again after the visits, so the equivalence is built from what the
  // getters return now.
  target = Ref::steal(t->GetTarget(n));
  in = Ref::steal(target ? t->GetInExpression(n) : nullptr);
  // The trailer marks the target as an item of the iterated value. It also keeps ProcessTargets
  // from pairing elements: in `for a, b in x, y` it is each item that is unpacked, so a must not
  // be equated with x.
  if (!in || !Ok(w->vtab->ProcessTargets(w, target.get(), in.get(), KIterationSubscript()))) return nullptr;
  Ref body = Ref::steal(t->GetBody(n));
  if (!body || !Ok(w->vtab->VisitNode(w, body.get()))) return nullptr;
  Ref else_body = Ref::steal(t->GetElseBody(n));
  if (!else_body) return nullptr;
  if (else_body.get() != Py_None) return w->vtab->VisitNode(w, else_body.get());
  return kit::NewNone();
}

PyObject* VisitReturn(W* w, PyObject* node) {
  if (!NotNone(node, "GetValue")) return nullptr;
  // The Python method does not check its argument's class, so an object that merely has a GetValue
  // method is accepted here.
  Ref value = Ref::steal(OwnOrMethod(node, gReturnStmtType, &ReturnStmtVTable::GetValue, "GetValue"));
  if (!value) return nullptr;
  if (value.get() == Py_None) return kit::NewNone();
  Ref info = Ref::steal(WalkedEquiv(w, value.get()));
  if (!info) return nullptr;
  if (info.get() == Py_None) return kit::NewNone();
  // "return" is a Python keyword, so this entry cannot clash with a variable's name.
  Ref name = Ref::steal(Bytes("return"));
  return w->vtab->AddTypeEquiv(w, name.get(), info.get());
}

PyObject* VisitYield(W* w, PyObject* node) {
  if (!NotNone(node, "GetValue")) return nullptr;
  // Decides how IsYieldFrom is reached below; n is used only when this is true.
  const bool native = PyObject_TypeCheck(node, gYieldExprType);
  Node* n = AsNode(node);
  Ref value = Ref::steal(OwnOrMethod(node, gYieldExprType, &YieldExprVTable::GetValue, "GetValue"));
  if (!value) return nullptr;
  if (value.get() == Py_None) return kit::NewNone();
  Ref info = Ref::steal(WalkedEquiv(w, value.get()));
  if (!info) return nullptr;
  // Unlike VisitReturn, a missing equivalence does not end the visit: the yield is still recorded.
  if (info.get() == Py_None) info = Ref::steal(Bytes(""));
  int from = 0;
  if (native) {
    from = TableOf<YieldExprVTable>(n)->IsYieldFrom(n);
    if (from < 0) return nullptr;
  } else {
    Ref r = Ref::steal(PyObject_CallMethod(node, "IsYieldFrom", nullptr));
    if (!r || (from = PyObject_IsTrue(r.get())) < 0) return nullptr;
  }
  // The prefix lets a reader of the entry tell `yield from g` from `yield g`.
  if (from) {
    Ref prefix = Ref::steal(Bytes("from "));
    info = Ref::steal(Concat({prefix.get(), info.get()}));
    if (!info) return nullptr;
  }
  Ref name = Ref::steal(Bytes("yield"));
  return w->vtab->AddTypeEquiv(w, name.get(), info.get());
}

PyObject* VisitPossibleDiscardCallResultStatement(W* w, PyObject* atom, PyObject* all_trailers) {
  if (atom == Py_None || all_trailers == Py_None) return kit::NewNone();
  const Py_ssize_t first = PyLong_AsSsize_t(AsNode(atom)->fContext);
  if (first == -1 && PyErr_Occurred()) {
    // PyLong_AsSsize_t raises TypeError for a context that is not an integer. Only that one is
    // expected here; other errors are passed on.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
    PyErr_Clear();  // a position instead of an index: not the first token
    return kit::NewNone();
  }
  // The call can be the whole line only if its atom is the line's first token.
  if (first != 0) return kit::NewNone();
  if (!kit::ExpectType(all_trailers, &PyList_Type, false)) return nullptr;
  const Py_ssize_t count = PyList_GET_SIZE(all_trailers);
  if (count == 0) return kit::NewNone();
  PyObject* last = PyList_GET_ITEM(all_trailers, count - 1);
  // The Python face checks only that all_trailers is a list, so the element's class is tested
  // here.
  if (!CheckNode(last, gTrailerType) || !NotNone(last, "GetInitialToken")) return nullptr;
  // The list lends its element; this reference keeps the trailer alive through the calls that
  // follow.
  Ref held = Ref::borrow(last);
  Ref token = Ref::steal(TableOf<TrailerVTable>(AsNode(last))->GetInitialToken(AsNode(last)));
  if (!token) return nullptr;
  if (!TextIs(token.get(), "(")) return kit::NewNone();
  Ref leaf = Ref::steal(LastLeaf(last));
  if (!leaf) return nullptr;
  const Py_ssize_t end = PyLong_AsSsize_t(AsNode(leaf.get())->fContext);
  if (end == -1 && PyErr_Occurred()) return nullptr;
  const Py_ssize_t tokens = TokenCount(w->_fLogical);
  if (tokens == -1 && PyErr_Occurred()) return nullptr;
  // The call must also reach the last token. `f.g(x)` has 6 tokens and its ")" is at 5, so it
  // passes; in `f(x) + 1` the ")" is at 3, below 5, and nothing is recorded.
  if (end < tokens - 1) return kit::NewNone();
  Ref name = Ref::steal(TextFor(w, atom, {.dotted_name_only = 1}));
  if (!name) return nullptr;
  if (name.get() == Py_None) return kit::NewNone();
  // The entry is filed under the atom's text alone, while the packed info carries the atom with
  // all its trailers.
  Ref expr = Ref::steal(AtomPlusTrailers(w, atom, all_trailers));
  if (!expr) return nullptr;
  Ref info = Ref::steal(PackOps().PackDiscardCallResultStatement(Packed(), expr.get()));
  return info ? w->vtab->AddTypeEquiv(w, name.get(), info.get()) : nullptr;
}

}  // namespace treeprobe::walker
