// The operations of the expression base, operator chains and starred
// expressions; the parenthesis and token-lookahead helpers; the child readers
// the node operations share.
#include "duderuro/treeprobe/nodeparts.h"

namespace treeprobe {

// --- Child readers ---------------------------------------------------------------------

PyObject* NoneHasNo(const char* name) {
  // Returns null in every case, so a caller can raise and leave in one statement. The format cuts
  // the name after 30 bytes.
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", name);
  return nullptr;
}

// fChildren must be None or a list, since PyList_GET_SIZE checks nothing. None gives -1 with a
// TypeError set, so callers test for a negative result before they use the length.
Py_ssize_t ChildLen(Node* n) {
  if (n->fChildren == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return -1;
  }
  return PyList_GET_SIZE(n->fChildren);
}

// Gives a new reference, with Python's rules for the index: of three children, -1 becomes 2 and is
// the last one, while -4 becomes -1 and raises IndexError.
PyObject* ChildItem(Node* n, Py_ssize_t i) {
  if (n->fChildren == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return nullptr;
  }
  const Py_ssize_t count = PyList_GET_SIZE(n->fChildren);
  if (i < 0) i += count;
  if (i < 0 || i >= count) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
  }
  return Py_NewRef(PyList_GET_ITEM(n->fChildren, i));
}

// --- COperatorExpression ---------------------------------------------------------------

Py_ssize_t OperatorGetTermCount(Node* self) {
  // Terms and operators alternate, so five children (a + b + c) give 5 / 2 + 1 = 3 terms. Two
  // children are a prefix operator with its operand, which is one term. Fewer than two make no
  // chain.
  if (self->fChildren == Py_None) return 0;
  const Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
  if (n < 2) return 0;
  if (n == 2) return 1;
  return n / 2 + 1;
}

// In a chain the operators sit at the odd positions, so operator 1 is child 3. With a single term
// the operator comes first, at child 0. An index outside the chain gives None, not an exception,
// but a node whose fChildren is None raises TypeError in ChildLen.
PyObject* OperatorGetOperatorStr(Node* self, Py_ssize_t operator_i) {
  const Py_ssize_t terms = static_cast<const OperatorExpressionVTable*>(self->vtab)->GetTermCount(self);
  // The count comes through the table, so -1 counts as a failure only when an exception is set as
  // well.
  if (terms == -1 && PyErr_Occurred()) return nullptr;
  Py_ssize_t pos;
  if (terms == 1) {
    if (operator_i != 0) return kit::NewNone();
    pos = 0;
  } else {
    if (operator_i < 0) return kit::NewNone();
    pos = 2 * operator_i + 1;
  }
  const Py_ssize_t n = ChildLen(self);
  if (n < 0) return nullptr;
  if (pos >= n) return kit::NewNone();
  PyObject* op = PyList_GET_ITEM(self->fChildren, pos);
  if (!kit::ConvertType(op, gNodeType, false)) return nullptr;
  Node* node = AsNode(op);
  if (node->fText != Py_None) return Py_NewRef(node->fText);
  // "not in", "is not": a composite of two tokens.
  const Py_ssize_t parts = CountOf(node);
  if (parts < 0) return nullptr;
  if (parts != 2) return kit::NewNone();
  Ref first = Ref::steal(ChildTextOf(node, 0));
  if (!first) return nullptr;
  Ref second = Ref::steal(ChildTextOf(node, 1));
  if (!second) return nullptr;
  if (first.get() == Py_None || second.get() == Py_None) return kit::NewNone();
  return PyUnicode_FromFormat("%U %U", first.get(), second.get());
}

// Terms sit at the even positions, so term 2 is child 4. The single-term form has its operator at
// 0 and its operand at 1, which the doubling would miss.
PyObject* OperatorGetTerm(Node* self, Py_ssize_t term_index) {
  const Py_ssize_t terms = static_cast<const OperatorExpressionVTable*>(self->vtab)->GetTermCount(self);
  if (terms == -1 && PyErr_Occurred()) return nullptr;
  if (terms == 1) {
    Ref child = Ref::steal(ChildItem(self, 1));
    if (!child || !kit::ConvertType(child.get(), gNodeType)) return nullptr;
    return child.release();
  }
  return ChildOf(self, 2 * term_index);
}

// --- CStarExpression -------------------------------------------------------------------

PyObject* StarGetStarredExpression(Node* self) {
  // Child 0 is the star itself, so the expression is child 1.
  Ref child = Ref::steal(ChildItem(self, 1));
  if (!child || !kit::ConvertType(child.get(), gExpressionType)) return nullptr;
  return child.release();
}

// --- Parentheses and token lookahead ---------------------------------------------------

PyObject* DropSimpleParens(PyObject* node) {
  // Each pass peels one pair, so ((a)) takes two passes and ends at a. An atom that is not "(",
  // one node, ")" comes back as it is, among them the empty "()" with its two children. The result
  // is a new reference.
  Ref cur = Ref::borrow(node);
  for (Py_ssize_t levels = 0;; ++levels) {
    if (!IsA(cur.get(), gAtomType)) return cur.release();
    if (TooManyNestedParens(levels)) return nullptr;
    Node* atom = AsNode(cur.get());
    const Py_ssize_t n = CountOf(atom);
    if (n < 0) return nullptr;
    if (n != 3) return cur.release();
    const int paren = ChildTextIs(atom, 0, "(");
    if (paren < 0) return nullptr;
    if (!paren) return cur.release();
    Ref inner = Ref::steal(ChildOf(atom, 1));
    if (!inner) return nullptr;
    // Around these two types the parentheses belong to the meaning, as in (a, b), so the atom is
    // returned with them still on.
    if (IsA(inner.get(), gTestListStarExprType) || IsA(inner.get(), gCompForType)) return cur.release();
    cur = std::move(inner);
  }
}

// Gives None for anything that is not a parenthesised sequence, an empty list for "()", and
// otherwise a list of the items. Redundant pairs go first: ((a, b)) gives a and b, while (a)
// becomes plain a and gives None.
PyObject* ExpandSeqLiteral(PyObject* given) {
  Ref node = Ref::steal(DropSimpleParens(given));
  if (!node || !kit::ConvertType(node.get(), gNodeType)) return nullptr;
  if (!IsA(node.get(), gAtomType)) return kit::NewNone();
  Node* atom = AsNode(node.get());
  const int paren = ChildTextIs(atom, 0, "(");
  if (paren < 0) return nullptr;
  if (!paren) return kit::NewNone();
  const Py_ssize_t n = CountOf(atom);
  if (n < 0) return nullptr;
  if (n == 2) return PyList_New(0);
  Ref inner = Ref::steal(ChildOf(atom, 1));
  if (!inner) return nullptr;
  // DropSimpleParens leaves a three-child "(" atom only around a gTestListStarExprType or a
  // gCompForType node, so for three children this is the second kind, returned as the only item.
  if (!IsA(inner.get(), gTestListStarExprType)) return Py_BuildValue("[O]", inner.get());
  return SubExprList(inner.get());
}

// Asks the node through its Python methods, so overriding methods of a subclass are honoured. A
// count too large for Py_ssize_t raises OverflowError and is not clipped.
PyObject* SubExprList(PyObject* seq) {
  Ref count = Ref::steal(PyObject_CallMethod(seq, "GetSubExprCount", nullptr));
  if (!count) return nullptr;
  const Py_ssize_t items = PyNumber_AsSsize_t(count.get(), PyExc_OverflowError);
  if (items == -1 && PyErr_Occurred()) return nullptr;
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  for (Py_ssize_t k = 0; k < items; ++k) {
    Ref item = Ref::steal(PyObject_CallMethod(seq, "GetSubExpr", "n", k));
    if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
  }
  return out.release();
}

// The search starts after i, so -1 begins at the first token. In ("a", "# c", "b") with i = 0 the
// comment is passed over and "b" returned; None means nothing is left. An empty token raises
// IndexError, since its first character decides.
PyObject* NextNonRemovedTokenInTuple(PyObject* toks, Py_ssize_t i) {
  const Py_ssize_t n = PyObject_Length(toks);
  if (n < 0) {
    if (toks == Py_None) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    }
    return nullptr;
  }
  for (Py_ssize_t j = i + 1; j < n; ++j) {
    Ref tok = Ref::steal(PySequence_GetItem(toks, j));
    if (!tok || !kit::ExpectType(tok.get(), &PyUnicode_Type)) return nullptr;
    if (tok.get() == Py_None) {
      PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
      return nullptr;
    }
    if (PyUnicode_GET_LENGTH(tok.get()) == 0) {
      PyErr_SetString(PyExc_IndexError, "string index out of range");
      return nullptr;
    }
    const Py_UCS4 c = PyUnicode_READ_CHAR(tok.get(), 0);
    if (c != '\\' && c != '#') return tok.release();
  }
  return kit::NewNone();
}

PyObject* DropSimpleParensFunction(NodeArg node) { return DropSimpleParens(node.get()); }

}  // namespace treeprobe
